/*
 * Paints small schematic pictures of template components, as an image or as PNG bytes.
 * renderThumbnail draws a card, fits the components' bounds into it and hands each one to
 * paintComponent, which recurses into containers and leaves the rest to paintComponentShape.
 * Shapes are chosen by type alone, so texts and live values do not show. Theme colours come from
 * the Daylight palette, whichever theme the application is using.
 */
#include "templates/TemplateThumbnails.h"

#include "templates/PaletteTemplateLibrary.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QBuffer>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <limits>

namespace ostrel::tessan::palettetemplate {

namespace {

// `alpha` replaces the token's own alpha, so the default gives an opaque colour.
QColor daylight(ColorToken token, int alpha = 255)
{
    QColor color = paletteColorCopy(OstrelTheme::Daylight, token);
    color.setAlpha(alpha);
    return color;
}

QPen thumbnailPen(ColorToken token, qreal width, Qt::PenStyle style = Qt::SolidLine)
{
    return QPen(daylight(token), width, style, Qt::SquareCap, Qt::BevelJoin);
}

// A rounded rectangle whose radius is half its height.
void drawBar(QPainter &painter, const QRectF &bar)
{
    painter.drawRoundedRect(bar, bar.height() / 2, bar.height() / 2);
}

// The range is applied while the value is still a double, since casting an out-of-range double to
// int is undefined. 160.6 gives 161, and a negative size gives 0.
int clampedPixels(double value)
{
    return int(std::clamp(double(qRound64(value)), 0.0, double(std::numeric_limits<qint32>::max())));
}

// Types whose children are drawn in place. None of them has a shape of its own in
// paintComponentShape.
bool isContainer(const QString &type)
{
    return type == QLatin1String("coordinate") || type == QLatin1String("flex-row") || type == QLatin1String("flex-column")
           || type == QLatin1String("tab") || type == QLatin1String("breakpoint-container");
}

} // namespace

QImage renderThumbnail(const QJsonArray &components, const QSize &size, qreal devicePixelRatio)
{
    QImage image(clampedPixels(size.width() * devicePixelRatio), clampedPixels(size.height() * devicePixelRatio),
                 QImage::Format_ARGB32_Premultiplied);
    // Must be set before the painter is created: from then on drawing uses the logical units of
    // `size`, while the image holds more pixels, such as 180 for a width of 120 at ratio 1.5.
    image.setDevicePixelRatio(devicePixelRatio);
    // A new QImage has undefined contents, and the area outside the card's rounded corners is
    // never painted.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-unit inset centres the one-unit border on a pixel row at ratio 1 and keeps it
    // inside the image.
    const QRectF card(0.5, 0.5, size.width() - 1, size.height() - 1);
    painter.setPen(QPen(daylight(ColorToken::border), 1));
    painter.setBrush(daylight(ColorToken::surface2));
    painter.drawRoundedRect(card, 6, 6);
    const QRect bounds = componentBounds(components);
    // Nothing to fit still gives the bare card; this also keeps zero bounds out of the divisions
    // below.
    if (components.isEmpty() || bounds.width() <= 0 || bounds.height() <= 0)
        return image;
    const QRectF inner = card.adjusted(7, 7, -7, -7);
    // One scale for both axes keeps proportions, and the tighter axis decides. A size of 134 by 84
    // leaves an inner area of 119 by 69, so bounds of 238 by 69 get min(1, 0.5) = 0.5.
    const qreal scale = std::min(inner.height() / bounds.height(), inner.width() / bounds.width());
    // Where component coordinate (0, 0) lands, which may be outside the image. With that scale and
    // bounds starting at x 100, it is 67 - 59.5 - 50 = -42.5, so a component at x 100 is drawn at
    // 7.5, the inner left edge.
    const QPointF origin(inner.center().x() - bounds.width() * scale / 2 - bounds.x() * scale,
                         inner.center().y() - bounds.height() * scale / 2 - bounds.y() * scale);
    // Array order is paint order: later components cover earlier ones.
    for (const QJsonValue &component : components)
        paintComponent(painter, component.toObject(), origin, scale, 0);
    return image;
}

QByteArray renderThumbnailPng(const QJsonArray &components, const QSize &size, qreal devicePixelRatio)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer writes straight into `bytes`, and has to be open before the image is saved to it.
    buffer.open(QIODevice::WriteOnly);
    renderThumbnail(components, size, devicePixelRatio).save(&buffer, "PNG");
    return bytes;
}

// `origin` is the parent's top left corner in the picture, as children are placed relative to
// their container. At scale 0.5, a child at x 20 in a container at x 100 is drawn 50 + 10 = 60
// from the outer origin.
void paintComponent(QPainter &painter, const QJsonObject &component, const QPointF &origin, qreal scale, int depth)
{
    const QString type = component.value(QStringLiteral("type")).toString();
    // A missing value, or one that is not a JSON number, takes the fallback.
    const auto number = [&component](const char *key, double fallback) {
        const QJsonValue v = component.value(QLatin1String(key));
        return v.isDouble() ? v.toDouble() : fallback;
    };
    const double height = number("height", 20);
    const double width = number("width", 40);
    const double y = number("y", 0);
    const double x = number("x", 0);
    // At least one unit each way, so a tiny component does not vanish when scaled down.
    const QRectF rect(origin.x() + scale * x, origin.y() + scale * y, std::max(scale * width, 1.0),
                      std::max(scale * height, 1.0));
    const QJsonArray children = component.value(QStringLiteral("children")).toArray();
    // The depth limit bounds the recursion: a container at depth 3 still shows its children, one
    // at depth 4 does not. Such a container, like an empty one, falls through to the dashed box in
    // paintComponentShape.
    if (isContainer(type) && !children.isEmpty() && depth <= 3) {
        painter.setPen(thumbnailPen(ColorToken::borderStrong, 0.7));
        painter.setBrush(daylight(ColorToken::fill, 90));
        painter.drawRoundedRect(rect, 1.5, 1.5);
        for (const QJsonValue &child : children)
            paintComponent(painter, child.toObject(), rect.topLeft(), scale, depth + 1);
        return;
    }
    paintComponentShape(painter, type, rect);
}

// Sizes are fractions of the rectangle, often with a lower limit so that strokes and bars stay
// visible in small pictures.
void paintComponentShape(QPainter &painter, const QString &type, const QRectF &rect)
{
    const qreal w = rect.width();
    const qreal h = rect.height();
    const qreal m = std::min(w, h);
    // A quarter of the short side, at most 2: a bar 4 high gets radius 1.
    const qreal r = std::min(2.0, m * 0.25);
    const QPointF centre = rect.center();
    const auto is = [&type](std::initializer_list<const char *> names) {
        for (const char *name : names)
            if (type == QLatin1String(name))
                return true;
        return false;
    };
    // Leaves the pen off, so marks drawn on top get no outline, but leaves the surface brush set;
    // callers choose their own before filling.
    const auto framedBox = [&] {
        painter.setBrush(daylight(ColorToken::surface));
        painter.setPen(thumbnailPen(ColorToken::borderStrong, 0.8));
        painter.drawRoundedRect(rect, r, r);
        painter.setPen(Qt::NoPen);
    };
    // Shapes start without an outline; branches that want one set a pen themselves.
    painter.setPen(Qt::NoPen);

    if (is({"label", "multistate-label"})) {
        const qreal t = std::max(h * 0.28, 1.2);
        painter.setBrush(daylight(ColorToken::textSecondary, 170));
        drawBar(painter, QRectF(rect.left(), centre.y() - t / 2, w * 0.9, t));
    } else if (is({"button", "toggle"})) {
        painter.setBrush(daylight(ColorToken::accent));
        painter.drawRoundedRect(rect, r, r);
        const qreal t = std::max(h * 0.2, 1.0);
        painter.setBrush(QColor(255, 255, 255, 200));
        drawBar(painter, QRectF(centre.x() - w * 0.25, centre.y() - t / 2, w * 0.5, t));
    } else if (is({"value-display", "text-input"})) {
        framedBox();
        const qreal t = std::max(h * 0.3, 1.2);
        painter.setBrush(daylight(ColorToken::textSecondary, 200));
        drawBar(painter, QRectF(rect.left() + w * 0.15, centre.y() - t / 2, w * 0.5, t));
    } else if (is({"status-indicator"})) {
        painter.setBrush(daylight(ColorToken::success));
        painter.drawEllipse(QRectF(rect.left(), centre.y() - m / 2, m, m));
        const qreal t = std::max(m * 0.3, 1.0);
        painter.setBrush(daylight(ColorToken::textSecondary, 150));
        // The bar starts 1.3 diameters from the left: 40 by 10 gives a dot of 10 and a bar 27 wide
        // from 13. In a square the remainder is negative, hence the clamp to 0.
        drawBar(painter, QRectF(rect.left() + m * 1.3, centre.y() - t / 2, std::max(w - m * 1.3, 0.0), t));
    } else if (is({"progress-bar", "slider"})) {
        const qreal t = std::max(m * 0.25, 1.5);
        painter.setBrush(daylight(ColorToken::borderStrong));
        drawBar(painter, QRectF(rect.left(), centre.y() - t / 2, w, t));
        painter.setBrush(daylight(ColorToken::accent));
        // A fixed 60 percent fill over the full track, not a real value.
        drawBar(painter, QRectF(rect.left(), centre.y() - t / 2, w * 0.6, t));
    } else if (is({"gauge", "moving-analog-indicator"})) {
        // The inset of a tenth on each side leaves room for the arc's thick stroke, half of which
        // (0.07 of the short side above the minimum width) lies outside the square.
        const QRectF square(centre.x() - m / 2 + m * 0.1, centre.y() - m / 2 + m * 0.1, m * 0.8, m * 0.8);
        painter.setBrush(Qt::NoBrush);
        QPen pen(daylight(ColorToken::borderStrong), std::max(m * 0.14, 1.2), Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin);
        painter.setPen(pen);
        // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock. The track
        // starts at the lower left, 210 degrees, and a negative span runs it clockwise over the
        // top to -30; the accent arc covers 150 of those 240 degrees.
        painter.drawArc(square, 210 * 16, -240 * 16);
        pen.setColor(daylight(ColorToken::accent));
        painter.setPen(pen);
        painter.drawArc(square, 210 * 16, -150 * 16);
    } else if (is({"trend-chart"})) {
        framedBox();
        const QRectF inner = rect.adjusted(w * 0.08, h * 0.2, -w * 0.08, -h * 0.2);
        // Fractions of the height measured from the top, so smaller numbers are higher and the
        // line rises overall to the right.
        static const double f[] = {0.8, 0.5, 0.65, 0.2, 0.4, 0.1};
        QPolygonF line;
        for (int i = 0; i <= 5; ++i)
            line << QPointF(inner.left() + inner.width() * i / 5, inner.top() + inner.height() * f[i]);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(daylight(ColorToken::accent), std::max(h * 0.05, 1.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(line);
    } else if (is({"tank"})) {
        painter.setBrush(daylight(ColorToken::surface));
        painter.setPen(thumbnailPen(ColorToken::textSecondary, 0.9));
        painter.drawRoundedRect(rect, m * 0.2, m * 0.2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(daylight(ColorToken::accent, 150));
        // The filling starts 45 percent down and stops half a unit short of the sides and bottom,
        // leaving the outline visible: in a height of 20 it runs from 9 to 19.5.
        painter.drawRect(QRectF(rect.left() + 0.5, rect.top() + h * 0.45, w - 1, h * 0.55 - 0.5));
    } else if (is({"motor", "pump"})) {
        const QRectF circle(centre.x() - m / 2, centre.y() - m / 2, m, m);
        painter.setBrush(daylight(ColorToken::surface));
        painter.setPen(thumbnailPen(ColorToken::textSecondary, 0.9));
        painter.drawEllipse(circle);
        painter.setPen(Qt::NoPen);
        const qreal t = std::max(m * 0.16, 1.0);
        painter.setBrush(daylight(ColorToken::textSecondary));
        drawBar(painter, QRectF(circle.left() + m * 0.25, circle.center().y() - t / 2, m * 0.5, t));
    } else if (is({"valve", "multiport-valve"})) {
        // The corner order makes the two diagonals cross in the middle, giving two triangles that
        // meet at their tips; going round the corners would give a plain rectangle.
        QPainterPath bowTie;
        bowTie.moveTo(rect.topLeft());
        bowTie.lineTo(rect.bottomRight());
        bowTie.lineTo(rect.topRight());
        bowTie.lineTo(rect.bottomLeft());
        bowTie.closeSubpath();
        painter.setBrush(daylight(ColorToken::surface));
        painter.setPen(thumbnailPen(ColorToken::textSecondary, 0.9));
        painter.drawPath(bowTie);
    } else if (is({"pipe", "pnid-pipe", "mimic-pipe"})) {
        const qreal t = std::max(m * 0.12, 1.5);
        painter.setBrush(daylight(ColorToken::muted));
        // The pipe runs along the longer side; a square one is drawn horizontally.
        painter.drawRect(w >= h ? QRectF(rect.left(), centre.y() - t / 2, w, t) : QRectF(centre.x() - t / 2, rect.top(), t, h));
    } else if (is({"alarm-table", "flex-repeater", "report-viewer"})) {
        framedBox();
        painter.setBrush(daylight(ColorToken::textSecondary, 150));
        // Rows start at 15, 37, 59 and 81 percent of the height.
        for (int i = 0; i <= 3; ++i)
            painter.drawRect(QRectF(rect.left() + w * 0.08, rect.top() + h * (0.15 + 0.22 * i), w * 0.84, std::max(h * 0.06, 0.8)));
    } else {
        // Types without a shape of their own get a faint dashed box, so they still show their
        // place and size.
        painter.setBrush(daylight(ColorToken::muted, 70));
        painter.setPen(thumbnailPen(ColorToken::borderStrong, 0.8, Qt::DashLine));
        painter.drawRoundedRect(rect, r, r);
    }
}

} // namespace ostrel::tessan::palettetemplate
