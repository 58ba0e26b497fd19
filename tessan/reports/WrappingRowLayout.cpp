#include "reports/WrappingRowLayout.h"

#include <QWidget>

#include <algorithm>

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
    struct Line {
        qsizetype first = 0;
        qsizetype end = 0;
        int height = 0;
    };
    QList<Line> lines;
    Line line;
    int x = 0;
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        const QLayoutItem *item = m_items.at(i);
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        if (x > 0 && x + m_spacing + hint.width() > area.width()) {
            line.end = i;
            lines.append(line);
            line = Line{i, i, 0};
            x = 0;
        }
        x += (x > 0 ? m_spacing : 0) + hint.width();
        line.height = std::max(line.height, hint.height());
    }
    line.end = m_items.size();
    if (line.height > 0)
        lines.append(line);
    int y = area.top();
    for (const Line &each : std::as_const(lines)) {
        if (place) {
            int left = area.left();
            for (qsizetype i = each.first; i < each.end; ++i) {
                QLayoutItem *item = m_items.at(i);
                if (item->isEmpty())
                    continue;
                const QSize hint = item->sizeHint();
                // A control wider than the whole line gets the line's width.
                const int width = std::min(hint.width(), std::max(area.width(), item->minimumSize().width()));
                item->setGeometry(QRect(left, y + (each.height - hint.height()) / 2, width, hint.height()));
                left += width + m_spacing;
            }
        }
        y += each.height + m_spacing;
    }
    const QMargins margins = contentsMargins();
    return (lines.isEmpty() ? 0 : y - m_spacing - area.top()) + margins.top() + margins.bottom();
}

} // namespace ostrel::tessan
