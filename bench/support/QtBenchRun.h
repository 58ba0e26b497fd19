#pragma once
// What the designer's benchmarks share: a run that shows nothing and leaves the user's
// settings alone, and the median of timed rounds.

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEvent>
#include <QList>
#include <QObject>
#include <QTemporaryDir>
#include <QtGlobal>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace ostrel::bench {

// Made before the application object: settings go to a folder of the run's own, windows
// offscreen unless the caller picked a platform.
class OffscreenRun
{
public:
    OffscreenRun()
    {
        qputenv("XDG_CONFIG_HOME", m_settings.path().toLocal8Bit());
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }

private:
    QTemporaryDir m_settings;
};

// Runs what the command line picks, once the application object stands.
inline int runBenchmarks(int &argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Runs the event loop until done() holds. Every wait has a deadline: a bench that cannot finish
// says where it stopped and ends, after giveUp (stopping its gateway, say).
inline void waitFor(const std::function<bool()> &done, const char *what, const std::function<void()> &giveUp = {},
                    qint64 deadlineMs = 300000)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        if (waited.elapsed() > deadlineMs) {
            std::fprintf(stderr, "bench: gave up waiting for %s\n", what);
            if (giveUp)
                giveUp();
            std::exit(1);
        }
    }
}

// The middle round (the upper one of an even count); 0 when there was none.
inline double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values.at(values.size() / 2);
}

// Runs the event loop until `viewport` has painted, then until it paints no more (updates
// queued before the first picture come as a second one), or until the deadline.
inline void untilPaintedAndQuiet(QObject *viewport, int deadlineMs)
{
    struct Watch : QObject {
        bool painted = false;
        bool eventFilter(QObject *, QEvent *event) override
        {
            painted = painted || event->type() == QEvent::Paint;
            return false;
        }
    } watch;
    viewport->installEventFilter(&watch);
    const QDeadlineTimer deadline(deadlineMs);
    while (!watch.painted && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    do {
        watch.painted = false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    } while (watch.painted && !deadline.hasExpired());
    viewport->removeEventFilter(&watch);
}

} // namespace ostrel::bench
