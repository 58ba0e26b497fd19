#include "tags/TurnBoxes.h"

#include "model/OffThread.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QScopeGuard>

#include <exception>
#include <memory>

namespace ostrel::tessan {

void openHoldingTurn(QMessageBox *box, std::function<void()> endTurn,
                     std::function<void(QAbstractButton *, std::function<void()>)> answered)
{
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Once answered, the turn is the answer's: it may have handed it on to a box of its own.
    const auto settled = std::make_shared<bool>(false);
    QObject::connect(box, &QObject::destroyed, [endTurn, settled] {
        if (*settled)
            return;
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, endTurn, Qt::QueuedConnection);
    });
    QObject::connect(box, &QDialog::finished, box, [box, endTurn, settled, answered = std::move(answered)] {
        if (*settled)
            return;
        *settled = true;
        try {
            answered(box->clickedButton(), endTurn);
        } catch (...) {
            logOffThreadFailure("handling an import", offThreadFailureText(std::current_exception()));
            endTurn();
        }
    });
    box->open();
}

void openInTurn(QMessageBox *box, std::function<void()> endTurn, std::function<void(QAbstractButton *)> answered)
{
    openHoldingTurn(box, std::move(endTurn),
                    [answered = std::move(answered)](QAbstractButton *clicked, const std::function<void()> &endTurn) {
                        const auto ends = qScopeGuard(endTurn);
                        if (answered)
                            answered(clicked);
                    });
}

} // namespace ostrel::tessan
