/*
 * Reads and edits a project document that has one of two shapes: a "projects" array, or a single
 * project whose members lie at the top level. findActiveProject settles which project is meant,
 * and the active-project readers and writers build on it. Inheritance looks one level up through
 * parentProject, and buildScreensModel joins own and inherited content into the page model. Values
 * taken out of Qt JSON are copies, so a writer has to put the changed project back into the array
 * and the array back into the document. The reference search at the end works on the finished
 * model instead of the document.
 */
#include "bridge/ProjectDocument.h"

#include "bridge/ReferenceRewriting.h"
#include "model/JsonFields.h"
#include "model/PageModelEntries.h"
#include "model/StoredNameFold.h"

#include <QDateTime>
#include <QSet>
#include <QStringList>
#include <QVariantList>

namespace ostrel::tessan {

namespace {

const QString kProjects = QStringLiteral("projects");
const QString kScreens = QStringLiteral("screens");
const QString kName = QStringLiteral("name");

// The first element whose "name" is exactly `name`; a blank name never matches.
int projectIndexByExactName(const QJsonArray &projects, const QString &name)
{
    if (name.trimmed().isEmpty())
        return -1;
    for (qsizetype i = 0; i < projects.size(); ++i) {
        const QJsonValue n = projects.at(i).toObject().value(kName);
        if (n.isString() && n.toString() == name)
            return int(i);
    }
    return -1;
}

// Views with neither name nor route have an empty key and are left out, so two such views in
// parent and child are not taken for the same one.
QSet<QString> screenKeys(const QJsonArray &screens)
{
    QSet<QString> keys;
    for (const QJsonValue &s : screens) {
        const QString key = screenKey(s.toObject());
        if (!key.isEmpty())
            keys.insert(key);
    }
    return keys;
}

// The parent's member of that name when the project's own is empty.
QJsonObject inheritWholeObject(const QJsonObject &project, const QJsonArray &projects, const QString &member,
                               QString &from)
{
    // A project's own non-empty object blocks the parent's as a whole; the two are not merged. A
    // member that is missing or not an object reads as empty and so lets the parent's through.
    // `from` is written only when something is inherited, so callers pass in an empty string.
    if (!project.value(member).toObject().isEmpty())
        return {};
    QString parentName;
    const QJsonObject parent = parentProject(project, projects, parentName);
    const QJsonObject inherited = parent.value(member).toObject();
    if (inherited.isEmpty())
        return {};
    from = parentName;
    return inherited;
}

// A member that is missing or not text reads as an empty string, so an empty `value` finds the
// first item without that member. The comparison is exact, including case.
int firstIndexWhere(const QJsonArray &items, const QString &key, const QString &value)
{
    for (qsizetype i = 0; i < items.size(); ++i)
        if (items.at(i).toObject().value(key).toString() == value)
            return int(i);
    return -1;
}

} // namespace

// An empty array still counts as the multi-project shape, so the first project written goes into
// the array and not to the top level.
bool usesProjects(const QJsonObject &document)
{
    return document.value(kProjects).isArray();
}

// The identity by which parent and child views are matched. A view with an empty name and the
// route "/home" has the key "/home".
QString screenKey(const QJsonObject &screen)
{
    const QString name = screen.value(kName).toString();
    return name.isEmpty() ? screen.value(QStringLiteral("route")).toString() : name;
}

QString utcStamp()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

// Tries `activeName`, then the document's own "projectName", then the first project. With projects
// A and B, "projectName" B and an unknown `activeName`, the result is index 1; if B were unknown
// too, it would be index 0. Names are compared exactly, without trimming. The index is set only
// when a project from the array was chosen, and callers test for a negative one.
ActiveProjectRef findActiveProject(const QJsonObject &document, const QString &activeName)
{
    ActiveProjectRef ref;
    ref.projectName = textField(document, "projectName");
    if (usesProjects(document)) {
        ref.usesProjects = true;
        const QJsonArray projects = document.value(kProjects).toArray();
        int index = projectIndexByExactName(projects, activeName);
        if (index < 0)
            index = projectIndexByExactName(projects, ref.projectName);
        if (index < 0) {
            // No project to point at, but usesProjects is already set: writeActiveProjectScreens
            // tells from this pair that it must append the first project.
            if (projects.isEmpty())
                return ref;
            index = 0;
        }
        const QJsonObject project = projects.at(index).toObject();
        const QJsonValue name = project.value(kName);
        // A project without a text name leaves the document's "projectName" standing here, and a
        // blank result becomes "Default" below.
        if (name.isString())
            ref.projectName = name.toString();
        if (ref.projectName.trimmed().isEmpty())
            ref.projectName = QStringLiteral("Default");
        if (project.value(kScreens).isArray())
            ref.screens = project.value(kScreens).toArray();
        ref.index = index;
        return ref;
    }
    // The single-project shape sets the screens and leaves the index alone. A document with
    // neither array comes back with a name that may be blank.
    if (document.value(kScreens).isArray()) {
        ref.screens = document.value(kScreens).toArray();
        if (ref.projectName.trimmed().isEmpty())
            ref.projectName = QStringLiteral("Default");
    }
    return ref;
}

// The one list that carryGatewayKeptMembers goes through; a key added here is carried by it
// without further change.
QStringList gatewayKeptMemberKeys()
{
    return {QStringLiteral("agents"), QStringLiteral("mcpTools")};
}

// Brings the listed members of `project` in line with `copy`. A member in `copy` replaces the
// project's. One that `copy` lacks is removed if `before` had it, or if there is no `before` to
// ask. If neither `copy` nor `before` has "agents" but the project does, the project's stays,
// since nothing shows that it was removed.
void carryGatewayKeptMembers(QJsonObject &project, const QJsonObject &copy, const QJsonObject *before)
{
    for (const QString &key : gatewayKeptMemberKeys()) {
        if (copy.contains(key))
            project.insert(key, copy.value(key));
        else if (!before || before->contains(key))
            project.remove(key);
    }
}

// Finds the project by its exact name, with none of the fallbacks of findActiveProject, so an
// unknown name gives false and `edit` is not run. In the single-project shape `edit` gets the
// whole document.
bool editProjectNamed(QJsonObject &document, const QString &name, const std::function<void(QJsonObject &)> &edit)
{
    if (!usesProjects(document)) {
        if (document.value(QStringLiteral("projectName")).toString() != name)
            return false;
        edit(document);
        return true;
    }
    QJsonArray projects = document.value(kProjects).toArray();
    const int index = indexByName(projects, name);
    if (index < 0)
        return false;
    QJsonObject project = projects.at(index).toObject();
    edit(project);
    // The position was found before the edit, so an edit that changes the project's name still
    // lands in the same place.
    projects.replace(index, project);
    document.insert(kProjects, projects);
    return true;
}

// In the single-project shape the document is the project. An empty "projects" array gives an
// empty object.
QJsonObject activeProjectObject(const QJsonObject &document, const QString &activeName)
{
    if (!usesProjects(document))
        return document;
    const ActiveProjectRef active = findActiveProject(document, activeName);
    if (active.index < 0)
        return {};
    return document.value(kProjects).toArray().at(active.index).toObject();
}

QVariantMap activeProjectSettings(const QJsonObject &document, const QString &activeName)
{
    QJsonObject project;
    if (usesProjects(document)) {
        const QJsonArray projects = document.value(kProjects).toArray();
        const ActiveProjectRef active = findActiveProject(document, activeName);
        if (active.index < 0 || active.index >= projects.size())
            return {};
        project = projects.at(active.index).toObject();
    } else {
        project = document;
    }
    QVariantMap out;
    for (const QString &key : {QStringLiteral("designLanguage"), QStringLiteral("onScreenKeyboard")}) {
        const QJsonValue v = project.value(key);
        // Copied only when stored as text, so an unset setting leaves no key in the result or in
        // the model built from it.
        if (v.isString())
            out.insert(key, v.toString());
    }
    return out;
}

// Looks one level up only: if C inherits from B and B from A, C gets B's stored content and
// nothing of A. A project that names itself has no parent, which also covers an empty name on both
// sides. `parentName` is set only when the parent is found, and callers take an empty one to mean
// no parent, so it must be empty on entry.
QJsonObject parentProject(const QJsonObject &project, const QJsonArray &projects, QString &parentName)
{
    const QString inheritsFrom = project.value(QStringLiteral("inheritsFrom")).toString();
    if (inheritsFrom.isEmpty() || inheritsFrom == project.value(kName).toString())
        return {};
    for (const QJsonValue &p : projects) {
        const QJsonObject candidate = p.toObject();
        if (candidate.value(kName).toString() == inheritsFrom) {
            parentName = inheritsFrom;
            return candidate;
        }
    }
    return {};
}

// The parent's views that the project does not override, in the parent's order. With own view Home
// and parent views Home and Alarms, the result is Alarms alone. A parent view without a key cannot
// be matched and is always included.
QJsonArray inheritScreens(const QJsonObject &project, const QJsonArray &projects)
{
    QString parentName;
    const QJsonObject parent = parentProject(project, projects, parentName);
    if (parentName.isEmpty())
        return {};
    const QSet<QString> own = screenKeys(project.value(kScreens).toArray());
    QJsonArray out;
    for (const QJsonValue &s : parent.value(kScreens).toArray()) {
        QJsonObject screen = s.toObject();
        const QString key = screenKey(screen);
        if (!key.isEmpty() && own.contains(key))
            continue;
        // The marks go on a copy; the parent's stored view stays unmarked.
        screen.insert(QStringLiteral("inherited"), true);
        screen.insert(QStringLiteral("inheritedFrom"), parentName);
        out.append(screen);
    }
    return out;
}

// The counterpart of inheritScreens: the project's own views whose key the parent has too. "name"
// holds the key, which is the route for a view without a name.
QJsonArray listOverriddenScreens(const QJsonObject &project, const QJsonArray &projects)
{
    QString parentName;
    const QJsonObject parent = parentProject(project, projects, parentName);
    if (parentName.isEmpty())
        return {};
    const QSet<QString> parentKeys = screenKeys(parent.value(kScreens).toArray());
    QJsonArray out;
    for (const QJsonValue &s : project.value(kScreens).toArray()) {
        const QString key = screenKey(s.toObject());
        if (!key.isEmpty() && parentKeys.contains(key))
            out.append(QJsonObject{{kName, key}, {QStringLiteral("inheritedFrom"), parentName}});
    }
    return out;
}

// Decided class by class, unlike the brand kit: a parent class is passed on unless the project has
// one of the same name, even an empty one. Own classes a and b with parent classes b and c give c.
QJsonObject inheritStyleClasses(const QJsonObject &project, const QJsonArray &projects)
{
    QString parentName;
    const QJsonObject parent = parentProject(project, projects, parentName);
    if (parentName.isEmpty())
        return {};
    const QJsonObject own = project.value(QStringLiteral("styleClasses")).toObject();
    QJsonObject out;
    const QJsonObject parentClasses = parent.value(QStringLiteral("styleClasses")).toObject();
    for (auto it = parentClasses.begin(); it != parentClasses.end(); ++it)
        if (!own.contains(it.key()))
            out.insert(it.key(), it.value());
    return out;
}

// The same all-or-nothing rule as inheritWholeObject, without reporting which project the settings
// came from.
QJsonObject inheritSharedPageSettings(const QJsonObject &project, const QJsonArray &projects)
{
    if (!project.value(QStringLiteral("sharedPageSettings")).toObject().isEmpty())
        return {};
    QString parentName;
    return parentProject(project, projects, parentName).value(QStringLiteral("sharedPageSettings")).toObject();
}

QJsonObject inheritBrandKit(const QJsonObject &project, const QJsonArray &projects, QString &from)
{
    return inheritWholeObject(project, projects, QStringLiteral("brandKit"), from);
}

QJsonObject inheritOculan(const QJsonObject &project, const QJsonArray &projects, QString &from)
{
    return inheritWholeObject(project, projects, QStringLiteral("oculan"), from);
}

// Gives the project a view of its own to override the parent's with. The result is an empty object
// when the name is empty, there is no parent, the project already has a view of that key, or the
// parent has none. Nothing is stored here; the caller has to add the view.
QJsonObject copyInheritedScreen(const QJsonObject &project, const QJsonArray &projects, const QString &screenName)
{
    if (screenName.isEmpty())
        return {};
    QString parentName;
    const QJsonObject parent = parentProject(project, projects, parentName);
    if (parentName.isEmpty())
        return {};
    // Stops a copy from standing beside an own view with the same key.
    if (screenKeys(project.value(kScreens).toArray()).contains(screenName))
        return {};
    for (const QJsonValue &s : parent.value(kScreens).toArray()) {
        QJsonObject screen = s.toObject();
        if (screenKey(screen) != screenName)
            continue;
        screen.remove(QStringLiteral("inherited"));
        screen.remove(QStringLiteral("inheritedFrom"));
        // A view known by its route alone gets that key as its name. Copied as "/home", it keeps
        // the key "/home" and therefore hides the parent's view.
        screen.insert(kName, screenName);
        return screen;
    }
    return {};
}

QJsonArray defaultFolderViews()
{
    return QJsonArray{QStringLiteral("View Config"), QStringLiteral("Scripts Config")};
}

// Entries are trimmed, blanks and non-text values dropped, and the built-in folders added at the
// end unless already listed. " Pumps ", "" and "View Config" become "Pumps", "View Config",
// "Scripts Config". Running it on its own result changes nothing, so it can be applied at every
// write.
QJsonArray normalizeFolderViews(const QJsonValue &value)
{
    QStringList names;
    for (const QJsonValue &v : value.toArray()) {
        const QString name = v.toString().trimmed();
        if (!name.isEmpty())
            names << name;
    }
    for (const QJsonValue &builtIn : defaultFolderViews())
        names << builtIn.toString();
    // In one pass, the first of each kept in place: the list is the project's, read with every
    // edit of a view.
    names.removeDuplicates();
    return QJsonArray::fromStringList(names);
}

QJsonObject defaultProject(const QString &name, const QJsonArray &screens)
{
    const QString trimmed = name.trimmed();
    return QJsonObject{{kName, trimmed.isEmpty() ? QStringLiteral("Default") : trimmed},
                       {QStringLiteral("folderViews"), defaultFolderViews()},
                       {kScreens, screens}};
}

// Builds the whole page model from the document. updateViewsInModel renews only the entries that
// follow from the active project's screens, so a new entry derived from them has to be added there
// too, or it goes stale after a canvas edit.
QVariantMap buildScreensModel(const QJsonObject &document, const QString &activeName, const QString &baseUrl)
{
    const ActiveProjectRef active = findActiveProject(document, activeName);
    const QJsonArray projects = document.value(kProjects).toArray();
    const bool activeInArray = active.usesProjects && active.index >= 0 && active.index < projects.size();
    QVariantMap model;

    // A document with neither a "projects" nor a "screens" array keeps these values: no projects,
    // no names, no folders.
    qint32 projectCount = 0;
    QStringList projectNames;
    QVariantList folderViews;
    if (active.usesProjects) {
        projectCount = qint32(projects.size());
        for (qsizetype i = 0; i < projects.size(); ++i) {
            const QString name = projects.at(i).toObject().value(kName).toString().trimmed();
            // Numbered by position from 1, so a nameless second project is shown as "Project_2".
            // The name exists in the model alone; the document is not changed.
            projectNames << (name.isEmpty() ? QStringLiteral("Project_%1").arg(i + 1) : name);
        }
        if (activeInArray)
            folderViews = normalizeFolderViews(projects.at(active.index).toObject().value(QStringLiteral("folderViews")))
                              .toVariantList();
    } else if (document.value(kScreens).isArray()) {
        projectCount = 1;
        const QString name = active.projectName.trimmed();
        projectNames << (name.isEmpty() ? QStringLiteral("Default") : name);
        folderViews = defaultFolderViews().toVariantList();
    }
    const bool hasProjects = projectCount > 0;

    QString projectName = active.projectName.trimmed();
    if (projectName.isEmpty())
        projectName = activeName.trimmed();
    // "Default" stands in only when there is a project to name; without one the name may stay
    // empty.
    if (projectName.isEmpty() && hasProjects)
        projectName = QStringLiteral("Default");

    model.insert(QStringLiteral("projectName"), projectName);
    model.insert(QStringLiteral("usesProjects"), active.usesProjects);
    model.insert(QStringLiteral("projectCount"), projectCount);
    model.insert(QStringLiteral("projectNames"), projectNames);
    model.insert(QStringLiteral("hasProjects"), hasProjects);
    model.insert(QStringLiteral("folderViews"), folderViews);
    model.insert(QStringLiteral("screenCount"), qint64(active.screens.size()));
    model.insert(kScreens, pageModelList(active.screens));

    // Only the array shape can hold a parent, so a single-project document gets none of these
    // entries.
    if (activeInArray) {
        const QJsonObject project = projects.at(active.index).toObject();
        model.insert(QStringLiteral("inheritedScreens"), pageModelList(inheritScreens(project, projects)));
        model.insert(QStringLiteral("overriddenScreens"), listOverriddenScreens(project, projects).toVariantList());
        model.insert(QStringLiteral("inheritedStyleClasses"), inheritStyleClasses(project, projects).toVariantMap());
        model.insert(QStringLiteral("inheritedSharedPageSettings"),
                     inheritSharedPageSettings(project, projects).toVariantMap());
        QString brandFrom;
        model.insert(QStringLiteral("inheritedBrandKit"), inheritBrandKit(project, projects, brandFrom).toVariantMap());
        model.insert(QStringLiteral("brandKitInheritedFrom"), brandFrom);
        QString oculanFrom;
        model.insert(QStringLiteral("inheritedOculan"), inheritOculan(project, projects, oculanFrom).toVariantMap());
        model.insert(QStringLiteral("oculanInheritedFrom"), oculanFrom);
    }

    // With an empty "projects" array there is no active project, and the document's top level is
    // read instead.
    const QJsonObject source = activeInArray ? projects.at(active.index).toObject() : document;
    for (const QString &key : {QStringLiteral("scripts"), QStringLiteral("projectScripts"),
                              QStringLiteral("componentLibrary")})
        model.insert(key, pageModelList(source.value(key).toArray()));

    // Where the document was read: the gateway's project API.
    model.insert(QStringLiteral("source"), QStringLiteral("/api/projects"));
    model.insert(QStringLiteral("fetchedAtUtc"), utcStamp());
    model.insert(QStringLiteral("kestorUrl"), baseUrl);

    // These get an entry only when stored as an object, so a missing one leaves no key. The group
    // after it always gets an entry, an empty map if nothing is stored.
    for (const QString &key : {QStringLiteral("sharedDockConfig"), QStringLiteral("brandKit"), QStringLiteral("oculan"),
                              QStringLiteral("sharedPageSettings")}) {
        const QJsonValue v = source.value(key);
        if (v.isObject())
            model.insert(key, v.toObject().toVariantMap());
    }
    for (const QString &key : {QStringLiteral("styleClasses"), QStringLiteral("alarmPipelines"),
                              QStringLiteral("reporting"), QStringLiteral("sessionCustom")})
        model.insert(key, source.value(key).toObject().toVariantMap());
    model.insert(QStringLiteral("namedQueries"), pageModelList(source.value(QStringLiteral("namedQueries")).toArray()));
    model.insert(QStringLiteral("pages"), pageModelList(source.value(QStringLiteral("pages")).toArray()));

    const QVariantMap settings = activeProjectSettings(document, activeName);
    for (auto it = settings.begin(); it != settings.end(); ++it)
        model.insert(it.key(), it.value());

    QVariantMap sessionProps{
        {QStringLiteral("theme"), QStringLiteral("light")},
        {QStringLiteral("locale"), QStringLiteral("en-US")},
        {QStringLiteral("timeZoneId"), QStringLiteral("UTC")},
        {QStringLiteral("device"), QVariantMap{{QStringLiteral("type"), QStringLiteral("designer")}}},
        {QStringLiteral("auth"), QVariantMap{{QStringLiteral("authenticated"), true}}},
    };
    // Laid over the defaults one top-level key at a time, without merging inside: an own "device"
    // object replaces the default map whole, and its "type" is gone unless the project sets it.
    const QJsonObject ownSession = source.value(QStringLiteral("sessionProps")).toObject();
    for (auto it = ownSession.begin(); it != ownSession.end(); ++it)
        sessionProps.insert(it.key(), it.value().toVariant());
    model.insert(QStringLiteral("sessionProps"), sessionProps);
    return model;
}

// Counts by running the rewriting functions with the same old and new name on local copies: the
// text stays the same and their return values add up to the count. The model is not touched. Views
// inherited from the parent are not searched, only the model's own screens, pages and shared page
// settings.
int countViewReferences(const QVariantMap &model, const QString &screenName)
{
    const QString name = screenName.trimmed();
    if (name.isEmpty())
        return 0;
    QJsonArray screens = pageModelJson(QVariant(model.value(kScreens).toList())).toArray();
    int count = renameEmbeddedViewsInScreens(screens, name, name);
    QJsonArray pages = pageModelJson(QVariant(model.value(QStringLiteral("pages")).toList())).toArray();
    count += renamePageViewRefs(pages, name, name);
    QJsonObject shared = QJsonObject::fromVariantMap(model.value(QStringLiteral("sharedPageSettings")).toMap());
    for (const QString &slot : dockSlotKeys())
        count += replaceSlotView(shared, slot, name, name);
    return count;
}

namespace {

// Every key but the first three reads as the right dock, so a further key in dockSlotKeys would
// need a case of its own here.
QString dockSlotText(const QString &slotKey)
{
    if (slotKey == QLatin1String("dockTop"))
        return QStringLiteral("top dock");
    if (slotKey == QLatin1String("dockBottom"))
        return QStringLiteral("bottom dock");
    if (slotKey == QLatin1String("dockLeft"))
        return QStringLiteral("left dock");
    return QStringLiteral("right dock");
}

bool slotShowsView(const QJsonObject &object, const QString &slotKey, const QString &name)
{
    const QJsonValue view = object.value(slotKey).toObject().value(QStringLiteral("view"));
    // Only a text value can match; a slot without a view is not mistaken for one that shows a view
    // with an empty name.
    return view.isString() && view.toString() == name;
}

// Walks the component tree depth first, so a component's line comes before those of its children.
// A match does not end the walk, since a matching component may have children that match too.
void describeEmbeddedViews(const QJsonObject &component, const QString &name, const QString &inView, QStringList &out)
{
    if (component.value(QStringLiteral("type")).toString() == QLatin1String("embedded-view")
        && component.value(QStringLiteral("props")).toObject().value(QStringLiteral("viewName")).toString() == name) {
        const QString label = component.value(QStringLiteral("props"))
                                  .toObject()
                                  .value(QStringLiteral("meta"))
                                  .toObject()
                                  .value(QStringLiteral("name"))
                                  .toString();
        out << QStringLiteral("View \"%1\": embedded view \"%2\"")
                   .arg(inView, label.isEmpty() ? component.value(QStringLiteral("id")).toString() : label);
    }
    for (const QJsonValue &child : component.value(QStringLiteral("children")).toArray())
        if (child.isObject())
            describeEmbeddedViews(child.toObject(), name, inView, out);
}

} // namespace

// Goes through the same three places as countViewReferences and gives one line for each use. A
// page that has the view as its primary view and in two docks gives three lines. Names are
// compared exactly once `screenName` is trimmed.
QStringList describeViewReferences(const QVariantMap &model, const QString &screenName)
{
    const QString name = screenName.trimmed();
    QStringList out;
    if (name.isEmpty())
        return out;
    for (const QJsonValue &screen : pageModelJson(QVariant(model.value(kScreens).toList())).toArray())
        describeEmbeddedViews(screen.toObject().value(QStringLiteral("root")).toObject(), name,
                              screen.toObject().value(kName).toString(), out);
    for (const QJsonValue &entry : pageModelJson(QVariant(model.value(QStringLiteral("pages")).toList())).toArray()) {
        const QJsonObject page = entry.toObject();
        const QString route = page.value(QStringLiteral("route")).toString();
        if (page.value(QStringLiteral("primaryView")).toString() == name)
            out << QStringLiteral("Page \"%1\": primary view").arg(route);
        for (const QString &slot : dockSlotKeys())
            if (slotShowsView(page, slot, name))
                out << QStringLiteral("Page \"%1\": %2").arg(route, dockSlotText(slot));
    }
    const QJsonObject shared = QJsonObject::fromVariantMap(model.value(QStringLiteral("sharedPageSettings")).toMap());
    for (const QString &slot : dockSlotKeys())
        if (slotShowsView(shared, slot, name))
            out << QStringLiteral("Shared page settings: %1").arg(dockSlotText(slot));
    return out;
}

// Replaces the active project's views, creating the project if there is none. `name` returns the
// name they were stored under, which may differ from `activeName` when findActiveProject fell back
// to another project.
bool writeActiveProjectScreens(QJsonObject &document, const QString &activeName, const QJsonArray &screens,
                               QString &name)
{
    const ActiveProjectRef active = findActiveProject(document, activeName);
    name = active.projectName;
    if (active.usesProjects) {
        QJsonArray projects = document.value(kProjects).toArray();
        // Reached only with an empty array, where there is nothing to fall back to, so the new
        // project takes the requested name.
        if (active.index < 0) {
            name = activeName.trimmed();
            if (name.isEmpty())
                name = QStringLiteral("Default");
            projects.append(defaultProject(name, screens));
        } else {
            QJsonObject project = projects.at(active.index).toObject();
            const QJsonValue own = project.value(kName);
            if (own.isString())
                name = own.toString();
            if (name.trimmed().isEmpty())
                name = QStringLiteral("Default");
            // Written back so that a nameless project is stored with the name that the caller and
            // "projectName" get.
            project.insert(kName, name);
            project.insert(QStringLiteral("folderViews"), normalizeFolderViews(project.value(QStringLiteral("folderViews"))));
            project.insert(kScreens, screens);
            projects.replace(active.index, project);
        }
        document.insert(kProjects, projects);
        // Points the document at the project just written, so a later look-up with an unknown name
        // falls back to this one.
        document.insert(QStringLiteral("projectName"), name);
        return true;
    }
    // findActiveProject fills in a blank name wherever it finds a "screens" array, so this matters
    // for a document that has neither array. Storing the screens below then gives it the
    // single-project shape.
    if (name.trimmed().isEmpty())
        name = activeName.trimmed();
    if (name.trimmed().isEmpty())
        name = QStringLiteral("Default");
    document.insert(QStringLiteral("projectName"), name);
    document.insert(kScreens, screens);
    return true;
}

// Unlike writeActiveProjectScreens this creates no project: an empty array gives false and leaves
// the document as it was. An undefined `value` removes the member, as QJsonObject::insert does.
bool writeActiveProjectMember(QJsonObject &document, const QString &activeName, const QString &key,
                              const QJsonValue &value)
{
    if (!usesProjects(document)) {
        document.insert(key, value);
        return true;
    }
    const ActiveProjectRef active = findActiveProject(document, activeName);
    if (active.index < 0)
        return false;
    QJsonArray projects = document.value(kProjects).toArray();
    QJsonObject project = projects.at(active.index).toObject();
    project.insert(key, value);
    projects.replace(active.index, project);
    document.insert(kProjects, projects);
    return true;
}

bool activeProjectMemberIs(const QJsonObject &document, const QString &activeName, const QString &key,
                           const QJsonValue &value)
{
    const QJsonObject project = activeProjectObject(document, activeName);
    const auto it = project.constFind(key);
    // A missing member differs from a stored null: asked about null, the answer is true only if
    // the key is there.
    return it != project.constEnd() && *it == value;
}

// A missing member, or one that is not an array, gives an empty array. With an empty "projects"
// array the top level of the document is read, as buildScreensModel does for its source.
QJsonArray activeProjectArray(const QJsonObject &document, const QString &activeName, const QString &key)
{
    const ActiveProjectRef active = findActiveProject(document, activeName);
    if (active.usesProjects && active.index >= 0)
        return document.value(kProjects).toArray().at(active.index).toObject().value(key).toArray();
    return document.value(key).toArray();
}

int indexById(const QJsonArray &items, const QString &id)
{
    return firstIndexWhere(items, QStringLiteral("id"), id);
}

int indexByRoute(const QJsonArray &items, const QString &route)
{
    return firstIndexWhere(items, QStringLiteral("route"), route);
}

int indexByName(const QJsonArray &items, const QString &name)
{
    return firstIndexWhere(items, kName, name);
}

// Compares with storedNamesClash where indexByName wants an exact match. `except` is a position:
// passing 2 skips the third item, so an item being renamed does not clash with itself, and a
// negative value skips none.
int indexByStoredName(const QJsonArray &items, const QString &name, int except)
{
    for (qsizetype i = 0; i < items.size(); ++i)
        if (i != except && storedNamesClash(items.at(i).toObject().value(kName).toString(), name))
            return int(i);
    return -1;
}

// Here the item to leave out is given by its id, and an empty id leaves out none. Case is ignored,
// so "Pump" finds "PUMP".
int indexOfOtherByName(const QJsonArray &items, const QString &name, const QString &exceptId)
{
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QJsonObject item = items.at(i).toObject();
        if (!exceptId.isEmpty() && item.value(QStringLiteral("id")).toString() == exceptId)
            continue;
        if (item.value(kName).toString().compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

// Exact, case included: "Line1" does not find "line1".
bool hasProjectNamed(const QJsonArray &projects, const QString &name)
{
    return indexByName(projects, name) >= 0;
}

} // namespace ostrel::tessan
