#pragma once
// What the dialogs' tests share: running something once a dialog of a type is up.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace dialogstest {

template <typename T = QWidget>
void whenDialog(std::function<void(T *)> act)
{
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        auto *top = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!top || !top->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        act(top);
    });
    timer->start();
}

} // namespace dialogstest
