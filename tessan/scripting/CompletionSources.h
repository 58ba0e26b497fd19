#pragma once
// What every Python editor of the designer completes from: the gateway's scripting
// API, the project's project-script names and a tag-path lookup. One holder per
// process, so an editor opened later starts from the latest lists.
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QJsonDocument;
class QObject;

namespace ostrel::tessan::completion {

// One entry of GET /api/scripting/api; the session reads the reply (parseScriptingApi).
struct ApiEntry {
    QString name;
    QString kind;
    QString signature;
    QString doc;
};

using TagPathDelivery = std::function<void(const QStringList &)>;
// Looks up tag paths for a prefix and answers later on the GUI thread, or never.
using TagPathProvider = std::function<void(const QString &, TagPathDelivery)>;

class Sources
{
public:
    static Sources &instance();

    const QList<ApiEntry> &apiEntries() const { return m_apiEntries; }
    const QStringList &projectScriptNames() const { return m_projectScriptNames; }

    void setApiEntries(QList<ApiEntry> entries);
    void setProjectScriptNames(QStringList names);
    // The provider is used only while its owner lives.
    void setTagPathProvider(QObject *owner, TagPathProvider provider);
    // Without a live provider the delivery is dropped uncalled.
    void requestTagPaths(const QString &prefix, TagPathDelivery deliver);

private:
    Sources() = default;
    QList<ApiEntry> m_apiEntries;
    QStringList m_projectScriptNames;
    TagPathProvider m_tagPathProvider;
    QPointer<QObject> m_providerOwner;
};

} // namespace ostrel::tessan::completion

namespace ostrel::tessan {
// The body of GET /api/scripting/api: its "entries" with a name, in reply order; anything else reads as none.
QList<completion::ApiEntry> parseScriptingApi(const QJsonDocument &document);
} // namespace ostrel::tessan
