#pragma once
// A table cell being typed in, taken before its table is filled again and opened again after,
// so what was typed is neither lost nor stored into a row that is gone.
#include <QString>

class QTableWidget;

namespace ostrel::tessan {

struct OpenCell {
    int row = -1;
    int column = -1;
    QString name;  // the row's first cell, as it was
    QString was;   // the cell, as it was
    QString typed; // what its editor holds
};

// The cell of `table` whose editor has the focus, or none; its editor is closed, with nothing
// told of what it held.
OpenCell takeOpenCell(QTableWidget *table);

// Opens `cell`'s editor again with what was typed, when the refilled table has that row and cell
// as they were; else nothing.
void reopenCell(QTableWidget *table, const OpenCell &cell);

} // namespace ostrel::tessan
