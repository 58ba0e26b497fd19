#include "scripting/TagPathCompletions.h"

#include "ostrel/tags/TagBrowse.h"

namespace ostrel::tessan {

QStringList tagCompletionPaths(const QString &prefix, const QList<TagBrowseEntry> &entries, qsizetype limit)
{
    QStringList paths;
    // The gateway lists folders and instances first: counted, they could leave no room for a tag.
    for (const TagBrowseEntry &entry : entries) {
        if (paths.size() >= limit)
            break;
        if (entry.kind == QLatin1String("tag") && entry.path.startsWith(prefix, Qt::CaseInsensitive))
            paths << entry.path;
    }
    return paths;
}

} // namespace ostrel::tessan
