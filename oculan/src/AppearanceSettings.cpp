#include "AppearanceSettings.h"

#include "ostrel/shell/AnswerWithin.h"
#include "BridgeChecks.h"
#include "FileWorker.h"
#include "GatewayClients.h"
#include "OculanViewStore.h"
#include "ostrel/shell/SettingsGuard.h"
#include "ostrel/shell/SharedFileSettings.h"
#include "ostrel/style/OstrelStyle.h"
#include "ostrel/theme/OstrelTheme.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QDebug>
#include <QFileInfo>
#include <QThreadPool>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

#include <functional>
#include <thread>

namespace ostrel::oculan {

using tessan::OstrelTheme;

namespace {

// Far above what themes and exit-arrow choices of many projects take.
constexpr qint64 kMaxSettingsBytes = 1024 * 1024;

const QString kDeviceTheme = QStringLiteral("oculan/deviceTheme");
const QString kLastProjectTheme = QStringLiteral("oculan/lastProjectTheme");

QString projectThemeKey(const QUrl &gateway, const QString &project)
{
    return QStringLiteral("oculan/projectTheme/") + projectSettingsKey(gateway, project);
}

QString exitArrowKey(const QUrl &gateway, const QString &project)
{
    return QStringLiteral("oculan/projectExitArrow/") + projectSettingsKey(gateway, project);
}

QString logoCachePath(const QUrl &gateway, const QString &project)
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("brand/%1.logo").arg(projectSettingsKey(gateway, project)));
}

std::optional<OstrelTheme> readTheme(QSettings &settings, const QString &key)
{
    return themeFromName(settings.value(key).toString());
}

} // namespace

std::optional<OstrelTheme> themeFromName(const QString &name)
{
    const QString n = name.trimmed().toLower();
    if (n == QLatin1String("night"))
        return OstrelTheme::Night;
    if (n == QLatin1String("daylight"))
        return OstrelTheme::Daylight;
    return std::nullopt;
}

QString themeName(OstrelTheme theme)
{
    return theme == OstrelTheme::Night ? QStringLiteral("night") : QStringLiteral("daylight");
}

QString projectSettingsKey(const QUrl &gateway, const QString &project)
{
    QString base = gateway.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QByteArray digest =
        QCryptographicHash::hash((base + QLatin1Char('|') + project).toUtf8(), QCryptographicHash::Sha1);
    return QString::fromLatin1(digest.toHex());
}

std::optional<OstrelTheme> readProjectTheme(QSettings &settings, const QUrl &gateway, const QString &project)
{
    if (!project.isEmpty()) {
        if (const auto theme = readTheme(settings, projectThemeKey(gateway, project)))
            return theme;
    }
    return readTheme(settings, kLastProjectTheme);
}

std::optional<OstrelTheme> storeProjectTheme(QSettings &settings, const QUrl &gateway, const QString &project,
                                             const ProjectBrand &brand)
{
    if (brand.chromeTheme) {
        settings.setValue(kLastProjectTheme, themeName(*brand.chromeTheme));
        if (!project.isEmpty())
            settings.setValue(projectThemeKey(gateway, project), themeName(*brand.chromeTheme));
        shell::syncSharedSettings(settings);
        return brand.chromeTheme;
    }
    if (!project.isEmpty())
        settings.remove(projectThemeKey(gateway, project));
    const auto device = readTheme(settings, kDeviceTheme);
    if (device)
        settings.setValue(kLastProjectTheme, themeName(*device));
    shell::syncSharedSettings(settings);
    return device;
}

OstrelTheme deviceTheme(QSettings &settings, bool returningStation)
{
    if (const auto stored = readTheme(settings, kDeviceTheme))
        return *stored;
    const OstrelTheme theme =
        (returningStation || !settings.allKeys().isEmpty()) ? OstrelTheme::Night : OstrelTheme::Daylight;
    settings.setValue(kDeviceTheme, themeName(theme));
    shell::syncSharedSettings(settings);
    return theme;
}

OstrelTheme startupTheme(QSettings &settings, bool returningStation)
{
    const OstrelTheme device = deviceTheme(settings, returningStation);
    if (const auto last = readTheme(settings, kLastProjectTheme))
        return *last;
    return device;
}

void applyThemeIfChanged(OstrelTheme theme)
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app || theme == tessan::currentTheme())
        return;
    tessan::OstrelStyle::applyTheme(*app, theme);
}

std::optional<bool> readExitArrowPreference(QSettings &settings, const QUrl &gateway, const QString &project)
{
    const QString value = settings.value(exitArrowKey(gateway, project)).toString().trimmed().toLower();
    if (value == QLatin1String("true"))
        return true;
    if (value == QLatin1String("false"))
        return false;
    return std::nullopt;
}

void storeExitArrowPreference(QSettings &settings, const QUrl &gateway, const QString &project, bool show)
{
    settings.setValue(exitArrowKey(gateway, project), show ? QStringLiteral("true") : QStringLiteral("false"));
    shell::syncSharedSettings(settings);
}

namespace {

QByteArray readCachedLogoAt(const QString &path)
{
    // Only a plain file: a pipe in its place would hold the read until someone writes to it.
    QFile file(path);
    if (!QFileInfo(path).isFile() || file.size() > kMaxLogoBytes || !file.open(QIODevice::ReadOnly))
        return {};
    return file.read(kMaxLogoBytes);
}

void storeCachedLogoAt(const QString &path, const QByteArray &bytes)
{
    if (bytes.size() > kMaxLogoBytes)
        return;
    // The cache only spares the next start a moment of the product lockup: whatever keeps it from
    // the disk is said once here, and the shell goes on with the logo it was given.
    const auto failed = [&path](const QString &what, const QString &why) {
        qWarning().noquote() << QStringLiteral("[Oculan] Could not %1 the project logo cache %2 (%3); going on without it.")
                                    .arg(what, oneLineText(QDir::toNativeSeparators(path), 240), oneLineText(why, 160));
    };
    // An older logo left in the cache would be shown at the next start as the project's own. One
    // that cannot be removed is emptied, which reads as no logo at all.
    const auto dropOlder = [&path](bool onlyAFile) -> std::optional<QString> {
        const QFileInfo info(path);
        if (!info.isSymLink() && (onlyAFile ? !info.isFile() : !info.exists()))
            return std::nullopt;
        QFile file(path);
        if (file.remove())
            return std::nullopt;
        const QString why = file.errorString();
        if (!info.isSymLink() && info.isFile() && file.resize(0))
            return std::nullopt;
        return why;
    };
    if (bytes.isEmpty()) {
        if (const auto why = dropOlder(false))
            failed(QStringLiteral("remove"), *why);
        return;
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        failed(QStringLiteral("write"), QStringLiteral("its folder could not be made"));
        return;
    }
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return;
    failed(QStringLiteral("write"), file.errorString());
    // Only a file can be read back as a logo.
    if (const auto why = dropOlder(true))
        qWarning().noquote() << QStringLiteral("[Oculan] Could not remove the older project logo cache %1 (%2); the next "
                                               "start shows that logo until the gateway answers.")
                                    .arg(oneLineText(QDir::toNativeSeparators(path), 240), oneLineText(*why, 160));
}

void sayWorkFailed(const char *what)
{
    qWarning().noquote() << QStringLiteral("[Oculan] Could not keep the %1 (unexpected failure); going on without it.")
                                .arg(QLatin1String(what));
}

// Queued on the kiosk's file worker; nothing it throws leaves the worker.
template <typename Work>
void onWorker(const char *what, Work work)
{
    OculanViewStore::worker()->start([what, work = std::move(work)] {
        try {
            work();
        } catch (...) {
            sayWorkFailed(what);
        }
    });
}

// The same, answering what the work answers; a failure answers the default value, so a waiting
// screen is never left without one.
template <typename T, typename Work>
QFuture<T> onWorkerWithAnswer(const char *what, Work work)
{
    return answerOnFileWorker<T>(std::move(work), [what] {
        sayWorkFailed(what);
        return T{};
    });
}

} // namespace

QByteArray readCachedLogo(const QUrl &gateway, const QString &project)
{
    return readCachedLogoAt(logoCachePath(gateway, project));
}

void storeCachedLogo(const QUrl &gateway, const QString &project, const QByteArray &bytes)
{
    storeCachedLogoAt(logoCachePath(gateway, project), bytes);
}

QFuture<std::optional<OstrelTheme>> storeProjectThemeLater(const QUrl &gateway, const QString &project,
                                                             const ProjectBrand &brand)
{
    return onWorkerWithAnswer<std::optional<OstrelTheme>>("project theme", [gateway, project, brand] {
        return storeProjectTheme(*kioskSettings(), gateway, project, brand);
    });
}

void storeExitArrowPreferenceLater(const QUrl &gateway, const QString &project, bool show)
{
    onWorker("exit arrow choice", [gateway, project, show] {
        const auto store = kioskSettings();
        const auto stored = readExitArrowPreference(*store, gateway, project);
        if (!stored || *stored != show)
            storeExitArrowPreference(*store, gateway, project, show);
    });
}

void storeCachedLogoLater(const QUrl &gateway, const QString &project, const QByteArray &bytes)
{
    if (bytes.size() > kMaxLogoBytes)
        return;
    onWorker("project logo cache", [path = logoCachePath(gateway, project), bytes] { storeCachedLogoAt(path, bytes); });
}

QFuture<StoredLook> readStoredLookLater(const QUrl &gateway, const QString &project)
{
    return onWorkerWithAnswer<StoredLook>("project look", [gateway, project, path = logoCachePath(gateway, project)] {
        StoredLook look;
        {
            const auto settings = kioskSettings();
            look.theme = readProjectTheme(*settings, gateway, project);
            look.exitArrow = readExitArrowPreference(*settings, gateway, project);
        }
        look.logo = readCachedLogoAt(path);
        return look;
    });
}

OstrelTheme startupThemeWithin(int timeoutMs)
{
    const auto answer = std::make_shared<shell::AnswerWithin<OstrelTheme>>();
    OculanViewStore::worker()->start([answer] {
        std::optional<OstrelTheme> theme;
        try {
            const bool returningStation = hasPriorUse() || savedViewsExist();
            theme = startupTheme(*kioskSettings(), returningStation);
        } catch (...) {
            qWarning().noquote() << "[Oculan] Could not read the start-up theme (unexpected failure); starting in the night theme.";
        }
        answer->give(theme.value_or(OstrelTheme::Night));
    });
    if (const std::optional<OstrelTheme> theme = answer->waitAtMost(timeoutMs))
        return *theme;
    qWarning().noquote() << QStringLiteral("[Oculan] The settings did not answer within %1 s; starting in the night theme.")
                                .arg(timeoutMs / 1000.0);
    return OstrelTheme::Night;
}

bool hasPriorUse()
{
    const QDir data(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    const QDir cache(QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
    if (QFileInfo::exists(data.filePath(QStringLiteral("oculan_views.json"))) ||
        QFileInfo(data.filePath(QStringLiteral("QtWebEngine"))).isDir() ||
        QFileInfo(cache.filePath(QStringLiteral("QtWebEngine"))).isDir())
        return true;
    QDir parent = data;
    if (!parent.cdUp())
        return false;
    const QDir older(parent.filePath(QStringLiteral("Ostrel Hallix Workstation")));
    return QFileInfo::exists(older.filePath(QStringLiteral("workstation_views.json"))) ||
           QFileInfo(older.filePath(QStringLiteral("QtWebEngine"))).isDir();
}

namespace {

// Set when the kiosk's store may not be read the usual way (see guardSettingsFiles).
QString &kioskSettingsPath()
{
    static QString path;
    return path;
}

} // namespace

std::unique_ptr<QSettings> kioskSettings()
{
    const QString &path = kioskSettingsPath();
    // Another kiosk, or a designer, may write its file at the same time.
    if (path.isEmpty())
        return std::make_unique<shell::SharedFileSettings>();
    return std::make_unique<shell::SharedFileSettings>(path, QSettings::IniFormat);
}

namespace {

QString ownSettingsFile()
{
    return QCoreApplication::organizationName() + QLatin1Char('/') + QCoreApplication::applicationName()
           + QStringLiteral(".conf");
}

// Every file a store of this program reads, in the order they are looked at.
QStringList readSettingsFiles(const QString &own)
{
    return {own, shell::kOrganisationSettingsFile, shell::kKitSettingsFile, shell::kQtSettingsFile};
}

// The files a settings store of this program reads: its own; the organisation's, which every
// store falls back to and the designer reads too; the designer's, where the certificate pins
// are; and Qt's, which the save dialogs read. Only its own is the kiosk's to move.
shell::SettingsLook lookAtSettings(const QString &own, const std::function<bool()> &wanted)
{
    shell::SettingsLook look;
    look.files = shell::lookAtSettingsFiles({{own, kMaxSettingsBytes, true, true},
                                             {shell::kOrganisationSettingsFile, shell::kOrganisationSettingsMaxBytes, false},
                                             {shell::kKitSettingsFile, shell::kKitSettingsMaxBytes, false},
                                             shell::kQtSettingsGuard},
                                            QStringLiteral("[Oculan]"));
    QStringList left;
    for (const QString &file : readSettingsFiles(own)) {
        if (look.files.passedOver.contains(file))
            left << file;
    }
    if (!left.isEmpty() && wanted())
        look.folder = shell::makeUserFolderWithout(left, {own, shell::kKitSettingsFile}, QStringLiteral("[Oculan]"));
    return look;
}

void followSettingsLook(const shell::SettingsLook &look, const QString &own)
{
    const QStringList unread = shell::followSettingsFilesLook(look.files, QStringLiteral("[Oculan]"));
    // Each store keeps off what it may not read, and still reads the rest: the stores read the
    // user's folder less the files left unread, with the system's files beneath as ever (pins and
    // defaults an administrator put there), and a store whose own file is left out starts empty
    // in this run's folder. Only where that folder cannot be made is each named by its file,
    // which reads that file alone, and with Qt's left unread every other store reads nothing of
    // the user's for this run.
    const QString userFolder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const bool linked = look.folder.has_value();
    if (linked)
        shell::readUserFolderThrough(*look.folder);
    const bool qtUnread = unread.contains(shell::kQtSettingsFile) && !linked;
    const bool byFile = (unread.contains(shell::kOrganisationSettingsFile) || qtUnread) && !linked;
    if (qtUnread)
        shell::keepUserSettingsInRunFolder();
    if (unread.contains(own)) {
        if (!linked)
            kioskSettingsPath() = shell::runOwnSettingsFolder() + QStringLiteral("/OstrelOculan.ini");
        qWarning().noquote() << "[Oculan] Starting with default settings; this run's settings are not kept.";
    } else if (byFile) {
        kioskSettingsPath() = QDir(userFolder).filePath(own);
    }
    if (unread.contains(shell::kKitSettingsFile)) {
        if (!linked)
            tessan::setSettingsStorePath(shell::runOwnSettingsFolder() + QStringLiteral("/OstrelTessan.ini"));
        qWarning().noquote() << "[Oculan] Starting without the designer's settings; certificates trusted in this run are not kept.";
    } else if (byFile) {
        tessan::setSettingsStorePath(QDir(userFolder).filePath(shell::kKitSettingsFile));
    }
}

} // namespace

bool guardSettingsFilesWithin(int timeoutMs, std::function<void()> beforeLook)
{
    const QString own = ownSettingsFile();
    return shell::guardSettingsFilesWithin(
        timeoutMs, QStringLiteral("[Oculan]"), [own](const std::function<bool()> &wanted) { return lookAtSettings(own, wanted); },
        [own](const shell::SettingsLook &look) { followSettingsLook(look, own); }, std::move(beforeLook));
}

} // namespace ostrel::oculan
