/*
 * Paints the shapes of a report band on the layout canvas, with helpers that turn loosely typed
 * JSON properties into fonts, pens, colours and bounded numbers. Each paint method looks its
 * record up anew, draws nothing when there is none, and calls paintSelection last so that the
 * selection lies over the drawing. Pictures take a longer way: paint compares source and change
 * stamp with what it cached and starts a read on a worker thread, and the finished read stores the
 * pixmap and asks for another paint. The worker gets only a path, so the item's members are
 * touched on the GUI thread alone.
 */
#include "reports/ReportShapeKinds.h"
#include "reports/ReportShownGeometry.h"

#include "reports/ReportBindingEngine.h"
#include "reports/ReportLayoutCanvas.h"

#include "model/ReportDefinition.h"
#include "ostrel/net/TextCut.h"
#include "ostrel/shell/BoundedImages.h"
#include "ostrel/theme/OstrelTheme.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace ostrel::tessan {

namespace {

// Larger pictures are read scaled down: the canvas never shows them bigger than a page.
constexpr int kMaxPictureSide = 4096;
// A format that cannot decode scaled decodes the whole picture first: up to this size.
constexpr int kMaxWholePictureSide = 6144;

// A text from a file may be of any length, and laying it all out on every repaint holds the
// canvas up for as long as it is long: a shape draws no more of it than a page could show.
constexpr qsizetype kMaxShownChars = 10000;

QString shownPart(const QString &text)
{
    return cutWithEllipsis(text, kMaxShownChars);
}

// Bevel joins matter for the star: mitred corners would reach well past its sharp tips and out of
// the box. Square caps lengthen a line by half the pen width at both ends.
QPen kindPen(const QColor &color, double width, Qt::PenStyle style = Qt::SolidLine)
{
    return QPen(color, width, style, Qt::SquareCap, Qt::BevelJoin);
}

// A colour that is missing, empty or not readable as one gives black, so a label never ends up
// with an invalid pen colour.
QColor labelColor(const QJsonObject &properties)
{
    const QString text = properties.value(QStringLiteral("color")).toString();
    if (text.isEmpty())
        return Qt::black;
    const QColor color = QColor::fromString(text);
    return color.isValid() ? color : QColor(Qt::black);
}

QString shownText(const ReportShapeItem &item, const QString &text)
{
    // The return on empty text also guards the front() call below, which needs at least one
    // character.
    if (text.isEmpty())
        return text;
    ReportLayoutCanvas *canvas = item.layoutCanvas();
    if (!canvas || !canvas->bindingEngine())
        return shownPart(text);
    // A template's placeholders past the cut would not show; an expression is read whole.
    const bool expression = text.front() == QLatin1Char('=');
    // The cut is made twice for a template: before resolving, to bound the work, and after it,
    // because a short placeholder can resolve to a long value. Cutting an expression first could
    // break its syntax, so only its result is cut.
    return shownPart(canvas->bindingEngine()->resolveText(expression ? text : shownPart(text)));
}

// Sets its own font and pen, so what the caller drew before, such as a text field's dashed edge,
// does not carry over. The text keeps 2 units from the sides and 1 from top and bottom, and wraps
// at words.
void drawShapeText(QPainter *painter, const ReportShape &record, const QRectF &r, const QString &text)
{
    painter->setFont(shapeFont(record.properties));
    painter->setPen(labelColor(record.properties));
    painter->drawText(r.adjusted(2, 1, -2, -1), int(shapeTextAlignment(record.properties)) | Qt::TextWordWrap, text);
}

// Sets brush and pen for the closed figures and hands the stroke width back, because the callers
// need it to inset their outline. A fully transparent fill becomes no brush at all.
void figureStyle(const ReportShapeItem &item, QPainter *painter, double *strokeWidth)
{
    const QColor fill = item.colorProp(QStringLiteral("fill"), Qt::transparent);
    const QColor stroke = item.colorProp(QStringLiteral("stroke"), Qt::black);
    *strokeWidth = item.numberProp(QStringLiteral("strokeWidth"), 1);
    painter->setBrush(fill.alpha() > 0 ? QBrush(fill) : QBrush(Qt::NoBrush));
    painter->setPen(kindPen(stroke, *strokeWidth));
}

// Reads a whole number from JSON and forces it into low..high. With fallback 3 and the range
// 1..20, a missing value gives 3, 50 gives 20 and -4 gives 1.
int boundedInt(const QJsonValue &value, int fallback, int low, int high)
{
    // The clamp comes before the cast because converting a double outside the range of int is
    // undefined behaviour; 1e9 still fits an int.
    const int n = value.isDouble() ? int(std::clamp(value.toDouble(), -1e9, 1e9)) : fallback;
    return std::clamp(n, low, high);
}

// Runs on a worker thread, which is why it returns a QImage and not a QPixmap. A failed read shows
// as a null image.
QImage readPicture(const QString &path)
{
    QImageReader reader(path);
    // Applies the orientation stored in the file. The size asked for next is the one before that
    // turn, which does no harm here, as the limit is the same for both sides.
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kMaxPictureSide || size.height() > kMaxPictureSide)) {
        if (!reader.supportsOption(QImageIOHandler::ScaledSize)) {
            // The whole picture is decoded under the larger limit and shrunk afterwards. A null
            // result is returned as it is, since there is nothing to scale.
            const QImage whole = shell::readBoundedImage(reader, kMaxWholePictureSide);
            return whole.isNull() ? whole
                                  : whole.scaled(kMaxPictureSide, kMaxPictureSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        // Must be set before the read, so that the decoder itself delivers the small picture. One
        // of 8192 x 2048 is read as 4096 x 1024.
        reader.setScaledSize(size.scaled(kMaxPictureSide, kMaxPictureSide, Qt::KeepAspectRatio));
    }
    return shell::readBoundedImage(reader, kMaxPictureSide);
}

} // namespace

// Builds a font from properties that may be missing or of the wrong type: the family falls back to
// Sans Serif, the size to 10 points, weight and style to normal and upright.
QFont shapeFont(const QJsonObject &properties)
{
    QFont font;
    const QJsonValue family = properties.value(QStringLiteral("fontFamily"));
    font.setFamily(family.isString() ? family.toString() : QStringLiteral("Sans Serif"));
    const QJsonValue size = properties.value(QStringLiteral("fontSize"));
    const double points = size.isDouble() ? size.toDouble() : 10;
    // Qt accepts only point sizes above zero, so 0, negative and non-finite values become 10.
    // Large ones are capped: 5000 gives 1000.
    font.setPointSizeF(points > 0 && std::isfinite(points) ? std::min(points, 1000.0) : 10);
    font.setWeight(properties.value(QStringLiteral("fontWeight")).toString() == QLatin1String("bold") ? QFont::Bold
                                                                                                       : QFont::Normal);
    font.setItalic(properties.value(QStringLiteral("fontStyle")).toString() == QLatin1String("italic"));
    return font;
}

// Left and top are the defaults, so a missing or unknown word changes nothing: alignH "right" with
// no alignV gives right and top.
Qt::Alignment shapeTextAlignment(const QJsonObject &properties)
{
    Qt::Alignment horizontal = Qt::AlignLeft;
    Qt::Alignment vertical = Qt::AlignTop;
    const QString h = properties.value(QStringLiteral("alignH")).toString();
    if (h == QLatin1String("center"))
        horizontal = Qt::AlignHCenter;
    else if (h == QLatin1String("right"))
        horizontal = Qt::AlignRight;
    const QString v = properties.value(QStringLiteral("alignV")).toString();
    if (v == QLatin1String("middle"))
        vertical = Qt::AlignVCenter;
    else if (v == QLatin1String("bottom"))
        vertical = Qt::AlignBottom;
    return horizontal | vertical;
}

void LabelShapeItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    const ReportShape *record = shapeData();
    if (!record)
        return;
    const QRectF r = shownShapeRect(*record);
    const QJsonValue stored = record->properties.value(QStringLiteral("text"));
    // Only a missing or non-string text shows the word Label; a stored empty string stays empty.
    const QString text = stored.isString() ? stored.toString() : QStringLiteral("Label");
    drawShapeText(painter, *record, r, shownText(*this, text));
    paintSelection(painter);
}

void TextFieldShapeItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    const ReportShape *record = shapeData();
    if (!record)
        return;
    const QRectF r = shownShapeRect(*record);
    // The faint fill and dashed edge mark where the field lies even when its text resolves to
    // nothing.
    QColor fill = tokenColor(ColorToken::accent);
    fill.setAlpha(14);
    QColor edge = tokenColor(ColorToken::accent);
    edge.setAlpha(60);
    painter->setBrush(fill);
    painter->setPen(kindPen(edge, 1, Qt::DashLine));
    painter->drawRect(r);
    // The binding wins over the stored text, which is used only while the binding is empty.
    const QString source = !record->binding.isEmpty() ? record->binding
                                                      : record->properties.value(QStringLiteral("text")).toString();
    drawShapeText(painter, *record, r, shownText(*this, source));
    paintSelection(painter);
}

void RectangleShapeItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    const ReportShape *record = shapeData();
    if (!record)
        return;
    double sw = 1;
    figureStyle(*this, painter, &sw);
    const double radius = numberProp(QStringLiteral("cornerRadius"), 0);
    // A pen is centred on its path, so the outline moves in by half the stroke to stay in the box.
    // With stroke 4 in a box 100 wide the path runs from 2 to 98 and the ink from 0 to 100.
    const QRectF r = shownShapeRect(*record).adjusted(sw / 2, sw / 2, -sw / 2, -sw / 2);
    painter->drawRoundedRect(r, radius, radius, Qt::AbsoluteSize);
    paintSelection(painter);
}

void EllipseShapeItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    const ReportShape *record = shapeData();
    if (!record)
        return;
    double sw = 1;
    figureStyle(*this, painter, &sw);
    // Inset by half the stroke for the same reason as the rectangle.
    painter->drawEllipse(shownShapeRect(*record).adjusted(sw / 2, sw / 2, -sw / 2, -sw / 2));
    paintSelection(painter);
}

// Draws a fixed pentagon whose corners are shares of the box, so it stretches with it. In a 100 x
// 100 box at the origin with stroke 1 they are (50,1), (99,38), (82,99), (18,99) and (1,38).
void PolygonShapeItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    const ReportShape *record = shapeData();
    if (!record)
        return;
    double sw = 1;
    figureStyle(*this, painter, &sw);
    const QRectF r = shownShapeRect(*record);
    const double w = r.width(), h = r.height();
    const QPointF points[] = {{r.center().x(), r.top() + sw},
                              {r.right() - sw, r.top() + 0.38 * h},
                              {r.right() - 0.18 * w, r.bottom() - sw},
                              {r.left() + 0.18 * w, r.bottom() - sw},
                              {r.left() + sw, r.top() + 0.38 * h}};
    painter->drawPolygon(points, 5, Qt::OddEvenFill);
    paintSelection(painter);
}

void StarShapeItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    const ReportShape *record = shapeData();
    if (!record)
        return;
    double sw = 1;
    figureStyle(*this, painter, &sw);
    const QRectF r = shownShapeRect(*record);
    const QPointF c = r.center();
    // The shorter side sets the radius, so the star stays regular in an oblong box: 100 x 60 with
    // stroke 2 gives 30 - 2 = 28.
    const double outer = std::min(r.width(), r.height()) / 2 - sw;
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        // Ten corners lie 36 degrees apart. Starting at -90 puts the first tip at the top, as y
        // grows downwards; even steps are tips and odd ones notches at 0.45 of the radius, 12.6
        // for a radius of 28.
        const double angle = (36.0 * i - 90.0) * M_PI / 180.0;
        const double radius = i % 2 == 0 ? outer : 0.45 * outer;
        const QPointF p(c.x() + radius * std::cos(angle), c.y() + radius * std::sin(angle));
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    path.closeSubpath();
    painter->drawPath(path);
    paintSelection(painter);
}

void LineShapeItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    const ReportShape *record = shapeData();
    if (!record)
        return;
    const QColor stroke = colorProp(QStringLiteral("stroke"), Qt::black);
    const double sw = numberProp(QStringLiteral("strokeWidth"), 1);
    const QJsonValue stored = record->properties.value(QStringLiteral("direction"));
    // A missing direction means the diagonal from top left to bottom right; any stored word other
    // than "tlbr" draws the opposite one.
    const QString direction = stored.isString() ? stored.toString() : QStringLiteral("tlbr");
    const QRectF r = shownShapeRect(*record);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(kindPen(stroke, sw));
    if (direction == QLatin1String("tlbr"))
        painter->drawLine(r.topLeft(), r.bottomRight());
    else
        painter->drawLine(r.topRight(), r.bottomLeft());
    paintSelection(painter);
}

ImageShapeItem::ImageShapeItem(const ReportShape &shape, QUndoStack *undoStack, std::function<void()> refresh,
                               QGraphicsItem *parent)
    : ReportShapeItem(shape, undoStack, std::move(refresh), parent)
{
}

ImageShapeItem::~ImageShapeItem() = default;

// Puts the assets folder before a relative source, so "logo.png" under "/assets" becomes
// "/assets/logo.png". Absolute paths, and sources met while no canvas or folder is known, pass
// unchanged.
QString ImageShapeItem::picturePath(const QString &src) const
{
    ReportLayoutCanvas *canvas = layoutCanvas();
    if (!src.isEmpty() && canvas && !canvas->assetsDir().isEmpty() && QFileInfo(src).isRelative())
        return canvas->assetsDir() + QLatin1Char('/') + src;
    return src;
}

QString ImageShapeItem::storedPicturePath() const
{
    const ReportShape *record = shapeData();
    if (!record || !record->bindings.value(QStringLiteral("src")).toString().isEmpty())
        return {};
    const QJsonValue src = record->properties.value(QStringLiteral("src"));
    return src.isString() && !src.toString().isEmpty() ? picturePath(src.toString()) : QString();
}

void ImageShapeItem::loadPicture(const QString &path, bool watch)
{
    if (ReportLayoutCanvas *canvas = layoutCanvas()) {
        // A bound source follows live values: watching each would spend the watches on them.
        if (watch)
            canvas->watchPicture(path);
        // The stamp is taken before the read starts. Should it change during the read, the next
        // paint sees the difference and reads again; taken afterwards, that change would be
        // missed.
        m_cachedStamp = canvas->pictureStamp(path);
    }
    // Replacing the context deletes the previous watcher, its child, so an older read that ends
    // late can no longer overwrite the newer picture. The old worker may run on, but its result is
    // dropped.
    m_reads = std::make_unique<QObject>();
    m_loading = true;
    auto *watcher = new QFutureWatcher<QImage>(m_reads.get());
    QObject::connect(watcher, &QFutureWatcher<QImage>::finished, m_reads.get(), [this, watcher] {
        // Deletion waits for the event loop, so the watcher can still be asked for its result
        // below.
        watcher->deleteLater();
        const QImage image = watcher->result();
        // A re-read that gets nothing (a file caught mid-write) keeps the picture shown; a new
        // source starts from none anyway.
        if (!image.isNull())
            m_picture = QPixmap::fromImage(image);
        m_loading = false;
        update();
    });
    // The future is set after the connection, so a read that ends at once is not missed. The path
    // is captured by value because the item may be gone before the worker is done.
    watcher->setFuture(QtConcurrent::run([path] { return readPicture(path); }));
}

void ImageShapeItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    const ReportShape *record = shapeData();
    if (!record)
        return;
    const QString src = textProp(QStringLiteral("src"), QString());
    const bool bound = !record->bindings.value(QStringLiteral("src")).toString().isEmpty();
    const QJsonValue storedFit = record->properties.value(QStringLiteral("fit"));
    const QString fit = storedFit.isString() ? storedFit.toString() : QStringLiteral("contain");
    ReportLayoutCanvas *canvas = layoutCanvas();
    const QString path = picturePath(src);
    // The path is compared besides the source because the assets folder can change under the same
    // source, and the bound flag because only an unbound source is watched. m_cached tells a first
    // paint from a cached empty source.
    if (!m_cached || m_cachedSource != src || m_cachedPath != path || m_cachedBound != bound) {
        m_cached = true;
        m_cachedSource = src;
        m_cachedPath = path;
        m_cachedBound = bound;
        m_picture = QPixmap();
        // Needed when the new source is empty: loadPicture is not called then, and a read still
        // pending would bring the old picture back.
        m_reads.reset();
        m_loading = false;
        if (!src.isEmpty())
            loadPicture(path, !bound);
    } else if (!src.isEmpty() && canvas && canvas->pictureStamp(path) != m_cachedStamp) {
        // The file changed under the same name: the old picture stays until the new one is in.
        loadPicture(path, !bound);
    }
    // Until a picture is there, a dashed box with a caption stands in for it.
    const QRectF r = shownShapeRect(*record);
    if (m_picture.isNull()) {
        painter->setBrush(Qt::NoBrush);
        painter->setPen(kindPen(QColor(136, 136, 136, 180), 1, Qt::DashLine));
        painter->drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
        QFont font = QApplication::font();
        font.setPointSizeF(7);
        painter->setFont(font);
        painter->setPen(QColor(170, 170, 170));
        painter->drawText(r, Qt::AlignCenter, QStringLiteral("[image]"));
    } else {
        const QSize box(int(std::lround(r.width())), int(std::lround(r.height())));
        Qt::AspectRatioMode mode = Qt::IgnoreAspectRatio;
        if (fit == QLatin1String("contain"))
            mode = Qt::KeepAspectRatio;
        else if (fit == QLatin1String("cover"))
            mode = Qt::KeepAspectRatioByExpanding;
        // A 400 x 200 picture in a 100 x 100 box becomes 100 x 50 with "contain" and 200 x 100
        // with "cover"; any other fit stretches it to 100 x 100.
        const QSize scaled = m_picture.size().scaled(box, mode);
        QRectF target(QPointF(0, 0), QSizeF(scaled));
        target.moveCenter(r.center());
        // With "cover" the target is larger than the box, so the overhang is clipped. Clipping
        // ends before paintSelection, which would otherwise be cut to the box too.
        painter->setClipRect(r);
        painter->drawPixmap(target.toRect(), m_picture);
        painter->setClipping(false);
    }
    paintSelection(painter);
}

void DataComponentShapeItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    const ReportShape *record = shapeData();
    if (!record)
        return;
    const QRectF r = shownShapeRect(*record);
    const QString title = textProp(QStringLiteral("title"), QString());
    const QString dataSource = textProp(QStringLiteral("dataSource"), QString());
    const QString fields = textProp(QStringLiteral("fields"), QString());
    const QString value = textProp(QStringLiteral("value"), QString());
    const QColor stroke = colorProp(QStringLiteral("stroke"), QColor(102, 119, 136));
    const QColor accent = colorProp(QStringLiteral("accent"), tokenColor(ColorToken::accent));
    painter->setPen(kindPen(stroke, 1));
    painter->setBrush(QColor(247, 249, 251, 40));
    painter->drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
    QFont heading = QApplication::font();
    heading.setPointSizeF(7);
    heading.setWeight(QFont::Bold);
    painter->setFont(heading);
    painter->setPen(QColor(51, 68, 85));
    painter->drawText(r.adjusted(4, 2, -4, -2), Qt::AlignLeft | Qt::AlignTop,
                      shownPart(title.isEmpty() ? record->type : title));
    const QString &kind = record->type;
    if (kind == QLatin1String("barcode")) {
        const QString data = value.isEmpty() ? QStringLiteral("1234567890") : value;
        // Stroke width shrinks as the data grows but stays at 1 or more, so x always advances. Ten
        // characters in a width of 200 give 200 / 40 = 5.
        const double bw = std::max(1.0, r.width() / std::max(24.0, 4.0 * double(data.size())));
        painter->setPen(kindPen(QColor(17, 17, 17), bw));
        double x = r.left() + 5;
        const double y1 = r.top() + 14;
        const double length = (r.bottom() - 12) - y1;
        for (const QChar c : data) {
            if (x >= r.right() - 4)
                break;
            // The character code picks two to four strokes, alternating full and 0.72 length: "1"
            // has code 49, 49 % 3 is 1, so three are drawn. Both loops stop 4 units before the
            // right edge, so long data is cut off there.
            const int bars = int(c.unicode() % 3) + 2;
            for (int j = 0; j < bars && x < r.right() - 4; ++j) {
                painter->drawLine(QPointF(x, y1), QPointF(x, y1 + (j % 2 == 0 ? length : 0.72 * length)));
                x += 2 * bw;
            }
            x += bw;
        }
        painter->setPen(QColor(51, 68, 85));
        painter->drawText(r.adjusted(4, r.height() - 12, -4, -2), Qt::AlignHCenter | Qt::AlignBottom,
                          shownPart(data));
    } else if (kind.endsWith(QLatin1String("Chart"))) {
        // Leaves 22 units above for the heading and 18 below for the caption.
        const QRectF a = r.adjusted(8, 22, -8, -18);
        painter->setPen(kindPen(QColor(136, 153, 170), 1));
        painter->drawLine(a.bottomLeft(), a.bottomRight());
        painter->drawLine(a.bottomLeft(), a.topLeft());
        if (kind == QLatin1String("pieChart")) {
            const QRect pie = a.adjusted(8, 0, -8, 0).toRect();
            painter->setBrush(accent);
            painter->setPen(kindPen(stroke, 1));
            // Qt counts these angles in sixteenths of a degree: the slice starts at 25 degrees and
            // spans 230. The ellipse after it completes the outline.
            painter->drawPie(pie, 400, 3680);
            painter->setBrush(Qt::NoBrush);
            painter->drawEllipse(pie);
        } else if (kind == QLatin1String("barChart")) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(accent);
            // Seven equal parts make three bars with a gap around each: a width of 140 gives bars
            // 20 wide, starting 20, 60 and 100 from the left.
            const double u = a.width() / 7;
            for (const auto &[offset, share] : {std::pair{1.0, 0.35}, std::pair{3.0, 0.7}, std::pair{5.0, 0.52}})
                painter->drawRect(QRectF(a.left() + offset * u, a.bottom() - share * a.height(), u, share * a.height()));
        } else {
            painter->setPen(kindPen(accent, 1.5));
            painter->setBrush(Qt::NoBrush);
            const double w = a.width(), h = a.height();
            const QPointF line[] = {{a.left() + 2, a.bottom() - 0.25 * h},
                                    {a.left() + 0.35 * w, a.bottom() - 0.6 * h},
                                    {a.left() + 0.62 * w, a.bottom() - 0.42 * h},
                                    {a.right() - 2, a.top() + 0.18 * h}};
            painter->drawPolyline(line, 4);
        }
        // The bar chart leaves no pen and the line sample an accent one, so the caption sets its
        // own.
        painter->setPen(QColor(85, 102, 119));
        painter->drawText(r.adjusted(4, r.height() - 16, -4, -2), Qt::AlignLeft | Qt::AlignBottom,
                          shownPart(QStringLiteral("%1 %2").arg(dataSource, fields).trimmed()));
    } else {
        const int rows = boundedInt(record->properties.value(QStringLiteral("rows")), 3, 1, 20);
        const int columns = boundedInt(record->properties.value(QStringLiteral("columns")), 3, 1, 12);
        const QRectF g = r.adjusted(4, 20, -4, -6);
        painter->setPen(kindPen(stroke, 1));
        painter->setBrush(Qt::NoBrush);
        // One line more than there are columns, and likewise for rows, closes the grid: three
        // columns take four lines. The lower bound of 1 in boundedInt keeps the divisions away
        // from zero.
        for (int i = 0; i <= columns; ++i) {
            const double x = g.left() + g.width() * i / columns;
            painter->drawLine(QPointF(x, g.top()), QPointF(x, g.bottom()));
        }
        for (int j = 0; j <= rows; ++j) {
            const double y = g.top() + g.height() * j / rows;
            painter->drawLine(QPointF(g.left(), y), QPointF(g.right(), y));
        }
        painter->setPen(QColor(85, 102, 119));
        const QString caption = !value.isEmpty() ? value : QStringLiteral("%1 %2").arg(dataSource, fields).trimmed();
        painter->drawText(g.adjusted(4, 3, -4, -3), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                          shownPart(caption));
    }
    paintSelection(painter);
}

} // namespace ostrel::tessan
