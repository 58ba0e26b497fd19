#pragma once

#include "model/ScriptGraph.h"

#include <QList>
#include <QString>

// Syntax checks of what the user typed: tag paths, expressions, script graphs
// and script triggers. Pure functions; findings are sentences.
namespace ostrel::tessan {

struct NodeProblem {
    QString nodeId;
    QString message;
    QString severity; // "error", "warning", "incomplete" or "hint"
    bool operator==(const NodeProblem &) const = default;
};

NodeProblem makeIncompleteFinding(const QString &nodeId, const QString &message);
NodeProblem makeErrorFinding(const QString &nodeId, const QString &message);

enum class TriggerCategory { NoSettings = 0, TagTrigger = 1, IntervalTrigger = 2, ClientSide = 3 };

struct ScriptTriggerKind {
    QString key;
    QString label;
};

QString tagPathSyntaxError(const QString &path);
// Empty for a text that looks like a valid expression (blank included), else one sentence.
QString expressionSyntaxError(const QString &expression);
QList<NodeProblem> validateScriptGraph(const ScriptGraph &graph);
QString triggerTagProblem(const QString &tag);
QString scriptTriggerProblem(const QString &kind, const QString &tag, qint32 intervalSeconds);
const QList<ScriptTriggerKind> &scriptTriggerKinds();
TriggerCategory triggerCategory(const QString &kind);

} // namespace ostrel::tessan
