/*
 * Accepts decimal digits of other scripts too, such as Arabic-Indic, not just 0 to 9.
 */
#include "app/EditorValues.h"

namespace ostrel::tessan {

bool isAllDigits(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (!c.isDigit())
            return false;
    return true;
}

} // namespace ostrel::tessan
