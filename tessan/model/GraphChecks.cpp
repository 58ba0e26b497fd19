/*
 * Finds mistakes in tag paths, expressions, script graphs and trigger settings from their text and
 * links alone; nothing is evaluated or looked up. validateScriptGraph first indexes the links,
 * then walks the nodes and passes their fields to small helpers that append to one shared list, so
 * findings come out in link, Start count, node order. The helpers report a blank field as
 * incomplete and a malformed one as an error. The text checkers underneath stop at the first
 * broken rule and return its sentence, or an empty string when they find none.
 */
#include "model/GraphChecks.h"
#include "model/JsonFields.h"

#include "ostrel/net/GatewayReplies.h"

#include <QRegularExpression>
#include <QSet>

namespace ostrel::tessan {

namespace {

void tagPathCheck(const ScriptGraphNode &node, const QString &key, QList<NodeProblem> &out)
{
    const QString path = textField(node.props, key).trimmed();
    if (path.isEmpty()) {
        out << makeIncompleteFinding(node.id, QStringLiteral("Tag path is empty."));
        return;
    }
    // A path holding a brace skips the syntax check altogether, so "{area}/Level" passes although
    // it names no provider.
    if (path.contains(QLatin1Char('{')))
        return;
    const QString problem = tagPathSyntaxError(path);
    if (!problem.isEmpty())
        out << makeErrorFinding(node.id, problem);
}

void variableCheck(const ScriptGraphNode &node, const QString &key, const QString &label, QList<NodeProblem> &out)
{
    // ASCII only: "tank_1" passes, while "1tank", "tank-1" and a name with an accented letter are
    // refused.
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    const QString name = textField(node.props, key).trimmed();
    if (name.isEmpty())
        out << makeIncompleteFinding(node.id, label + QStringLiteral(" name is empty."));
    else if (!identifier.match(name).hasMatch())
        out << makeErrorFinding(node.id,
                                QStringLiteral("%1 name '%2' must be letters, digits and underscores, not starting "
                                               "with a digit.")
                                    .arg(label, kestornet::shownTypedValue(name)));
}

void inputCheck(const ScriptGraphNode &node, const QString &key, const QString &label, const QSet<QString> &wired,
                QList<NodeProblem> &out)
{
    // The field key doubles as the port name in the "nodeId|port" entries validateScriptGraph
    // builds. A linked input makes the typed text irrelevant, so even a malformed leftover there
    // is not reported.
    if (wired.contains(node.id + QLatin1Char('|') + key))
        return;
    const QString expression = textField(node.props, key);
    if (expression.trimmed().isEmpty()) {
        out << makeIncompleteFinding(node.id, label + QStringLiteral(" is empty."));
        return;
    }
    const QString problem = expressionSyntaxError(expression);
    if (!problem.isEmpty())
        out << makeErrorFinding(node.id, label + QStringLiteral(": ") + problem);
}

// Seconds may be stored as a JSON number or as text, and the text may be a number or an
// expression. "2.5" passes, "-2" is an error, and "wait * 2" goes on to the expression check.
void secondsCheck(const ScriptGraphNode &node, const QSet<QString> &wired, QList<NodeProblem> &out)
{
    if (wired.contains(node.id + QStringLiteral("|seconds")))
        return;
    const QJsonValue seconds = node.props.value(QStringLiteral("seconds"));
    if (seconds.isDouble()) {
        if (seconds.toDouble() < 0)
            out << makeErrorFinding(node.id, QStringLiteral("Seconds must not be negative."));
        return;
    }
    // Any other JSON type, or a missing value, turns into empty text here and is reported as
    // incomplete.
    const QString text = (seconds.isString() ? seconds.toString() : QString()).trimmed();
    if (text.isEmpty()) {
        out << makeIncompleteFinding(node.id, QStringLiteral("Seconds is empty."));
        return;
    }
    bool isNumber = false;
    const double value = text.toDouble(&isNumber);
    // A text that parses as a number is settled here, because "-2" would pass the expression check
    // and its sign would go unnoticed.
    if (isNumber) {
        if (value < 0)
            out << makeErrorFinding(node.id, QStringLiteral("Seconds must not be negative."));
        return;
    }
    const QString problem = expressionSyntaxError(text);
    if (!problem.isEmpty())
        out << makeErrorFinding(node.id, QStringLiteral("Seconds: ") + problem);
}

} // namespace

NodeProblem makeIncompleteFinding(const QString &nodeId, const QString &message)
{
    return {nodeId, message, QStringLiteral("incomplete")};
}

NodeProblem makeErrorFinding(const QString &nodeId, const QString &message)
{
    return {nodeId, message, QStringLiteral("error")};
}

// Checks run from left to right and each relies on the ones before it. For "[DEFAULT]Tanks/Level"
// the closing bracket is at 8, so the provider is the 7 characters from 1 and the tag part starts
// at 9.
QString tagPathSyntaxError(const QString &path)
{
    if (!path.startsWith(QLatin1Char('[')))
        return QStringLiteral("Tag path must start with the provider, like [DEFAULT]Folder/Tag.");
    const qsizetype close = path.indexOf(QLatin1Char(']'));
    if (close < 0)
        return QStringLiteral("Tag path has an opening '[' with no closing ']'.");
    const QString provider = path.mid(1, close - 1);
    if (provider.isEmpty())
        return QStringLiteral("Tag path has an empty provider name.");
    // Plain ranges instead of QChar::isLetter(), which would also let non-ASCII letters through. A
    // second '[' before the first ']' is caught here too: "[A[B]x" gives the provider "A[B".
    for (const QChar c : provider) {
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                        || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') || c == QLatin1Char('-');
        if (!ok)
            return QStringLiteral("Provider name '%1' may only use letters, digits, '_' and '-'.")
                .arg(kestornet::shownTypedValue(provider));
    }
    const QString rest = path.mid(close + 1);
    if (rest.isEmpty())
        return QStringLiteral("Tag path names a provider but no tag.");
    if (rest.contains(QLatin1Char('[')) || rest.contains(QLatin1Char(']')))
        return QStringLiteral("Tag path may not contain '[' or ']' after the provider.");
    if (rest.startsWith(QLatin1Char('/')) || rest.endsWith(QLatin1Char('/')))
        return QStringLiteral("Tag path may not begin or end with '/'.");
    if (rest.contains(QStringLiteral("//")))
        return QStringLiteral("Tag path has an empty folder name ('//').");
    return {};
}

// A light scan, not a parser: it balances quotes and brackets, then looks for misplaced operators,
// so a text that passes can still be an invalid expression. In f(")", [1) the quoted bracket is
// ignored, and the last ')' meets '[' on the stack and is reported as unmatched.
QString expressionSyntaxError(const QString &expression)
{
    QList<QChar> stack;
    QChar quote;
    for (qsizetype i = 0; i < expression.size(); ++i) {
        const QChar c = expression.at(i);
        if (!quote.isNull()) {
            // Skips the escaped character, so \" does not close the string. A backslash at the
            // very end moves the index past the text, which ends the loop with the quote still
            // open.
            if (c == QLatin1Char('\\'))
                ++i;
            else if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('(') || c == QLatin1Char('[') || c == QLatin1Char('{')) {
            stack << c;
        } else if (c == QLatin1Char(')') || c == QLatin1Char(']') || c == QLatin1Char('}')) {
            const QChar open = c == QLatin1Char(')') ? QLatin1Char('(') : c == QLatin1Char(']') ? QLatin1Char('[') : QLatin1Char('{');
            if (stack.isEmpty() || stack.last() != open)
                return QStringLiteral("Unmatched '%1'.").arg(c);
            stack.removeLast();
        }
    }
    // Tested before the brackets, since an open quote swallows every bracket after it and would
    // make them look unclosed.
    if (!quote.isNull())
        return QStringLiteral("Unclosed quote (%1).").arg(quote);
    if (!stack.isEmpty())
        return QStringLiteral("Unclosed '%1'.").arg(stack.last());
    // Blank text counts as fine here; inputCheck and secondsCheck report it as incomplete before
    // they get this far.
    const QString trimmed = expression.trimmed();
    if (trimmed.isEmpty())
        return {};
    // The \b keeps words that merely end in these letters legal: "a and" is refused, "command" is
    // not.
    static const QRegularExpression trailing(QStringLiteral("(?:[+\\-*/%<>=!&|,]|\\band|\\bor|\\bnot)\\s*$"));
    if (trailing.match(trimmed).hasMatch())
        return QStringLiteral("Expression ends with an operator.");
    // A sign may follow another operator, so "2 * -3" passes, but "2 + * 3" and "2 * / 3" do not.
    static const QRegularExpression twoOps(QStringLiteral("[+\\-]\\s*[*/%]|[*/%]\\s*[*/%]"));
    const QRegularExpressionMatch m = twoOps.match(trimmed);
    if (!m.hasMatch())
        return {};
    const QString matched = m.captured(0);
    // Only the unspaced forms are operators of their own: "2 ** 3" passes, while "2 * * 3"
    // captures "* *" and is refused.
    if (matched == QLatin1String("**") || matched == QLatin1String("//"))
        return {};
    return QStringLiteral("Two operators in a row ('%1').").arg(matched.simplified());
}

QList<NodeProblem> validateScriptGraph(const ScriptGraph &graph)
{
    QList<NodeProblem> out;
    QSet<QString> ids;
    for (const ScriptGraphNode &node : graph.nodes)
        ids.insert(node.id);
    // These three must be filled from all links before the node loop reads them: links leaving a
    // node, inputs fed by a link as "nodeId|port", and nodes reached through their "in" port.
    QHash<QString, int> outgoing;
    QSet<QString> wired;
    QSet<QString> flowConnected;
    for (const PipelineEdge &edge : graph.edges) {
        // A link with a missing end is reported and left out of the indexes, so it never makes the
        // surviving node look connected.
        if (ids.contains(edge.fromNode) && ids.contains(edge.toNode)) {
            ++outgoing[edge.fromNode];
            wired.insert(edge.toNode + QLatin1Char('|') + edge.toPort);
            if (edge.toPort == QLatin1String("in"))
                flowConnected.insert(edge.toNode);
        } else {
            out << NodeProblem{{}, QStringLiteral("A link points at a node that no longer exists."), QStringLiteral("error")};
        }
    }
    // Several Start nodes give one finding for the whole graph, with an empty node id because no
    // single node is at fault.
    const auto starts = std::count_if(graph.nodes.begin(), graph.nodes.end(),
                                      [](const ScriptGraphNode &n) { return n.type == scriptnode::Start; });
    if (starts == 0)
        out << NodeProblem{{}, QStringLiteral("The graph has no Start node."), QStringLiteral("error")};
    else if (starts > 1)
        out << NodeProblem{{}, QStringLiteral("The graph has %1 Start nodes; it needs exactly one.").arg(starts),
                           QStringLiteral("error")};

    for (const ScriptGraphNode &node : graph.nodes) {
        switch (node.type) {
        case scriptnode::Start:
            if (outgoing.value(node.id) == 0)
                out << NodeProblem{node.id, QStringLiteral("Start isn't connected to anything."), QStringLiteral("warning")};
            break;
        case scriptnode::ReadTag:
            tagPathCheck(node, QStringLiteral("path"), out);
            variableCheck(node, QStringLiteral("variable"), QStringLiteral("Variable"), out);
            break;
        case scriptnode::WriteTag:
            tagPathCheck(node, QStringLiteral("path"), out);
            inputCheck(node, QStringLiteral("value"), QStringLiteral("Value"), wired, out);
            break;
        case scriptnode::SetVariable:
            variableCheck(node, QStringLiteral("variable"), QStringLiteral("Variable"), out);
            inputCheck(node, QStringLiteral("expression"), QStringLiteral("Expression"), wired, out);
            break;
        case scriptnode::If:
            inputCheck(node, QStringLiteral("condition"), QStringLiteral("Condition"), wired, out);
            break;
        case scriptnode::Delay:
            secondsCheck(node, wired, out);
            break;
        case scriptnode::CallScript:
            if (textField(node.props, QStringLiteral("script")).trimmed().isEmpty())
                out << makeIncompleteFinding(node.id, QStringLiteral("Script name is empty."));
            if (textField(node.props, QStringLiteral("function")).trimmed().isEmpty())
                out << makeIncompleteFinding(node.id, QStringLiteral("Function name is empty."));
            break;
        case scriptnode::Return:
            inputCheck(node, QStringLiteral("value"), QStringLiteral("Value"), wired, out);
            break;
        case scriptnode::TagValue:
            tagPathCheck(node, QStringLiteral("path"), out);
            break;
        case scriptnode::Variable:
            variableCheck(node, QStringLiteral("name"), QStringLiteral("Variable"), out);
            break;
        // Other kinds have no fields checked here; End still gets its link check below the switch.
        default:
            break;
        }
        // The range test depends on the numeric order of the node types: a kind placed between
        // ReadTag and Return is expected to have an "in" link. Kinds outside it, End excepted, may
        // stay unlinked without a finding.
        const bool flowKind = node.type == scriptnode::End || (node.type >= scriptnode::ReadTag && node.type <= scriptnode::Return);
        // Only the "in" port counts: a WriteTag whose "value" is linked but whose "in" is not is
        // still reported as never running.
        if (flowKind && !flowConnected.contains(node.id)) {
            if (node.type == scriptnode::End)
                out << makeIncompleteFinding(node.id, QStringLiteral("End isn't connected, so nothing ends here."));
            else
                out << makeIncompleteFinding(node.id,
                                             QStringLiteral("Nothing is connected to this node's input, so it never runs."));
        }
    }
    return out;
}

const QList<ScriptTriggerKind> &scriptTriggerKinds()
{
    // Built on the first call and kept, so callers can hold the returned reference. The keys must
    // match the strings triggerCategory compares, or a kind falls through to NoSettings.
    static const QList<ScriptTriggerKind> kinds{
        {QStringLiteral("message"), QStringLiteral("Message")},   {QStringLiteral("scheduled"), QStringLiteral("Scheduled")},
        {QStringLiteral("tagChange"), QStringLiteral("Tag Change")}, {QStringLiteral("timer"), QStringLiteral("Timer")},
        {QStringLiteral("shutdown"), QStringLiteral("Shutdown")}, {QStringLiteral("startup"), QStringLiteral("Startup")},
        {QStringLiteral("update"), QStringLiteral("Update")},
    };
    return kinds;
}

// The comparison is exact, case included. "startup", "shutdown" and any unknown kind end up as
// NoSettings, for which scriptTriggerProblem reports nothing.
TriggerCategory triggerCategory(const QString &kind)
{
    if (kind == QLatin1String("tagChange"))
        return TriggerCategory::TagTrigger;
    if (kind == QLatin1String("timer") || kind == QLatin1String("scheduled"))
        return TriggerCategory::IntervalTrigger;
    if (kind == QLatin1String("message") || kind == QLatin1String("update"))
        return TriggerCategory::ClientSide;
    return TriggerCategory::NoSettings;
}

QString triggerTagProblem(const QString &tag)
{
    // Looser than tagPathSyntaxError: it wants a non-empty provider without brackets or slashes
    // and at least one character after it. "[My Plant]Level" passes here, though the space in the
    // provider is refused there.
    static const QRegularExpression fullPath(QStringLiteral("^\\[[^\\[\\]/]+\\].+$"));
    const QString trimmed = tag.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("Pick the tag that triggers this script. Without one it never fires.");
    if (fullPath.match(trimmed).hasMatch())
        return {};
    return QStringLiteral("The trigger tag must be a full path like [DEFAULT]Tanks/Level.");
}

// Only the setting the kind uses is looked at: "timer" with 0 seconds is refused whatever the tag,
// and "tagChange" ignores the interval.
QString scriptTriggerProblem(const QString &kind, const QString &tag, qint32 intervalSeconds)
{
    switch (triggerCategory(kind)) {
    case TriggerCategory::TagTrigger:
        return triggerTagProblem(tag);
    case TriggerCategory::IntervalTrigger:
        return intervalSeconds < 1 ? QStringLiteral("The interval must be at least 1 second.") : QString();
    default:
        return {};
    }
}

} // namespace ostrel::tessan
