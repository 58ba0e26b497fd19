#pragma once

#include "model/TagReferences.h"

#include <QList>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// The project checks of alarm pipelines and node-graph scripts, as rows of the
// Problems panel, and the tag paths those modules use.
namespace ostrel::tessan {

struct ModuleTagReference {
    QString path;
    QString scope;
    QString code;
    QString nodeId;
    QString location;
    bool operator==(const ModuleTagReference &) const = default;
};

QList<projectindex::Problem> collectModuleProblems(const QVariantMap &pageModel,
                                                   const std::optional<QStringList> &profileIds);
QList<ModuleTagReference> collectModuleTagReferences(const QVariantMap &pageModel);
// Both of the above from one read of the pipelines and the scripts.
struct ModuleChecks {
    QList<projectindex::Problem> problems;
    QList<ModuleTagReference> refs;
};
ModuleChecks checkModules(const QVariantMap &pageModel, const std::optional<QStringList> &profileIds);
QList<projectindex::Problem> brokenModuleTagPaths(const QList<ModuleTagReference> &refs,
                                                  const QStringList &missingPaths);

} // namespace ostrel::tessan
