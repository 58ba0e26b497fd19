#pragma once
// What the dialogs' tests share: running something once a dialog of a type is up.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <utility>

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

// Answers every "Discard changes?" question with the button of that text while it lives, and counts them.
class DiscardAnswers : public QObject
{
public:
    explicit DiscardAnswers(QString button)
        : m_button(std::move(button))
    {
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box->objectName() != QLatin1String("discardChangesBox"))
                return;
            ++asked;
            for (QAbstractButton *button : box->buttons())
                if (button->text() == m_button) {
                    button->click();
                    return;
                }
            box->reject();
        });
        m_timer.start();
    }
    int asked = 0;

private:
    QString m_button;
    QTimer m_timer;
};

// Leaves a shown dialog the way the user does: "cancel" (its button), "escape" or "close".
inline void leave(QDialog &dialog, const QString &how)
{
    if (how == QLatin1String("cancel"))
        dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
    else if (how == QLatin1String("escape"))
        QTest::keyClick(&dialog, Qt::Key_Escape);
    else
        dialog.close();
}

} // namespace dialogstest
