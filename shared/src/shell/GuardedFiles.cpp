#include "ostrel/shell/GuardedFiles.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace ostrel::shell {

QString fileRefusal(const QString &path, qint64 maxBytes)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    // A pipe in a file's place would hold whoever opens it until someone writes to it.
    if (!info.isFile())
        return QStringLiteral("not a plain file");
    if (info.size() > maxBytes)
        return QStringLiteral("larger than %1 bytes").arg(maxBytes);
    return {};
}

QString asidePath(const QString &path)
{
    return path + QStringLiteral(".unreadable-") +
           QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
}

bool moveAside(const QString &path, const QString &aside)
{
    // The rename itself, never a copy in its place: copying would read a pipe or a huge file.
    return std::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) == 0;
}

} // namespace ostrel::shell
