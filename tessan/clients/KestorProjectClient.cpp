/*
 * Reads and writes projects, templates and roles on the gateway over HTTP. Public calls build a
 * request with get or post and give the reply to onFinished, with a parse step that runs on a
 * worker and a deliver step that runs on the client's thread; a Read carries the result between
 * them. Some calls chain: the project template list then fetches missing pictures, and creating
 * from a template fetches it before posting the project. m_revisions links one save of a project
 * to the next and is touched on the client's thread only.
 */
#include "clients/KestorProjectClient.h"
#include "model/JsonFields.h"

#include "clients/ISessionTokens.h"
#include "model/OffThread.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QRegularExpression>

#include <memory>

namespace ostrel::tessan {

namespace {

// Template saves get 60 s and project saves 15 s; the other requests use m_transferTimeoutMs.
constexpr int kTemplateSaveTimeoutMs = 60000;
constexpr int kProjectSaveTimeoutMs = 15000;
// The gateway keeps template pictures of at most 512 KB.
constexpr qint64 kMaxThumbnailBytes = 1024 * 1024;
constexpr qsizetype kMaxTemplatePictures = 500;

// Malformed JSON or a top-level array gives an empty object, so a reader using this sees missing
// fields instead of an error. Where the difference matters, as in fetchProjects and fetchRoles,
// the document itself is checked.
QJsonObject bodyObject(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object();
}

// Every answer of this client is read on one worker, one after the other, so the callbacks
// still run in the order the answers came.
struct ProjectAnswers;

} // namespace

// What a finished reply said, taken on the GUI thread; its body is read on the worker.
struct KestorProjectClient::Answer {
    bool ok = false;
    qint32 status = 0;
    QString transportError;
    QByteArray body;

    // Parse steps call this on the worker, which is why the transport's text is copied out of the
    // reply beforehand.
    QString errorMessage() const { return kestornet::shownReplyError(body, transportError); }
};

// What parse hands to deliver. On failure `value` stays default-constructed, so callbacks that
// receive it get an empty list or object. saveTemplate also uses `error` on success, to carry the
// saved id.
template <typename T>
struct KestorProjectClient::Read {
    bool ok = false;
    qint32 status = 0;
    QString error;
    T value{};
};

namespace {

// Gives the picture bytes held in a JSON string, or nothing when it holds none that can be decoded
// here. An empty result matters to fetchProjectTemplates, which then asks for the picture
// separately if the entry says it has one.
QByteArray decodeThumbnail(const QString &value)
{
    if (value.isEmpty())
        return {};
    QString data = value;
    // Tested before the check for periods and slashes, because a data URI's media type contains a
    // slash. In "data:image/png;base64,iVBO" the comma is at index 21, so the text from index 22,
    // "iVBO", is decoded.
    if (value.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) {
        const qsizetype comma = value.indexOf(QLatin1Char(','));
        if (comma < 0)
            return {};
        data = value.mid(comma + 1);
    } else if (value.contains(QLatin1Char('.')) || value.contains(QLatin1Char('/'))) {
        return {};
    }
    return QByteArray::fromBase64(data.toLatin1());
}

} // namespace

namespace home {

// Reads one list entry whose details may sit in a nested "template" object or beside it. The
// nested value wins for source and thumbnail, and the outer one is used when it is empty; a
// missing "template" reads as an empty object and so falls through. The id stays empty when
// absent, and callers drop such entries.
TemplateEntry templateEntryFromJson(const QJsonObject &e)
{
    TemplateEntry entry;
    entry.id = textField(e, "id");
    entry.name = textField(e, "name", entry.id);
    entry.description = textField(e, "description");
    entry.screenCount = e.value(QStringLiteral("screenCount")).toInt(0);
    const QJsonObject inner = e.value(QStringLiteral("template")).toObject();
    QString source = textField(inner, "source");
    if (source.isEmpty())
        source = textField(e, "source");
    // Only "company", in upper or lower case, counts as a company template; an empty or unknown
    // source counts as shipped.
    entry.origin = source.compare(QLatin1String("company"), Qt::CaseInsensitive) == 0 ? TemplateEntry::Company
                                                                                      : TemplateEntry::Shipped;
    QString thumbnail = textField(inner, "thumbnail");
    if (thumbnail.isEmpty())
        thumbnail = textField(e, "thumbnail");
    entry.thumbnail = decodeThumbnail(thumbnail);
    entry.hasThumbnail = e.value(QStringLiteral("hasThumbnail")).toBool(false);
    return entry;
}

} // namespace home

// Returns an empty string when the name can be used, otherwise the message for the first rule it
// breaks. The name is judged trimmed, so callers must send the trimmed form as well, as
// createProject does. The narrower checks come before the general character pattern so that the
// user gets the more exact message: "a/b" is told about the slash, not about the allowed letters.
QString validateProjectName(const QString &proposed, const QStringList &existingNames, const QString &currentName)
{
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9 _.\\-]+$"));
    const QString name = proposed.trimmed();
    if (name.isEmpty())
        return QStringLiteral("A project name is required.");
    // The limit counts characters, not UTF-16 units.
    if (name.toUcs4().size() > 64)
        return QStringLiteral("A project name can be at most 64 characters.");
    if (name.startsWith(QLatin1Char(' ')) || name.endsWith(QLatin1Char(' ')))
        return QStringLiteral("A project name cannot start or end with a space.");
    if (name.startsWith(QLatin1Char('.')))
        return QStringLiteral("A project name cannot start with a period.");
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return QStringLiteral("A project name cannot contain / or \\.");
    // Past this point the name is pure ASCII, which makes the toLatin1() below lossless.
    if (!allowed.match(name).hasMatch())
        return QStringLiteral("A project name can use only the letters A-Z (ASCII, no accents), digits, spaces, hyphens, "
                              "underscores and periods.");
    // Only A-Z fold: a Unicode fold would match letters such as the Kelvin sign.
    const QByteArray folded = name.toLatin1().toLower();
    for (const QString &existing : existingNames) {
        if (existing == currentName && !currentName.isEmpty())
            continue;
        // An existing name with non-ASCII letters has UTF-8 bytes above 127 and can never equal
        // the ASCII-only `folded`. The length test merely skips the conversion for names that
        // cannot match.
        if (existing.size() == name.size() && existing.toUtf8().toLower() == folded)
            return QStringLiteral("A project named '") + existing
                   + QStringLiteral("' already exists (project names are compared ignoring upper and lower case).");
    }
    return {};
}

KestorProjectClient::KestorProjectClient(const QString &baseUrl, const QString &token, QObject *parent)
    : QObject(parent)
    , m_baseUrl(baseUrl)
    , m_tokens(nullptr, token)
{
    // Passes the address of m_tokens, so the session constructor can assign a new value to the
    // same member without setting up the watch again.
    watchRefusedTokens(m_manager, this, &m_tokens, [this] { emit authExpired(); });
}

KestorProjectClient::KestorProjectClient(const QString &baseUrl, ISessionTokens *session, QObject *parent)
    : KestorProjectClient(baseUrl, QString(), parent)
{
    m_tokens = ClientTokens(session, QString());
}

// The token is asked for on each call, so a request made after a refresh carries the new one.
// `path` is used as given: callers encode any id or name in it first.
QNetworkReply *KestorProjectClient::get(const QString &path)
{
    return m_manager.get(authorizedRequest(m_baseUrl, path, m_tokens.token(), m_transferTimeoutMs, false));
}

QNetworkReply *KestorProjectClient::post(const QString &path, const QJsonObject &body, int timeoutMs)
{
    return m_manager.post(authorizedRequest(m_baseUrl, path, m_tokens.token(), timeoutMs, true),
                          QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// The shared route of the replies. `parse` runs on a worker, so it must work from the Answer alone
// and not capture this client; `deliver` runs on the client's thread and may use it, for example
// to start another request. T is named by the caller because it cannot be deduced from the two
// lambdas. `maxBytes` limits both the transfer and what is read from it.
template <typename T, typename Parse, typename Deliver>
void KestorProjectClient::onFinished(QNetworkReply *reply, Parse parse, Deliver deliver, qint64 maxBytes)
{
    kestornet::capReply(reply, maxBytes);
    // Using `this` as context drops the handler when the client is destroyed.
    connect(reply, &QNetworkReply::finished, this, [this, reply, maxBytes, parse = std::move(parse), deliver = std::move(deliver)] {
        reply->deleteLater();
        Answer answer;
        // Status and error text are taken now, since the worker must not touch the reply, which
        // belongs to this thread and is about to be deleted.
        answer.ok = reply->error() == QNetworkReply::NoError;
        answer.status = kestornet::httpStatus(reply);
        answer.transportError = kestornet::replyErrorText(reply);
        // A reply aborted by its time-out or the size cap is closed: it has no body to read.
        if (reply->isOpen())
            answer.body = reply->read(maxBytes);
        // Up to 64 MB (a template list, a template document): read on a worker; the callback runs
        // here, and never once this client is gone.
        const qint32 status = answer.status;
        // `answer` is moved into the worker's lambda, so the failure handler has its own copy of
        // the status.
        runOffThread<Read<T>>(
            this, "reading a project or template answer", [answer = std::move(answer), parse] { return parse(answer); },
            [deliver](const Read<T> &read) {
                // Told once: what the callback throws is only logged.
                offThreadDoneSettled();
                deliver(read);
            },
            [status](const QString &why) {
                // A parse that throws becomes an ordinary failed Read that keeps the HTTP status,
                // so callers need no separate path for it.
                return Read<T>{false, status, QStringLiteral("Could not read the gateway's answer: ") + why, T{}};
            },
            serialQueue<ProjectAnswers>());
    });
}

void KestorProjectClient::fetchProjects(ProjectsCallback cb)
{
    using Projects = QList<ProjectSummary>;
    onFinished<Projects>(
        get(QStringLiteral("/api/projects")),
        [](const Answer &answer) -> Read<Projects> {
            if (!answer.ok)
                return {false, answer.status, answer.errorMessage()};
            const QJsonDocument doc = QJsonDocument::fromJson(answer.body);
            // Unlike the template lists, the projects come as a bare array. Anything else is
            // reported as a failure, so that an odd answer is not shown as having no projects.
            if (!doc.isArray())
                return {false, answer.status, QStringLiteral("Unexpected response (not a JSON array)")};
            Projects list;
            for (const QJsonValue &v : doc.array()) {
                const QJsonObject p = v.toObject();
                const QString name = textField(p, "name").trimmed();
                // Elements that are not objects have no name and are dropped here too.
                if (!name.isEmpty())
                    list << ProjectSummary{name, textField(p, "description"), textField(p, "updatedAt")};
            }
            return {true, answer.status, {}, list};
        },
        [cb](const Read<Projects> &read) { cb(read.ok, read.value, read.error); });
}

void KestorProjectClient::fetchRoles(RolesCallback cb)
{
    onFinished<QVariantList>(
        get(QStringLiteral("/api/config/roles")),
        [](const Answer &answer) -> Read<QVariantList> {
            if (!answer.ok)
                return {false, answer.status, answer.errorMessage()};
            const QJsonDocument doc = QJsonDocument::fromJson(answer.body);
            // A missing or mistyped "roles" is a failure, while an empty array is a valid answer
            // with no roles.
            if (!doc.isObject() || !doc.object().value(QStringLiteral("roles")).isArray())
                return {false, answer.status, QStringLiteral("Unexpected response (no roles array)")};
            QVariantList roles;
            for (const QJsonValue &v : doc.object().value(QStringLiteral("roles")).toArray()) {
                const QJsonObject role = v.toObject();
                QStringList capabilities;
                // A capability that is not a string becomes an empty one instead of being skipped,
                // so the list keeps the length and positions of the JSON array.
                for (const QJsonValue &c : role.value(QStringLiteral("capabilities")).toArray())
                    capabilities << (c.isString() ? c.toString() : QString());
                roles << QVariantMap{{QStringLiteral("name"), textField(role, "name")},
                                     {QStringLiteral("capabilities"), capabilities}};
            }
            return {true, answer.status, {}, roles};
        },
        [cb](const Read<QVariantList> &read) { cb(read.ok, read.value, read.error); });
}

void KestorProjectClient::fetchScreenTemplates(ScreenTemplatesCallback cb)
{
    using Templates = QList<ScreenTemplateInfo>;
    onFinished<Templates>(
        get(QStringLiteral("/api/screen-templates")),
        [](const Answer &answer) -> Read<Templates> {
            if (!answer.ok)
                return {false, answer.status, answer.errorMessage()};
            Templates list;
            // An answer without a "templates" array counts as a success with an empty list.
            for (const QJsonValue &v : bodyObject(answer.body).value(QStringLiteral("templates")).toArray()) {
                const QJsonObject t = v.toObject();
                const QString id = textField(t, "id");
                if (id.isEmpty())
                    continue;
                QStringList placeholders;
                for (const QJsonValue &p : t.value(QStringLiteral("placeholders")).toArray())
                    placeholders << (p.isString() ? p.toString() : QString());
                // The id is passed as the fallback for the name, so a template without one can
                // still be shown and picked.
                list << ScreenTemplateInfo{id, textField(t, "name", id), textField(t, "description"), placeholders};
            }
            return {true, answer.status, {}, list};
        },
        [cb](const Read<Templates> &read) { cb(read.ok, read.value, read.error); });
}

// Hands over the whole object unchecked. A successful answer whose body is not a JSON object
// arrives as true with an empty object, so callers must look for the fields they need.
void KestorProjectClient::fetchObject(const QString &path, ObjectCallback cb)
{
    onFinished<QJsonObject>(
        get(path),
        [](const Answer &answer) -> Read<QJsonObject> {
            if (!answer.ok)
                return {false, answer.status, answer.errorMessage()};
            return {true, answer.status, {}, bodyObject(answer.body)};
        },
        [cb](const Read<QJsonObject> &read) { cb(read.ok, read.value, read.error); });
}

void KestorProjectClient::fetchScreenTemplate(const QString &id, ObjectCallback cb)
{
    // Encoding keeps an id with a slash or question mark within one path segment, where it cannot
    // change which resource is asked for.
    fetchObject(QStringLiteral("/api/screen-templates/") + kestornet::encodeSegment(id.trimmed()), std::move(cb));
}

// Works in two rounds: the list first, then one request for each flagged entry whose picture was
// not inline. The callback waits for the last of these and runs once with the complete list. A
// picture that fails leaves its entry without one and does not fail the list.
void KestorProjectClient::fetchProjectTemplates(ProjectTemplatesCallback cb)
{
    using Entries = QList<home::TemplateEntry>;
    onFinished<Entries>(
        get(QStringLiteral("/api/project-templates")),
        [](const Answer &answer) -> Read<Entries> {
            if (!answer.ok)
                return {false, answer.status, answer.errorMessage()};
            Entries entries;
            for (const QJsonValue &v : bodyObject(answer.body).value(QStringLiteral("templates")).toArray()) {
                home::TemplateEntry entry = home::templateEntryFromJson(v.toObject());
                if (!entry.id.isEmpty())
                    entries << entry;
            }
            return {true, answer.status, {}, entries};
        },
        [this, cb](const Read<Entries> &read) {
            if (!read.ok)
                return cb(false, {}, read.error);
            // Owned jointly by the picture callbacks, so it lives until the last of them is done.
            // They all run on the client's thread, so the counter needs no lock.
            struct Shared {
                Entries entries;
                int pending = 0;
            };
            auto shared = std::make_shared<Shared>();
            shared->entries = read.value;
            // One request a picture: past the first few hundred the rest go without one.
            QList<qsizetype> pictured;
            for (qsizetype i = 0; i < shared->entries.size() && pictured.size() < kMaxTemplatePictures; ++i)
                if (shared->entries.at(i).hasThumbnail && shared->entries.at(i).thumbnail.isEmpty())
                    pictured << i;
            // Set to the full number before the first request goes out, so the count cannot reach
            // zero early. Of three entries where the first has an inline picture and the other two
            // are flagged, `pictured` is {1, 2} and `pending` starts at 2.
            shared->pending = int(pictured.size());
            if (shared->pending == 0)
                return cb(true, shared->entries, {});
            for (const qsizetype i : std::as_const(pictured)) {
                // The reference holds because this loop does not change the list; pictures are
                // written into it later, when their replies are delivered.
                const home::TemplateEntry &entry = shared->entries.at(i);
                onFinished<QByteArray>(
                    get(QStringLiteral("/api/project-templates/%1/thumbnail").arg(kestornet::encodeSegment(entry.id))),
                    [](const Answer &thumb) -> Read<QByteArray> { return {thumb.ok, thumb.status, {}, thumb.body}; },
                    [shared, i, cb](const Read<QByteArray> &thumb) {
                        if (thumb.ok)
                            shared->entries[i].thumbnail = thumb.value;
                        // Counted down for failed pictures as well; otherwise one failure would
                        // leave the caller waiting for ever.
                        if (--shared->pending == 0)
                            cb(true, shared->entries, {});
                    },
                    kMaxThumbnailBytes);
            }
        });
}

// Asks the same address as fetchProjectTemplates but keeps only pairs of id and label, so it needs
// no second round for pictures.
void KestorProjectClient::fetchProjectTemplateChoices(ChoicesCallback cb)
{
    using Choices = QList<QPair<QString, QString>>;
    onFinished<Choices>(
        get(QStringLiteral("/api/project-templates")),
        [](const Answer &answer) -> Read<Choices> {
            if (!answer.ok)
                return {false, answer.status, answer.errorMessage()};
            Choices choices;
            for (const QJsonValue &v : bodyObject(answer.body).value(QStringLiteral("templates")).toArray()) {
                const QJsonObject t = v.toObject();
                const QString id = textField(t, "id");
                if (id.isEmpty())
                    continue;
                QString label = textField(t, "name", id);
                const int count = t.value(QStringLiteral("screenCount")).toInt(0);
                // The count is shown only when it is known and positive: "Packing" with 1 gives
                // "Packing (1 screen)", with 3 "Packing (3 screens)", and with 0 or no count plain
                // "Packing".
                if (count > 0)
                    label += QStringLiteral(" (%1 screen%2)").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
                choices << qMakePair(id, label);
            }
            return {true, answer.status, {}, choices};
        },
        [cb](const Read<Choices> &read) { cb(read.ok, read.value, read.error); });
}

void KestorProjectClient::fetchPaletteTemplates(ObjectListCallback cb)
{
    using Objects = QList<QJsonObject>;
    onFinished<Objects>(
        get(QStringLiteral("/api/palette-templates")),
        [](const Answer &answer) -> Read<Objects> {
            if (!answer.ok)
                return {false, answer.status, answer.errorMessage()};
            Objects list;
            // The objects are passed on whole, with the fields this client does not read; an id is
            // the one thing required of them.
            for (const QJsonValue &v : bodyObject(answer.body).value(QStringLiteral("templates")).toArray())
                if (v.isObject() && !textField(v.toObject(), "id").isEmpty())
                    list << v.toObject();
            return {true, answer.status, {}, list};
        },
        [cb](const Read<Objects> &read) { cb(read.ok, read.value, read.error); });
}

void KestorProjectClient::fetchPaletteTemplate(const QString &id, ObjectCallback cb)
{
    fetchObject(QStringLiteral("/api/palette-templates/") + kestornet::encodeSegment(id.trimmed()), std::move(cb));
}

void KestorProjectClient::fetchPaletteTemplateThumbnail(const QString &id, BytesCallback cb)
{
    onFinished<QByteArray>(
        get(QStringLiteral("/api/palette-templates/%1/thumbnail").arg(kestornet::encodeSegment(id.trimmed()))),
        [](const Answer &answer) -> Read<QByteArray> {
            // An empty body counts as a failure even when the request succeeded, so true always
            // comes with bytes to decode. The callback takes no error text, so none is filled in.
            const bool ok = answer.ok && !answer.body.isEmpty();
            return {ok, answer.status, {}, ok ? answer.body : QByteArray()};
        },
        [cb](const Read<QByteArray> &read) { cb(read.ok, read.value); }, kMaxThumbnailBytes);
}

void KestorProjectClient::deletePaletteTemplate(const QString &id, ResultCallback cb)
{
    QNetworkReply *reply = m_manager.deleteResource(authorizedRequest(
        m_baseUrl, QStringLiteral("/api/palette-templates/") + kestornet::encodeSegment(id.trimmed()), m_tokens.token(),
        m_transferTimeoutMs, false));
    // The bool in Read is a placeholder that is never set; `ok` alone tells whether the deletion
    // worked.
    onFinished<bool>(
        reply,
        [](const Answer &answer) -> Read<bool> {
            return {answer.ok, answer.status, answer.ok ? QString() : answer.errorMessage()};
        },
        [cb](const Read<bool> &read) { cb(read.ok, read.error); });
}

// Shared by both kinds of template. The callback's last argument has two meanings: the saved
// template's id on success, the error message on failure. The id may be empty if the answer has
// none. The status goes along in both cases, so a caller can tell one refusal from another.
void KestorProjectClient::saveTemplate(const QString &path, const QJsonObject &json, bool overwrite, StatusCallback cb)
{
    // The query is appended with a question mark, so `path` must not already contain one.
    const QString target = overwrite ? path + QStringLiteral("?overwrite=true") : path;
    onFinished<bool>(
        post(target, json, kTemplateSaveTimeoutMs),
        [](const Answer &answer) -> Read<bool> {
            if (!answer.ok)
                return {false, answer.status, answer.errorMessage()};
            return {true, answer.status, textField(bodyObject(answer.body), "id")};
        },
        [cb](const Read<bool> &read) { cb(read.ok, read.status, read.error); });
}

void KestorProjectClient::saveProjectTemplate(const QJsonObject &json, bool overwrite, StatusCallback cb)
{
    saveTemplate(QStringLiteral("/api/project-templates"), json, overwrite, std::move(cb));
}

void KestorProjectClient::savePaletteTemplate(const QJsonObject &json, bool overwrite, StatusCallback cb)
{
    saveTemplate(QStringLiteral("/api/palette-templates"), json, overwrite, std::move(cb));
}

// With a template this takes two requests: read the template, then post a project built from it.
// If the first fails, nothing is created. A name that breaks the rules is reported through the
// callback before this call returns, unlike the later results. Existing names are not known here,
// so a clash is not found by this check.
void KestorProjectClient::createProjectFromTemplate(const QString &name, const QString &description,
                                                    const QString &templateId, ResultCallback cb)
{
    const QString problem = validateProjectName(name);
    if (!problem.isEmpty())
        return cb(false, problem);
    // Without a template the project starts from a default design language and an empty screen
    // list, which createProject adds.
    if (templateId.trimmed().isEmpty())
        return createProject(name, description, QJsonObject{{QStringLiteral("designLanguage"), QStringLiteral("daylight")}},
                             std::move(cb));
    onFinished<QJsonObject>(
        get(QStringLiteral("/api/project-templates/") + kestornet::encodeSegment(templateId.trimmed())),
        [](const Answer &answer) -> Read<QJsonObject> {
            if (!answer.ok)
                return {false, answer.status, QStringLiteral("Could not read the project template: ") + answer.errorMessage()};
            const QJsonObject t = bodyObject(answer.body);
            // The body is built up from chosen parts instead of copying the template, so its id,
            // description and thumbnail do not end up as project fields. Each part is taken only
            // when it has the expected JSON type, and left out otherwise. "pageConfigs" changes
            // its key to "pages" on the way.
            QJsonObject body;
            if (t.value(QStringLiteral("screens")).isArray())
                body.insert(QStringLiteral("screens"), t.value(QStringLiteral("screens")));
            if (t.value(QStringLiteral("pageConfigs")).isArray())
                body.insert(QStringLiteral("pages"), t.value(QStringLiteral("pageConfigs")));
            if (t.value(QStringLiteral("sharedPageSettings")).isObject())
                body.insert(QStringLiteral("sharedPageSettings"), t.value(QStringLiteral("sharedPageSettings")));
            if (t.value(QStringLiteral("styleClasses")).isObject())
                body.insert(QStringLiteral("styleClasses"), t.value(QStringLiteral("styleClasses")));
            if (t.value(QStringLiteral("designLanguage")).isString())
                body.insert(QStringLiteral("designLanguage"), t.value(QStringLiteral("designLanguage")));
            // Records which template the project came from; a template that names no source is put
            // down as "ostrel".
            body.insert(QStringLiteral("createdFromTemplate"),
                        QJsonObject{{QStringLiteral("id"), textField(t, "id")},
                                    {QStringLiteral("name"), textField(t, "name")},
                                    {QStringLiteral("source"), textField(t, "source", QStringLiteral("ostrel"))}});
            return {true, answer.status, {}, body};
        },
        [this, name, description, cb](const Read<QJsonObject> &read) {
            if (!read.ok)
                return cb(false, read.error);
            // Name and description were captured by value, because the caller's references may be
            // gone by the time the template arrives.
            createProject(name, description, read.value, cb);
        });
}

// Takes `body` by value and completes it. The name and a non-blank description are inserted last,
// so they replace any the body already had, while "screens" is only filled in when absent: screens
// from a template stay, and a plain project gets [].
void KestorProjectClient::createProject(const QString &name, const QString &description, QJsonObject body,
                                        ResultCallback cb)
{
    body.insert(QStringLiteral("name"), name.trimmed());
    if (!description.trimmed().isEmpty())
        body.insert(QStringLiteral("description"), description.trimmed());
    if (!body.contains(QStringLiteral("screens")))
        body.insert(QStringLiteral("screens"), QJsonArray());
    // The trimmed name goes into both the address and the body, so the two agree: " Hall 2 " is
    // sent as "Hall 2" in each.
    onFinished<bool>(
        post(QStringLiteral("/api/projects/%1?createOnly=true").arg(kestornet::encodeSegment(name.trimmed())), body,
             m_transferTimeoutMs),
        [](const Answer &answer) -> Read<bool> {
            return {answer.ok, answer.status, answer.ok ? QString() : answer.errorMessage()};
        },
        [cb](const Read<bool> &read) { cb(read.ok, read.error); });
}

void KestorProjectClient::fetchProject(const QString &name, ProjectCallback cb)
{
    cb(true, ProjectData{name, {}}, {});
}

void KestorProjectClient::saveProject(const QString &name, const QJsonObject &project, StatusCallback cb)
{
    // The save goes out based on the revision this client saved last, so the gateway refuses it (409) when
    // someone else saved in between, instead of one save silently undoing the other.
    const QString key = name.trimmed();
    // The revision the caller's document carries, which may lag behind: the callback does not
    // return the new revision, so a document kept open goes on carrying the one it was loaded
    // with.
    const QString sent = project.value(QStringLiteral("updatedAt")).toString();
    QJsonObject body = project;
    const auto known = m_revisions.constFind(key);
    // Say the document carries "r1". The first save sends "r1" and gets "r2" back, which is stored
    // with base "r1". The next save of the same document still carries "r1", matches the base, and
    // goes out as "r2". A document reloaded with "r5" does not match and keeps its own revision.
    // One without a revision takes the last known one, or goes without if this client has not
    // saved that project yet.
    if (known != m_revisions.constEnd() && (sent.isEmpty() || sent == known->base))
        body.insert(QStringLiteral("updatedAt"), known->revision);
    onFinished<QString>(
        post(QStringLiteral("/api/projects/") + kestornet::encodeSegment(key), body, kProjectSaveTimeoutMs),
        [](const Answer &answer) -> Read<QString> {
            if (!answer.ok)
                return {false, answer.status, answer.errorMessage()};
            return {true, answer.status, {}, textField(bodyObject(answer.body), "updatedAt")};
        },
        [this, cb, key, sent](const Read<QString> &read) {
            if (!read.ok)
                return cb(false, read.status, read.error);
            // Stores the revision as the caller sent it, not the one substituted above, since the
            // next save is compared with what the document carries. A refused save leaves the
            // record alone, so repeating it sends the same revision again.
            if (!read.value.isEmpty())
                m_revisions.insert(key, SavedRevision{sent, read.value});
            cb(true, read.status, {});
        });
}

KestorProjectClient::~KestorProjectClient()
{
    // Replies still in flight report nowhere.
    for (QNetworkReply *reply : m_manager.findChildren<QNetworkReply *>()) {
        // Must come before abort(), which emits finished() at once and would otherwise run the
        // handler on a client that is being destroyed.
        reply->disconnect();
        reply->abort();
    }
}

} // namespace ostrel::tessan
