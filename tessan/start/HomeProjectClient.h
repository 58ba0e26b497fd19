#pragma once
// What the start screen asks of the gateway's Project API: the project list,
// the project templates and the creation of a new project.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

namespace ostrel::tessan::start {

struct ProjectSummary {
    QString name;
    QString description;
    QString updatedAt;
    int screenCount = 0;
};

struct TemplateEntry {
    enum class Source { Shipped, Company };
    QString id;
    QString name;
    QString description;
    int screenCount = 0;
    Source source = Source::Shipped;
    QByteArray thumbnail;
};

class HomeProjectClient : public QObject
{
    Q_OBJECT
public:
    static constexpr int kTimeoutMs = 10000;
    using ProjectsDone = std::function<void(bool, const QList<ProjectSummary> &, const QString &)>;
    using TemplatesDone = std::function<void(bool, const QList<TemplateEntry> &, const QString &)>;
    using CreateDone = std::function<void(bool, const QString &)>;

    HomeProjectClient(const QString &baseUrl, const QString &token, QObject *parent = nullptr);
    ~HomeProjectClient() override;

    void fetchProjects(ProjectsDone done);
    void fetchProjectTemplates(TemplatesDone done);
    void createProjectFromTemplate(const QString &name, const QString &description, const QString &templateId,
                                   const QStringList &existingNames, CreateDone done);

private:
    QNetworkReply *send(const QByteArray &verb, const QString &path, const QByteArray &body = {});
    void postProject(const QString &name, const QByteArray &body, CreateDone done);

    QString m_baseUrl;
    QString m_token;
    QNetworkAccessManager *m_network;
};

// Failure text of a reply: the gateway's "error", else Qt's error text.
QString replyErrorText(QNetworkReply *reply, const QByteArray &body);

} // namespace ostrel::tessan::start

namespace ostrel::tessan {
// The project name rules the designer checks before asking the gateway.
QString validateProjectName(const QString &proposed, const QStringList &existing, const QString &current);
} // namespace ostrel::tessan
