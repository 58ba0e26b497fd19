#include "ostrel/shell/EndSignals.h"

#include "ostrel/shell/SettingsGuard.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <sys/socket.h>
#include <unistd.h>

namespace ostrel::shell {

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read on the GUI thread.
int g_signalWriteEnd = -1;
std::atomic_bool g_endAsked = false;

QString &endLogPrefix()
{
    static QString prefix;
    return prefix;
}

void (*g_finishSaves)() = nullptr;

void endAbruptly()
{
    // After main() has returned the application is gone and its own end has run.
    if (!QCoreApplication::instance())
        return;
    // No event may be handled here: with the display gone the next one would exit again.
    qWarning().noquote() << endLogPrefix() << "Ending at once; writing the saves and settings first.";
    if (g_finishSaves)
        g_finishSaves();
    keepSettingsMadeInRun();
}

void onEndSignal(int number)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // Non-blocking: when the socket is full an end is already waiting to be read.
    [[maybe_unused]] const ssize_t written = ::write(g_signalWriteEnd, &byte, 1);
    errno = saved;
}

const char *signalName(int number)
{
    switch (number) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

} // namespace

void endProgramAsSessionEnds()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    // QCoreApplication::quit() does nothing outside QApplication::exec(), which the Hub's loop
    // never runs; the event is what the session manager sends.
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(app, &quit);
    if (!quit.isAccepted())
        QCoreApplication::exit(0);
}

bool endAskedBySignal()
{
    return g_endAsked;
}

void keepTheEndOnAbruptExit(const QString &logPrefix, void (*finishSaves)())
{
    endLogPrefix() = logPrefix;
    g_finishSaves = finishSaves;
    // Run before the run's own folders go: they were made before this.
    static const bool registered = std::atexit(endAbruptly) == 0;
    if (!registered)
        qWarning().noquote() << logPrefix << "An abrupt end will lose the pending saves and settings: no exit handler.";
}

void endOnTerminationSignals(const QString &logPrefix)
{
    if (g_signalWriteEnd >= 0 || !QCoreApplication::instance())
        return;
    int ends[2];
    // Close-on-exec: the web engine's helper processes must not hold either end.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
        qWarning().noquote() << logPrefix << "SIGTERM will end the program without its orderly end: no socket for it —"
                             << qt_error_string(errno);
        return;
    }
    g_signalWriteEnd = ends[1];
    const int readEnd = ends[0];
    auto *notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [readEnd, logPrefix] {
        unsigned char bytes[16];
        const ssize_t got = ::read(readEnd, bytes, sizeof bytes);
        if (got <= 0)
            return;
        g_endAsked = true;
        qInfo().noquote() << logPrefix << "Ending on" << QString::fromLatin1(signalName(bytes[got - 1])) + QLatin1Char('.');
        endProgramAsSessionEnds();
    });
    struct sigaction action = {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kEndSignals) {
        // One the starter set aside (nohup, a background job) stays set aside.
        struct sigaction before = {};
        if (::sigaction(number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        if (::sigaction(number, &action, nullptr) != 0)
            qWarning().noquote() << logPrefix << "Could not take" << signalName(number) << "—" << qt_error_string(errno);
    }
}

} // namespace ostrel::shell
