#pragma once

class QWidget;

namespace ostrel::tessan {

// "Discard changes?" with "Discard" and "Keep editing" (the default and Escape); true only for Discard.
bool confirmDiscardChanges(QWidget *parent);

} // namespace ostrel::tessan
