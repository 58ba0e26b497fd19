#pragma once

#include <QJsonArray>
#include <QString>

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

} // namespace ostrel::tessan
