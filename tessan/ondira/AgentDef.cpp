/*
 * Reads an agent's JSON one field at a time through small typed readers, which accept a value only
 * when its JSON type fits and otherwise give a fallback or report it absent. AgentDef::fromJson
 * combines them and depends on nothing but its argument. The fallbacks written here repeat the
 * member defaults of AgentDef, so the two have to change together.
 */
#include "ondira/AgentDef.h"

#include <QJsonArray>

#include <cmath>
#include <limits>
#include <optional>

namespace ostrel::tessan::ondira::agents {

namespace {

QString agentText(const QJsonObject &o, const char *key, const QString &fallback = QString())
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : fallback;
}

bool agentFlag(const QJsonObject &o, const char *key, bool fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isBool() ? v.toBool() : fallback;
}

// A whole number within 32 bits; anything else is absent.
std::optional<qint32> agentWhole(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // The range is tested before the cast, since converting an out-of-range double to an integer
    // is undefined. 6.0 passes as 6, while 6.5 and 3000000000 count as absent.
    if (!std::isfinite(d) || d != std::trunc(d) || d < std::numeric_limits<qint32>::min() ||
        d > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return qint32(d);
}

QStringList agentTexts(const QJsonObject &o, const char *key)
{
    QStringList out;
    // An entry that is not a string becomes an empty one, so the list keeps its length: ["a", 5]
    // gives "a" and "".
    for (const QJsonValue &v : o.value(QLatin1String(key)).toArray())
        out << (v.isString() ? v.toString() : QString());
    return out;
}

} // namespace

AgentDef AgentDef::fromJson(const QJsonObject &o)
{
    AgentDef d;
    d.name = agentText(o, "name");
    d.enabled = agentFlag(o, "enabled", false);
    const QJsonObject trigger = o.value(QStringLiteral("trigger")).toObject();
    d.trigger.kind = agentText(trigger, "kind", QStringLiteral("manual"));
    d.trigger.tagPrefix = agentText(trigger, "tagPrefix");
    d.trigger.minPriority = agentText(trigger, "minPriority");
    d.trigger.cron = agentText(trigger, "cron");
    d.trigger.tag = agentText(trigger, "tag");
    d.trigger.op = agentText(trigger, "op", QStringLiteral("gt"));
    if (const QJsonValue v = trigger.value(QStringLiteral("value")); v.isDouble())
        d.trigger.value = v.toDouble();
    d.trigger.holdOffSec = agentWhole(trigger, "holdOffSec").value_or(60);
    d.instructions = agentText(o, "instructions");
    d.tools = agentTexts(o, "tools");
    d.provider = agentText(o, "provider");
    d.model = agentText(o, "model");
    const QJsonObject budget = o.value(QStringLiteral("budget")).toObject();
    if (const QJsonValue v = budget.value(QStringLiteral("tokensPerRun")); v.isDouble()) {
        // Unlike the fields read by agentWhole, this one drops a fraction: 1500.9 is read as 1500.
        // Out of range, the default of 20000 stays.
        const double t = std::trunc(v.toDouble());
        if (std::isfinite(t) && t >= std::numeric_limits<qint32>::min() && t <= std::numeric_limits<qint32>::max())
            d.budget.tokensPerRun = qint32(t);
    }
    d.budget.runsPerHour = agentWhole(budget, "runsPerHour").value_or(30);
    // The gateway's listing nests the two limits in "budget"; the top level wins where both are.
    d.maxSteps = agentWhole(o, "maxSteps").or_else([&] { return agentWhole(budget, "maxSteps"); }).value_or(6);
    // A top-level 1.5 is absent to agentWhole, so the nested limit is still asked before 60
    // applies.
    d.timeoutSec = agentWhole(o, "timeoutSec").or_else([&] { return agentWhole(budget, "timeoutSec"); }).value_or(60);
    d.outputs = agentTexts(o, "outputs");
    d.roster = agentText(o, "roster");
    d.valid = agentFlag(o, "valid", true);
    d.problem = agentText(o, "problem");
    return d;
}

} // namespace ostrel::tessan::ondira::agents
