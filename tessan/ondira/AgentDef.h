#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// One assistant agent definition as the gateway stores and lists it.
namespace ostrel::tessan::ondira::agents {

struct AgentTrigger {
    QString kind = QStringLiteral("manual");
    QString tagPrefix;
    QString minPriority;
    QString cron;
    QString tag;
    QString op = QStringLiteral("gt");
    double value = 0;
    qint32 holdOffSec = 60;
};

struct AgentBudget {
    qint32 tokensPerRun = 20000;
    qint32 runsPerHour = 30;
};

struct AgentDef {
    QString name;
    bool enabled = false;
    AgentTrigger trigger;
    QString instructions;
    QStringList tools;
    QString provider;
    QString model;
    AgentBudget budget;
    qint32 maxSteps = 6;
    qint32 timeoutSec = 60;
    QStringList outputs;
    QString roster;
    // The gateway's verdict on the stored definition; not sent back.
    bool valid = true;
    QString problem;

    // Never fails: what is missing or of another type keeps its default.
    static AgentDef fromJson(const QJsonObject &object);
};

} // namespace ostrel::tessan::ondira::agents
