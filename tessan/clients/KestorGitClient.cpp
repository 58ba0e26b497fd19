/*
 * Talks to the gateway's source control over HTTP and turns its JSON into plain structs for
 * callbacks. Each request hands its reply to onFinished, which takes the bytes on the client's
 * thread, has a worker parse them, and runs the closure the worker returns back on the client's
 * thread. A transport failure, an unexpected body and a reader that threw all reach the caller
 * through the same callback, with false and a message. The token is taken when a request is built,
 * so a changed one applies from the next request on.
 */
#include "clients/KestorGitClient.h"

#include "clients/ISessionTokens.h"
#include "model/JsonFields.h"
#include "model/OffThread.h"
#include "ostrel/net/GatewayReplies.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

namespace ostrel::tessan::git {

namespace {

// A value that is missing or not an array gives an empty list, since toArray() falls back to one.
// Entries without a path are dropped: an element such as 7 or {} becomes an empty object and goes
// the same way.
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
    // Only the presence of the key is checked, not its type. {"uncommitted":[]} is a status with
    // nothing to commit, while {} or an error page gives nullopt, so the two are not confused.
    // "outOfBand" may be absent and then reads as an empty list.
    if (!doc.isObject() || !doc.object().contains(QStringLiteral("uncommitted")))
        return std::nullopt;
    const QJsonObject object = doc.object();
    return gateway::Status{textField(object, "branch"), textField(object, "head"),
                           parseFileChanges(object.value(QStringLiteral("uncommitted"))),
                           parseFileChanges(object.value(QStringLiteral("outOfBand")))};
}

std::optional<QList<gateway::FileDiff>> parseFileDiffs(const QByteArray &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    // Stricter than parseStatus: "files" must be an array, because toArray() would turn a wrong
    // type into an empty diff.
    if (!doc.isObject() || !doc.object().value(QStringLiteral("files")).isArray())
        return std::nullopt;
    QList<gateway::FileDiff> files;
    const QJsonArray array = doc.object().value(QStringLiteral("files")).toArray();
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
    , m_manager(this)
    , m_baseUrl(baseUrl)
    , m_tokens(nullptr, token)
{
    // The watch is given the address of m_tokens, not a copy, so the session constructor can
    // replace the value in place after this one has run.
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
    // The token watch was set up with the manager and this object, so the manager's own signals
    // are cut off too, before the members go.
    disconnect(&m_manager, nullptr, this, nullptr);
}

struct KestorGitClient::Answer {
    bool ok = false;
    QString error;
    QByteArray body;
};

// GitReplyQueue is declared but never defined; it serves as the type that picks the queue, so git
// answers do not wait behind those of a client that uses another type.
QThreadPool *KestorGitClient::replyQueue()
{
    struct GitReplyQueue;
    return serialQueue<GitReplyQueue>();
}

// Two stages: `read` gets a copy of the answer on the worker and must not touch the client or the
// reply; the closure it returns carries everything the caller's callback needs. The error text is
// worked out before the hand-over, because it needs the reply, which deleteLater() has already
// marked for deletion.
void KestorGitClient::onFinished(QNetworkReply *reply, const char *what,
                                 std::function<std::function<void()>(const Answer &)> read,
                                 std::function<void(const QString &)> failed)
{
    kestornet::capReply(reply, kestornet::kMaxReplyBytes);
    // With `this` as context, the connection ends with the client.
    connect(reply, &QNetworkReply::finished, this, [this, reply, what, read = std::move(read), failed = std::move(failed)] {
        reply->deleteLater();
        Answer answer;
        // A reply aborted by its time-out or the size cap is closed: it has no body to read.
        if (reply->isOpen())
            answer.body = reply->read(kestornet::kMaxReplyBytes);
        answer.ok = reply->error() == QNetworkReply::NoError;
        // Cut off at the cap, the transport says only "Operation canceled", as if someone had.
        if (!answer.ok)
            answer.error = kestornet::replyTooLarge(reply)
                               ? QCoreApplication::translate("KestorGitClient",
                                                             "Kestor's answer is larger than the %1 MB Tessan reads.")
                                     .arg(kestornet::kMaxReplyBytes / (1024 * 1024))
                               : kestornet::shownReplyError(answer.body, kestornet::replyErrorText(reply));
        // A diff holds every changed file's patch: read on a worker, its callback runs here.
        runOffThread<std::function<void()>>(
            this, what, [read, answer] { return read(answer); },
            [](const std::function<void()> &then) {
                // Handed over: what the caller's callback throws must not call it again as a failure.
                offThreadDoneSettled();
                // Calling an empty std::function throws, so a reader may return none when there is
                // nothing to tell.
                if (then)
                    then();
            },
            [failed](const QString &why) { failed(why); }, replyQueue());
    });
}

namespace {

QString unreadable(const QString &why)
{
    return QCoreApplication::translate("KestorGitClient", "Kestor's answer could not be read: %1").arg(why);
}

} // namespace

void KestorGitClient::fetchStatus(StatusCallback cb)
{
    QNetworkReply *reply =
        m_manager.get(authorizedRequest(m_baseUrl, QStringLiteral("/api/git/status"), m_tokens.token(), kTimeoutMs, false));
    onFinished(
        reply, "reading the source control status",
        [cb](const Answer &answer) -> std::function<void()> {
            // The closure copies the error, since `answer` belongs to the worker's call and is
            // gone when the callback runs.
            if (!answer.ok)
                return [cb, error = answer.error] { cb(false, {}, error); };
            // Parsed here on the worker; the finished struct is moved into the closure, so the GUI
            // thread only passes it on.
            std::optional<gateway::Status> status = parseStatus(answer.body);
            if (!status)
                return [cb] {
                    cb(false, {},
                       QCoreApplication::translate("KestorGitClient",
                                                   "Kestor answered the status request with something unexpected."));
                };
            return [cb, status = std::move(*status)] { cb(true, status, {}); };
        },
        [cb](const QString &why) { cb(false, {}, unreadable(why)); });
}

void KestorGitClient::fetchDiff(DiffCallback cb)
{
    QNetworkReply *reply = m_manager.get(authorizedRequest(m_baseUrl, QStringLiteral("/api/git/diff?uncommitted=true"),
                                                           m_tokens.token(), kTimeoutMs, false));
    onFinished(
        reply, "reading the uncommitted diff",
        [cb](const Answer &answer) -> std::function<void()> {
            if (!answer.ok)
                return [cb, error = answer.error] { cb(false, {}, error); };
            std::optional<QList<gateway::FileDiff>> files = parseFileDiffs(answer.body);
            // Taken as an empty diff, an odd answer would read as "no text difference" for every file.
            if (!files)
                return [cb] {
                    cb(false, {},
                       QCoreApplication::translate("KestorGitClient",
                                                   "Kestor answered the diff request with something unexpected."));
                };
            return [cb, files = std::move(*files)] { cb(true, files, {}); };
        },
        [cb](const QString &why) { cb(false, {}, unreadable(why)); });
}

void KestorGitClient::commit(const QString &message, CommitCallback cb)
{
    // Building the body through QJsonObject escapes quotes and line breaks in the message, so a
    // multi-line message stays valid JSON.
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("message"), message}}).toJson(QJsonDocument::Compact);
    QNetworkReply *reply = m_manager.post(
        authorizedRequest(m_baseUrl, QStringLiteral("/api/git/commit"), m_tokens.token(), kTimeoutMs, true), body);
    onFinished(
        reply, "reading a commit's answer",
        [cb](const Answer &answer) -> std::function<void()> {
            if (!answer.ok)
                return [cb, error = answer.error] { cb(false, {}, error); };
            // A body that is not a JSON object parses to an empty one, so it ends in the
            // missing-id case below along with an object that has no id.
            const QString id = textField(QJsonDocument::fromJson(answer.body).object(), "id");
            // A commit is told by its id; an answer without one does not say it was made.
            if (id.isEmpty())
                return [cb] {
                    cb(false, {},
                       QCoreApplication::translate("KestorGitClient",
                                                   "Kestor answered the commit request with something unexpected."));
                };
            return [cb, id] { cb(true, id, {}); };
        },
        [cb](const QString &why) { cb(false, {}, unreadable(why)); });
}

} // namespace ostrel::tessan::git
