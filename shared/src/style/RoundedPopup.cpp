/*
 * Gives a popup rounded corners in one of two ways. On the xcb platform an event filter cuts the
 * window to a rounded mask, renewed on each show and resize. Elsewhere the window becomes
 * frameless and translucent, so the corners look round only if the widget's own painting leaves
 * them clear.
 */
#include "ostrel/style/OstrelStyle.h"

#include <QBitmap>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QWidget>

namespace ostrel::tessan {

namespace {

// On X11 without a compositor a translucent popup shows black corners, so the
// window is clipped with a mask instead.
class RoundedMaskFilter : public QObject
{
public:
    // Parented to the target, so Qt deletes the filter along with it.
    RoundedMaskFilter(QWidget *target, int radius)
        : QObject(target)
        , m_target(target)
        , m_radius(radius)
    {
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_target)
            return false;
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
            const QSize size = m_target->size();
            if (size.isEmpty()) {
                m_target->setMask(QRegion());
            } else {
                QBitmap bits(size);
                bits.fill(Qt::color0);
                QPainter p(&bits);
                p.setPen(Qt::NoPen);
                p.setBrush(Qt::color1);
                p.drawRoundedRect(QRect(QPoint(0, 0), size), m_radius, m_radius);
                p.end();
                m_target->setMask(QRegion(bits));
            }
        }
        // Returning false lets the widget handle the event as well.
        return false;
    }

private:
    QWidget *m_target;
    int m_radius;
};

} // namespace

void makeRoundedPopup(QWidget *widget, int radius)
{
    if (!widget)
        return;
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // A repeated call adds no second filter; the first radius stays.
        if (widget->property("_ostrel_round_mask").toBool())
            return;
        widget->setProperty("_ostrel_round_mask", true);
        widget->installEventFilter(new RoundedMaskFilter(widget, radius));
        return;
    }
    if (widget->testAttribute(Qt::WA_TranslucentBackground))
        return;
    // setWindowFlags hides a visible widget, so call this before showing it.
    widget->setWindowFlags(widget->windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    widget->setAttribute(Qt::WA_TranslucentBackground);
}

} // namespace ostrel::tessan
