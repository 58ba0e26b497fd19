// New names for screens, library items and scripts, new paths for tags, and
// the rewriting of the places that refer to them, in the active project only.
#include "bridge/ProjectDocument.h"
#include "bridge/ProjectTagEntries.h"
#include "bridge/ReferenceRewriting.h"
#include "bridge/ScreenBuilders.h"
#include "bridge/TessanBridgePrivate.h"
#include "clients/KestorProjectClient.h"
#include "model/InheritedViewNames.h"
#include "model/PageModelEntries.h"

#include "ostrel/net/LogText.h"

namespace ostrel::tessan {

namespace {

// The list's entry `oldName` renamed, when the new name is free (or the same).
bool renameInList(QJsonArray &items, const QString &oldName, const QString &newName)
{
    // Spaces around either name are dropped first, so " Tank " finds "Tank". A false return leaves
    // the list untouched; on true only the caller's array has changed, and the caller must store
    // it.
    const QString from = oldName.trimmed();
    const QString to = newName.trimmed();
    if (from.isEmpty() || to.isEmpty())
        return false;
    const int index = indexByName(items, from);
    if (index < 0)
        return false;
    // Stored as a file named after it: another entry's name in another case is taken too.
    if (to != from && indexByStoredName(items, to, index) >= 0)
        return false;
    // at() hands out a copy of the entry, so the changed object has to be put back at the same
    // index for the rename to take hold.
    QJsonObject entry = items.at(index).toObject();
    entry.insert(QStringLiteral("name"), to);
    items.replace(index, entry);
    return true;
}

} // namespace

// Each refusal comes before the first write, so false means the project is as it was. True means
// the name is stored, whether or not anything referred to the screen.
bool TessanBridge::renameScreen(const QString &oldName, const QString &newName)
{
    const QString from = oldName.trimmed();
    const QString to = newName.trimmed();
    if (from.isEmpty() || to.isEmpty())
        return false;
    QJsonArray screens = d->activeScreens();
    const int index = indexByName(screens, from);
    if (index < 0)
        return false;
    // Another view the gateway would store as the same file; a change of the view's own case is its own.
    if (to != from && indexByStoredName(screens, to, index) >= 0)
        return false;
    // An inherited view of that name would silently give way to the renamed one.
    if (to != from && inheritedViewNames(d->model).contains(to))
        return false;
    QJsonObject screen = screens.at(index).toObject();
    screen.insert(QStringLiteral("name"), to);
    screens.replace(index, screen);

    // Runs on the array that already carries the new name, so the single store below writes the
    // name and the embeds pointing to it together.
    int total = renameEmbeddedViewsInScreens(screens, from, to);
    d->storeScreens(screens);
    d->markEdited(QStringLiteral("screens"));

    QJsonArray pages = pageModelJson(QVariant(listPages())).toArray();
    // Unlike the screens, whose name has changed in any case, pages, shared settings and library
    // items are written back only when a reference in them changed.
    if (const int n = renamePageViewRefs(pages, from, to); n > 0) {
        writeActiveProjectField(QStringLiteral("pages"), pages);
        total += n;
    }
    QJsonObject shared = QJsonObject::fromVariantMap(d->model.value(QStringLiteral("sharedPageSettings")).toMap());
    int inShared = 0;
    // The shared settings hold dock slots under the same keys as a page, so each slot is tried in
    // turn and the object is written once after the loop.
    for (const QString &slot : dockSlotKeys())
        inShared += replaceSlotView(shared, slot, from, to);
    if (inShared > 0) {
        writeActiveProjectField(QStringLiteral("sharedPageSettings"), shared);
        total += inShared;
    }
    QJsonArray items = currentLibraryItems();
    if (const int n = renameLibraryViewItems(items, from, to); n > 0) {
        writeActiveProjectField(QStringLiteral("componentLibrary"), items);
        total += n;
    }
    // The count covers references, not the screen itself: two embeds, one page and one library
    // item give 4. At 0 the log line is left out, yet the rename still succeeds.
    if (total > 0)
        qInfo().noquote() << QStringLiteral("[TessanBridge] Rename %1 → %2 updated %3 reference(s).")
                                 .arg(logText(from), logText(to))
                                 .arg(total);
    d->republish();
    return true;
}

namespace {

// Dock slots left naming no view are taken out.
void dropEmptySlots(QJsonObject &object)
{
    // A slot whose view is an empty string goes as a whole, with whatever else it holds. A slot
    // with no "view" member stays, because a missing value is not a string.
    for (const QString &slot : dockSlotKeys()) {
        const QJsonValue view = object.value(slot).toObject().value(QStringLiteral("view"));
        if (object.value(slot).isObject() && view.isString() && view.toString().isEmpty())
            object.remove(slot);
    }
}

} // namespace

// Points references from one view to another without renaming a screen or checking that the target
// exists. Returns how many references changed across screens, pages and shared settings.
int TessanBridge::retargetViewReferences(const QString &screenName, const QString &target)
{
    const QString from = screenName.trimmed();
    const QString to = target.trimmed();
    // An empty target is let through on purpose of the slot cleanup below: it clears the
    // references. An empty source or an unchanged name ends here with 0.
    if (from.isEmpty() || from == to)
        return 0;
    QJsonArray screens = d->activeScreens();
    int total = 0;
    if (const int n = renameEmbeddedViewsInScreens(screens, from, to); n > 0) {
        d->storeScreens(screens);
        d->markEdited(QStringLiteral("screens"));
        total += n;
    }
    QJsonArray pages = pageModelJson(QVariant(listPages())).toArray();
    if (const int n = renamePageViewRefs(pages, from, to); n > 0) {
        // Has to follow the renaming, which is what can leave a slot's view empty, and come before
        // the write. It visits the whole list, so slots that were already empty go too, but only
        // when some page reference changed.
        for (qsizetype i = 0; i < pages.size(); ++i) {
            QJsonObject page = pages.at(i).toObject();
            dropEmptySlots(page);
            pages.replace(i, page);
        }
        writeActiveProjectField(QStringLiteral("pages"), pages);
        total += n;
    }
    QJsonObject shared = QJsonObject::fromVariantMap(d->model.value(QStringLiteral("sharedPageSettings")).toMap());
    int inShared = 0;
    for (const QString &slot : dockSlotKeys())
        inShared += replaceSlotView(shared, slot, from, to);
    if (inShared > 0) {
        dropEmptySlots(shared);
        writeActiveProjectField(QStringLiteral("sharedPageSettings"), shared);
        total += inShared;
    }
    // With no reference changed nothing was stored, so the model is not published again.
    if (total > 0)
        d->republish();
    return total;
}

// Finds the item by id, not by name. Blank input or an unknown id returns silently; a rename that
// went through is told by the signals at the end.
void TessanBridge::renameLibraryItem(const QString &id, const QString &newName)
{
    const QString key = id.trimmed();
    const QString name = newName.trimmed();
    if (key.isEmpty() || name.isEmpty())
        return;
    QJsonArray items = currentLibraryItems();
    const int index = indexById(items, key);
    if (index < 0)
        return;
    QJsonObject item = items.at(index).toObject();
    // A name already in use does not refuse the rename as it does for screens and scripts: a
    // unique one is worked out from it, so the stored name can differ from the one asked for.
    item.insert(QStringLiteral("name"), uniqueLibraryItemName(items, name, key));
    items.replace(index, item);
    setCurrentLibraryItems(items);
    // Must come before the signals, since two of them carry the model and would otherwise hand out
    // the old name.
    d->rebuildModel();
    emit libraryChanged();
    emit screensModelChanged(d->model);
    emit hostEvent(QStringLiteral("screensModelChanged"), d->model);
}

bool TessanBridge::renameProjectScript(const QString &oldName, const QString &newName)
{
    QJsonArray scripts = currentProjectScripts();
    // Works on a local copy: after a refusal it is simply dropped, with no store and no republish.
    if (!renameInList(scripts, oldName, newName))
        return false;
    setCurrentProjectScripts(scripts);
    d->republish();
    return true;
}

bool TessanBridge::renameScript(const QString &oldName, const QString &newName)
{
    QJsonArray scripts = currentScripts();
    if (!renameInList(scripts, oldName, newName))
        return false;
    setCurrentScripts(scripts);
    d->republish();
    return true;
}

int TessanBridge::rewriteTagPath(const QString &oldPath, const QString &newPath)
{
    return rewriteTagReferences(oldPath, newPath, false);
}

int TessanBridge::rewriteTagPrefix(const QString &oldPrefix, const QString &newPrefix)
{
    return rewriteTagReferences(oldPrefix, newPrefix, true);
}

// Shared by the exact and the prefix rewrite. In the one-project shape the whole document is
// searched; otherwise just the active project, so the other projects keep their paths.
int TessanBridge::rewriteTagReferences(const QString &oldPath, const QString &newPath, bool prefixMode)
{
    const QString from = oldPath.trimmed();
    const QString to = newPath.trimmed();
    if (from.isEmpty() || to.isEmpty() || from == to || d->document.isEmpty())
        return 0;
    int counter = 0;
    if (!usesProjects(d->document)) {
        // The rewrite returns a new value and adds its hits to counter, so the document is
        // replaced only when something matched.
        const QJsonValue rewritten = rewriteTagPathsInValue(d->document, from, to, prefixMode, counter);
        if (counter > 0)
            d->document = rewritten.toObject();
    } else {
        const ActiveProjectRef active = findActiveProject(d->document, d->activeProjectName);
        if (active.index < 0)
            return 0;
        QJsonArray projects = d->document.value(QStringLiteral("projects")).toArray();
        const QJsonValue rewritten = rewriteTagPathsInValue(projects.at(active.index), from, to, prefixMode, counter);
        if (counter > 0) {
            // Put back at its own index: loadedProjects refers to projects by position, so the
            // order must not shift.
            projects.replace(active.index, rewritten);
            d->document.insert(QStringLiteral("projects"), projects);
        }
    }
    if (counter == 0)
        return 0;
    qInfo().noquote() << QStringLiteral("[TessanBridge] %1 %2 → %3 updated %4 project reference(s).")
                             .arg(prefixMode ? QStringLiteral("Prefix rename") : QStringLiteral("Tag rename"),
                                  logText(from), logText(to))
                             .arg(counter);
    ++d->structureRevision;
    // A save notes this number when it starts and clears the dirty flag only if it is still the
    // same. Without the step, a rewrite made while a save travels would pass for saved.
    ++d->editRevision;
    d->setDirty(true);
    d->republish();
    return counter;
}

int TessanBridge::rewriteScreenTagReferences(const QString &screenName, const QString &oldPath, const QString &newPath,
                                             bool prefixMode)
{
    const QString name = screenName.trimmed();
    const QString from = oldPath.trimmed();
    const QString to = newPath.trimmed();
    if (name.isEmpty() || from.isEmpty() || to.isEmpty() || from == to)
        return 0;
    QJsonArray screens = d->activeScreens();
    const int index = indexByName(screens, name);
    if (index < 0)
        return 0;
    int counter = 0;
    // The view's own name and the views it embeds are no tag paths: renamed here, whatever opens
    // the view would lose it, and the embeds would name a view that does not exist.
    QJsonObject screen = screens.at(index).toObject();
    // Taken out of a copy, so the early return below loses nothing: the array still holds the
    // screen with its name.
    const QJsonValue ownName = screen.take(QStringLiteral("name"));
    QJsonObject rewritten = rewriteTagPathsInValue(screen, from, to, prefixMode, counter, true).toObject();
    if (counter == 0)
        return 0;
    // The name goes back before the screen is stored; without it the screen could no longer be
    // found by name.
    rewritten.insert(QStringLiteral("name"), ownName);
    screens.replace(index, rewritten);
    d->storeScreens(screens);
    d->touchStructureRevision(QStringLiteral("screens"));
    qInfo().noquote() << QStringLiteral("[TessanBridge] %1 %2 → %3 in screen %4 updated %5 reference(s).")
                             .arg(prefixMode ? QStringLiteral("Prefix rewrite") : QStringLiteral("Tag rewrite"),
                                  logText(from), logText(to), logText(name))
                             .arg(counter);
    ++d->editRevision;
    d->setDirty(true);
    d->republish();
    return counter;
}

QVariantList TessanBridge::findTagBindings(const QString &screenName, const QString &tagPath, bool prefixMode) const
{
    const QString name = screenName.trimmed();
    const QString path = tagPath.trimmed();
    if (name.isEmpty() || path.isEmpty())
        return {};
    const QJsonArray screens = d->activeScreens();
    const int index = indexByName(screens, name);
    if (index < 0)
        return {};
    QJsonObject screen = screens.at(index).toObject();
    // Left out as in rewriteScreenTagReferences, so a screen whose name equals the path is not
    // reported as a binding. The screen is a copy and nothing is stored.
    screen.remove(QStringLiteral("name"));
    QVariantList results;
    collectTagBindings(screen, path, prefixMode, QString(), QString(), QString(), results, true);
    return results;
}

bool TessanBridge::createProject(const QString &name)
{
    if (d->document.isEmpty())
        return false;
    // The validator answers with a complaint, empty when the name is fine. A blank name skips it
    // and leaves the choice to uniqueProjectName.
    if (!name.trimmed().isEmpty() && !validateProjectName(name, {}, QString()).isEmpty())
        return false;
    QJsonArray projects;
    if (usesProjects(d->document)) {
        projects = d->document.value(QStringLiteral("projects")).toArray();
    } else if (d->document.value(QStringLiteral("screens")).isArray()) {
        // A document in the one-project shape is turned into a list first: its screens move into
        // entry 0, which counts as loaded because its content was already here.
        projects.append(defaultProject(d->document.value(QStringLiteral("projectName")).toString(),
                                       d->document.value(QStringLiteral("screens")).toArray()));
        d->document.remove(QStringLiteral("screens"));
        d->loadedProjects.insert(0);
    }
    // Comes after that conversion, so the former project's name counts as taken too.
    const QString unique = uniqueProjectName(projects, name);
    QJsonObject project = defaultProject(unique, defaultScreens());
    project.insert(QStringLiteral("designLanguage"), QStringLiteral("daylight"));
    projects.append(project);
    // The new project sits last, so with two before it this marks index 2. saveProjectScreens
    // refuses a project whose index is not marked.
    d->loadedProjects.insert(int(projects.size() - 1));
    d->document.insert(QStringLiteral("projects"), projects);
    d->document.insert(QStringLiteral("projectName"), unique);
    d->activeProjectName = unique;
    ++d->structureRevision;
    // Another project is open now: a save of the former one still travelling is that one's news.
    ++d->projectOpenings;
    d->republish();
    return true;
}

QString TessanBridge::projectDeclaringProvider(const QString &provider, bool *active) const
{
    // Cleared before any return, so the caller reads false when no project declares the provider.
    if (active)
        *active = false;
    // In the one-project shape the document's providers are the gateway's own.
    if (provider.isEmpty() || !usesProjects(d->document))
        return {};
    const QJsonArray projects = d->document.value(QStringLiteral("projects")).toArray();
    const int activeIndex = findActiveProject(d->document, d->activeProjectName).index;
    // Only loaded projects are looked at, and the first one found to declare the provider is the
    // answer. If no project is active, activeIndex is negative and the flag stays false.
    for (const int index : std::as_const(d->loadedProjects)) {
        const QJsonObject project = projects.at(index).toObject();
        if (providerEntryIndex(project.value(QStringLiteral("providers")).toArray(), provider) < 0)
            continue;
        if (active)
            *active = index == activeIndex;
        return project.value(QStringLiteral("name")).toString();
    }
    return {};
}

QStringList TessanBridge::projectsNotLoaded() const
{
    QStringList names;
    if (!usesProjects(d->document))
        return names;
    const QJsonArray projects = d->document.value(QStringLiteral("projects")).toArray();
    for (qsizetype i = 0; i < projects.size(); ++i) {
        const QString name = projects.at(i).toObject().value(QStringLiteral("name")).toString();
        // Loaded state is kept by position: with three projects and 0 and 2 loaded, the name of
        // project 1 is listed. Entries without a name are skipped.
        if (!d->loadedProjects.contains(int(i)) && !name.isEmpty())
            names << name;
    }
    return names;
}

namespace {

// The edit works on a copy of the provider list and returns how many entries it changed; a count
// of 0 or less writes nothing. The one-project shape, or a project without a provider list, gives
// 0 without calling it.
template <typename Edit>
int editActiveProjectProviders(TessanBridge *bridge, Edit edit)
{
    if (!usesProjects(bridge->document()))
        return 0;
    const QJsonObject project = activeProjectObject(bridge->document(), bridge->activeProjectName());
    if (!project.value(QStringLiteral("providers")).isArray())
        return 0;
    QJsonArray providers = project.value(QStringLiteral("providers")).toArray();
    const int changed = edit(providers);
    if (changed > 0)
        bridge->writeActiveProjectField(QStringLiteral("providers"), providers);
    return changed;
}

} // namespace

int TessanBridge::renameProjectTags(const QString &oldPath, const QString &newPath, bool folder)
{
    // Capturing by reference is fine here because the edit runs before this call returns.
    const int moved = editActiveProjectProviders(
        this, [&](QJsonArray &providers) { return renameTagEntries(providers, oldPath, newPath, folder); });
    if (moved > 0)
        qInfo().noquote() << QStringLiteral("[TessanBridge] %1 → %2 moved %3 tag definition(s) of the project.")
                                 .arg(logText(oldPath), logText(newPath))
                                 .arg(moved);
    return moved;
}

// Returns how many definitions were taken out; 0 also stands for a document in the one-project
// shape, where the providers are not the project's.
int TessanBridge::eraseProjectTags(const QString &path)
{
    const int erased =
        editActiveProjectProviders(this, [&](QJsonArray &providers) { return eraseTagEntries(providers, path); });
    if (erased > 0)
        qInfo().noquote() << QStringLiteral("[TessanBridge] Deleting %1 took %2 tag definition(s) out of the project.")
                                 .arg(logText(path))
                                 .arg(erased);
    return erased;
}

} // namespace ostrel::tessan
