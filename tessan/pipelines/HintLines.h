#pragma once

class QLabel;

namespace ostrel::tessan {

// Keeps a hint's own line breaks while each of its lines fits the label; where one does not
// (a narrow panel, a scaled screen) the words go on lines of even length instead, so no word
// is left alone on a line of its own. Follows the label's width and font.
void keepHintLinesEven(QLabel *label);

} // namespace ostrel::tessan
