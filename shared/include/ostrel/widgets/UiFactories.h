#pragma once

#include <QList>
#include <QString>

class QBoxLayout;
class QFrame;
class QHBoxLayout;
class QLabel;
class QMessageBox;
class QPainter;
class QRectF;
class QPushButton;
class QTreeWidget;
class QVBoxLayout;
class QWidget;

namespace ostrel::tessan::ui {

inline constexpr int kIconButtonSize = 24;

QFrame *card(QWidget *parent = nullptr);
QFrame *hairline(QWidget *parent = nullptr);
QLabel *hint(const QString &text, QWidget *parent = nullptr);
QLabel *sectionHeader(const QString &text, QWidget *parent = nullptr);
QPushButton *primaryButton(const QString &text, QWidget *parent = nullptr);
QPushButton *secondaryButton(const QString &text, QWidget *parent = nullptr);
QPushButton *dangerButton(const QString &text, QWidget *parent = nullptr);
QPushButton *compactButton(const QString &text, const QString &toolTip, QWidget *parent = nullptr, int width = 0);
QPushButton *iconButton(const QString &glyph, const QString &toolTip, QWidget *parent = nullptr, int width = 0);
QVBoxLayout *dialogLayout(QWidget *widget);
QHBoxLayout *dialogButtonRow(QBoxLayout *layout, const QList<QPushButton *> &buttons);
QWidget *emptyState(const QString &title, const QString &detail, QWidget *parent = nullptr);
// A tool tip of outside text (names, descriptions, reasons): shown as written, never as markup.
QString plainToolTip(const QString &text);
// Outside text for a button, check box or menu entry: an "&" is a character, not a shortcut mark.
QString withoutMnemonics(const QString &text);

// A null value clears the property; every setter re-polishes the widget.
void setPolishedProperty(QWidget *widget, const char *name, const char *value);
void setRole(QWidget *widget, const char *value);
void setState(QWidget *widget, const char *value);
void setVariant(QWidget *widget, const char *value);
void setEmptyState(QWidget *widget, const QString &title, const QString &detail);
void setDisclosureIcon(QPushButton *button, bool expanded, int size = 0);
void styleTreeWidget(QTreeWidget *tree, bool accentSelection);
// The keyboard focus mark of a painted card or tile whose outline is `outline` (its
// corner radius given): a 2-px ring in the accent colour just inside the outline, apart
// from it, so it shows on a selected card as well as on a plain one.
void paintFocusRing(QPainter *painter, const QRectF &outline, qreal radius);
// The button Enter presses (the box's default) is the one drawn as primary and has the
// focus; the others are drawn plain and never become the default by taking the focus.
// Call it once the buttons and the default are set.
void markDefaultAsPrimary(QMessageBox &box);

} // namespace ostrel::tessan::ui
