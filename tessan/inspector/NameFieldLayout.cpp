/*
 * Arranges one inspector row in one of three ways, picked from the row's width alone: name and
 * field side by side, field under the name, or field under the name across the whole row. The
 * measuring helpers feed nameColumn, stacksAt compares its result with what the name needs, and
 * fieldTakesTheRow narrows the stacked case further. heightForWidth and setGeometry run the same
 * tests in the same order, so the height a row asks for is the height its arrangement fills; a
 * change to one has to be made in the other.
 */
#include "inspector/NameFieldLayout.h"

#include <QLabel>
#include <QWidgetItem>

#include <algorithm>

namespace ostrel::tessan::inspector {

NameFieldLayout::NameFieldLayout(QWidget *row, int lead, int nameWidth, QLabel *name, QWidget *field, QWidget *leadWidget,
                                 QWidget *trail)
    : QLayout(row)
    , m_lead(lead)
    , m_nameWidth(nameWidth)
{
    // This order has to match the references in the class: name 0, field 1, lead 2, trail 3. A
    // null lead or trail leaves its slot empty.
    const QList<QWidget *> widgets{name, field, leadWidget, trail};
    for (int i = 0; i < 4; ++i)
        if (QWidget *widget = widgets.at(i)) {
            addChildWidget(widget);
            m_items[i] = std::make_unique<QWidgetItem>(widget);
        }
    // A name longer than its column wraps rather than being cut.
    name->setWordWrap(true);
}

// Defaulted here, where QWidgetItem is a complete type: the header only declares it, and
// unique_ptr needs the full type to delete it.
NameFieldLayout::~NameFieldLayout() = default;

// The layout is handed ownership of the item, so it has to delete it; the widget the item wraps is
// not deleted with it.
void NameFieldLayout::addItem(QLayoutItem *item)
{
    // A row holds only what it was made with.
    delete item;
}

QLayoutItem *NameFieldLayout::itemAt(int index) const
{
    // The index counts filled slots, since the decrement runs only when the slot holds an item.
    // With a name, a field and a trail but no lead, index 2 passes the empty third slot and gives
    // the trail.
    for (const auto &item : m_items)
        if (item && index-- == 0)
            return item.get();
    return nullptr;
}

// The released item belongs to the caller. Its slot stays empty, so the items after it move down
// by one and count() falls.
QLayoutItem *NameFieldLayout::takeAt(int index)
{
    for (auto &item : m_items)
        if (item && index-- == 0)
            return item.release();
    return nullptr;
}

int NameFieldLayout::count() const
{
    return int(std::count_if(std::begin(m_items), std::end(m_items), [](const auto &item) { return bool(item); }));
}

bool NameFieldLayout::shown(const std::unique_ptr<QWidgetItem> &item)
{
    // A QWidgetItem is empty while its widget is hidden, so a hidden widget takes neither width
    // nor height in the measurements built on this.
    return item && !item->isEmpty();
}

QSize NameFieldLayout::fieldLeast() const
{
    if (!shown(m_field))
        return {};
    return m_field->minimumSize().expandedTo(m_field->widget()->minimumSize());
}

int NameFieldLayout::trailRoom() const
{
    return shown(m_trail) ? m_trail->sizeHint().width() + spacing() : 0;
}

int NameFieldLayout::nameHeight(int width) const
{
    if (!shown(m_name))
        return 0;
    // A narrow row can leave a width of zero or less, which is raised to 1 before the label is
    // asked how tall its wrapped text gets.
    return std::max(m_name->heightForWidth(std::max(width, 1)), m_name->minimumSize().height());
}

int NameFieldLayout::fieldLineHeight() const
{
    return std::max(shown(m_field) ? m_field->sizeHint().height() : 0, shown(m_trail) ? m_trail->sizeHint().height() : 0);
}

int NameFieldLayout::nameTextWidth() const
{
    auto *label = shown(m_name) ? qobject_cast<QLabel *>(m_name->widget()) : nullptr;
    if (!label)
        return 0;
    const QMargins m = label->contentsMargins();
    // The label keeps a pixel of its own either side of the text.
    return label->fontMetrics().horizontalAdvance(label->text()) + m.left() + m.right() + 2;
}

// What the row has left for the name once margins, lead, one gap, the field's least width and the
// trail are taken off, capped at the usual column. With lead 48, gap 4, right margin 6, field
// minimum 50, no trail and a usual column of 60, a 200 px row gives min(60, 92) = 60 and a 150 px
// row gives 42. The result can be negative.
int NameFieldLayout::nameColumn(int width) const
{
    const QMargins m = contentsMargins();
    const int room = width - m.left() - m.right() - m_lead - spacing() - fieldLeast().width() - trailRoom();
    return std::min(m_nameWidth, room);
}

bool NameFieldLayout::stacksAt(int width) const
{
    // A name longer than its usual column wraps inside it and does not force stacking by itself.
    // With a column of 60, a 90 px name stacks the row below 60, a 40 px name only below 40.
    return nameColumn(width) < std::min(m_nameWidth, nameTextWidth());
}

bool NameFieldLayout::fieldTakesTheRow(int width) const
{
    const QMargins m = contentsMargins();
    return stacksAt(width) && width - m.left() - m.right() - m_lead - trailRoom() < fieldLeast().width();
}

// At the narrowest the field may use the whole inner width, while the name's line still needs the
// lead, 24 px of name and the trail.
QSize NameFieldLayout::minimumSize() const
{
    const QMargins m = contentsMargins();
    // A field too wide to sit under the name alone takes the whole row under it.
    const int width = m.left() + std::max(fieldLeast().width(), m_lead + 24 + trailRoom()) + m.right();
    return {width, heightForWidth(width)};
}

QSize NameFieldLayout::sizeHint() const
{
    const QMargins m = contentsMargins();
    const int fieldWidth = shown(m_field) ? m_field->sizeHint().width() : 0;
    const int width = m.left() + m_lead + m_nameWidth + spacing() + fieldWidth + trailRoom() + m.right();
    return {width, heightForWidth(width)};
}

int NameFieldLayout::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    const int leadHeight = shown(m_leadWidget) ? m_leadWidget->sizeHint().height() : 0;
    if (fieldTakesTheRow(width)) {
        const int room = width - m.left() - m.right() - m_lead - trailRoom();
        const int trailHeight = shown(m_trail) ? m_trail->sizeHint().height() : 0;
        const int fieldHeight = shown(m_field) ? m_field->sizeHint().height() : 0;
        return m.top() + std::max({nameHeight(room), leadHeight, trailHeight}) + spacing() + fieldHeight + m.bottom();
    }
    if (stacksAt(width)) {
        const int room = width - m.left() - m.right() - m_lead;
        return m.top() + std::max(nameHeight(room), leadHeight) + spacing() + fieldLineHeight() + m.bottom();
    }
    return m.top() + std::max({nameHeight(nameColumn(width)), fieldLineHeight(), leadHeight}) + m.bottom();
}

void NameFieldLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    // The lead is kept free even with no lead widget on show, so the names of rows with equal
    // leads line up.
    const int left = inner.left() + m_lead;
    const int fieldTall = shown(m_field) ? m_field->sizeHint().height() : 0;
    // Centres an item in its line at its hinted width unless one is given, cut to the line's
    // height: 24 px in a 30 px line starts 3 px down.
    const auto place = [](const std::unique_ptr<QWidgetItem> &item, int x, int top, int lineHeight, int width = -1) {
        if (!shown(item))
            return;
        const QSize size = item->sizeHint();
        const int tall = std::min(size.height(), lineHeight);
        item->setGeometry(QRect(x, top + (lineHeight - tall) / 2, width < 0 ? size.width() : width, tall));
    };
    const int trailWidth = shown(m_trail) ? m_trail->sizeHint().width() : 0;
    if (fieldTakesTheRow(rect.width())) {
        // The remove button joins the name's line; the field has the row's whole width under them.
        const int nameRight = inner.right() + 1 - trailRoom();
        const int nameTall = nameHeight(nameRight - left);
        const int first = std::max({nameTall, shown(m_leadWidget) ? m_leadWidget->sizeHint().height() : 0,
                                    shown(m_trail) ? m_trail->sizeHint().height() : 0});
        place(m_leadWidget, inner.left(), inner.top(), first);
        if (shown(m_name))
            m_name->setGeometry(QRect(left, inner.top() + (first - nameTall) / 2, std::max(nameRight - left, 0), nameTall));
        place(m_trail, inner.right() + 1 - trailWidth, inner.top(), first);
        if (shown(m_field))
            m_field->setGeometry(QRect(inner.left(), inner.top() + first + spacing(), inner.width(), fieldTall));
        return;
    }
    if (stacksAt(rect.width())) {
        const int nameTall = nameHeight(inner.right() + 1 - left);
        const int first = std::max(nameTall, shown(m_leadWidget) ? m_leadWidget->sizeHint().height() : 0);
        place(m_leadWidget, inner.left(), inner.top(), first);
        if (shown(m_name))
            m_name->setGeometry(QRect(left, inner.top() + (first - nameTall) / 2, inner.right() + 1 - left, nameTall));
        const int second = inner.top() + first + spacing();
        const int line = fieldLineHeight();
        const int fieldWidth = std::max(inner.right() + 1 - left - trailRoom(), 0);
        if (shown(m_field))
            m_field->setGeometry(QRect(left, second + (line - fieldTall) / 2, fieldWidth, fieldTall));
        place(m_trail, inner.right() + 1 - trailWidth, second, line);
        return;
    }
    const int line = inner.height();
    const int column = nameColumn(rect.width());
    place(m_leadWidget, inner.left(), inner.top(), line);
    if (shown(m_name)) {
        const int nameTall = std::min(nameHeight(column), line);
        m_name->setGeometry(QRect(left, inner.top() + (line - nameTall) / 2, column, nameTall));
    }
    const int fieldLeft = left + column + spacing();
    const int fieldWidth = std::max(inner.right() + 1 - fieldLeft - trailRoom(), 0);
    if (shown(m_field))
        m_field->setGeometry(QRect(fieldLeft, inner.top() + (line - std::min(fieldTall, line)) / 2, fieldWidth,
                                   std::min(fieldTall, line)));
    place(m_trail, inner.right() + 1 - trailWidth, inner.top(), line);
}

} // namespace ostrel::tessan::inspector
