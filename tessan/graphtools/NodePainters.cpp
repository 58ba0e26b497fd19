#include "graphtools/NodePainters.h"

#include "ostrel/icons/IconEngines.h"
#include "ostrel/icons/TessanIcons.h"
#include "ostrel/net/TextCut.h"
#include "ostrel/theme/OstrelTheme.h"

#include <QFontMetricsF>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

namespace ostrel::tessan::graphtools {

namespace {

QPen solidPen(const QColor &color, double width)
{
    QPen pen(color, width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    return pen;
}

} // namespace

NodePalette nodePaletteForAccent(OstrelTheme theme, const QColor &kindAccent)
{
    NodePalette p;
    p.surface = paletteColor(theme, ColorToken::surface);
    p.border = paletteColor(theme, ColorToken::border);
    p.borderSubtle = paletteColor(theme, ColorToken::borderSubtle);
    p.text = paletteColor(theme, ColorToken::text);
    p.textSecondary = paletteColor(theme, ColorToken::textSecondary);
    p.accent = paletteColor(theme, ColorToken::accent);
    p.warning = paletteColor(theme, ColorToken::warning);
    p.error = paletteColor(theme, ColorToken::error);
    p.kindAccent = theme == OstrelTheme::Night ? kindAccent.lighter(150) : kindAccent;
    return p;
}

QIcon nodeIcon(const QString &name, int size, const QColor &color)
{
    if (!name.startsWith(QLatin1String(":/")))
        return TessanIcons::icon(name, size, color);
    const qreal ratio = qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? qApp->devicePixelRatio() : 1.0;
    QIcon svg(new ThemedSvgIconEngine(name, 0, color));
    QPixmap pixmap = svg.pixmap(QSize(size, size), ratio);
    return QIcon(pixmap);
}

void drawNodeCard(QPainter *painter, const QRectF &card, double headerHeight, double radius, const NodePalette &palette,
                  bool selected, const QColor &badgeColor)
{
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0, 0, 0, currentTheme() == OstrelTheme::Night ? 70 : 22));
    painter->drawRoundedRect(card.adjusted(0, 1.5, 0, 1.5), radius, radius, Qt::AbsoluteSize);

    painter->setBrush(palette.surface);
    if (selected)
        painter->setPen(solidPen(palette.accent, 1.5));
    else if (badgeColor.isValid())
        painter->setPen(solidPen(badgeColor, 1.5));
    else
        painter->setPen(solidPen(palette.border, 1));
    painter->drawRoundedRect(card, radius, radius, Qt::AbsoluteSize);

    painter->save();
    QPainterPath outline;
    outline.addRoundedRect(card, radius, radius, Qt::AbsoluteSize);
    painter->setClipPath(outline);
    painter->setPen(Qt::NoPen);
    painter->setBrush(palette.kindAccent);
    painter->drawRect(QRectF(card.left(), card.top(), 3, card.height()));
    painter->restore();

    painter->setPen(solidPen(palette.borderSubtle, 1));
    const double y = card.top() + headerHeight;
    painter->drawLine(QPointF(card.left() + 8, y), QPointF(card.right() - 8, y));
    painter->restore();
}

void drawNodeHeader(QPainter *painter, double width, double headerHeight, const NodePalette &palette,
                    const QString &iconName, const QString &title)
{
    painter->save();
    const QIcon icon = nodeIcon(iconName, 16, palette.kindAccent);
    icon.paint(painter, QRect(12, int((headerHeight - 16) * 0.5), 16, 16), Qt::AlignCenter, QIcon::Normal, QIcon::Off);
    QFont font = uiFont(TextStyle::Sm);
    font.setWeight(QFont::Weight(600));
    painter->setFont(font);
    painter->setPen(palette.text);
    painter->drawText(QRectF(34, 0, width - 34 - 28, headerHeight), Qt::AlignLeft | Qt::AlignVCenter, title);
    painter->restore();
}

void drawNodeBadge(QPainter *painter, double width, double headerHeight, const QRectF &textRect, const QString &text,
                   const QColor &badgeColor, bool hintsOnly, bool hasError)
{
    painter->save();
    const QString glyph = hintsOnly ? QStringLiteral("more_horiz")
                                    : (hasError ? QStringLiteral("error") : QStringLiteral("warning"));
    TessanIcons::icon(glyph, 16, badgeColor)
        .paint(painter, QRect(int(width - 8 - 16), int((headerHeight - 16) * 0.5), 16, 16), Qt::AlignCenter,
               QIcon::Normal, QIcon::Off);
    const QFont font = uiFont(TextStyle::Xs);
    painter->setFont(font);
    painter->setPen(badgeColor);
    const QString elided = QFontMetricsF(font).elidedText(text, Qt::ElideRight, textRect.width());
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, elided);
    painter->restore();
}

void drawPort(QPainter *painter, const QPointF &centre, const QColor &color, const QColor &surface)
{
    painter->setPen(solidPen(color, 1.5));
    painter->setBrush(surface);
    painter->drawEllipse(centre, 4.5, 4.5);
    painter->setPen(Qt::NoPen);
    painter->setBrush(color);
    painter->drawEllipse(centre, 1.6, 1.6);
}

QRectF portSquare(const QPointF &centre, double side)
{
    return {centre.x() - side / 2, centre.y() - side / 2, side, side};
}

QColor problemColor(bool hasProblems, bool hintsOnly, bool hasError)
{
    if (!hasProblems)
        return QColor();
    return tokenColor(hintsOnly ? ColorToken::textSecondary : (hasError ? ColorToken::error : ColorToken::warning));
}

QString clipSummary(const QString &text, qsizetype limit)
{
    return text.size() <= limit ? text : cutWithEllipsis(text, limit - 1);
}

void applySceneBackground(QGraphicsScene *scene)
{
    scene->setBackgroundBrush(QColor(QString::fromLatin1(ThemeColors::inputBg)));
    scene->update();
}

void followThemeBackground(QGraphicsScene *scene)
{
    applySceneBackground(scene);
    QObject::connect(OstrelThemeNotifier::instance(), &OstrelThemeNotifier::themeChanged, scene,
                     [scene] { applySceneBackground(scene); });
}

} // namespace ostrel::tessan::graphtools
