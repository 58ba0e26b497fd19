#pragma once
// Per-station and per-project look: themes, exit-arrow choice and the logo cache.
#include "ostrel/theme/OstrelTheme.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include <QSettings>

namespace ostrel::oculan {

struct ProjectBrand;

std::optional<tessan::OstrelTheme> themeFromName(const QString &name);
QString themeName(tessan::OstrelTheme theme);
QString projectSettingsKey(const QUrl &gateway, const QString &project);
std::optional<tessan::OstrelTheme> readProjectTheme(QSettings &settings, const QUrl &gateway, const QString &project);
std::optional<tessan::OstrelTheme> storeProjectTheme(QSettings &settings, const QUrl &gateway, const QString &project,
                                                     const ProjectBrand &brand);
tessan::OstrelTheme deviceTheme(QSettings &settings, bool returningStation);
tessan::OstrelTheme startupTheme(QSettings &settings, bool returningStation);
void applyThemeIfChanged(tessan::OstrelTheme theme);
std::optional<bool> readExitArrowPreference(QSettings &settings, const QUrl &gateway, const QString &project);
void storeExitArrowPreference(QSettings &settings, const QUrl &gateway, const QString &project, bool show);
QByteArray readCachedLogo(const QUrl &gateway, const QString &project);
void storeCachedLogo(const QUrl &gateway, const QString &project, const QByteArray &bytes);
// The same writes and reads on the kiosk's file worker (OculanViewStore::worker), in the order
// they were asked for, so a slow or locked disk never holds the screen and a read sees every write
// asked before it; the program's end waits for them (OculanViewStore::finishSaves). Where the
// cache is is decided on the call.
// Answers the theme to apply, as storeProjectTheme does.
QFuture<std::optional<tessan::OstrelTheme>> storeProjectThemeLater(const QUrl &gateway, const QString &project,
                                                                    const ProjectBrand &brand);
// Writes only when the stored choice differs.
void storeExitArrowPreferenceLater(const QUrl &gateway, const QString &project, bool show);
void storeCachedLogoLater(const QUrl &gateway, const QString &project, const QByteArray &bytes);
// What a launched view shows before its gateway answers, as kept for its gateway and project.
struct StoredLook
{
    std::optional<tessan::OstrelTheme> theme; // readProjectTheme
    std::optional<bool> exitArrow;            // readExitArrowPreference
    QByteArray logo;                          // readCachedLogo
};
QFuture<StoredLook> readStoredLookLater(const QUrl &gateway, const QString &project);
// The theme the program starts in (startupTheme of a station that hasPriorUse or savedViewsExist),
// decided on the file worker: the settings and the folders of earlier use may be on a slow disk.
// Nothing is shown before it; past the deadline the program starts in Night, and the late answer
// is left unused, so the first look stays.
tessan::OstrelTheme startupThemeWithin(int timeoutMs);
bool hasPriorUse();
// Run before the first settings store of the process: Qt reads its settings files whole on the GUI
// thread, and a pipe in a file's place would hold it there. The kiosk's own file, when it is not a
// plain file of a bounded size, is moved aside and the kiosk starts with default settings; the
// organisation's, the designer's, where the certificate pins are, and Qt's are only read, never moved:
// one that may not be read is passed over in this run, and the stores that read it keep off it.
// Looked at on a thread of its own, waited for at most timeoutMs: a file on a stuck disk would
// hold the look. Past that, this run reads nothing of the user's or the system's settings
// (certificate pins among them) and keeps its own in a folder of its own; a late look is left
// unused, and the answer is false. beforeLook runs on that thread first (tests hold the look there).
bool guardSettingsFilesWithin(int timeoutMs, std::function<void()> beforeLook = {});
// The kiosk's own settings store, as guardSettingsFilesWithin left it.
std::unique_ptr<QSettings> kioskSettings();

} // namespace ostrel::oculan
