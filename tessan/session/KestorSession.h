#pragma once
// The designer's live session with one gateway: expiry warnings, silent
// refresh with the refresh token, and the workspace and scripting catalogues.
#include "clients/ISessionTokens.h"
#include "scripting/CompletionSources.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QJsonDocument;

namespace ostrel::tessan {

struct WorkspaceEntry {
    QString id;
    bool installed = true;
    bool available = true;
};

struct WorkspaceAvailability {
    QList<WorkspaceEntry> entries;
    bool loaded = false;
};

WorkspaceAvailability parseWorkspaceAvailability(const QJsonDocument &document);

class KestorSession : public QObject, public ISessionTokens
{
    Q_OBJECT
public:
    // Seconds since 1970 UTC; tests drive it instead of sleeping.
    using Clock = std::function<qint64()>;

    static constexpr qint64 kWarnBeforeSeconds = 300;
    static constexpr qint64 kRefreshBeforeSeconds = 120;
    static constexpr int kRetryMs = 3000;
    static constexpr qint64 kOnDemandThrottleSeconds = 60;
    static constexpr qint64 kMaxIntervalMs = 2000000000;
    static constexpr int kTransferTimeoutMs = 10000;

    explicit KestorSession(QObject *parent = nullptr);
    ~KestorSession() override;

    void setClock(Clock clock);

    void setToken(const QString &token, const QString &username);
    void setRefreshToken(const QString &refreshToken);
    // A sign-in in the window: its tokens replace the session's. A refresh token is kept only
    // for the same user; one replaced or left by another user's sign-in is ended on the gateway.
    void signIn(const QString &token, const QString &refreshToken, const QString &username);
    void setBaseUrl(const QString &baseUrl);
    qint64 secondsUntilExpiry() const;
    void requestSilentRefresh();
    void fetchWorkspaces(const QString &baseUrl);
    void fetchScriptingApi(const QString &baseUrl);

    QString token() const { return m_token; }
    QString accessToken() const override { return m_token; }
    // A client met a 401: refresh now (throttled) instead of waiting for the timer.
    void requestRefresh() override { requestSilentRefresh(); }
    QString username() const { return m_username; }
    QString refreshToken() const { return m_refreshToken; }
    // Ends the session on the gateway (access and refresh token) and stops refreshing it;
    // the sign-out's reply, null when there was nothing to end.
    QNetworkReply *signOut();
    WorkspaceAvailability workspaces() const { return m_workspaces; }
    QList<completion::ApiEntry> scriptingApi() const { return m_scriptingApi; }

    // The two timers, for callers that drive time themselves.
    const QTimer &expiryTimer() const { return m_expiryTimer; }
    const QTimer &refreshTimer() const { return m_refreshTimer; }
    bool refreshInFlight() const { return m_refreshInFlight; }
    // A refresh is on its way or scheduled, and the last one was answered: the token renews
    // without anyone signing in.
    bool refreshesOnItsOwn() const;

public slots:
    void onExpiryTimer();
    void sendRefresh();

signals:
    void tokenChanged(const QString &token);
    void expiringSoon(qint64 secondsLeft);
    void expired();
    void silentRefreshSucceeded(const QString &token, const QString &username);
    void silentRefreshFailed();
    void refreshTokenRotated(const QString &refreshToken);
    void workspacesChanged(const ostrel::tessan::WorkspaceAvailability &workspaces);
    void scriptingApiChanged(const QList<ostrel::tessan::completion::ApiEntry> &api);

private:
    qint64 now() const;
    void armExpiryTimer();
    void scheduleRefresh();
    void ensureNetwork();
    // `signIn`: the sign-in count when the refresh went; `sentWith`: the refresh token it sent.
    void onRefreshFinished(QNetworkReply *reply, quint64 signIn, const QString &sentWith);
    // A sign-in came while the refresh travelled: its answer renews a session no longer used.
    void onOvertakenRefresh(int status, const QByteArray &body, const QString &sentWith);
    QNetworkReply *get(const QString &url);

    Clock m_clock;
    QString m_token;
    QString m_username;
    qint64 m_expiresAt = 0;
    bool m_warnedExpiringSoon = false;
    bool m_warnedExpired = false;
    QTimer m_expiryTimer;
    QString m_refreshToken;
    QString m_baseUrl;
    QNetworkAccessManager *m_network = nullptr;
    QTimer m_refreshTimer;
    bool m_refreshInFlight = false;
    // The gateway turned the refresh token down; a new one from a sign-in clears it.
    bool m_refreshRefused = false;
    // The last refresh got no answer (unreachable, 502, 503): it is retried, but may not get through in time.
    bool m_refreshUnanswered = false;
    // The early warning came while a refresh was under way, which a window takes as renewing.
    bool m_warningLeftToRefresh = false;
    bool m_signedOut = false;
    // Raised by every sign-in (setToken): a refresh sent before one does not speak for it.
    quint64 m_signIns = 0;
    qint64 m_lastOnDemandRefreshAt = 0;
    WorkspaceAvailability m_workspaces;
    // Notices can ask again before an answer came, and answers can overtake each other: only the
    // answer to the latest ask is taken.
    quint64 m_workspacesAsked = 0;
    QList<completion::ApiEntry> m_scriptingApi;
};

} // namespace ostrel::tessan

Q_DECLARE_METATYPE(ostrel::tessan::WorkspaceAvailability)
