#pragma once

#include "clients/KestorRequest.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>

namespace ostrel::tessan {

class ISessionTokens;

struct ProjectSummary {
    QString name;
    QString description;
    QString updatedAt;
};

struct ProjectData {
    QString name;
    QJsonObject data;
};

namespace home {
struct TemplateEntry {
    enum Origin : qint32 { Shipped = 0, Company = 1 };
    QString id;
    QString name;
    QString description;
    QByteArray thumbnail;
    Origin origin = Shipped;
    qint32 screenCount = 0;
    bool hasThumbnail = false;
};
// One element of a project template list; decodes an inline thumbnail.
TemplateEntry templateEntryFromJson(const QJsonObject &element);
} // namespace home

// The designer's REST client for projects as wholes and for templates.
class KestorProjectClient : public QObject
{
    Q_OBJECT
public:
    struct ScreenTemplateInfo {
        QString id;
        QString name;
        QString description;
        QStringList placeholders;
    };

    using ProjectsCallback = std::function<void(bool, QList<ProjectSummary>, QString)>;
    using RolesCallback = std::function<void(bool, QVariantList, QString)>;
    using ScreenTemplatesCallback = std::function<void(bool, QList<ScreenTemplateInfo>, QString)>;
    using ProjectTemplatesCallback = std::function<void(bool, QList<home::TemplateEntry>, QString)>;
    using ChoicesCallback = std::function<void(bool, QList<QPair<QString, QString>>, QString)>;
    using ObjectListCallback = std::function<void(bool, QList<QJsonObject>, QString)>;
    using ObjectCallback = std::function<void(bool, QJsonObject, QString)>;
    using BytesCallback = std::function<void(bool, QByteArray)>;
    using StatusCallback = std::function<void(bool, qint32, QString)>;
    using ResultCallback = std::function<void(bool, QString)>;
    using ProjectCallback = std::function<void(bool, ProjectData, QString)>;

    KestorProjectClient(const QString &baseUrl, const QString &token, QObject *parent = nullptr);
    // Takes the token from the session on every request and tells it about a 401.
    KestorProjectClient(const QString &baseUrl, ISessionTokens *session, QObject *parent = nullptr);
    ~KestorProjectClient() override;

    // How long a request may go without bytes moving before it ends as timed out; saves, which
    // wait on the gateway's disk, keep longer figures of their own.
    static constexpr int kDefaultTransferTimeoutMs = 10000;
    void setTransferTimeout(int ms) { m_transferTimeoutMs = ms; }
    int transferTimeout() const { return m_transferTimeoutMs; }

    void fetchProjects(ProjectsCallback cb);
    void fetchRoles(RolesCallback cb);
    void fetchScreenTemplates(ScreenTemplatesCallback cb);
    void fetchScreenTemplate(const QString &id, ObjectCallback cb);
    void fetchProjectTemplates(ProjectTemplatesCallback cb);
    void fetchProjectTemplateChoices(ChoicesCallback cb);
    void fetchPaletteTemplates(ObjectListCallback cb);
    void fetchPaletteTemplate(const QString &id, ObjectCallback cb);
    void fetchPaletteTemplateThumbnail(const QString &id, BytesCallback cb);
    void deletePaletteTemplate(const QString &id, ResultCallback cb);
    void saveProjectTemplate(const QJsonObject &json, bool overwrite, StatusCallback cb);
    void savePaletteTemplate(const QJsonObject &json, bool overwrite, StatusCallback cb);
    void createProjectFromTemplate(const QString &name, const QString &description, const QString &templateId,
                                   ResultCallback cb);
    void fetchProject(const QString &name, ProjectCallback cb);
    // Posts the whole project object; the callback carries the HTTP status (0 without an answer).
    void saveProject(const QString &name, const QJsonObject &project, StatusCallback cb);

signals:
    void authExpired();

private:
    QNetworkReply *get(const QString &path);
    QNetworkReply *post(const QString &path, const QJsonObject &body, int timeoutMs);
    struct Answer;
    template <typename T>
    struct Read;
    // `parse` reads the answer on a worker; `deliver` gets what it read on this thread. A reply
    // larger than maxBytes is cut off and fails.
    template <typename T, typename Parse, typename Deliver>
    void onFinished(QNetworkReply *reply, Parse parse, Deliver deliver, qint64 maxBytes = kestornet::kMaxReplyBytes);
    void fetchObject(const QString &path, ObjectCallback cb);
    void createProject(const QString &name, const QString &description, QJsonObject body, ResultCallback cb);
    void saveTemplate(const QString &path, const QJsonObject &json, bool overwrite, StatusCallback cb);

    // Per project: the revision a save was based on (as the caller sent it, empty for none) and the one it made.
    struct SavedRevision {
        QString base;
        QString revision;
    };

    QNetworkAccessManager m_manager;
    QString m_baseUrl;
    ClientTokens m_tokens;
    QHash<QString, SavedRevision> m_revisions;
    int m_transferTimeoutMs = kDefaultTransferTimeoutMs;
};

// The message of the first project-name rule the name breaks, or empty.
QString validateProjectName(const QString &name, const QStringList &existingNames = {},
                            const QString &currentName = {});

} // namespace ostrel::tessan
