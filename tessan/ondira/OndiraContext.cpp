/*
 * Holds the one OndiraContext that the process shares and draws the assistant's eye icon and logo
 * from SVG. Both images go through renderSvgPixmap, which sizes the pixmap in device pixels while
 * painting in logical ones.
 */
#include "ondira/OndiraContext.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <limits>

namespace ostrel::tessan::ondira {

OndiraContext &ondiraContext()
{
    static OndiraContext context;
    return context;
}

bool ondiraAvailable()
{
    const OndiraContext &c = ondiraContext();
    // Both are needed: a client without the permission flag, or the flag without a client, counts
    // as unavailable.
    return c.client && c.canUse;
}

} // namespace ostrel::tessan::ondira

namespace ostrel::tessan {

namespace {

constexpr char kEyeSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" width=\"24\" height=\"24\" fill=\"none\">"
    "<path d=\"M2.8 12C5.4 7.6 8.5 5.6 12 5.6C15.5 5.6 18.6 7.6 21.2 12C18.6 16.4 15.5 18.4 12 18.4C8.5 18.4 5.4 16.4 "
    "2.8 12Z\" stroke=\"@EYE@\" stroke-width=\"1.5\" stroke-linejoin=\"round\"/>"
    "<circle cx=\"12\" cy=\"12\" r=\"3.9\" stroke=\"@ACCENT@\" stroke-width=\"1.5\"/>"
    "<path d=\"M12 9.9L12.45 11.55L14.1 12L12.45 12.45L12 14.1L11.55 12.45L9.9 12L11.55 11.55Z\" fill=\"@ACCENT@\"/>"
    "</svg>";

// Clamps first, because casting a double beyond the int range is undefined. Halves round away from
// zero: size 18 at ratio 1.25 is 22.5 and gives 23.
int roundedSide(double value)
{
    const double r = std::round(value);
    if (r >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (r <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(r);
}

} // namespace

QPixmap renderSvgPixmap(QSvgRenderer &renderer, int size, double ratio)
{
    const int side = roundedSide(size * ratio);
    QPixmap pixmap(side, side);
    // Set before the painter is created, so it works in logical units: size 16 at ratio 2 gives 32
    // pixels, which the 16 by 16 rectangle fills.
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, size, size));
    return pixmap;
}

QIcon ondiraEyeIcon(int size)
{
    // The colours are written into the SVG before it is parsed, so an icon built earlier keeps its
    // old ones.
    QByteArray svg(kEyeSvg);
    svg.replace("@EYE@", tokenColor(ColorToken::textSecondary).name(QColor::HexRgb).toLatin1());
    svg.replace("@ACCENT@", tokenColor(ColorToken::accent).name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    QIcon icon;
    icon.addPixmap(renderSvgPixmap(renderer, size, 1), QIcon::Normal, QIcon::Off);
    icon.addPixmap(renderSvgPixmap(renderer, size, 2), QIcon::Normal, QIcon::Off);
    return icon;
}

QPixmap ondiraLogoPixmap(int size)
{
    const QString path = currentTheme() == OstrelTheme::Night ? QStringLiteral(":/tessan/ondira/ostrel-ondira-dark.svg")
                                                              : QStringLiteral(":/tessan/ondira/ostrel-ondira-light.svg");
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return QPixmap();
    // Without a QGuiApplication there is no screen ratio to ask for, so 1.0 is used.
    const double screenRatio =
        qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? qApp->devicePixelRatio() : 1.0;
    return renderSvgPixmap(renderer, size, std::max(1.0, screenRatio));
}

} // namespace ostrel::tessan
