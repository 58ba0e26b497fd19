/*
 * Builds the small widgets that dialogs and panels share and restyles existing ones. Looks are
 * chosen through the dynamic properties role, state and variant: the factories set them on fresh
 * widgets, while the setters for widgets already in use go through setPolishedProperty so that the
 * style looks again. Widgets belong to the parent passed in, as usual in Qt. emptyState and
 * setEmptyState form a pair, tied by the object names of two labels.
 */
#include "ostrel/widgets/UiFactories.h"

#include "ostrel/icons/TessanIcons.h"
#include "ostrel/style/OstrelStyle.h"
#include "ostrel/theme/OstrelTheme.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTextDocument>
#include <QTreeWidget>

#include <algorithm>

namespace ostrel::tessan::ui {

// A null value removes the property, while an empty string leaves it set but empty.
void setPolishedProperty(QWidget *widget, const char *name, const char *value)
{
    widget->setProperty(name, value ? QVariant(QString::fromLatin1(value)) : QVariant());
    // A style sheet matches property selectors when it polishes a widget, so a later change would
    // not show without this pair of calls.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

void setRole(QWidget *widget, const char *value) { setPolishedProperty(widget, "role", value); }
void setState(QWidget *widget, const char *value) { setPolishedProperty(widget, "state", value); }
void setVariant(QWidget *widget, const char *value) { setPolishedProperty(widget, "variant", value); }

QFrame *card(QWidget *parent)
{
    auto *f = new QFrame(parent);
    f->setProperty("role", QStringLiteral("card"));
    return f;
}

QFrame *hairline(QWidget *parent)
{
    auto *f = new QFrame(parent);
    f->setProperty("role", QStringLiteral("hairline"));
    f->setFixedHeight(1);
    return f;
}

QLabel *hint(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setProperty("role", QStringLiteral("hint"));
    l->setWordWrap(true);
    // Hints often carry a gateway's or a device's reason: text, never markup, unless the caller opts in.
    l->setTextFormat(Qt::PlainText);
    return l;
}

// Qt shows a tool tip as rich text when it looks like markup. Such text is escaped, so "<b>x</b>"
// appears with its brackets; other text passes unchanged.
QString plainToolTip(const QString &text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text) : text;
}

// A single ampersand in a button or menu text marks a shortcut and is not shown; doubled, as in "A
// && B", it appears once.
QString withoutMnemonics(const QString &text)
{
    return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QLabel *sectionHeader(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text.toUpper(), parent);
    l->setProperty("role", QStringLiteral("sectionHeader"));
    return l;
}

QPushButton *primaryButton(const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setProperty("variant", QStringLiteral("primary"));
    // In a dialog, Enter presses the default button.
    b->setDefault(true);
    return b;
}

QPushButton *secondaryButton(const QString &text, QWidget *parent) { return new QPushButton(text, parent); }

QPushButton *dangerButton(const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setProperty("variant", QStringLiteral("danger"));
    return b;
}

QPushButton *compactButton(const QString &text, const QString &toolTip, QWidget *parent, int width)
{
    auto *b = new QPushButton(text, parent);
    b->setProperty("variant", QStringLiteral("icon"));
    b->setToolTip(toolTip);
    // Without a width only the height is fixed, and the text decides the rest.
    if (width <= 0)
        b->setFixedHeight(24);
    else
        b->setFixedSize(width, 24);
    return b;
}

QPushButton *iconButton(const QString &glyph, const QString &toolTip, QWidget *parent, int width)
{
    auto *b = new QPushButton(parent);
    b->setProperty("variant", QStringLiteral("icon"));
    b->setIcon(TessanIcons::icon(glyph, 0, QColor()));
    b->setIconSize(QSize(16, 16));
    // With no text to size it, a width of 0 or less falls back to kIconButtonSize.
    b->setFixedSize(width > 0 ? width : kIconButtonSize, 24);
    b->setToolTip(toolTip);
    // The button has no text, so a screen reader gets its name from the tool tip.
    b->setAccessibleName(toolTip);
    return b;
}

QVBoxLayout *dialogLayout(QWidget *widget)
{
    auto *l = new QVBoxLayout(widget);
    l->setContentsMargins(16, 16, 16, 16);
    l->setSpacing(12);
    return l;
}

// Adds a gap, a rule and the buttons in list order, pushed right by the stretch in front. The row
// is returned so that a caller can add to it.
QHBoxLayout *dialogButtonRow(QBoxLayout *layout, const QList<QPushButton *> &buttons)
{
    layout->addSpacing(4);
    // Made without a parent; the layout hands it to its widget.
    auto *line = new QFrame;
    line->setProperty("role", QStringLiteral("hairline"));
    line->setFixedHeight(1);
    layout->addWidget(line);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch();
    for (QPushButton *b : buttons)
        row->addWidget(b);
    layout->addLayout(row);
    return row;
}

QWidget *emptyState(const QString &title, const QString &detail, QWidget *parent)
{
    auto *w = new QWidget(parent);
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(16, 16, 16, 16);
    l->setSpacing(4);
    l->addStretch();
    // Either line may carry a gateway's reason or a name from outside: text, never markup.
    auto *t = new QLabel(title, w);
    // setEmptyState finds the labels by these names, so both places must change together.
    t->setObjectName(QStringLiteral("ostrelEmptyStateTitle"));
    t->setTextFormat(Qt::PlainText);
    t->setAlignment(Qt::AlignCenter);
    t->setWordWrap(true);
    t->setProperty("role", QStringLiteral("hint"));
    l->addWidget(t);
    auto *d = new QLabel(detail, w);
    d->setTextFormat(Qt::PlainText);
    d->setProperty("role", QStringLiteral("hint"));
    d->setWordWrap(true);
    d->setObjectName(QStringLiteral("ostrelEmptyStateDetail"));
    d->setAlignment(Qt::AlignCenter);
    // A hidden label takes no room in the layout, so a lone title stays centred between the
    // stretches.
    d->setVisible(!detail.isEmpty());
    l->addWidget(d);
    l->addStretch();
    return w;
}

void setEmptyState(QWidget *widget, const QString &title, const QString &detail)
{
    if (!widget)
        return;
    if (auto *t = widget->findChild<QLabel *>(QStringLiteral("ostrelEmptyStateTitle")))
        t->setText(title);
    if (auto *d = widget->findChild<QLabel *>(QStringLiteral("ostrelEmptyStateDetail"))) {
        d->setText(detail);
        d->setVisible(!detail.isEmpty());
    }
}

// The button keeps no expanded state here, so call this again after each toggle. A size of 0 or
// less means 12.
void setDisclosureIcon(QPushButton *button, bool expanded, int size)
{
    if (!button)
        return;
    button->setText(QString());
    const int s = size > 0 ? size : 12;
    button->setIcon(TessanIcons::icon(expanded ? QStringLiteral("expand_more") : QStringLiteral("chevron_right"), s,
                                      tokenColor(ColorToken::muted)));
    button->setIconSize(QSize(s, s));
}

void styleTreeWidget(QTreeWidget *tree, bool accentSelection)
{
    if (!tree)
        return;
    const QString selBg = accentSelection ? moduleAccentColor().name() : QString::fromLatin1(ThemeColors::accentSoft);
    const QString selFg = accentSelection ? QStringLiteral("#ffffff") : QString::fromLatin1(ThemeColors::textBright);
    // The arg call binds to the literal alone, so the marker in front takes no part in the
    // substitution. %3 and %4 are the selection's ground and text. Colours are read now, so a
    // later change of theme needs another call.
    const QString sheet = QString::fromLatin1(kAccentMarker)
        + QStringLiteral("QTreeWidget {  background-color: %1;  color: %2;  border: none;  outline: none;}"
                         "QTreeWidget::item {  padding: 4px 0;}"
                         "QTreeWidget::item:selected {  background-color: %3;  color: %4;}"
                         "QTreeWidget::item:hover:!selected {  background-color: %5;}")
              .arg(QString::fromLatin1(ThemeColors::bg), QString::fromLatin1(ThemeColors::text), selBg, selFg,
                   QString::fromLatin1(ThemeColors::fill));
    tree->setStyleSheet(sheet);
    QPalette pal = tree->palette();
    pal.setColor(QPalette::Base, QColor(QLatin1StringView(ThemeColors::bg)));
    tree->setPalette(pal);
}

void paintFocusRing(QPainter *painter, const QRectF &outline, qreal radius)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(tokenColor(ColorToken::accent), 2));
    painter->setBrush(Qt::NoBrush);
    // Three pixels inside the outline, the ring needs a radius smaller by three to run parallel: 8
    // becomes 5, and 2 is held at 0.
    const QRectF ring = outline.adjusted(3, 3, -3, -3);
    painter->drawRoundedRect(ring, std::max<qreal>(0, radius - 3), std::max<qreal>(0, radius - 3));
    painter->restore();
}

// Call it once the buttons are added and the default is set: it works on what the box holds now.
// With no default, every button gets the empty variant and the focus stays where it was.
void markDefaultAsPrimary(QMessageBox &box)
{
    for (QAbstractButton *button : box.buttons()) {
        const bool isDefault = button == box.defaultButton();
        setVariant(button, isDefault ? "primary" : "");
        if (auto *push = qobject_cast<QPushButton *>(button); push && !isDefault)
            push->setAutoDefault(false);
    }
    if (QPushButton *chosen = box.defaultButton())
        chosen->setFocus(Qt::OtherFocusReason);
}

} // namespace ostrel::tessan::ui
