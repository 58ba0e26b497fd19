#include "tags/TurnBoxes.h"

#include "model/OffThread.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QScopeGuard>

#include <exception>
#include <memory>

namespace ostrel::tessan {

namespace {

// The turn as an answer is handed it: a box the answer opens with it marks it as held there.
struct HandedTurn {
    std::function<void()> end;
    std::shared_ptr<bool> handedOn;
    void operator()() const { end(); }
};

} // namespace

void openHoldingTurn(QMessageBox *box, std::function<void()> endTurn,
                     std::function<void(QAbstractButton *, std::function<void()>)> answered)
{
    if (const HandedTurn *handed = endTurn.target<HandedTurn>())
        *handed->handedOn = true;
    box->setAttribute(Qt::WA_DeleteOnClose);
    // An import's boxes show file, screen and tag names and the gateway's reasons.
    box->setTextFormat(Qt::PlainText);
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
        const auto handedOn = std::make_shared<bool>(false);
        try {
            answered(box->clickedButton(), HandedTurn{endTurn, handedOn});
        } catch (...) {
            logOffThreadFailure("handling an import", offThreadFailureText(std::current_exception()));
            // A box it opened before it threw holds the turn now, and ends it when answered.
            if (!*handedOn)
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
