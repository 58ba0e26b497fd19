#pragma once
// What the dialogs' tests share: running something once a dialog of a type is up.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>

namespace dialogstest {

// Whether the dialog was met, and how many event loops ran where it was: more than the test's
// own means whatever opened it waits for it in a loop of its own.
struct Met {
    bool done = false;
    int loopLevel = -1;
};

template <typename T = QWidget>
std::shared_ptr<Met> whenDialog(std::function<void(T *)> act)
{
    auto met = std::make_shared<Met>();
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, met] {
        auto *top = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!top || !top->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        met->loopLevel = QThread::currentThread()->loopLevel();
        act(top);
        met->done = true;
    });
    timer->start();
    return met;
}

// The dialog was met where the test runs, not inside a loop of whatever opened it.
inline bool metInTheTestsLoop(const std::shared_ptr<Met> &met)
{
    return QTest::qWaitFor([&met] { return met->done; }, 20000) && met->loopLevel == QThread::currentThread()->loopLevel();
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
            loopLevels << QThread::currentThread()->loopLevel();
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
    QList<int> loopLevels;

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
