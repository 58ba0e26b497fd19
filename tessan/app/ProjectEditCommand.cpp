#include "app/ProjectEditCommand.h"

#include "bridge/ProjectDocument.h"
#include "bridge/TessanBridge.h"

#include <QJsonArray>
#include <QStringList>
#include <QUndoStack>

#include <algorithm>

namespace ostrel::tessan {

namespace {

// Script bodies, graphs and triggers and the named queries are written by their editors without
// a step of their own.
bool isEditedOutsideHistory(const QString &key)
{
    return key == QLatin1String("scripts") || key == QLatin1String("projectScripts") ||
           key == QLatin1String("namedQueries");
}

QString entryName(const QJsonValue &entry)
{
    return entry.toObject().value(QStringLiteral("name")).toString();
}

qsizetype indexOfName(const QJsonArray &entries, const QString &name)
{
    for (qsizetype i = 0; i < entries.size(); ++i)
        if (entryName(entries.at(i)) == name)
            return i;
    return -1;
}

// `current` with only the entries the step changed between `from` and `target` set as in `target`:
// what was edited since in other entries stays.
QJsonArray mergeStepEntries(QJsonArray current, const QJsonArray &from, const QJsonArray &target)
{
    QStringList names;
    for (const QJsonArray *list : {&from, &target})
        for (const QJsonValue &entry : *list)
            if (!names.contains(entryName(entry)))
                names << entryName(entry);
    for (const QString &name : std::as_const(names)) {
        const qsizetype inFrom = indexOfName(from, name);
        const qsizetype inTarget = indexOfName(target, name);
        const QJsonValue was = inFrom < 0 ? QJsonValue() : from.at(inFrom);
        const QJsonValue wanted = inTarget < 0 ? QJsonValue() : target.at(inTarget);
        if (was == wanted)
            continue;
        const qsizetype at = indexOfName(current, name);
        if (inTarget < 0) {
            if (at >= 0)
                current.removeAt(at);
        } else if (at >= 0) {
            current.replace(at, wanted);
        } else {
            current.insert(std::min(inTarget, current.size()), wanted);
        }
    }
    return current;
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
    m_keys = m_before.keys();
    for (const QString &key : m_after.keys())
        if (!m_keys.contains(key))
            m_keys << key;
}

void ProjectEditCommand::redo()
{
    if (m_skipFirstRedo) {
        m_skipFirstRedo = false;
        return;
    }
    replay(m_after, m_before);
}

void ProjectEditCommand::undo()
{
    replay(m_before, m_after);
}

void ProjectEditCommand::replay(QJsonObject &target, QJsonObject &from)
{
    // A list edited since the step (a script body typed, a query changed) gets only the step's own
    // entries put back; both snapshots take the later edits, so neither direction drops them.
    const QJsonObject project = activeProjectObject(m_bridge->document(), m_bridge->activeProjectName());
    QJsonObject members = target;
    for (const QString &key : std::as_const(m_keys)) {
        const QJsonValue current = project.value(key);
        if (!isEditedOutsideHistory(key) || current == from.value(key) || !current.isArray())
            continue;
        const QJsonArray merged =
            mergeStepEntries(current.toArray(), from.value(key).toArray(), target.value(key).toArray());
        from.insert(key, current);
        if (merged.isEmpty() && !target.contains(key)) {
            members.remove(key);
            continue;
        }
        target.insert(key, merged);
        members.insert(key, merged);
    }
    apply(members);
}

void ProjectEditCommand::apply(const QJsonObject &members)
{
    // Every member is written; the page model is published once, with the last present one.
    QString last;
    for (const QString &key : std::as_const(m_keys))
        if (members.contains(key))
            last = key;
    for (const QString &key : std::as_const(m_keys))
        if (key != last)
            m_bridge->writeActiveProjectField(key, members.contains(key) ? members.value(key)
                                                                          : QJsonValue(QJsonValue::Undefined));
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
    m_recording = m_bridge->recordScreenSnapshots();
    m_bridge->setRecordScreenSnapshots(false);
}

ProjectEdit::~ProjectEdit()
{
    m_bridge->setRecordScreenSnapshots(m_recording);
    if (m_pushed && m_bridge->saveRequests() != m_savesAtCommit)
        m_pushed->setSavesAtOnce(true);
}

QJsonObject ProjectEdit::members() const
{
    const QJsonObject project = activeProjectObject(m_bridge->document(), m_bridge->activeProjectName());
    QJsonObject out;
    for (const QString &key : m_keys)
        if (project.contains(key))
            out.insert(key, project.value(key));
    return out;
}

bool ProjectEdit::commit()
{
    if (m_done)
        return false;
    m_done = true;
    m_bridge->setRecordScreenSnapshots(m_recording);
    const QJsonObject after = members();
    if (after == m_before)
        return false;
    if (m_stack) {
        m_pushed = new ProjectEditCommand(m_bridge, m_text, m_before, after, m_replayed);
        m_stack->push(m_pushed);
    }
    m_savesAtCommit = m_bridge->saveRequests();
    return true;
}

} // namespace ostrel::tessan
