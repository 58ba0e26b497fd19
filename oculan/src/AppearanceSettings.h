#pragma once
// Per-station and per-project look: themes, exit-arrow choice and the logo cache.
#include "ostrel/theme/OstrelTheme.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QUrl>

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
// What storeProjectTheme answers, without writing anything.
std::optional<tessan::OstrelTheme> projectThemeFor(QSettings &settings, const ProjectBrand &brand);
tessan::OstrelTheme deviceTheme(QSettings &settings, bool returningStation);
tessan::OstrelTheme startupTheme(QSettings &settings, bool returningStation);
void applyThemeIfChanged(tessan::OstrelTheme theme);
std::optional<bool> readExitArrowPreference(QSettings &settings, const QUrl &gateway, const QString &project);
void storeExitArrowPreference(QSettings &settings, const QUrl &gateway, const QString &project, bool show);
QByteArray readCachedLogo(const QUrl &gateway, const QString &project);
void storeCachedLogo(const QUrl &gateway, const QString &project, const QByteArray &bytes);
// The same writes (and the cache's read) on the kiosk's file worker (OculanViewStore::worker), in
// the order they were asked for, so a slow or locked disk never holds the screen; the program's
// end waits for them (OculanViewStore::finishSaves). Where the cache is is decided on the call.
void storeProjectThemeLater(const QUrl &gateway, const QString &project, const ProjectBrand &brand);
// Writes only when the stored choice differs.
void storeExitArrowPreferenceLater(const QUrl &gateway, const QString &project, bool show);
void storeCachedLogoLater(const QUrl &gateway, const QString &project, const QByteArray &bytes);
QFuture<QByteArray> readCachedLogoLater(const QUrl &gateway, const QString &project);
bool hasPriorUse();
// Run before the first settings store of the process: Qt reads its settings files whole on the GUI
// thread, and a pipe in a file's place would hold it there. The kiosk's own file, when it is not a
// plain file of a bounded size, is moved aside and the kiosk starts with default settings; the
// organisation's, the designer's, where the certificate pins are, and Qt's are only read, never moved:
// one that may not be read is passed over in this run, and the stores that read it keep off it.
void guardSettingsFiles();
// The kiosk's own settings store, as guardSettingsFiles left it.
std::unique_ptr<QSettings> kioskSettings();

} // namespace ostrel::oculan
