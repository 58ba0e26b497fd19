#pragma once
// The user's own editor program for scripts and code fields: where it is, whether
// scripts open there by default, and starting it on a file.
#include <QString>

#include <functional>

class QFileSystemWatcher;
class QObject;
class QWidget;

namespace ostrel::tessan {

QString externalEditorPath();
void setExternalEditorPath(const QString &path);
// The configured editor when it exists, else the first known editor on PATH, else empty.
QString resolveExternalEditor();
bool useExternalEditor();
void setUseExternalEditor(bool on);
// Opens the file in the external editor, or the desktop's default application without one.
bool launchExternalEditor(const QString &filePath);
QFileSystemWatcher *watchFile(const QString &path, QObject *parent);
// Watches whatever file is at the path now: an editor that saved by renaming a new file over
// the old one leaves the watch on the old file, which may live on while something holds it open.
void rewatchFile(QFileSystemWatcher *watcher, const QString &path);
// A deleted file leaves its watch: its folder is watched until a save makes it again, which is
// then watched once more and told through `saved` (in `context`). False when the folder cannot
// be watched (gone itself, or past the system's watch limit): no save will come back.
bool followFileBack(QFileSystemWatcher *watcher, const QString &path, QObject *context, std::function<void()> saved);
// Asks for any executable file, whatever its name (the platform has no ".exe"), without waiting;
// a file that cannot be run is refused and asked for again. `chosen` runs with the path once one
// is picked, never when cancelled or once `parent` has gone.
void chooseExecutable(QWidget *parent, const QString &title, const QString &start,
                      std::function<void(const QString &)> chosen);

} // namespace ostrel::tessan
