#pragma once
// Menu entries that stand for a button of an editor page.

class QAbstractButton;
class QWidget;

namespace ostrel::tessan {

// Shows the tab pages that hold `widget`, innermost last, so what a command does to it is in view.
void showTabsHolding(QWidget *widget);

// Presses the button as a click would, after showing the tabs it sits on; nothing when it is
// missing or disabled.
void pressEditorButton(QAbstractButton *button);

} // namespace ostrel::tessan
