// The node-graph editor's findings: marks on the cards, the selected node's issue
// line, and the notice line for the graph as a whole (the binding checks in binding mode).
#include "scriptgraph/ScriptGraphEditorWidget.h"

#include "model/GraphChecks.h"
#include "scriptgraph/ScriptGraphItems.h"
#include "scriptgraph/ScriptGraphScene.h"

#include "ostrel/widgets/UiFactories.h"

#include <QHash>
#include <QLabel>
#include <QQueue>

namespace ostrel::tessan {

namespace {

// What one card shows after a check. Messages with neither flag set are the milder kind, and that
// is how refreshValidation recognises them.
struct NodeMarks {
    QStringList messages;
    bool hasError = false;
    bool hasWarning = false;
};

// Walks the links breadth first from the first Start node and stops at the first Return it meets.
// The two notices are independent, so a graph can earn both; an empty list means neither applies.
QStringList bindingNotices(const ScriptGraph &graph)
{
    QStringList notices;
    // Stays null when the graph has no Start; the walk is then skipped and the Return notice is
    // given.
    QString start;
    for (const ScriptGraphNode &node : graph.nodes)
        if (node.type == scriptnode::Start) {
            start = node.id;
            break;
        }
    QHash<QString, ScriptGraphNodeType> kinds;
    for (const ScriptGraphNode &node : graph.nodes)
        if (!kinds.contains(node.id))
            kinds.insert(node.id, node.type);
    QMultiHash<QString, QString> next;
    for (const ScriptGraphLink &link : graph.edges)
        next.insert(link.fromNode, link.toNode);
    bool reached = false;
    if (!start.isNull()) {
        // Ids are marked when queued, so a loop in the links cannot keep the walk going.
        QSet<QString> seen{start};
        QQueue<QString> queue;
        queue.enqueue(start);
        while (!queue.isEmpty() && !reached) {
            const QString id = queue.dequeue();
            // A link may name an id that no node holds. It reads as -1, because the default of 0
            // could pass for a real kind.
            if (kinds.value(id, -1) == scriptnode::Return) {
                reached = true;
                break;
            }
            const QList<QString> targets = next.values(id);
            // QMultiHash gives the latest inserted value first, so going backwards follows the
            // links in the order the graph lists them.
            for (auto it = targets.crbegin(); it != targets.crend(); ++it)
                if (!seen.contains(*it)) {
                    seen.insert(*it);
                    queue.enqueue(*it);
                }
        }
    }
    QStringList forbidden;
    for (const ScriptGraphNode &node : graph.nodes)
        if (node.type == scriptnode::WriteTag || node.type == scriptnode::Delay || node.type == scriptnode::CallScript) {
            const QString label = scriptGraphNodeTypeLabel(node.type);
            // Two Delay nodes put the label in the notice once.
            if (!forbidden.contains(label))
                forbidden << label;
        }
    if (!reached)
        notices << ScriptGraphEditorWidget::tr("No Return node is reachable from Start — this binding won't produce a "
                                               "value. Connect your flow into a Return node.");
    if (!forbidden.isEmpty())
        notices << ScriptGraphEditorWidget::tr("This graph contains %1, which has no place in a binding: a binding must "
                                               "only compute a value, not write to the plant, wait or call scripts. "
                                               "Remove the node(s).")
                       .arg(forbidden.join(QStringLiteral(", ")));
    return notices;
}

} // namespace

void ScriptGraphEditorWidget::refreshValidation()
{
    const QList<NodeProblem> findings = validateScriptGraph(m_scene->graph());
    QHash<QString, NodeMarks> marks;
    for (const NodeProblem &finding : findings) {
        if (finding.nodeId.isEmpty())
            continue;
        // Unfinished settings are not held against a node until it is in m_touched. setGraph puts
        // every loaded node there, so this spares newly added ones.
        if (finding.severity == QLatin1String("incomplete") && !m_touched.contains(finding.nodeId))
            continue;
        NodeMarks &m = marks[finding.nodeId];
        m.messages << finding.message;
        if (finding.severity == QLatin1String("error"))
            m.hasError = true;
        else if (finding.severity == QLatin1String("warning"))
            m.hasWarning = true;
    }
    // Cards without findings are visited too: the default NodeMarks they get clears marks left
    // from the previous check.
    for (ScriptGraphNodeItem *node : m_scene->nodeItems()) {
        const NodeMarks m = marks.value(node->nodeId());
        node->setIssues(m.messages, m.hasError, !m.hasError && !m.hasWarning);
    }
    // Has to follow the loop, since the label takes its text from the issues just stored on the
    // card.
    refreshSelectedIssues();
}

void ScriptGraphEditorWidget::refreshSelectedIssues()
{
    if (!m_issueLabel)
        return;
    const QString text = m_selected ? m_selected->issues().join(QLatin1Char('\n')) : QString();
    m_issueLabel->setText(text);
    bool severe = false;
    // The severity is looked up again in the findings; a warning colours the line as an error
    // does, an incomplete setting does not.
    if (m_selected)
        for (const NodeProblem &finding : validateScriptGraph(m_scene->graph()))
            if (finding.nodeId == m_selected->nodeId() && finding.severity != QLatin1String("incomplete"))
                severe = true;
    ui::setState(m_issueLabel, severe ? "error" : "");
    m_issueLabel->setVisible(!text.isEmpty());
}

void ScriptGraphEditorWidget::updateNotice()
{
    const ScriptGraph g = m_scene->graph();
    QStringList messages;
    // Binding mode replaces the graph-wide findings with its own notices and does not add to them.
    if (m_bindingMode) {
        messages = bindingNotices(g);
    } else {
        for (const NodeProblem &finding : validateScriptGraph(g))
            if (finding.nodeId.isEmpty() && !messages.contains(finding.message))
                messages << finding.message;
    }
    m_notice->setText(messages.join(QLatin1Char('\n')));
    m_notice->setVisible(!messages.isEmpty());
}

} // namespace ostrel::tessan
