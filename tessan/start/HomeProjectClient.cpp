#include "start/HomeProjectClient.h"

#include "ostrel/trust/KestorTlsTrust.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <memory>

namespace ostrel::tessan {

QString validateProjectName(const QString &proposed, const QStringList &existing, const QString &current)
{
    const QString name = proposed.trimmed();
    if (name.isEmpty())
        return QStringLiteral("A project name is required.");
    if (name.toUcs4().size() > 64)
        return QStringLiteral("A project name can be at most 64 characters.");
    if (name.front() == QLatin1Char(' ') || name.back() == QLatin1Char(' '))
        return QStringLiteral("A project name cannot start or end with a space.");
    if (name.front() == QLatin1Char('.'))
        return QStringLiteral("A project name cannot start with a period.");
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return QStringLiteral("A project name cannot contain / or \\.");
    for (const QChar c : name) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == ' ' ||
                        u == '-' || u == '_' || u == '.';
        if (!ok)
            return QStringLiteral("A project name can use only the letters A-Z (ASCII, no accents), digits, spaces, "
                                  "hyphens, underscores and periods.");
    }
    for (const QString &other : existing) {
        if (!current.isEmpty() && other == current)
            continue;
        if (other.compare(name, Qt::CaseInsensitive) == 0)
            return QStringLiteral("A project named '%1' already exists (project names are compared ignoring upper and "
                                  "lower case).")
                .arg(other);
    }
    return {};
}

namespace start {

namespace {
constexpr qint64 kMaxReply = 32 * 1024 * 1024;
}

QString replyErrorText(QNetworkReply *reply, const QByteArray &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (doc.isObject()) {
        const QString error = doc.object().value(QStringLiteral("error")).toString();
        if (!error.isEmpty())
            return error;
    }
    return reply->errorString();
}

HomeProjectClient::HomeProjectClient(const QString &baseUrl, const QString &token, QObject *parent)
    : QObject(parent)
    , m_baseUrl(baseUrl)
    , m_token(token)
    , m_network(new QNetworkAccessManager(this))
{
    KestorTlsTrust::attach(m_network);
}

HomeProjectClient::~HomeProjectClient() = default;

QNetworkReply *HomeProjectClient::send(const QByteArray &verb, const QString &path, const QByteArray &body)
{
    QNetworkRequest request(QUrl(m_baseUrl + path));
    request.setTransferTimeout(kTimeoutMs);
    if (!m_token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    return m_network->sendCustomRequest(request, verb, body);
}

void HomeProjectClient::fetchProjects(ProjectsDone done)
{
    QNetworkReply *reply = send("GET", QStringLiteral("/api/projects"));
    connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
        reply->deleteLater();
        const QByteArray body = reply->read(kMaxReply);
        if (reply->error() != QNetworkReply::NoError)
            return done(false, {}, replyErrorText(reply, body));
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        if (!doc.isArray())
            return done(false, {}, QStringLiteral("Malformed response from Kestor."));
        QList<ProjectSummary> list;
        for (const QJsonValue &v : doc.array()) {
            const QJsonObject o = v.toObject();
            const QString name = o.value(QStringLiteral("name")).toString().trimmed();
            if (name.isEmpty())
                continue;
            list.append({name, o.value(QStringLiteral("description")).toString(),
                         o.value(QStringLiteral("updatedAt")).toString(), o.value(QStringLiteral("screenCount")).toInt()});
        }
        done(true, list, QString());
    });
}

void HomeProjectClient::fetchProjectTemplates(TemplatesDone done)
{
    QNetworkReply *reply = send("GET", QStringLiteral("/api/project-templates"));
    connect(reply, &QNetworkReply::finished, this, [this, reply, done = std::move(done)] {
        reply->deleteLater();
        const QByteArray body = reply->read(kMaxReply);
        if (reply->error() != QNetworkReply::NoError)
            return done(false, {}, replyErrorText(reply, body));
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        const QJsonArray array =
            doc.isObject() ? doc.object().value(QStringLiteral("templates")).toArray() : doc.array();
        auto entries = std::make_shared<QList<TemplateEntry>>();
        QList<int> withThumbnail;
        for (const QJsonValue &v : array) {
            const QJsonObject o = v.toObject();
            TemplateEntry e;
            e.id = o.value(QStringLiteral("id")).toString();
            if (e.id.isEmpty())
                continue;
            e.name = o.value(QStringLiteral("name")).toString();
            if (e.name.isEmpty())
                e.name = e.id;
            e.description = o.value(QStringLiteral("description")).toString();
            e.screenCount = o.value(QStringLiteral("screenCount")).toInt();
            e.source = o.value(QStringLiteral("source")).toString() == QLatin1String("company")
                           ? TemplateEntry::Source::Company
                           : TemplateEntry::Source::Shipped;
            if (o.value(QStringLiteral("hasThumbnail")).toBool())
                withThumbnail.append(static_cast<int>(entries->size()));
            entries->append(e);
        }
        if (withThumbnail.isEmpty())
            return done(true, *entries, QString());
        auto pending = std::make_shared<int>(static_cast<int>(withThumbnail.size()));
        for (int index : withThumbnail) {
            QNetworkReply *thumb = send("GET", QStringLiteral("/api/project-templates/%1/thumbnail")
                                                   .arg(QString::fromLatin1(QUrl::toPercentEncoding(entries->at(index).id))));
            connect(thumb, &QNetworkReply::finished, this, [thumb, index, entries, pending, done] {
                thumb->deleteLater();
                if (thumb->error() == QNetworkReply::NoError)
                    (*entries)[index].thumbnail = thumb->read(4 * 1024 * 1024);
                if (--*pending == 0)
                    done(true, *entries, QString());
            });
        }
    });
}

void HomeProjectClient::postProject(const QString &name, const QByteArray &body, CreateDone done)
{
    QNetworkReply *reply = send("POST",
                                QStringLiteral("/api/projects/%1?createOnly=true")
                                    .arg(QString::fromLatin1(QUrl::toPercentEncoding(name))),
                                body);
    connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
        reply->deleteLater();
        const QByteArray answer = reply->read(kMaxReply);
        if (reply->error() != QNetworkReply::NoError)
            return done(false, replyErrorText(reply, answer));
        done(true, QString());
    });
}

void HomeProjectClient::createProjectFromTemplate(const QString &name, const QString &description,
                                                  const QString &templateId, const QStringList &existingNames,
                                                  CreateDone done)
{
    const QString message = validateProjectName(name, existingNames, QString());
    if (!message.isEmpty())
        return done(false, message);
    QJsonObject project{{QStringLiteral("name"), name},
                        {QStringLiteral("description"), description},
                        {QStringLiteral("screens"), QJsonArray()}};
    if (templateId.isEmpty()) {
        project.insert(QStringLiteral("designLanguage"), QStringLiteral("daylight"));
        return postProject(name, QJsonDocument(project).toJson(QJsonDocument::Compact), std::move(done));
    }
    QNetworkReply *reply = send("GET", QStringLiteral("/api/project-templates/%1")
                                           .arg(QString::fromLatin1(QUrl::toPercentEncoding(templateId))));
    connect(reply, &QNetworkReply::finished, this, [this, reply, project, name, done = std::move(done)]() mutable {
        reply->deleteLater();
        const QByteArray body = reply->read(kMaxReply);
        if (reply->error() != QNetworkReply::NoError)
            return done(false, replyErrorText(reply, body));
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        if (!doc.isObject())
            return done(false, QStringLiteral("Malformed response from Kestor."));
        const QJsonObject templ = doc.object();
        for (const char *key : {"screens", "tags", "sharedPageSettings", "styleClasses", "designLanguage"}) {
            const QJsonValue v = templ.value(QLatin1String(key));
            if (!v.isUndefined() && !v.isNull())
                project.insert(QLatin1String(key), v);
        }
        const QJsonValue pages = templ.value(QStringLiteral("pageConfigs"));
        if (pages.isObject() || pages.isArray())
            project.insert(QStringLiteral("pages"), pages);
        postProject(name, QJsonDocument(project).toJson(QJsonDocument::Compact), std::move(done));
    });
}

} // namespace start
} // namespace ostrel::tessan
