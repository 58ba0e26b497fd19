#pragma once

#include "model/ResourceImport.h"
#include "model/ResourceKinds.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

// What copy, export and import of a resource kind share: reading a kind's
// entries out of the project, the export document, the checks an imported
// entry must pass, the merge into the project, and the trigger rule of event
// scripts. Pure functions; findings are one phrase each.
namespace ostrel::tessan::resourceportability {

using ResourceEntry = ImportEntry;

enum class FieldType { Text = 0, Number = 1, WholeNumber = 2, Boolean = 3, Array = 4, Object = 5 };

struct FieldSpec {
    QString name;
    FieldType type = FieldType::Text;
    bool required = false;
};

struct MergeOutcome {
    QString projectKey;
    QJsonValue value;
    int added = 0;
    int replaced = 0;
    int skipped = 0;
    QStringList replacedNames;
    QStringList idNotes; // "%1: %2 → %3" per renumbered id
    // An entry the merge wrote whose name differs from another's only in case, and why the
    // gateway cannot store the two; empty when there is none.
    QString caseClash;
};

// The kind's entries in the project, in document order (a map kind: its members).
QList<ResourceEntry> existingResources(ResourceKind kind, const QJsonObject &project);
// {<export key>: entries, "schemaVersion": 5}.
QJsonObject exportDocument(ResourceKind kind, const QList<ResourceEntry> &entries);
// The entries of the kind whose name is in the list (exact), in document order.
QList<ResourceEntry> selectResources(ResourceKind kind, const QJsonObject &document, const QStringList &names);

QString fieldSpecProblem(const QJsonObject &object, const QList<FieldSpec> &specs);
QString listItemsProblem(const QJsonObject &object, const QString &field, const QList<FieldSpec> &specs);
// A present member whose text is not one of the allowed values (a non-string reads as "").
QString enumFieldProblem(const QJsonObject &object, const QString &key, const QStringList &allowed);
QString resourceEntryProblem(ResourceKind kind, const ResourceEntry &entry);

MergeOutcome mergeImportedResources(ResourceKind kind, const QJsonObject &project, const QList<ResourceEntry> &imported,
                                    bool skipExisting);
// Names of the entries that exist already, each once, in entry order.
QStringList collidingNames(const QList<ResourceEntry> &entries, const QStringList &existingNames);
QStringList entryNames(const QList<ResourceEntry> &entries);

// Event scripts.
const QStringList &scriptTriggerTypes();
// The code a new event script of that trigger type starts with.
QString eventScriptTemplate(const QString &type);
// Sets the trigger fields the script's type uses; the refusal leaves the map as it was.
QString applyScriptTrigger(QVariantMap &script, const QString &triggerTag, int intervalSeconds);
enum class TriggerUpdate { Changed = 0, Unchanged = 1, Refused = 2, NoSuchScript = 3 };
TriggerUpdate setScriptTriggerByName(const QVariantList &scripts, const QString &name, const QString &triggerTag,
                                     int intervalSeconds, const std::function<void(const QVariantMap &)> &commit);

} // namespace ostrel::tessan::resourceportability
