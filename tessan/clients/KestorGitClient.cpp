#include "clients/KestorGitClient.h"

#include "clients/ISessionTokens.h"
#include "model/JsonFields.h"
#include "ostrel/net/GatewayReplies.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

namespace ostrel::tessan::git {

namespace {

QString gitReplyError(QNetworkReply *reply, const QByteArray &body)
{
    const QString fromBody = kestornet::jsonErrorMember(body);
    return fromBody.isEmpty() ? kestornet::replyErrorText(reply) : fromBody;
}

QList<gateway::FileChange> parseFileChanges(const QJsonValue &value)
{
    QList<gateway::FileChange> changes;
    const QJsonArray array = value.toArray();
    changes.reserve(array.size());
    for (const QJsonValue &element : array) {
        const QJsonObject entry = element.toObject();
        gateway::FileChange change{textField(entry, "path"), textField(entry, "change"), textField(entry, "oldPath")};
        if (!change.path.isEmpty())
            changes.append(std::move(change));
    }
    return changes;
}

} // namespace

std::optional<gateway::Status> parseStatus(const QByteArray &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject() || !doc.object().contains(QStringLiteral("uncommitted")))
        return std::nullopt;
    const QJsonObject object = doc.object();
    return gateway::Status{textField(object, "branch"), textField(object, "head"),
                           parseFileChanges(object.value(QStringLiteral("uncommitted"))),
                           parseFileChanges(object.value(QStringLiteral("outOfBand")))};
}

QList<gateway::FileDiff> parseFileDiffs(const QByteArray &body)
{
    QList<gateway::FileDiff> files;
    const QJsonArray array = QJsonDocument::fromJson(body).object().value(QStringLiteral("files")).toArray();
    files.reserve(array.size());
    for (const QJsonValue &element : array) {
        const QJsonObject entry = element.toObject();
        files.append({textField(entry, "path"), textField(entry, "change"),
                      entry.value(QStringLiteral("binary")).toBool(false), textField(entry, "patch")});
    }
    return files;
}

KestorGitClient::KestorGitClient(const QString &baseUrl, const QString &token, QObject *parent)
    : QObject(parent)
    , m_baseUrl(baseUrl)
    , m_tokens(nullptr, token)
{
    watchRefusedTokens(m_manager, this, &m_tokens, [this] { emit authExpired(); });
}

KestorGitClient::KestorGitClient(const QString &baseUrl, ISessionTokens *session, QObject *parent)
    : KestorGitClient(baseUrl, QString(), parent)
{
    m_tokens = ClientTokens(session, QString());
}

KestorGitClient::~KestorGitClient()
{
    // Replies still on their way are aborted as the manager goes; their callbacks must not run.
    for (QNetworkReply *reply : m_manager.findChildren<QNetworkReply *>())
        disconnect(reply, nullptr, this, nullptr);
    disconnect(&m_manager, nullptr, this, nullptr);
}

void KestorGitClient::onFinished(QNetworkReply *reply, std::function<void(QNetworkReply *, const QByteArray &)> handler)
{
    kestornet::capReply(reply, kestornet::kMaxReplyBytes);
    connect(reply, &QNetworkReply::finished, this, [reply, handler = std::move(handler)] {
        reply->deleteLater();
        handler(reply, reply->read(kestornet::kMaxReplyBytes));
    });
}

void KestorGitClient::fetchStatus(StatusCallback cb)
{
    QNetworkReply *reply =
        m_manager.get(authorizedRequest(m_baseUrl, QStringLiteral("/api/git/status"), m_tokens.token(), kTimeoutMs, false));
    onFinished(reply, [cb = std::move(cb)](QNetworkReply *r, const QByteArray &body) {
        if (r->error() != QNetworkReply::NoError)
            return cb(false, {}, gitReplyError(r, body));
        std::optional<gateway::Status> status = parseStatus(body);
        if (!status)
            return cb(false, {},
                      QCoreApplication::translate("KestorGitClient",
                                                  "Kestor answered the status request with something unexpected."));
        cb(true, std::move(*status), {});
    });
}

void KestorGitClient::fetchDiff(DiffCallback cb)
{
    QNetworkReply *reply = m_manager.get(authorizedRequest(m_baseUrl, QStringLiteral("/api/git/diff?uncommitted=true"),
                                                           m_tokens.token(), kTimeoutMs, false));
    onFinished(reply, [cb = std::move(cb)](QNetworkReply *r, const QByteArray &body) {
        if (r->error() != QNetworkReply::NoError)
            return cb(false, {}, gitReplyError(r, body));
        cb(true, parseFileDiffs(body), {});
    });
}

void KestorGitClient::commit(const QString &message, CommitCallback cb)
{
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("message"), message}}).toJson(QJsonDocument::Compact);
    QNetworkReply *reply = m_manager.post(
        authorizedRequest(m_baseUrl, QStringLiteral("/api/git/commit"), m_tokens.token(), kTimeoutMs, true), body);
    onFinished(reply, [cb = std::move(cb)](QNetworkReply *r, const QByteArray &answer) {
        if (r->error() != QNetworkReply::NoError)
            return cb(false, {}, gitReplyError(r, answer));
        cb(true, textField(QJsonDocument::fromJson(answer).object(), "id"), {});
    });
}

} // namespace ostrel::tessan::git
