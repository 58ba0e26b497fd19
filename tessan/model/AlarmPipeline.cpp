/*
 * Turns the alarm pipeline section into records and back, and reads single settings out of a
 * node's props. Each reader fills the record's own members, then sets its source to the object it
 * was given, paired with the plain form of the record as just read. Each writer builds the plain
 * form anew and lays it over that source. Nested records take the same path: the section calls the
 * pipeline functions, and those call the node and edge functions. The props helpers work on the
 * bare JSON object and keep nothing.
 */
#include "model/AlarmPipeline.h"
#include "model/JsonFields.h"

#include <QJsonArray>

#include <array>
#include <cmath>
#include <utility>

namespace ostrel::tessan {

namespace {

struct NodeKind {
    const char *key;
    const char *label;
};

// The index is the enum's number, since the lookups below cast between the two: "delay" at index 2
// is PipelineNodeType::Delay. A new kind must stand where its enumerator does, and the bounds 11
// and 12 below change with it.
constexpr std::array<NodeKind, 12> kNodeKinds{{
    {"start", "Start"},
    {"end", "End"},
    {"delay", "Delay"},
    {"notification", "Notification"},
    {"splitter", "Splitter"},
    {"switch", "Switch"},
    {"expression", "Expression"},
    {"set-property", "Set Property"},
    {"jump", "Jump"},
    {"script", "Script"},
    {"webhook", "Webhook"},
    {"log", "Log"},
}};

QJsonObject plainEdge(const PipelineEdge &e)
{
    return QJsonObject{{QStringLiteral("id"), e.id},
                       {QStringLiteral("fromNode"), e.fromNode},
                       {QStringLiteral("fromPort"), e.fromPort},
                       {QStringLiteral("toNode"), e.toNode},
                       {QStringLiteral("toPort"), e.toPort}};
}

// A node read with an unknown kind has "log" here both at reading and at writing, so the two forms
// agree as long as its type is not changed.
QJsonObject plainNode(const PipelineNodeData &n)
{
    return QJsonObject{{QStringLiteral("id"), n.id},
                       {QStringLiteral("type"), pipelineNodeTypeKey(n.type)},
                       {QStringLiteral("x"), n.x},
                       {QStringLiteral("y"), n.y},
                       {QStringLiteral("props"), n.props}};
}

// Nodes and edges go in through their own writers, which use their sources, so those must be set
// before this is called.
QJsonObject plainPipeline(const AlarmPipeline &p)
{
    QJsonArray nodes, edges;
    for (const PipelineNodeData &n : p.nodes)
        nodes.append(pipelineNodeToJson(n));
    for (const PipelineEdge &e : p.edges)
        edges.append(pipelineEdgeToJson(e));
    return QJsonObject{{QStringLiteral("id"), p.id},
                       {QStringLiteral("name"), p.name},
                       {QStringLiteral("nodes"), nodes},
                       {QStringLiteral("edges"), edges}};
}

QJsonObject plainConfig(const AlarmPipelineConfig &c)
{
    QJsonArray pipelines;
    for (const AlarmPipeline &p : c.pipelines)
        pipelines.append(pipelineToJson(p));
    return QJsonObject{{QStringLiteral("enabled"), c.enabled}, {QStringLiteral("pipelines"), pipelines}};
}

} // namespace

PipelineNodeType pipelineNodeTypeFromKey(const QString &key)
{
    // Stops before index 11, since "log" and an unknown key both end at the Log below.
    for (int i = 0; i < 11; ++i)
        if (key == QLatin1String(kNodeKinds[i].key))
            return static_cast<PipelineNodeType>(i);
    return PipelineNodeType::Log;
}

QString pipelineNodeTypeKey(PipelineNodeType type)
{
    const auto i = static_cast<qint32>(type);
    return i >= 0 && i < 12 ? QString::fromLatin1(kNodeKinds[i].key) : QStringLiteral("unknown");
}

QString pipelineNodeTypeLabel(PipelineNodeType type)
{
    const auto i = static_cast<qint32>(type);
    return i >= 0 && i < 12 ? QString::fromLatin1(kNodeKinds[i].label) : QStringLiteral("Unknown");
}

QString pipelineNodeTagRef(const QJsonObject &props)
{
    const QString tag = textField(props, "tag");
    return tag.isEmpty() ? textField(props, "target") : tag;
}

QString pipelineNodePolicy(const QJsonObject &props)
{
    // Only an empty text moves on to the next key; a name of spaces alone is returned. {"policy":
    // "", "profile": "ops"} gives "ops".
    for (const char *key : {"policy", "policyId", "profile"}) {
        const QString name = textField(props, key);
        if (!name.isEmpty())
            return name;
    }
    return {};
}

QString pipelineNodeJumpTargetKey(const QJsonObject &props)
{
    // {"pipeline": "", "target": "p2"} stops at "pipeline", so the jump's target is empty and "p2"
    // is not used.
    for (const char *key : {"pipeline", "target", "pipelineId"})
        if (props.value(QLatin1String(key)).isString())
            return QString::fromLatin1(key);
    return {};
}

QString pipelineNodeJumpTarget(const QJsonObject &props)
{
    const QString key = pipelineNodeJumpTargetKey(props);
    return key.isEmpty() ? QString() : props.value(key).toString();
}

qint64 pipelineNodeDelayMs(const QJsonObject &props)
{
    // Kestor takes only a whole number under these keys; what it skips, the next key decides.
    // Beyond 2^53 a double no longer goes out as a whole number.
    constexpr double wholeLimit = 9007199254740992.0;
    for (const auto &[key, scale] : {std::pair{"delayMs", 1}, {"ms", 1}, {"delaySec", 1000}, {"seconds", 1000}}) {
        const QJsonValue v = props.value(QLatin1String(key));
        if (!v.isDouble())
            continue;
        const double d = v.toDouble();
        if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > wholeLimit)
            continue;
        // Zero or less settles it without a look at the later keys: {"delayMs": 0, "seconds": 5}
        // gives 0.
        if (d <= 0)
            return 0;
        // Compared before it is multiplied, so the product cannot overflow. With scale 1000 the
        // limit is 2678400: 90 gives 90000, and 3000000 gives kMaxPipelineDelayMs.
        return d >= double(kMaxPipelineDelayMs / scale) ? kMaxPipelineDelayMs : qint64(d) * scale;
    }
    const QJsonValue duration = props.value(QStringLiteral("duration"));
    if (duration.isDouble()) {
        const double seconds = duration.toDouble();
        if (!(seconds > 0))
            return 0;
        // Fractions count here, unlike under the whole-number keys: 1.5 gives 1500, and 0.0004
        // rounds to 0.
        return qint64(std::llround(std::min(seconds, 2678400.0) * 1000.0));
    }
    return 0;
}

PipelineEdge pipelineEdgeFromJson(const QJsonObject &o)
{
    PipelineEdge e{textField(o, "id"), textField(o, "fromNode"), textField(o, "fromPort"), textField(o, "toNode"), textField(o, "toPort"), {}};
    // Set last, when the members are filled: a member changed after this would differ from the
    // plain form kept here.
    e.source = {o, plainEdge(e)};
    return e;
}

QJsonObject pipelineEdgeToJson(const PipelineEdge &edge)
{
    return overlayJson(edge.source, plainEdge(edge));
}

PipelineNodeData pipelineNodeFromJson(const QJsonObject &o)
{
    PipelineNodeData n;
    n.id = textField(o, "id");
    n.type = pipelineNodeTypeFromKey(textField(o, "type"));
    n.x = numberField(o, "x");
    n.y = numberField(o, "y");
    n.props = o.value(QStringLiteral("props")).toObject();
    n.source = {o, plainNode(n)};
    return n;
}

QJsonObject pipelineNodeToJson(const PipelineNodeData &node)
{
    return overlayJson(node.source, plainNode(node));
}

AlarmPipeline pipelineFromJson(const QJsonObject &o)
{
    AlarmPipeline p;
    p.id = textField(o, "id");
    p.name = textField(o, "name");
    // An entry that is not an object is read as an empty one, so the list keeps its length and
    // order.
    for (const QJsonValue &v : o.value(QStringLiteral("nodes")).toArray())
        p.nodes << pipelineNodeFromJson(v.toObject());
    for (const QJsonValue &v : o.value(QStringLiteral("edges")).toArray())
        p.edges << pipelineEdgeFromJson(v.toObject());
    p.source = {o, plainPipeline(p)};
    return p;
}

QJsonObject pipelineToJson(const AlarmPipeline &pipeline)
{
    return overlayJson(pipeline.source, plainPipeline(pipeline));
}

AlarmPipelineConfig alarmPipelineConfigFromJson(const QJsonObject &o)
{
    AlarmPipelineConfig c;
    // A value that is not a boolean reads as true as well, not just a missing one.
    c.enabled = o.value(QStringLiteral("enabled")).toBool(true);
    for (const QJsonValue &v : o.value(QStringLiteral("pipelines")).toArray())
        c.pipelines << pipelineFromJson(v.toObject());
    c.source = {o, plainConfig(c)};
    return c;
}

QJsonObject alarmPipelineConfigToJson(const AlarmPipelineConfig &config)
{
    return overlayJson(config.source, plainConfig(config));
}

} // namespace ostrel::tessan
