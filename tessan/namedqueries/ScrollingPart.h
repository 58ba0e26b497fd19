#pragma once

class QLayout;
class QScrollArea;
class QWidget;

namespace ostrel::tessan {

// The upper part of a column, `content` in a frameless scroll area, that comes first: `below`
// (the widget under it that takes the rest) is held to what the column leaves once the part has
// the height its rows prefer, and to its least height when that is less. The part scrolls only
// when even then its rows do not get the least they need; up and down only, as wide as they need.
QScrollArea *scrollingPart(QLayout *content, QWidget *below, QWidget *parent);

} // namespace ostrel::tessan
