#pragma once
// Scrolling a long panel passes the cursor over its choice and number boxes: they
// take the wheel only once the user has given them the focus, or a pass over them
// would change a value (and replace an action) unseen.
class QWidget;

namespace ostrel::tessan::ui {

// Strong focus (a wheel no longer gives the focus) and a wheel left to the panel while unfocused.
void wheelOnlyWithFocus(QWidget *editor);

} // namespace ostrel::tessan::ui
