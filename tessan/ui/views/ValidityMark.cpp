/*
 * Shows a small tick in the success colour on a label while something is valid and clears it
 * otherwise, ignoring a null label.
 */
#include "ui/views/ValidityMark.h"

#include "ostrel/icons/TessanIcons.h"
#include "ostrel/theme/OstrelTheme.h"

#include <QLabel>

namespace ostrel::tessan {

void setValidityMark(QLabel *label, bool valid)
{
    if (!label)
        return;
    constexpr int kTick = 14;
    label->setPixmap(valid ? TessanIcons::icon(QStringLiteral("check"), kTick, tokenColor(ColorToken::success)).pixmap(kTick, kTick)
                           : QPixmap());
}

} // namespace ostrel::tessan
