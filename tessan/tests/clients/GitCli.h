#pragma once
// The git command-line tool on the gateway's own repository: the independent
// check of what the source-control client and dock show.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace ostrel::tessan::test {

// git's standard output for the arguments, run in the repository at `repo`.
inline QString gitOutput(const QString &repo, const QStringList &args)
{
    QProcess git;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), repo);
    git.setProcessEnvironment(env);
    git.start(QStringLiteral("/usr/bin/git"), QStringList{QStringLiteral("-C"), repo} + args);
    git.waitForFinished(30000);
    return QString::fromUtf8(git.readAllStandardOutput());
}

inline QString gitLine(const QString &repo, const QStringList &args)
{
    return gitOutput(repo, args).trimmed();
}

// The added and removed lines of a patch, without its file headers.
inline QStringList changedLines(const QString &patch)
{
    QStringList lines;
    for (const QString &line : patch.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("+++")) || line.startsWith(QLatin1String("---")))
            continue;
        if (line.startsWith(QLatin1Char('+')) || line.startsWith(QLatin1Char('-')))
            lines << line;
    }
    return lines;
}

} // namespace ostrel::tessan::test
