#include "reports/ReportOpenCell.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTableWidget>

namespace ostrel::tessan {

namespace {

QLineEdit *cellEditorOf(const QTableWidget *table)
{
    auto *line = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    return line && line->parentWidget() == table->viewport() ? line : nullptr;
}

QString textAt(const QTableWidget *table, int row, int column)
{
    const QTableWidgetItem *item = table->item(row, column);
    return item ? item->text() : QString();
}

} // namespace

OpenCell takeOpenCell(QTableWidget *table)
{
    const QLineEdit *line = table ? cellEditorOf(table) : nullptr;
    const QModelIndex at = table ? table->currentIndex() : QModelIndex();
    if (!line || !at.isValid() || !table->item(at.row(), at.column()))
        return {};
    OpenCell cell{at.row(), at.column(), textAt(table, at.row(), 0), textAt(table, at.row(), at.column()), line->text()};
    // Closed here, while its row is there: an editor left open over a row the refill takes away
    // would take the keys and store them nowhere, and no other cell could be edited after it.
    const QSignalBlocker quiet(table);
    table->setCurrentItem(nullptr);
    return cell;
}

void reopenCell(QTableWidget *table, const OpenCell &cell)
{
    if (!table || cell.row < 0 || cell.row >= table->rowCount())
        return;
    QTableWidgetItem *item = table->item(cell.row, cell.column);
    // Another designer changed the row meanwhile: what was typed was for the row as it was.
    if (!item || item->text() != cell.was || textAt(table, cell.row, 0) != cell.name)
        return;
    table->setCurrentCell(cell.row, cell.column);
    table->setFocus();
    table->editItem(item);
    if (QLineEdit *line = cellEditorOf(table))
        line->setText(cell.typed);
}

} // namespace ostrel::tessan
