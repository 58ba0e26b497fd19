#pragma once

#include <QString>

namespace ostrel::tessan {

// The file a view's preview picture is kept in: the name with characters no
// file name may hold replaced by "_", plus ".png"; empty when nothing usable is left.
QString fileNameForThumbnail(const QString &viewName);

} // namespace ostrel::tessan
