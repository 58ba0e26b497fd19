#pragma once
// The boxes an import opens while it holds its turn (see ImportTurns): window-modal,
// without a loop of their own, the turn ending only once the box was answered.
#include <functional>

class QAbstractButton;
class QMessageBox;

namespace ostrel::tessan {

// Opens the box window-modal without waiting, deleted on close. When it closes, `answered` gets
// the button clicked and the import's turn, which it ends or hands on to a box of its own. A box
// that goes unanswered (its window destroyed under it) ends the turn on a later pass of the event
// loop, so the next import never runs inside the destruction of whatever held the box.
void openHoldingTurn(QMessageBox *box, std::function<void()> endTurn,
                     std::function<void(QAbstractButton *, std::function<void()>)> answered);
// The same, the turn ending once `answered` (if any) returned.
void openInTurn(QMessageBox *box, std::function<void()> endTurn, std::function<void(QAbstractButton *)> answered = {});

} // namespace ostrel::tessan
