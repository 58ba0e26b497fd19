#pragma once
// What the designer's benchmarks share: a run that shows nothing and leaves the user's
// settings alone, and the median of timed rounds.

#include <QByteArray>
#include <QList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <benchmark/benchmark.h>

#include <algorithm>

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

// The middle round (the upper one of an even count); 0 when there was none.
inline double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values.at(values.size() / 2);
}

} // namespace ostrel::bench
