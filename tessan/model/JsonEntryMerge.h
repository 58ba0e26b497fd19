#pragma once

#include <QJsonArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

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

// A dialog's edits of a map of entries laid on what the project holds now, entry by entry:
// an entry the dialog left as it opened keeps what now holds, one it changed (added or removed
// too) takes the dialog's. One that both changed, each their own way, keeps what now holds and
// is named in conflicts, so that nothing saved meanwhile is overwritten unasked. Entries are
// compared in the form the comparable gives, when there is one (the form a dialog hands back).
struct EntryMerge {
    QVariantMap merged;
    QStringList conflicts;
};
EntryMerge mergeEditedEntries(const QVariantMap &opened, const QVariantMap &edited, const QVariantMap &now,
                              const std::function<QVariant(const QVariant &)> &comparable = {});

} // namespace ostrel::tessan
