#include "FocusRing.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QPushButton>

namespace ostrel::oculan {

RingOverlay::RingOverlay(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("oculanFocusRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

void RingOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(QPen(tessan::tokenColor(tessan::ColorToken::accent), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
}

OculanFocusRing::OculanFocusRing(QObject *parent)
    : QObject(parent)
{
}

RingOverlay *OculanFocusRing::ringOf(QPushButton *button) const
{
    return m_rings.value(button);
}

bool OculanFocusRing::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
        m_keyboardMode = false;
        clearRings();
        break;
    case QEvent::KeyPress:
        m_keyboardMode = true;
        if (auto *button = qobject_cast<QPushButton *>(QApplication::focusWidget()); button && !m_rings.contains(button))
            showRing(button);
        break;
    default:
        // A button whose parent moves it with itself (a form scrolled, a footer placed anew at a
        // resize) gets no move of its own: its ring follows the parent's.
        if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && !m_rings.isEmpty() &&
            watched->isWidgetType()) {
            const auto *moved = static_cast<QWidget *>(watched);
            // A ring gone before its button (its window took it first) leaves an entry whose
            // button may be gone too: it goes, before any ring is placed (which moves widgets).
            m_rings.removeIf([](const auto &entry) { return !entry.value(); });
            const QList<QPushButton *> ringed = m_rings.keys();
            for (QPushButton *button : ringed)
                if (m_rings.value(button) && moved != button && !moved->isWindow() && moved->isAncestorOf(button))
                    placeRing(button);
        }
        if (auto *button = qobject_cast<QPushButton *>(watched)) {
            if (event->type() == QEvent::FocusIn) {
                const auto reason = static_cast<QFocusEvent *>(event)->reason();
                if (m_keyboardMode || reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                    reason == Qt::ShortcutFocusReason)
                    showRing(button);
            } else if (event->type() == QEvent::FocusOut || event->type() == QEvent::Hide) {
                hideRing(button);
            } else if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
                if (m_rings.contains(button))
                    placeRing(button);
            }
        }
        break;
    }
    return QObject::eventFilter(watched, event);
}

void OculanFocusRing::showRing(QPushButton *button)
{
    QWidget *window = button->window();
    if (!window || window == button)
        return;
    QPointer<RingOverlay> &slot = m_rings[button];
    if (!slot) {
        slot = new RingOverlay(window);
        // A button that goes while its ring shows (a card rebuilt) takes the ring along: its
        // window stays, and the focus it loses in its destructor no longer reads as a button's.
        connect(button, &QObject::destroyed, slot, [self = QPointer(this), button] {
            if (self)
                self->hideRing(button);
        });
    }
    placeRing(button);
    slot->show();
    slot->raise();
}

void OculanFocusRing::placeRing(QPushButton *button)
{
    RingOverlay *ring = m_rings.value(button);
    if (!ring)
        return;
    const QRect r(button->mapTo(button->window(), QPoint(0, 0)), button->size());
    ring->setGeometry(r.adjusted(-3, -3, 3, 3));
    // Scrolled out of sight, its button leaves nothing to ring.
    if (ring->isVisible() && button->isVisible() && button->visibleRegion().isEmpty())
        ring->hide();
    else if (!ring->isVisible() && !button->visibleRegion().isEmpty())
        ring->show();
}

void OculanFocusRing::hideRing(QPushButton *button)
{
    const auto it = m_rings.find(button);
    if (it == m_rings.end())
        return;
    if (it.value())
        it.value()->deleteLater();
    m_rings.erase(it);
}

void OculanFocusRing::clearRings()
{
    for (const auto &ring : std::as_const(m_rings)) {
        if (ring)
            ring->deleteLater();
    }
    m_rings.clear();
}

} // namespace ostrel::oculan
