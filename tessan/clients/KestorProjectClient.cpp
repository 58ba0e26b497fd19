#include "clients/KestorProjectClient.h"
#include "model/JsonFields.h"

#include "clients/ISessionTokens.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QRegularExpression>

#include <memory>

namespace ostrel::tessan {

namespace {

constexpr int kTimeoutMs = 10000;
constexpr int kTemplateSaveTimeoutMs = 60000;
constexpr int kProjectSaveTimeoutMs = 15000;

QJsonObject bodyObject(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object();
}

QString replyErrorMessage(QNetworkReply *reply, const QByteArray &body)
{
    const QString fromBody = kestornet::jsonErrorMember(body);
    return fromBody.isEmpty() ? kestornet::replyErrorText(reply) : fromBody;
}

bool succeeded(QNetworkReply *reply)
{
    return reply->error() == QNetworkReply::NoError;
}

QByteArray decodeThumbnail(const QString &value)
{
    if (value.isEmpty())
        return {};
    QString data = value;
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
    if (!allowed.match(name).hasMatch())
        return QStringLiteral("A project name can use only the letters A-Z (ASCII, no accents), digits, spaces, hyphens, "
                              "underscores and periods.");
    // Only A-Z fold: a Unicode fold would match letters such as the Kelvin sign.
    const QByteArray folded = name.toLatin1().toLower();
    for (const QString &existing : existingNames) {
        if (existing == currentName && !currentName.isEmpty())
            continue;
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
    watchRefusedTokens(m_manager, this, &m_tokens, [this] { emit authExpired(); });
}

KestorProjectClient::KestorProjectClient(const QString &baseUrl, ISessionTokens *session, QObject *parent)
    : KestorProjectClient(baseUrl, QString(), parent)
{
    m_tokens = ClientTokens(session, QString());
}

QNetworkReply *KestorProjectClient::get(const QString &path)
{
    return m_manager.get(authorizedRequest(m_baseUrl, path, m_tokens.token(), kTimeoutMs, false));
}

QNetworkReply *KestorProjectClient::post(const QString &path, const QJsonObject &body, int timeoutMs)
{
    return m_manager.post(authorizedRequest(m_baseUrl, path, m_tokens.token(), timeoutMs, true),
                          QJsonDocument(body).toJson(QJsonDocument::Compact));
}

void KestorProjectClient::onFinished(QNetworkReply *reply,
                                     std::function<void(QNetworkReply *, const QByteArray &)> handler)
{
    kestornet::capReply(reply, kestornet::kMaxReplyBytes);
    connect(reply, &QNetworkReply::finished, this, [reply, handler = std::move(handler)] {
        reply->deleteLater();
        // A reply aborted by its time-out or the size cap is closed: it has no body to read.
        handler(reply, reply->isOpen() ? reply->read(kestornet::kMaxReplyBytes) : QByteArray());
    });
}

void KestorProjectClient::fetchProjects(ProjectsCallback cb)
{
    onFinished(get(QStringLiteral("/api/projects")), [cb](QNetworkReply *reply, const QByteArray &body) {
        if (!succeeded(reply))
            return cb(false, {}, replyErrorMessage(reply, body));
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        if (!doc.isArray())
            return cb(false, {}, QStringLiteral("Unexpected response (not a JSON array)"));
        QList<ProjectSummary> list;
        for (const QJsonValue &v : doc.array()) {
            const QJsonObject p = v.toObject();
            const QString name = textField(p, "name").trimmed();
            if (!name.isEmpty())
                list << ProjectSummary{name, textField(p, "description"), textField(p, "updatedAt")};
        }
        cb(true, list, {});
    });
}

void KestorProjectClient::fetchRoles(RolesCallback cb)
{
    onFinished(get(QStringLiteral("/api/config/roles")), [cb](QNetworkReply *reply, const QByteArray &body) {
        if (!succeeded(reply))
            return cb(false, {}, kestornet::replyErrorText(reply));
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        if (!doc.isObject() || !doc.object().value(QStringLiteral("roles")).isArray())
            return cb(false, {}, QStringLiteral("Unexpected response (no roles array)"));
        QVariantList roles;
        for (const QJsonValue &v : doc.object().value(QStringLiteral("roles")).toArray()) {
            const QJsonObject role = v.toObject();
            QStringList capabilities;
            for (const QJsonValue &c : role.value(QStringLiteral("capabilities")).toArray())
                capabilities << (c.isString() ? c.toString() : QString());
            roles << QVariantMap{{QStringLiteral("name"), textField(role, "name")},
                                 {QStringLiteral("capabilities"), capabilities}};
        }
        cb(true, roles, {});
    });
}

void KestorProjectClient::fetchScreenTemplates(ScreenTemplatesCallback cb)
{
    onFinished(get(QStringLiteral("/api/screen-templates")), [cb](QNetworkReply *reply, const QByteArray &body) {
        if (!succeeded(reply))
            return cb(false, {}, replyErrorMessage(reply, body));
        QList<ScreenTemplateInfo> list;
        for (const QJsonValue &v : bodyObject(body).value(QStringLiteral("templates")).toArray()) {
            const QJsonObject t = v.toObject();
            const QString id = textField(t, "id");
            if (id.isEmpty())
                continue;
            QStringList placeholders;
            for (const QJsonValue &p : t.value(QStringLiteral("placeholders")).toArray())
                placeholders << (p.isString() ? p.toString() : QString());
            list << ScreenTemplateInfo{id, textField(t, "name", id), textField(t, "description"), placeholders};
        }
        cb(true, list, {});
    });
}

void KestorProjectClient::fetchScreenTemplate(const QString &id, ObjectCallback cb)
{
    onFinished(get(QStringLiteral("/api/screen-templates/") + kestornet::encodeSegment(id.trimmed())),
               [cb](QNetworkReply *reply, const QByteArray &body) {
                   if (!succeeded(reply))
                       return cb(false, {}, replyErrorMessage(reply, body));
                   cb(true, bodyObject(body), {});
               });
}

void KestorProjectClient::fetchProjectTemplates(ProjectTemplatesCallback cb)
{
    onFinished(get(QStringLiteral("/api/project-templates")), [this, cb](QNetworkReply *reply, const QByteArray &body) {
        if (!succeeded(reply))
            return cb(false, {}, replyErrorMessage(reply, body));
        struct Shared {
            QList<home::TemplateEntry> entries;
            int pending = 0;
        };
        auto shared = std::make_shared<Shared>();
        for (const QJsonValue &v : bodyObject(body).value(QStringLiteral("templates")).toArray()) {
            home::TemplateEntry entry = home::templateEntryFromJson(v.toObject());
            if (!entry.id.isEmpty())
                shared->entries << entry;
        }
        for (const home::TemplateEntry &entry : std::as_const(shared->entries))
            if (entry.hasThumbnail && entry.thumbnail.isEmpty())
                ++shared->pending;
        if (shared->pending == 0)
            return cb(true, shared->entries, {});
        for (qsizetype i = 0; i < shared->entries.size(); ++i) {
            const home::TemplateEntry &entry = shared->entries.at(i);
            if (!entry.hasThumbnail || !entry.thumbnail.isEmpty())
                continue;
            onFinished(get(QStringLiteral("/api/project-templates/%1/thumbnail").arg(kestornet::encodeSegment(entry.id))),
                       [shared, i, cb](QNetworkReply *thumb, const QByteArray &bytes) {
                           if (succeeded(thumb))
                               shared->entries[i].thumbnail = bytes;
                           if (--shared->pending == 0)
                               cb(true, shared->entries, {});
                       });
        }
    });
}

void KestorProjectClient::fetchProjectTemplateChoices(ChoicesCallback cb)
{
    onFinished(get(QStringLiteral("/api/project-templates")), [cb](QNetworkReply *reply, const QByteArray &body) {
        if (!succeeded(reply))
            return cb(false, {}, replyErrorMessage(reply, body));
        QList<QPair<QString, QString>> choices;
        for (const QJsonValue &v : bodyObject(body).value(QStringLiteral("templates")).toArray()) {
            const QJsonObject t = v.toObject();
            const QString id = textField(t, "id");
            if (id.isEmpty())
                continue;
            QString label = textField(t, "name", id);
            const int count = t.value(QStringLiteral("screenCount")).toInt(0);
            if (count > 0)
                label += QStringLiteral(" (%1 screen%2)").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
            choices << qMakePair(id, label);
        }
        cb(true, choices, {});
    });
}

void KestorProjectClient::fetchPaletteTemplates(ObjectListCallback cb)
{
    onFinished(get(QStringLiteral("/api/palette-templates")), [cb](QNetworkReply *reply, const QByteArray &body) {
        if (!succeeded(reply))
            return cb(false, {}, replyErrorMessage(reply, body));
        QList<QJsonObject> list;
        for (const QJsonValue &v : bodyObject(body).value(QStringLiteral("templates")).toArray())
            if (v.isObject() && !textField(v.toObject(), "id").isEmpty())
                list << v.toObject();
        cb(true, list, {});
    });
}

void KestorProjectClient::fetchPaletteTemplate(const QString &id, ObjectCallback cb)
{
    onFinished(get(QStringLiteral("/api/palette-templates/") + kestornet::encodeSegment(id.trimmed())),
               [cb](QNetworkReply *reply, const QByteArray &body) {
                   if (!succeeded(reply))
                       return cb(false, {}, replyErrorMessage(reply, body));
                   cb(true, bodyObject(body), {});
               });
}

void KestorProjectClient::fetchPaletteTemplateThumbnail(const QString &id, BytesCallback cb)
{
    onFinished(get(QStringLiteral("/api/palette-templates/%1/thumbnail").arg(kestornet::encodeSegment(id.trimmed()))),
               [cb](QNetworkReply *reply, const QByteArray &body) {
                   const bool ok = succeeded(reply) && !body.isEmpty();
                   cb(ok, ok ? body : QByteArray());
               });
}

void KestorProjectClient::deletePaletteTemplate(const QString &id, ResultCallback cb)
{
    QNetworkReply *reply = m_manager.deleteResource(authorizedRequest(
        m_baseUrl, QStringLiteral("/api/palette-templates/") + kestornet::encodeSegment(id.trimmed()), m_tokens.token(),
        kTimeoutMs, false));
    onFinished(reply, [cb](QNetworkReply *r, const QByteArray &body) {
        if (!succeeded(r))
            return cb(false, replyErrorMessage(r, body));
        cb(true, {});
    });
}

void KestorProjectClient::saveTemplate(const QString &path, const QJsonObject &json, bool overwrite, StatusCallback cb)
{
    const QString target = overwrite ? path + QStringLiteral("?overwrite=true") : path;
    onFinished(post(target, json, kTemplateSaveTimeoutMs), [cb](QNetworkReply *reply, const QByteArray &body) {
        const qint32 status = kestornet::httpStatus(reply);
        if (!succeeded(reply))
            return cb(false, status, replyErrorMessage(reply, body));
        cb(true, status, textField(bodyObject(body), "id"));
    });
}

void KestorProjectClient::saveProjectTemplate(const QJsonObject &json, bool overwrite, StatusCallback cb)
{
    saveTemplate(QStringLiteral("/api/project-templates"), json, overwrite, std::move(cb));
}

void KestorProjectClient::savePaletteTemplate(const QJsonObject &json, bool overwrite, StatusCallback cb)
{
    saveTemplate(QStringLiteral("/api/palette-templates"), json, overwrite, std::move(cb));
}

void KestorProjectClient::createProjectFromTemplate(const QString &name, const QString &description,
                                                    const QString &templateId, ResultCallback cb)
{
    const QString problem = validateProjectName(name);
    if (!problem.isEmpty())
        return cb(false, problem);
    if (templateId.trimmed().isEmpty())
        return createProject(name, description, QJsonObject{{QStringLiteral("designLanguage"), QStringLiteral("daylight")}},
                             std::move(cb));
    onFinished(get(QStringLiteral("/api/project-templates/") + kestornet::encodeSegment(templateId.trimmed())),
               [this, name, description, cb](QNetworkReply *reply, const QByteArray &data) {
                   if (!succeeded(reply))
                       return cb(false, QStringLiteral("Could not read the project template: ")
                                            + replyErrorMessage(reply, data));
                   const QJsonObject t = bodyObject(data);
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
                   body.insert(QStringLiteral("createdFromTemplate"),
                               QJsonObject{{QStringLiteral("id"), textField(t, "id")},
                                           {QStringLiteral("name"), textField(t, "name")},
                                           {QStringLiteral("source"), textField(t, "source", QStringLiteral("ostrel"))}});
                   createProject(name, description, body, cb);
               });
}

void KestorProjectClient::createProject(const QString &name, const QString &description, QJsonObject body,
                                        ResultCallback cb)
{
    body.insert(QStringLiteral("name"), name.trimmed());
    if (!description.trimmed().isEmpty())
        body.insert(QStringLiteral("description"), description.trimmed());
    if (!body.contains(QStringLiteral("screens")))
        body.insert(QStringLiteral("screens"), QJsonArray());
    onFinished(post(QStringLiteral("/api/projects/%1?createOnly=true").arg(kestornet::encodeSegment(name.trimmed())), body),
               [cb](QNetworkReply *reply, const QByteArray &data) {
                   if (!succeeded(reply))
                       return cb(false, replyErrorMessage(reply, data));
                   cb(true, {});
               });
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
    const QString sent = project.value(QStringLiteral("updatedAt")).toString();
    QJsonObject body = project;
    const auto known = m_revisions.constFind(key);
    if (known != m_revisions.constEnd() && (sent.isEmpty() || sent == known->base))
        body.insert(QStringLiteral("updatedAt"), known->revision);
    onFinished(post(QStringLiteral("/api/projects/") + kestornet::encodeSegment(key), body, kProjectSaveTimeoutMs),
               [this, cb, key, sent](QNetworkReply *reply, const QByteArray &data) {
                   const qint32 status = kestornet::httpStatus(reply);
                   if (!succeeded(reply))
                       return cb(false, status, replyErrorMessage(reply, data));
                   const QString revision = textField(bodyObject(data), "updatedAt");
                   if (!revision.isEmpty())
                       m_revisions.insert(key, SavedRevision{sent, revision});
                   cb(true, status, {});
               });
}

KestorProjectClient::~KestorProjectClient()
{
    // Replies still in flight report nowhere.
    for (QNetworkReply *reply : m_manager.findChildren<QNetworkReply *>()) {
        reply->disconnect();
        reply->abort();
    }
}

} // namespace ostrel::tessan
