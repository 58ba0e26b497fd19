#pragma once
// The one object through which the canvas page and the designer exchange the
// project: the document and its page model, fetch and save, edits, renames and
// the canvas's live tags. Published on the page's web channel as "tessanBridge";
// every public slot and signal below is reachable from page script, the plain
// public methods only from the designer's own code.
#include "model/ICanvasDocument.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace ostrel::tessan {

// What changed the gateway's copy of the open project underneath unsaved edits.
struct GatewayChange {
    // Deleted: the gateway no longer has the project (another designer deleted or renamed it).
    enum class Kind { SourceControl, OtherSave, Deleted };
    Kind kind = Kind::SourceControl;
    QString savedBy;   // empty when the gateway did not say
    QDateTime savedAt; // invalid when it did not say; else the revision, to the millisecond
    // Raised by the bridge on each change it records: tells apart changes that carry no revision.
    quint64 serial = 0;
};

class TessanBridge : public QObject, public ICanvasDocument
{
    Q_OBJECT
public:
    explicit TessanBridge(QObject *parent = nullptr);
    ~TessanBridge() override;

    // The gateway, token and project the bridge works with; neither clears the
    // document nor fetches. Reopens the notice socket with the page's last
    // subscriptions.
    // The user the token belongs to names the canvas socket's session on the gateway.
    void configureGateway(const QString &baseUrl, const QString &token, const QString &projectName,
                          const QString &userName = QString());

    QString baseUrl() const;
    QString token() const;
    QString activeProjectName() const;
    // How long a request to the gateway may go without data before it fails; for requests made after.
    static constexpr int kDefaultTransferTimeoutMs = 15000;
    void setTransferTimeout(int ms);
    int transferTimeout() const;

    // The gateway's configuration as last fetched and edited since.
    QJsonObject document() const;

    // Unsaved edits exist.
    bool dirty() const;
    // A fetch brought the document of the project open now. Until one has, its edits are only
    // what was made here and belong to no project the gateway holds.
    bool documentFetched() const;
    // The gateway's copy changed while edits were unsaved; a save asks first.
    bool projectChangedOnGateway() const;
    // Setting it names source control as the cause.
    void setProjectChangedOnGateway(bool changed);
    void noteGatewayChange(const GatewayChange &change);
    GatewayChange gatewayChange() const;
    // One-shot permission to save over such a change.
    bool saveOverGatewayChange() const;
    void setSaveOverGatewayChange(bool allowed);
    // +1 on every document write.
    quint64 editRevision() const;
    // +1 whenever the project's resource tree may have changed.
    quint64 structureRevision() const;
    // Whether screen upserts report before and after snapshots for undo.
    bool recordScreenSnapshots() const;
    void setRecordScreenSnapshots(bool record);
    // A save is on its way to the gateway, or its outcome is not known yet (it got no answer,
    // and the gateway's copy is being read to see whether it landed).
    bool saveInFlight() const;
    // A save was asked for while another travelled or was looked for: it goes out once that one
    // is settled, whatever became of it, unless a change on the gateway is asked about first.
    bool saveQueued() const;
    // +1 on every call of saveProjectScreens, whatever becomes of it.
    quint64 saveRequests() const;

    // The window's own reload (pull, "Reload from gateway", a change on the
    // gateway): fetches whatever the dirty state; the window has asked the user.
    void reloadProjectScreens();

    // Agents and MCP tools are kept in the project but written through the gateway's AI routes,
    // each write giving the project a new revision. `send` makes one such write and calls what it
    // is handed once answered, saying whether the write may have changed the project. Writes go
    // one at a time; the revision and those members are taken in as this designer's own, without
    // a reload, when nothing else of the project changed with them. `viaProjectFiles`: the write
    // changes the project's files (an approved or restored proposal), which the gateway also tells
    // as one change of the project files.
    void writeGatewayMember(std::function<void(std::function<void(bool mayHaveChanged)> answered)> send,
                            bool viaProjectFiles = false);
    // A write of that kind is on its way, or its outcome is being taken in.
    bool gatewayMemberWriteBusy() const;

    // Model queries (they read the stored model).
    QVariantMap buildScreensModel() const;
    QVariantList listScreens() const;
    QVariantList listPages() const;
    QVariantList listLibraryItems() const;
    // The name the active project keeps the library item under, which an upsert may have made
    // unique; empty when no item has the id.
    QString libraryItemName(const QString &id) const;
    QVariantList listProjectScripts() const;
    QVariantList listScripts() const;
    int countViewReferences(const QString &screenName) const;
    QStringList describeViewReferences(const QString &screenName) const;
    // Points every place that names the view at `target` instead; an empty target removes the
    // references (a page keeps no primary view, a dock slot goes). Returns how many changed.
    int retargetViewReferences(const QString &screenName, const QString &target);

    // Document access (they read and write the document).
    QJsonArray currentLibraryItems() const;
    QJsonArray currentProjectScripts() const;
    QJsonArray currentScripts() const;
    void setCurrentLibraryItems(const QJsonArray &items);
    void setCurrentProjectScripts(const QJsonArray &items);
    void setCurrentScripts(const QJsonArray &items);

    // Edits of the active project; each republishes the page model.
    // The designer's own new views (and overrides): upsertScreen, which the page reaches, only replaces.
    bool addScreen(const QVariantMap &screen) override;
    bool upsertScreenWithoutUndo(const QVariantMap &screen) override;
    // A view from outside (a template) under a free name; the name, or empty when it nests deeper
    // than the gateway's save takes (kScreenDepthLimit).
    QString addImportedScreen(const QJsonObject &screen);
    bool overrideInheritedScreen(const QString &name);
    bool setScreenField(const QString &screenName, const QString &key, const QVariant &value);
    // Replaces the page whose route is previousRoute (when given and present),
    // else the page with the page's own route, else appends it. False for a
    // blank route, and for a move onto the route another page holds.
    bool upsertPage(const QVariantMap &page, const QString &previousRoute = QString());
    bool deletePage(const QString &route);
    void upsertLibraryItem(const QVariantMap &item);
    void deleteLibraryItem(const QString &id);
    bool upsertProjectScript(const QVariantMap &script);
    bool deleteProjectScript(const QString &name);
    bool upsertScript(const QVariantMap &script);
    bool deleteScript(const QString &name);
    void setActiveProjectField(const QString &key, const QVariant &value);
    void setSharedPageSettings(const QVariantMap &settings);
    void writeActiveProjectField(const QString &key, const QJsonValue &value);
    // The project as read, brought to today's form on opening: no edit of the user's, so the
    // document stays clean; the new form goes out with the next save.
    void adoptMigratedFields(const QVariantMap &fields);

    // Renames and reference rewriting.
    void renameLibraryItem(const QString &id, const QString &newName);
    bool renameProjectScript(const QString &oldName, const QString &newName);
    bool renameScript(const QString &oldName, const QString &newName);
    int rewriteTagPath(const QString &oldPath, const QString &newPath);
    int rewriteTagPrefix(const QString &oldPrefix, const QString &newPrefix);
    int rewriteTagReferences(const QString &oldPath, const QString &newPath, bool prefixMode);
    int rewriteScreenTagReferences(const QString &screenName, const QString &oldPath, const QString &newPath,
                                   bool prefixMode);
    QVariantList findTagBindings(const QString &screenName, const QString &tagPath, bool prefixMode) const;
    // A provider a project declares itself keeps its tags in that project, and they change
    // with its save. The loaded project that declares `provider`, empty when none does;
    // `active` tells whether it is the active project.
    QString projectDeclaringProvider(const QString &provider, bool *active = nullptr) const;
    // The gateway's projects whose content the designer has not read.
    QStringList projectsNotLoaded() const;
    // The gateway renamed or deleted live tags of a provider the active project declares:
    // the same change to the project's own definitions. Returns how many changed.
    int renameProjectTags(const QString &oldPath, const QString &newPath, bool folder);
    int eraseProjectTags(const QString &path);

    // Canvas tag writes are allowed (Preview with "Allow tag writes").
    bool canvasTagWritesArmed() const;
    void setCanvasTagWritesArmed(bool armed);

    bool event(QEvent *event) override;

signals:
    void workspacesChanged();
    void canvasTagSocketConnected();
    void projectTreeChangedOnGateway();
    // A write of this designer's (agents, MCP tools, an approved proposal) changed the active
    // project's files on the gateway and was taken in: no news for the page, but the gateway's
    // working copy is not what it was.
    void projectFilesChangedByOwnWrite();
    // The gateway said its project files changed: any project, anyone's write, ours too. Told
    // as each notice comes, before the notice is judged news or not for the open project.
    void projectFilesChangedOnGateway();
    // Another designer (or this user elsewhere) saved the active project on the gateway.
    void projectSavedOnGateway(const QString &savedBy, const QDateTime &savedAt);
    void aiProposalChangedOnGateway();
    void projectSaveBlockedByGatewayChange(const QString &projectName);
    void bindingErrorsChanged(const QVariantList &errors);
    void canvasZoomChanged(double zoom);
    void statusRequested(const QString &message);
    void dirtyChanged(bool dirty);
    void authExpired();
    void canvasTagTokenRefused();
    void screenSnapshotMutated(const QString &screenName, const QVariantMap &before, const QVariantMap &after);
    void projectScreensFetched(const QVariantMap &payload);
    // statusCode: the HTTP status of the refused request (0 without an answer or for an unreadable one).
    void projectScreensFetchFailed(const QString &errorMessage, int statusCode);
    void screensModelChanged(const QVariantMap &payload);
    void projectScreensSaved(const QVariantMap &payload);
    // statusCode: the HTTP status (0 without an answer or for a refusal); code: the body's "code".
    void projectScreensSaveFailed(const QString &errorMessage, int statusCode, const QString &code);
    void hostEvent(const QString &type, const QVariantMap &payload);
    void rootSizeChanged(int width, int height);
    void overrideInheritedScreenRequested(const QString &screenName);
    void rootResizing(int width, int height);
    void screenPropsChanged(const QString &screenName, const QVariantMap &screenProps);
    void componentSelectionChanged(const QString &componentId, const QVariantMap &componentData);
    void componentDeselected();
    void multiSelectionChanged(const QVariantList &components);
    void configureEventsRequested(const QString &componentId, const QVariantMap &componentData);
    void clipboardCopyRequested(const QString &componentId, const QString &screenName);
    void clipboardCutRequested(const QString &componentId, const QString &screenName);
    void clipboardPasteRequested(const QString &screenName);
    void deleteComponentRequested(const QString &componentId, const QString &screenName);
    void clipboardCopyJsonRequested(const QString &componentId, const QString &screenName);
    void clipboardPasteJsonRequested(const QString &screenName);
    void undoRequested();
    void redoRequested();
    void saveToLibraryRequested(const QString &componentId);
    void saveAsTemplateRequested(const QStringList &componentIds);
    void componentSchemasReceived(const QVariantMap &schemas);
    void libraryChanged();

public slots:
    // The page's reload: refused while edits are unsaved.
    void fetchProjectScreens();
    QVariantMap latestProjectScreens() const override;
    bool createProject(const QString &name);
    bool createScreen(const QString &name);
    bool renameScreen(const QString &oldName, const QString &newName);
    bool deleteScreen(const QString &name);
    bool upsertScreen(const QVariantMap &screen) override;
    // The canvas page's edit of the copy of the view it drew from the model whose "viewRevisions"
    // gave that view `drawnFrom`. When a change other than the page's own edits came since, only
    // what the page changed goes onto the view as it is now; refused when that change and the
    // page's touch the same member of a component.
    bool upsertDrawnScreen(const QVariantMap &screen, double drawnFrom);
    bool saveProjectScreens() override;
    void postMessage(const QString &type, const QVariantMap &payload);
    void setCanvasTagSubscriptions(const QVariantList &bindings);
    void writeCanvasTag(const QString &path, const QVariant &value);
    void reportBindingErrors(const QVariantList &errors);
    void reportCanvasZoom(double zoom);
    void notifyRootResizing(int width, int height);
    void requestOverrideInheritedScreen(const QString &screenName);
    void notifyComponentSelected(const QString &componentId, const QVariantMap &componentData);
    void notifyComponentDeselected();
    void notifyConfigureEventsRequested(const QString &componentId, const QVariantMap &componentData);
    void notifyMultiSelectionChanged(const QVariantList &components);
    void notifyClipboardCopy(const QString &componentId, const QString &screenName);
    void notifyClipboardCut(const QString &componentId, const QString &screenName);
    void notifyClipboardPaste(const QString &screenName);
    void notifyDeleteComponent(const QString &componentId, const QString &screenName);
    void notifyClipboardCopyJson(const QString &componentId, const QString &screenName);
    void notifyClipboardPasteJson(const QString &screenName);
    void notifyUndoRequested();
    void notifyRedoRequested();
    void notifySaveToLibrary(const QString &componentId);
    void notifySaveAsTemplate(const QString &componentIdsJson);
    void notifyComponentSchemas(const QString &json);

private:
    // drawnFrom: the page's revision of the view, negative for the designer's own edits.
    bool storeScreen(const QVariantMap &screen, bool mayAdd, qint64 drawnFrom = -1);
    // Whether the page's copy may be stored, brought onto `current` when another change overtook it.
    bool takePageCopy(const QString &name, QJsonObject &copy, quint64 drawnFrom, const QJsonObject &current);

    struct Private;
    std::unique_ptr<Private> d;
};

// Switches the bridge's undo snapshots off for its own life and restores the
// previous setting afterwards (for screen changes that are not user edits, such
// as replaying an undo step).
class ScreenSnapshotsOff
{
public:
    explicit ScreenSnapshotsOff(TessanBridge *bridge)
        : m_bridge(bridge)
        , m_previous(bridge->recordScreenSnapshots())
    {
        m_bridge->setRecordScreenSnapshots(false);
    }
    ~ScreenSnapshotsOff() { m_bridge->setRecordScreenSnapshots(m_previous); }
    ScreenSnapshotsOff(const ScreenSnapshotsOff &) = delete;
    ScreenSnapshotsOff &operator=(const ScreenSnapshotsOff &) = delete;

private:
    TessanBridge *m_bridge;
    bool m_previous;
};

} // namespace ostrel::tessan
