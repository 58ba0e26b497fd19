#pragma once

class QLabel;

namespace ostrel::tessan {

// The check glyph in the theme's success colour beside a valid field; nothing otherwise.
void setValidityMark(QLabel *label, bool valid);

} // namespace ostrel::tessan
