#pragma once

#include <QColor>
#include <QMargins>
#include <QPixmap>
#include <QString>

class QComboBox;
class QLabel;
class QPushButton;
class QWidget;

// The inspector's inline style sheets and small widget factories, filled with
// the colours of the theme in force when a widget is built.
namespace ostrel::tessan::inspector {

// "font-size: Npx;" of a step of the type scale (0 → 11 px, 2 → 13 px).
QString fontSizeStyle(int step);
QString borderRadiusCss(int pixels);
// Sets the bool property and the sheet "QWidget[name="true"] { css }".
void setFlagStyleSheet(QWidget *widget, const char *name, const QString &css);
void applyInspectorFill(QWidget *widget);
QString inspectorRowStyleSheet();
void applyInspectorRowStyle(QWidget *widget);
QLabel *sectionHeaderLabel(const QString &text, QWidget *parent);
// The muted line standing in for the entries of a list not shown ("N items, the first M shown").
QLabel *listSummaryLabel(const QString &text, const QString &objectName, const QMargins &margins, QWidget *parent);
QString inspectorButtonStyle();
QString keyLabelStyle();
QString typeBadgeStyle();
QString mutedTextStyle();
QString mutedItalicStyle();

QPushButton *makeInspectorButton(QWidget *parent);
QPushButton *makeFlatIconButton(QWidget *parent);
QPushButton *makeGlyphButton(QWidget *parent, const QString &text);
QPushButton *makeLinkButton(const QString &text, QWidget *parent);
void compactCombo(QComboBox *combo);

// The binding-link glyph in a colour, 12 by 12; null when the artwork is missing.
QPixmap renderBindingLinkPixmap(const QString &color);
// The glyph of a slot (0 bound, 2 unbound, 3 hovered), rendered once per slot and theme.
QPixmap inspectorGlyphPixmap(int slot, const QString &color);
// A flat button showing the colour as a swatch and its text, or "Default" for none.
void setColorSwatchIcon(QPushButton *button, const QColor &color);
// Shows the label's "fullText" elided to its width; whole while the label is 16 pixels or narrower.
void elideToFullText(QLabel *label, Qt::TextElideMode mode);
// A row's name in the names' column: whole on one line, else wrapped onto more lines when each
// word fits the column, else cut at the right with "…".
void fitNameToColumn(QLabel *label);
// Italic accent text on the input colour, or the plain look again.
void setBoundEditorStyle(QWidget *widget, bool bound);

} // namespace ostrel::tessan::inspector
