/*
 * Answers by node kind what the graph shows and stores: glyph, accent colour, summary line, ports
 * and starting props. The functions keep no state; glyph and colour are looked up in one table,
 * the rest is chosen by switches. A value outside the known kinds gets a plain look, an empty
 * summary, one input, one output and empty props. A new kind therefore needs a table row as well
 * as its cases in the switches.
 */
#include "pipelines/PipelineNodeKinds.h"

#include "ostrel/net/TextCut.h"

#include <QJsonValue>

#include <array>

namespace ostrel::tessan {

namespace {

struct KindLook {
    const char *glyph;
    int r, g, b;
};

// Row n describes the kind whose enum value is n, so the order must follow the enum. Raising the
// count without adding a row still compiles and leaves that row with a null glyph and black.
constexpr std::array<KindLook, kPipelineNodeKindCount> kKindLooks{{
    {"play_arrow", 46, 125, 50},
    {"stop", 198, 40, 40},
    {"timer", 21, 101, 192},
    {"notifications", 245, 159, 0},
    {"call_split", 0, 121, 107},
    {"alt_route", 230, 92, 0},
    {"functions", 40, 53, 147},
    {"edit", 109, 76, 65},
    {"u_turn_left", 0, 151, 167},
    {"code", 81, 45, 168},
    {"webhook", 74, 20, 140},
    {"format_list_bulleted", 66, 66, 66},
}};

// The range check keeps an unknown value from indexing past the table; -1 sends the callers to
// their fallback look.
int kindIndex(PipelineNodeType kind)
{
    const int i = int(kind);
    return i >= 0 && i < kPipelineNodeKindCount ? i : -1;
}

// A props member as text, without touching the object: missing or not a string is empty.
QString propText(const QJsonObject &props, const char *key)
{
    const QJsonValue v = props.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

// Text made of spaces is not empty and is returned as it is.
QString orPlaceholder(const QString &text, const char *placeholder)
{
    return text.isEmpty() ? QString::fromLatin1(placeholder) : text;
}

} // namespace

QString pipelineNodeGlyph(PipelineNodeType kind)
{
    const int i = kindIndex(kind);
    return QString::fromLatin1(i < 0 ? "circle" : kKindLooks[i].glyph);
}

QColor pipelineNodeAccent(PipelineNodeType kind)
{
    const int i = kindIndex(kind);
    return i < 0 ? QColor(66, 66, 66) : QColor(kKindLooks[i].r, kKindLooks[i].g, kKindLooks[i].b);
}

QString pipelineNodeSummary(PipelineNodeType kind, const QJsonObject &props)
{
    switch (kind) {
    case PipelineNodeType::Start:
        return QStringLiteral("Entry point");
    case PipelineNodeType::End:
        return QStringLiteral("Ends this path");
    case PipelineNodeType::Delay:
        // The card writes the time beside the duration port instead, in PipelineNodeItem::paint.
        return QString();
    case PipelineNodeType::Notification:
        return orPlaceholder(pipelineNodePolicy(props), "(no profile)");
    case PipelineNodeType::Splitter:
        return QStringLiteral("Runs both outputs");
    case PipelineNodeType::Switch:
    case PipelineNodeType::Expression:
        return orPlaceholder(propText(props, "expression"), "(no expression)");
    case PipelineNodeType::SetProperty:
        return orPlaceholder(pipelineNodeTagRef(props), "(no target)");
    case PipelineNodeType::Jump:
        return orPlaceholder(pipelineNodeJumpTarget(props), "(no pipeline)");
    case PipelineNodeType::Script:
        return orPlaceholder(cutWithEllipsis(propText(props, "script"), 19), "(no script)");
    case PipelineNodeType::Webhook: {
        const QString url = propText(props, "url");
        if (url.isEmpty())
            return QStringLiteral("(no URL)");
        // A webhook without a method is shown as POST, the default the form and a new node also
        // use: "POST", two spaces, then the URL.
        const QJsonValue method = props.value(QStringLiteral("method"));
        return (method.isString() ? method.toString() : QStringLiteral("POST")) + QStringLiteral("  ") + url;
    }
    case PipelineNodeType::Log:
        return orPlaceholder(propText(props, "message"), "(no message)");
    }
    // Reached by a value that matches no case. With no default label, a compiler can warn when a
    // new kind is left out of the switch.
    return QString();
}

// Builds the list with inputs first and counts index anew for outputs: Delay gives in 0, duration
// 1, out 0. Links refer to ports by these names, so a renamed port would leave stored links drawn
// to the card's centre.
QList<PipelinePort> pipelineNodePorts(PipelineNodeType kind)
{
    QList<PipelinePort> ports;
    if (kind != PipelineNodeType::Start)
        ports.append({QStringLiteral("in"), true, 0});
    if (kind == PipelineNodeType::Delay)
        ports.append({QStringLiteral("duration"), true, 1});
    switch (kind) {
    case PipelineNodeType::End:
    case PipelineNodeType::Jump:
        break;
    case PipelineNodeType::Splitter:
        ports.append({QStringLiteral("out0"), false, 0});
        ports.append({QStringLiteral("out1"), false, 1});
        break;
    case PipelineNodeType::Switch:
    case PipelineNodeType::Expression:
        ports.append({QStringLiteral("true"), false, 0});
        ports.append({QStringLiteral("false"), false, 1});
        break;
    default:
        ports.append({QStringLiteral("out"), false, 0});
    }
    return ports;
}

double pipelineDelaySeconds(const QJsonObject &props)
{
    // Dividing as double keeps the fraction: 1500 ms gives 1.5.
    return double(pipelineNodeDelayMs(props)) / 1000.0;
}

// A webhook starts without headers, bodyType and body; the form reads them as empty, json and
// empty, and adds the keys at its first edit. Start, End and Splitter have no settings and get an
// empty object.
QJsonObject pipelineDefaultProps(PipelineNodeType kind)
{
    switch (kind) {
    case PipelineNodeType::Delay:
        return {{QStringLiteral("delayMs"), 5000}};
    case PipelineNodeType::Notification:
        return {{QStringLiteral("profile"), QString()}, {QStringLiteral("message"), QString()}};
    case PipelineNodeType::Switch:
    case PipelineNodeType::Expression:
        return {{QStringLiteral("expression"), QString()}};
    case PipelineNodeType::SetProperty:
        return {{QStringLiteral("tag"), QString()}, {QStringLiteral("value"), QString()}};
    case PipelineNodeType::Jump:
        return {{QStringLiteral("pipeline"), QString()}};
    case PipelineNodeType::Script:
        return {{QStringLiteral("script"), QString()}};
    case PipelineNodeType::Webhook:
        return {{QStringLiteral("url"), QString()}, {QStringLiteral("method"), QStringLiteral("POST")}};
    case PipelineNodeType::Log:
        return {{QStringLiteral("message"), QString()}, {QStringLiteral("level"), QStringLiteral("info")}};
    default:
        return {};
    }
}

graphtools::NodePalette nodePalette(OstrelTheme theme, PipelineNodeType kind)
{
    return graphtools::nodePaletteForAccent(theme, pipelineNodeAccent(kind));
}

} // namespace ostrel::tessan
