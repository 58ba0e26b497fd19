#pragma once
// A program started offscreen with its settings folders in a home of the test's own, where the
// test has put a settings file that is not to be read: a pipe, or one too large.

#include "TestProcesses.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <utility>

#include <sys/stat.h>

struct SettingsStart {
    QTemporaryDir home;
    QByteArray output;
    // Set for the program besides its folders.
    QList<std::pair<QString, QString>> environment;

    // A path in the user's settings folder ("config/...") or the system's ("system/...").
    QString path(const QString &relative) const { return home.filePath(relative); }

    // A pipe at path ("pipe"), or a file of more than maxBytes that begins with head
    // ("oversized"); answers what was written.
    static QByteArray placeUnreadable(const QString &path, const QString &kind, qint64 maxBytes,
                                      const QByteArray &head = {})
    {
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            return {};
        if (kind == QLatin1String("pipe"))
            return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0 ? QByteArray("pipe") : QByteArray();
        const QByteArray line = QByteArray("k=").append(QByteArray(1000, 'x')).append('\n');
        const QByteArray bytes = head + QByteArray("[padding]\n") + line.repeated(int(maxBytes / line.size()) + 100);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return bytes;
    }

    static QByteArray readFile(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static bool isPipe(const QString &path)
    {
        struct stat status {};
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISFIFO(status.st_mode);
    }

    // What was moved aside from path, beside it.
    static QStringList asideOf(const QString &path)
    {
        const QDir dir = QFileInfo(path).dir();
        QStringList out;
        for (const QString &name : dir.entryList({QFileInfo(path).fileName() + QStringLiteral(".unreadable-*")},
                                                 QDir::AllEntries | QDir::System))
            out << dir.filePath(name);
        return out;
    }

    // The folders of this home on the given platform (the caller's own when empty), and what
    // environment adds.
    QProcessEnvironment programEnvironment(const QString &platform = {}) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), path(QStringLiteral("system")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
        if (!platform.isEmpty())
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        for (const auto &[name, value] : std::as_const(environment))
            env.insert(name, value);
        return env;
    }

    // Starts the program offscreen with the folders of this home and waits until ready() holds
    // (or the deadline passes); the program is then killed. The output is kept.
    bool runUntil(const QString &program, const std::function<bool()> &ready, int timeoutMs = 60000)
    {
        const QProcessEnvironment env = programEnvironment(QStringLiteral("offscreen"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        killWithTestProcess(process);
        process.start(program, {});
        if (!process.waitForStarted(10000))
            return false;
        const bool done = QTest::qWaitFor(
            [&] {
                output += process.readAll();
                return ready();
            },
            timeoutMs);
        process.kill();
        process.waitForFinished(10000);
        output += process.readAll();
        return done;
    }
};
