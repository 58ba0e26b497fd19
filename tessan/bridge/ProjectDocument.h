#pragma once
// The gateway configuration the designer edits, as one JSON object: which
// project is active, the page model derived from it and project inheritance.
// The document has the multi-project shape when its "projects" is an array;
// otherwise the one project's members stand at the top level.
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace ostrel::tessan {

struct ActiveProjectRef {
    QJsonArray screens;
    QString projectName;
    int index = -1;
    bool usesProjects = false;
};

bool usesProjects(const QJsonObject &document);
// A screen's "name", or its "route" when the name is missing or empty.
QString screenKey(const QJsonObject &screen);

ActiveProjectRef findActiveProject(const QJsonObject &document, const QString &activeName);
// The project object the edits write into: the active element, or the document itself in the single-project shape;
// empty in a multi-project document without projects.
QJsonObject activeProjectObject(const QJsonObject &document, const QString &activeName);
QVariantMap activeProjectSettings(const QJsonObject &document, const QString &activeName);

QJsonObject parentProject(const QJsonObject &project, const QJsonArray &projects, QString &parentName);
QJsonArray inheritScreens(const QJsonObject &project, const QJsonArray &projects);
QJsonArray listOverriddenScreens(const QJsonObject &project, const QJsonArray &projects);
QJsonObject inheritStyleClasses(const QJsonObject &project, const QJsonArray &projects);
QJsonObject inheritSharedPageSettings(const QJsonObject &project, const QJsonArray &projects);
QJsonObject inheritBrandKit(const QJsonObject &project, const QJsonArray &projects, QString &from);
QJsonObject inheritOculan(const QJsonObject &project, const QJsonArray &projects, QString &from);
QJsonObject copyInheritedScreen(const QJsonObject &project, const QJsonArray &projects, const QString &screenName);

QJsonArray defaultFolderViews();
QJsonArray normalizeFolderViews(const QJsonValue &value);
QJsonObject defaultProject(const QString &name, const QJsonArray &screens);

// The page model of the active project; `source` names where the document came from.
QVariantMap buildScreensModel(const QJsonObject &document, const QString &activeName, const QString &baseUrl);
// How many references to a screen the model holds: embedded views, page primary views and dock slots.
int countViewReferences(const QVariantMap &model, const QString &screenName);
// One line per place that names the view (the same places countViewReferences counts),
// in the user's words: 'Page "/capper": primary view', 'View "Main": embedded view "Pump 1"'.
QStringList describeViewReferences(const QVariantMap &model, const QString &screenName);

// Stores the active project's screens (a project is made when there is none); `name` gets the project written.
bool writeActiveProjectScreens(QJsonObject &document, const QString &activeName, const QJsonArray &screens,
                               QString &name);
// Sets one member of the active project; false when a multi-project document has no project to write into.
bool writeActiveProjectMember(QJsonObject &document, const QString &activeName, const QString &key,
                              const QJsonValue &value);
// Whether the active project holds that member with that very value: writing it would change nothing.
bool activeProjectMemberIs(const QJsonObject &document, const QString &activeName, const QString &key,
                           const QJsonValue &value);
// The active project's array of that name (the document's top level in the single-project shape).
QJsonArray activeProjectArray(const QJsonObject &document, const QString &activeName, const QString &key);

// The member in which the gateway stamps each save of a project with its new revision.
inline constexpr QLatin1StringView kProjectRevisionKey{"updatedAt"};
// The members the gateway keeps in a project but changes through routes of their own (the AI routes).
QStringList gatewayKeptMemberKeys();
// Puts those members into `project` as the gateway's `copy` holds them. One the copy lacks is
// taken out; given the copy `before` a write, only when `before` had it (the write removed it).
void carryGatewayKeptMembers(QJsonObject &project, const QJsonObject &copy, const QJsonObject *before = nullptr);
// Changes the project of that name in place: its element of "projects", or the document itself in
// the single-project shape when it is that project. False when the document holds none of that name.
bool editProjectNamed(QJsonObject &document, const QString &name, const std::function<void(QJsonObject &)> &edit);

int indexById(const QJsonArray &items, const QString &id);
int indexByRoute(const QJsonArray &items, const QString &route);
int indexByName(const QJsonArray &items, const QString &name);
// The first entry, other than `except`, whose name the gateway refuses to keep beside `name`.
int indexByStoredName(const QJsonArray &items, const QString &name, int except = -1);
int indexOfOtherByName(const QJsonArray &items, const QString &name, const QString &exceptId);
bool hasProjectNamed(const QJsonArray &projects, const QString &name);

// Now as ISO 8601 UTC to the second, with "Z".
QString utcStamp();

} // namespace ostrel::tessan
