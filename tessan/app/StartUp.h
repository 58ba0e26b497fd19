#pragma once
#include <QtGlobal>

class QApplication;
class QElapsedTimer;

namespace ostrel::tessan {

// Steps after the application object exists: identity, style, watchdog, start
// screen, splash and main window. Returns the process exit code.
int runApplication(QApplication &app);
// Once the settings are guarded: the display going away still writes the recovery snapshots on
// their way (for a bounded time) and keeps the run's settings.
void keepTheDesignerEndOnAbruptExit();
// The start screen, then the splash and main window; after Close project the start screen
// again. Returns the process exit code.
int runDesigner();
void clearTreeExpansionState();
void reportGuiStall(QElapsedTimer &clock);
// One tick's decision, apart so it can be checked without waiting.
bool isGuiStall(qint64 elapsedMs);

} // namespace ostrel::tessan
