#pragma once

#include <functional>

class QAbstractSpinBox;
class QObject;

namespace ostrel::tessan {

// Calls `changed` each time the user changes a spin box's number: a step, or typing, even of
// the number it already shows (over a stored value it cannot show, that is the user's choice).
// Values the program sets while `programSets()` is true are not the user's. Leaving a box
// nobody changed is then no edit.
void followUserChanges(QAbstractSpinBox *box, QObject *context, std::function<bool()> programSets,
                       std::function<void()> changed);

} // namespace ostrel::tessan
