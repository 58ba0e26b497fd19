#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

class QWidget;

// The escalation policy dialog and its stage dialog, on the record dialogs' frame.
namespace ostrel::tessan {

// What the editor knows of the assistant's agents when a dialog opens.
struct AgentChoices {
    QStringList agentNames;
    // Why agentNames is empty; shown by the stage dialog when not empty.
    QString agentsNote;
};

inline constexpr int kMaxRcaWaitSec = 30;
inline constexpr int kMaxAckTimeoutSec = 86400;

bool runPolicyDialog(QWidget *parent, QJsonObject &policy, const QJsonArray &rosters, const QJsonArray &policies,
                     const QString &oldId, const AgentChoices &agents);
bool runStageDialog(QWidget *parent, QJsonObject &stage, const QJsonArray &rosters, const AgentChoices &agents);

bool isRcaStage(const QJsonObject &stage);
QJsonObject makeRcaStage(const QString &agent, int waitSec);
// Empty when every root-cause stage is directly followed by a notify stage.
QString stageOrderProblem(const QJsonArray &stages);
QString stageRowText(int index, const QJsonObject &stage, const QJsonArray &rosters, const QStringList &agentNames);

} // namespace ostrel::tessan
