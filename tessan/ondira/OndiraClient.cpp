/*
 * Sends chat, assist and summary requests to the gateway over one QNetworkAccessManager and turns
 * the answers into events and result structs. A chat runs from chatStream through readStream to
 * endStream: its bytes pass through the stream's SseFramer, each event goes to a handler, and the
 * table entry stays until the reply has finished. Assist and summary go through postTracked, which
 * waits for the whole reply and hands it to a parser by way of answerWith. Handlers run inside
 * these methods and may cancel or start requests, so state is set and copied before a handler is
 * called.
 */
#include "ondira/OndiraClient.h"

#include "ondira/ChatContext.h"
#include "ondira/SseFramer.h"

#include "clients/KestorRequest.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/trust/KestorTlsTrust.h"

#include <QJsonDocument>

#include <QNetworkReply>

#include <algorithm>
#include <cstring>

namespace ostrel::tessan::ondira {

namespace {

// Reported through onError when a reply finished without a done or error event, or when one of its
// lines was too long.
const QString kStreamEnded = QStringLiteral("STREAM_ENDED");

// An assist answer carries code for a text of at most 64 KB and its checks; a summary a few
// paragraphs and its citations. A larger answer is not the gateway's, and is read on the GUI thread.
constexpr qint64 kMaxAssistAnswerBytes = 1024 * 1024;
constexpr qint64 kMaxSummaryAnswerBytes = 256 * 1024;

QString streamEndedText()
{
    return OndiraClient::tr("The reply ended before it was finished.");
}

// Used when a failed request's body gave no message: status 503 is named in the text, while status
// 0 means that no HTTP answer came.
QString fallbackText(int status)
{
    return status != 0 ? OndiraClient::tr("The gateway refused this (HTTP %1).").arg(status)
                       : OndiraClient::tr("Could not reach the gateway.");
}

bool isOk(int status)
{
    return status >= 200 && status <= 299;
}

// No HTTP status means the request never got an answer, whatever the network layer says.
int replyStatus(const QNetworkReply *reply)
{
    return reply ? kestornet::httpStatus(reply) : 0;
}

// Malformed JSON and a JSON array both give an empty object, just as a real {} does; a caller that
// must tell them apart passes isObject.
QJsonObject objectOf(const QByteArray &body, bool *isObject = nullptr)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (isObject)
        *isObject = document.isObject();
    return document.object();
}

// Cancelled by cancelAll: the caller hears kCancelledError; otherwise the parsed answer.
template<class Result>
auto answerWith(std::function<void(Result)> done, Result (*parse)(int, const QByteArray &))
{
    return [done = std::move(done), parse](int status, bool cancelled, QNetworkReply *reply) {
        if (!done)
            return;
        if (cancelled) {
            Result result;
            result.error = QString::fromLatin1(kCancelledError);
            done(std::move(result));
            return;
        }
        if (kestornet::replyTooLarge(reply)) {
            // Both parsers need a JSON object for a success, so an empty body gives a failed
            // result that still carries the status. Its generic message is then replaced.
            Result result = parse(status, {});
            result.message = OndiraClient::tr("The gateway's answer was too large to read.");
            done(std::move(result));
            return;
        }
        done(parse(status, reply->readAll()));
    };
}

QString editorWire(int editor)
{
    if (editor == 1)
        return QStringLiteral("namedQuery");
    if (editor == 2)
        return QStringLiteral("expression");
    return QStringLiteral("script");
}

// Most of a long answer is deltas of plain text: those are read without the JSON parser.
bool plainDeltaText(QByteArrayView data, QByteArrayView &text)
{
    static constexpr QByteArrayView kDeltaHead = "{\"text\":\"";
    if (!data.startsWith(kDeltaHead) || !data.endsWith("\"}"))
        return false;
    // With {"text":"Hi"} the data is 13 bytes, the head 9 and the tail 2, so the slice starts at 9
    // and is 2 long: Hi.
    text = data.sliced(kDeltaHead.size(), data.size() - kDeltaHead.size() - 2);
    // A backslash means an escape that only the parser can decode. A quote means that the text
    // ended earlier and more keys follow, as in {"text":"a","n":"b"}.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
}

// The size is checked first, so the comparison reads exactly the five UTF-16 units the name has.
bool isDeltaName(const QString &name)
{
    return name.size() == 5 && std::memcmp(name.utf16(), u"delta", 5 * sizeof(char16_t)) == 0;
}

// Plain ASCII widened into a string kept from the last event; it detaches only when a handler kept a copy.
void widenInto(QString &out, QByteArrayView ascii)
{
    out.resize(ascii.size());
    char16_t *d = reinterpret_cast<char16_t *>(out.data());
    for (const char c : ascii)
        *d++ = char16_t(uchar(c));
}

QList<AssistIssue> readIssues(const QJsonValue &value)
{
    QList<AssistIssue> issues;
    for (const QJsonValue &element : value.toArray()) {
        const QJsonObject o = element.toObject();
        issues.append(AssistIssue{o.value(QStringLiteral("line")).toInt(), o.value(QStringLiteral("col")).toInt(),
                                  o.value(QStringLiteral("message")).toString()});
    }
    return issues;
}

} // namespace

// Explain and a value outside the enum both leave the switch and get "explain".
QString assistActionKey(AssistAction action)
{
    switch (action) {
    case AssistAction::Fix:
        return QStringLiteral("fix");
    case AssistAction::Generate:
        return QStringLiteral("generate");
    case AssistAction::Complete:
        return QStringLiteral("complete");
    case AssistAction::Explain:
        break;
    }
    return QStringLiteral("explain");
}

// The state of one chat. The streams table holds it by shared_ptr, and readStream, endStream and
// cancel each take a reference of their own, so it stays alive when the entry is removed while one
// of them is still running.
struct OndiraClient::ChatStream {
    // The network manager owns the reply and endStream gives it to deleteLater, so this can turn
    // null while the stream is still in use.
    QPointer<QNetworkReply> reply;
    SseFramer framer;
    ChatHandlers handlers;
    // Filled only when the status is outside 2xx: the body is then taken as one JSON answer, which
    // endStream parses, and not as events.
    QByteArray errorBody;
    // Set just before onDone or an error event's handler runs, or on cancel. After that no further
    // event is handed out, and endStream only clears up.
    bool closed = false;
    // The stream spoiled itself (a line past the limit): it ends as cut short.
    bool overflowed = false;
    // Events are being handed out. A handler that spins an event loop must not
    // feed the framer again nor end the stream under it: those wait until it returns.
    bool dispatching = false;
    // The reply finished while events were being handed out; readStream calls endStream itself
    // once its loop is over.
    bool endWaiting = false;
    // The delta text, reused from event to event while no handler keeps it.
    QString deltaText;
};

QJsonObject assistRequestBody(const AssistRequest &request)
{
    QJsonObject body{{QStringLiteral("editor"), editorWire(request.editor)},
                     {QStringLiteral("action"), assistActionKey(request.action)},
                     {QStringLiteral("text"), request.text}};
    // The selected text itself is sent, not its offsets: for "a = b" with start 4 and end 5 that
    // is "b". An empty or out-of-range selection leaves the key out.
    if (request.hasSelection())
        body.insert(QStringLiteral("selection"),
                    request.text.mid(request.selectionStart, request.selectionEnd - request.selectionStart));
    // The editor counts UTF-16 units, the wire counts UTF-8 bytes. In "é=1" cursor 2 stands after
    // "é=", which is 3 bytes, so 3 is sent. The default of -1 leaves the key out.
    if (request.cursor >= 0 && request.cursor <= request.text.size())
        body.insert(QStringLiteral("cursor"), qint64(request.text.left(request.cursor).toUtf8().size()));
    if (!request.error.isEmpty())
        body.insert(QStringLiteral("error"), truncateUtf8(request.error, 4096));
    if (!request.resource.isEmpty())
        body.insert(QStringLiteral("resource"), truncateUtf8(request.resource, 512));
    // A named query sends its database even when it is empty, unlike the optional fields above.
    if (request.editor == 1)
        body.insert(QStringLiteral("database"), request.database);
    return body;
}

// The result starts with kind Error, and only a 2xx status together with a JSON object can change
// that.
AssistResult parseAssistAnswer(int status, const QByteArray &body)
{
    AssistResult result;
    result.httpStatus = status;
    bool isObject = false;
    const QJsonObject root = objectOf(body, &isObject);
    result.error = root.value(QStringLiteral("error")).toString();
    result.message = root.value(QStringLiteral("message")).toString();
    result.provider = root.value(QStringLiteral("provider")).toString();
    result.model = root.value(QStringLiteral("model")).toString();
    result.attempts = root.value(QStringLiteral("attempts")).toInt(1);
    result.transcriptId = root.value(QStringLiteral("transcriptId")).toInteger(0);
    const QJsonObject validation = root.value(QStringLiteral("validation")).toObject();
    if (isOk(status) && isObject) {
        if (root.contains(QStringLiteral("suggestion"))) {
            // A suggestion counts as rejected only when validation says ok is false; a missing
            // validation or a missing ok lets it through. A rejected one keeps kind Error and
            // carries the issues, but its text is not passed on.
            if (!validation.isEmpty() && !validation.value(QStringLiteral("ok")).toBool(true)) {
                result.errors = readIssues(validation.value(QStringLiteral("errors")));
                if (result.message.isEmpty())
                    result.message = OndiraClient::tr("The suggestion did not pass validation.");
            } else {
                result.kind = AssistResult::Suggestion;
                result.suggestion = root.value(QStringLiteral("suggestion")).toString();
                result.scope = root.value(QStringLiteral("scope")).toString();
                result.warnings = readIssues(validation.value(QStringLiteral("warnings")));
            }
        } else {
            // Without a suggestion key the answer is taken as an explanation, even when that text
            // is missing and so comes out empty.
            result.kind = AssistResult::Explanation;
            result.explanation = root.value(QStringLiteral("explanation")).toString();
        }
        return result;
    }
    // Reached for a status outside 2xx and also for a 2xx whose body is not a JSON object; in the
    // latter case there are no issues to read.
    result.errors = readIssues(validation.value(QStringLiteral("errors")));
    if (result.message.isEmpty())
        result.message = fallbackText(status);
    return result;
}

SummaryResult parseSummaryAnswer(int status, const QByteArray &body)
{
    SummaryResult result;
    result.httpStatus = status;
    bool isObject = false;
    const QJsonObject root = objectOf(body, &isObject);
    result.error = root.value(QStringLiteral("error")).toString();
    result.message = root.value(QStringLiteral("message")).toString();
    // All three conditions must hold. A 2xx object without a summary key stays ok == false and
    // gets a message below if it brought none.
    if (isOk(status) && isObject && root.contains(QStringLiteral("summary"))) {
        result.ok = true;
        result.summary = root.value(QStringLiteral("summary")).toString();
        // An element that is not an object is not skipped: it gives a citation with two empty
        // strings.
        for (const QJsonValue &c : root.value(QStringLiteral("citations")).toArray()) {
            const QJsonObject o = c.toObject();
            result.citations.append(
                SummaryCitation{o.value(QStringLiteral("kind")).toString(), o.value(QStringLiteral("ref")).toString()});
        }
        for (const QJsonValue &c : root.value(QStringLiteral("dataClasses")).toArray())
            result.dataClasses.append(c.toString());
        result.generatedAt = root.value(QStringLiteral("generatedAt")).toString();
        result.cached = root.value(QStringLiteral("cached")).toBool(false);
        result.model = root.value(QStringLiteral("model")).toString();
        return result;
    }
    if (result.message.isEmpty())
        result.message = fallbackText(status);
    return result;
}

// Data that is not a JSON object, or a name not listed here, leaves the kind at None, which
// readStream passes over without ending the stream.
ChatStreamEvent parseChatEvent(const QString &name, const QByteArray &data)
{
    ChatStreamEvent event;
    if (QByteArrayView text; name == QLatin1String("delta") && plainDeltaText(data, text)) {
        event.kind = ChatStreamEvent::Delta;
        // plainDeltaText lets through printable ASCII only, so the Latin-1 conversion is exact.
        // Text with escapes or other characters goes through the parser below.
        event.text = QString::fromLatin1(text);
        return event;
    }
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isObject())
        return event;
    const QJsonObject o = document.object();
    if (name == QLatin1String("delta")) {
        event.kind = ChatStreamEvent::Delta;
        event.text = o.value(QStringLiteral("text")).toString();
    } else if (name == QLatin1String("tool_call")) {
        event.kind = ChatStreamEvent::ToolCall;
        event.name = o.value(QStringLiteral("name")).toString();
    } else if (name == QLatin1String("tool_result")) {
        event.kind = ChatStreamEvent::ToolResult;
        event.name = o.value(QStringLiteral("name")).toString();
        event.ok = o.value(QStringLiteral("ok")).toBool(false);
    } else if (name == QLatin1String("done")) {
        event.kind = ChatStreamEvent::Done;
        event.content = o.value(QStringLiteral("content")).toString();
        for (const QJsonValue &v : o.value(QStringLiteral("toolsCalled")).toArray())
            event.toolsCalled.append(v.toString());
        for (const QJsonValue &v : o.value(QStringLiteral("proposalIds")).toArray())
            event.proposalIds.append(v.toInteger(0));
        event.transcriptId = o.value(QStringLiteral("transcriptId")).toInteger(0);
        event.provider = o.value(QStringLiteral("provider")).toString();
        event.model = o.value(QStringLiteral("model")).toString();
    } else if (name == QLatin1String("error")) {
        event.kind = ChatStreamEvent::Error;
        event.error = o.value(QStringLiteral("error")).toString();
        event.message = o.value(QStringLiteral("message")).toString();
    }
    return event;
}

OndiraClient::OndiraClient(const QString &baseUrl_, const QString &token_, QObject *parent)
    : QObject(parent)
    , baseUrl(baseUrl_)
    , token(token_)
{
    KestorTlsTrust::attach(&network);
    // Connected to the manager and not to single replies, so it covers chats and tracked requests
    // alike. Each reply with a 401 emits the signal, so several open requests can emit it several
    // times.
    connect(&network, &QNetworkAccessManager::finished, this, [this](QNetworkReply *reply) {
        if (kestornet::httpStatus(reply) == 401)
            emit authExpired();
    });
}

OndiraClient::~OndiraClient()
{
    // Going away is no outcome anyone waits for: nothing is reported from here on.
    for (const auto &stream : std::as_const(streams)) {
        // A readStream still on the stack sees closed and hands out nothing more; emptying the
        // handlers releases what they captured.
        stream->closed = true;
        stream->handlers = {};
    }
    // The connections are cut before the aborts, because abort emits finished, which would run
    // endStream and the postTracked callbacks on an object that is being destroyed.
    network.disconnect(this);
    for (QNetworkReply *reply : network.findChildren<QNetworkReply *>()) {
        reply->disconnect(this);
        reply->abort();
    }
}

void OndiraClient::setToken(const QString &token_)
{
    token = token_;
}

QNetworkRequest OndiraClient::makeRequest(const QString &path, int timeoutMs) const
{
    return authorizedRequest(baseUrl, path, token, timeoutMs, true);
}

qint64 OndiraClient::chatStream(const QJsonArray &messages, const QJsonObject &context, ChatHandlers handlers)
{
    QJsonObject body{{QStringLiteral("feature"), QStringLiteral("designerAssist")},
                     {QStringLiteral("stream"), true},
                     {QStringLiteral("messages"), messages}};
    if (!context.isEmpty())
        body.insert(QStringLiteral("context"), context);
    QNetworkRequest request = makeRequest(QStringLiteral("/api/ai/chat"), kChatTimeoutMs);
    request.setRawHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("text/event-stream"));
    // postTracked draws from the same counter, so no id is ever in both tables.
    const qint64 id = nextRequestId++;
    auto stream = std::make_shared<ChatStream>();
    stream->handlers = std::move(handlers);
    QNetworkReply *reply = network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    stream->reply = reply;
    streams.insert(id, stream);
    // The lambdas capture the id and not the stream: once the entry is gone the lookup finds
    // nothing and a late signal has no effect.
    connect(reply, &QNetworkReply::readyRead, this, [this, id] { readStream(id); });
    connect(reply, &QNetworkReply::finished, this, [this, id] { endStream(id); });
    return id;
}

// Hands out events until the reply's buffer is empty, the stream is closed or a line is too long.
// It runs on readyRead and again from endStream for what is left. A nested call returns at once,
// since the outer loop will take the new bytes.
void OndiraClient::readStream(qint64 id)
{
    std::shared_ptr<ChatStream> stream = streams.value(id);
    if (!stream || !stream->reply || stream->closed || stream->dispatching)
        return;
    stream->dispatching = true;
    // Copied once per read, not per event: only cancel drops the handlers, and it also closes the stream.
    std::function<void(const QString &)> onDelta;
    bool onDeltaTaken = false;
    // Returns false once the stream is closed. The check at its top also holds back events from
    // the same chunk that come after a done, an error or a cancel.
    const auto dispatch = [&](const QString &name, QByteArrayView data) {
        if (stream->closed)
            return false;
        if (QByteArrayView text; isDeltaName(name) && plainDeltaText(data, text)) {
            if (!onDeltaTaken) {
                onDelta = stream->handlers.onDelta;
                onDeltaTaken = true;
            }
            if (onDelta) {
                widenInto(stream->deltaText, text);
                onDelta(stream->deltaText);
            }
            return !stream->closed;
        }
        const ChatStreamEvent event = parseChatEvent(name, data.toByteArray());
        // Only the handler called is copied: it may cancel the stream, which drops the handlers.
        const ChatHandlers &handlers = stream->handlers;
        switch (event.kind) {
        case ChatStreamEvent::Delta:
            // Deltas that needed the JSON parser come here; both paths share the one copy of the
            // handler.
            if (!onDeltaTaken) {
                onDelta = handlers.onDelta;
                onDeltaTaken = true;
            }
            if (onDelta)
                onDelta(event.text);
            break;
        case ChatStreamEvent::ToolCall:
            if (auto call = handlers.onToolCall)
                call(event.name);
            break;
        case ChatStreamEvent::ToolResult:
            if (auto call = handlers.onToolResult)
                call(event.name, event.ok);
            break;
        case ChatStreamEvent::Done:
            // Closed before the call, so neither endStream nor a cancelAll made from the handler
            // reports a second outcome.
            stream->closed = true;
            if (auto call = handlers.onDone)
                call(event);
            return false;
        case ChatStreamEvent::Error:
            stream->closed = true;
            if (auto call = handlers.onError)
                call(replyStatus(stream->reply), event.error, event.message);
            return false;
        case ChatStreamEvent::None:
            break;
        }
        return !stream->closed && streams.contains(id);
    };
    // Bytes that came while a handler ran an event loop are taken here, in order.
    while (stream->reply && !stream->closed && stream->reply->bytesAvailable() > 0) {
        QNetworkReply *reply = stream->reply;
        const int status = replyStatus(reply);
        const QByteArray bytes = reply->readAll();
        if (!isOk(status)) {
            // The body is read to its end but kept only up to the limit: with 60 KB held and 10 KB
            // just read, room is 4 KB and the other 6 KB are dropped.
            const qsizetype room = kMaxErrorBodyBytes - stream->errorBody.size();
            if (room > 0)
                stream->errorBody.append(bytes.left(room));
            continue;
        }
        stream->framer.feedTo(bytes, dispatch);
        if (stream->framer.overflowed())
            break;
    }
    // Cleared before the aborts below: abort emits finished before it returns, and endStream would
    // put its work off if it still saw the flag.
    stream->dispatching = false;
    // The turn is over: nothing more of this reply is read, so it must not keep its connection
    // (one of the few a host gets at once) nor gather what a gateway still sends.
    if (stream->closed && stream->reply && !stream->reply->isFinished())
        stream->reply->abort();
    if (stream->framer.overflowed() && !stream->closed && !stream->overflowed) {
        // A line this long is no answer we can show; the end reports it as cut short.
        stream->overflowed = true;
        // The overflowed flag is set by now because endStream runs inside this abort; it must skip
        // reading and report STREAM_ENDED.
        if (stream->reply)
            stream->reply->abort();
    }
    // The finished signal does not come twice. Without this call the stream would stay in the
    // table and its caller would never hear that it ended.
    if (stream->endWaiting) {
        stream->endWaiting = false;
        endStream(id);
    }
}

// The only place where a stream leaves the table, whether it finished, failed, overflowed or was
// cancelled.
void OndiraClient::endStream(qint64 id)
{
    std::shared_ptr<ChatStream> stream = streams.value(id);
    if (!stream)
        return;
    if (stream->dispatching) {
        stream->endWaiting = true;
        return;
    }
    // The reply can finish with bytes still unread, and the done event may be among them; without
    // this read a complete answer would be reported as cut short.
    if (stream->reply && !stream->closed && !stream->overflowed)
        readStream(id);
    // Taken after that read, which may have closed the stream or marked it overflowed.
    const bool closed = stream->closed;
    const ChatHandlers handlers = stream->handlers;
    const int status = replyStatus(stream->reply);
    const QByteArray errorBody = stream->errorBody;
    const bool overflowed = stream->overflowed;
    if (stream->reply)
        stream->reply->deleteLater();
    // Removed before onError is called, so a handler that calls cancelAll no longer meets this
    // stream.
    streams.remove(id);
    if (closed || !handlers.onError)
        return;
    // A 200 that was never closed by a done or error event was cut short, and so reports
    // STREAM_ENDED with status 200. Other statuses go on to the gathered error body.
    if (isOk(status) || overflowed) {
        handlers.onError(status, kStreamEnded, streamEndedText());
        return;
    }
    // A body cut at the limit is no longer valid JSON: the error code is then empty and the
    // message is the fallback.
    const QJsonObject root = objectOf(errorBody);
    QString message = root.value(QStringLiteral("message")).toString();
    if (message.isEmpty())
        message = fallbackText(status);
    handlers.onError(status, root.value(QStringLiteral("error")).toString(), message);
}

// The stream is closed and its handlers dropped before the abort, since abort runs endStream,
// which would otherwise report an error. Called from inside a handler, the entry goes only when
// readStream has left its loop. An unknown or ended id does nothing.
void OndiraClient::cancel(qint64 requestId)
{
    std::shared_ptr<ChatStream> stream = streams.value(requestId);
    if (!stream)
        return;
    stream->closed = true;
    stream->handlers = {};
    if (stream->reply)
        stream->reply->abort();
}

// Posts one JSON body and calls answered once, when the reply has finished, whether it succeeded,
// failed or was aborted.
void OndiraClient::postTracked(const QString &path, const QJsonObject &body, qint64 maxReplyBytes, Answered answered)
{
    QNetworkReply *reply =
        network.post(makeRequest(path, kRequestTimeoutMs), QJsonDocument(body).toJson(QJsonDocument::Compact));
    kestornet::capReply(reply, maxReplyBytes);
    const qint64 id = nextRequestId++;
    pending.insert(id, Pending{reply, false});
    connect(reply, &QNetworkReply::finished, this, [this, id, reply, answered = std::move(answered)] {
        // Taken out of the table before answered runs, so a cancelAll made from the callback does
        // not find this request again.
        const bool aborted = pending.take(id).aborted;
        // The deletion is deferred, so answered can still read the reply below.
        reply->deleteLater();
        const int status = replyStatus(reply);
        answered(status, aborted && status == 0, reply);
    });
}

void OndiraClient::assist(const AssistRequest &request, std::function<void(AssistResult)> done)
{
    postTracked(QStringLiteral("/api/ai/assist"), assistRequestBody(request), kMaxAssistAnswerBytes,
                answerWith(std::move(done), parseAssistAnswer));
}

void OndiraClient::summary(const SummaryRequest &request, std::function<void(SummaryResult)> done)
{
    const QJsonObject body{
        {QStringLiteral("scope"), QJsonObject{{QStringLiteral("kind"), request.kind}, {QStringLiteral("id"), request.id}}},
        {QStringLiteral("refresh"), request.refresh}};
    postTracked(QStringLiteral("/api/ai/summary"), body, kMaxSummaryAnswerBytes,
                answerWith(std::move(done), parseSummaryAnswer));
}

void OndiraClient::cancelAll()
{
    // Collected first: the tables change while replies end.
    QList<std::function<void(int, const QString &, const QString &)>> told;
    const QList<qint64> ids = streams.keys();
    for (qint64 id : ids) {
        // A closed stream has already had its outcome and is not told again. For the others
        // onError is copied first, because cancel empties the handlers.
        if (const std::shared_ptr<ChatStream> stream = streams.value(id); stream && !stream->closed)
            told.append(stream->handlers.onError);
        static_cast<OndiraApi *>(this)->cancel(id);
    }
    QList<QPointer<QNetworkReply>> replies;
    // Every entry is marked and its reply noted before the first abort: each abort runs the
    // finished lambda, which removes its entry from pending and calls code that may post anew.
    // Such new requests are not in the list and stay open.
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        it->aborted = true;
        replies.append(it->reply);
    }
    for (const QPointer<QNetworkReply> &reply : replies)
        if (reply)
            reply->abort();
    // Called after both tables have been dealt with, so a handler may start a new chat at once
    // without having it cancelled here.
    for (const auto &onError : told)
        if (onError)
            onError(0, QString::fromLatin1(kCancelledError), QString());
}

} // namespace ostrel::tessan::ondira
