#include "app/TessanMainWindow.h"

#include "app/DiagnosticConsoleDialog.h"
#include "app/SplashScreen.h"
#include "clients/KestorRequest.h"
#include "session/KestorSession.h"
#include "session/TokenClaims.h"
#include "start/ReauthDialog.h"

#include "ostrel/shell/WindowGeometry.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/trust/KestorTlsTrust.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenuBar>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QStatusBar>
#include <QUrl>

#include <memory>

namespace ostrel::tessan {

namespace {
constexpr qint64 kMaxProjectBytes = 64 * 1024 * 1024;
} // namespace

TessanMainWindow::TessanMainWindow(const QString &token, const KestorConnection &connection, const QString &projectName,
                                   const QString &refreshToken, QWidget *parent)
    : QMainWindow(parent)
    , m_connection(connection)
    , m_projectName(projectName)
{
    setObjectName(QStringLiteral("tessanMainWindow"));
    setWindowTitle(QStringLiteral("%1 — Ostrel Tessan").arg(projectName));
    m_restoredGeometry = shell::rememberWindowGeometry(this, QStringLiteral("mainWindow"));
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("projectSummary"));
    m_summary->setAlignment(Qt::AlignCenter);
    setCentralWidget(m_summary);
    QMenu *help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(QStringLiteral("Diagnostic console…"), this, &TessanMainWindow::showDiagnosticConsole);

    m_network = new QNetworkAccessManager(this);
    KestorTlsTrust::attach(m_network);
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
    m_session->fetchWorkspaces(connection.url);
    m_session->fetchScriptingApi(connection.url);
    fetchProject();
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
    QNetworkReply *reply = m_network->get(
        authorizedRequest(m_connection.url, QStringLiteral("/api/projects/") + kestornet::encodeSegment(m_projectName),
                          m_session->accessToken(), kFetchTimeoutMs, false));
    kestornet::capReply(reply, kMaxProjectBytes);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onProjectReply(reply); });
}

void TessanMainWindow::onProjectReply(QNetworkReply *reply)
{
    reply->deleteLater();
    // A refused token is refreshed like the clients' (a failed refresh asks the user to sign in).
    if (kestornet::httpStatus(reply) == 401)
        m_session->requestRefresh();
    const QByteArray body = reply->read(kMaxProjectBytes);
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (reply->error() != QNetworkReply::NoError || !doc.isObject()) {
        QString why = doc.isObject() ? doc.object().value(QStringLiteral("error")).toString() : QString();
        if (why.isEmpty())
            why = reply->errorString();
        const QString reason = QStringLiteral("Failed to load project: ") + why;
        m_summary->setText(reason);
        statusBar()->showMessage(reason);
        emit loadingFailed(reason);
        return;
    }
    const QJsonObject project = doc.object();
    m_screenCount = static_cast<int>(project.value(QStringLiteral("screens")).toArray().size());
    m_summary->setText(QStringLiteral("%1 — %2 screen(s)").arg(m_projectName).arg(m_screenCount));
    m_coordinator->markScreensReady();
    emit loadingDesigner();
    statusBar()->showMessage(QStringLiteral("Designer loaded."), 5000);
    m_coordinator->scheduleCompletion(800);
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
                                                "in again (Server ▸ Sign in again…)."),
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
