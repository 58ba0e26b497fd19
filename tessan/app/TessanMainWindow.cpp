#include "app/TessanMainWindow.h"

#include "app/DiagnosticConsoleDialog.h"
#include "app/SplashScreen.h"
#include "bridge/TessanBridge.h"
#include "session/KestorSession.h"
#include "session/TokenClaims.h"
#include "start/ReauthDialog.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QDateTime>
#include <QHostAddress>
#include <QLabel>
#include <QMenuBar>
#include <QSettings>
#include <QStatusBar>
#include <QUrl>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>

namespace ostrel::tessan {

namespace {

// The canvas page comes from the designer's own files or a loopback server, never from elsewhere.
bool isLocalPageUrl(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("file") || scheme == QLatin1String("qrc"))
        return true;
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    const QString host = url.host();
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
}

} // namespace

TessanMainWindow::TessanMainWindow(const QString &token, const KestorConnection &connection, const QString &projectName,
                                   const QString &refreshToken, QWidget *parent)
    : QMainWindow(parent)
    , m_connection(connection)
    , m_projectName(projectName)
{
    setObjectName(QStringLiteral("tessanMainWindow"));
    setWindowTitle(QStringLiteral("%1 — Ostrel Tessan").arg(projectName));
    {
        std::unique_ptr<QSettings> settings(settingsStore());
        if (settings->contains(QStringLiteral("mainWindow/geometry")))
            m_restoredGeometry = restoreGeometry(settings->value(QStringLiteral("mainWindow/geometry")).toByteArray());
    }
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("projectSummary"));
    m_summary->setAlignment(Qt::AlignCenter);
    setCentralWidget(m_summary);
    QMenu *help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(QStringLiteral("Diagnostic console…"), this, &TessanMainWindow::showDiagnosticConsole);

    m_coordinator = new TessanLoadingCoordinator(this);
    connect(m_coordinator, &TessanLoadingCoordinator::fetchingStarted, this, &TessanMainWindow::loadingFetchingScreens);
    connect(m_coordinator, &TessanLoadingCoordinator::loadingComplete, this, &TessanMainWindow::loadingComplete);

    m_session = new KestorSession(this);
    m_session->setToken(token, jwtSubject(token));
    m_session->setBaseUrl(connection.url);
    if (!refreshToken.isEmpty())
        m_session->setRefreshToken(refreshToken);
    connect(m_session, &KestorSession::silentRefreshSucceeded, this,
            [this] { statusBar()->showMessage(QStringLiteral("Session refreshed."), 5000); });
    connect(m_session, &KestorSession::silentRefreshFailed, this, [this] {
        reauthenticate(QStringLiteral("Your Kestor session could not be refreshed automatically. Sign in to continue."));
    });
    connect(m_session, &KestorSession::expiringSoon, this, [this](qint64 secondsLeft) {
        const qint64 minutes = (std::max<qint64>(secondsLeft, 0) + 59) / 60;
        statusBar()->showMessage(QStringLiteral("Session expires in ~%1 min — use Ctrl+S soon or re-sign-in.").arg(minutes));
        reauthenticate(QStringLiteral("Your Kestor session expires in about %1 minute(s).\nSign in again to avoid "
                                      "interrupting your work.")
                           .arg(minutes));
    });
    connect(m_session, &KestorSession::expired, this, [this] {
        reauthenticate(QStringLiteral("Your Kestor session has expired. Sign in to continue."));
    });
    m_bridge = new TessanBridge(this);
    connect(m_bridge, &TessanBridge::statusRequested, this, [this](const QString &text) { statusBar()->showMessage(text, 5000); });
    connect(m_bridge, &TessanBridge::projectScreensFetched, this, &TessanMainWindow::onScreensFetched);
    connect(m_bridge, &TessanBridge::projectScreensFetchFailed, this, &TessanMainWindow::onFetchFailed);
    // A refused token is refreshed like the clients' (a failed refresh asks the user to sign in).
    connect(m_bridge, &TessanBridge::authExpired, m_session, &KestorSession::requestRefresh);
    connect(m_session, &KestorSession::tokenChanged, this,
            [this](const QString &newToken) { m_bridge->configureGateway(m_connection.url, newToken, m_projectName); });
    m_bridge->configureGateway(connection.url, m_session->accessToken(), projectName);
    hostCanvasPage();
    m_session->fetchWorkspaces(connection.url);
    m_session->fetchScriptingApi(connection.url);
    fetchProject();
}

void TessanMainWindow::hostCanvasPage()
{
    const QString named = qEnvironmentVariable("OSTREL_TESSAN_DESIGNER_URL");
    if (named.isEmpty())
        return;
    const QUrl url = QUrl::fromUserInput(named, QString(), QUrl::AssumeLocalFile);
    if (!isLocalPageUrl(url)) {
        qWarning("[TessanMainWindow] Not loading the canvas page: only a file, qrc or loopback address is allowed.");
        return;
    }
    auto *view = new QWebEngineView(this);
    view->setObjectName(QStringLiteral("canvasView"));
    auto *channel = new QWebChannel(view->page());
    channel->registerObject(QStringLiteral("tessanBridge"), m_bridge);
    view->page()->setWebChannel(channel);
    statusBar()->addPermanentWidget(m_summary);
    setCentralWidget(view);
    view->load(url);
}

TessanMainWindow::~TessanMainWindow() = default;

QString TessanMainWindow::projectSummary() const
{
    return m_summary->text();
}

void TessanMainWindow::fetchProject()
{
    if (!m_coordinator->fetching()) {
        m_coordinator->beginFetching();
        statusBar()->showMessage(QStringLiteral("Fetching project screens…"));
    }
    m_bridge->reloadProjectScreens();
}

void TessanMainWindow::onScreensFetched(const QVariantMap &model)
{
    m_screenCount = int(model.value(QStringLiteral("screenCount")).toLongLong());
    m_summary->setText(QStringLiteral("%1 — %2 screen(s)").arg(m_projectName).arg(m_screenCount));
    if (m_coordinator->fetching() && !m_coordinator->screensReady()) {
        m_coordinator->markScreensReady();
        emit loadingDesigner();
        statusBar()->showMessage(QStringLiteral("Designer loaded."), 5000);
        m_coordinator->scheduleCompletion(800);
    }
}

void TessanMainWindow::onFetchFailed(const QString &message)
{
    const QString reason = QStringLiteral("Failed to load project: ") + message;
    m_summary->setText(reason);
    statusBar()->showMessage(reason);
    emit loadingFailed(reason);
}

void TessanMainWindow::reauthenticate(const QString &reason)
{
    if (m_reauthOpen)
        return;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (reason.isEmpty() && m_lastReauthCancel != 0 && now - m_lastReauthCancel < 30)
        return;
    m_reauthOpen = true;
    ReauthDialog dialog(m_connection.url, m_session->username(), reason, m_session->token(), this);
    const int result = dialog.exec();
    m_reauthOpen = false;
    if (result == QDialog::Accepted) {
        if (!dialog.refreshToken().isEmpty())
            m_session->setRefreshToken(dialog.refreshToken());
        m_session->setToken(dialog.token(), dialog.username());
        statusBar()->showMessage(QStringLiteral("Signed in — session refreshed."), 5000);
    } else {
        m_lastReauthCancel = QDateTime::currentSecsSinceEpoch();
        statusBar()->showMessage(QStringLiteral("Re-authentication canceled — Kestor requests will fail until you sign "
                                                "in again (File ▸ Sign in again…)."),
                                 5000);
    }
}

void TessanMainWindow::showDiagnosticConsole()
{
    if (!m_console)
        m_console = new DiagnosticConsoleDialog(this);
    m_console->show();
    m_console->raise();
    m_console->activateWindow();
}

} // namespace ostrel::tessan
