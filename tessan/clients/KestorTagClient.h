#pragma once

#include "clients/KestorRequest.h"
#include "ostrel/tags/TagBrowse.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrlQuery>
#include <QVariant>

#include <functional>

class QThreadPool;

namespace ostrel::tessan {

class ISessionTokens;

struct DeviceInfo {
    QString name, driver, endpoint, protocol;
    bool connected = false;
};

struct DeviceNodeInfo {
    QString name, path, dataType;
    bool isFolder = false;
};

struct UdtMemberDef {
    QString name, type, udtRef, expression, units;
    QVariant defaultValue;
};

struct UdtDefinition {
    QString name, description;
    QList<UdtMemberDef> members;
    int instanceCount = 0;
    // The gateway's revision of the definition as read; empty from a gateway that keeps none.
    QString revision;
};

struct UdtInstance {
    QString path, udtType;
    QJsonObject overrides;
};

struct FolderPromotionPreviewNode {
    QString subPath, suggestedName;
    QList<UdtMemberDef> inferredMembers;
};

UdtMemberDef udtMemberFromJson(const QJsonObject &object);
QJsonObject udtMemberToJson(const UdtMemberDef &member);
QJsonObject udtDefinitionToJson(const UdtDefinition &definition);
TagBrowseEntry tagBrowseEntryFromJson(const QJsonObject &object);
QJsonObject expressionTagDefinitionJson(const QString &provider, const QString &path, const QString &dataType,
                                        const QString &expression, const QString &tagGroup);
QJsonObject deviceTagDefinitionJson(const QString &provider, const QString &path, const QString &dataType,
                                    const QString &device, const QString &address, const QString &tagGroup);
// The "initialValue" of a new memory tag; undefined leaves the member out.
QJsonValue memoryTagInitialValue(const QVariant &value);

// The designer's REST client for the gateway's tag side. Every call runs its
// callback once, in the receiver's context, unless the receiver is gone.
class KestorTagClient : public QObject, public TagBrowseSource
{
    Q_OBJECT
public:
    struct TagImportOutcome {
        QString path, outcome, error;
    };

    template <typename... Result>
    using Callback = std::function<void(bool, Result..., QString)>;

    KestorTagClient(const QString &baseUrl, const QString &token, QObject *parent = nullptr);
    // Takes the token from the session on every request and tells it about a 401.
    KestorTagClient(const QString &baseUrl, ISessionTokens *session, QObject *parent = nullptr);
    ~KestorTagClient() override;

    // How long a request may go without bytes moving before it ends as timed out; the calls that
    // wait on slow gateway work (an import, a device browse, an export) keep longer figures of their own.
    static constexpr int kDefaultTransferTimeoutMs = 10000;
    void setTransferTimeout(int ms) { m_transferTimeoutMs = ms; }
    int transferTimeout() const { return m_transferTimeoutMs; }

    void assignTagGroup(QObject *receiver, const QStringList &paths, const QString &group, Callback<> cb);
    void browseDevice(QObject *receiver, const QString &device, const QString &path, Callback<QList<DeviceNodeInfo>> cb);
    // One level of the tag tree; the lazy tag tree browses through it.
    void browseTags(QObject *receiver, const QString &path, Callback<QList<TagBrowseEntry>> cb) override;
    void importDeviceTags(QObject *receiver, const QString &provider, const QString &path, const QString &dataType,
                          const QString &device, const QString &address, Callback<> cb, const QString &tagGroup = {});
    void createTagConfig(QObject *receiver, const QString &provider, const QString &path, const QString &dataType,
                         const QString &expression, Callback<> cb, const QString &tagGroup = {});
    void createFolder(QObject *receiver, const QString &provider, const QString &path, Callback<> cb);
    void createMemoryTag(QObject *receiver, const QString &provider, const QString &path, const QString &dataType,
                         const QVariant &initialValue, Callback<> cb);
    void createUdt(QObject *receiver, const UdtDefinition &definition, Callback<> cb);
    void createUdtInstance(QObject *receiver, const QString &path, const QString &udtType, Callback<> cb);
    // kept: the gateway carried the delete into its project file ("persisted").
    void deleteTag(QObject *receiver, const QString &path, Callback<bool> cb);
    void deleteUdt(QObject *receiver, const QString &name, Callback<> cb);
    void deleteUdtInstance(QObject *receiver, const QString &path, Callback<> cb);
    void exportTagConfig(QObject *receiver, const QString &provider, const QString &prefix, Callback<QJsonArray> cb);
    void fetchDevices(QObject *receiver, Callback<QList<DeviceInfo>> cb);
    void fetchHistorianConnections(QObject *receiver, Callback<QJsonArray> cb);
    void fetchProviders(QObject *receiver, Callback<QStringList> cb);
    // The providers a project declares, as the gateway keeps them in its project file.
    void fetchProjectProviders(QObject *receiver, const QString &project, Callback<QJsonArray> cb);
    void fetchTagConfig(QObject *receiver, const QString &path, Callback<QJsonObject, bool> cb);
    void fetchTagGroups(QObject *receiver, Callback<QJsonArray> cb);
    void fetchTagMembers(QObject *receiver, Callback<QJsonArray> cb);
    void readTag(QObject *receiver, const QString &path, Callback<QJsonObject> cb);
    void fetchUdts(QObject *receiver, Callback<QList<UdtDefinition>> cb);
    void fetchUdtInstances(QObject *receiver, Callback<QList<UdtInstance>> cb);
    void importTags(QObject *receiver, const QString &provider, const QString &collision, const QJsonArray &tags,
                    Callback<QList<TagImportOutcome>, QStringList> cb);
    void patchTagConfig(QObject *receiver, const QString &path, const QJsonObject &patch, Callback<bool> cb);
    void previewFolderToUdt(QObject *receiver, const QString &folderPath, Callback<QList<FolderPromotionPreviewNode>> cb);
    void promoteFolderToUdt(QObject *receiver, const QString &folderPath, const QString &udtName,
                            const QList<QPair<QString, QString>> &subDefinitions, bool replaceWithInstance,
                            Callback<> cb);
    // kept: the gateway carried the rename into its project file ("persisted"), or it moved
    // only folders, which the provider keeps itself. folder: the path was a folder, and every
    // tag below it moved with it.
    void renameTag(QObject *receiver, const QString &oldPath, const QString &newPath, Callback<bool, bool> cb);
    void renameUdtInstance(QObject *receiver, const QString &oldPath, const QString &newPath, Callback<> cb);
    void saveTagGroups(QObject *receiver, const QJsonArray &groups, bool reassignOrphansToDefault,
                       Callback<QStringList> cb);
    void searchTags(QObject *receiver, const QString &query, Callback<QList<TagBrowseEntry>, bool> cb);
    void setUdtInstanceOverrides(QObject *receiver, const QString &instancePath, const QJsonObject &overrides,
                                 Callback<> cb);
    // basedOn: the revision the edit started from, empty for none. changed: the gateway refused
    // it because the definition was saved by someone else since.
    void updateUdt(QObject *receiver, const QString &name, const UdtDefinition &definition, Callback<bool> cb,
                   const QString &basedOn = {});
    void validateTags(QObject *receiver, const QStringList &paths, Callback<QStringList> cb);
    void writeMemberValue(QObject *receiver, const QString &tagPath, const QString &member, const QJsonValue &value,
                          Callback<bool> cb);
    void writeTagValue(QObject *receiver, const QString &path, const QJsonValue &value, Callback<bool> cb);

signals:
    void authExpired();

public:
    // Replies are read as JSON on one of two queues, each one after another: reads (a whole folder's browse, an
    // export) on one, changes on the other, so that a write's answer is never held behind a listing's parse.
    static QThreadPool *replyQueueFor(const QByteArray &verb);

    // What a finished reply left behind, for the call's own handler.
    struct Reply {
        bool ok = false;
        int status = 0;
        QByteArray body;
        QString transportError;
        // The size of the request's body as sent.
        qsizetype sentBytes = 0;
        // Abandoned by its transfer time-out: the gateway may still have taken it.
        bool timedOut = false;
        // The body read as JSON, off the GUI thread.
        QJsonDocument json;
        QJsonParseError parse{};
        // A listing's entries, read from `json` on the worker too by the calls that list them
        // (a folder may hold tens of thousands); `listError` when the answer was no listing.
        QList<TagBrowseEntry> entries;
        bool truncated = false;
        QString listError;
    };

private:
    enum class Layout { Indented, Compact };
    struct Query {
        QString key;
        QString value;
        bool encoded;
    };
    void send(QObject *receiver, const QByteArray &verb, const QString &path, const QList<Query> &query,
              const std::optional<QJsonObject> &body, Layout layout, int timeoutMs,
              std::function<void(const Reply &)> handler, std::function<void(Reply &)> onWorker = {});

    // A child, so that its replies can be followed from outside (a test).
    QNetworkAccessManager m_manager;
    QString m_baseUrl;
    ClientTokens m_tokens;
    int m_transferTimeoutMs = kDefaultTransferTimeoutMs;
};

} // namespace ostrel::tessan
