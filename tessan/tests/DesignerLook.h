#pragma once
// The designer's own look as its start-up puts it on (window icon, the kit's style, palette,
// fonts and application sheet in the stored theme), for the test programs whose windows are
// shown on an X server: they are judged as users see them, not in the toolkit's plain style.
#include "ostrel/style/OstrelStyle.h"

#include <QApplication>
#include <QIcon>

namespace ostrel::tessan::test {

inline void applyDesignerLook(QApplication &app)
{
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/tessan/images/ostrel-tessan.png")));
    OstrelStyle::apply(app);
}

} // namespace ostrel::tessan::test
