/*
 * Paints a clickable pill with a binding's text and reports a click by mouse or key through one
 * signal, clicked(). setBinding stores the text and renews the tool tip, accessible name and size
 * hint. sizeHint and paintEvent measure with the same chipFont, so they agree on the room the text
 * needs. Hover and focus change only the painting.
 */
#include "ostrel/widgets/SegmentedControl.h"

#include "ostrel/net/TextCut.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/UiFactories.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace ostrel::tessan::ui {

BindingChip::BindingChip(const QString &text, QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // A Tab stop: Space or Return opens the binding as a click does.
    setFocusPolicy(Qt::StrongFocus);
    setBinding(text, QStringLiteral("tag"));
}

QFont BindingChip::chipFont()
{
    QFont f(QStringLiteral("Geist Mono"));
    f.setPixelSize(typeScale(TextStyle::Xs).pixelSize);
    f.setWeight(QFont::Medium);
    return f;
}

void BindingChip::setBinding(const QString &text, const QString &kind)
{
    m_text = text;
    // The binding comes from the view file, of any length: a tool tip wraps its text, and a long
    // enough run of blanks in it never finishes laying out.
    constexpr qsizetype kMaxTipChars = 1000;
    setToolTip(text.isEmpty() ? QString()
                              : plainToolTip(QStringLiteral("Bound (%1): %2").arg(kind, cutWithEllipsis(text, kMaxTipChars))));
    setAccessibleName(QStringLiteral("Binding %1").arg(text));
    // The size hint depends on the text, so the layout has to ask for it again; update() alone
    // would repaint at the old width.
    updateGeometry();
    update();
}

QSize BindingChip::sizeHint() const
{
    // The 32 px are 22 left of the text for the dot and 10 right of it. paintEvent takes the same
    // 32 off the width, so at this size nothing is elided.
    return QSize(QFontMetrics(chipFont()).horizontalAdvance(m_text) + 32, 22);
}

QSize BindingChip::minimumSizeHint() const { return QSize(80, 22); }

void BindingChip::enterEvent(QEnterEvent *event)
{
    m_hover = true;
    update();
    QWidget::enterEvent(event);
}

void BindingChip::leaveEvent(QEvent *event)
{
    m_hover = false;
    update();
    QWidget::leaveEvent(event);
}

void BindingChip::mouseReleaseEvent(QMouseEvent *event)
{
    // The release comes to the widget that took the press, even outside it: dragging off the chip
    // before letting go is no click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

void BindingChip::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    // The keypad's Enter carries KeypadModifier. With Ctrl, Shift or Alt the key goes on to
    // QWidget.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
            event->accept();
            emit clicked();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void BindingChip::focusInEvent(QFocusEvent *event)
{
    update();
    QWidget::focusInEvent(event);
}

void BindingChip::focusOutEvent(QFocusEvent *event)
{
    update();
    QWidget::focusOutEvent(event);
}

void BindingChip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = tokenColor(ColorToken::accentSoft);
    if (m_hover)
        fill = fill.darker(104);
    p.setPen(hasFocus() ? QPen(tokenColor(ColorToken::accent), 1.0) : QPen(Qt::NoPen));
    p.setBrush(fill);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setBrush(tokenColor(ColorToken::accent));
    // In a chip 22 px high r.left() is 0.5 and the centre is at 11, so the dot spans 6 to 16 both
    // ways and ends 6 px before the text.
    p.drawEllipse(QRectF(r.left() + 6 - 0.5, r.center().y() - 5, 10, 10));
    p.setFont(chipFont());
    p.setPen(tokenColor(ColorToken::accent));
    const QRect textRect(22, 0, width() - 32, height());
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(chipFont()).elidedText(m_text, Qt::ElideMiddle, textRect.width()));
}

} // namespace ostrel::tessan::ui
