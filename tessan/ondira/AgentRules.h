#pragma once

#include "ondira/AgentDef.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The agent editor's vocabularies, checks, payload and the gateway answers it reads.
namespace ostrel::tessan::ondira {

using Choice = QPair<QString, QString>; // value, label

QList<Choice> agentTriggerKinds();
QList<Choice> agentPriorityChoices();
QList<Choice> agentConditionOps();
QList<Choice> agentOutputKinds();

struct ProviderChoice {
    QString id;
    QString name;
    QString model;
    bool enabled = true;
    bool isDefault = false;
};

struct ToolInfo {
    QString name;
    QString title;
    QString description;
    QString toolClass;
};

// Every failed check's message, in order; empty when the definition may be sent.
QStringList validateAgentDef(const agents::AgentDef &def);
QJsonObject agentDefToJson(const agents::AgentDef &def);
QList<ProviderChoice> readProviderChoices(const QJsonObject &answer);
QList<ToolInfo> readToolCatalog(const QJsonObject &answer);
QStringList readProblems(const QJsonObject &body);

} // namespace ostrel::tessan::ondira
