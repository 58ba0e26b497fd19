#pragma once
#include <QtGlobal>

#include <functional>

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
// Looks at the settings files on a thread of its own, waited for at most timeoutMs (beforeLook
// runs there first, for tests). Past that, or when the look failed, this run reads nothing of the
// user's or the system's settings and says so; false then.
bool guardDesignerSettingsFilesWithin(int timeoutMs, std::function<void()> beforeLook = {});
void reportGuiStall(QElapsedTimer &clock);
// One tick's decision, apart so it can be checked without waiting.
bool isGuiStall(qint64 elapsedMs);

} // namespace ostrel::tessan
