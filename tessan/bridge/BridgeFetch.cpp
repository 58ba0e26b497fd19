// Loading the document: the project list, the active project and its parent,
// each answer numbered so that a superseded fetch changes nothing.
#include "bridge/GatewayProjects.h"
#include "bridge/ProjectDocument.h"
#include "bridge/TessanBridgePrivate.h"
#include "clients/KestorRequest.h"
#include "model/OffThread.h"
#include "ostrel/net/GatewayReplies.h"

#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <utility>

namespace ostrel::tessan {

namespace {

// The gateway names every project it answers with; an answer without that name is not the project.
bool isProjectAnswer(const QJsonDocument &reply, const QString &name)
{
    return reply.isObject() && reply.object().value(QStringLiteral("name")).toString() == name;
}

QString notTheProject(const QString &name)
{
    return QStringLiteral("Invalid JSON payload from Kestor: the answer is not the project \"%1\"").arg(name);
}

} // namespace

void TessanBridge::fetchProjectScreens()
{
    // The page may not throw unsaved edits away; the window reloads through its own entry after asking.
    if (d->dirty) {
        emit hostEvent(QStringLiteral("projectScreensError"),
                       QVariantMap{{QStringLiteral("error"),
                                    QStringLiteral("Not reloaded: the project has unsaved edits. Save them first, or "
                                                   "reload from the designer's menu to discard them.")}});
        return;
    }
    d->fetch();
}

void TessanBridge::reloadProjectScreens()
{
    d->fetch();
}

void TessanBridge::Private::fetch()
{
    const quint64 serial = ++fetchSerial;
    fetchEditRevision = editRevision;
    fetchReplacesDocument = !document.isEmpty();
    emit q->statusRequested(QStringLiteral("Fetching project screens from %1…").arg(baseUrl));
    getJson(serial, QStringLiteral("/api/projects"), [this, serial](const QJsonDocument &list) {
        if (!list.isArray()) {
            failFetch(QStringLiteral("Invalid JSON payload from Kestor: the project list is not a list"), 0, false);
            return;
        }
        const QStringList names = projectNamesFromList(list.array());
        QString active = activeProjectName.trimmed();
        if (active.isEmpty() && !names.isEmpty())
            active = names.first();
        if (active.isEmpty()) {
            completeFetch(assembleProjectDocument(names, QString(), {}, QString(), {}), {});
            return;
        }
        getJson(serial, QStringLiteral("/api/projects/") + kestornet::encodeSegment(active),
                [this, serial, names, active](const QJsonDocument &reply) {
                    // Taken as an empty project, an answer that is not this project would be saved back over it.
                    if (!isProjectAnswer(reply, active)) {
                        failFetch(notTheProject(active), 0, false);
                        return;
                    }
                    const QJsonObject project = ownProjectContent(reply.object());
                    const QString parent = reply.object().value(QStringLiteral("inheritsFrom")).toString();
                    if (parent.isEmpty() || parent == active || !names.contains(parent)) {
                        completeFetch(assembleProjectDocument(names, active, project, QString(), {}), {active});
                        return;
                    }
                    getJson(serial, QStringLiteral("/api/projects/") + kestornet::encodeSegment(parent),
                            [this, names, active, project, parent](const QJsonDocument &parentReply) {
                                if (!isProjectAnswer(parentReply, parent)) {
                                    failFetch(notTheProject(parent), 0, false);
                                    return;
                                }
                                completeFetch(assembleProjectDocument(names, active, project, parent,
                                                                      ownProjectContent(parentReply.object())),
                                              {active, parent});
                            });
                });
    });
}

void TessanBridge::Private::getJson(quint64 serial, const QString &path,
                                    std::function<void(const QJsonDocument &)> next)
{
    QNetworkReply *reply = network->get(request(path));
    kestornet::capReply(reply, kestornet::kMaxReplyBytes);
    QObject::connect(reply, &QNetworkReply::finished, q, [this, reply, serial, next = std::move(next)] {
        reply->deleteLater();
        if (serial != fetchSerial)
            return;
        const int status = kestornet::httpStatus(reply);
        if (reply->error() != QNetworkReply::NoError) {
            // The transport's text carries the gateway's status line as it came.
            failFetch(QStringLiteral("HTTP %1 — %2").arg(status).arg(kestornet::shownReplyText(kestornet::replyErrorText(reply))),
                      status, true);
            return;
        }
        // A project runs to megabytes: it is read on a worker, and the document built from it here.
        struct Parsed {
            QJsonDocument document;
            QJsonParseError error{};
        };
        runOffThread<Parsed>(
            q, "reading the gateway's project",
            [body = reply->readAll()] {
                Parsed parsed;
                parsed.document = QJsonDocument::fromJson(body, &parsed.error);
                return parsed;
            },
            [this, serial, next](const Parsed &parsed) {
                // A newer fetch began while this answer was read: it is the one to show.
                if (serial != fetchSerial)
                    return;
                if (parsed.error.error != QJsonParseError::NoError) {
                    failFetch(QStringLiteral("Invalid JSON payload from Kestor: %1").arg(parsed.error.errorString()), 0,
                              false);
                    return;
                }
                next(parsed.document);
            },
            [this, serial](const QString &why) {
                if (serial == fetchSerial)
                    failFetch(QStringLiteral("The project from Kestor could not be read: %1").arg(why), 0, false);
            });
    });
}

void TessanBridge::Private::failFetch(const QString &message, int statusCode, bool hasStatus)
{
    emit q->projectScreensFetchFailed(message, hasStatus ? statusCode : 0);
    QVariantMap payload{{QStringLiteral("error"), message}};
    if (hasStatus)
        payload.insert(QStringLiteral("statusCode"), statusCode);
    emit q->hostEvent(QStringLiteral("projectScreensError"), payload);
}

void TessanBridge::Private::completeFetch(const QJsonObject &fetched, const QStringList &loadedNames)
{
    if (fetchReplacesDocument && editRevision != fetchEditRevision) {
        failFetch(QStringLiteral("Not reloaded: the project was edited while the gateway's copy was on its way. "
                                 "Your edits are kept; pull again to replace them."),
                  0, false);
        return;
    }
    document = fetched;
    documentFetched = true;
    // The project read, not the one open when the fetch went out: the list's answer names it.
    fetchedFor = loadedNames.value(0);
    reloadedWhileSaving = saveInFlight;
    loadedProjects.clear();
    const QJsonArray projects = document.value(QStringLiteral("projects")).toArray();
    for (qsizetype i = 0; i < projects.size(); ++i)
        if (loadedNames.contains(projects.at(i).toObject().value(QStringLiteral("name")).toString()))
            loadedProjects.insert(int(i));
    ++structureRevision;
    setDirty(false);
    projectChangedOnGateway = false;
    gatewayChange = GatewayChange{};
    saveOverGatewayChange = false;
    // The gateway's copy is now this one, revision and all; a look at it still on its way is answered by it.
    unansweredSave.reset();
    ++landedCheckSerial;
    checkingLanded = false;
    const auto superseded = std::exchange(landedCheckThen, {});
    rebuildModel();
    // Loaded: what its listeners throw does not make the fetch a failure.
    offThreadDoneSettled();
    emit q->projectScreensFetched(model);
    emit q->hostEvent(QStringLiteral("projectScreens"), model);
    // The gateway's change notices travel on the canvas socket; keep it open from the first fetch on.
    if (!token.isEmpty())
        ensureCanvasTagSocket();
    // What waited for the look (a refused save, a notice, saves asked for meanwhile) is settled now.
    if (superseded)
        superseded(LandedCheck::Reloaded);
}

} // namespace ostrel::tessan
