#pragma once
// The designer reads projects through the gateway's project API, which answers
// one project with its parent's content merged in. These turn those answers
// into the multi-project document the bridge edits.
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace ostrel::tessan {

// The names of GET /api/projects, in its order; elements without a text name are skipped.
QStringList projectNamesFromList(const QJsonArray &list);
// The project's own content: inherited screens, style classes and settings and
// the gateway's markers are dropped; everything else is kept as stored.
QJsonObject ownProjectContent(const QJsonObject &effective);
// Every listed project as {"name"}, the active project and its parent as read,
// and "projectName" = the active project.
QJsonObject assembleProjectDocument(const QStringList &names, const QString &activeName,
                                    const QJsonObject &activeProject, const QString &parentName,
                                    const QJsonObject &parentProject);

} // namespace ostrel::tessan
