#pragma once

#include <QList>
#include <QString>

namespace ostrel::tessan {

struct WorkspaceDefinition {
    QString id;
    QString label;
    QString pluralNoun;
    QString singularNoun;
    QString filterHint;
    QString iconResource;
    int moduleCode;
    bool sideDocks;
};

// The designer's six workspaces, in rail order.
const QList<WorkspaceDefinition> &workspaceDefinitions();
const WorkspaceDefinition *findWorkspace(const QString &id);

} // namespace ostrel::tessan
