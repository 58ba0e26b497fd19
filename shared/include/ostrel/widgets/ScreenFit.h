#pragma once
// Windows and texts that fit a small or scaled screen.
#include <QSize>

class QLabel;
class QLayout;
class QScrollArea;
class QWidget;

namespace ostrel::tessan::ui {

// Gives a top-level window the size it prefers, but never more than the screen it opens on
// has room for (its available area less the window frame); an explicit minimum size is held to
// that room too. Whenever it is shown again it is brought back inside that room and onto the
// screen. The part of its content that does not fit must scroll (scrollingBody).
void fitToScreen(QWidget *window, QSize preferred);

// The room a top-level window has on the screen it is on, or would open on: the screen's
// available area less the frame the window manager draws around it.
QSize roomOnScreen(const QWidget *window);

// A frameless scroll area that resizes its widget to its width, the widget carrying `content`:
// a form that scrolls when the window is short, while the buttons outside it stay in view.
QScrollArea *scrollingBody(QLayout *content, QWidget *parent = nullptr);

// Keeps a word-wrapped label as tall as its text needs at the width it is given, also in a
// row whose layout would otherwise squeeze it to fewer lines than the text takes.
void keepWrappedTextWhole(QLabel *label);

} // namespace ostrel::tessan::ui
