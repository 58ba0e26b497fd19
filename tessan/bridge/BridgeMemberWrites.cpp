// Agents and MCP tools: the gateway keeps them in the project, but the designer writes them
// through the AI routes, not with the project. Each such write gives the project a new revision;
// taken for another's save it would reload the page and empty every undo history, or make the
// next project save ask about it and, saved over, put the older members back.
#include "bridge/ProjectDocument.h"
#include "bridge/TessanBridgePrivate.h"
#include "model/OffThread.h"
#include "ostrel/net/LogText.h"

#include <QNetworkReply>

#include <memory>
#include <utility>

namespace ostrel::tessan {

namespace {

QJsonObject withoutMembers(QJsonObject project)
{
    for (const QString &key : gatewayKeptMemberKeys())
        project.remove(key);
    project.remove(kProjectRevisionKey);
    return project;
}

struct LookedCopy {
    QJsonObject copy;
    // Nothing but the members and the revision differs from the copy before.
    bool onlyMembersChanged = false;
};

QString heldRevision(const QJsonObject &document, const QString &name)
{
    return activeProjectObject(document, name).value(kProjectRevisionKey).toString();
}

} // namespace

void TessanBridge::writeGatewayMember(std::function<void(std::function<void(bool)>)> send, bool viaProjectFiles)
{
    if (!send)
        return;
    d->memberWrites.append({std::move(send), viaProjectFiles});
    d->startQueuedMemberWrite();
}

void TessanBridge::Private::startQueuedMemberWrite()
{
    // A project save on its way, or looked for, changes the revision a write is weighed against:
    // the write waits for it, as a save waits for a write.
    if (!memberWriteBusy && !saveInFlight && !checkingLanded && !memberWrites.isEmpty())
        startMemberWrite();
}

bool TessanBridge::gatewayMemberWriteBusy() const
{
    return d->memberWriteBusy;
}

void TessanBridge::Private::startMemberWrite()
{
    if (memberWrites.isEmpty())
        return;
    memberWriteBusy = true;
    const MemberWrite write = memberWrites.takeFirst();
    const auto send = write.send;
    memberWriteViaFiles = write.viaProjectFiles;
    QPointer<TessanBridge> bridge(q);
    // Told once, however the writer calls it.
    const auto once = [bridge](std::function<void(bool)> then) {
        auto told = std::make_shared<bool>(false);
        return [bridge, told, then = std::move(then)](bool mayHaveChanged) {
            if (!bridge || std::exchange(*told, true))
                return;
            then(mayHaveChanged);
        };
    };
    const QString name = activeProjectName;
    const QString held = heldRevision(document, name);
    // No project read from the gateway: nothing to take in. One never stamped holds no revision,
    // and the copy there none either until written.
    if (document.isEmpty() || name.isEmpty()) {
        send(once([this](bool) { finishMemberWrite(false); }));
        return;
    }
    const quint64 fetchAt = fetchSerial;
    lookAtProject(name, [this, send, once, name, held, fetchAt](std::optional<QJsonObject> before) {
        // Already behind the gateway's copy: what changes there now is not this write's alone.
        if (before && before->value(kProjectRevisionKey).toString() != held)
            before.reset();
        send(once([this, name, held, fetchAt, before](bool mayHaveChanged) {
            if (!before || !mayHaveChanged) {
                finishMemberWrite(false);
                return;
            }
            lookAtProject(name, [this, name, held, fetchAt, before](std::optional<QJsonObject> after) {
                // A fetch, a save or another project since: the copy held is no longer the one looked at.
                const bool tookIn = after && fetchSerial == fetchAt && activeProjectName == name &&
                                    heldRevision(document, name) == held && takeInMembers(name, *before, *after);
                finishMemberWrite(tookIn);
            }, *before);
        }));
    });
}

void TessanBridge::Private::lookAtProject(const QString &name, std::function<void(std::optional<QJsonObject>)> then,
                                          std::optional<QJsonObject> before)
{
    QNetworkReply *reply = getGatewayCopy(name);
    QObject::connect(reply, &QNetworkReply::finished, q, [this, reply, then = std::move(then), before] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            then(std::nullopt);
            return;
        }
        // A whole project: read, and weighed against the one before, on a worker.
        runOffThread<LookedCopy>(
            q, "reading the gateway's copy of the project",
            [body = reply->readAll(), before] {
                const QJsonDocument parsed = QJsonDocument::fromJson(body);
                LookedCopy looked;
                looked.copy = parsed.object();
                looked.onlyMembersChanged = before && withoutMembers(looked.copy) == withoutMembers(*before);
                return looked;
            },
            [then, wanted = before.has_value()](const LookedCopy &looked) {
                if (looked.copy.isEmpty() || (wanted && !looked.onlyMembersChanged))
                    then(std::nullopt);
                else
                    then(looked.copy);
            },
            [then](const QString &) { then(std::nullopt); });
    });
}

bool TessanBridge::Private::takeInMembers(const QString &name, const QJsonObject &before, const QJsonObject &after)
{
    const QString revision = after.value(kProjectRevisionKey).toString();
    // The same revision: the write changed another project, or nothing.
    if (revision.isEmpty() || revision == before.value(kProjectRevisionKey).toString())
        return false;
    const bool held = editProjectNamed(document, name, [&](QJsonObject &project) {
        carryGatewayKeptMembers(project, after, &before);
        project.insert(kProjectRevisionKey, revision);
    });
    if (!held)
        return false;
    // Not an edit: the designer does not edit these members, so neither dirty nor undoable.
    rememberOwnRevision(revision);
    qInfo().noquote() << QStringLiteral("[TessanBridge] Took in the agents and MCP tools of %1 at revision %2")
                             .arg(quotedLogText(name), quotedLogText(revision));
    return true;
}

void TessanBridge::Private::finishMemberWrite(bool tookIn)
{
    memberWriteBusy = false;
    // Judged against the revision now held: the write's own notice is no news.
    const QList<HeldNotice> held = std::exchange(memberWriteNotices, {});
    for (const HeldNotice &notice : held)
        onProjectSaved(notice.project, notice.notice);
    // A notice that the project files changed names no project or revision. A write through them
    // taken in sends one of its own, the gateway's copy being the one held but for the write's
    // members; any other is news.
    int treeChanges = std::exchange(treeChangesHeld, 0);
    if (tookIn && memberWriteViaFiles && treeChanges > 0)
        --treeChanges;
    if (treeChanges > 0)
        emit q->projectTreeChangedOnGateway();
    if (tookIn)
        emit q->projectFilesChangedByOwnWrite();
    if (!memberWrites.isEmpty()) {
        startMemberWrite();
        return;
    }
    if (savePending && !saveInFlight && !checkingLanded) {
        savePending = false;
        q->saveProjectScreens();
    }
}

} // namespace ostrel::tessan
