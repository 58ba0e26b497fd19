#pragma once
// What a diff dialog shows, made ready on any thread: the text and colour of every row, as items
// of no tree yet, so that the GUI thread only puts them in (a diff can run to thousands of rows).
#include "ostrel/theme/OstrelTheme.h"

#include <QList>
#include <QString>

#include <memory>

class QTreeWidgetItem;

namespace ostrel::tessan {

struct LineDiffRow;
struct ScreenDiff;

// A cell's text is laid out whole on each paint: a proposal's value or line of megabytes held the
// dialog seconds per paint, so each cell shows this much of it and "…".
inline constexpr qsizetype kMaxShownDiffCellChars = 2000;
// A text of a million lines made a million items: gigabytes, and seconds of the GUI thread to put
// them in and take them out. A text diff shows this many rows and says how many it leaves out.
inline constexpr qsizetype kMaxShownDiffRows = 20000;

struct PreparedDiff {
    bool screen = false;
    // A screen's name, or the title the text was given.
    QString title;
    // A screen's changes counted by kind; empty for a text.
    QString summary;
    // The top rows with their children, owned here until a tree takes them.
    std::shared_ptr<QList<QTreeWidgetItem *>> rows;
};

// Items of no tree yet are plain data: made on any thread, deleted with the list unless taken.
std::shared_ptr<QList<QTreeWidgetItem *>> ownedRows();

// The colours are those of the theme given, as it stands when the diff is asked for.
PreparedDiff prepareScreenDiff(const ScreenDiff &diff, OstrelTheme theme);
PreparedDiff prepareTextDiff(const QList<LineDiffRow> &rows, const QString &title, OstrelTheme theme);

} // namespace ostrel::tessan
