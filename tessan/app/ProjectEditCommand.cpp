/*
 * Records an edit that has already been made to the active project as one undo step, and replays
 * it later. ProjectEdit copies the listed members when it is built and again in commit, and a
 * ProjectEditCommand is pushed only when the two copies differ. The command's undo and redo both
 * run replay with the two snapshots in swapped roles; replay merges in entries edited since, and
 * apply writes the result through the bridge. While a bracket is open the bridge's own screen
 * snapshots are off, until commit or the destructor puts the earlier setting back.
 */
#include "app/ProjectEditCommand.h"

#include "bridge/ProjectDocument.h"
#include "bridge/ScreenBuilders.h"
#include "bridge/TessanBridge.h"
#include "model/JsonEntryMerge.h"
#include "model/JsonOverlay.h"

#include <QJsonArray>
#include <QStringList>
#include <QUndoStack>

#include <utility>

namespace ostrel::tessan {

namespace {

// Members whose named entries their editors write without a step of this history: script bodies,
// graphs and triggers, named queries, the pipeline graphs (their own history) and the reports. The
// entries are the member itself, or its list of that name.
bool isEditedOutsideHistory(const QString &key, QString &listKey)
{
    // When this returns true with an empty listKey, the member's value is the array itself;
    // otherwise listKey names the array inside a section object.
    listKey.clear();
    if (key == QLatin1String("alarmPipelines"))
        listKey = QStringLiteral("pipelines");
    else if (key == QLatin1String("reporting"))
        listKey = QStringLiteral("reports");
    return !listKey.isEmpty() || key == QLatin1String("scripts") || key == QLatin1String("projectScripts") ||
           key == QLatin1String("namedQueries");
}

// What the status line calls one entry of the member.
QString entryNoun(const QString &key)
{
    if (key == QLatin1String("alarmPipelines"))
        return QStringLiteral("pipeline");
    if (key == QLatin1String("reporting"))
        return QStringLiteral("report");
    if (key == QLatin1String("projectScripts"))
        return QStringLiteral("project script");
    return key == QLatin1String("namedQueries") ? QStringLiteral("named query") : QStringLiteral("script");
}

// The same for a member that is a list, or a section holding the list under `listKey`; the
// section's other members go back as in `target` unless they changed since.
QJsonValue mergeStepMember(const QJsonValue &current, const QJsonValue &from, const QJsonValue &target,
                           const QString &listKey, const QString &noun, QStringList &notices)
{
    if (listKey.isEmpty())
        return mergeStepEntries(current.toArray(), from.toArray(), target.toArray(), noun, firstFreeName, notices);
    QJsonObject section = current.toObject();
    const QJsonObject was = from.toObject();
    const QJsonObject wanted = target.toObject();
    QStringList keys = was.keys() + wanted.keys();
    keys.removeDuplicates();
    for (const QString &key : std::as_const(keys)) {
        // Only a section member that still holds what the step left is turned back: if the step
        // changed it from 1 to 2 and it is 3 by now, undo keeps the 3. The list is left to the
        // entry-by-entry merge below.
        if (key == listKey || section.value(key) != was.value(key))
            continue;
        if (wanted.contains(key))
            section.insert(key, wanted.value(key));
        else
            section.remove(key);
    }
    section.insert(listKey, mergeStepEntries(section.value(listKey).toArray(), was.value(listKey).toArray(),
                                             wanted.value(listKey).toArray(), noun, firstFreeName, notices));
    return section;
}

bool isEmptyMember(const QJsonValue &value, const QString &listKey)
{
    if (listKey.isEmpty())
        return value.toArray().isEmpty();
    const QJsonObject section = value.toObject();
    // The merge always inserts the list, so a size of one means the list is alone. A section with
    // any other member left is not empty, as dropping it would lose that member.
    return section.size() == 1 && section.value(listKey).toArray().isEmpty();
}

} // namespace

ProjectEditCommand::ProjectEditCommand(TessanBridge *bridge, const QString &text, QJsonObject before, QJsonObject after,
                                       std::function<void()> replayed)
    : QUndoCommand(text)
    , m_bridge(bridge)
    , m_before(std::move(before))
    , m_after(std::move(after))
    , m_replayed(std::move(replayed))
{
    // The union of both sides: a member found in only one snapshot was added or removed by the
    // step, and replay must know it to write its absence.
    m_keys = m_before.keys();
    for (const QString &key : m_after.keys())
        if (!m_keys.contains(key))
            m_keys << key;
}

void ProjectEditCommand::redo()
{
    // QUndoStack::push calls redo at once, but the edit is already in the project, so that first
    // call must not write it again.
    if (m_skipFirstRedo) {
        m_skipFirstRedo = false;
        return;
    }
    replay(m_after, m_before);
    if (m_turned)
        m_turned(true);
}

void ProjectEditCommand::undo()
{
    replay(m_before, m_after);
    if (m_turned)
        m_turned(false);
}

void ProjectEditCommand::extendToCurrent()
{
    const QJsonObject project = activeProjectObject(m_bridge->document(), m_bridge->activeProjectName());
    for (const QString &key : std::as_const(m_keys)) {
        // A member that is gone now must leave the snapshot too, or redo would bring it back.
        if (project.contains(key))
            m_after.insert(key, project.value(key));
        else
            m_after.remove(key);
    }
}

void ProjectEditCommand::replay(QJsonObject &target, QJsonObject &from)
{
    // A list edited since the step (a script body typed, a pipeline drawn) gets only the step's own
    // entries put back; both snapshots take the later edits, so neither direction drops them.
    const QJsonObject project = activeProjectObject(m_bridge->document(), m_bridge->activeProjectName());
    // What gets written is a copy that starts as the plain snapshot; only members edited since the
    // step are replaced in it below.
    QJsonObject members = target;
    QStringList notices;
    for (const QString &key : std::as_const(m_keys)) {
        const QJsonValue current = project.value(key);
        QString listKey;
        // A current value equal to what the step left means no later edit, so the snapshot can go
        // back whole. A value of the wrong JSON type cannot be merged and is overwritten as well.
        if (!isEditedOutsideHistory(key, listKey) || current == from.value(key) ||
            !(listKey.isEmpty() ? current.isArray() : current.isObject()))
            continue;
        const QJsonValue merged =
            mergeStepMember(current, from.value(key), target.value(key), listKey, entryNoun(key), notices);
        // The opposite turn starts from the state found here: if the step left [A, B] and C was
        // added since, this snapshot becomes [A, B, C]. It must be set after the merge, which
        // still needs the old value.
        from.insert(key, current);
        // The side being restored had no such member and the merge left nothing in it, so it is
        // removed again instead of being stored as an empty list.
        if (!target.contains(key) && isEmptyMember(merged, listKey)) {
            members.remove(key);
            continue;
        }
        target.insert(key, merged);
        members.insert(key, merged);
    }
    apply(members);
    if (!notices.isEmpty())
        emit m_bridge->statusRequested(notices.join(QLatin1Char(' ')));
}

void ProjectEditCommand::apply(const QJsonObject &members)
{
    // Every member is written; the page model is published once, with the last present one.
    QString last;
    for (const QString &key : std::as_const(m_keys))
        if (members.contains(key))
            last = key;
    // An undefined value stands for a member the restored side does not have.
    for (const QString &key : std::as_const(m_keys))
        if (key != last)
            m_bridge->writeActiveProjectField(key, members.contains(key) ? members.value(key)
                                                                          : QJsonValue(QJsonValue::Undefined));
    // With none of the step's members present there is no last one to publish with, so the current
    // screens are written back to make the publishing call.
    if (!last.isEmpty())
        m_bridge->setActiveProjectField(last, members.value(last).toVariant());
    else
        m_bridge->setActiveProjectField(QStringLiteral("screens"),
                                        m_bridge->latestProjectScreens().value(QStringLiteral("screens")));
    if (m_replayed)
        m_replayed();
    if (m_savesAtOnce)
        m_bridge->saveProjectScreens();
}

ProjectEdit::ProjectEdit(TessanBridge *bridge, QUndoStack *stack, QString text, QStringList keys)
    : m_bridge(bridge)
    , m_stack(stack)
    , m_text(std::move(text))
    , m_keys(std::move(keys))
{
    m_before = members();
    // The earlier setting is remembered instead of assumed to be on: a bracket opened inside
    // another reads false here and puts false back, so the outer one stays in force.
    m_recording = m_bridge->recordScreenSnapshots();
    m_bridge->setRecordScreenSnapshots(false);
}

ProjectEdit::~ProjectEdit()
{
    m_bridge->setRecordScreenSnapshots(m_recording);
    // A count that has moved since commit means a save was requested while the bracket was still
    // open.
    if (m_pushed && m_bridge->saveRequests() != m_savesAtCommit)
        m_pushed->setSavesAtOnce(true);
}

QJsonObject ProjectEdit::members() const
{
    const QJsonObject project = activeProjectObject(m_bridge->document(), m_bridge->activeProjectName());
    QJsonObject out;
    // Absent members are left out, so the comparison in commit can tell a missing member from one
    // that holds null.
    for (const QString &key : m_keys)
        if (project.contains(key))
            out.insert(key, project.value(key));
    return out;
}

bool ProjectEdit::commit()
{
    if (m_done)
        return false;
    // Set before the comparison, so a commit that finds no change also uses up the bracket.
    m_done = true;
    m_bridge->setRecordScreenSnapshots(m_recording);
    QJsonObject after = members();
    if (after == m_before)
        return false;
    QJsonObject before = m_before;
    // Undo and redo write every key the step holds. Dropping the equal ones keeps a bracket over
    // many members from putting old values back over later edits of members it never changed.
    if (m_onlyChanged)
        for (const QString &key : std::as_const(m_keys))
            if (before.value(key) == after.value(key)) {
                before.remove(key);
                after.remove(key);
            }
    if (m_stack) {
        // The text, the replay callback and the only-changed choice are read here, so setting them
        // after commit has no effect on the step. Without a stack no step is made, yet the change
        // is still reported.
        m_pushed = new ProjectEditCommand(m_bridge, m_text, before, after, m_replayed);
        m_stack->push(m_pushed);
    }
    m_savesAtCommit = m_bridge->saveRequests();
    return true;
}

} // namespace ostrel::tessan
