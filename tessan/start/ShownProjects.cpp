/*
 * Scans the whole project list once, keeping the places of the first matches up to a limit and
 * counting the matches beyond it.
 */
#include "start/ShownProjects.h"

#include "clients/KestorProjectClient.h"

namespace ostrel::tessan {

ShownProjects shownProjects(const QList<ProjectSummary> &projects, const QString &filter, qsizetype max)
{
    ShownProjects shown;
    const QString needle = filter.trimmed();
    for (qsizetype i = 0; i < projects.size(); ++i) {
        if (!needle.isEmpty() && !projects.at(i).name.contains(needle, Qt::CaseInsensitive))
            continue;
        // Counting goes on past max, hence no break.
        if (shown.indices.size() < max)
            shown.indices << i;
        else
            ++shown.notShown;
    }
    return shown;
}

} // namespace ostrel::tessan
