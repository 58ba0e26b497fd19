#pragma once

#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace ostrel::tessan {

// How a changed entry still in `current` is put back: whole, or only the members the step changed
// in it (what was edited since in its other members stays).
enum class ChangedEntry { Whole, ChangedMembers };

// `current` with only the entries a step changed between `from` and `target` set as in `target`,
// entries matched by `keyOf`: what was edited since in the other entries stays.
QJsonArray mergeChangedEntries(QJsonArray current, const QJsonArray &from, const QJsonArray &target,
                               const std::function<QString(const QJsonValue &)> &keyOf,
                               ChangedEntry changed = ChangedEntry::Whole);

// The same where `targetKeys` (one per entry of `target`) gives the key each entry of `target` is
// matched by in `from` and `current`: an entry the step renamed, with no id to follow it by, is
// found under the name the step left it with.
QJsonArray mergeChangedEntries(QJsonArray current, const QJsonArray &from, const QJsonArray &target,
                               const QStringList &targetKeys,
                               const std::function<QString(const QJsonValue &)> &keyOf, ChangedEntry changed);

} // namespace ostrel::tessan
