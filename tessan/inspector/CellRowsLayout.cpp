/*
 * Places its items in equal cells, two a row when two minimum-width cells and the spacing fit
 * between the margins, one a row otherwise. cellsPerRow() makes that choice for heightForWidth()
 * and setGeometry() alike, so the height asked for matches the rows placed. Items reporting
 * isEmpty() stay in m_items but take no cell and count towards no size.
 */
#include "inspector/CellRowsLayout.h"

#include <QWidget>

#include <algorithm>

namespace ostrel::tessan::inspector {

CellRowsLayout::CellRowsLayout(QWidget *parent)
    : QLayout(parent)
{
}

CellRowsLayout::~CellRowsLayout()
{
    // The layout owns its items; one handed out by takeAt() has left the list and belongs to the
    // caller.
    for (QLayoutItem *item : m_items)
        delete item;
}

void CellRowsLayout::addItem(QLayoutItem *item)
{
    m_items.push_back(item);
}

QLayoutItem *CellRowsLayout::itemAt(int index) const
{
    return index >= 0 && index < count() ? m_items[size_t(index)] : nullptr;
}

QLayoutItem *CellRowsLayout::takeAt(int index)
{
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem *item = m_items[size_t(index)];
    m_items.erase(m_items.begin() + index);
    return item;
}

QSize CellRowsLayout::cellLeast() const
{
    QSize least;
    for (QLayoutItem *item : m_items)
        if (!item->isEmpty())
            least = least.expandedTo(item->minimumSize());
    return least;
}

int CellRowsLayout::cellHeight() const
{
    int tall = 0;
    for (QLayoutItem *item : m_items)
        if (!item->isEmpty())
            tall = std::max(tall, item->sizeHint().height());
    return tall;
}

int CellRowsLayout::cellsPerRow(int width) const
{
    const QMargins m = contentsMargins();
    // With a least cell width of 100, spacing 6 and no margins, 206 holds two cells and 205 holds
    // one.
    return width - m.left() - m.right() >= 2 * cellLeast().width() + spacing() ? 2 : 1;
}

QSize CellRowsLayout::minimumSize() const
{
    const QMargins m = contentsMargins();
    const int width = m.left() + cellLeast().width() + m.right();
    return {width, heightForWidth(width)};
}

QSize CellRowsLayout::sizeHint() const
{
    QSize cell;
    for (QLayoutItem *item : m_items)
        if (!item->isEmpty())
            cell = cell.expandedTo(item->sizeHint());
    const QMargins m = contentsMargins();
    const int width = m.left() + 2 * cell.width() + spacing() + m.right();
    return {width, heightForWidth(width)};
}

int CellRowsLayout::heightForWidth(int width) const
{
    const int shown = int(std::count_if(m_items.cbegin(), m_items.cend(), [](QLayoutItem *item) { return !item->isEmpty(); }));
    const int perRow = cellsPerRow(width);
    // Rounds up: 5 shown cells at two a row give (5 + 1) / 2 = 3 rows with 2 gaps. The max() below
    // keeps zero rows from taking off a spacing.
    const int rows = (shown + perRow - 1) / perRow;
    const QMargins m = contentsMargins();
    return m.top() + rows * cellHeight() + std::max(rows - 1, 0) * spacing() + m.bottom();
}

void CellRowsLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    const int perRow = cellsPerRow(rect.width());
    const int cellWidth = perRow == 2 ? (inner.width() - spacing()) / 2 : inner.width();
    const int tall = cellHeight();
    int index = 0;
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const int row = index / perRow;
        const int column = index % perRow;
        // The second column takes what the halving left over.
        const int left = inner.left() + column * (cellWidth + spacing());
        // right() is the last pixel inside the rectangle, hence the + 1. An inner width of 205
        // with spacing 6 gives cells of 99; the second starts at 105 and is 100 wide.
        const int width = column == perRow - 1 ? inner.right() + 1 - left : cellWidth;
        item->setGeometry(QRect(left, inner.top() + row * (tall + spacing()), width, tall));
        ++index;
    }
}

} // namespace ostrel::tessan::inspector
