#pragma once
// The script records of a project: gateway scripts ("scripts") and project scripts
// ("projectScripts"), as the bridge's page model hands them out.
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace ostrel::tessan {

inline constexpr qint32 kMaxIntervalSeconds = 31536000;
inline constexpr qint32 kDefaultIntervalSeconds = 60;

// "scripts" or "projectScripts".
QString scriptArrayKey(bool isProject);
// "script" or "project script"; with `capitalised`, "Script" or "Project script".
QString scriptLabel(bool isProject, bool capitalised = false);
// The first record of that exact name in the model's array; empty when there is none.
QVariantMap findScriptRecord(const QVariantMap &pageModel, bool isProject, const QString &name);
// Only the exact "node" of a gateway script marks a node-graph script.
bool isNodeScriptRecord(const QVariantMap &record);
// The interval a record's "intervalSeconds" stands for: whole seconds in 1..31536000, 60
// for anything absent, non-numeric or not positive.
qint32 storedIntervalSeconds(const QVariantMap &record);
// What the trigger panel says about a stored interval it cannot show unchanged; empty when none.
QString storedIntervalNotice(const QVariantMap &record);

} // namespace ostrel::tessan
