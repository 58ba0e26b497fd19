#pragma once
// The two ways the kiosk runs: one unattended view, or the Hub of saved views.
#include "OculanView.h"

namespace ostrel::oculan {

enum class AfterShell { Exit, ShowHub };

// What the loop does once a shell has closed; the mode is the one the view had when it was chosen.
// programEnding: the application was told to quit meanwhile (the session ending, a signal).
AfterShell decideAfterShell(bool exitMark, bool hubReturnMark, OculanViewMode chosenMode, bool programEnding = false);

int runUnattended(const OculanView &view);
int runHubLaunchLoop();

} // namespace ostrel::oculan
