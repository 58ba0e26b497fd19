// Edits of the active project: screens, pages, library items, scripts and
// single members. Each changes the document in memory and republishes the model.
#include "bridge/ProjectDocument.h"
#include "bridge/ScreenBuilders.h"
#include "bridge/ScreenRebase.h"
#include "bridge/TessanBridgePrivate.h"
#include "model/ComponentTree.h"
#include "model/InheritedViewNames.h"
#include "model/PageModelEntries.h"

#include "ostrel/net/LogText.h"

#include <QJsonValue>
#include <QScopeGuard>
#include <QSet>

#include <limits>
#include <utility>

namespace ostrel::tessan {

namespace {

const QString kScreensKey = QStringLiteral("screens");

// Lets two versions of a view be compared without their time of change. The parameter is a copy,
// so the caller's view keeps its stamp.
QJsonObject withoutStamp(QJsonObject screen)
{
    screen.remove(QStringLiteral("lastModifiedAt"));
    return screen;
}

bool wholePositive(const QJsonValue &value, int &out)
{
    // Numbers only: the string "800" is refused.
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    // The upper bound keeps the value within int, and the last test drops fractions: 800.5 becomes
    // 800 as qint64 and no longer matches. `out` is left alone on failure.
    if (d <= 0 || d > 1e9 || d != double(qint64(d)))
        return false;
    out = int(d);
    return true;
}

// What the canvas cannot work with in a view: children that are not components, ids given twice.
struct ScreenFaults {
    int strayChildren = 0;
    // A set, so an id used three times is held once; screenShapeSound() compares which ids repeat,
    // not how often.
    QSet<QString> repeatedIds;
};

// `ids` is shared by the whole recursion, so an id repeated in two distant branches is found too.
// Components without an id are not compared.
void collectFaults(const QJsonObject &component, QSet<QString> &ids, ScreenFaults &faults)
{
    const QString id = component.value(QStringLiteral("id")).toString();
    if (!id.isEmpty()) {
        if (ids.contains(id))
            faults.repeatedIds.insert(id);
        ids.insert(id);
    }
    const QJsonValue children = component.value(QStringLiteral("children"));
    // No children, or null, is a plain leaf and not a fault.
    if (children.isUndefined() || children.isNull())
        return;
    // Counts as one fault whatever it holds, and its content is not looked into.
    if (!children.isArray()) {
        ++faults.strayChildren;
        return;
    }
    for (const QJsonValue &child : children.toArray()) {
        if (child.isObject())
            collectFaults(child.toObject(), ids, faults);
        else
            ++faults.strayChildren;
    }
}

ScreenFaults faultsOf(const QJsonObject &screen)
{
    QSet<QString> ids;
    ScreenFaults faults;
    // A view without a root object is walked as an empty component and shows no faults.
    collectFaults(screen.value(QStringLiteral("root")).toObject(), ids, faults);
    return faults;
}

// A view the gateway would refuse to save, or an edit that brings in what the canvas cannot work
// with. What the stored view already has (a file written elsewhere) does not keep it from being edited.
bool screenShapeSound(const QJsonObject &candidate, const QJsonObject &stored)
{
    // Tested first and whatever the stored view looks like; it also bounds how deep the recursion
    // over the candidate below can go.
    if (jsonNestsDeeperThan(candidate, kScreenDepthLimit))
        return false;
    const ScreenFaults faults = faultsOf(candidate);
    if (faults.strayChildren == 0 && faults.repeatedIds.isEmpty())
        return true;
    // With one stray child and a repeated id "a" in the stored view, an edit that keeps both
    // passes, while a second stray child or a repeated "b" is refused. For a new view `stored` is
    // empty, so one fault is enough to refuse it.
    const ScreenFaults before = faultsOf(stored);
    return faults.strayChildren <= before.strayChildren && before.repeatedIds.contains(faults.repeatedIds);
}

// Replaces the entry named `name` in the array or appends it.
QJsonArray upsertByName(QJsonArray items, const QString &name, const QJsonObject &entry)
{
    // Replacing in place keeps the entry's position in the list. The callers write the trimmed
    // name into the entry, so that a later lookup by that name finds it.
    const int index = indexByName(items, name);
    if (index >= 0)
        items.replace(index, entry);
    else
        items.append(entry);
    return items;
}

} // namespace

// Writes the list itself instead of going through storeScreen(), so no snapshot signal goes out
// for the new view. A taken name is changed, not refused.
bool TessanBridge::createScreen(const QString &name)
{
    QJsonArray screens = d->activeScreens();
    // Not an inherited view's name: the new view would take its place.
    const QString unique = uniqueScreenName(screens, name.trimmed(), inheritedViewNames(d->model));
    screens.append(QJsonObject{{QStringLiteral("name"), unique},
                               {QStringLiteral("root"), defaultRootContainer(QStringLiteral("coordinate"), 800, 800)}});
    d->storeScreens(screens);
    d->publish(kScreensKey);
    return true;
}

bool TessanBridge::deleteScreen(const QString &name)
{
    const QString trimmed = name.trimmed();
    QJsonArray screens = d->activeScreens();
    const int index = indexByName(screens, trimmed);
    // A project keeps at least one view: with a single one left, the deletion is refused.
    if (trimmed.isEmpty() || screens.size() < 2 || index < 0)
        return false;
    screens.removeAt(index);
    d->storeScreens(screens);
    d->publish(kScreensKey);
    return true;
}

bool TessanBridge::upsertScreen(const QVariantMap &screen)
{
    // The page reaches this slot too: it may change the project's own views, never make one
    // (an inherited view it shows would silently become an override).
    return storeScreen(screen, false);
}

// `drawnFrom` is the revision of the view from which the page drew the copy it now sends back.
// Below 9e15 a double still holds each whole number exactly, so the conversion to qint64 loses
// nothing.
bool TessanBridge::upsertDrawnScreen(const QVariantMap &screen, double drawnFrom)
{
    // Whole and within what the count can reach; anything else matches no revision.
    const bool whole = drawnFrom >= 0 && drawnFrom < 9e15 && drawnFrom == double(qint64(drawnFrom));
    // A bad count must not become negative, since storeScreen() takes a negative one as an edit
    // without a revision and skips the page copy test. The largest qint64 keeps the test on and
    // lies beyond the revisions it is compared with, so the edit is refused.
    return storeScreen(screen, false, whole ? qint64(drawnFrom) : std::numeric_limits<qint64>::max());
}

// The way in for a view that may be new. When the name is already in the project, its view is
// replaced as upsertScreen() would do.
bool TessanBridge::addScreen(const QVariantMap &screen)
{
    return storeScreen(screen, true);
}

// Decides whether the page's copy may be stored over `current`, and on success leaves in `copy`
// what to store. With the view at revision 12 and the last change from elsewhere at 10, a copy
// drawn from 11 is taken as it is, one drawn from 8 is rebased, and one claiming 13 is refused.
bool TessanBridge::takePageCopy(const QString &name, QJsonObject &copy, quint64 drawnFrom, const QJsonObject &current)
{
    // A change not yet noted (none published since) is not the page's.
    d->noteViewRevisions();
    const auto revision = d->viewRevisions.find(name);
    // Without a noted revision, or with a copy from a later one than the view has reached, there
    // is nothing to tell what the page saw.
    if (revision == d->viewRevisions.end() || drawnFrom > revision->revision)
        return false;
    // Kept before the rebase, because the page still holds what it sent and not the merged result.
    // Its next edit from the same drawing has to be compared with this.
    const QJsonObject sent = copy;
    if (drawnFrom < revision->lastForeign) {
        // Another change came after the page drew its copy: what the page changed goes onto it.
        QJsonObject base;
        // The page can send several edits from one drawing, each holding the ones before. With the
        // last sent copy as the base, only the newest change counts as the page's; with the drawn
        // view as the base, the earlier ones would be applied again.
        if (revision->pageCopyDrawnFrom == drawnFrom && !revision->pageCopy.isEmpty())
            base = revision->pageCopy;
        // Used only when no earlier copy serves: the view's content as it was at the revision the
        // page drew.
        for (const auto &[at, content] : std::as_const(revision->recent))
            if (base.isEmpty() && at == drawnFrom)
                base = content;
        // Without a base there is no telling the page's changes from the others, so the edit is
        // refused. The depth is tested before the rebase has to work through the copy.
        const std::optional<QJsonObject> rebased =
            base.isEmpty() || jsonNestsDeeperThan(copy, kScreenDepthLimit) ? std::nullopt : rebaseScreen(base, copy, current);
        if (!rebased)
            return false;
        copy = *rebased;
        // The view stays under the name it was looked up by, whatever the rebase made of that
        // member.
        copy.insert(QStringLiteral("name"), name);
    }
    revision->pageCopy = sent;
    revision->pageCopyDrawnFrom = drawnFrom;
    return true;
}

// The common path for edits of whole views. It looks the view up, settles the page's copy, checks
// the shape, then stores, publishes and reports the snapshots, in that order. False means nothing
// was stored; true is also the answer when the edit changes nothing.
bool TessanBridge::storeScreen(const QVariantMap &screen, bool mayAdd, qint64 drawnFrom)
{
    const QString name = screen.value(QStringLiteral("name")).toString().trimmed();
    if (name.isEmpty())
        return false;
    QJsonArray screens = d->activeScreens();
    const int index = indexByName(screens, name);
    if (index < 0 && !mayAdd) {
        qWarning().noquote() << QStringLiteral("[TessanBridge] Refused an edit of %1: not a view of this project")
                                    .arg(quotedLogText(name));
        return false;
    }
    // The gateway keeps a view as a file named after it and refuses every save that holds two of
    // one file, or one folder in two cases.
    if (const int clash = index < 0 ? indexByStoredName(screens, name) : -1; clash >= 0) {
        // Only a name not yet in the project is tested, so a view already stored can still be
        // edited under its own name.
        qWarning().noquote() << QStringLiteral("[TessanBridge] Refused a new view %1: the gateway would store it in "
                                               "the same file or folder as the view %2")
                                    .arg(quotedLogText(name),
                                         quotedLogText(screens.at(clash).toObject().value(QStringLiteral("name")).toString()));
        return false;
    }
    QJsonObject candidate = QJsonObject::fromVariantMap(screen);
    candidate.insert(QStringLiteral("name"), name);
    // Normalized before the rebase, the shape check and the comparison with the stored view, so
    // that these work on the normalized form and not on the one that came in.
    candidate = normalizeScreen(candidate);
    // A negative `drawnFrom` skips the test, and the edit replaces the view whole. The index is
    // tested first: a drawn copy of a view that is not there has nothing to be merged onto, and
    // at() needs a valid index.
    if (drawnFrom >= 0 && (index < 0 || !takePageCopy(name, candidate, quint64(drawnFrom), screens.at(index).toObject()))) {
        qWarning().noquote() << QStringLiteral("[TessanBridge] Refused the canvas's edit of %1: the view changed "
                                               "where the edit did since the page drew it")
                                    .arg(quotedLogText(name));
        return false;
    }
    // An undo puts back what was stored before.
    if (!d->replayingSnapshot && !screenShapeSound(candidate, index >= 0 ? screens.at(index).toObject() : QJsonObject())) {
        qWarning().noquote() << QStringLiteral("[TessanBridge] Refused an edit of %1: children that are not components, "
                                               "an id used twice or nesting deeper than %2")
                                    .arg(quotedLogText(name))
                                    .arg(kScreenDepthLimit);
        return false;
    }

    const QJsonObject root = candidate.value(QStringLiteral("root")).toObject();
    int width = 0;
    int height = 0;
    // Sent before the test for an unchanged view, so the size goes out even when the same view is
    // stored again; the props signal below works likewise. Both sides must be whole and positive:
    // 800 by 600.5 sends nothing.
    if (wholePositive(root.value(QStringLiteral("width")), width)
        && wholePositive(root.value(QStringLiteral("height")), height))
        emit rootSizeChanged(width, height);
    const QJsonObject props = candidate.value(QStringLiteral("props")).toObject();
    if (!props.isEmpty())
        emit screenPropsChanged(name, props.toVariantMap());

    // Empty for a new view.
    const QJsonObject before = index >= 0 ? screens.at(index).toObject() : QJsonObject();
    // A difference in the stamp alone is no edit: without this test, storing the same view again
    // would stamp it anew, publish it and add a snapshot.
    if (index >= 0 && withoutStamp(before) == withoutStamp(candidate))
        return true;
    // A replayed snapshot keeps the stamp it carries, so an undo brings back the time of change
    // along with the content.
    if (!d->replayingSnapshot)
        candidate.insert(QStringLiteral("lastModifiedAt"), utcStamp());
    if (index >= 0)
        screens.replace(index, candidate);
    else
        screens.append(candidate);
    d->storeScreens(screens);
    {
        // `pageEditView` names the view only while publish() runs. The guard clears it at the
        // closing brace, so a later publish for another reason does not find it set. The block
        // must therefore enclose the call.
        const auto ownEdit = qScopeGuard([this] { d->pageEditView.clear(); });
        if (drawnFrom >= 0)
            d->pageEditView = name;
        d->publish(kScreensKey);
    }
    // A newly added view is not reported, as it has no earlier state to go back to.
    if (d->recordScreenSnapshots && index >= 0) {
        // In a run of edits, the state before this one is usually the state after the last one
        // reported. Its variant map is then reused instead of being converted from JSON again.
        const QVariantMap beforeSnapshot = before == d->reportedScreen ? d->reportedSnapshot : before.toVariantMap();
        const QVariantMap afterSnapshot = candidate.toVariantMap();
        // Set before the signal, so a slot that stores a view in turn finds the pair up to date.
        d->reportedScreen = candidate;
        d->reportedSnapshot = afterSnapshot;
        emit screenSnapshotMutated(name, beforeSnapshot, afterSnapshot);
    }
    return true;
}

// Stores a state taken from the undo history: storeScreen() then neither checks its shape nor
// gives it a new stamp.
bool TessanBridge::upsertScreenWithoutUndo(const QVariantMap &screen)
{
    const ScreenSnapshotsOff quiet(this);
    // The former value is put back afterwards instead of a plain false, so a call nested in
    // another replay does not end the outer one.
    const bool replaying = std::exchange(d->replayingSnapshot, true);
    const bool stored = upsertScreen(screen);
    d->replayingSnapshot = replaying;
    return stored;
}

// Returns the name under which the view was stored, which can differ from the one asked for, or an
// empty string when it was refused. Callers that refer to the view later have to use the returned
// name.
QString TessanBridge::addImportedScreen(const QJsonObject &screen)
{
    const QString requested = screen.value(QStringLiteral("name")).toString().trimmed();
    QJsonArray screens = d->activeScreens();
    // A template's view named like an inherited one comes in beside it, not in its place.
    const QString name = uniqueScreenName(screens, requested, inheritedViewNames(d->model));
    QJsonObject object = normalizeScreen(screen);
    // A template's view comes from outside: nested past what the gateway saves, it would hold
    // back every later save of the project. What else it holds stays editable, as a stored view's does.
    if (jsonNestsDeeperThan(object, kScreenDepthLimit)) {
        qWarning().noquote() << QStringLiteral("[TessanBridge] Refused to import %1: it nests deeper than %2 levels")
                                    .arg(quotedLogText(requested))
                                    .arg(kScreenDepthLimit);
        return {};
    }
    // Set after normalizing, so the unique name replaces the one the template brought.
    object.insert(QStringLiteral("name"), name);
    object.remove(QStringLiteral("route"));
    object.insert(QStringLiteral("lastModifiedAt"), utcStamp());
    screens.append(object);
    d->storeScreens(screens);
    d->publish(kScreensKey);
    if (name == requested)
        qInfo().noquote() << QStringLiteral("[TessanBridge] Imported screen %1").arg(logText(name));
    else
        qInfo().noquote() << QStringLiteral("[TessanBridge] Imported screen %1 (renamed from %2)")
                                 .arg(logText(name), quotedLogText(requested));
    return name;
}

// Gives the active project its own copy of a view it inherits. This needs a document with several
// projects, since the view comes from another one.
bool TessanBridge::overrideInheritedScreen(const QString &name)
{
    if (!usesProjects(d->document))
        return false;
    const ActiveProjectRef active = findActiveProject(d->document, d->activeProjectName);
    if (active.index < 0)
        return false;
    const QJsonArray projects = d->document.value(QStringLiteral("projects")).toArray();
    // Gets the whole list of projects besides the active one, because the inherited view lies
    // outside the active project.
    const QJsonObject copy = copyInheritedScreen(projects.at(active.index).toObject(), projects, name);
    if (copy.isEmpty())
        return false;
    // Goes through addScreen() because upsertScreen() refuses a name the project does not hold.
    // The copy thus passes the same name and shape checks as other new views.
    return addScreen(copy.toVariantMap());
}

// Changes one top-level member of a view in place. It does not pass through storeScreen(), so the
// time of change stays as it was and no snapshot is reported.
bool TessanBridge::setScreenField(const QString &screenName, const QString &key, const QVariant &value)
{
    const QString name = screenName.trimmed();
    const QString member = key.trimmed();
    if (name.isEmpty() || member.isEmpty())
        return false;
    QJsonArray screens = d->activeScreens();
    const int index = indexByName(screens, name);
    if (index < 0)
        return false;
    QJsonObject screen = screens.at(index).toObject();
    // Converted first, so that the comparison below is between two JSON values.
    const QJsonValue json = QJsonValue::fromVariant(value);
    // The value it holds already: no edit, though the model still goes out as after any write.
    if (screen.contains(member) && screen.value(member) == json) {
        d->republish();
        return true;
    }
    screen.insert(member, json);
    screens.replace(index, screen);
    d->storeScreens(screens);
    d->publish(kScreensKey);
    return true;
}

bool TessanBridge::upsertPage(const QVariantMap &page, const QString &previousRoute)
{
    const QString route = page.value(QStringLiteral("route")).toString().trimmed();
    if (route.isEmpty())
        return false;
    QJsonArray pages = pageModelJson(QVariant(listPages())).toArray();
    // A page whose URL was edited replaces the page it was, not a second one.
    int index = previousRoute.trimmed().isEmpty() ? -1 : indexByRoute(pages, previousRoute);
    // The route is tried as given first, so a stored route with outer spaces is still found, and
    // only then trimmed.
    if (index < 0 && !previousRoute.trimmed().isEmpty())
        index = indexByRoute(pages, previousRoute.trimmed());
    // Moving a page onto the route of another would leave two pages on one route.
    const int holder = indexByRoute(pages, route);
    // With pages /a and /b, moving /a to /b finds index 0 and holder 1 and is refused. Saving /a
    // under its own route gives the same index twice and passes.
    if (index >= 0 && holder >= 0 && holder != index)
        return false;
    // Without a known former page, the page already on this route is replaced; when there is none
    // either, the page is appended.
    if (index < 0)
        index = holder;
    const QJsonObject object = QJsonObject::fromVariantMap(page);
    if (index >= 0)
        pages.replace(index, object);
    else
        pages.append(object);
    setActiveProjectField(QStringLiteral("pages"), pages.toVariantList());
    return true;
}

// Unlike deleteScreen(), this lets the last page go.
bool TessanBridge::deletePage(const QString &route)
{
    const QString trimmed = route.trimmed();
    QJsonArray pages = pageModelJson(QVariant(listPages())).toArray();
    const int index = indexByRoute(pages, trimmed);
    if (trimmed.isEmpty() || index < 0)
        return false;
    pages.removeAt(index);
    setActiveProjectField(QStringLiteral("pages"), pages.toVariantList());
    return true;
}

// The id decides between replacing an item and adding one. The name only has to be unique, and the
// stored one can differ from the one given.
void TessanBridge::upsertLibraryItem(const QVariantMap &item)
{
    const QString id = item.value(QStringLiteral("id")).toString().trimmed();
    const QString name = item.value(QStringLiteral("name")).toString().trimmed();
    const QString kind = item.value(QStringLiteral("kind")).toString().trimmed();
    if (id.isEmpty() || name.isEmpty() || (kind != QLatin1String("view") && kind != QLatin1String("snapshot"))) {
        qWarning().noquote() << QStringLiteral("[TessanBridge] upsertLibraryItem: rejected item — id/name must be "
                                               "non-empty and kind must be \"view\" or \"snapshot\" (got id= %1 name= "
                                               "%2 kind= %3 )")
                                    .arg(quotedLogText(id), quotedLogText(name), quotedLogText(kind));
        return;
    }
    QJsonArray items = currentLibraryItems();
    QJsonObject object = QJsonObject::fromVariantMap(item);
    object.insert(QStringLiteral("id"), id);
    object.insert(QStringLiteral("name"), uniqueLibraryItemName(items, name, id));
    object.insert(QStringLiteral("kind"), kind);
    const int index = indexById(items, id);
    if (index >= 0)
        items.replace(index, object);
    else
        items.append(object);
    setCurrentLibraryItems(items);
    // The signals below carry the model, so it has to be rebuilt from the changed items before
    // they go out.
    d->rebuildModel();
    emit libraryChanged();
    emit screensModelChanged(d->model);
    emit hostEvent(QStringLiteral("screensModelChanged"), d->model);
}

// An unknown or empty id ends the call before anything is written, so no signal goes out for it.
void TessanBridge::deleteLibraryItem(const QString &id)
{
    const QString trimmed = id.trimmed();
    QJsonArray items = currentLibraryItems();
    const int index = indexById(items, trimmed);
    if (trimmed.isEmpty() || index < 0)
        return;
    items.removeAt(index);
    setCurrentLibraryItems(items);
    d->rebuildModel();
    emit libraryChanged();
    emit screensModelChanged(d->model);
    emit hostEvent(QStringLiteral("screensModelChanged"), d->model);
}

// The trimmed name is the key: a script sent under a new name is added beside the old one, which
// stays until deleteProjectScript() removes it.
bool TessanBridge::upsertProjectScript(const QVariantMap &script)
{
    const QString name = script.value(QStringLiteral("name")).toString().trimmed();
    if (name.isEmpty())
        return false;
    QJsonObject object = QJsonObject::fromVariantMap(script);
    object.insert(QStringLiteral("name"), name);
    setCurrentProjectScripts(upsertByName(currentProjectScripts(), name, object));
    d->republish();
    return true;
}

bool TessanBridge::deleteProjectScript(const QString &name)
{
    const QString trimmed = name.trimmed();
    QJsonArray scripts = currentProjectScripts();
    const int index = indexByName(scripts, trimmed);
    if (trimmed.isEmpty() || index < 0)
        return false;
    scripts.removeAt(index);
    setCurrentProjectScripts(scripts);
    d->republish();
    return true;
}

// Same steps as upsertProjectScript(), on the list that currentScripts() gives.
bool TessanBridge::upsertScript(const QVariantMap &script)
{
    const QString name = script.value(QStringLiteral("name")).toString().trimmed();
    if (name.isEmpty())
        return false;
    QJsonObject object = QJsonObject::fromVariantMap(script);
    object.insert(QStringLiteral("name"), name);
    setCurrentScripts(upsertByName(currentScripts(), name, object));
    d->republish();
    return true;
}

bool TessanBridge::deleteScript(const QString &name)
{
    const QString trimmed = name.trimmed();
    QJsonArray scripts = currentScripts();
    const int index = indexByName(scripts, trimmed);
    // Nothing is written or published for an unknown name.
    if (trimmed.isEmpty() || index < 0)
        return false;
    scripts.removeAt(index);
    setCurrentScripts(scripts);
    d->republish();
    return true;
}

// Writes one member of the active project and sends the model out. A value already held leads to a
// plain republish, a missing project to a warning and no write, and a real change to a publish
// under its key.
void TessanBridge::setActiveProjectField(const QString &key, const QVariant &value)
{
    const QJsonValue json = pageModelJson(value);
    // Callers publish a run of quiet writes with this one: the model goes out even when it changes nothing.
    if (activeProjectMemberIs(d->document, d->activeProjectName, key, json)) {
        d->republish();
        return;
    }
    if (!writeActiveProjectMember(d->document, d->activeProjectName, key, json)) {
        qWarning().noquote() << QStringLiteral("[TessanBridge] setActiveProjectField(' %1 '): no project named ' %2 ' "
                                               "in the multi-project document — write dropped.")
                                    .arg(logText(key), logText(d->activeProjectName));
        return;
    }
    d->publish(key);
}

void TessanBridge::setSharedPageSettings(const QVariantMap &settings)
{
    setActiveProjectField(QStringLiteral("sharedPageSettings"), settings);
}

// Writes a run of members and sends the model out once at the end. The structure revision of each
// written member is raised, but markEdited() is not called here as it is in
// writeActiveProjectField().
void TessanBridge::adoptMigratedFields(const QVariantMap &fields)
{
    bool written = false;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        if (writeActiveProjectMember(d->document, d->activeProjectName, it.key(), pageModelJson(it.value()))) {
            d->touchStructureRevision(it.key());
            written = true;
        }
    if (written)
        d->republish();
}

// The quiet write: it marks the member as edited but sends nothing out. A caller has to end its
// run with a write that publishes, such as setActiveProjectField(), which sends the model even
// when its own value is unchanged.
void TessanBridge::writeActiveProjectField(const QString &key, const QJsonValue &value)
{
    if (activeProjectMemberIs(d->document, d->activeProjectName, key, value))
        return;
    if (writeActiveProjectMember(d->document, d->activeProjectName, key, value))
        d->markEdited(key);
}

} // namespace ostrel::tessan
