#pragma once
// The two ways the kiosk runs: one unattended view, or the Hub of saved views.
#include "OculanView.h"

namespace ostrel::oculan {

enum class AfterShell { Exit, ShowHub };

// What the loop does once a shell has closed; the mode is the one the view had when it was chosen.
AfterShell decideAfterShell(bool exitMark, bool hubReturnMark, OculanViewMode chosenMode);

int runUnattended(const OculanView &view);
int runHubLaunchLoop();

} // namespace ostrel::oculan
