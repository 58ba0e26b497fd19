/*
 * Refreshes the view entries of an existing page model after proving that the two documents differ
 * nowhere else. The proof goes inwards: the document's members, the other projects, then the
 * active project's members. Writing to the model begins only after the last check has passed,
 * which is what lets a false result leave it untouched. The entries written here must stay in step
 * with those buildScreensModel derives from the screens.
 */
#include "bridge/PageModelUpdate.h"

#include "bridge/ProjectDocument.h"
#include "model/PageModelEntries.h"

#include <QJsonArray>
#include <QStringList>

namespace ostrel::tessan {

namespace {

const QString kModelProjects = QStringLiteral("projects");
const QString kModelScreens = QStringLiteral("screens");

// The same members apart from `except`. A member the edit did not write is still shared
// between the two, and such values compare without walking their content.
bool sameApartFrom(const QJsonObject &a, const QJsonObject &b, const QString &except)
{
    // Equal sizes and every key of b found in a mean the same keys, provided that `except` is in
    // both objects. The callers check that first, by testing for the arrays or through
    // usesProjects.
    if (a.size() != b.size())
        return false;
    for (auto it = b.begin(); it != b.end(); ++it) {
        if (it.key() == except)
            continue;
        const auto found = a.constFind(it.key());
        if (found == a.constEnd() || found.value() != it.value())
            return false;
    }
    return true;
}

// In order: the overridden views are listed in the project's order.
QStringList screenKeyList(const QJsonArray &screens)
{
    QStringList keys;
    keys.reserve(screens.size());
    for (const QJsonValue &screen : screens)
        keys << screenKey(screen.toObject());
    return keys;
}

} // namespace

bool updateViewsInModel(QVariantMap &model, const QJsonObject &before, const QJsonObject &after,
                        const QString &activeName, const QString &baseUrl)
{
    if (model.isEmpty() || usesProjects(before) != usesProjects(after))
        return false;
    QJsonArray screensBefore;
    QJsonArray screensAfter;
    if (!usesProjects(after)) {
        if (!before.value(kModelScreens).isArray() || !after.value(kModelScreens).isArray()
            || !sameApartFrom(before, after, kModelScreens))
            return false;
        screensBefore = before.value(kModelScreens).toArray();
        screensAfter = after.value(kModelScreens).toArray();
        // The same qint64 that buildScreensModel stores, so the entry's type does not change
        // between a rebuild and an update.
        model.insert(QStringLiteral("screenCount"), qint64(screensAfter.size()));
        model.insert(kModelScreens, pageModelList(screensAfter));
    } else {
        if (!sameApartFrom(before, after, kModelProjects))
            return false;
        const QJsonArray projectsBefore = before.value(kModelProjects).toArray();
        const QJsonArray projectsAfter = after.value(kModelProjects).toArray();
        // The name may lead to the project through a fallback, so it is resolved in both documents
        // and must give the same position; otherwise two different projects would be compared.
        const int index = findActiveProject(after, activeName).index;
        if (index < 0 || projectsBefore.size() != projectsAfter.size()
            || findActiveProject(before, activeName).index != index)
            return false;
        // Another project may be the parent, and its name is in the model's project list, so a
        // change in one of them calls for a rebuild.
        for (qsizetype i = 0; i < projectsAfter.size(); ++i)
            if (i != index && projectsBefore.at(i) != projectsAfter.at(i))
                return false;
        const QJsonObject projectBefore = projectsBefore.at(index).toObject();
        const QJsonObject project = projectsAfter.at(index).toObject();
        if (!projectBefore.value(kModelScreens).isArray() || !project.value(kModelScreens).isArray()
            || !sameApartFrom(projectBefore, project, kModelScreens))
            return false;
        screensBefore = projectBefore.value(kModelScreens).toArray();
        screensAfter = project.value(kModelScreens).toArray();
        model.insert(QStringLiteral("screenCount"), qint64(screensAfter.size()));
        model.insert(kModelScreens, pageModelList(screensAfter));
        // What is inherited and overridden follows from the views' names alone.
        if (screenKeyList(screensBefore) != screenKeyList(screensAfter)) {
            model.insert(QStringLiteral("inheritedScreens"), pageModelList(inheritScreens(project, projectsAfter)));
            model.insert(QStringLiteral("overriddenScreens"),
                         listOverriddenScreens(project, projectsAfter).toVariantList());
        }
    }
    model.insert(QStringLiteral("fetchedAtUtc"), utcStamp());
    model.insert(QStringLiteral("kestorUrl"), baseUrl);
    return true;
}

} // namespace ostrel::tessan
