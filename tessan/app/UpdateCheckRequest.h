#pragma once
// The request behind "Check for updates…": the gateway's download information, read
// with a cap fitting what it carries, and what to tell the user about it.
#include "app/UpdateCheck.h"

#include <QString>

#include <functional>

class QObject;

namespace ostrel::tessan {

// The downloads catalogue names six installers; a larger answer is not the gateway's.
inline constexpr qint64 kMaxUpdateInfoBytes = 64 * 1024;

// Asks the gateway at `base` (no trailing "/"); `done` runs once on `context`'s thread with
// the answer, and not at all once `context` is gone.
void requestUpdateCheck(QObject *context, const QString &base, const QString &token,
                        std::function<void(const UpdateCheckAnswer &)> done);

} // namespace ostrel::tessan
