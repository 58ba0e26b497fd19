// The kiosk's entry point: an unattended view named by the environment, or the Hub.
#include "src/AppearanceSettings.h"
#include "src/BridgeActions.h"
#include "src/FocusRing.h"
#include "src/LaunchLoop.h"
#include "src/OculanView.h"
#include "src/OculanViewStore.h"
#include "ostrel/shell/EndSignals.h"
#include "ostrel/style/OstrelStyle.h"

#include <QApplication>
#include <QDebug>
#include <QIcon>
#include <QProcessEnvironment>

using namespace ostrel::oculan;

namespace {

constexpr int kSettingsLookWaitMs = 5000;
constexpr int kStartupThemeWaitMs = 5000;

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ostrel Oculan"));
    QApplication::setOrganizationName(QStringLiteral("Ostrel"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/oculan/brand/ostrel-oculan.png")));
    ostrel::shell::endOnTerminationSignals(QStringLiteral("[Oculan]"));
    // Looked at off this thread: a settings file on a stuck disk would hold the start for good.
    guardSettingsFilesWithin(kSettingsLookWaitMs);
    keepTheEndOnAbruptExit();
    // Read off this thread: nothing is shown until it is, so the first look stays.
    ostrel::tessan::OstrelStyle::install(app, startupThemeWithin(kStartupThemeWaitMs));
    auto *focusRing = new OculanFocusRing(&app);
    app.installEventFilter(focusRing);

    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString lock = describeBridgeLock(oculanBridgeLock(environment));
    if (!lock.isEmpty())
        qInfo().noquote() << "[OculanBridge]" << lock;
    if (const auto view = oculanSettingsFromEnvironment(environment))
        return runUnattended(*view);
    return runHubLaunchLoop();
}
