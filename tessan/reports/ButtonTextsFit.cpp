/*
 * Switches a set of buttons between text and icon alone as the space around them changes. An
 * object owned by the room filters the room's events, compares the width the bar asks for with the
 * width the room has, and restyles the buttons when the answer changes. The width measured just
 * before the texts go is kept, because the shortened bar can no longer tell it.
 */
#include "reports/ButtonTextsFit.h"

#include "ostrel/widgets/UiFactories.h"

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QSize>
#include <QStyle>
#include <QVariant>
#include <QWidget>

namespace ostrel::tessan {

namespace {

class ButtonTextsKeeper : public QObject
{
public:
    ButtonTextsKeeper(QWidget *room, QWidget *bar, const QList<QPushButton *> &buttons)
        : QObject(room), m_room(room), m_bar(bar)
    {
        for (QPushButton *button : buttons)
            m_buttons.append({button, button->text(), QVariant()});
        room->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_room && (event->type() == QEvent::Resize || event->type() == QEvent::Show
                                  || event->type() == QEvent::LayoutRequest))
            fit();
        return QObject::eventFilter(watched, event);
    }

private:
    void fit()
    {
        if (!m_bar)
            return;
        // With a full width of 640, a room of 600 hides the texts, 620 keeps them hidden and 640
        // brings them back. At exactly 640 this test does not fire, so the two states do not
        // alternate.
        if (!m_compact && m_bar->sizeHint().width() > m_room->width()) {
            // What the bar needs with the texts, to know when they fit again.
            m_fullWidth = m_bar->sizeHint().width();
            setCompact(true);
        } else if (m_compact && m_fullWidth <= m_room->width()) {
            setCompact(false);
        }
    }

    void setCompact(bool compact)
    {
        m_compact = compact;
        for (auto &[button, text, variant] : m_buttons) {
            if (!button)
                continue;
            // Read before the property is overwritten below, so that the way back restores the
            // button's own variant.
            if (compact)
                variant = button->property("variant");
            // An icon alone takes the icon button's look and size, not a text button's least width.
            button->setProperty("variant", compact ? QVariant(QStringLiteral("icon")) : variant);
            // Style sheet rules that depend on a property are matched again only when the button
            // is polished anew.
            button->style()->unpolish(button);
            button->style()->polish(button);
            button->setText(compact ? QString() : text);
            button->setAccessibleName(compact ? text : QString());
            if (compact) {
                button->setFixedSize(ui::kIconButtonSize, ui::kIconButtonSize);
                button->setIconSize(QSize(16, 16));
            } else {
                button->setMinimumSize(0, 0);
                button->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
            }
        }
    }

    struct Named {
        QPointer<QPushButton> button;
        QString text;
        QVariant variant;
    };
    // A plain pointer is enough here: the keeper is the room's child and goes with it. The bar and
    // the buttons may go earlier.
    QWidget *m_room;
    QPointer<QWidget> m_bar;
    QList<Named> m_buttons;
    bool m_compact = false;
    int m_fullWidth = 0;
};

} // namespace

void showButtonTextsWhileRoom(QWidget *room, QWidget *bar, const QList<QPushButton *> &buttons)
{
    new ButtonTextsKeeper(room, bar, buttons);
}

} // namespace ostrel::tessan
