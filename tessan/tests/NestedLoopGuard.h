#pragma once
// Closes any modal box, dialog or popup menu met in an event loop deeper than the test's own,
// and counts it: a question or menu that waits in a loop of its own fails the test instead of
// holding it.
#include <QApplication>
#include <QDialog>
#include <QObject>
#include <QThread>
#include <QTimer>

namespace tessantest {

class NestedLoopGuard : public QObject
{
public:
    NestedLoopGuard()
        : m_level(QThread::currentThread()->loopLevel())
    {
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (QThread::currentThread()->loopLevel() <= m_level)
                return;
            if (QWidget *popup = QApplication::activePopupWidget()) {
                ++nested;
                popup->close();
                return;
            }
            auto *modal = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!modal || !modal->isVisible())
                return;
            ++nested;
            modal->reject();
        });
        m_timer.start();
    }
    int nested = 0;

private:
    int m_level;
    QTimer m_timer;
};

} // namespace tessantest
