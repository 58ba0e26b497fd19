#pragma once
// The tag paths a completion offers from the gateway's tag search: only tags, since a
// folder or an instance path is nothing a script can read.
#include <QList>
#include <QString>
#include <QStringList>

namespace ostrel::tessan {

struct TagBrowseEntry;

inline constexpr qsizetype kTagCompletionLimit = 50;

// The paths of the results of kind "tag" that start with the prefix (any case), in result order,
// at most `limit` of them.
QStringList tagCompletionPaths(const QString &prefix, const QList<TagBrowseEntry> &entries,
                               qsizetype limit = kTagCompletionLimit);

} // namespace ostrel::tessan
