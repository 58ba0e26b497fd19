#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QWebSocket>

#include <optional>

namespace ostrel::tessan {

struct TransformError {
    qint32 step = 0;
    QString kind;
    QString message;
};

// What one "tagUpdate" message carries.
struct TagUpdate {
    QString id;
    QString path;
    QString value;
    QVariant typedValue;
    QString quality;
    QString timestamp;
    std::optional<TransformError> transformError;
};

// The shortest decimal text of a double that a 32-bit float holds exactly; false for others.
bool formatShortFloat(double value, QString &out);

// The designer's client of the gateway's /ws/tags channel: one connection,
// authenticated by its "auth" message, with subscriptions that survive
// reconnects and an exponential back-off.
class TagWebSocketClient : public QObject
{
    Q_OBJECT
public:
    struct Subscription {
        QString id;
        QString path;
        QJsonArray transforms;
    };

    TagWebSocketClient(const QUrl &url, const QString &token, QObject *parent = nullptr);
    ~TagWebSocketClient() override;

    QUrl connectionUrl() const;
    // The address it was made for, as given.
    QUrl url() const { return m_url; }
    void addSubscription(const QString &path);
    void removeSubscription(const QString &path);
    void subscribeAll(const QList<Subscription> &list);
    // A new token for the same gateway (a refresh, a new sign-in): sent as a further "auth" on the
    // connection, which keeps its subscriptions; a client stopped by a refused token starts again with it.
    void setToken(const QString &token);
    void close();
    // Whom the token belongs to, for the log: the gateway's "authOk" does not say.
    void setUserName(const QString &name) { m_userName = name; }

    bool isAuthenticated() const { return m_authenticated; }
    // The wait before the next attempt after `attempts` earlier ones.
    static int reconnectDelayMs(int attempts);
    // How long the gateway has to answer the sign-in before the connection is dropped and tried again.
    static constexpr int kAuthAnswerMs = 15000;

signals:
    void connected();
    void disconnected();
    void tagUpdated(const ostrel::tessan::TagUpdate &update);
    void authSucceeded(const QString &username);
    void authFailed(const QString &reason);
    void tokenRefused();
    void errorOccurred(const QString &errorMsg);
    void workspacesChanged();
    void projectTreeChanged(qulonglong generation);
    // The gateway's project notice after a designer saved a whole project, or after a
    // source-control write, asked for by savedBy, gave it a new revision.
    void projectSaved(const QString &project, const QString &revision, const QString &savedBy, bool bySourceControl);
    void aiProposalChanged();

private slots:
    void onConnected();
    void onTextMessageReceived(const QString &message);
    void handleMessage(const QJsonObject &message);
    void onDisconnected();
    void onReconnectTimeout();

private:
    bool canSend() const;
    void sendJson(const QJsonObject &message);
    void subscribe(const Subscription &subscription);
    void subscribePath(const QString &path);
    void unsubscribe(const QString &id);
    // The sign-ins sent on one connection.
    struct SignIns {
        // The token turns of the "auth" messages not answered yet, oldest first: the gateway answers in turn.
        QList<quint64> due;
        // The gateway refused one; it closes the connection behind the refusal.
        bool refused = false;
    };
    void sendRemembered();
    void sendAuth();
    void handleLateMessage(const QJsonObject &message);
    void refusedOn(SignIns &signIns, bool live);
    // Starts the wait before the next connection, and says how long it is.
    void reconnectIn(int delayMs, const char *why);
    void stopOnRefusedToken();

    QWebSocket m_socket;
    QUrl m_url;
    QString m_token;
    QString m_userName;
    QTimer m_reconnectTimer;
    QTimer m_authAnswerTimer;
    QSet<QString> m_paths;
    QList<Subscription> m_subscriptions;
    bool m_connected = false;
    bool m_authenticated = false;
    // Subscriptions go out on this connection: anonymous from its start, else from its first "authOk".
    bool m_sessionLive = false;
    bool m_closing = false;
    bool m_refused = false;
    // Each setToken starts a new turn of the token.
    quint64 m_tokenSerial = 0;
    SignIns m_signIns;
    // Those of the connection lost last: its refusal may be read only after it closed.
    SignIns m_lostSignIns;
    // The gateway refused a token replaced since: the next connection, with the new one, goes at once.
    bool m_retryAtOnce = false;
    qint32 m_reconnectAttempts = 0;
    // Counts the connections lost, so that a message read after its connection is gone is dropped.
    quint64 m_connectionSerial = 0;
    // Messages handed to the worker and not read yet, and their size in characters. A gateway that
    // sends faster than they are read loses the connection instead of filling the memory; until
    // it is gone, what still comes on it is dropped.
    int m_pendingMessages = 0;
    qint64 m_pendingChars = 0;
    bool m_shedding = false;
};

// The /ws/tags address of a gateway base URL ("https" becomes "wss", any case).
QUrl socketUrl(const QString &gatewayUrl);

} // namespace ostrel::tessan

Q_DECLARE_METATYPE(ostrel::tessan::TagUpdate)
