#pragma once

#include <QList>

class QPushButton;
class QWidget;

namespace ostrel::tessan {

// Keeps a bar of commands on one line in the room a non-scrolling area gives it: where the bar
// with the buttons' texts is wider than the room, those buttons show their icon alone (the text
// moves to the accessible name, the tool tip stays), and take the text back once it fits again.
void showButtonTextsWhileRoom(QWidget *room, QWidget *bar, const QList<QPushButton *> &buttons);

} // namespace ostrel::tessan
