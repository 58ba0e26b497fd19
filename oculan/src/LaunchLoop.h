#pragma once
// The two ways the kiosk runs: one unattended view, or the Hub of saved views.
#include "OculanView.h"

namespace ostrel::oculan {

enum class AfterShell { Exit, ShowHub };

// What the loop does once a shell has closed; the mode is the one the view had when it was chosen.
// programEnding: the application was told to quit meanwhile (the session ending, a signal).
AfterShell decideAfterShell(bool exitMark, bool hubReturnMark, OculanViewMode chosenMode, bool programEnding = false);

// The display going away makes Qt end the program with exit(), under the application, so its
// end never runs. Once the settings are guarded: such an exit still writes the pending saves and
// keeps the settings made in the run.
void keepTheEndOnAbruptExit();

int runUnattended(const OculanView &view);
int runHubLaunchLoop();

} // namespace ostrel::oculan
