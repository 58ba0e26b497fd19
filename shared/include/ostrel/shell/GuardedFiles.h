#pragma once
// Files a program reads on the GUI thread: only plain files of a bounded size are opened, and
// one that cannot be read is moved aside before anything is written in its place.
#include <QString>

namespace ostrel::shell {

// Why the file is not to be opened (not a plain file, or larger than maxBytes); empty when it
// may be, or when nothing is there.
QString fileRefusal(const QString &path, qint64 maxBytes);
// Where a file that cannot be read is moved: beside itself, with an ".unreadable-" time stamp.
QString asidePath(const QString &path);
// Renames the file to aside; false when it could not be moved.
bool moveAside(const QString &path, const QString &aside);

} // namespace ostrel::shell
