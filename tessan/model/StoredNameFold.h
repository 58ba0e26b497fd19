#pragma once
// The case the gateway tells its stored file names apart by.
#include <QString>
#include <QVariantList>

namespace ostrel::tessan {

// Folds as the gateway does before it refuses two names as one file: ASCII, Latin-1, Latin
// Extended-A, the basic Greek and Cyrillic capitals, and "İ" to "i"; every other letter is
// kept. Two names the gateway refuses fold alike here, and so does the little it keeps apart
// only by escaping: a device name ("con" beside "CON", "Com1" beside "com1") it writes with
// its first letter as hex, so its two cases become two files.
QString storedNameFold(const QString &name);
// Whether the gateway would store the two names as one file (device names aside, as above).
bool sameStoredName(const QString &a, const QString &b);
// Whether the gateway refuses to keep both: one file, or a "/" folder of one that is a folder of
// the other in another case ("Area/Pump" beside "area/Tank").
bool storedNamesClash(const QString &a, const QString &b);
// The "name" of the first page-model entry, other than one named `except`, that clashes with
// `name`; null when none.
QString storedNameHolder(const QVariantList &entries, const QString &name, const QString &except = QString());

} // namespace ostrel::tessan
