#pragma once
// Which of the gateway's projects a list lays out: a list of thousands shows only so many rows,
// and a filter over the whole list reaches the rest.
#include <QList>
#include <QString>

namespace ostrel::tessan {

struct ProjectSummary;

struct ShownProjects {
    QList<qsizetype> indices; // into the gateway's list, in its order
    qsizetype notShown = 0;   // of those matching
};

// The first max projects whose name holds the filter (ignoring case; an empty filter holds
// every name), and how many more do.
ShownProjects shownProjects(const QList<ProjectSummary> &projects, const QString &filter, qsizetype max);

} // namespace ostrel::tessan
