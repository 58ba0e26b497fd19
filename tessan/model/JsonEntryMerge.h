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

// Entries are matched by their id where they have one (pipelines, reports): a rename made since,
// here or by an editor outside this history, must not make it another entry. Scripts and queries,
// and entries of a file holding one id twice, go by their name; one the step renamed is found by
// the name the step left it with. Only the members the step changed in an entry go back: a graph
// drawn or a script typed after a rename stays. Names are what the gateway, bindings and scripts
// address entries by: one the step brings back while another holds its name since (a pull, another
// page) comes back under a free name, one it renamed keeps its name; `notices` says so.
// `firstFree` gives the first name `taken` does not hold, from a base.
using FreeName = std::function<QString(const QString &base, const std::function<bool(const QString &)> &taken)>;
QJsonArray mergeStepEntries(const QJsonArray &current, const QJsonArray &from, const QJsonArray &target,
                            const QString &noun, const FreeName &firstFree, QStringList &notices);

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
