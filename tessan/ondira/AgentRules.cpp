/*
 * Supplies the fixed vocabularies of an agent definition, checks a definition, turns it into a
 * JSON body and reads gateway answers back into plain structs. The functions are free and keep no
 * state between calls, apart from one compiled name pattern. agentDefToJson checks nothing itself,
 * so validateAgentDef has to come first and return an empty list before the body is sent. The
 * readers accept absent or mistyped fields, because Qt's JSON getters then yield defaults, and
 * they drop entries that have no id or name.
 */
#include "ondira/AgentRules.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QRegularExpression>

namespace ostrel::tessan::ondira {

namespace {

QString trr(const char *text)
{
    // The context string is part of the lookup key: changed here alone, it finds no translation
    // and Qt returns the source text.
    return QCoreApplication::translate("ostrel::tessan::ondira::AgentRules", text);
}

} // namespace

// The first half of each pair is the stored value that validateAgentDef and agentDefToJson compare
// literally, so renaming one here must be matched there. Only the label is translated.
QList<Choice> agentTriggerKinds()
{
    return {{QStringLiteral("alarmRaised"), trr("An alarm is raised")},
            {QStringLiteral("alarmCleared"), trr("An alarm clears")},
            {QStringLiteral("schedule"), trr("On a schedule")},
            {QStringLiteral("tagCondition"), trr("A tag meets a condition")},
            {QStringLiteral("manual"), trr("Only when run by hand")}};
}

QList<Choice> agentPriorityChoices()
{
    // The empty value stands for no limit: agentDefToJson then leaves minPriority out of the
    // trigger.
    return {{QString(), trr("Any priority")},
            {QStringLiteral("diagnostic"), trr("Diagnostic and above")},
            {QStringLiteral("low"), trr("Low and above")},
            {QStringLiteral("medium"), trr("Medium and above")},
            {QStringLiteral("high"), trr("High and above")},
            {QStringLiteral("critical"), trr("Critical only")}};
}

QList<Choice> agentConditionOps()
{
    return {{QStringLiteral("gt"), trr("is above")},     {QStringLiteral("ge"), trr("is at or above")},
            {QStringLiteral("lt"), trr("is below")},     {QStringLiteral("le"), trr("is at or below")},
            {QStringLiteral("eq"), trr("equals")},       {QStringLiteral("ne"), trr("does not equal")}};
}

// "proposal" and "email" bring extra demands in validateAgentDef, and readAgentRun looks up these
// labels to head each output of a run.
QList<Choice> agentOutputKinds()
{
    return {{QStringLiteral("alarmNote"), trr("Note on the alarm")},
            {QStringLiteral("notificationEnrichment"), trr("Note added to the alarm notification")},
            {QStringLiteral("report"), trr("Report")},
            {QStringLiteral("proposal"), trr("Change proposal (a person approves it)")},
            {QStringLiteral("email"), trr("E-mail to a roster")}};
}

// Runs through all the checks instead of stopping at the first failure, so the user sees every
// problem at once. Trigger checks apply only to the chosen kind: a leftover bad cron does not
// block an alarm agent.
QStringList validateAgentDef(const agents::AgentDef &def)
{
    // One leading character plus up to 31 more gives the 32 of the message: "pump-2" passes,
    // "Pump" and "-a" do not.
    static const QRegularExpression name(QStringLiteral("^[a-z0-9][a-z0-9_-]{0,31}$"));
    QStringList problems;
    if (!name.match(def.name).hasMatch())
        problems << trr("Name: 1-32 characters of a-z, 0-9, '_' and '-', starting with a letter or digit.");
    if (def.instructions.trimmed().isEmpty())
        problems << trr("Instructions: say what this agent should do.");
    // Counted in UTF-8 bytes, not characters: 8193 letters "é" take 16386 bytes and fail.
    if (def.instructions.toUtf8().size() > 16384)
        problems << trr("Instructions: at most 16 KB.");
    // simplified() folds runs of blanks first, so " 0  6 * * 1 " still counts as five fields,
    // while an empty cron counts as none. Only the number of fields is checked, not what they
    // hold.
    if (def.trigger.kind == QLatin1String("schedule") &&
        def.trigger.cron.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts).size() != 5)
        problems << trr("Schedule: five fields: minute hour day-of-month month day-of-week.");
    if (def.trigger.kind == QLatin1String("tagCondition") && def.trigger.tag.trimmed().isEmpty())
        problems << trr("Condition: choose the tag.");
    if (def.outputs.isEmpty())
        problems << trr("Outputs: choose at least one.");
    // none_of is true for an empty list, so a proposal output with no tools at all is reported
    // too.
    if (def.outputs.contains(QStringLiteral("proposal")) &&
        std::none_of(def.tools.cbegin(), def.tools.cend(),
                     [](const QString &tool) { return tool.startsWith(QLatin1String("propose_")); }))
        problems << trr("Outputs: a change proposal needs at least one propose_* tool.");
    if (def.outputs.contains(QStringLiteral("email")) && def.roster.trimmed().isEmpty())
        problems << trr("Outputs: e-mail needs a roster.");
    return problems;
}

QJsonObject agentDefToJson(const agents::AgentDef &def)
{
    // Only the fields of the chosen kind are added below, so values left over from another kind
    // are not sent; "manual" matches no branch and sends its kind alone.
    QJsonObject trigger{{QStringLiteral("kind"), def.trigger.kind}};
    const QString &kind = def.trigger.kind;
    if (kind == QLatin1String("alarmRaised") || kind == QLatin1String("alarmCleared")) {
        if (!def.trigger.tagPrefix.isEmpty())
            trigger.insert(QStringLiteral("tagPrefix"), def.trigger.tagPrefix);
        if (!def.trigger.minPriority.isEmpty())
            trigger.insert(QStringLiteral("minPriority"), def.trigger.minPriority);
    } else if (kind == QLatin1String("schedule")) {
        trigger.insert(QStringLiteral("cron"), def.trigger.cron);
    } else if (kind == QLatin1String("tagCondition")) {
        trigger.insert(QStringLiteral("tag"), def.trigger.tag);
        trigger.insert(QStringLiteral("op"), def.trigger.op);
        trigger.insert(QStringLiteral("value"), def.trigger.value);
        trigger.insert(QStringLiteral("holdOffSec"), def.trigger.holdOffSec);
    }
    QJsonObject body{{QStringLiteral("name"), def.name},
                     {QStringLiteral("enabled"), def.enabled},
                     {QStringLiteral("trigger"), trigger},
                     {QStringLiteral("instructions"), def.instructions},
                     {QStringLiteral("tools"), QJsonArray::fromStringList(def.tools)},
                     {QStringLiteral("provider"), def.provider},
                     {QStringLiteral("model"), def.model},
                     {QStringLiteral("budget"), QJsonObject{{QStringLiteral("tokensPerRun"), def.budget.tokensPerRun},
                                                            {QStringLiteral("runsPerHour"), def.budget.runsPerHour}}},
                     {QStringLiteral("maxSteps"), def.maxSteps},
                     {QStringLiteral("timeoutSec"), def.timeoutSec},
                     {QStringLiteral("outputs"), QJsonArray::fromStringList(def.outputs)}};
    // The roster is the one top-level key that may be missing; the others are sent even when
    // empty.
    if (!def.roster.isEmpty())
        body.insert(QStringLiteral("roster"), def.roster);
    return body;
}

QList<ProviderChoice> readProviderChoices(const QJsonObject &answer)
{
    const QString defaultId = answer.value(QStringLiteral("defaultProviderId")).toString();
    QList<ProviderChoice> choices;
    for (const QJsonValue &v : answer.value(QStringLiteral("providers")).toArray()) {
        const QJsonObject o = v.toObject();
        ProviderChoice c;
        c.id = o.value(QStringLiteral("id")).toString();
        // An entry without an id could not be referred to by a definition, so it is skipped.
        if (c.id.isEmpty())
            continue;
        c.name = o.value(QStringLiteral("name")).toString();
        c.model = o.value(QStringLiteral("model")).toString();
        // An absent flag counts as enabled; only an explicit false turns the provider off.
        c.enabled = o.value(QStringLiteral("enabled")).toBool(true);
        // Either sign makes a default: the entry's own flag or the answer's defaultProviderId.
        // With the latter at "a", entries "a" and "b" without flags give only "a" as default.
        c.isDefault = o.value(QStringLiteral("isDefault")).toBool(false) || (!defaultId.isEmpty() && defaultId == c.id);
        choices << c;
    }
    return choices;
}

QList<ToolInfo> readToolCatalog(const QJsonObject &answer)
{
    QList<ToolInfo> tools;
    for (const QJsonValue &v : answer.value(QStringLiteral("tools")).toArray()) {
        const QJsonObject o = v.toObject();
        // Filled by position, so the order here must follow the members of ToolInfo.
        ToolInfo t{o.value(QStringLiteral("name")).toString(), o.value(QStringLiteral("title")).toString(),
                   o.value(QStringLiteral("description")).toString(), o.value(QStringLiteral("class")).toString()};
        if (!t.name.isEmpty())
            tools << t;
    }
    return tools;
}

QStringList readProblems(const QJsonObject &body)
{
    QStringList problems;
    for (const QJsonValue &v : body.value(QStringLiteral("problems")).toArray())
        problems << v.toString();
    // The single message is a fallback for a body without a problem list: {"message": "busy"}
    // gives one entry, "busy", and a body with neither gives an empty list.
    if (problems.isEmpty()) {
        const QString message = body.value(QStringLiteral("message")).toString();
        if (!message.isEmpty())
            problems << message;
    }
    return problems;
}

} // namespace ostrel::tessan::ondira
