#include "app/ProjectEditCommand.h"

#include "bridge/ProjectDocument.h"
#include "bridge/TessanBridge.h"

#include <QUndoStack>

namespace ostrel::tessan {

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
    apply(m_after);
}

void ProjectEditCommand::undo()
{
    apply(m_before);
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
