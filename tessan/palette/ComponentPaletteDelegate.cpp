/*
 * Draws palette rows from their item data: the kind stored under RowKindRole picks the height in
 * sizeHint and the branch in paint, so the fixed offsets in a branch rely on the height given for
 * that kind. Template pictures are the exception, as the row carries only a key into a hash shared
 * with the owner. No row state is kept between calls, so changed item data shows at the next
 * repaint.
 */
#include "palette/ComponentPaletteDelegate.h"

#include "palette/PaletteRoles.h"
#include "templates/TemplateThumbnails.h"

#include "ostrel/icons/TessanIcons.h"
#include "ostrel/theme/OstrelTheme.h"

#include <QIcon>
#include <QPainter>

namespace ostrel::tessan {

using namespace palette;

namespace {

// Shared by every row of a template without a picture of its own.
const QPixmap &placeholderThumbnail()
{
    // Built on the first call, because a QPixmap needs a running QGuiApplication, then kept for
    // the life of the process. The size matches the picture box in paint.
    static const QPixmap pixmap = QPixmap::fromImage(palettetemplate::renderThumbnail({}, QSize(72, 42), 2));
    return pixmap;
}

// A box of that height centred in the row, as the row's integer arithmetic gives it.
int centredTop(const QRect &row, int height)
{
    // An odd remainder leaves its extra pixel below the box: 42 in a row of 54 leaves 6 on both
    // sides, in a row of 55 it leaves 6 above and 7 below.
    return row.top() + (row.height() - height) / 2;
}

// Without a weight the text style keeps its own.
QFont styledFont(int style, int weight = -1)
{
    QFont font = uiFont(TextStyle(style));
    if (weight > 0)
        font.setWeight(QFont::Weight(weight));
    return font;
}

} // namespace

// Keeps the pointer, not a copy, so pictures added later are found at the next paint; the hash
// must outlive the delegate. Null is accepted and gives every template row the placeholder.
ComponentPaletteDelegate::ComponentPaletteDelegate(const QHash<QString, QPixmap> *thumbnails, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_thumbnails(thumbnails)
{
}

// The width stays 0 because only the height matters here. Source groups, components and rows
// without a kind share the default.
QSize ComponentPaletteDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    switch (index.data(RowKindRole).toInt()) {
    case Category:
        return {0, 28};
    case Template:
        return {0, 54};
    case Message:
        return {0, 52};
    default:
        return {0, 26};
    }
}

void ComponentPaletteDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The view paints its rows with one painter, so pen, font and hints must not leak into the
    // next row; no branch may return before the restore.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect r = option.rect;
    const int kind = index.data(RowKindRole).toInt();
    const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const QString text = index.data(Qt::DisplayRole).toString();

    if (kind == Category || kind == SourceGroup) {
        painter->setPen(tokenColor(ColorToken::borderSubtle));
        if (kind == Category)
            painter->drawLine(r.bottomLeft(), r.bottomRight());
        if (hovered)
            painter->fillRect(r, tokenColor(ColorToken::hover));
        const int indent = kind == Category ? 8 : 18;
        const QRect chevron(r.left() + indent, centredTop(r, 12), 12, 12);
        const bool open = option.state.testFlag(QStyle::State_Open);
        TessanIcons::icon(open ? QStringLiteral("expand_more") : QStringLiteral("chevron_right"), 12,
                          tokenColor(ColorToken::muted))
            .paint(painter, chevron);
        painter->setFont(kind == Category ? styledFont(0, 600) : styledFont(1, 500));
        painter->setPen(tokenColor(kind == Category ? ColorToken::muted : ColorToken::textSecondary));
        // The chevron's right edge is inclusive, so at indent 8 it ends at 19 and the text starts
        // at 25.
        const QRect textBox(chevron.right() + 6, r.top(), r.width() - indent - 24, r.height());
        painter->drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, kind == Category ? text.toUpper() : text);
        const int count = index.data(CountRole).toInt();
        // A group without CountRole reads as 0 and shows no number.
        if (kind == SourceGroup && count > 0) {
            painter->setFont(styledFont(0));
            painter->setPen(tokenColor(ColorToken::muted));
            painter->drawText(QRect(r.left(), r.top(), r.width() - 10, r.height()), Qt::AlignRight | Qt::AlignVCenter,
                              QString::number(count));
        }
    } else if (kind == Message) {
        painter->setFont(styledFont(1));
        painter->setPen(tokenColor(ColorToken::muted));
        painter->drawText(r.adjusted(28, 4, -10, -4), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text);
    } else if (kind == Template) {
        if (selected)
            painter->fillRect(r, tokenColor(ColorToken::accentSoft));
        else if (hovered)
            painter->fillRect(r, tokenColor(ColorToken::hover));
        const QRect thumb(r.left() + 28, centredTop(r, 42), 72, 42);
        // An unknown key yields a null pixmap, which selects the placeholder below.
        const QPixmap cached = m_thumbnails ? m_thumbnails->value(index.data(ThumbnailKeyRole).toString()) : QPixmap();
        painter->drawPixmap(thumb, cached.isNull() ? placeholderThumbnail() : cached);
        // Leaves 9 pixels free at the right: in a row 300 wide starting at 0, the picture ends at
        // 99, the width is 182 and the text runs from 109 to 290.
        const int width = r.right() - thumb.right() - 18;
        const QRect title(thumb.right() + 10, r.top() + 8, width, 18);
        QFont titleFont = styledFont(2, 500);
        painter->setFont(titleFont);
        painter->setPen(tokenColor(ColorToken::text));
        painter->drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(titleFont).elidedText(text, Qt::ElideRight, title.width()));
        const QRect subtitle(title.left(), title.bottom() + 1, width, 16);
        const QFont subtitleFont = styledFont(0);
        painter->setFont(subtitleFont);
        painter->setPen(tokenColor(ColorToken::muted));
        painter->drawText(subtitle, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(subtitleFont).elidedText(index.data(SubtitleRole).toString(), Qt::ElideRight,
                                                                subtitle.width()));
    } else {
        if (selected)
            painter->fillRect(r, tokenColor(ColorToken::accentSoft));
        else if (hovered)
            painter->fillRect(r, tokenColor(ColorToken::hover));
        const QVariant decoration = index.data(Qt::DecorationRole);
        const QIcon icon = decoration.typeId() == QMetaType::QIcon ? decoration.value<QIcon>() : qvariant_cast<QIcon>(decoration);
        if (!icon.isNull())
            icon.paint(painter, QRect(r.left() + 10, centredTop(r, 16), 16, 16));
        painter->setFont(styledFont(2));
        painter->setPen(tokenColor(ColorToken::text));
        // The text starts at 32 even without an icon, so component names stay aligned.
        painter->drawText(QRect(r.left() + 32, r.top(), r.width() - 36, r.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
    }
    painter->restore();
}

} // namespace ostrel::tessan
