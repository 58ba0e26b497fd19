// The canvas's live tags and tag writes: the bridge's own /ws/tags socket,
// which also carries the gateway's change notices, and armed writes over REST.
#include "bridge/ProjectDocument.h"
#include "bridge/TessanBridgePrivate.h"
#include "clients/KestorTagClient.h"
#include "ostrel/net/GatewayReplies.h"

#include "ostrel/net/LogText.h"

#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace ostrel::tessan {

// Turns what arrives on one socket into page events and bridge signals, and sends tag writes out
// through a separate client. The socket is built when first needed and starts with the page's last
// subscription list. Save notices enter at onProjectSaved, which parks them while a member write,
// a save or a look at the gateway's copy is under way. judgeSaveNotice then drops the bridge's own
// and older ones and announces the rest. Parked notices are replayed through the same tests, so
// flags must be cleared before the replay.
QUrl canvasSocketUrl(const QString &baseUrl)
{
    QUrl url(baseUrl, QUrl::TolerantMode);
    // HTTPS in any letter case gives wss; every other scheme, an empty one included, gives ws.
    // Host and port stay as they were.
    url.setScheme(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? QStringLiteral("wss")
                                                                                         : QStringLiteral("ws"));
    // Replaces a path in the base URL rather than extending it.
    url.setPath(QStringLiteral("/ws/tags"));
    return url;
}

// The typed value is sent when it is valid, otherwise the plain one. The transformError key exists
// only when a transform failed, so its presence alone marks the failure.
QVariantMap tagUpdatePayload(const TagUpdate &update)
{
    QVariantMap payload{{QStringLiteral("id"), update.id},
                        {QStringLiteral("path"), update.path},
                        {QStringLiteral("value"), update.typedValue.isValid() ? update.typedValue : QVariant(update.value)},
                        {QStringLiteral("quality"), update.quality},
                        {QStringLiteral("timestamp"), update.timestamp}};
    if (update.transformError)
        payload.insert(QStringLiteral("transformError"),
                       QVariantMap{{QStringLiteral("step"), update.transformError->step},
                                   {QStringLiteral("kind"), update.transformError->kind},
                                   {QStringLiteral("message"), update.transformError->message}});
    return payload;
}

QUrl TessanBridge::Private::canvasTagSocketUrl() const
{
    // The project names this designer's session in the gateway's session list.
    QUrl url = canvasSocketUrl(baseUrl);
    if (!activeProjectName.isEmpty())
        url.setQuery(QUrlQuery{{QStringLiteral("project"), activeProjectName}});
    return url;
}

// Does nothing while a socket exists. The project, token and user name are handed over here at
// creation, so for this function to apply changed ones, dropCanvasTagSocket must come first.
void TessanBridge::Private::ensureCanvasTagSocket()
{
    if (canvasTagSocket)
        return;
    auto *socket = new TagWebSocketClient(canvasTagSocketUrl(), token, q);
    socket->setUserName(userName);
    canvasTagSocket = socket;
    QObject::connect(socket, &TagWebSocketClient::workspacesChanged, q, &TessanBridge::workspacesChanged);
    // Held tree changes are settled in finishMemberWrite, which may discount one as the write's
    // own and sends a single signal for what remains: two held and one discounted gives one
    // signal, one held and discounted gives none.
    QObject::connect(socket, &TagWebSocketClient::projectTreeChanged, q, [this] {
        emit q->projectFilesChangedOnGateway();
        // A write of agents or tools of ours is on its way: this may be its notice.
        if (memberWriteBusy)
            treeChangesHeld = std::min(treeChangesHeld + 1, 16);
        else
            emit q->projectTreeChangedOnGateway();
    });
    QObject::connect(socket, &TagWebSocketClient::projectSaved, q,
                     [this](const QString &project, const QString &revision, const QString &savedBy,
                            bool bySourceControl) {
                         emit q->projectFilesChangedOnGateway();
                         onProjectSaved(project, {revision, savedBy, bySourceControl});
                     });
    QObject::connect(socket, &TagWebSocketClient::aiProposalChanged, q, &TessanBridge::aiProposalChangedOnGateway);
    QObject::connect(socket, &TagWebSocketClient::connected, q, &TessanBridge::canvasTagSocketConnected);
    QObject::connect(socket, &TagWebSocketClient::tokenRefused, q, &TessanBridge::canvasTagTokenRefused);
    QObject::connect(socket, &TagWebSocketClient::tagUpdated, q, [this](const TagUpdate &update) {
        if (!update.id.isEmpty())
            emit q->hostEvent(QStringLiteral("tagUpdate"), tagUpdatePayload(update));
    });
    // The list outlives the socket, so one built after a drop takes up the page's subscriptions
    // without the page asking again.
    if (!pageSubscriptions.isEmpty())
        socket->subscribeAll(pageSubscriptions);
}

// The member write is tested before the save because finishMemberWrite replays its notices through
// here: one released by the write can still be parked a second time for a save in flight.
void TessanBridge::Private::onProjectSaved(const QString &project, const SaveNotice &notice)
{
    if (project != activeProjectName || document.isEmpty())
        return;
    // A write of agents or tools of ours is on its way: its notice is among these.
    if (memberWriteBusy) {
        if (memberWriteNotices.size() < 16)
            memberWriteNotices.append({project, notice});
        return;
    }
    // Our own save's echo may come before its answer: judged once the answer has come.
    if (saveInFlight || checkingLanded) {
        holdNotice(notice);
        return;
    }
    judgeSaveNotice(notice);
}

// Stores the active project with the notice, so that judgeHeldNotices can discard it if another
// project has been opened by then. Beyond 16 held, further notices are dropped.
void TessanBridge::Private::holdNotice(const SaveNotice &notice)
{
    if (heldNotices.size() < 16)
        heldNotices.append({activeProjectName, notice});
}

void TessanBridge::Private::judgeHeldNotices()
{
    // The list is emptied before the loop because judging can refill it: if the first of three
    // notices starts a look at the gateway, the other two are held again and wait for its outcome.
    const QList<HeldNotice> held = std::exchange(heldNotices, {});
    for (const HeldNotice &h : held)
        if (h.project == activeProjectName)
            judgeSaveNotice(h.notice);
}

void TessanBridge::Private::judgeSaveNotice(const SaveNotice &notice)
{
    // Our own saves, and saves older than the revision held (the gateway stamps times), are no news.
    const QString held = activeProjectObject(document, activeProjectName).value(kProjectRevisionKey).toString();
    // Revisions are compared as text, which follows time for stamps of one format: with 10:00:05
    // held, a notice of 10:00:03 is dropped. A notice without a revision cannot be called old and
    // passes this second test.
    if (ownRevisions.contains(notice.revision) || (!notice.revision.isEmpty() && notice.revision <= held))
        return;
    if (checkingLanded) {
        holdNotice(notice);
        return;
    }
    const auto announce = [this](const SaveNotice &foreign) {
        // Recorded before either signal, so a directly connected listener already finds it set.
        lastForeignSave = foreign;
        if (foreign.bySourceControl)
            emit q->projectTreeChangedOnGateway();
        else
            emit q->projectSavedOnGateway(foreign.savedBy, QDateTime::fromString(foreign.revision, Qt::ISODateWithMs));
    };
    // Perhaps the echo of a save of ours that got no answer here but landed there.
    if (unansweredSave && unansweredSave->name == activeProjectName && !notice.bySourceControl &&
        (userName.isEmpty() || notice.savedBy == userName)) {
        // The unanswered save and the project name are captured as copies, since a fetch resets
        // the one and the active project may change before the outcome comes.
        checkUnansweredSaveLanded([this, notice, announce, landed = *unansweredSave,
                                   project = activeProjectName](LandedCheck outcome) {
            // Another project opened meanwhile: the notice was of the one closed, news to nobody.
            const bool stillOpen = project == activeProjectName;
            // Replaced by the gateway's copy first: the notice is news only when newer than that copy.
            if (outcome == LandedCheck::Reloaded) {
                // completeFetch has already put in the new document, so judging again compares the
                // notice with the fetched revision.
                dropSaveSupersededByFetch();
                if (stillOpen)
                    judgeSaveNotice(notice);
            } else if (outcome == LandedCheck::NotLanded) {
                if (stillOpen)
                    announce(notice);
            } else if (!stillOpen) {
                // News of the project closed, never the open one's save.
                emit q->statusRequested(
                    QStringLiteral("Saved project '%1' on Kestor.").arg(kestornet::shownTypedValue(landed.name)));
            } else if (!dirty)
                reportLandedSave(landed.name, landed.sent);
            // Judging these may start another look, which is why checkingLanded is tested again
            // before the pending save goes out.
            judgeHeldNotices();
            if (savePending && !checkingLanded) {
                savePending = false;
                q->saveProjectScreens();
            }
        });
        return;
    }
    announce(notice);
}

void TessanBridge::Private::dropCanvasTagSocket()
{
    if (!canvasTagSocket)
        return;
    canvasTagSocket->close();
    canvasTagSocket->deleteLater();
    // Cleared so that ensureCanvasTagSocket builds a new socket next time; deleteLater lets this
    // run even from one of the socket's own signals.
    canvasTagSocket = nullptr;
}

// Bindings without an id, or whose path does not begin with a bracket, are skipped silently; the
// rest are still subscribed.
void TessanBridge::setCanvasTagSubscriptions(const QVariantList &bindings)
{
    d->ensureCanvasTagSocket();
    QList<TagWebSocketClient::Subscription> list;
    for (const QVariant &binding : bindings) {
        const QVariantMap map = binding.toMap();
        const QString id = map.value(QStringLiteral("id")).toString();
        const QString path = map.value(QStringLiteral("path")).toString();
        if (id.isEmpty() || !path.startsWith(QLatin1Char('[')))
            continue;
        // Only a list is a list of steps: Qt would turn a text into a list of one.
        QJsonArray transforms;
        const QVariant steps = map.value(QStringLiteral("transforms"));
        if (steps.metaType() == QMetaType::fromType<QVariantList>())
            transforms = QJsonArray::fromVariantList(steps.toList());
        list.append({id, path, transforms});
    }
    d->pageSubscriptions = list;
    d->canvasTagSocket->subscribeAll(list);
}

bool TessanBridge::canvasTagWritesArmed() const
{
    return d->canvasTagWritesArmed;
}

void TessanBridge::setCanvasTagWritesArmed(bool armed)
{
    if (armed == d->canvasTagWritesArmed)
        return;
    d->canvasTagWritesArmed = armed;
    qInfo().noquote() << QStringLiteral("[TessanBridge] Canvas tag writes %1")
                             .arg(armed ? QStringLiteral("ARMED (Preview + Allow Tag Writes)") : QStringLiteral("disarmed"));
}

// Refusals are emitted before this returns and carry no persisted key; the client's answer has
// one. Both report the trimmed path, so " [a]b " comes back as "[a]b".
void TessanBridge::writeCanvasTag(const QString &path, const QVariant &value)
{
    const QString trimmed = path.trimmed();
    const auto refuse = [this, &trimmed](const QString &error) {
        emit hostEvent(QStringLiteral("tagWriteResult"), QVariantMap{{QStringLiteral("path"), trimmed},
                                                                     {QStringLiteral("ok"), false},
                                                                     {QStringLiteral("error"), error}});
    };
    if (!d->canvasTagWritesArmed) {
        refuse(QStringLiteral("Tag writes are disabled — turn on Preview and Allow Tag Writes to command tags from the "
                              "canvas."));
        return;
    }
    if (trimmed.isEmpty() || !trimmed.startsWith(QLatin1Char('['))) {
        refuse(QStringLiteral("'%1' is not a fully-qualified tag path.").arg(trimmed));
        return;
    }
    if (d->token.isEmpty()) {
        refuse(QStringLiteral("Not signed in to a gateway."));
        return;
    }
    // The path is captured by value here, unlike in refuse, because the answer may come after this
    // function has returned.
    d->tagWriteClient.write(
        trimmed, QJsonValue::fromVariant(value), [this, trimmed](bool ok, bool persisted, const QString &error) {
            QVariantMap payload{{QStringLiteral("path"), trimmed},
                                {QStringLiteral("ok"), ok},
                                {QStringLiteral("persisted"), persisted}};
            if (!ok)
                payload.insert(QStringLiteral("error"), error);
            emit hostEvent(QStringLiteral("tagWriteResult"), payload);
        });
}

} // namespace ostrel::tessan
