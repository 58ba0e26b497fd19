#pragma once
// The bridge's state, shared by the files that implement its parts.
#include "bridge/CanvasTagWriter.h"
#include "bridge/TessanBridge.h"
#include "clients/TagWebSocketClient.h"

#include <QHash>
#include <QJsonDocument>
#include <QList>
#include <QNetworkRequest>
#include <QPointer>
#include <QSet>

#include <functional>
#include <optional>
#include <utility>

class QNetworkReply;

namespace ostrel::tessan {

struct TessanBridge::Private {
    explicit Private(TessanBridge *bridge);

    TessanBridge *q;
    QString baseUrl;
    QString token;
    int transferTimeoutMs = TessanBridge::kDefaultTransferTimeoutMs;
    QString userName;
    QString activeProjectName;
    QNetworkAccessManager *network = nullptr;
    QJsonObject document;
    QVariantMap model;
    // What the model was last made from, and the model as made: the next edit that wrote
    // the active views alone updates it from there instead of rebuilding it whole.
    QJsonObject modelDocument;
    QString modelActiveName;
    QVariantMap modelAsMade;
    bool dirty = false;
    bool projectChangedOnGateway = false;
    GatewayChange gatewayChange;
    quint64 gatewayChangeSerial = 0;
    void recordGatewayChange(GatewayChange change)
    {
        change.serial = ++gatewayChangeSerial;
        projectChangedOnGateway = true;
        gatewayChange = change;
    }
    bool saveOverGatewayChange = false;
    quint64 editRevision = 0;
    quint64 structureRevision = 0;
    bool recordScreenSnapshots = true;
    // The last view reported as an undo snapshot, stored and as reported: a following edit of
    // that view reports it as its before without converting the whole view again.
    QJsonObject reportedScreen;
    QVariantMap reportedSnapshot;
    // An undo or redo step stores its snapshot as recorded, its time stamp included.
    bool replayingSnapshot = false;
    // Each view of the active project carries the count at its last change, so that the page's
    // edit, made on the copy it drew, is told from one made on a copy another change has since
    // overtaken. `lastForeign`: the last change not made by the page's own edits.
    struct ViewRevision {
        quint64 revision = 0;
        quint64 lastForeign = 0;
        QJsonObject content;
        // The last few revisions' content: what a page's copy was drawn from.
        QList<std::pair<quint64, QJsonObject>> recent;
        // The page's last copy as it sent it, and the revision that copy was drawn from: the next
        // edit of the same drawing differs from it by that edit alone.
        QJsonObject pageCopy;
        quint64 pageCopyDrawnFrom = 0;
    };
    QHash<QString, ViewRevision> viewRevisions;
    QString viewRevisionsProject;
    quint64 viewRevisionCount = 0;
    QVariantMap viewRevisionsModel;
    // The view the page's edit being stored writes: its change counts as the page's own.
    QString pageEditView;
    // Brings the revisions up to the active views; what the model carries as "viewRevisions".
    void noteViewRevisions();
    QPointer<TagWebSocketClient> canvasTagSocket;
    bool canvasTagWritesArmed = false;
    CanvasTagWriter tagWriteClient;
    // The page's last canvas subscriptions, sent again on every new socket.
    QList<TagWebSocketClient::Subscription> pageSubscriptions;
    // Positions in "projects" whose content the bridge holds in full: the fetched
    // active project and its parent, and the projects it created. The others are
    // only named, and saving one would overwrite it on the gateway.
    QSet<int> loadedProjects;
    // A fetch brought the document of the project open. Until one has, the document holds only
    // what was made here (a first load that failed): saved, it would replace the project the
    // gateway holds. After a switch it is the project left, until the new one's fetch comes.
    bool documentFetched = false;
    // The project whose fetch brought the document: a switch back to it finds its document.
    std::optional<QString> fetchedFor;
    // Fetches are numbered; the answers of all but the latest are dropped.
    quint64 fetchSerial = 0;
    // The edit count when the latest fetch went out, and whether it replaces a loaded document:
    // an edit made while its answer travelled is not thrown away by that answer.
    quint64 fetchEditRevision = 0;
    bool fetchReplacesDocument = false;
    // At most one save travels; one asked for meanwhile goes when it answers.
    bool saveInFlight = false;
    bool savePending = false;
    // Raised when another project is opened (not when the open one is named): a save's answer
    // speaks for the open project only if none was opened while it travelled.
    quint64 projectOpenings = 0;
    quint64 saveAskedAtOpening = 0;
    // A fetch replaced the document while the save travelled: its answer's revision may belong to other content.
    bool reloadedWhileSaving = false;
    quint64 saveRequests = 0;
    // Revisions the gateway stamped on this bridge's own saves: their notices are echoes.
    QStringList ownRevisions;
    // The last few are kept: an echo comes soon after its save.
    void rememberOwnRevision(const QString &revision);
    // Save notices that came while a save of ours travelled: one of them may be its echo.
    struct SaveNotice {
        QString revision;
        QString savedBy;
        // A restore, revert or checkout stamped it: not another's save.
        bool bySourceControl = false;
    };
    struct HeldNotice {
        QString project;
        SaveNotice notice;
    };
    // Each with the project it is about: another project may be open by the time they are judged.
    QList<HeldNotice> heldNotices;
    void holdNotice(const SaveNotice &notice);
    // Judges the held notices of the open project; those of a project no longer open are no news of it.
    void judgeHeldNotices();
    // The last notice of another's save, to name who made the revision a save was refused against.
    SaveNotice lastForeignSave;
    // A save that got no answer may still have landed: what it sent, so that the gateway's
    // copy can show whether it did before a later notice or refusal is taken for another's save.
    struct UnansweredSave {
        QString name;
        QJsonObject sent;
        quint64 editCount = 0;
        // The revision it was sent against: while the gateway's copy still has it, the save
        // may yet be on its way there.
        QString basedOn;
    };
    std::optional<UnansweredSave> unansweredSave;
    // Raised per look at the gateway's copy; a fetch or a newer look makes an answer stale.
    quint64 landedCheckSerial = 0;
    bool checkingLanded = false;
    // A save's answer waits for that look: the save is not over until the look tells how it went.
    bool outcomeAwaitsLook = false;
    // The last look found no such project on the gateway.
    bool lookFoundProjectGone = false;
    // How a look ended. A fetch that replaces the document answers it instead: the copy it
    // read is newer than the one the look asked for.
    enum class LandedCheck { NotLanded, Landed, Reloaded };
    // What waits for the look on its way; taken by its answer or by the fetch that supersedes it.
    std::function<void(LandedCheck)> landedCheckThen;

    // A request to baseUrl + path with the bearer token (none when empty) and the transfer time-out.
    QNetworkRequest request(const QString &path) const;
    // A GET of the gateway's copy of that project, its answer capped.
    QNetworkReply *getGatewayCopy(const QString &name);

    // Edit bookkeeping for the top-level key written: revisions and the dirty flag.
    void touchStructureRevision(const QString &key);
    void markEdited(const QString &key);
    void setDirty(bool value);
    // The model built whole from the document.
    void rebuildModel();
    // The model brought up to date after an edit: its view members alone when the edit wrote
    // nothing but the active views since the model was made, else built whole.
    void refreshModel();
    // Brings the model up to date and announces it to the window and the page.
    void republish();
    // Bookkeeping, then republish.
    void publish(const QString &key);

    // The active project's screens.
    QJsonArray activeScreens() const;
    // Stores the screens; a blank active name takes the project written.
    void storeScreens(const QJsonArray &screens);

    // Fetch steps.
    void fetch();
    void getJson(quint64 serial, const QString &path, std::function<void(const QJsonDocument &)> next);
    void failFetch(const QString &message, int statusCode, bool hasStatus);
    void completeFetch(const QJsonObject &document, const QStringList &loadedNames);

    // Save.
    void sendSave(const QString &name, const QJsonObject &project);
    // A save over a change on the gateway: the gateway's copy is read first (Save anyway).
    void saveOverChange(const QString &name, const QJsonObject &project, quint64 editCount);
    // Writes out the body and posts it; `basedOn` is the revision it names.
    void postSave(const QString &name, const QJsonObject &body, quint64 editCount, bool overGatewayChange,
                  const QString &basedOn);
    // A save that never went out (its text could not be written, or the gateway's copy read for it
    // not be had): told as failed with `message` and the gateway's status, and the next one goes.
    void failUnsentSave(const QString &name, const QString &message, int status = 0);
    // Tells the window and the page that a save failed.
    void sayNotSaved(const QString &message, int status, const QString &code);
    void onSaveAnswer(QNetworkReply *reply, const QString &name, quint64 editCount, bool overGatewayChange,
                      const QJsonObject &sent, const QString &basedOn);
    // Reads the gateway's copy of the unanswered save's project; `then` hears whether it holds
    // exactly what that save sent, in which case its revision is taken as this copy's own, or
    // that a fetch replaced the document first. It runs exactly once either way.
    void checkUnansweredSaveLanded(std::function<void(LandedCheck)> then);
    void settleLandedCheck(quint64 serial, const UnansweredSave &looked, const QString &revision, bool sameContent);
    void dropSaveSupersededByFetch();
    // Whether the document's copy of the project holds what a save sent, its revision aside.
    bool documentHolds(const QString &name, const QJsonObject &sent) const;
    void reportLandedSave(const QString &name, const QJsonObject &sent);

    // Writes of the members the gateway's AI routes keep in the project (agents, MCP tools), one
    // at a time, the first being made. While one is, the save notices of the project are held:
    // its own is among them, and is news only when something else changed with it.
    struct MemberWrite {
        std::function<void(std::function<void(bool)>)> send;
        bool viaProjectFiles = false;
    };
    QList<MemberWrite> memberWrites;
    bool memberWriteBusy = false;
    QList<HeldNotice> memberWriteNotices;
    // The write on its way changes the project's files; the notices that the project files changed
    // (they name no project) that came meanwhile.
    bool memberWriteViaFiles = false;
    int treeChangesHeld = 0;
    void startMemberWrite();
    // Starts the next write unless one, a save or a look for an unanswered save is under way.
    void startQueuedMemberWrite();
    // The gateway's copy of the project; given the copy before a write, none unless only the
    // members and the revision changed since.
    void lookAtProject(const QString &name, std::function<void(std::optional<QJsonObject>)> then,
                       std::optional<QJsonObject> before = std::nullopt);
    // False when the copy held has no such project, or the gateway's copy no revision or the one before.
    bool takeInMembers(const QString &name, const QJsonObject &before, const QJsonObject &after);
    // `tookIn`: the write's change was taken in as this designer's own.
    void finishMemberWrite(bool tookIn);

    // A save notice of the active project.
    void onProjectSaved(const QString &project, const SaveNotice &notice);
    void judgeSaveNotice(const SaveNotice &notice);

    // The notice and live-tag socket.
    QUrl canvasTagSocketUrl() const;
    void ensureCanvasTagSocket();
    void dropCanvasTagSocket();
};

QVariantMap tagUpdatePayload(const TagUpdate &update);
// baseUrl with "ws" or "wss" and the path /ws/tags.
QUrl canvasSocketUrl(const QString &baseUrl);

} // namespace ostrel::tessan
