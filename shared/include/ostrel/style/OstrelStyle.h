#pragma once

#include "ostrel/theme/OstrelTheme.h"

#include <QPalette>
#include <QProxyStyle>

class QAbstractButton;
class QApplication;
class QDialogButtonBox;

namespace ostrel::tessan {

// The application's look: Fusion underneath, token colours on top.
class OstrelStyle : public QProxyStyle
{
    Q_OBJECT
public:
    OstrelStyle();
    ~OstrelStyle() override;

    void polish(QWidget *widget) override;
    using QProxyStyle::polish;

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;
    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;

    static void apply(QApplication &app);
    static void install(QApplication &app, OstrelTheme theme);
    static void applyTheme(QApplication &app, OstrelTheme theme);
    static QPalette ostrelPalette();
    static QString resolveStyleSheetTemplate(const QString &templ);
    // The raw template as read at install; empty when the resource was missing.
    static const QString &styleSheetTemplate();
};

inline constexpr const char kAccentMarker[] = "/* ostrel-accent */\n";

QString accentButtonStyleSheet(const QString &variant);
void refreshAccentButton(QObject *widget);
QString dialogButtonVariant(QDialogButtonBox *box, QAbstractButton *button);
bool looksDestructive(const QString &text);
QString pxValue(int px);

// Accent refresh after a module change: palette, accent buttons, repaint.
void reapplyModuleAccent();

QPixmap tabCloseGlyph(const QColor &cross, const QColor &circle);
// The double chevron of a toolbar's extension button, pointing along the toolbar.
QPixmap toolbarExtensionGlyph(const QColor &colour, Qt::Orientation orientation);
void makeRoundedPopup(QWidget *widget, int radius);

} // namespace ostrel::tessan
