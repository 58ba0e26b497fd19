#pragma once

#include "ostrel/theme/OstrelTheme.h"

#include <QColor>
#include <QLatin1StringView>

namespace ostrel::tessan::strip {

// Colours of the painted strips, read at every paint from the theme strings.
inline QColor c(const char *hex) { return QColor(QLatin1StringView(hex)); }

} // namespace ostrel::tessan::strip
