/*
 * Gives the inspector its common look: style sheet texts, ready-styled labels and buttons, small
 * drawn icons, and the fitting of names to narrow columns. The sheet functions put the colours in
 * when called, so a sheet already set keeps its colours until it is made and set again. Names to
 * be fitted are read from the label's "fullText" property, which has to be set before the fitting
 * functions run.
 */
#include "inspector/InspectorStyle.h"

#include "inspector/InspectorValues.h"
#include "ondira/WrappedText.h"
#include "ostrel/net/TextCut.h"
#include "ostrel/widgets/WheelGuard.h"

#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/UiFactories.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QSvgRenderer>

#include <algorithm>
#include <array>

namespace ostrel::tessan::inspector {

namespace {

// Copies the text without checking it; the same text goes into style sheets and through
// QColor::fromString, so it has to be a colour both can read.
QString hex(const char *color)
{
    return QString::fromLatin1(color);
}

// On one line: a name's line breaks would make its row as tall as its lines.
QString onOneLine(QString text)
{
    std::replace_if(text.begin(), text.end(), isLineBreak, QLatin1Char(' '));
    return text;
}

} // namespace

// A step outside 0 to 7 takes the nearest end, so 9 is sized as 7. The text ends with its own
// semicolon and can stand in the middle of a rule.
QString fontSizeStyle(int step)
{
    return QStringLiteral("font-size: %1px;").arg(typeScale(TextStyle(std::clamp(step, 0, 7))).pixelSize);
}

QString borderRadiusCss(int pixels)
{
    return QStringLiteral("border-radius: %1px;").arg(pixels);
}

// The selector asks for the property, so the css stays on this widget and does not spread to
// children that lack the flag. With "peFill" it reads QWidget[peFill="true"] { ... }.
void setFlagStyleSheet(QWidget *widget, const char *name, const QString &css)
{
    widget->setProperty(name, true);
    // Both values go in by one arg call, so a percent sign followed by a digit inside the css is
    // not taken for a placeholder.
    widget->setStyleSheet(QStringLiteral("QWidget[%1=\"true\"] { %2 }").arg(QString::fromLatin1(name), css));
}

void applyInspectorFill(QWidget *widget)
{
    setFlagStyleSheet(widget, "peFill", QStringLiteral("background: %1;").arg(hex(ThemeColors::bg)));
}

// Takes effect only on a widget whose peRow property is true; the selector also matches QWidget
// subclasses such as QLabel.
QString inspectorRowStyleSheet()
{
    return QStringLiteral("QWidget[peRow=\"true\"] { background: %1; border-bottom: 1px solid %2; }")
        .arg(hex(ThemeColors::bg), hex(ThemeColors::borderSubtle));
}

void applyInspectorRowStyle(QWidget *widget)
{
    widget->setProperty("peRow", true);
    widget->setStyleSheet(inspectorRowStyleSheet());
}

QLabel *sectionHeaderLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; font-family: 'Geist Mono'; %2 "
                                        "font-weight: 600; letter-spacing: 1px; padding: 10px 10px 6px; }")
                             .arg(hex(ThemeColors::textDisabled), fontSizeStyle(0)));
    return label;
}

QLabel *listSummaryLabel(const QString &text, const QString &objectName, const QMargins &margins, QWidget *parent)
{
    auto *summary = new QLabel(text, parent);
    summary->setObjectName(objectName);
    summary->setStyleSheet(mutedItalicStyle());
    summary->setContentsMargins(margins);
    applyInspectorRowStyle(summary);
    return summary;
}

QString inspectorButtonStyle()
{
    // The focus rule's "border: none" would drop the right divider too, so the divider is stated
    // again after it.
    return QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-right: 1px solid %3; %5 margin: 0; "
                          "padding: 0; }QPushButton:hover { color: %4; }QPushButton:focus { outline: none; border: none; "
                          "border-right: 1px solid %3; }")
        .arg(hex(ThemeColors::bg), hex(ThemeColors::muted), hex(ThemeColors::surface), hex(ThemeColors::text),
             fontSizeStyle(0));
}

QString keyLabelStyle()
{
    return QStringLiteral("color: %1; background: transparent; min-width: 60px;").arg(hex(ThemeColors::textSecondary));
}

QString typeBadgeStyle()
{
    return QStringLiteral("QLabel { color: %1; background: transparent; border: 1px solid %2; %3 padding: 2px 6px; "
                          "font-family: 'Geist Mono'; %4 }")
        .arg(hex(ThemeColors::muted), hex(ThemeColors::border), borderRadiusCss(4), fontSizeStyle(0));
}

// Has no selector, so the colour reaches the children of the widget it is set on as well.
QString mutedTextStyle()
{
    return QStringLiteral("color: %1;").arg(hex(ThemeColors::muted));
}

QString mutedItalicStyle()
{
    return QStringLiteral("color: %1; font-style: italic;").arg(hex(ThemeColors::muted));
}

QPushButton *makeInspectorButton(QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setStyleSheet(inspectorButtonStyle());
    return button;
}

QPushButton *makeFlatIconButton(QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: none; %3 padding: 0; }"
                                         "QPushButton:hover { color: %2; }")
                              .arg(hex(ThemeColors::muted), hex(ThemeColors::textSecondary), fontSizeStyle(0)));
    return button;
}

// Unlike the flat icon button, it turns to the error colour under the pointer.
QPushButton *makeGlyphButton(QWidget *parent, const QString &text)
{
    auto *button = new QPushButton(text, parent);
    button->setFixedSize(20, 20);
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: none; %3 padding: 0; }"
                                         "QPushButton:hover { color: %2; }")
                              .arg(hex(ThemeColors::border), hex(ThemeColors::error), fontSizeStyle(3)));
    return button;
}

// Gets no sheet of its own, only a role property that a style sheet can select on.
QPushButton *makeLinkButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setProperty("role", QStringLiteral("link"));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void compactCombo(QComboBox *combo)
{
    // The size hint comes from four characters and the icon, not from the longest entry, so a long
    // entry cannot widen the row; the expanding policy then lets the box fill the room there is.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(4);
    combo->setSizePolicy(QSizePolicy::Expanding, combo->sizePolicy().verticalPolicy());
    ui::wheelOnlyWithFocus(combo);
}

// The colour's text replaces every "currentColor" in the icon's source, so it has to be a colour
// SVG understands. The result is a null pixmap when the resource cannot be opened.
QPixmap renderBindingLinkPixmap(const QString &color)
{
    QFile file(QStringLiteral(":/icons/binding-link.svg"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray svg = file.readAll();
    svg.replace("currentColor", color.toUtf8());
    QSvgRenderer renderer(svg);
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // Sized in device pixels: at a ratio of 2 this is 24 by 24, while the painter below still
    // works in 12 by 12 units because the ratio is set first.
    QPixmap pixmap(QSize(12, 12) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's content is undefined, so it is cleared before the icon is drawn over it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(0, 0, 12, 12));
    return pixmap;
}

// Draws each slot once per theme and then hands out the stored pixmap. The colour counts only on
// that first call, so a slot has to go with one colour in each theme. Slots outside 0 to 3 give a
// null pixmap.
QPixmap inspectorGlyphPixmap(int slot, const QString &color)
{
    static std::array<QPixmap, 8> cache;
    static std::array<bool, 8> filled{};
    if (slot < 0 || slot > 3)
        return {};
    // Night uses the upper half of the cache: slot 2 is index 6 there and index 2 otherwise.
    const int index = (currentTheme() == OstrelTheme::Night ? 4 : 0) + slot;
    // A flag of its own rather than a null check, so an icon that failed to load is not tried
    // again on each call.
    if (!filled[index]) {
        cache[index] = renderBindingLinkPixmap(color);
        filled[index] = true;
    }
    return cache[index];
}

// An invalid colour means none is set: the swatch gets a dashed frame and the text "Default", and
// swatchColor becomes empty.
void setColorSwatchIcon(QPushButton *button, const QColor &color)
{
    if (!button)
        return;
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: none; padding: 0; "
                                         "text-align: left; font-family: 'Geist Mono'; %3 letter-spacing: 0.5px; }"
                                         "QPushButton:hover { color: %2; }")
                              .arg(hex(ThemeColors::textSecondary), hex(ThemeColors::text), fontSizeStyle(0)));
    button->setIconSize(QSize(18, 18));
    QPixmap pixmap(18, 18);
    // Laid under the colour, so a partly transparent one shows blended with the background.
    pixmap.fill(QColor::fromString(hex(color.isValid() ? ThemeColors::bg : ThemeColors::inputBg)));
    QPainter painter(&pixmap);
    const QColor border = QColor::fromString(hex(ThemeColors::border));
    if (color.isValid()) {
        const QString text = colorToText(color);
        button->setProperty("colorSwatch", true);
        button->setProperty("swatchColor", text);
        painter.fillRect(pixmap.rect(), color);
        painter.setPen(QPen(border, 1));
        // A one pixel pen draws on both edges, so 17 covers pixels 0 to 17 of the 18.
        painter.drawRect(0, 0, 17, 17);
        button->setText(text.toUpper());
    } else {
        button->setProperty("colorSwatch", false);
        button->setProperty("swatchColor", QString());
        painter.setPen(QPen(border, 1, Qt::DashLine));
        painter.drawRect(0, 0, 17, 17);
        button->setText(QCoreApplication::translate("PropertyEditor", "Default"));
    }
    // The painter has to let go of the pixmap before the icon takes it.
    painter.end();
    button->setIcon(QIcon(pixmap));
}

// Starts from the whole name each time, not from the text shown, so a call after the column grew
// brings cut characters back.
void elideToFullText(QLabel *label, Qt::TextElideMode mode)
{
    if (!label)
        return;
    const QString full = onOneLine(label->property("fullText").toString());
    // A label of 16 pixels or less is given the whole text instead of being cut.
    label->setText(label->width() <= 16 ? full : QFontMetrics(label->font()).elidedText(full, mode, label->width()));
}

// Wraps a name only if it is too wide, has blanks to break at, and each of its words fits;
// otherwise it stays on one line, cut if need be. With room for 60, "alarm history" at 80 with
// words of 35 and 42 wraps, while "alarm_history" at 80 is cut.
void fitNameToColumn(QLabel *label)
{
    if (!label)
        return;
    const QString full = onOneLine(label->property("fullText").toString());
    const QFontMetrics metrics(label->font());
    const int room = label->width();
    // A wrapped label never finishes laying out a line of 65 536 blanks (a name's line breaks count
    // among them): such a name is cut instead.
    const qsizetype blanks = full.count(QLatin1Char(' '));
    bool wraps = metrics.horizontalAdvance(full) > room && blanks > 0 && blanks < ondira::kMaxShownBlankRun;
    // Lines break only between words, so a single word wider than the column turns wrapping off
    // for the whole name.
    for (const QString &word : full.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        wraps = wraps && metrics.horizontalAdvance(word) <= room;
    // Set in both cases, so a label that wrapped an earlier name goes back to one line.
    label->setWordWrap(wraps);
    if (wraps)
        label->setText(full);
    else
        elideToFullText(label, Qt::ElideRight);
}

void setBoundEditorStyle(QWidget *widget, bool bound)
{
    if (!widget)
        return;
    QFont font = widget->font();
    // The font is set only when the slant differs, which spares the widget a needless font change.
    if (font.italic() != bound) {
        font.setItalic(bound);
        widget->setFont(font);
    }
    if (bound) {
        QPalette palette = widget->palette();
        const QColor accent = tokenColor(ColorToken::accent);
        const QColor base = tokenColor(ColorToken::inputBg);
        // Set for all three groups, so the bound colours stay when the window is inactive or the
        // editor disabled.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            palette.setColor(group, QPalette::Text, accent);
            palette.setColor(group, QPalette::Base, base);
        }
        widget->setPalette(palette);
    } else {
        // An empty palette drops the widget's own colours, and it inherits them again.
        widget->setPalette(QPalette());
    }
}

} // namespace ostrel::tessan::inspector
