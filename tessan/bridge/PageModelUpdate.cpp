#include "bridge/PageModelUpdate.h"

#include "bridge/ProjectDocument.h"
#include "model/PageModelEntries.h"

#include <QJsonArray>
#include <QStringList>

namespace ostrel::tessan {

namespace {

const QString kProjects = QStringLiteral("projects");
const QString kScreens = QStringLiteral("screens");

// The same members apart from `except`. A member the edit did not write is still shared
// between the two, and such values compare without walking their content.
bool sameApartFrom(const QJsonObject &a, const QJsonObject &b, const QString &except)
{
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
QStringList screenKeys(const QJsonArray &screens)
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
        if (!before.value(kScreens).isArray() || !after.value(kScreens).isArray()
            || !sameApartFrom(before, after, kScreens))
            return false;
        screensBefore = before.value(kScreens).toArray();
        screensAfter = after.value(kScreens).toArray();
        model.insert(QStringLiteral("screenCount"), qint64(screensAfter.size()));
        model.insert(kScreens, pageModelList(screensAfter));
    } else {
        if (!sameApartFrom(before, after, kProjects))
            return false;
        const QJsonArray projectsBefore = before.value(kProjects).toArray();
        const QJsonArray projectsAfter = after.value(kProjects).toArray();
        const int index = findActiveProject(after, activeName).index;
        if (index < 0 || projectsBefore.size() != projectsAfter.size()
            || findActiveProject(before, activeName).index != index)
            return false;
        for (qsizetype i = 0; i < projectsAfter.size(); ++i)
            if (i != index && projectsBefore.at(i) != projectsAfter.at(i))
                return false;
        const QJsonObject projectBefore = projectsBefore.at(index).toObject();
        const QJsonObject project = projectsAfter.at(index).toObject();
        if (!projectBefore.value(kScreens).isArray() || !project.value(kScreens).isArray()
            || !sameApartFrom(projectBefore, project, kScreens))
            return false;
        screensBefore = projectBefore.value(kScreens).toArray();
        screensAfter = project.value(kScreens).toArray();
        model.insert(QStringLiteral("screenCount"), qint64(screensAfter.size()));
        model.insert(kScreens, pageModelList(screensAfter));
        // What is inherited and overridden follows from the views' names alone.
        if (screenKeys(screensBefore) != screenKeys(screensAfter)) {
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
