/*
 * Fills the list from which report shapes are dragged onto a band and answers which shape kinds
 * are known and what glyph they have. One table feeds both the list rows and the kind lookup, so
 * the two cannot drift apart. A row carries its kind as item data; startDrag asks dragData for it
 * and offers it under the palette's own MIME type.
 */
#include "reports/ReportShapePalette.h"

#include "ostrel/icons/IconEngines.h"
#include "ostrel/theme/OstrelTheme.h"

#include <QApplication>
#include <QDrag>
#include <QHash>
#include <QIcon>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>

namespace ostrel::tessan {

namespace {

// A heading is set only on the first entry of a group and is null on those that follow it.
struct PaletteEntry {
    const char *heading;
    const char *text;
    const char *kind;
    const char *glyph;
};

// The order here is the order in the list. A kind added here is at once accepted by
// isReportShapeKind as well.
constexpr PaletteEntry kPaletteEntries[] = {
    {"Components", "Table", "table", "table"},
    {nullptr, "Crosstab", "crossTab", "pivot_table_chart"},
    {nullptr, "Simple table", "simpleTable", "table_rows"},
    {nullptr, "Labels", "labels", "grid_view"},
    {nullptr, "Image", "image", "image"},
    {nullptr, "Barcode", "barcode", "barcode"},
    {"Charts", "Bar chart", "barChart", "bar_chart"},
    {nullptr, "Pie chart", "pieChart", "pie_chart"},
    {nullptr, "Radar chart", "radarChart", "hexagon"},
    {nullptr, "Time series chart", "timeseriesChart", "show_chart"},
    {nullptr, "XY chart", "xyChart", "scatter_plot"},
    {"Shapes", "Text", "label", "text_fields"},
    {nullptr, "Line", "line", "horizontal_rule"},
    {nullptr, "Rectangle", "rectangle", "rectangle"},
    {nullptr, "Ellipse", "ellipse", "circle"},
    {nullptr, "Star", "star", "star"},
    {nullptr, "Polygon", "polygon", "pentagon"},
};

const QString kPaletteMime = QStringLiteral("application/x-ostrel-report-shape");

// Built once, on the first call, and shared by both lookups below.
const QHash<QString, QString> &shapeKindGlyphs()
{
    static const QHash<QString, QString> glyphs = [] {
        QHash<QString, QString> table;
        for (const PaletteEntry &entry : kPaletteEntries)
            table.insert(QString::fromLatin1(entry.kind), QString::fromLatin1(entry.glyph));
        // A text field cannot be dragged from the palette, yet it is a known kind and needs a
        // glyph, so it is added by hand.
        table.insert(QStringLiteral("textField"), QStringLiteral("data_object"));
        return table;
    }();
    return glyphs;
}

} // namespace

QString shapeKindGlyph(const QString &kind)
{
    return shapeKindGlyphs().value(kind, QStringLiteral("category"));
}

// The match is exact and case-sensitive: "barChart" is known, "barchart" is not.
bool isReportShapeKind(const QString &kind)
{
    return shapeKindGlyphs().contains(kind);
}

ReportShapePalette::ReportShapePalette(QWidget *parent)
    : QListWidget(parent)
{
    setObjectName(QStringLiteral("reportShapePalette"));
    setDragEnabled(true);
    setDragDropMode(DragOnly);
    setSelectionMode(SingleSelection);
    setSpacing(1);
    setIconSize(QSize(16, 16));
    setTextElideMode(Qt::ElideRight);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (const PaletteEntry &entry : kPaletteEntries) {
        if (entry.heading) {
            auto *heading = new QListWidgetItem(QString::fromLatin1(entry.heading), this);
            // Enabled only, so a heading can be neither selected nor dragged. Its empty kind is a
            // second guard, as dragData refuses it.
            heading->setFlags(Qt::ItemIsEnabled);
            heading->setData(Qt::UserRole, QString());
            heading->setBackground(tokenColor(ColorToken::fill));
            heading->setForeground(tokenColor(ColorToken::textSecondary));
        }
        const QString text = QString::fromLatin1(entry.text);
        auto *item = new QListWidgetItem(text, this);
        item->setData(Qt::UserRole, QString::fromLatin1(entry.kind));
        item->setToolTip(QStringLiteral("Drag onto a band to add a %1 shape").arg(text));
        // The icon takes ownership of the engine.
        item->setIcon(QIcon(new ThemedGlyphIconEngine(shapeKindGlyph(QString::fromLatin1(entry.kind)), 1)));
    }
}

// Returns null when no row is current or the current one is a heading. Otherwise the caller owns
// the result until a QDrag takes it over.
QMimeData *ReportShapePalette::dragData() const
{
    const QListWidgetItem *item = currentItem();
    const QString kind = item ? item->data(Qt::UserRole).toString() : QString();
    if (kind.isEmpty())
        return nullptr;
    auto *mime = new QMimeData;
    mime->setData(kPaletteMime, kind.toUtf8());
    return mime;
}

void ReportShapePalette::startDrag(Qt::DropActions)
{
    QMimeData *mime = dragData();
    if (!mime)
        return;
    QPixmap image(60, 18);
    QColor fill = tokenColor(ColorToken::accentSoft);
    fill.setAlpha(180);
    image.fill(fill);
    {
        // The painter must end before the pixmap is handed on, hence the block. The current item
        // exists here, because dragData returned data for it.
        QPainter painter(&image);
        QFont font = QApplication::font();
        font.setPointSizeF(7);
        painter.setFont(font);
        painter.setPen(QColor(255, 255, 255, 220));
        painter.drawText(image.rect(), Qt::AlignCenter, currentItem()->text());
    }
    auto *drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(image);
    // The middle of the 60 x 18 picture, so the label is centred on the cursor.
    drag->setHotSpot(QPoint(30, 9));
    // Returns when the drag is over. Only copying is offered, so the palette keeps its row.
    drag->exec(Qt::CopyAction);
}

} // namespace ostrel::tessan
