/*
 * Sends proposal reads and decisions to the gateway over HTTP and turns the JSON that comes back
 * into Summary, Detail, ListResult and Reply values. Reads go through readAnswer and decisions
 * through watchPost: both cap the reply, take its status and body, have a worker queue parse them
 * and then call the caller's callback. Parsing sits in free functions that touch no client state,
 * which is what lets a worker run them. A 401 is reported as authExpired, but one on a request
 * that carried a password is judged only after its body has been parsed.
 */
#include "proposals/KestorProposalClient.h"

#include "clients/KestorRequest.h"
#include "model/OffThread.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/trust/KestorTlsTrust.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QWidget>

namespace ostrel::tessan::proposals {

namespace {

// Marks a reply that carried the signer's password.
constexpr char kSignedStep[] = "ostrelSignedStep";

// Status 0, which stands for no HTTP answer at all, falls outside the range and so counts as a
// failure, as does a redirect such as 302.
bool isOk(int status)
{
    return status >= 200 && status <= 299;
}

// A list carries every row's content and diff; nothing larger is read.
constexpr qint64 kMaxAnswerBytes = 16 * 1024 * 1024;

} // namespace

// Strings come out without quotes, so the string "5" and the number 5 read the same. Null and a
// missing value both give an empty string, which callers use as the sign that there is nothing to
// show.
QString jsonValueText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 shows as 0.3, not
        // 0.30000000000000004. Whole numbers of up to 15 digits stay exact; 1000000000000000 has
        // 16 and shows as 1e+15.
        return QString::number(value.toDouble(), 'g', 15);
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return QString();
}

// No field is mandatory: a missing or wrongly typed member leaves an empty string, false or 0. An
// id of 0 still makes a list row, but the panel asks for no detail for it.
Summary parseSummary(const QJsonObject &o)
{
    Summary s;
    s.id = o.value(QStringLiteral("id")).toInteger();
    s.kind = o.value(QStringLiteral("kind")).toString();
    s.target = o.value(QStringLiteral("target")).toString();
    // The proposed value may be any JSON type, so it goes through jsonValueText; toString alone
    // would turn a number or a boolean into an empty string.
    s.newValue = jsonValueText(o.value(QStringLiteral("newValue")));
    s.proposer = o.value(QStringLiteral("proposer")).toString();
    s.surface = o.value(QStringLiteral("surface")).toString();
    s.created = o.value(QStringLiteral("created")).toString();
    s.expires = o.value(QStringLiteral("expires")).toString();
    s.state = o.value(QStringLiteral("state")).toString();
    s.approver = o.value(QStringLiteral("approver")).toString();
    s.reason = o.value(QStringLiteral("reason")).toString();
    s.contentWithheld = o.value(QStringLiteral("contentWithheld")).toBool();
    return s;
}

// Fails only when the body is not an object or has no "proposal" object; any other gap falls back
// to a default. The result is built aside in d and moved into out at the end, so out is untouched
// on failure.
bool parseDetail(const QByteArray &body, Detail &out)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return false;
    const QJsonObject root = document.object();
    const QJsonValue proposalValue = root.value(QStringLiteral("proposal"));
    if (!proposalValue.isObject())
        return false;
    const QJsonObject p = proposalValue.toObject();
    Detail d;
    d.summary = parseSummary(p);
    d.rationale = p.value(QStringLiteral("rationale")).toString();
    d.diff = p.value(QStringLiteral("diff")).toString();
    d.baseHash = p.value(QStringLiteral("baseHash")).toString();
    d.newFile = p.value(QStringLiteral("newFile")).toBool();
    // Kept as raw JSON beside the text in the summary, so the type of the value is not lost.
    d.newValueJson = p.value(QStringLiteral("newValue"));
    d.result = p.value(QStringLiteral("result")).toObject();
    // hasCurrent separates a gateway that sent no current state from one that sent an empty
    // object; both would leave d.current empty.
    const QJsonValue current = root.value(QStringLiteral("current"));
    if (current.isObject()) {
        d.current = current.toObject();
        d.hasCurrent = true;
    }
    // Without a "can" object each permission reads as false, so the panel offers no decision that
    // the gateway did not grant.
    const QJsonObject can = root.value(QStringLiteral("can")).toObject();
    d.canApprove = can.value(QStringLiteral("approve")).toBool();
    d.canReject = can.value(QStringLiteral("reject")).toBool();
    d.canRestore = can.value(QStringLiteral("restore")).toBool();
    d.canProposeOldValue = can.value(QStringLiteral("proposeOldValue")).toBool();
    d.requiresSignature = root.value(QStringLiteral("requiresSignature")).toBool();
    d.tagWritesEnabled = root.value(QStringLiteral("tagWritesEnabled")).toBool();
    out = std::move(d);
    return true;
}

// Like parseDetail, it writes out only on success. An empty "proposals" array is a valid, empty
// list, while a missing one is a failure.
bool parseListResult(const QByteArray &body, ListResult &out)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return false;
    const QJsonObject root = document.object();
    const QJsonValue rows = root.value(QStringLiteral("proposals"));
    if (!rows.isArray())
        return false;
    ListResult result;
    // This is the gateway's own count, not one taken from the rows below, so it may be larger than
    // the number of rows kept.
    result.pendingCount = root.value(QStringLiteral("pendingCount")).toInt();
    // Entries that are not objects are skipped and do not use up the limit: with 120 objects the
    // first 100 are kept and the last 20 are dropped.
    for (const QJsonValue &row : rows.toArray())
        if (row.isObject() && result.proposals.size() < kProposalListLimit)
            result.proposals.append(parseSummary(row.toObject()));
    out = std::move(result);
    return true;
}

namespace {

// A refusal is told with the gateway's message, an answer `parse` cannot read with `unexpected`.
// A list holds every row's content and diff: it is read on a worker, and `done` runs here, in
// the order the answers came.
template<class Result>
void readAnswer(QNetworkReply *reply, QObject *context, bool (*parse)(const QByteArray &, Result &),
                const QString &unexpected, std::function<void(bool, Result, QString)> done)
{
    // The cap covers the whole body, because the answer is held in memory in one piece before it
    // is parsed.
    kestornet::capReply(reply, kMaxAnswerBytes);
    // With context as the receiver, the connection ends when that object is destroyed, and the
    // callback is then not run.
    QObject::connect(reply, &QNetworkReply::finished, context, [reply, context, parse, unexpected, done = std::move(done)] {
        // Deletion waits for the event loop, so the reply can still be read in the lines below. It
        // may be gone by the time the worker runs, which is why status and body are copied out
        // first.
        reply->deleteLater();
        const int status = kestornet::httpStatus(reply);
        // A reply aborted by its time-out or the size cap is closed: it has no body to read.
        const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
        if (!done)
            return;
        struct Answer {
            bool ok = false;
            Result result;
            QString message;
        };
        // The worker gets copies of the status, the body and the message, never the reply itself,
        // which belongs to the thread that made the request.
        runOffThread<Answer>(
            context, "reading a proposal answer",
            [status, body, parse, unexpected] {
                Answer answer;
                // The status is checked before the body is parsed as a Result: an error answer is
                // valid JSON too, but has another shape, and its message is what the user should
                // see.
                if (!isOk(status))
                    answer.message = parseReply(status, body).message;
                else if (parse(body, answer.result))
                    answer.ok = true;
                else
                    answer.message = unexpected;
                return answer;
            },
            [done](const Answer &answer) {
                // Handed over: what the caller's callback throws must not call it again as a failure.
                offThreadDoneSettled();
                // A failed parse could have left something in the result, so the caller gets a
                // default one together with the message.
                done(answer.ok, answer.ok ? answer.result : Result{}, answer.message);
            },
            [unexpected](const QString &) { return Answer{false, Result{}, unexpected}; },
            KestorProposalClient::replyQueueFor("GET"));
    });
}

} // namespace

// Works for refusals and successes alike and does not fail: a body that is not a JSON object
// leaves error and body empty. For example, status 502 with an HTML page gives "The gateway
// refused this (HTTP 502).", and status 0 gives "Could not reach the gateway."
Reply parseReply(int status, const QByteArray &body)
{
    Reply reply;
    reply.httpStatus = status;
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject()) {
        reply.body = document.object();
        reply.error = reply.body.value(QStringLiteral("error")).toString();
        // Only the message is prepared for display; reply.body keeps the gateway's fields as they
        // came, for the impact texts to read.
        reply.message = kestornet::shownReplyText(reply.body.value(QStringLiteral("message")).toString());
    }
    // A success may leave the message empty. A failure may not, since the panel shows the message
    // as the outcome.
    if (!isOk(status) && reply.message.isEmpty())
        reply.message = status != 0 ? KestorProposalClient::tr("The gateway refused this (HTTP %1).").arg(status)
                                    : KestorProposalClient::tr("Could not reach the gateway.");
    return reply;
}

// network is both a member and a child of this object. It is destroyed with the members, before
// the QObject base deletes its children, so it is not deleted twice.
KestorProposalClient::KestorProposalClient(const QString &baseUrl_, const QString &token_, QObject *parent)
    : QObject(parent)
    , network(this)
    , baseUrl(baseUrl_)
    , token(token_)
{
    KestorTlsTrust::attach(&network);
    // The manager's finished signal covers lists, details and decisions in one place, so the
    // separate calls need no 401 check of their own.
    connect(&network, &QNetworkAccessManager::finished, this, [this](QNetworkReply *reply) {
        // A signed step's 401 may be only a mistyped password: its own answer decides (watchPost).
        if (kestornet::httpStatus(reply) == 401 && !reply->property(kSignedStep).toBool())
            emit authExpired();
    });
}

// Qt would cut these connections only in the QObject base destructor, after the members are gone.
// Cutting them here keeps a reply that ends during teardown from running a lambda on a
// half-destroyed client. Callers whose requests are still on the wire get no callback.
KestorProposalClient::~KestorProposalClient()
{
    network.disconnect(this);
    for (QNetworkReply *reply : network.findChildren<QNetworkReply *>())
        reply->disconnect(this);
}

// Takes effect from the next request, since makeRequest reads the token each time; requests
// already sent keep the old one.
void KestorProposalClient::setToken(const QString &token_)
{
    token = token_;
}

QNetworkRequest KestorProposalClient::makeRequest(const QString &path) const
{
    return authorizedRequest(baseUrl, path, token, kTimeoutMs, false);
}

// The counterpart of readAnswer for decisions. It hands over one Reply for success and failure
// alike, because callers need the status and error code to choose the next step, such as asking
// for a password.
void KestorProposalClient::watchPost(QNetworkReply *reply, std::function<void(Reply)> done)
{
    kestornet::capReply(reply, kMaxAnswerBytes);
    connect(reply, &QNetworkReply::finished, this, [this, reply, done = std::move(done)] {
        reply->deleteLater();
        const int status = kestornet::httpStatus(reply);
        // A reply aborted by its time-out or the size cap is closed: it has no body to read.
        const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
        if (!done)
            return;
        // Read now, because the reply is already marked for deletion and may not outlive the
        // parsing.
        const bool signedStep = reply->property(kSignedStep).toBool();
        runOffThread<Reply>(
            this, "reading a proposal decision's answer", [status, body] { return parseReply(status, body); },
            [this, done, signedStep](const Reply &answer) {
                offThreadDoneSettled();
                // The password was refused, not the session: the decision's own error says so.
                if (signedStep && answer.httpStatus == 401 && answer.error != QLatin1String("SIGNATURE_FAILED"))
                    emit authExpired();
                // Runs after authExpired, so a listener has heard of the lost session before the
                // caller handles the refusal.
                done(answer);
            },
            [status](const QString &) { return parseReply(status, QByteArray()); }, replyQueueFor("POST"));
    });
}

// The two structs are never defined. They serve only as distinct template arguments, one for each
// queue. Any verb other than GET gets the decision queue.
QThreadPool *KestorProposalClient::replyQueueFor(const QByteArray &verb)
{
    // Answers of each kind are handled in the order they came; a decision's answer never
    // waits behind a long list.
    struct ReadQueue;
    struct DecisionQueue;
    return verb == "GET" ? serialQueue<ReadQueue>() : serialQueue<DecisionQueue>();
}

// An empty state leaves the parameter out. The limit sent is the same constant parseListResult
// cuts at, so the request and the parser agree.
void KestorProposalClient::list(const QString &state, std::function<void(bool, ListResult, QString)> done)
{
    QString path = QStringLiteral("/api/ai/proposals?limit=%1").arg(kProposalListLimit);
    if (!state.isEmpty())
        path += QStringLiteral("&state=") + state;
    readAnswer(network.get(makeRequest(path)), this, parseListResult,
               tr("The gateway answered the proposal list with something unexpected."), std::move(done));
}

void KestorProposalClient::get(qint64 id, std::function<void(bool, Detail, QString)> done)
{
    readAnswer(network.get(makeRequest(QStringLiteral("/api/ai/proposals/%1").arg(id))), this, parseDetail,
               tr("The gateway answered the proposal with something unexpected."), std::move(done));
}

// For bodies without a password; one that carries a password has to go through
// postJsonWithPassword, which can stop before sending.
void KestorProposalClient::postJson(const QString &path, const QJsonObject &body, std::function<void(Reply)> done)
{
    QNetworkRequest request = makeRequest(path);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    watchPost(network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact)), std::move(done));
}

// The send goes through postWithPasswordGuardLater, which reports through a callback: a reply once
// the request is out, or null when the engineer declined to send the password over plain HTTP.
void KestorProposalClient::postJsonWithPassword(const QString &path, const QJsonObject &body,
                                                std::function<void(Reply)> done)
{
    QNetworkRequest request = makeRequest(path);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    KestorTlsTrust::postWithPasswordGuardLater(
        qobject_cast<QWidget *>(parent()), this, &network, request, bytes,
        [this, done = std::move(done)](QNetworkReply *reply) {
            // Nothing was sent, so a Reply is made up here. Its httpStatus stays 0, which callers
            // already treat as a failure, and kPlainHttpDeclined tells it apart from an
            // unreachable gateway.
            if (!reply) {
                Reply declined;
                declined.error = Reply::kPlainHttpDeclined;
                declined.message = tr("Not sent: the password would cross the network unencrypted.");
                if (done)
                    done(declined);
                return;
            }
            // Must be set before the reply finishes: both the constructor's 401 handler and
            // watchPost read it to tell a refused password from an expired session.
            reply->setProperty(kSignedStep, true);
            watchPost(reply, done);
        });
    bytes.fill('\0');
}

// With an empty password the body has no password member and goes out the plain way. If the
// gateway then answers SIGNATURE_REQUIRED, the panel asks and calls again with the password.
void KestorProposalClient::approve(qint64 id, bool dryRun, const QString &password, std::function<void(Reply)> done)
{
    QJsonObject body;
    if (dryRun)
        body.insert(QStringLiteral("dryRun"), true);
    const QString path = QStringLiteral("/api/ai/proposals/%1/approve").arg(id);
    if (password.isEmpty()) {
        postJson(path, body, std::move(done));
        return;
    }
    body.insert(QStringLiteral("password"), password);
    postJsonWithPassword(path, body, std::move(done));
}

// A blank reason is left out of the body rather than sent as an empty string.
void KestorProposalClient::reject(qint64 id, const QString &reason, std::function<void(Reply)> done)
{
    QJsonObject body;
    if (!reason.isEmpty())
        body.insert(QStringLiteral("reason"), reason);
    postJson(QStringLiteral("/api/ai/proposals/%1/reject").arg(id), body, std::move(done));
}

// dryRun is sent only when true, as in approve; a real run posts an empty object.
void KestorProposalClient::restore(qint64 id, bool dryRun, std::function<void(Reply)> done)
{
    QJsonObject body;
    if (dryRun)
        body.insert(QStringLiteral("dryRun"), true);
    postJson(QStringLiteral("/api/ai/proposals/%1/restore").arg(id), body, std::move(done));
}

void KestorProposalClient::proposeOldValue(qint64 id, std::function<void(Reply)> done)
{
    postJson(QStringLiteral("/api/ai/proposals/%1/propose-old-value").arg(id), QJsonObject{}, std::move(done));
}

} // namespace ostrel::tessan::proposals
