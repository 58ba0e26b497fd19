/*
 * Turns calls about tags, UDTs, tag groups and devices into gateway requests, and the replies into
 * typed callbacks. A call assembles its path, query and body and hands them to send, which issues
 * the request, copies the finished reply into a Reply, parses it on a worker and then runs the
 * call's handler. The handler checks for failure first, then passes a success flag, the results
 * and an error text to the callback. Reads and changes are parsed on two separate serial queues.
 * Handlers are dropped when the receiver or the client is gone, so a callback is not certain to
 * come.
 */
#include "clients/KestorTagClient.h"
#include "model/JsonFields.h"
#include "model/OffThread.h"

#include "clients/ISessionTokens.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

#include <algorithm>
#include <limits>

namespace ostrel::tessan {

namespace {

using Reply = KestorTagClient::Reply;

// These two types have no body because they serve only as type arguments of serialQueue, where
// each selects a queue of its own. Using one for both would make the answer to a write wait for
// whatever listing is being parsed.
struct ReadReplyQueue;
struct ChangeReplyQueue;

// Only a JSON true counts. A missing key, null, 1 and the text "true" all read as false, so an
// answer that leaves a flag out is taken as "no".
bool flag(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isBool() && v.toBool();
}

// The gateway's reason goes into boxes and status lines: cut as they can show it. An `error`
// that is blank, null or not text says nothing, so a failure then names the transport's reason
// rather than none at all.
QString nonEmptyBodyError(const Reply &r)
{
    // A body that is not a JSON object and an error that is not text both become an empty string
    // here, so the one test below covers them all.
    const QString error = kestornet::jsonErrorField(r.body).value_or(QString());
    if (!error.trimmed().isEmpty())
        return kestornet::shownReplyText(error);
    if (!r.transportError.trimmed().isEmpty())
        return kestornet::shownReplyText(r.transportError);
    // Status 0 means no HTTP answer came, so there is no number to show.
    return r.status ? QObject::tr("HTTP %1").arg(r.status) : QObject::tr("no answer from the gateway");
}

// A refused import names the entries at fault: without them the engineer cannot tell which of a
// file's tags to mend. A body over the gateway's request limit gets no reason of its own.
QString importRefusalText(const Reply &r)
{
    constexpr qsizetype kEntriesShown = 10;
    // The gateway's request limit unless its project raises it; over it, the gateway drops the
    // connection mid-upload and the reply says only "Unknown error".
    constexpr qsizetype kGatewayBodyLimit = 20 * 1024 * 1024;
    // Both sizes are whole megabytes, rounded down by the integer division: a body of 26,000,000
    // bytes is shown as 24 MB. This case and the next return before the body is looked at, since a
    // request that was too large has no entries to name.
    if (r.status == 413)
        return QObject::tr("The gateway did not take the import: at %1 MB it is larger than the gateway takes in one "
                           "request (%2 MB unless its project raises the limit). Nothing was imported. Split the file "
                           "and import the parts one after another.")
            .arg(r.sentBytes / (1024 * 1024))
            .arg(kGatewayBodyLimit / (1024 * 1024));
    // No answer at all: the size is the likely cause, but a connection lost after a raised limit
    // let it in may have imported some, so nothing is claimed.
    if (r.status == 0 && !r.timedOut && r.sentBytes > kGatewayBodyLimit)
        return QObject::tr("The connection ended before the gateway answered: at %1 MB the import is probably larger "
                           "than the gateway takes in one request (%2 MB unless its project raises the limit), in "
                           "which case nothing was imported. Check the gateway's tags, then split the file and import "
                           "the parts one after another.")
            .arg(r.sentBytes / (1024 * 1024))
            .arg(kGatewayBodyLimit / (1024 * 1024));
    QString text = nonEmptyBodyError(r);
    // A body without an errors array gives an empty one here, and the general text then stands
    // alone.
    const QJsonArray errors = r.json.object().value(QStringLiteral("errors")).toArray();
    QStringList lines;
    for (qsizetype i = 0; i < errors.size() && i < kEntriesShown; ++i) {
        const QJsonObject e = errors.at(i).toObject();
        const QJsonValue index = e.value(QStringLiteral("index"));
        const QString path = textField(e, "path");
        const QString field = textField(e, "field");
        // The answer counts entries from 0 and the text counts from 1. Index 4 with path
        // Line1/Speed and field dataType gives "Entry 5 (Line1/Speed), dataType", followed by the
        // reason. Without a numeric index the line starts with just "Entry".
        QString where = index.isDouble() ? QObject::tr("Entry %1").arg(qint64(index.toDouble()) + 1) : QObject::tr("Entry");
        if (!path.isEmpty())
            where += QStringLiteral(" (%1)").arg(path);
        if (!field.isEmpty())
            where += QStringLiteral(", %1").arg(field);
        // Both values go into a single arg call, which fills the two places at once. With chained
        // calls, a "%2" inside a tag path would be taken for the second place.
        lines << QStringLiteral("%1: %2").arg(where, textField(e, "reason"));
    }
    // With 13 errors, ten are listed and the last line says "…and 3 more".
    if (errors.size() > kEntriesShown)
        lines << QObject::tr("…and %1 more").arg(errors.size() - kEntriesShown);
    // The list is cut separately from the headline, which nonEmptyBodyError has already cut, so a
    // long list cannot crowd out the general reason.
    if (!lines.isEmpty())
        text += QStringLiteral("\n\n") + kestornet::shownReplyText(lines.join(QLatin1Char('\n')));
    return text;
}

// Used by the device calls in place of nonEmptyBodyError. A 403 gets a text that names the
// permission to ask for; other failures show the transport's reason and do not consult the body.
QString devicePermissionError(const Reply &r)
{
    if (r.status == 403)
        return QObject::tr("Your role does not include Device status (DeviceStatusRead), which listing and browsing "
                           "devices requires. An administrator can grant it.");
    // The transport's text carries the gateway's status line as it came.
    return kestornet::shownReplyText(r.transportError);
}

// For calls that tolerate a sparse answer. A body that is not a JSON object gives an empty object,
// so the flags and arrays read from it come out as false and empty and the call still counts as a
// success. Calls that must tell a malformed answer from an empty one use strictArray.
QJsonObject looseObject(const Reply &r)
{
    return r.json.object();
}

// The reply as an object holding an array `key`; the call's own texts otherwise.
std::optional<QJsonArray> strictArray(const Reply &r, const char *key, const QString &invalidPrefix, QString &error)
{
    const QJsonDocument &doc = r.json;
    if (r.parse.error != QJsonParseError::NoError || !doc.isObject()) {
        error = invalidPrefix + r.parse.errorString();
        return std::nullopt;
    }
    // A missing key gives an undefined value, which fails the array test just as a value of the
    // wrong type does. An empty array passes: it is a valid answer with nothing in it. The error
    // argument is written only when nullopt is returned.
    const QJsonValue value = doc.object().value(QLatin1String(key));
    if (!value.isArray()) {
        error = QStringLiteral("Response missing '%1' array.").arg(QLatin1String(key));
        return std::nullopt;
    }
    return value.toArray();
}

// Numbers and booleans become text, so 7 gives "7". An element without a text form, such as null
// or an object, becomes an empty string and is not dropped, which keeps the count equal to the
// array's.
QStringList stringForms(const QJsonArray &array)
{
    QStringList out;
    for (const QJsonValue &v : array)
        out << v.toVariant().toString();
    return out;
}

// The gateway never lists more search matches than this; a longer answer is cut here, as it would cut it.
constexpr qsizetype kMaxSearchMatches = 500;

// Reads the array `key` of an ok reply into its entries, at most `cap` of them (marked truncated
// when more came); the document and body are dropped here, on the worker, once read.
void readListing(Reply &r, const char *key, const QString &invalidPrefix, qsizetype cap)
{
    // A failed reply keeps its body and document, because the handler still has to read the
    // gateway's error from them.
    if (!r.ok)
        return;
    // The worker cannot call back, so a malformed answer leaves its text in listError. Handlers
    // must test that after ok and before using the entries; otherwise the failure would look like
    // an empty listing.
    const auto array = strictArray(r, key, invalidPrefix, r.listError);
    if (array) {
        // With a cap of 500 and 700 elements, 500 are converted and the reply is marked truncated.
        // With exactly 500 it is marked only if the gateway's own flag says so.
        const qsizetype count = std::min(array->size(), cap);
        r.entries.reserve(count);
        for (qsizetype i = 0; i < count; ++i)
            r.entries << tagBrowseEntryFromJson(array->at(i).toObject());
        r.truncated = array->size() > cap || flag(r.json.object(), "truncated");
    }
    // This must come after the truncated flag is read from the document. It also runs when the
    // array was missing, since the reason is in listError by then. From here on the handler has
    // only the entries, not the JSON.
    r.json = QJsonDocument();
    r.body.clear();
}

// An element that is not an object is read as an empty one, so it still yields a member and the
// positions stay aligned with the array.
QList<UdtMemberDef> membersOf(const QJsonArray &array)
{
    QList<UdtMemberDef> out;
    for (const QJsonValue &v : array)
        out << udtMemberFromJson(v.toObject());
    return out;
}

} // namespace

// The counterpart of udtMemberToJson, using the same six names. The values are matched to the
// struct's fields by position, so reordering those fields means reordering this list too. A
// missing defaultValue becomes an invalid variant.
UdtMemberDef udtMemberFromJson(const QJsonObject &o)
{
    return {textField(o, "name"),  textField(o, "type"),  textField(o, "udtRef"),
            textField(o, "expression"), textField(o, "units"), o.value(QStringLiteral("defaultValue")).toVariant()};
}

// All six keys are written, even when their text is empty. An invalid default goes out as an
// explicit null, so a member that was read without a default is written back with defaultValue
// null and not without the key.
QJsonObject udtMemberToJson(const UdtMemberDef &m)
{
    return {{QStringLiteral("name"), m.name},
            {QStringLiteral("type"), m.type},
            {QStringLiteral("udtRef"), m.udtRef},
            {QStringLiteral("expression"), m.expression},
            {QStringLiteral("units"), m.units},
            {QStringLiteral("defaultValue"), m.defaultValue.isValid() ? QJsonValue::fromVariant(m.defaultValue)
                                                                      : QJsonValue(QJsonValue::Null)}};
}

// The members keep their order. The instance count and the revision that fetchUdts reads are not
// written here; updateUdt adds the revision itself when its caller supplies one.
QJsonObject udtDefinitionToJson(const UdtDefinition &d)
{
    QJsonArray members;
    for (const UdtMemberDef &m : d.members)
        members.append(udtMemberToJson(m));
    return {{QStringLiteral("name"), d.name}, {QStringLiteral("description"), d.description},
            {QStringLiteral("members"), members}};
}

// Reads one element of a listing, for browsing as well as searching. The fields are filled by
// position, and as the values are all text, swapping two of them would compile and quietly mix
// them up.
TagBrowseEntry tagBrowseEntryFromJson(const QJsonObject &o)
{
    return {textField(o, "name"), textField(o, "path"), textField(o, "kind"), textField(o, "dataType"), textField(o, "udtType"),
            textField(o, "tagGroup")};
}

namespace {
// The part that expression and device tags share. Provider and path are joined into one bracketed
// path: provider "plant" and path "Line1/Speed" give "[plant]Line1/Speed".
QJsonObject configTagDefinition(const QString &provider, const QString &path, const QString &type,
                                const QString &dataType, const QString &tagGroup)
{
    QJsonObject o{{QStringLiteral("path"), QStringLiteral("[%1]%2").arg(provider, path)},
                  {QStringLiteral("type"), type},
                  {QStringLiteral("dataType"), dataType}};
    // An empty group and the group "default" are both expressed by leaving the key out, so the
    // body is the same for either.
    if (!tagGroup.isEmpty() && tagGroup != QLatin1String("default"))
        o.insert(QStringLiteral("tagGroup"), tagGroup);
    return o;
}
} // namespace

// Goes to the same address as a device tag's definition; the type member tells the two apart.
QJsonObject expressionTagDefinitionJson(const QString &provider, const QString &path, const QString &dataType,
                                        const QString &expression, const QString &tagGroup)
{
    QJsonObject o = configTagDefinition(provider, path, QStringLiteral("expression"), dataType, tagGroup);
    o.insert(QStringLiteral("expression"), expression);
    return o;
}

// The device and address are written even when empty, so a caller must check them beforehand if
// they are required.
QJsonObject deviceTagDefinitionJson(const QString &provider, const QString &path, const QString &dataType,
                                    const QString &device, const QString &address, const QString &tagGroup)
{
    QJsonObject o = configTagDefinition(provider, path, QStringLiteral("device"), dataType, tagGroup);
    o.insert(QStringLiteral("device"), device);
    o.insert(QStringLiteral("address"), address);
    return o;
}

// Picks the JSON type from the variant's own type, without looking at the content: the integer 12
// goes out as a number, the string "12" as text. Types not listed, such as dates and unsigned
// integers, go out in their text form.
QJsonValue memoryTagInitialValue(const QVariant &value)
{
    // Undefined and not null, because createMemoryTag takes undefined to mean that the key is left
    // out of the body.
    if (!value.isValid())
        return QJsonValue(QJsonValue::Undefined);
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
        return QJsonValue(value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    default:
        return value.toString();
    }
}

KestorTagClient::KestorTagClient(const QString &baseUrl, const QString &token, QObject *parent)
    : QObject(parent)
    , m_manager(this)
    , m_baseUrl(baseUrl)
    , m_tokens(nullptr, token)
{
    // The watch gets the address of m_tokens, not a copy, so the member may be assigned to later
    // but must stay in place while the manager can still report replies.
    watchRefusedTokens(m_manager, this, &m_tokens, [this] { emit authExpired(); });
}

KestorTagClient::KestorTagClient(const QString &baseUrl, ISessionTokens *session, QObject *parent)
    : KestorTagClient(baseUrl, QString(), parent)
{
    // The delegated constructor has already set up the 401 watch with an empty fixed token.
    // Assigning into the same member switches both the watch and later requests to the session,
    // with no second connection.
    m_tokens = ClientTokens(session, QString());
}

// The one way out for the requests of this class. The handler runs back in the receiver's context
// after parsing. The optional onWorker runs before it on the worker thread, so it may work on the
// Reply it is given but must not touch the client or the receiver.
void KestorTagClient::send(QObject *receiver, const QByteArray &verb, const QString &path, const QList<Query> &query,
                           const std::optional<QJsonObject> &body, Layout layout, int timeoutMs,
                           std::function<void(const Reply &)> handler, std::function<void(Reply &)> onWorker)
{
    // The token is fetched per request, so a session's new token is used from the next call on.
    // The JSON content type is set only when there is a body.
    QNetworkRequest request = authorizedRequest(m_baseUrl, path, m_tokens.token(), timeoutMs, body.has_value());
    if (!query.isEmpty()) {
        QUrl url = request.url();
        QUrlQuery items;
        // The encoded mark of an item decides whether its value passes through encodeSegment first
        // or is handed to QUrlQuery as it is.
        for (const Query &q : query)
            items.addQueryItem(q.key, q.encoded ? kestornet::encodeSegment(q.value) : q.value);
        url.setQuery(items);
        request.setUrl(url);
    }
    QByteArray payload;
    // No body and an empty object are different things: a call that passes {} for the body sends
    // no payload, while an empty QJsonObject, such as an empty patch, is sent as a JSON object
    // with nothing in it.
    if (body)
        payload = QJsonDocument(*body).toJson(layout == Layout::Indented ? QJsonDocument::Indented : QJsonDocument::Compact);
    QNetworkReply *reply = body ? m_manager.sendCustomRequest(request, verb, payload)
                                : m_manager.sendCustomRequest(request, verb);
    // The cap is attached before control returns to the event loop, so it is in place before data
    // can arrive.
    kestornet::capReply(reply, kestornet::kMaxReplyBytes);
    // Deletion is deferred to the event loop, so the second finished handler below can still read
    // the reply. The reply is its own context here, which frees it even when the receiver is gone
    // and that handler no longer runs.
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    // Tying the connection to the receiver means a closed dialog, for example, gets no callback
    // into freed memory. A call without a receiver is tied to the client.
    QObject *context = receiver ? receiver : this;
    // The receiver may outlive the client, and the lambdas would then run with the client gone.
    // The guarded pointer becomes null in that case and they stop.
    QPointer<KestorTagClient> self(this);
    connect(reply, &QNetworkReply::finished, context,
            [reply, context, verb, sentBytes = payload.size(), handler = std::move(handler), onWorker = std::move(onWorker), self] {
        if (!self)
            return;
        Reply r;
        // The payload itself is not kept; only its size travels along, so that importRefusalText
        // can tell whether an import was too large.
        r.sentBytes = sentBytes;
        // Qt reports HTTP error statuses as reply errors too, so ok is false for a 404 or a 409
        // although an answer came. Handlers for which a status has a meaning of its own look at
        // status as well.
        r.ok = reply->error() == QNetworkReply::NoError;
        r.status = kestornet::httpStatus(reply);
        // A reply aborted by its time-out or the size cap is closed: it has no body to read.
        if (reply->isOpen())
            r.body = reply->read(kestornet::kMaxReplyBytes);
        // Whatever is needed from the reply is copied out now: it is due for deletion and belongs
        // to this thread, so the worker gets only the copy.
        r.transportError = kestornet::replyErrorText(reply);
        r.timedOut = kestornet::replyTimedOut(reply);
        // A reply may be a whole plant's tags: parsed on a worker, its handler runs here, in the order they came
        // among reads and among changes.
        QThreadPool *queue = replyQueueFor(verb);
        runOffThread<Reply>(
            context, "reading a tag reply",
            [r = std::move(r), onWorker]() mutable {
                // Failed replies are parsed as well, as some handlers read details from them. Text
                // that is not JSON leaves an empty document, with the cause in r.parse.
                r.json = QJsonDocument::fromJson(r.body, &r.parse);
                if (onWorker)
                    onWorker(r);
                return r;
            },
            [handler, self](const Reply &parsed) {
                // Handed over: what the caller's handler throws must not call it again as a failure.
                offThreadDoneSettled();
                // Checked a second time because the client can be destroyed while the worker is
                // parsing.
                if (self)
                    handler(parsed);
            },
            // The call's own failure path, with what went wrong; no status, which some calls read as an answer.
            [](const QString &why) {
                Reply failed;
                // With no body to read, nonEmptyBodyError falls through to this text, so the
                // caller sees why reading failed.
                failed.transportError = QStringLiteral("The gateway's answer could not be read: %1").arg(why);
                return failed;
            },
            queue);
    });
}

// The verb alone decides, not what the call does: validateTags only asks a question but is a POST,
// so its answer is parsed among the changes.
QThreadPool *KestorTagClient::replyQueueFor(const QByteArray &verb)
{
    // Every tag client's replies share the two queues; a write's answer never waits behind a big browse's parse,
    // and two listings of one folder are never handled the other way round (the older would put back what the
    // newer left out).
    return verb == "GET" || verb == "HEAD" ? serialQueue<ReadReplyQueue>() : serialQueue<ChangeReplyQueue>();
}

// Moves the given tags to one group in a single request. It has a fixed time-out of 30 seconds and
// does not follow m_transferTimeoutMs, as importTags does too. On success the error text is empty,
// a convention the other calls share.
void KestorTagClient::assignTagGroup(QObject *receiver, const QStringList &paths, const QString &group, Callback<> cb)
{
    send(receiver, "POST", QStringLiteral("/api/config/tag-groups/assign"), {},
         QJsonObject{{QStringLiteral("paths"), QJsonArray::fromStringList(paths)}, {QStringLiteral("group"), group}},
         Layout::Indented, 30000, [cb](const Reply &r) { r.ok ? cb(true, {}) : cb(false, nonEmptyBodyError(r)); });
}

void KestorTagClient::browseDevice(QObject *receiver, const QString &device, const QString &path,
                                   Callback<QList<DeviceNodeInfo>> cb)
{
    QList<Query> query;
    // An empty path is left out of the query altogether, not sent as an empty value.
    if (!path.isEmpty())
        query << Query{QStringLiteral("path"), path, true};
    send(receiver, "GET", QStringLiteral("/api/devices/%1/browse").arg(kestornet::encodeSegment(device)), query, {},
         Layout::Compact, 15000, [cb](const Reply &r) {
             if (!r.ok)
                 return cb(false, {}, devicePermissionError(r));
             const QJsonDocument &doc = r.json;
             if (!doc.isObject())
                 return cb(false, {}, QStringLiteral("Invalid browse JSON"));
             QList<DeviceNodeInfo> nodes;
             // An object without a nodes array gives an empty list and counts as a success; only
             // an answer that is not an object is an error.
             for (const QJsonValue &v : doc.object().value(QStringLiteral("nodes")).toArray()) {
                 const QJsonObject o = v.toObject();
                 nodes << DeviceNodeInfo{textField(o, "name"), textField(o, "path"), textField(o, "dataType"), flag(o, "isFolder")};
             }
             cb(true, nodes, {});
         });
}

// A listing can be large, so its entries are built on the worker by readListing, and the handler
// only passes them on. The cap given there is the largest possible number, so a browse is never
// cut on this side.
void KestorTagClient::browseTags(QObject *receiver, const QString &path, Callback<QList<TagBrowseEntry>> cb)
{
    QList<Query> query;
    if (!path.isEmpty())
        query << Query{QStringLiteral("path"), path, true};
    send(
        receiver, "GET", QStringLiteral("/api/tags/browse"), query, {}, Layout::Compact, m_transferTimeoutMs,
        [cb](const Reply &r) {
            if (!r.ok)
                return cb(false, {}, nonEmptyBodyError(r));
            if (!r.listError.isEmpty())
                return cb(false, {}, r.listError);
            cb(true, r.entries, {});
        },
        [](Reply &r) { readListing(r, "children", QStringLiteral("Invalid browse JSON: "), std::numeric_limits<qsizetype>::max()); });
}

// Creates one tag per call, bound to an address on a device. It posts to the same place as
// createTagConfig, with a definition of another type.
void KestorTagClient::importDeviceTags(QObject *receiver, const QString &provider, const QString &path,
                                       const QString &dataType, const QString &device, const QString &address,
                                       Callback<> cb, const QString &tagGroup)
{
    send(receiver, "POST", QStringLiteral("/api/config/tags"), {},
         deviceTagDefinitionJson(provider, path, dataType, device, address, tagGroup), Layout::Indented, m_transferTimeoutMs,
         [cb](const Reply &r) { r.ok ? cb(true, {}) : cb(false, nonEmptyBodyError(r)); });
}

void KestorTagClient::createTagConfig(QObject *receiver, const QString &provider, const QString &path,
                                      const QString &dataType, const QString &expression, Callback<> cb,
                                      const QString &tagGroup)
{
    send(receiver, "POST", QStringLiteral("/api/config/tags"), {},
         expressionTagDefinitionJson(provider, path, dataType, expression, tagGroup), Layout::Indented, m_transferTimeoutMs,
         [cb](const Reply &r) { r.ok ? cb(true, {}) : cb(false, nonEmptyBodyError(r)); });
}

// A folder is created as a tag whose data type is "Folder". Provider and path are separate members
// here, unlike in the config definitions, where they are joined into one path.
void KestorTagClient::createFolder(QObject *receiver, const QString &provider, const QString &path, Callback<> cb)
{
    send(receiver, "POST", QStringLiteral("/api/tags"), {},
         QJsonObject{{QStringLiteral("provider"), provider},
                     {QStringLiteral("path"), path},
                     {QStringLiteral("dataType"), QStringLiteral("Folder")}},
         Layout::Indented, m_transferTimeoutMs, [cb](const Reply &r) { r.ok ? cb(true, {}) : cb(false, nonEmptyBodyError(r)); });
}

void KestorTagClient::createMemoryTag(QObject *receiver, const QString &provider, const QString &path,
                                      const QString &dataType, const QVariant &initialValue, Callback<> cb)
{
    QJsonObject body{{QStringLiteral("provider"), provider}, {QStringLiteral("path"), path},
                     {QStringLiteral("dataType"), dataType}};
    // An invalid variant means the caller gave no starting value, and the key is then absent from
    // the body. A value of false, 0 or empty text is still sent.
    const QJsonValue initial = memoryTagInitialValue(initialValue);
    if (!initial.isUndefined())
        body.insert(QStringLiteral("initialValue"), initial);
    send(receiver, "POST", QStringLiteral("/api/tags"), {}, body, Layout::Indented, m_transferTimeoutMs,
         [cb](const Reply &r) { r.ok ? cb(true, {}) : cb(false, nonEmptyBodyError(r)); });
}

void KestorTagClient::createUdt(QObject *receiver, const UdtDefinition &definition, Callback<> cb)
{
    send(receiver, "POST", QStringLiteral("/api/udts"), {}, udtDefinitionToJson(definition), Layout::Compact, m_transferTimeoutMs,
         [cb](const Reply &r) { r.ok ? cb(true, {}) : cb(false, nonEmptyBodyError(r)); });
}

void KestorTagClient::createUdtInstance(QObject *receiver, const QString &path, const QString &udtType, Callback<> cb)
{
    send(receiver, "POST", QStringLiteral("/api/udts/instances"), {},
         QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("udtType"), udtType}}, Layout::Compact, m_transferTimeoutMs,
         [cb](const Reply &r) { r.ok ? cb(true, {}) : cb(false, nonEmptyBodyError(r)); });
}

// The bool passed on success is the gateway's persisted flag. It is false when the answer lacks
// the flag, so a caller can see a true success together with a false persisted.
void KestorTagClient::deleteTag(QObject *receiver, const QString &path, Callback<bool> cb)
{
    send(receiver, "DELETE", QStringLiteral("/api/tags/") + kestornet::encodeSegment(path), {}, {}, Layout::Compact,
         m_transferTimeoutMs, [cb](const Reply &r) {
             r.ok ? cb(true, flag(looseObject(r), "persisted"), {}) : cb(false, false, nonEmptyBodyError(r));
         });
}

void KestorTagClient::deleteUdt(QObject *receiver, const QString &name, Callback<> cb)
{
    send(receiver, "DELETE", QStringLiteral("/api/udts/") + kestornet::encodeSegment(name), {}, {}, Layout::Compact,
         m_transferTimeoutMs, [cb](const Reply &r) { r.ok ? cb(true, {}) : cb(false, nonEmptyBodyError(r)); });
}

// The path travels as a query item here, whereas deleteTag puts it into the URL as an encoded
// segment.
void KestorTagClient::deleteUdtInstance(QObject *receiver, const QString &path, Callback<> cb)
{
    send(receiver, "DELETE", QStringLiteral("/api/udts/instances"), {Query{QStringLiteral("path"), path, false}}, {},
         Layout::Compact, m_transferTimeoutMs, [cb](const Reply &r) { r.ok ? cb(true, {}) : cb(false, nonEmptyBodyError(r)); });
}

void KestorTagClient::exportTagConfig(QObject *receiver, const QString &provider, const QString &prefix,
                                      Callback<QJsonArray> cb)
{
    QList<Query> query{Query{QStringLiteral("provider"), provider, false}};
    // Without a prefix only the provider limits the export.
    if (!prefix.isEmpty())
        query << Query{QStringLiteral("prefix"), prefix, true};
    send(receiver, "GET", QStringLiteral("/api/config/tags/export"), query, {}, Layout::Compact, 15000,
         [cb](const Reply &r) {
             if (!r.ok)
                 return cb(false, {}, nonEmptyBodyError(r));
             QString error;
             // A missing tags array is a failure here, not an empty result. Otherwise a malformed
             // answer would pass for an export of a provider without tags.
             const auto tags = strictArray(r, "tags", QStringLiteral("Invalid export JSON: "), error);
             tags ? cb(true, *tags, {}) : cb(false, {}, error);
         });
}

void KestorTagClient::fetchDevices(QObject *receiver, Callback<QList<DeviceInfo>> cb)
{
    send(receiver, "GET", QStringLiteral("/api/devices"), {}, {}, Layout::Compact, m_transferTimeoutMs, [cb](const Reply &r) {
        if (!r.ok)
            return cb(false, {}, devicePermissionError(r));
        const QJsonDocument &doc = r.json;
        if (!doc.isObject())
            return cb(false, {}, QStringLiteral("Invalid devices JSON"));
        QList<DeviceInfo> devices;
        // A missing devices array reads as no devices, as with the nodes of browseDevice.
        for (const QJsonValue &v : doc.object().value(QStringLiteral("devices")).toArray()) {
            const QJsonObject o = v.toObject();
            devices << DeviceInfo{textField(o, "name"), textField(o, "driver"), textField(o, "endpoint"), textField(o, "protocol"),
                                  flag(o, "connected")};
        }
        cb(true, devices, {});
    });
}

void KestorTagClient::fetchHistorianConnections(QObject *receiver, Callback<QJsonArray> cb)
{
    send(receiver, "GET", QStringLiteral("/api/config/historian/connections"), {}, {}, Layout::Compact, m_transferTimeoutMs,
         [cb](const Reply &r) {
             // The answer is a bare array, not an object with a named one. A body of another shape
             // gives an empty array and still counts as a success.
             r.ok ? cb(true, r.json.array(), {}) : cb(false, {}, nonEmptyBodyError(r));
         });
}

void KestorTagClient::fetchProviders(QObject *receiver, Callback<QStringList> cb)
{
    send(receiver, "GET", QStringLiteral("/api/providers"), {}, {}, Layout::Compact, m_transferTimeoutMs, [cb](const Reply &r) {
        if (!r.ok)
            return cb(false, {}, nonEmptyBodyError(r));
        const QJsonDocument &doc = r.json;
        if (!doc.isObject())
            return cb(false, {}, QStringLiteral("Invalid providers JSON"));
        cb(true, stringForms(doc.object().value(QStringLiteral("providers")).toArray()), {});
    });
}

// Asks for the project as a whole and keeps only its providers member. A project without one gives
// an empty array; only an answer that is not an object fails.
void KestorTagClient::fetchProjectProviders(QObject *receiver, const QString &project, Callback<QJsonArray> cb)
{
    send(receiver, "GET", QStringLiteral("/api/projects/") + kestornet::encodeSegment(project), {}, {}, Layout::Compact,
         15000, [cb](const Reply &r) {
             if (!r.ok)
                 return cb(false, {}, nonEmptyBodyError(r));
             if (!r.json.isObject())
                 return cb(false, {}, QStringLiteral("Invalid project JSON"));
             cb(true, r.json.object().value(QStringLiteral("providers")).toArray(), {});
         });
}

void KestorTagClient::fetchTagConfig(QObject *receiver, const QString &path, Callback<QJsonObject, bool> cb)
{
    send(receiver, "GET", QStringLiteral("/api/config/tags/") + kestornet::encodeSegment(path), {}, {}, Layout::Compact,
         m_transferTimeoutMs, [cb](const Reply &r) {
             if (!r.ok)
                 return cb(false, {}, false, nonEmptyBodyError(r));
             // An undeclared tag still answers with an (empty) "tag" object.
             const QJsonObject answer = looseObject(r);
             // The bool tells a declared tag from one that exists without a configuration. Callers
             // must test it and not whether the object is empty, since a successful answer can
             // carry an empty one.
             cb(true, answer.value(QStringLiteral("tag")).toObject(), flag(answer, "declared"), {});
         });
}

void KestorTagClient::fetchTagGroups(QObject *receiver, Callback<QJsonArray> cb)
{
    send(receiver, "GET", QStringLiteral("/api/config/tag-groups"), {}, {}, Layout::Compact, m_transferTimeoutMs,
         [cb](const Reply &r) {
             r.ok ? cb(true, looseObject(r).value(QStringLiteral("groups")).toArray(), {})
                  : cb(false, {}, nonEmptyBodyError(r));
         });
}

void KestorTagClient::fetchTagMembers(QObject *receiver, Callback<QJsonArray> cb)
{
    send(receiver, "GET", QStringLiteral("/api/tags/members"), {}, {}, Layout::Compact, m_transferTimeoutMs, [cb](const Reply &r) {
        r.ok ? cb(true, looseObject(r).value(QStringLiteral("members")).toArray(), {})
             : cb(false, {}, nonEmptyBodyError(r));
    });
}

void KestorTagClient::readTag(QObject *receiver, const QString &path, Callback<QJsonObject> cb)
{
    send(receiver, "GET", QStringLiteral("/api/tags/") + kestornet::encodeSegment(path), {}, {}, Layout::Compact, m_transferTimeoutMs,
         [cb](const Reply &r) { r.ok ? cb(true, looseObject(r), {}) : cb(false, {}, nonEmptyBodyError(r)); });
}

void KestorTagClient::fetchUdts(QObject *receiver, Callback<QList<UdtDefinition>> cb)
{
    send(receiver, "GET", QStringLiteral("/api/udts"), {}, {}, Layout::Compact, m_transferTimeoutMs, [cb](const Reply &r) {
        if (!r.ok)
            return cb(false, {}, nonEmptyBodyError(r));
        QString error;
        const auto definitions = strictArray(r, "definitions", QStringLiteral("Invalid UDT definitions JSON: "), error);
        // One malformed answer fails the whole call, so callers never get a partial list for it.
        if (!definitions)
            return cb(false, {}, error);
        QList<UdtDefinition> out;
        for (const QJsonValue &v : *definitions) {
            const QJsonObject o = v.toObject();
            // A missing or non-integer count becomes 0. The revision is what a caller can later
            // hand to updateUdt as basedOn.
            out << UdtDefinition{textField(o, "name"), textField(o, "description"),
                                 membersOf(o.value(QStringLiteral("members")).toArray()),
                                 o.value(QStringLiteral("instanceCount")).toInt(0), textField(o, "revision")};
        }
        cb(true, out, {});
    });
}

void KestorTagClient::fetchUdtInstances(QObject *receiver, Callback<QList<UdtInstance>> cb)
{
    send(receiver, "GET", QStringLiteral("/api/udts/instances"), {}, {}, Layout::Compact, m_transferTimeoutMs, [cb](const Reply &r) {
        if (!r.ok)
            return cb(false, {}, nonEmptyBodyError(r));
        QString error;
        const auto instances = strictArray(r, "instances", QStringLiteral("Invalid UDT instances JSON: "), error);
        if (!instances)
            return cb(false, {}, error);
        QList<UdtInstance> out;
        for (const QJsonValue &v : *instances) {
            const QJsonObject o = v.toObject();
            // An instance is addressed by its path in the other calls, so an entry without one is
            // dropped. The list can therefore be shorter than the array in the answer.
            if (!textField(o, "path").isEmpty())
                out << UdtInstance{textField(o, "path"), textField(o, "udtType"), o.value(QStringLiteral("overrides")).toObject()};
        }
        cb(true, out, {});
    });
}

void KestorTagClient::importTags(QObject *receiver, const QString &provider, const QString &collision,
                                 const QJsonArray &tags, Callback<QList<TagImportOutcome>, QStringList> cb)
{
    send(receiver, "POST", QStringLiteral("/api/config/tags/import"), {},
         QJsonObject{{QStringLiteral("provider"), provider},
                     {QStringLiteral("collision"), collision},
                     {QStringLiteral("tags"), tags}},
         Layout::Indented, 30000, [cb](const Reply &r) {
             // Must come before the test of ok, because a 409 is a failed reply too and would
             // otherwise end as a general refusal. The error text stays empty on purpose: the
             // callback learns of collisions from the list, as in false, no results, ["A", "B"],
             // "".
             if (r.status == 409) {
                 QStringList collisions;
                 // An element that is not text leaves an empty string, so the number of collisions
                 // stays right.
                 for (const QJsonValue &v : looseObject(r).value(QStringLiteral("collisions")).toArray())
                     collisions << (v.isString() ? v.toString() : QString());
                 return cb(false, {}, collisions, {});
             }
             if (!r.ok)
                 return cb(false, {}, {}, importRefusalText(r));
             QList<TagImportOutcome> results;
             for (const QJsonValue &v : looseObject(r).value(QStringLiteral("results")).toArray()) {
                 const QJsonObject o = v.toObject();
                 // The gateway says why a tag was skipped or failed under "reason", a warning under "error".
                 const QString error = textField(o, "error");
                 // Success covers the request, not each tag: an accepted import can still hold
                 // tags that were skipped or failed, so callers must go through the outcomes. When
                 // both texts are present, the one under "error" wins.
                 results << TagImportOutcome{textField(o, "path"), textField(o, "outcome"),
                                             kestornet::shownReplyText(error.isEmpty() ? textField(o, "reason") : error)};
             }
             cb(true, results, {}, {});
         });
}

// Sends just the members in the patch. The bool passed on success is the gateway's created flag,
// false when the answer lacks it.
void KestorTagClient::patchTagConfig(QObject *receiver, const QString &path, const QJsonObject &patch, Callback<bool> cb)
{
    send(receiver, "PATCH", QStringLiteral("/api/config/tags/") + kestornet::encodeSegment(path), {}, patch,
         Layout::Indented, m_transferTimeoutMs, [cb](const Reply &r) {
             r.ok ? cb(true, flag(looseObject(r), "created"), {}) : cb(false, false, nonEmptyBodyError(r));
         });
}

// Asks what promoteFolderToUdt would work with and changes nothing itself. Each node's subPath and
// suggestedName correspond to the pairs that call takes, so a caller can show them for editing and
// pass them back.
void KestorTagClient::previewFolderToUdt(QObject *receiver, const QString &folderPath,
                                         Callback<QList<FolderPromotionPreviewNode>> cb)
{
    send(receiver, "GET", QStringLiteral("/api/udts/from-folder/preview"),
         {Query{QStringLiteral("folderPath"), folderPath, false}}, {}, Layout::Compact, m_transferTimeoutMs, [cb](const Reply &r) {
             if (!r.ok)
                 return cb(false, {}, nonEmptyBodyError(r));
             QString error;
             const auto nodes = strictArray(r, "nodes", QStringLiteral("Invalid folder promotion preview JSON: "), error);
             if (!nodes)
                 return cb(false, {}, error);
             QList<FolderPromotionPreviewNode> out;
             for (const QJsonValue &v : *nodes) {
                 const QJsonObject o = v.toObject();
                 out << FolderPromotionPreviewNode{textField(o, "subPath"), textField(o, "suggestedName"),
                                                   membersOf(o.value(QStringLiteral("members")).toArray())};
             }
             cb(true, out, {});
         });
}

void KestorTagClient::promoteFolderToUdt(QObject *receiver, const QString &folderPath, const QString &udtName,
                                         const QList<QPair<QString, QString>> &subDefinitions, bool replaceWithInstance,
                                         Callback<> cb)
{
    QJsonArray subs;
    // The first of a pair is the sub path and the second the UDT name: ("Motor", "MotorType")
    // becomes subPath "Motor" with udtName "MotorType". With no pairs an empty array is still
    // sent.
    for (const auto &pair : subDefinitions)
        subs.append(QJsonObject{{QStringLiteral("subPath"), pair.first}, {QStringLiteral("udtName"), pair.second}});
    send(receiver, "POST", QStringLiteral("/api/udts/from-folder"), {},
         QJsonObject{{QStringLiteral("folderPath"), folderPath},
                     {QStringLiteral("udtName"), udtName},
                     {QStringLiteral("subDefinitions"), subs},
                     {QStringLiteral("replaceWithInstance"), replaceWithInstance}},
         Layout::Compact, m_transferTimeoutMs, [cb](const Reply &r) { r.ok ? cb(true, {}) : cb(false, nonEmptyBodyError(r)); });
}

void KestorTagClient::renameTag(QObject *receiver, const QString &oldPath, const QString &newPath, Callback<bool, bool> cb)
{
    send(receiver, "POST", QStringLiteral("/api/tags/rename"), {},
         QJsonObject{{QStringLiteral("oldPath"), oldPath}, {QStringLiteral("newPath"), newPath}}, Layout::Compact, m_transferTimeoutMs,
         [cb](const Reply &r) {
             if (!r.ok)
                 return cb(false, false, false, nonEmptyBodyError(r));
             const QJsonObject reply = looseObject(r);
             const bool folder = reply.value(QStringLiteral("kind")).toString() == QLatin1String("folder");
             // The default of -1 keeps a missing count apart from a real 0, so only an answer that
             // says no tags moved counts as a rename of bare folders.
             const bool onlyFolders = folder && reply.value(QStringLiteral("tagsMoved")).toInt(-1) == 0;
             // Renaming a folder without tags leaves no tag to persist, so it is reported as
             // persisted even if the flag is false: kind "folder", tagsMoved 0 and persisted false
             // give true, true, true. With tagsMoved 3 the flag decides.
             cb(true, flag(reply, "persisted") || onlyFolders, folder, {});
         });
}

void KestorTagClient::renameUdtInstance(QObject *receiver, const QString &oldPath, const QString &newPath, Callback<> cb)
{
    send(receiver, "POST", QStringLiteral("/api/udts/instances/rename"), {},
         QJsonObject{{QStringLiteral("oldPath"), oldPath}, {QStringLiteral("newPath"), newPath}}, Layout::Compact, m_transferTimeoutMs,
         [cb](const Reply &r) { r.ok ? cb(true, {}) : cb(false, nonEmptyBodyError(r)); });
}

void KestorTagClient::saveTagGroups(QObject *receiver, const QJsonArray &groups, bool reassignOrphansToDefault,
                                    Callback<QStringList> cb)
{
    QJsonObject body{{QStringLiteral("groups"), groups}};
    // The key is sent only when true, so a plain save leaves the decision about orphaned tags to
    // the gateway, which may answer 409.
    if (reassignOrphansToDefault)
        body.insert(QStringLiteral("reassignOrphansToDefault"), true);
    send(receiver, "PUT", QStringLiteral("/api/config/tag-groups"), {}, body, Layout::Indented, m_transferTimeoutMs,
         [cb](const Reply &r) {
             // Tested before ok, since a 409 is a failed reply. The text "orphaned" is a fixed
             // marker for the caller, not a message to show, and must stay as it is and
             // untranslated; the tags concerned are in the list.
             if (r.status == 409)
                 return cb(false, stringForms(looseObject(r).value(QStringLiteral("orphanedTags")).toArray()),
                           QStringLiteral("orphaned"));
             r.ok ? cb(true, {}, {}) : cb(false, {}, nonEmptyBodyError(r));
         });
}

void KestorTagClient::searchTags(QObject *receiver, const QString &query, Callback<QList<TagBrowseEntry>, bool> cb)
{
    send(receiver, "GET", QStringLiteral("/api/tags/search"), {Query{QStringLiteral("q"), query, true}}, {},
         Layout::Compact, m_transferTimeoutMs,
         [cb](const Reply &r) {
             if (!r.ok)
                 return cb(false, {}, false, nonEmptyBodyError(r));
             if (!r.listError.isEmpty())
                 return cb(false, {}, false, r.listError);
             // The second value tells the caller that the list is incomplete, either because the
             // gateway said so or because it was cut at the cap in readListing.
             cb(true, r.entries, r.truncated, {});
         },
         [](Reply &r) { readListing(r, "matches", QStringLiteral("Invalid search JSON: "), kMaxSearchMatches); });
}

// The body is the overrides object itself, without a wrapper, and the instance is named in the
// query. An empty object is still sent as a body.
void KestorTagClient::setUdtInstanceOverrides(QObject *receiver, const QString &instancePath,
                                              const QJsonObject &overrides, Callback<> cb)
{
    send(receiver, "PUT", QStringLiteral("/api/udts/instances/overrides"),
         {Query{QStringLiteral("path"), instancePath, false}}, overrides, Layout::Compact, m_transferTimeoutMs,
         [cb](const Reply &r) { r.ok ? cb(true, {}) : cb(false, nonEmptyBodyError(r)); });
}

// The URL holds the name the UDT is known by and the body the name in the definition, so the two
// can differ.
void KestorTagClient::updateUdt(QObject *receiver, const QString &name, const UdtDefinition &definition, Callback<bool> cb,
                                const QString &basedOn)
{
    QJsonObject body = udtDefinitionToJson(definition);
    // Without a revision the key is absent, and the request does not say which state of the UDT
    // the edit started from.
    if (!basedOn.isEmpty())
        body.insert(QStringLiteral("revision"), basedOn);
    send(receiver, "PUT", QStringLiteral("/api/udts/") + kestornet::encodeSegment(name), {}, body, Layout::Compact,
         m_transferTimeoutMs, [cb](const Reply &r) {
             if (r.ok)
                 return cb(true, false, {});
             // A 409 alone is not enough: only the code UDT_CHANGED means that somebody else's
             // change came in between. Any other 409 is reported as an ordinary failure, with
             // changed false. The error text is passed in both cases.
             const bool changed = r.status == 409 && r.json.isObject()
                                  && r.json.object().value(QStringLiteral("code")).toString() == QLatin1String("UDT_CHANGED");
             cb(false, changed, nonEmptyBodyError(r));
         });
}

void KestorTagClient::validateTags(QObject *receiver, const QStringList &paths, Callback<QStringList> cb)
{
    send(receiver, "POST", QStringLiteral("/api/tags/validate"), {},
         QJsonObject{{QStringLiteral("paths"), QJsonArray::fromStringList(paths)}}, Layout::Compact, m_transferTimeoutMs,
         [cb](const Reply &r) {
             if (!r.ok)
                 return cb(false, {}, nonEmptyBodyError(r));
             QString error;
             // The answer lists the paths that were not found, so an empty list is the good
             // result. That is why a missing array has to be an error: read as empty, it would
             // declare every path valid.
             const auto missing = strictArray(r, "missing", QStringLiteral("Invalid validate JSON: "), error);
             missing ? cb(true, stringForms(*missing), {}) : cb(false, {}, error);
         });
}

void KestorTagClient::writeMemberValue(QObject *receiver, const QString &tagPath, const QString &member,
                                       const QJsonValue &value, Callback<bool> cb)
{
    // A member is addressed as part of the tag path: "Line1/Motor" and "Speed" become
    // "Line1/Motor.Speed", which writeTagValue then encodes as one segment.
    writeTagValue(receiver, tagPath + QLatin1Char('.') + member, value, std::move(cb));
}

void KestorTagClient::writeTagValue(QObject *receiver, const QString &path, const QJsonValue &value, Callback<bool> cb)
{
    // The value is wrapped in an object because send takes only objects as a body, while a tag's
    // value may be a bare number, text or boolean.
    send(receiver, "POST", QStringLiteral("/api/tags/") + kestornet::encodeSegment(path), {},
         QJsonObject{{QStringLiteral("value"), value}}, Layout::Indented, m_transferTimeoutMs, [cb](const Reply &r) {
             r.ok ? cb(true, flag(looseObject(r), "persisted"), {}) : cb(false, false, nonEmptyBodyError(r));
         });
}

KestorTagClient::~KestorTagClient()
{
    // Replies still in flight report nowhere.
    for (QNetworkReply *reply : m_manager.findChildren<QNetworkReply *>()) {
        // Must come before abort, which emits finished at once. The guarded pointer would not stop
        // the handler, as it is cleared only later, in the QObject destructor. This also removes
        // the deleteLater connection, so the replies are freed with m_manager, whose children they
        // are.
        reply->disconnect();
        reply->abort();
    }
}

} // namespace ostrel::tessan
