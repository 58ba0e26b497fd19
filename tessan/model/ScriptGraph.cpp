/*
 * Converts node-graph scripts between JSON and structs, and holds the tables that link a node
 * kind's number, key and label. Flow kinds 0 to 10 sit in kFlowKinds, data kinds 11 to 45 in the
 * catalogue, and the lookups search the catalogue first, then the flow table. Reading stores the
 * original JSON beside a plain form rebuilt from the parsed values; writing passes that pair and
 * the current plain form to overlayJson. Unknown keys are read as Log nodes, so loading never
 * fails on them.
 */
#include "model/ScriptGraph.h"

#include <QJsonArray>

#include <array>

namespace ostrel::tessan {

namespace {

struct FlowKind {
    ScriptGraphNodeType kind;
    const char *key;
    const char *label;
};

// Rows are found by search, not by position, so their order is free. The size is fixed at 11: a
// twelfth row does not compile until it is raised, and a missing row would leave a blank one with
// kind 0 and a null key. A new flow kind also needs its defaults in scriptGraphNodeDefaultProps.
constexpr std::array<FlowKind, 11> kFlowKinds{{
    {scriptnode::Start, "start", "Start"},
    {scriptnode::End, "end", "End"},
    {scriptnode::ReadTag, "read-tag", "Read tag"},
    {scriptnode::WriteTag, "write-tag", "Write tag"},
    {scriptnode::SetVariable, "expression", "Set variable"},
    {scriptnode::If, "if", "If / branch"},
    {scriptnode::Log, "log", "Log"},
    {scriptnode::Delay, "delay", "Delay"},
    {scriptnode::CallScript, "call", "Call script"},
    {scriptnode::Script, "script", "Script"},
    {scriptnode::Return, "return", "Return"},
}};

// Builds the JSON from the struct's fields alone, without looking at source. The type is written
// as its key, so the numbers stay internal to the program.
QJsonObject plainNode(const ScriptGraphNode &n)
{
    return QJsonObject{{QStringLiteral("id"), n.id},
                       {QStringLiteral("type"), scriptGraphNodeTypeKey(n.type)},
                       {QStringLiteral("x"), n.x},
                       {QStringLiteral("y"), n.y},
                       {QStringLiteral("props"), n.props}};
}

// Nodes and edges go through their own full writers, not the plain ones, so what each took from
// its source is already in the arrays when the graph itself is overlaid.
QJsonObject plainGraph(const ScriptGraph &g)
{
    QJsonArray nodes, edges;
    for (const ScriptGraphNode &n : g.nodes)
        nodes.append(scriptGraphNodeToJson(n));
    for (const PipelineEdge &e : g.edges)
        edges.append(pipelineEdgeToJson(e));
    return QJsonObject{{QStringLiteral("nodes"), nodes}, {QStringLiteral("edges"), edges}};
}

// Builds the data kinds. The short helpers make number, boolean and any-typed ports; a port's name
// and place in the list are both part of the spec.
QList<ScriptGraphNodeSpec> buildCatalog()
{
    using T = GraphValueType;
    const auto n = [](const char *name) { return GraphPort{QString::fromLatin1(name), T::Number}; };
    const auto b = [](const char *name) { return GraphPort{QString::fromLatin1(name), T::Boolean}; };
    const auto a = [](const char *name) { return GraphPort{QString::fromLatin1(name), T::Any}; };
    const auto s = [](const char *v) { return QJsonValue(QString::fromLatin1(v)); };
    QList<ScriptGraphNodeSpec> c;
    const auto add = [&c](ScriptGraphNodeType kind, const char *key, const char *label, const char *category,
                          QList<GraphPort> inputs, T output, QJsonObject defaults = {}) {
        c << ScriptGraphNodeSpec{kind,   QString::fromLatin1(key), QString::fromLatin1(label), QString::fromLatin1(category),
                                 inputs, output,                   defaults};
    };
    // Kinds are bare numbers here and must stay unique and clear of the flow range 0 to 10,
    // because lookups return the first match. 13 and 15 must also stay equal to
    // scriptnode::TagValue and scriptnode::Variable.
    add(11, "value", "Value", "Sources", {}, T::Number);
    // Number defaults are stored as strings, "0" and not 0, so code reading these props gets text.
    add(12, "constant", "Constant", "Sources", {}, T::Number, {{QStringLiteral("value"), s("0")}});
    add(13, "tag-value", "Tag value", "Sources", {}, T::Number, {{QStringLiteral("path"), s("")}});
    add(14, "random", "Random", "Sources", {}, T::Number, {{QStringLiteral("min"), s("0")}, {QStringLiteral("max"), s("1")}});
    add(15, "variable", "Variable", "Sources", {}, T::Number, {{QStringLiteral("name"), s("value")}});
    add(16, "add", "Add", "Arithmetic", {n("a"), n("b")}, T::Number);
    add(17, "subtract", "Subtract", "Arithmetic", {n("a"), n("b")}, T::Number);
    add(18, "multiply", "Multiply", "Arithmetic", {n("a"), n("b")}, T::Number);
    add(19, "divide", "Divide", "Arithmetic", {n("a"), n("b")}, T::Number);
    add(20, "modulo", "Modulo", "Arithmetic", {n("a"), n("b")}, T::Number);
    add(21, "power", "Power", "Arithmetic", {n("a"), n("b")}, T::Number);
    add(22, "negate", "Negate", "Arithmetic", {n("x")}, T::Number);
    add(23, "sin", "Sin", "Functions", {n("x")}, T::Number);
    add(24, "cos", "Cos", "Functions", {n("x")}, T::Number);
    add(25, "tan", "Tan", "Functions", {n("x")}, T::Number);
    add(26, "sqrt", "Sqrt", "Functions", {n("x")}, T::Number);
    add(27, "abs", "Abs", "Functions", {n("x")}, T::Number);
    add(28, "round", "Round", "Functions", {n("x")}, T::Number);
    add(29, "floor", "Floor", "Functions", {n("x")}, T::Number);
    add(30, "ceil", "Ceil", "Functions", {n("x")}, T::Number);
    add(31, "min", "Min", "Functions", {n("a"), n("b")}, T::Number);
    add(32, "max", "Max", "Functions", {n("a"), n("b")}, T::Number);
    add(33, "clamp", "Clamp", "Functions", {n("x"), n("min"), n("max")}, T::Number);
    add(34, "lerp", "Lerp", "Functions", {n("a"), n("b"), n("t")}, T::Number);
    add(35, "map-range", "Map range", "Functions", {n("x"), n("inMin"), n("inMax"), n("outMin"), n("outMax")}, T::Number);
    add(36, "greater", "Greater", "Comparison", {n("a"), n("b")}, T::Boolean);
    add(37, "less", "Less", "Comparison", {n("a"), n("b")}, T::Boolean);
    add(38, "equal", "Equal", "Comparison", {n("a"), n("b")}, T::Boolean);
    add(39, "not-equal", "Not equal", "Comparison", {n("a"), n("b")}, T::Boolean);
    add(40, "greater-equal", "Greater or equal", "Comparison", {n("a"), n("b")}, T::Boolean);
    add(41, "less-equal", "Less or equal", "Comparison", {n("a"), n("b")}, T::Boolean);
    add(42, "and", "And", "Logic", {b("a"), b("b")}, T::Boolean);
    add(43, "or", "Or", "Logic", {b("a"), b("b")}, T::Boolean);
    add(44, "not", "Not", "Logic", {b("x")}, T::Boolean);
    // The only kind with an Any output: the condition is boolean, while the two choices may be of
    // any type.
    add(45, "select", "Select", "Logic", {b("cond"), a("a"), a("b")}, T::Any);
    return c;
}

} // namespace

// Built on the first call and shared afterwards. Initialising a local static is thread-safe in
// C++, and the reference stays valid until the program's statics are destroyed.
const QList<ScriptGraphNodeSpec> &scriptGraphNodeCatalog()
{
    static const QList<ScriptGraphNodeSpec> catalog = buildCatalog();
    return catalog;
}

// A catalogue kind returns from the loop even when its defaults are empty, as for "add", so the
// switch only sees flow kinds and unknown numbers.
QJsonObject scriptGraphNodeDefaultProps(ScriptGraphNodeType type)
{
    for (const ScriptGraphNodeSpec &spec : scriptGraphNodeCatalog())
        if (spec.kind == type)
            return spec.defaults;
    // Turns pairs of literals into an object whose values are all strings, including the delay's
    // "1".
    const auto props = [](std::initializer_list<std::pair<const char *, const char *>> values) {
        QJsonObject object;
        for (const auto &[key, value] : values)
            object.insert(QLatin1StringView(key), QString::fromLatin1(value));
        return object;
    };
    switch (type) {
    case scriptnode::ReadTag:
        return props({{"variable", "value"}, {"path", ""}});
    case scriptnode::WriteTag:
        return props({{"path", ""}, {"value", ""}});
    case scriptnode::SetVariable:
        return props({{"variable", "value"}, {"expression", ""}});
    case scriptnode::If:
        return props({{"condition", ""}});
    case scriptnode::Log:
        return props({{"level", "info"}, {"message", ""}});
    case scriptnode::Delay:
        return props({{"seconds", "1"}});
    case scriptnode::CallScript:
        return props({{"script", ""}, {"function", ""}, {"args", ""}});
    case scriptnode::Script:
        return props({{"code", ""}});
    case scriptnode::Return:
        return props({{"value", "value"}});
    default:
        return {};
    }
}

// An empty or unknown key gives Log. The match is exact, so "Add" is not "add" and ends as Log
// too.
ScriptGraphNodeType scriptGraphNodeTypeFromKey(const QString &key)
{
    for (const ScriptGraphNodeSpec &spec : scriptGraphNodeCatalog())
        if (spec.key == key)
            return spec.kind;
    // Log is passed over because the final return gives it anyway: "log" and an unrecognised key
    // end at the same place.
    for (const FlowKind &flow : kFlowKinds)
        if (flow.kind != scriptnode::Log && key == QLatin1String(flow.key))
            return flow.kind;
    return scriptnode::Log;
}

// Reverse of scriptGraphNodeTypeFromKey for every listed kind: 16 gives "add" and "add" gives 16.
// An unlisted number such as 99 gives "log", and reading that back gives 6, not 99.
QString scriptGraphNodeTypeKey(ScriptGraphNodeType type)
{
    for (const ScriptGraphNodeSpec &spec : scriptGraphNodeCatalog())
        if (spec.kind == type)
            return spec.key;
    for (const FlowKind &flow : kFlowKinds)
        if (flow.kind == type)
            return QString::fromLatin1(flow.key);
    return QStringLiteral("log");
}

QString scriptGraphNodeTypeLabel(ScriptGraphNodeType type)
{
    for (const ScriptGraphNodeSpec &spec : scriptGraphNodeCatalog())
        if (spec.kind == type)
            return spec.label;
    for (const FlowKind &flow : kFlowKinds)
        if (flow.kind == type)
            return QString::fromLatin1(flow.label);
    // Unlike the key lookup, an unlisted number is not shown as a log node.
    return QStringLiteral("Unknown");
}

// Tolerates missing or mistyped fields instead of rejecting the node. {"type": "add", "x": "12"}
// becomes kind 16 with an empty id, x 0 because a string is not a number, y 0 and no props.
ScriptGraphNode scriptGraphNodeFromJson(const QJsonObject &o)
{
    ScriptGraphNode n;
    const QJsonValue id = o.value(QStringLiteral("id"));
    n.id = id.isString() ? id.toString() : QString();
    const QJsonValue type = o.value(QStringLiteral("type"));
    n.type = scriptGraphNodeTypeFromKey(type.isString() ? type.toString() : QString());
    n.x = o.value(QStringLiteral("x")).toDouble(0);
    n.y = o.value(QStringLiteral("y")).toDouble(0);
    n.props = o.value(QStringLiteral("props")).toObject();
    // Must come last: plainNode reads the fields set above, and the stored plain form has to show
    // the node as it was loaded.
    n.source = {o, plainNode(n)};
    return n;
}

// An unedited node has a plain form equal to the one stored at load, while an edited field makes
// the two differ. A node made in code has a default source.
QJsonObject scriptGraphNodeToJson(const ScriptGraphNode &node)
{
    return overlayJson(node.source, plainNode(node));
}

ScriptGraph scriptGraphFromJson(const QJsonObject &o)
{
    ScriptGraph g;
    // An array item that is not an object becomes an empty object, and so a Log node at 0,0 with
    // no id. It is not dropped, so node count and order match the file.
    for (const QJsonValue &v : o.value(QStringLiteral("nodes")).toArray())
        g.nodes << scriptGraphNodeFromJson(v.toObject());
    for (const QJsonValue &v : o.value(QStringLiteral("edges")).toArray())
        g.edges << pipelineEdgeFromJson(v.toObject());
    // Taken after both lists are filled, since plainGraph serialises them. Set earlier, it would
    // record an empty graph as the loaded state.
    g.source = {o, plainGraph(g)};
    return g;
}

QJsonObject scriptGraphToJson(const ScriptGraph &graph)
{
    return overlayJson(graph.source, plainGraph(graph));
}

} // namespace ostrel::tessan
