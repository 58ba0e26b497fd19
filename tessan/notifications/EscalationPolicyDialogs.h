#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

class QDialog;
class QWidget;

// The escalation policy dialog and its stage dialog, on the record dialogs' frame.
namespace ostrel::tessan {

// What the editor knows of the assistant's agents when a dialog opens.
struct AgentChoices {
    QStringList agentNames;
    // Why agentNames is empty; shown by the stage dialog when not empty.
    QString agentsNote;
    // The gateway's agents past those offered: named by typing, and not missing.
    QStringList moreAgentNames;
};

inline constexpr int kMaxRcaWaitSec = 30;
inline constexpr int kMaxAckTimeoutSec = 86400;

// Each opens its dialog window-modal over `parent` without waiting and returns it; the dialog
// deletes itself on close and calls `accepted` with the record written on OK, never otherwise.
QDialog *openPolicyDialog(QWidget *parent, const QJsonObject &policy, const QJsonArray &rosters,
                          const QJsonArray &policies, const QString &oldId, const AgentChoices &agents,
                          std::function<void(const QJsonObject &)> accepted);
QDialog *openStageDialog(QWidget *parent, const QJsonObject &stage, const QJsonArray &rosters,
                         const AgentChoices &agents, std::function<void(const QJsonObject &)> accepted);

bool isRcaStage(const QJsonObject &stage);
QJsonObject makeRcaStage(const QString &agent, int waitSec);
// Empty when every root-cause stage is directly followed by a notify stage.
QString stageOrderProblem(const QJsonArray &stages);
QString stageRowText(int index, const QJsonObject &stage, const QJsonArray &rosters, const QStringList &agentNames);

} // namespace ostrel::tessan
