#pragma once
// Finding and answering the message boxes a window opens over itself without waiting on them.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

namespace tessantest {

// The box of that name shown over `over` now, or none.
inline QMessageBox *shownBox(const QObject *over, const QString &name)
{
    for (QMessageBox *box : over->findChildren<QMessageBox *>(name))
        if (box->isVisible())
            return box;
    return nullptr;
}

inline void pressButton(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *button : box->buttons())
        if (button->text() == text)
            button->click();
}

// A box run in a loop of its own is met while the action that asks is still being handled:
// closed there and noted, so the test fails instead of hanging.
class BoxInOwnLoopGuard
{
public:
    BoxInOwnLoopGuard()
    {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            if (m_pressing && qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                waited = true;
                QApplication::activeModalWidget()->close();
            }
        });
        m_timer.start(20);
    }
    template <typename Action>
    void press(Action &&action)
    {
        m_pressing = true;
        action();
        m_pressing = false;
    }
    bool waited = false;

private:
    bool m_pressing = false;
    QTimer m_timer;
};

} // namespace tessantest
