#pragma once
// A program whose end is asked for from outside (a signal, its display gone): started with its
// run folders in a home of the test's own, it must end in order, keeping the settings file first
// made in the run and leaving no run folder.

#include "SettingsStart.h"
#include "TestProcesses.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QSettings>
#include <QString>
#include <QTest>

#include <functional>
#include <utility>

struct EndingRun {
    SettingsStart start;
    QProcess program;
    QString linked;

    // The organisation's file is left unread, so the stores read the user's folder through the
    // run's own. Up once up(output) holds and the run folder is there; a settings file is then made
    // in the run. more is set for the program besides its folders.
    bool startOn(const QString &binary, const QString &platform, const QString &display,
                 const std::function<bool(const QByteArray &output)> &up,
                 const QList<std::pair<QString, QString>> &more = {})
    {
        if (!start.home.isValid() ||
            SettingsStart::placeUnreadable(start.path(QStringLiteral("config/Ostrel.conf")), QStringLiteral("pipe"), 0).isEmpty())
            return false;
        const QString runFolders = start.path(QStringLiteral("tmp"));
        if (!QDir().mkpath(runFolders))
            return false;
        start.environment = {{QStringLiteral("TMPDIR"), runFolders}};
        if (!display.isEmpty())
            start.environment.append({QStringLiteral("DISPLAY"), display});
        start.environment.append(more);
        program.setProcessEnvironment(start.programEnvironment(platform));
        program.setProcessChannelMode(QProcess::MergedChannels);
        // A signal the test's starter set aside would stay set aside in the program.
        program.setUnixProcessParameters(QProcess::UnixProcessFlag::ResetSignalHandlers);
        killWithTestProcess(program);
        program.start(binary, {});
        if (!program.waitForStarted(10000))
            return false;
        const bool ready = QTest::qWaitFor([&] {
            start.output += program.readAll();
            QDirIterator found(runFolders, {QStringLiteral("user-folder")}, QDir::Dirs, QDirIterator::Subdirectories);
            if (found.hasNext())
                linked = found.next();
            return !linked.isEmpty() && up(start.output);
        }, 60000);
        if (!ready)
            return false;
        QSettings made(QDir(linked).filePath(QStringLiteral("QtProject.conf")), QSettings::IniFormat);
        made.setValue(QStringLiteral("FileDialog/lastVisited"), QStringLiteral("file:///ours"));
        made.sync();
        return made.status() == QSettings::NoError;
    }

    // Ended normally with the code, the file first made in the run kept, the run folder gone;
    // otherwise what went wrong.
    QString finishedInOrder(int code)
    {
        const bool ended = program.waitForFinished(60000);
        start.output += program.readAll();
        const QString place = start.path(QStringLiteral("config/QtProject.conf"));
        if (!ended)
            return QStringLiteral("still running");
        if (program.exitStatus() != QProcess::NormalExit)
            return QStringLiteral("crashed or killed");
        if (program.exitCode() != code)
            return QStringLiteral("ended with %1").arg(program.exitCode());
        if (QSettings(place, QSettings::IniFormat).value(QStringLiteral("FileDialog/lastVisited")).toString() !=
            QLatin1String("file:///ours"))
            return QStringLiteral("the settings file made in the run was lost");
        if (QFileInfo::exists(linked))
            return QStringLiteral("the run folder was left");
        return {};
    }
};
