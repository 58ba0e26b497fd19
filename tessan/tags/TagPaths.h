#pragma once
// The path rules of the tag commands: a full path reads [PROVIDER]folder/…/name.
#include <QString>

namespace ostrel::tessan {

// The text after the first "]"; empty without one.
QString relativeTagPath(const QString &fullPath);
// Up to the larger of the first "]" and the last "/", without a trailing "/":
// [DEFAULT]Tank1/Level gives [DEFAULT]Tank1, [DEFAULT]Pump gives [DEFAULT].
QString parentTagPath(const QString &path);
// The position that splits a full path into its folder prefix (ending in "]" or "/")
// and its leaf: the larger of the first "]" and the last "/".
qsizetype tagLeafSplit(const QString &path);
// Without a leading "[provider]" (any letter case) and the "/" after it, so that a
// pasted full path names the same thing relative to the provider.
QString stripProviderPrefix(const QString &name, const QString &provider);
// The provider between a path's leading "[" and its first "]"; empty without them.
QString providerOfPath(const QString &path);

} // namespace ostrel::tessan
