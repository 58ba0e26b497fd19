#pragma once
// xdotool, as the road tests send real keys and pointer moves through the test's X server.
//
// On a loaded host a key or click sequence can take long; one cut off halfway, or one xdotool
// refused, used to go unnoticed until a later check failed for a reason that was not the one
// shown. So a run has a wide deadline and one that does not finish, or exits non-zero, fails the
// current test itself with the command it ran, at the caller's line; callers may check the
// result to stop there.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

#include <source_location>

namespace ostrel::test {

inline constexpr int kXdotoolWaitMs = 60000;

namespace xdotool {

struct Run {
    bool finished = false;
    int exitCode = -1;
    QString output;
    QString failure;
};

inline QString commandOf(const QStringList &arguments)
{
    return (QStringLiteral("xdotool ") + arguments.join(QLatin1Char(' '))).left(300);
}

inline Run run(const QStringList &arguments, int timeoutMs)
{
    Run result;
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForStarted(timeoutMs)) {
        result.failure = QStringLiteral("%1 did not start: %2").arg(commandOf(arguments), process.errorString());
        return result;
    }
    // "mousemove --sync" waits for ever when the pointer cannot get where it is sent.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        result.failure = QStringLiteral("%1 did not finish within %2 ms").arg(commandOf(arguments)).arg(timeoutMs);
        return result;
    }
    result.output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    if (process.exitStatus() != QProcess::NormalExit) {
        result.failure = QStringLiteral("%1 crashed").arg(commandOf(arguments));
        return result;
    }
    result.finished = true;
    result.exitCode = process.exitCode();
    if (result.exitCode != 0)
        result.failure = QStringLiteral("%1 exited with %2: %3")
                             .arg(commandOf(arguments))
                             .arg(result.exitCode)
                             .arg(QString::fromLocal8Bit(process.readAllStandardError()).simplified().left(300));
    return result;
}

inline void fail(const QString &failure, const std::source_location &where)
{
    QTest::qFail(failure.toLocal8Bit().constData(), where.file_name(), int(where.line()));
}

} // namespace xdotool

// Runs xdotool with the arguments. True once it has finished and exited 0; else the current
// test has failed with the command.
inline bool xdo(const QStringList &arguments, const std::source_location &where = std::source_location::current())
{
    const xdotool::Run run = xdotool::run(arguments, kXdotoolWaitMs);
    if (!run.failure.isEmpty())
        xdotool::fail(run.failure, where);
    return run.failure.isEmpty();
}

// The trimmed output of an xdotool query such as "search", which exits non-zero when it finds
// nothing: empty then. Only a run that does not finish fails the current test.
inline QString xdoQuery(const QStringList &arguments, const std::source_location &where = std::source_location::current())
{
    const xdotool::Run run = xdotool::run(arguments, kXdotoolWaitMs);
    if (!run.finished) {
        xdotool::fail(run.failure, where);
        return {};
    }
    return run.exitCode == 0 ? run.output : QString();
}

} // namespace ostrel::test
