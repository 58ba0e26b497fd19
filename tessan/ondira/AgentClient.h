#pragma once

#include <QHash>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

namespace ostrel::tessan::ondira {

// The answer to one agent or tool request.
struct AgentReply {
    // 0 when no HTTP answer came (unreachable, refused, timed out, certificate refused).
    int status = 0;
    // The body when it is a JSON object.
    QJsonObject json;
    QString error;
    // The body's "message"; the network error text when status is 0.
    QString message;
};

// Sends one JSON request to the gateway's AI routes; the caller builds the path and reads the answer.
class AgentApi
{
public:
    virtual ~AgentApi() = default;
    // "GET" and "DELETE" send no body, "PUT" a PUT and every other method a POST, each with
    // the object as JSON. `done` (may be empty) runs once, later, on the GUI thread.
    virtual void request(const QString &method, const QString &path, const QJsonObject &body,
                         std::function<void(AgentReply)> done) = 0;
};

// A route path: each "%1", "%2"... of `pattern` takes the matching name as one
// percent-encoded segment, so a name holding "/", "?" or "#" stays a name.
QString agentRoute(const QString &pattern, const QStringList &names);

class AgentClient : public QObject, public AgentApi
{
    Q_OBJECT
public:
    static constexpr int kTimeoutMs = 30000;

    AgentClient(const QString &baseUrl, const QString &token, QObject *parent = nullptr);
    ~AgentClient() override;

    // Requests sent after this carry the new token; those on their way keep theirs.
    void setToken(const QString &token);
    void request(const QString &method, const QString &path, const QJsonObject &body,
                 std::function<void(AgentReply)> done) override;
    // A GET of a list shown as it is now: the answer to an earlier ask of the same path (asked
    // with an earlier token, perhaps another user's) is dropped, its refusal too, whenever it lands;
    // one still on its way is aborted.
    void requestLatest(const QString &path, std::function<void(AgentReply)> done);

signals:
    void authExpired();

private:
    // `ask` 0 is answered whatever was asked after it.
    QNetworkReply *send(const QString &method, const QString &path, const QJsonObject &body, quint64 ask,
                        std::function<void(AgentReply)> done);

    QNetworkAccessManager m_manager;
    quint64 m_asks = 0;
    QHash<QString, quint64> m_latestAsks;
    QHash<QString, QPointer<QNetworkReply>> m_latestReplies;
    QString m_baseUrl;
    QString m_token;
};

} // namespace ostrel::tessan::ondira
