#pragma once
// Files of the user's own: owner-only folders and files, replaced atomically,
// and a file that does not parse moved aside before anything overwrites it.
#include <QByteArray>
#include <QString>

namespace ostrel::tessan {

bool ensurePrivateDir(const QString &path);
// Writes through a temporary file made 0600 before its first byte, then renames.
// On failure `error` says which step failed ("open" or "commit").
bool writePrivateFile(const QString &path, const QByteArray &bytes, QString *error = nullptr);
// Renames `path` to `path` + ".bad", replacing an older one; returns the new path or empty. Not
// for the saved gateways' list, which keeps an older copy and moves to another name.
QString moveAside(const QString &path);

} // namespace ostrel::tessan
