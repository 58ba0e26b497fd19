/*
 * Holds the project document being edited and the model built from it, and joins the page, the
 * host and the gateway through signals. A published edit is in the document first, is then counted
 * by markEdited, and reaches listeners through republish, which brings the model up to date before
 * it emits. The current… readers take from the document and the list… readers from the model, so
 * the two can differ between a setter and the next refresh. configureGateway sets the address,
 * token and project that later requests and lookups use.
 */
#include "bridge/TessanBridge.h"

#include "bridge/PageModelUpdate.h"
#include "bridge/ProjectDocument.h"
#include "bridge/TessanBridgePrivate.h"
#include "clients/KestorRequest.h"
#include "ostrel/net/GatewayReplies.h"
#include "ostrel/net/LogText.h"
#include "ostrel/trust/KestorTlsTrust.h"

#include <QEvent>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>

namespace ostrel::tessan {

namespace {

// Without a slash at the end, since request() appends paths that begin with one.
const QString kDefaultBaseUrl = QStringLiteral("http://localhost:8080");
// Bounds on what the page may send in one message.
constexpr int kPageStatusChars = 300;
constexpr qsizetype kMaxTemplateComponents = 2000;
// A page redraws once its edits are answered: its copy is seldom more than a few revisions old.
constexpr qsizetype kRecentViewRevisions = 4;

// The members whose edits also raise structureRevision. "componentLibrary" is not among them, so a
// library edit raises editRevision alone.
bool isStructureKey(const QString &key)
{
    static const QSet<QString> keys{QStringLiteral("screens"),        QStringLiteral("scripts"),
                                    QStringLiteral("projectScripts"), QStringLiteral("alarmPipelines"),
                                    QStringLiteral("reporting"),      QStringLiteral("namedQueries")};
    return keys.contains(key);
}

} // namespace

TessanBridge::Private::Private(TessanBridge *bridge)
    : q(bridge)
    , baseUrl(kDefaultBaseUrl)
{
    tagWriteClient.owner = bridge;
}

// Joins the path straight onto baseUrl, which configureGateway has stripped of slashes at its end.
// Without a token the Authorization header is left out rather than sent empty.
QNetworkRequest TessanBridge::Private::request(const QString &path) const
{
    QNetworkRequest r(QUrl(baseUrl + path, QUrl::TolerantMode));
    r.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    r.setTransferTimeout(transferTimeoutMs);
    if (!token.isEmpty())
        r.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8());
    return r;
}

// The name is encoded as a single path segment, so a "/" in it doesn't split the path. The reply
// also passes the finished handler set in the constructor: a 401 here emits authExpired as well as
// reaching the caller.
QNetworkReply *TessanBridge::Private::getGatewayCopy(const QString &name)
{
    QNetworkReply *reply = network->get(request(QStringLiteral("/api/projects/") + kestornet::encodeSegment(name)));
    kestornet::capReply(reply, kestornet::kMaxReplyBytes);
    return reply;
}

void TessanBridge::Private::touchStructureRevision(const QString &key)
{
    if (isStructureKey(key))
        ++structureRevision;
}

// Emits on a change only, so a run of edits announces the dirty state once.
void TessanBridge::Private::setDirty(bool value)
{
    if (dirty == value)
        return;
    dirty = value;
    emit q->dirtyChanged(value);
}

// Raises the counters before dirtyChanged goes out, so a slot that reads the revisions there sees
// the new ones. The model is not touched: publish() does that too, the setCurrent… methods don't.
void TessanBridge::Private::markEdited(const QString &key)
{
    touchStructureRevision(key);
    ++editRevision;
    setDirty(true);
}

// Gives each view a revision that rises when its content differs from what was last noted. The
// numbers come from one counter for all views, which isn't reset when the project changes, so a
// number seen for an earlier project doesn't come back for another view.
void TessanBridge::Private::noteViewRevisions()
{
    // Revisions of another project's views say nothing about these, whatever their names.
    if (viewRevisionsProject != activeProjectName) {
        viewRevisions.clear();
        viewRevisionsProject = activeProjectName;
    }
    QSet<QString> seen;
    QVariantMap shown;
    for (const QJsonValue &value : activeScreens()) {
        const QJsonObject screen = value.toObject();
        const QString name = screen.value(QStringLiteral("name")).toString();
        // Edits go to the first view of a name.
        if (seen.contains(name))
            continue;
        seen.insert(name);
        auto it = viewRevisions.find(name);
        const bool added = it == viewRevisions.end();
        if (added)
            it = viewRevisions.insert(name, ViewRevision{});
        if (added || it->content != screen) {
            it->revision = ++viewRevisionCount;
            // lastForeign is the newest revision that didn't come from the page's own edit of this
            // view. Added at 7 it is 7; an edit with pageEditView set to this view makes revision
            // 8 and leaves it at 7; a change from elsewhere makes both 9.
            if (added || name != pageEditView)
                it->lastForeign = it->revision;
            it->content = screen;
            // Keeps the newest four contents with their revisions: after 3, 5, 6 and 9, noting 10
            // drops 3.
            it->recent.append({it->revision, screen});
            if (it->recent.size() > kRecentViewRevisions)
                it->recent.removeFirst();
        }
        shown.insert(name, qint64(it->revision));
    }
    // Forgets views no longer in the project. One that returns under the same name counts as added
    // and gets a new revision, with none of its earlier contents.
    for (auto it = viewRevisions.begin(); it != viewRevisions.end();)
        it = seen.contains(it.key()) ? std::next(it) : viewRevisions.erase(it);
    viewRevisionsModel = shown;
}

// Builds the whole model anew and notes what it was made from, which refreshModel needs for its
// next update. noteViewRevisions comes before the insert because it fills viewRevisionsModel.
void TessanBridge::Private::rebuildModel()
{
    model = ostrel::tessan::buildScreensModel(document, activeProjectName, baseUrl);
    noteViewRevisions();
    model.insert(QStringLiteral("viewRevisions"), viewRevisionsModel);
    modelDocument = document;
    modelActiveName = activeProjectName;
    // Taken last: the copy shares its data with the model until either is written to, and a write
    // after this line would make refreshModel see a foreign change.
    modelAsMade = model;
}

void TessanBridge::Private::refreshModel()
{
    // Anything that set the model otherwise since leaves no base to update from.
    if (!model.isSharedWith(modelAsMade) || modelActiveName != activeProjectName
        || !updateViewsInModel(model, modelDocument, document, activeProjectName, baseUrl)) {
        rebuildModel();
        return;
    }
    noteViewRevisions();
    model.insert(QStringLiteral("viewRevisions"), viewRevisionsModel);
    modelDocument = document;
    modelAsMade = model;
}

// Sends the same model twice, as a signal of its own and as a hostEvent for listeners that take
// events by type.
void TessanBridge::Private::republish()
{
    refreshModel();
    emit q->screensModelChanged(model);
    emit q->hostEvent(QStringLiteral("screensModelChanged"), model);
}

// Counts the edit before sending the model, so listeners to the model already find the new
// revision and the dirty state.
void TessanBridge::Private::publish(const QString &key)
{
    markEdited(key);
    republish();
}

QJsonArray TessanBridge::Private::activeScreens() const
{
    // The model holds the same screens as of the last rebuild; the document's are shared, not converted.
    return findActiveProject(document, activeProjectName).screens;
}

// Only writes to the document: marking the edit and republishing are left to the caller.
void TessanBridge::Private::storeScreens(const QJsonArray &screens)
{
    QString written;
    const qsizetype projectsBefore = document.value(QStringLiteral("projects")).toArray().size();
    writeActiveProjectScreens(document, activeProjectName, screens, written);
    // A project made here to hold the screens is the bridge's own.
    const qsizetype projectsAfter = document.value(QStringLiteral("projects")).toArray().size();
    // A new project is taken to stand last: with two before and three after, index 2 is noted.
    if (projectsAfter > projectsBefore)
        loadedProjects.insert(int(projectsAfter - 1));
    // Without an active name the one written to becomes active, so the next lookup finds the
    // screens just stored.
    if (activeProjectName.trimmed().isEmpty())
        activeProjectName = written;
}

TessanBridge::TessanBridge(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this))
{
    d->network = new QNetworkAccessManager(this);
    KestorTlsTrust::attach(d->network);
    // One handler for all requests made through this manager, so callers needn't report an expired
    // sign-in themselves.
    connect(d->network, &QNetworkAccessManager::finished, this, [this](QNetworkReply *reply) {
        if (kestornet::httpStatus(reply) == 401)
            emit authExpired();
    });
}

TessanBridge::~TessanBridge() = default;

// Swallows the deferred delete before QObject::event can act on it. So deleteLater() has no effect
// for the host's code either: the bridge goes by a plain delete or with its parent.
bool TessanBridge::event(QEvent *event)
{
    if (event->type() == QEvent::DeferredDelete) {
        qWarning("[TessanBridge] Ignored a deleteLater() on the bridge (page JavaScript can reach it through the web "
                 "channel)");
        return true;
    }
    return QObject::event(event);
}

void TessanBridge::configureGateway(const QString &baseUrl, const QString &token, const QString &projectName,
                                    const QString &userName)
{
    d->userName = userName;
    QString url = baseUrl.trimmed();
    if (url.isEmpty())
        url = kDefaultBaseUrl;
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    d->baseUrl = url;
    d->token = token.trimmed();
    const QString project = projectName.trimmed();
    // Compared before activeProjectName is overwritten below; afterwards the two would always be
    // equal.
    const bool switched = project != d->activeProjectName;
    if (switched) {
        ++d->structureRevision;
        ++d->projectOpenings;
        // The document held counts as fetched only if it was fetched for the project now chosen.
        d->documentFetched = d->fetchedFor == project;
    }
    d->activeProjectName = project;
    // Edits read the active screens from the model: it must not keep the previous project's.
    if (switched && !d->document.isEmpty())
        d->rebuildModel();
    // Set ahead of the early return below, so tag writes get the new token even when the socket is
    // kept.
    d->tagWriteClient.configure(d->baseUrl, d->token);
    // A new token for the same gateway and project signs the socket in again: the page's values
    // and subscriptions stay, and no notice is missed meanwhile; a refused socket starts again with it.
    if (d->canvasTagSocket && !d->token.isEmpty() && d->canvasTagSocket->url() == d->canvasTagSocketUrl()) {
        d->canvasTagSocket->setUserName(d->userName);
        d->canvasTagSocket->setToken(d->token);
        return;
    }
    // Reached with another socket address, no token, or no socket yet. Without a token the old
    // socket is dropped and none is opened.
    d->dropCanvasTagSocket();
    // The gateway's change notices travel on this socket: open it at once rather than when the page subscribes.
    if (!d->token.isEmpty())
        d->ensureCanvasTagSocket();
}

QString TessanBridge::baseUrl() const
{
    return d->baseUrl;
}

QString TessanBridge::token() const
{
    return d->token;
}

void TessanBridge::setTransferTimeout(int ms)
{
    d->transferTimeoutMs = ms;
}

int TessanBridge::transferTimeout() const
{
    return d->transferTimeoutMs;
}

QString TessanBridge::activeProjectName() const
{
    return d->activeProjectName;
}

QJsonObject TessanBridge::document() const
{
    return d->document;
}

bool TessanBridge::dirty() const
{
    return d->dirty;
}

bool TessanBridge::documentFetched() const
{
    return d->documentFetched;
}

bool TessanBridge::projectChangedOnGateway() const
{
    return d->projectChangedOnGateway;
}

// Setting it records a change without details; clearing it drops the details of an earlier one
// along with the flag.
void TessanBridge::setProjectChangedOnGateway(bool changed)
{
    if (changed) {
        d->recordGatewayChange(GatewayChange{});
        return;
    }
    d->projectChangedOnGateway = false;
    d->gatewayChange = GatewayChange{};
}

void TessanBridge::noteGatewayChange(const GatewayChange &change)
{
    d->recordGatewayChange(change);
}

GatewayChange TessanBridge::gatewayChange() const
{
    return d->gatewayChange;
}

bool TessanBridge::saveOverGatewayChange() const
{
    return d->saveOverGatewayChange;
}

void TessanBridge::setSaveOverGatewayChange(bool allowed)
{
    d->saveOverGatewayChange = allowed;
}

quint64 TessanBridge::editRevision() const
{
    return d->editRevision;
}

quint64 TessanBridge::structureRevision() const
{
    return d->structureRevision;
}

bool TessanBridge::recordScreenSnapshots() const
{
    return d->recordScreenSnapshots;
}

void TessanBridge::setRecordScreenSnapshots(bool record)
{
    d->recordScreenSnapshots = record;
}

// Stays true after the request itself while outcomeAwaitsLook is set, so a caller must not take it
// for network activity alone.
bool TessanBridge::saveInFlight() const
{
    return d->saveInFlight || d->outcomeAwaitsLook;
}

bool TessanBridge::saveQueued() const
{
    return d->savePending;
}

quint64 TessanBridge::saveRequests() const
{
    return d->saveRequests;
}

// Builds from the document at each call, so it shows edits that were marked but not republished,
// which latestProjectScreens doesn't. The view revisions are those last noted, not counted anew.
QVariantMap TessanBridge::buildScreensModel() const
{
    QVariantMap model = ostrel::tessan::buildScreensModel(d->document, d->activeProjectName, d->baseUrl);
    model.insert(QStringLiteral("viewRevisions"), d->viewRevisionsModel);
    return model;
}

QVariantMap TessanBridge::latestProjectScreens() const
{
    return d->model;
}

QVariantList TessanBridge::listScreens() const
{
    return d->model.value(QStringLiteral("screens")).toList();
}

QVariantList TessanBridge::listPages() const
{
    return d->model.value(QStringLiteral("pages")).toList();
}

QVariantList TessanBridge::listLibraryItems() const
{
    return d->model.value(QStringLiteral("componentLibrary")).toList();
}

// Looks in the document, so a library just set is found before the model is refreshed. An unknown
// id gives an empty string.
QString TessanBridge::libraryItemName(const QString &id) const
{
    const QJsonArray items = currentLibraryItems();
    const int index = indexById(items, id);
    return index < 0 ? QString() : items.at(index).toObject().value(QStringLiteral("name")).toString();
}

QVariantList TessanBridge::listProjectScripts() const
{
    return d->model.value(QStringLiteral("projectScripts")).toList();
}

QVariantList TessanBridge::listScripts() const
{
    return d->model.value(QStringLiteral("scripts")).toList();
}

int TessanBridge::countViewReferences(const QString &screenName) const
{
    return ostrel::tessan::countViewReferences(d->model, screenName);
}

QStringList TessanBridge::describeViewReferences(const QString &screenName) const
{
    return ostrel::tessan::describeViewReferences(d->model, screenName);
}

QJsonArray TessanBridge::currentLibraryItems() const
{
    return activeProjectArray(d->document, d->activeProjectName, QStringLiteral("componentLibrary"));
}

QJsonArray TessanBridge::currentProjectScripts() const
{
    return activeProjectArray(d->document, d->activeProjectName, QStringLiteral("projectScripts"));
}

QJsonArray TessanBridge::currentScripts() const
{
    return activeProjectArray(d->document, d->activeProjectName, QStringLiteral("scripts"));
}

namespace {

// Into the active project, or the document's top level when there is none; false when the
// array held is the very one given.
bool writeProjectArray(QJsonObject &document, const QString &activeName, const QString &key, const QJsonArray &items)
{
    // Tells the setters below that nothing changed, so that writing back the same array neither
    // raises a revision nor makes the project dirty.
    if (activeProjectMemberIs(document, activeName, key, items))
        return false;
    if (!writeActiveProjectMember(document, activeName, key, items))
        document.insert(key, items);
    return true;
}

} // namespace

// This setter and the two after it mark the edit but send no model: the list… methods return the
// old items until the model is next refreshed.
void TessanBridge::setCurrentLibraryItems(const QJsonArray &items)
{
    if (writeProjectArray(d->document, d->activeProjectName, QStringLiteral("componentLibrary"), items))
        d->markEdited(QStringLiteral("componentLibrary"));
}

void TessanBridge::setCurrentProjectScripts(const QJsonArray &items)
{
    if (writeProjectArray(d->document, d->activeProjectName, QStringLiteral("projectScripts"), items))
        d->markEdited(QStringLiteral("projectScripts"));
}

void TessanBridge::setCurrentScripts(const QJsonArray &items)
{
    if (writeProjectArray(d->document, d->activeProjectName, QStringLiteral("scripts"), items))
        d->markEdited(QStringLiteral("scripts"));
}

// A "status" message goes out twice, as a status text when it isn't empty and as a hostEvent like
// any other type.
void TessanBridge::postMessage(const QString &type, const QVariantMap &payload)
{
    if (type == QLatin1String("status")) {
        // The page's text: one line, cut, whatever it sends.
        const QString text = payload.value(QStringLiteral("text")).toString();
        if (!text.isEmpty())
            emit statusRequested(logText(text, kPageStatusChars));
    }
    emit hostEvent(type, payload);
}

// From here to notifySaveToLibrary each method only passes the page's call on as a signal. Nothing
// in the document, the model or the revisions changes unless a slot does it.
void TessanBridge::reportBindingErrors(const QVariantList &errors)
{
    emit bindingErrorsChanged(errors);
}

void TessanBridge::reportCanvasZoom(double zoom)
{
    emit canvasZoomChanged(zoom);
}

void TessanBridge::notifyRootResizing(int width, int height)
{
    emit rootResizing(width, height);
}

void TessanBridge::requestOverrideInheritedScreen(const QString &screenName)
{
    emit overrideInheritedScreenRequested(screenName);
}

void TessanBridge::notifyComponentSelected(const QString &componentId, const QVariantMap &componentData)
{
    emit componentSelectionChanged(componentId, componentData);
}

void TessanBridge::notifyComponentDeselected()
{
    emit componentDeselected();
}

void TessanBridge::notifyConfigureEventsRequested(const QString &componentId, const QVariantMap &componentData)
{
    emit configureEventsRequested(componentId, componentData);
}

void TessanBridge::notifyMultiSelectionChanged(const QVariantList &components)
{
    emit multiSelectionChanged(components);
}

void TessanBridge::notifyClipboardCopy(const QString &componentId, const QString &screenName)
{
    emit clipboardCopyRequested(componentId, screenName);
}

void TessanBridge::notifyClipboardCut(const QString &componentId, const QString &screenName)
{
    emit clipboardCutRequested(componentId, screenName);
}

void TessanBridge::notifyClipboardPaste(const QString &screenName)
{
    emit clipboardPasteRequested(screenName);
}

void TessanBridge::notifyDeleteComponent(const QString &componentId, const QString &screenName)
{
    emit deleteComponentRequested(componentId, screenName);
}

void TessanBridge::notifyClipboardCopyJson(const QString &componentId, const QString &screenName)
{
    emit clipboardCopyJsonRequested(componentId, screenName);
}

void TessanBridge::notifyClipboardPasteJson(const QString &screenName)
{
    emit clipboardPasteJsonRequested(screenName);
}

void TessanBridge::notifyUndoRequested()
{
    emit undoRequested();
}

void TessanBridge::notifyRedoRequested()
{
    emit redoRequested();
}

void TessanBridge::notifySaveToLibrary(const QString &componentId)
{
    emit saveToLibraryRequested(componentId);
}

// Takes a JSON array of ids as text and keeps their order. Entries that are empty, repeated or not
// strings are dropped, and text that isn't a JSON array leaves nothing to emit.
void TessanBridge::notifySaveAsTemplate(const QString &componentIdsJson)
{
    const QJsonArray ids = QJsonDocument::fromJson(componentIdsJson.toUtf8()).array();
    QStringList kept;
    QSet<QString> seen;
    for (const QJsonValue &id : ids) {
        const QString name = id.toString();
        if (name.isEmpty() || seen.contains(name))
            continue;
        // Tested after repeats are dropped, so 2000 different ids pass and the next different one
        // refuses the whole request: a template cut short would lack components without a word.
        if (kept.size() == kMaxTemplateComponents) {
            emit statusRequested(tr("Too many components selected to save as one template."));
            return;
        }
        seen.insert(name);
        kept << name;
    }
    if (!kept.isEmpty())
        emit saveAsTemplateRequested(kept);
}

void TessanBridge::notifyComponentSchemas(const QString &json)
{
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(json.toUtf8(), &error);
    // Valid JSON that is not an object, such as an array, is turned away here too, before the
    // "schemas" member is looked up.
    if (error.error != QJsonParseError::NoError || !parsed.isObject()) {
        qWarning().noquote() << QStringLiteral("[TessanBridge] notifyComponentSchemas: invalid JSON payload — %1")
                                    .arg(error.errorString());
        return;
    }
    const QJsonValue schemas = parsed.object().value(QStringLiteral("schemas"));
    if (!schemas.isObject()) {
        qWarning("[TessanBridge] notifyComponentSchemas: missing/non-object \"schemas\" field — ignoring payload.");
        return;
    }
    emit componentSchemasReceived(schemas.toObject().toVariantMap());
}

} // namespace ostrel::tessan
