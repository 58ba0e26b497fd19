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
    void onBrand(const ProjectBrand &brand);
    void onLogo(const QByteArray &bytes);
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
    // The gateway said which logo the project has (none, or one shown): the cache is older.
    bool m_logoSettled = false;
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
