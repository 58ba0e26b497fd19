#include "reports/WrappingRowLayout.h"

#include <QWidget>

#include <algorithm>
#include <functional>

namespace ostrel::tessan {

WrappingRowLayout::WrappingRowLayout(QWidget *parent, int spacing)
    : QLayout(parent)
    , m_spacing(spacing)
{
}

WrappingRowLayout::~WrappingRowLayout()
{
    qDeleteAll(m_items);
}

void WrappingRowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

int WrappingRowLayout::count() const
{
    return int(m_items.size());
}

QLayoutItem *WrappingRowLayout::itemAt(int index) const
{
    return m_items.value(index);
}

QLayoutItem *WrappingRowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int WrappingRowLayout::spacing() const
{
    return m_spacing;
}

Qt::Orientations WrappingRowLayout::expandingDirections() const
{
    return {};
}

bool WrappingRowLayout::hasHeightForWidth() const
{
    return true;
}

int WrappingRowLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

QSize WrappingRowLayout::minimumSize() const
{
    // As narrow as the widest control: the rest goes to more lines.
    QSize size;
    for (const QLayoutItem *item : m_items)
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize WrappingRowLayout::sizeHint() const
{
    // Everything on one line.
    int width = 0;
    int height = 0;
    for (const QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        width += (width > 0 ? m_spacing : 0) + hint.width();
        height = std::max(height, hint.height());
    }
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

void WrappingRowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int WrappingRowLayout::arrange(const QRect &rect, bool place) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    struct Piece {
        qsizetype index;
        QSize hint;
    };
    QList<Piece> pieces;
    for (qsizetype i = 0; i < m_items.size(); ++i)
        if (!m_items.at(i)->isEmpty())
            pieces.append({i, m_items.at(i)->sizeHint()});
    const QList<int> lineOf = assignLines(pieces.size(), [&pieces](qsizetype i) { return pieces.at(i).hint.width(); },
                                          area.width());
    int lineCount = 0;
    for (int line : lineOf)
        lineCount = std::max(lineCount, line + 1);
    QList<int> heights(lineCount, 0);
    for (qsizetype i = 0; i < pieces.size(); ++i)
        heights[lineOf.at(i)] = std::max(heights.at(lineOf.at(i)), pieces.at(i).hint.height());
    int y = area.top();
    QList<int> tops(lineCount, 0);
    for (int line = 0; line < lineCount; ++line) {
        tops[line] = y;
        y += heights.at(line) + m_spacing;
    }
    if (place) {
        QList<int> lefts(lineCount, area.left());
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            QLayoutItem *item = m_items.at(pieces.at(i).index);
            const QSize hint = pieces.at(i).hint;
            const int line = lineOf.at(i);
            // A control wider than the whole line gets the line's width.
            const int width = std::min(hint.width(), std::max(area.width(), item->minimumSize().width()));
            item->setGeometry(QRect(lefts.at(line), tops.at(line) + (heights.at(line) - hint.height()) / 2, width, hint.height()));
            lefts[line] += width + m_spacing;
        }
        QList<qsizetype> placed;
        for (qsizetype i = 0; i < pieces.size(); ++i)
            placed.append(i);
        // A line keeps its controls' order, so line first, then order, is the reading order.
        std::stable_sort(placed.begin(), placed.end(), [&lineOf](qsizetype a, qsizetype b) { return lineOf.at(a) < lineOf.at(b); });
        QList<QLayoutItem *> reading;
        for (qsizetype i : std::as_const(placed))
            reading.append(m_items.at(pieces.at(i).index));
        followReadingOrder(reading);
    }
    const QMargins margins = contentsMargins();
    return (lineCount == 0 ? 0 : y - m_spacing - area.top()) + margins.top() + margins.bottom();
}

void WrappingRowLayout::followReadingOrder(const QList<QLayoutItem *> &reading) const
{
    // Tab goes the way the controls read on screen, line by line, left to right, even where a
    // later control moved up a line.
    QList<QWidget *> tops;
    for (QLayoutItem *item : reading)
        if (QWidget *widget = item->widget())
            tops.append(widget);
    if (tops.isEmpty() || tops == m_tabbedOrder)
        return;
    m_tabbedOrder = tops;
    const auto topOf = [&tops](QWidget *widget) -> qsizetype {
        for (QWidget *w = widget; w; w = w->parentWidget())
            if (const qsizetype at = tops.indexOf(w); at >= 0)
                return at;
        return -1;
    };
    // Each control's focusable widgets in the order they already have, outermost only: a compound
    // widget's inner ones move with it.
    QList<QList<QWidget *>> stops(tops.size());
    QWidget *start = tops.first()->window();
    QWidget *w = start;
    do {
        if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()) {
            const qsizetype at = topOf(w);
            bool inner = false;
            if (at >= 0)
                for (QWidget *up = w->parentWidget(); up && up != tops.at(at)->parentWidget(); up = up->parentWidget())
                    inner = inner || stops.at(at).contains(up);
            if (at >= 0 && !inner)
                stops[at].append(w);
        }
        w = w->nextInFocusChain();
    } while (w && w != start);
    QWidget *previous = nullptr;
    for (const QList<QWidget *> &group : std::as_const(stops))
        for (QWidget *stop : group) {
            if (previous)
                QWidget::setTabOrder(previous, stop);
            previous = stop;
        }
}

QList<int> WrappingRowLayout::assignLines(qsizetype count, const std::function<int(qsizetype)> &widthOf, int room) const
{
    // The fewest lines: a control goes on the first line it fits on, an earlier one where it can,
    // so a short one fills a gap a wide one left instead of opening another line. A line holds its
    // controls in their order. Tried in full for a few controls; past that, in order line by line.
    QList<int> lineOf(count, 0);
    QList<int> used; // each line's width so far
    const auto fits = [&](int line, int width) {
        return used.at(line) == 0 || used.at(line) + m_spacing + width <= room;
    };
    const auto put = [&](int line, int width) { used[line] += (used.at(line) > 0 ? m_spacing : 0) + width; };
    constexpr qsizetype kTriedInFull = 8;
    if (count > kTriedInFull) {
        used.append(0);
        for (qsizetype i = 0; i < count; ++i) {
            const int width = widthOf(i);
            if (!fits(int(used.size() - 1), width))
                used.append(0);
            put(int(used.size() - 1), width);
            lineOf[i] = int(used.size() - 1);
        }
        return lineOf;
    }
    std::function<bool(qsizetype, int)> place = [&](qsizetype i, int lines) -> bool {
        if (i == count)
            return true;
        const int width = widthOf(i);
        const QList<int> before = used;
        for (int line = 0; line < lines; ++line) {
            if (line == used.size())
                used.append(0);
            if (!fits(line, width))
                continue;
            put(line, width);
            lineOf[i] = line;
            if (place(i + 1, lines))
                return true;
            used = before;
            // Past the first new line, the new ones are all alike.
            if (line >= before.size())
                break;
        }
        used = before;
        return false;
    };
    for (int lines = 1; lines <= count; ++lines) {
        used.clear();
        if (place(0, lines))
            return lineOf;
    }
    return lineOf;
}

} // namespace ostrel::tessan
