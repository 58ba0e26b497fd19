/*
 * Works on Qt JSON values alone and keeps no state between calls. The name list and the stripped
 * projects come together in the assembly step, which inserts the two projects exactly as given, so
 * merged-in parent content has to be cut away before that call.
 */
#include "bridge/GatewayProjects.h"

namespace ostrel::tessan {

QStringList projectNamesFromList(const QJsonArray &list)
{
    QStringList names;
    for (const QJsonValue &entry : list) {
        const QJsonValue name = entry.toObject().value(QStringLiteral("name"));
        if (name.isString())
            names << name.toString();
    }
    // In one pass, the first of each kept in place: the list is the gateway's, and a long one
    // searched name by name would hold the window for minutes.
    names.removeDuplicates();
    return names;
}

QJsonObject ownProjectContent(const QJsonObject &effective)
{
    QJsonObject own = effective;
    const QJsonValue screens = effective.value(QStringLiteral("screens"));
    if (screens.isArray()) {
        QJsonArray kept;
        for (const QJsonValue &s : screens.toArray()) {
            QJsonObject screen = s.toObject();
            // toBool gives false for a missing or non-boolean marker, so a screen is dropped only
            // on a stored true.
            if (s.isObject() && screen.value(QStringLiteral("inherited")).toBool())
                continue;
            if (s.isObject()) {
                screen.remove(QStringLiteral("inherited"));
                screen.remove(QStringLiteral("inheritedFrom"));
                kept.append(screen);
            } else {
                // Kept as it is: toObject would have turned it into an empty object.
                kept.append(s);
            }
        }
        own.insert(QStringLiteral("screens"), kept);
    }
    const QJsonValue inheritedClasses = effective.value(QStringLiteral("styleClassesInherited"));
    if (inheritedClasses.isArray() && effective.value(QStringLiteral("styleClasses")).isObject()) {
        QJsonObject classes = effective.value(QStringLiteral("styleClasses")).toObject();
        // With classes a and b and an inherited list of b, the project keeps a alone.
        for (const QJsonValue &name : inheritedClasses.toArray())
            classes.remove(name.toString());
        // The gateway adds the member when only the parent has classes.
        if (classes.isEmpty())
            own.remove(QStringLiteral("styleClasses"));
        else
            own.insert(QStringLiteral("styleClasses"), classes);
    }
    for (const char *member : {"sharedPageSettings", "brandKit", "oculan"}) {
        const QString marker = QLatin1String(member) + QStringLiteral("Inherited");
        // For "brandKit" the marker is "brandKitInherited"; the member goes when that is true and
        // otherwise stays in place.
        if (effective.value(marker).toBool())
            own.remove(QLatin1String(member));
    }
    for (const char *marker : {"inheritedFrom", "styleClassesInherited", "sharedPageSettingsInherited",
                               "brandKitInherited", "oculanInherited", "hasStylesheet"})
        own.remove(QLatin1String(marker));
    return own;
}

QJsonObject assembleProjectDocument(const QStringList &names, const QString &activeName,
                                    const QJsonObject &activeProject, const QString &parentName,
                                    const QJsonObject &parentProject)
{
    QJsonArray projects;
    bool activeListed = false;
    for (const QString &name : names) {
        // Tested before the parent, so if both names are equal the active content is the one used.
        if (name == activeName) {
            projects.append(activeProject);
            activeListed = true;
        } else if (!parentName.isEmpty() && name == parentName) {
            projects.append(parentProject);
        } else {
            projects.append(QJsonObject{{QStringLiteral("name"), name}});
        }
    }
    // An active project that the list lacks is still added, at the end: names A and B with active
    // C give A, B, C. An empty active name adds nothing.
    if (!activeListed && !activeName.isEmpty())
        projects.append(activeProject);
    return QJsonObject{{QStringLiteral("projects"), projects}, {QStringLiteral("projectName"), activeName}};
}

} // namespace ostrel::tessan
