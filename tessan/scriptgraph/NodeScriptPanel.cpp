/*
 * Keeps one graph editor for whichever script is current and turns its edits into commit requests.
 * An edit restarts a single-shot timer; its timeout, or the load of the next script, runs the
 * commit, which compares the editor's graph with the one last loaded or committed and emits only
 * on a difference. Loading and clearing raise a flag meanwhile, so the change signals they cause
 * start no timer.
 */
#include "scriptgraph/NodeScriptPanel.h"

#include "scriptgraph/ScriptGraphEditorWidget.h"

#include <QScopedValueRollback>
#include <QTimer>
#include <QVBoxLayout>

namespace ostrel::tessan {

NodeScriptPanel::NodeScriptPanel(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("nodeScriptPanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_editor = new ScriptGraphEditorWidget(this);
    m_editor->setObjectName(QStringLiteral("nodeScriptEditor"));
    layout->addWidget(m_editor);
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("nodeScriptCommitTimer"));
    m_timer->setSingleShot(true);
    m_timer->setInterval(kCommitDelayMs);
    connect(m_editor, &ScriptGraphEditorWidget::graphChanged, this, [this] {
        if (!m_loading && !m_scriptName.isEmpty())
            m_timer->start();
    });
    connect(m_timer, &QTimer::timeout, this, [this] {
        const QScopedValueRollback<bool> pause(m_onPause, true);
        commitPending();
    });
    connect(m_editor, &ScriptGraphEditorWidget::statusMessage, this, &NodeScriptPanel::statusRequested);
}

void NodeScriptPanel::loadScript(const QString &name, const QJsonObject &graph)
{
    // Goes first, while the name and the editor still belong to the outgoing script; any later,
    // its last edits would be overwritten.
    commitPending();
    m_loading = true;
    m_scriptName = name;
    auto known = m_documentIds.find(name);
    if (known == m_documentIds.end())
        known = m_documentIds.insert(name, QString::number(++m_nextDocumentId));
    m_editor->setDocumentId(*known);
    m_editor->setGraph(graph);
    // Read back from the editor instead of copied from the argument, or the scene's tidying would
    // count as an edit.
    m_lastGraph = m_editor->graph();
    m_storedGraph = graph;
    m_loading = false;
}

void NodeScriptPanel::renameScript(const QString &from, const QString &to)
{
    if (from == to)
        return;
    // One kept under the new name belonged to another script.
    m_documentIds.remove(to);
    if (m_documentIds.contains(from))
        m_documentIds.insert(to, m_documentIds.take(from));
}

void NodeScriptPanel::commitPending()
{
    m_timer->stop();
    if (m_scriptName.isEmpty())
        return;
    const QJsonObject current = m_editor->graph();
    if (current == m_lastGraph)
        return;
    // Both are set before the signal, so a slot that calls commitPending again finds no difference
    // and emits nothing twice.
    m_lastGraph = current;
    m_storedGraph = current;
    emit commitRequested(m_scriptName, current);
}

void NodeScriptPanel::clear()
{
    // Nothing is committed here: a caller that wants the last edit kept calls commitPending first.
    m_timer->stop();
    m_loading = true;
    m_scriptName.clear();
    m_lastGraph = QJsonObject();
    m_storedGraph = QJsonObject();
    m_editor->setGraph(QJsonObject());
    m_loading = false;
}

QJsonObject NodeScriptPanel::graph() const
{
    return m_editor->graph();
}

bool NodeScriptPanel::isDirty() const
{
    return !m_scriptName.isEmpty() && m_editor->graph() != m_lastGraph;
}

QJsonObject newNodeScriptGraph()
{
    ScriptGraphEditorWidget editor;
    editor.setGraph(QJsonObject());
    return editor.graph();
}

} // namespace ostrel::tessan
