#pragma once
// One launched view: boot screen while the gateway is reached, then the HMI page.
#include "GatewayConnectionState.h"
#include "OculanView.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <optional>

class QStackedWidget;

namespace ostrel::tessan {
class GatewayTrustCheck;
}

namespace ostrel::oculan {

class GatewayProbeClient;
class KioskWindow;
class OculanBridgeSettingsWatcher;
class OculanExitDock;
class ProjectBrandClient;
class StartupScreen;
struct ProjectBrand;
struct StoredLook;
struct OculanProjectSettings;

class KioskShell : public QWidget
{
    Q_OBJECT
public:
    KioskShell(const OculanView &view, bool hubAvailable, QWidget *parent = nullptr);
    ~KioskShell() override;

    const OculanView &view() const { return m_view; }
    const GatewayConnectionState &connection() const { return m_connection; }
    StartupScreen *bootScreen() const { return m_bootScreen; }
    KioskWindow *kioskWindow() const { return m_kioskWindow; }
    OculanExitDock *exitDock() const { return m_exitDock; }
    bool pageShown() const { return m_pageShown.value_or(false); }
    int trustPrompts() const { return m_trustPrompts; }
    // What the view last showed for its gateway and project has been read (and its logo decoded):
    // until then the shell is not shown, so its first look is that one (showKioskShell).
    bool storedLookRead() const { return m_storedLookRead; }
    // Shown now when its stored look is read, else once it is or once a stuck disk had long
    // enough; a stored look read after the shell is shown is left unused.
    void showWhenLookRead();

signals:
    void hubReturnRequested();
    void closed();
    void exitRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildExitDock();
    void setUpProjectDocument();
    void applyConnectionState();
    void onTick();
    void onProbeResult(shell::GatewayHealth health);
    void onUntrustedCertificate();
    void dockStatus(int status);
    void rereadProjectDocument(const QString &reason);
    void onStoredLook(const StoredLook &look);
    void storedLookDone();
    void showNow();
    void onBrand(const ProjectBrand &brand);
    void onLogo(const QByteArray &bytes);
    void showLogoWhenDecoded(const QByteArray &bytes, quint64 asked, bool fromGateway);
    void onOculanSettings(const OculanProjectSettings &settings);
    void onPageLoaded(bool ok);
    void onRenderCrash();
    qint64 now() const { return m_clock.elapsed(); }

    OculanView m_view;
    bool m_hubAvailable;
    bool m_exitLocked = false;
    bool m_closeRefusalLogged = false;
    QUrl m_gateway;
    QStackedWidget *m_stack = nullptr;
    StartupScreen *m_bootScreen = nullptr;
    KioskWindow *m_kioskWindow = nullptr;
    OculanExitDock *m_exitDock = nullptr;
    GatewayProbeClient *m_dockProbe = nullptr;
    ProjectBrandClient *m_brandClient = nullptr;
    bool m_brandRead = false;
    bool m_storedLookRead = false;
    bool m_showWhenLookRead = false;
    // Shown (or closed): what shows now stays until the gateway says otherwise.
    bool m_lookFixed = false;
    QTimer m_lookDeadline;
    // The gateway's answers are newer than what was stored: a stored one that comes later is old.
    bool m_themeSettled = false;
    bool m_arrowSettled = false;
    // Each logo asked to be shown (or the project's word that it has none) takes the next number;
    // a decode that ends after a later one was shown is old.
    quint64 m_logoAsked = 0;
    quint64 m_logoShown = 0;
    OculanBridgeSettingsWatcher *m_bridgeSettingsWatcher = nullptr;
    int m_brandAttempts = 0;
    QElapsedTimer m_brandRetryClock;
    QElapsedTimer m_clock;
    qint64 m_lastRereadMs = -1;
    bool m_unreachableSeen = false;
    bool m_quietReread = false;
    GatewayProbeClient *m_probe = nullptr;
    QTimer m_tickTimer;
    GatewayConnectionState m_connection;
    std::optional<GatewayConnectionState::State> m_lastLoggedState;
    QString m_lastLoggedReason;
    std::optional<bool> m_pageShown;
    // The view's page has loaded since it was last asked for; shown alone, it may have shown
    // only because its load ran long.
    bool m_screenLoaded = false;
    QString m_probeReason;
    QString m_loadError;
    bool m_pageRefused = false;
    class HmiPageClient *m_hmiCheck = nullptr;
    bool m_trustAsked = false;
    int m_trustPrompts = 0;
    tessan::GatewayTrustCheck *m_trustCheck = nullptr;
};

void showKioskShell(KioskShell *shell);
QString gatewayDisplayText(const QUrl &gateway);

} // namespace ostrel::oculan
