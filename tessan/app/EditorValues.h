#pragma once
#include <QString>

namespace ostrel::tessan {

// True for a non-empty text of decimal digits only (each UTF-16 unit tested alone).
bool isAllDigits(const QString &text);

} // namespace ostrel::tessan
