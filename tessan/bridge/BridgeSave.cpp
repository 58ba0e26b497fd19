// Saving the active project: one POST of its object to the project API, the
// dirty state and the guard against undoing a change made on the gateway.
#include "bridge/GatewayProjects.h"
#include "bridge/ProjectDocument.h"
#include "bridge/TessanBridgePrivate.h"
#include "clients/KestorRequest.h"
#include "model/OffThread.h"
#include "ostrel/net/GatewayReplies.h"
#include "ostrel/net/LogText.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <utility>

namespace ostrel::tessan {

namespace {

// The gateway stamps every save with the project's new revision; the next save
// names it as the revision it was read at, or the gateway refuses it as stale.
void adoptRevision(QJsonObject &document, const QString &name, const QString &revision)
{
    editProjectNamed(document, name, [&](QJsonObject &project) { project.insert(kProjectRevisionKey, revision); });
}

// The gateway's own code for a project changed since it was read; a refusal over a
// change already known carries it too, so the window asks instead of reporting a failure.
const QString kProjectChanged = QStringLiteral("PROJECT_CHANGED");

// A refusal is short: only its start is read and parsed, roomy for a long reason, never an error
// page of megabytes from a proxy.
constexpr qint64 kMaxSaveRefusalBytes = 1024 * 1024;

// A refusal read once: what it says and its code, from one parse of the body.
struct SaveRefusal {
    QString errorText;
    QString code;
    QJsonObject said;
};

SaveRefusal readSaveRefusal(QNetworkReply *reply)
{
    // A reply given up on (a time-out) is closed and holds nothing to read.
    const QByteArray body = reply->isOpen() ? reply->read(kMaxSaveRefusalBytes) : QByteArray();
    SaveRefusal refusal;
    refusal.said = QJsonDocument::fromJson(body).object();
    // The gateway says why in its "error" member; the transport text is for when it said nothing.
    // Either goes into boxes and status lines: cut as they can show it.
    refusal.errorText = kestornet::shownReplyError(refusal.said, kestornet::replyErrorText(reply));
    refusal.code = refusal.said.value(QStringLiteral("code")).toString();
    return refusal;
}

// The status line for an answer to a save of a project no longer open (status 200 when it landed).
QString closedProjectSaveMessage(const QString &name, int status, const QString &errorText)
{
    const QString shown = kestornet::shownTypedValue(name);
    if (status == 200)
        return QStringLiteral("Saved project '%1' on Kestor.").arg(shown);
    if (status == 0)
        return QStringLiteral("The gateway did not answer the save of project '%1': whether it holds it is not known.")
            .arg(shown);
    return QStringLiteral("Project '%1' was not saved (HTTP %2): %3").arg(shown, QString::number(status), errorText);
}

QString refusalOverChange(const QString &name, const GatewayChange &change)
{
    if (change.kind == GatewayChange::Kind::SourceControl)
        return QStringLiteral("Not saved: project '%1' was changed on the gateway by source control since it was "
                              "opened.")
            .arg(name);
    if (change.kind == GatewayChange::Kind::Deleted)
        return QStringLiteral("Not saved: project '%1' was deleted on the gateway since it was opened.").arg(name);
    const QString who = change.savedBy.isEmpty() ? QStringLiteral("someone else") : change.savedBy;
    if (!change.savedAt.isValid())
        return QStringLiteral("Not saved: project '%1' was saved on the gateway by %2 since it was opened.").arg(name, who);
    return QStringLiteral("Not saved: project '%1' was saved on the gateway by %2 at %3 since it was opened.")
        .arg(name, who, QLocale().toString(change.savedAt.toLocalTime(), QLocale::ShortFormat));
}

// The gateway stamps the revision and keeps the rest as sent.
QJsonObject withoutRevision(QJsonObject project)
{
    project.remove(kProjectRevisionKey);
    return project;
}

// The views a save carried: the model may show another project or edits made since it went.
qint64 savedViewCount(const QJsonObject &sent)
{
    return sent.value(QStringLiteral("screens")).toArray().size();
}

// The worker that writes out the text of saves, one at a time.
struct SaveTextQueue {};

void refuseSave(TessanBridge *bridge, const QString &message, bool withHostEvent, const QString &code = QString())
{
    emit bridge->projectScreensSaveFailed(message, 0, code);
    if (withHostEvent)
        emit bridge->hostEvent(QStringLiteral("projectScreensSaveError"),
                               QVariantMap{{QStringLiteral("error"), message}});
}

} // namespace

bool TessanBridge::saveProjectScreens()
{
    ++d->saveRequests;
    // Two POSTs in flight could land out of order while the first answer clears the dirty flag;
    // while an unanswered save is looked for, the revision to send is not known yet.
    // A write of agents or tools changes the revision to send.
    if (d->saveInFlight || d->checkingLanded || d->memberWriteBusy) {
        d->savePending = true;
        return true;
    }
    if (d->document.isEmpty()) {
        refuseSave(this, QStringLiteral("Cannot save: project configuration is empty. Please fetch first."), true);
        return false;
    }
    const ActiveProjectRef active = findActiveProject(d->document, d->activeProjectName);
    QJsonObject project;
    QString name;
    if (active.usesProjects && active.index >= 0) {
        project = d->document.value(QStringLiteral("projects")).toArray().at(active.index).toObject();
        name = project.value(QStringLiteral("name")).toString();
    } else {
        project = d->document;
        name = d->document.value(QStringLiteral("projectName")).toString();
        if (!project.contains(QStringLiteral("name")))
            project.insert(QStringLiteral("name"), name);
    }
    if (name.isEmpty()) {
        refuseSave(this, QStringLiteral("Cannot save: Active project name could not be determined."), false);
        return false;
    }
    if (!d->documentFetched || (active.usesProjects && active.index >= 0 && !d->loadedProjects.contains(active.index))) {
        // Named as opened: a document left by another project falls back to that one's name.
        refuseSave(this,
                   QStringLiteral("Cannot save: project '%1' was not loaded from the gateway. Please fetch it first.")
                       .arg(d->activeProjectName.isEmpty() ? name : d->activeProjectName),
                   true);
        return false;
    }
    if (d->projectChangedOnGateway && !d->saveOverGatewayChange) {
        refuseSave(this, refusalOverChange(name, d->gatewayChange), true, kProjectChanged);
        emit projectSaveBlockedByGatewayChange(name);
        return false;
    }
    d->saveOverGatewayChange = false;
    d->sendSave(name, project);
    return true;
}

void TessanBridge::Private::sendSave(const QString &name, const QJsonObject &project)
{
    const bool overGatewayChange = projectChangedOnGateway;
    emit q->statusRequested(QStringLiteral("Saving Project Snapshot: '%1' to %2…")
                                .arg(kestornet::shownTypedValue(name), baseUrl));
    const quint64 editCount = editRevision;
    // In flight from here: a save asked for while the text is written waits its turn.
    saveInFlight = true;
    saveAskedAtOpening = projectOpenings;
    if (overGatewayChange)
        saveOverChange(name, project, editCount);
    else
        postSave(name, project, editCount, false, project.value(kProjectRevisionKey).toString());
}

void TessanBridge::Private::saveOverChange(const QString &name, const QJsonObject &project, quint64 editCount)
{
    // Saving over a change on the gateway was confirmed: this copy's content goes over the gateway's,
    // but not its agents and MCP tools. The designer writes those through the AI routes, so the
    // gateway's are the latest (another's saved meanwhile among them) and this copy's may be older.
    // They and the revision come from the gateway's copy as it is now: the revision this copy was
    // read at (which a restore may have taken back to an older one) does not refuse the save, and a
    // save made there after this look still does.
    const quint64 fetchAt = fetchSerial;
    QNetworkReply *reply = getGatewayCopy(name);
    QObject::connect(reply, &QNetworkReply::finished, q, [this, reply, name, project, editCount, fetchAt] {
        reply->deleteLater();
        const int status = kestornet::httpStatus(reply);
        if (reply->error() != QNetworkReply::NoError) {
            // Deleted there since: this copy makes it anew, as it stands.
            if (status == 404) {
                QJsonObject body = project;
                body.remove(kProjectRevisionKey);
                postSave(name, body, editCount, true, project.value(kProjectRevisionKey).toString());
                return;
            }
            // Told as a save that got no answer, or was refused, would be; nothing was sent.
            const QString errorText = readSaveRefusal(reply).errorText;
            failUnsentSave(name,
                           status == 0 ? QStringLiteral("Save failed (no answer from the gateway): %1").arg(errorText)
                                       : QStringLiteral("Save failed (HTTP %1): %2").arg(status).arg(errorText),
                           status);
            return;
        }
        // A whole project: read on a worker.
        runOffThread<QJsonObject>(
            q, "reading the gateway's copy of the project to save over",
            [body = reply->readAll()] { return QJsonDocument::fromJson(body).object(); },
            [this, name, project, editCount, fetchAt](const QJsonObject &copy) {
                if (copy.value(QStringLiteral("name")).toString() != name) {
                    failUnsentSave(name, QStringLiteral("Save failed (not sent): the gateway's answer is not the "
                                                        "project"));
                    return;
                }
                const auto carryMembers = [&copy](QJsonObject &target) { carryGatewayKeptMembers(target, copy); };
                QJsonObject body = project;
                carryMembers(body);
                const QString revision = copy.value(kProjectRevisionKey).toString();
                if (revision.isEmpty())
                    body.remove(kProjectRevisionKey);
                else
                    body.insert(kProjectRevisionKey, revision);
                // Held as the gateway has them: a later save must not put the older ones back either.
                // Not an edit, as when a write of them is taken in. A fetch since brought them already.
                if (fetchSerial == fetchAt)
                    editProjectNamed(document, name, carryMembers);
                postSave(name, body, editCount, true, revision);
            },
            [this, name](const QString &why) {
                failUnsentSave(name, QStringLiteral("Save failed (not sent): %1").arg(why));
            });
    });
}

void TessanBridge::Private::postSave(const QString &name, const QJsonObject &body, quint64 editCount,
                                     bool overGatewayChange, const QString &basedOn)
{
    // A whole project takes a third of a second to write out: that is done on a worker, one
    // save at a time, and sent to where this save was asked to go.
    runOffThread<QByteArray>(
        q, "writing out the project to save", [body] { return QJsonDocument(body).toJson(QJsonDocument::Compact); },
        [this, target = request(QStringLiteral("/api/projects/") + kestornet::encodeSegment(name)), name, editCount,
         overGatewayChange, sent = withoutRevision(body), basedOn](const QByteArray &text) {
            QNetworkReply *reply = network->post(target, text);
            kestornet::capReply(reply, kestornet::kMaxReplyBytes);
            QObject::connect(reply, &QNetworkReply::finished, q,
                             [this, reply, name, editCount, overGatewayChange, sent, basedOn] {
                                 onSaveAnswer(reply, name, editCount, overGatewayChange, sent, basedOn);
                             });
        },
        [this, name](const QString &why) { failUnsentSave(name, QStringLiteral("Save failed (not sent): %1").arg(why)); },
        serialQueue<SaveTextQueue>());
}

void TessanBridge::Private::rememberOwnRevision(const QString &revision)
{
    ownRevisions.append(revision);
    while (ownRevisions.size() > 32)
        ownRevisions.removeFirst();
}

void TessanBridge::Private::sayNotSaved(const QString &message, int status, const QString &code)
{
    emit q->projectScreensSaveFailed(message, status, code);
    QVariantMap payload{{QStringLiteral("error"), message}, {QStringLiteral("statusCode"), status}};
    if (!code.isEmpty())
        payload.insert(QStringLiteral("code"), code);
    emit q->hostEvent(QStringLiteral("projectScreensSaveError"), payload);
}

void TessanBridge::Private::failUnsentSave(const QString &name, const QString &message, int status)
{
    saveInFlight = false;
    judgeHeldNotices();
    qWarning().noquote() << QStringLiteral("[TessanBridge] Save error for %1 : %2")
                                .arg(quotedLogText(name), quotedLogText(message));
    sayNotSaved(message, status, QString());
    if (savePending) {
        savePending = false;
        q->saveProjectScreens();
    }
    startQueuedMemberWrite();
}

void TessanBridge::Private::onSaveAnswer(QNetworkReply *reply, const QString &name, quint64 editCount,
                                         bool overGatewayChange, const QJsonObject &sent, const QString &basedOn)
{
    reply->deleteLater();
    saveInFlight = false;
    // The gateway's copy came first: it may or may not hold this save, and only content this
    // save sent may take its revision or its refusal.
    const bool reloadedMeanwhile = std::exchange(reloadedWhileSaving, false) && !documentHolds(name, sent);
    const int status = kestornet::httpStatus(reply);
    // Another project was opened while it travelled: the answer is about a project no longer
    // held, whose edits were let go. Told as news of that project, it never passes for the open
    // one's save, its failure box or its clean state.
    const auto tellOfClosedProject = [this, name](int shownStatus, const QString &errorText) {
        const QString message = closedProjectSaveMessage(name, shownStatus, errorText);
        qInfo().noquote() << QStringLiteral("[TessanBridge] A save of %1 was answered after another project opened: %2")
                                 .arg(quotedLogText(name), quotedLogText(message));
        emit q->statusRequested(message);
    };
    if (projectOpenings != saveAskedAtOpening) {
        const bool ok = reply->error() == QNetworkReply::NoError;
        tellOfClosedProject(ok ? 200 : status, ok || status == 0 ? QString() : readSaveRefusal(reply).errorText);
        judgeHeldNotices();
        if (savePending) {
            savePending = false;
            q->saveProjectScreens();
        }
        startQueuedMemberWrite();
        return;
    }
    // Notices that came while this save travelled are judged (judgeHeldNotices) once its own
    // revision is known and before anyone is told how it went.
    const auto sendPending = [this] {
        if (savePending) {
            savePending = false;
            q->saveProjectScreens();
        }
        startQueuedMemberWrite();
    };
    if (reply->error() != QNetworkReply::NoError) {
        // No answer is no refusal: the gateway may have applied it after this side gave up.
        if (status == 0)
            unansweredSave = UnansweredSave{name, sent, editCount, basedOn};
        const SaveRefusal refusal = readSaveRefusal(reply);
        const QString &errorText = refusal.errorText;
        const QString &code = refusal.code;
        // askOverChange: the refusal stands against the copy held, so the user chooses between the two.
        const auto fail = [this, name, status, errorText, code, said = refusal.said](bool askOverChange) {
            const QString message = status == 0
                                        ? QStringLiteral("Save failed (no answer from the gateway): %1").arg(errorText)
                                        : QStringLiteral("Save failed (HTTP %1): %2").arg(status).arg(errorText);
            qWarning().noquote() << QStringLiteral("[TessanBridge] Save error for %1 : %2")
                                        .arg(quotedLogText(name), quotedLogText(errorText));
            sayNotSaved(message, status, code);
            // Saved by someone else since this copy was read: the same choice as after a change
            // made by source control, reload theirs or save over it.
            // A save queued behind this one would only be refused and ask again.
            if (askOverChange && status == 409 && code == kProjectChanged) {
                // The gateway says when; who, when its notice of that save came.
                const QString revision = said.value(kProjectRevisionKey).toString();
                GatewayChange change{GatewayChange::Kind::OtherSave, QString(),
                                     QDateTime::fromString(revision, Qt::ISODateWithMs)};
                // Its look found nothing there: asked about as a save, Reload would find nothing to take.
                if (lookFoundProjectGone)
                    change.kind = GatewayChange::Kind::Deleted;
                else if (!revision.isEmpty() && lastForeignSave.revision == revision) {
                    change.savedBy = lastForeignSave.savedBy;
                    if (lastForeignSave.bySourceControl)
                        change.kind = GatewayChange::Kind::SourceControl;
                }
                recordGatewayChange(change);
                savePending = false;
                emit q->projectSaveBlockedByGatewayChange(name);
            }
        };
        // The gateway's copy replaced this one while its look went: nothing is left to choose
        // between, and this save either is on the gateway as it stands or was refused.
        const auto byCopyRead = [this, name, sent, fail] {
            if (documentHolds(name, sent))
                reportLandedSave(name, sent);
            else
                fail(false);
            dropSaveSupersededByFetch();
        };
        // Given up on here is not refused there: under load the gateway may have applied it after
        // this side stopped waiting. Its copy tells which before anyone is told the save failed.
        // A copy reloaded meanwhile is not what was sent, so the gateway's revision is not for it.
        if (status == 0 && !reloadedMeanwhile && !checkingLanded) {
            qInfo().noquote() << QStringLiteral("[TessanBridge] A save of %1 got no answer; looking whether it landed")
                                     .arg(quotedLogText(name));
            outcomeAwaitsLook = true;
            checkUnansweredSaveLanded(
                [this, name, sent, overGatewayChange, fail, sendPending, byCopyRead, tellOfClosedProject,
                 errorText, opening = projectOpenings](LandedCheck outcome) {
                    outcomeAwaitsLook = false;
                    // Judged with the revision the look took as ours: its echo is no one else's save.
                    if (!saveInFlight)
                        judgeHeldNotices();
                    // Another project opened while it looked: news of the one closed, as any late answer.
                    if (opening != projectOpenings) {
                        tellOfClosedProject(outcome == LandedCheck::Landed ? 200 : 0, errorText);
                        sendPending();
                        return;
                    }
                    if (outcome == LandedCheck::Reloaded) {
                        byCopyRead();
                    } else if (outcome == LandedCheck::Landed) {
                        if (overGatewayChange)
                            projectChangedOnGateway = false;
                        reportLandedSave(name, sent);
                    } else {
                        fail(false);
                    }
                    sendPending();
                });
            return;
        }
        // Refused as stale against the revision this very save made: a connection cut after the
        // gateway took it is sent again by the network layer, and that copy finds the first one there.
        // The gateway's copy tells, as for a save that got no answer.
        const bool maybeResent =
            status == 409 && code == kProjectChanged && !unansweredSave && !reloadedMeanwhile && !checkingLanded;
        if (maybeResent) {
            qInfo().noquote() << QStringLiteral("[TessanBridge] A save of %1 was refused as stale; looking whether it "
                                                "is the copy the gateway holds")
                                     .arg(quotedLogText(name));
            unansweredSave = UnansweredSave{name, sent, editCount, basedOn};
        }
        // Refused as stale: the revision it is stale against may be an earlier save of ours
        // that timed out here and landed there.
        if (status == 409 && code == kProjectChanged && unansweredSave && unansweredSave->name == name) {
            checkUnansweredSaveLanded([this, name, sent, fail, sendPending, byCopyRead, tellOfClosedProject, status,
                                       errorText, opening = projectOpenings,
                                       overChangeLanded = maybeResent && overGatewayChange](LandedCheck outcome) {
                // A save that went out meanwhile is the one its echoes wait for.
                if (!saveInFlight)
                    judgeHeldNotices();
                if (opening != projectOpenings) {
                    tellOfClosedProject(outcome == LandedCheck::Landed ? 200 : status, errorText);
                    sendPending();
                    return;
                }
                if (outcome == LandedCheck::Reloaded) {
                    byCopyRead();
                } else if (outcome == LandedCheck::NotLanded) {
                    fail(true);
                } else {
                    // This save over the change is the one there: the change is saved over.
                    if (overChangeLanded)
                        projectChangedOnGateway = false;
                    if (dirty)
                        savePending = true;
                    else
                        reportLandedSave(name, sent);
                }
                sendPending();
            });
            return;
        }
        judgeHeldNotices();
        // No look went with this refusal: what an earlier one found says nothing of it.
        lookFoundProjectGone = false;
        fail(!reloadedMeanwhile);
    } else {
        unansweredSave.reset();
        const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
        QVariantMap payload{{QStringLiteral("projectName"), name},
                            {QStringLiteral("statusCode"), status},
                            {QStringLiteral("savedAtUtc"), utcStamp()},
                            {QStringLiteral("screenCount"), savedViewCount(sent)}};
        if (!body.isEmpty())
            payload.insert(QStringLiteral("response"), QString::fromUtf8(body));
        qInfo().noquote() << QStringLiteral("[TessanBridge] Successfully saved project: %1").arg(quotedLogText(name));
        const QJsonValue revision = QJsonDocument::fromJson(body).object().value(kProjectRevisionKey);
        // Not taken as our own, the notice of this save then tells the window the gateway moved on.
        if (revision.isString() && !reloadedMeanwhile) {
            adoptRevision(document, name, revision.toString());
            rememberOwnRevision(revision.toString());
        }
        if (overGatewayChange)
            projectChangedOnGateway = false;
        if (editRevision == editCount)
            setDirty(false);
        // Taken, but the answer does not say the revision it made: the next save would name the old
        // one and be refused as stale, and this save's notice would read as another's. The gateway's
        // copy tells it, as for a save that got no answer, before either happens.
        const bool lookForRevision = !revision.isString() && !reloadedMeanwhile && !checkingLanded;
        if (lookForRevision) {
            qInfo().noquote() << QStringLiteral("[TessanBridge] The answer to a save of %1 gave no revision; reading it "
                                                "from the gateway")
                                     .arg(quotedLogText(name));
            unansweredSave = UnansweredSave{name, sent, editCount, basedOn};
            // Looking from here on: a save asked for by those told below waits for the revision.
            checkUnansweredSaveLanded([this, sendPending](LandedCheck outcome) {
                // A reload came first: its copy is the gateway's, revision and all.
                if (outcome == LandedCheck::Reloaded)
                    dropSaveSupersededByFetch();
                if (!saveInFlight)
                    judgeHeldNotices();
                sendPending();
            });
        } else {
            judgeHeldNotices();
        }
        emit q->projectScreensSaved(payload);
        emit q->hostEvent(QStringLiteral("projectScreensSaved"), payload);
        if (lookForRevision)
            return;
    }
    sendPending();
}

void TessanBridge::Private::checkUnansweredSaveLanded(std::function<void(LandedCheck)> then)
{
    const UnansweredSave looked = *unansweredSave;
    const quint64 serial = ++landedCheckSerial;
    checkingLanded = true;
    lookFoundProjectGone = false;
    landedCheckThen = std::move(then);
    QNetworkReply *reply = getGatewayCopy(looked.name);
    QObject::connect(reply, &QNetworkReply::finished, q, [this, reply, serial, looked] {
        reply->deleteLater();
        // A fetch replaced the document meanwhile, took the gateway's revision with it and settled the look.
        if (serial != landedCheckSerial)
            return;
        // The gateway's copy is a whole project: read and weighed on a worker, the look stays open meanwhile.
        struct Looked {
            QString revision;
            bool same = false;
        };
        QByteArray body;
        if (reply->error() == QNetworkReply::NoError)
            body = reply->readAll();
        const bool gone = kestornet::httpStatus(reply) == 404;
        runOffThread<Looked>(
            q, "weighing the gateway's copy of an unanswered save",
            [body, sent = looked.sent] {
                const QJsonObject copy = QJsonDocument::fromJson(body).object();
                return Looked{copy.value(kProjectRevisionKey).toString(),
                              withoutRevision(ownProjectContent(copy)) == sent};
            },
            [this, serial, looked, gone](const Looked &copy) {
                if (serial == landedCheckSerial)
                    lookFoundProjectGone = gone;
                settleLandedCheck(serial, looked, copy.revision, copy.same);
            },
            [](const QString &) { return Looked{}; });
    });
}

void TessanBridge::Private::settleLandedCheck(quint64 serial, const UnansweredSave &looked, const QString &revision,
                                              bool sameContent)
{
    if (serial != landedCheckSerial)
        return;
    checkingLanded = false;
    const auto then = std::exchange(landedCheckThen, {});
    const bool read = !revision.isEmpty() && unansweredSave && unansweredSave->name == looked.name;
    // Still the revision it was sent against, the copy is not this save even with the same content
    // (an edit taken back sends what is there already): it may still be on its way, and its notice
    // is then ours. Moved on with other content: ours did not land, or was saved over since.
    const bool moved = looked.basedOn.isEmpty() || revision != looked.basedOn;
    const bool landed = read && sameContent && moved;
    if (read && moved)
        unansweredSave.reset();
    if (landed) {
        qInfo().noquote() << QStringLiteral("[TessanBridge] A save of %1 that got no answer had landed; taking its "
                                            "revision")
                                 .arg(quotedLogText(looked.name));
        adoptRevision(document, looked.name, revision);
        rememberOwnRevision(revision);
        if (editRevision == looked.editCount)
            setDirty(false);
    }
    if (then)
        then(landed ? LandedCheck::Landed : LandedCheck::NotLanded);
    startQueuedMemberWrite();
}

void TessanBridge::Private::dropSaveSupersededByFetch()
{
    // The fetched copy is the gateway's own: a save asked for before it would only stamp a new
    // revision of the same content and tell the others their copies are stale.
    if (editRevision == fetchEditRevision)
        savePending = false;
}

bool TessanBridge::Private::documentHolds(const QString &name, const QJsonObject &sent) const
{
    const QJsonObject held = activeProjectObject(document, name);
    return !held.isEmpty() && withoutRevision(held) == sent;
}

void TessanBridge::Private::reportLandedSave(const QString &name, const QJsonObject &sent)
{
    const QVariantMap payload{{QStringLiteral("projectName"), name},
                              {QStringLiteral("statusCode"), 200},
                              {QStringLiteral("savedAtUtc"), utcStamp()},
                              {QStringLiteral("screenCount"), savedViewCount(sent)}};
    emit q->projectScreensSaved(payload);
    emit q->hostEvent(QStringLiteral("projectScreensSaved"), payload);
}

} // namespace ostrel::tessan
