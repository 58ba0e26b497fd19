/*
 * Checks one alarm pipeline and lists the findings. validateAlarmPipeline covers the structure:
 * Start and End counts, jump targets, node ids and the ends of edges. alarmPipelineProblems puts
 * those first, as errors, then maps the links whose two ends exist and walks the map from the
 * Start and from behind the Splitters. After that it goes through the nodes in order, looking
 * first at each one's settings and then at its incoming links. Nothing is kept between calls.
 */
#include "model/AlarmPipelineChecks.h"
#include "model/JsonFields.h"
#include "ostrel/net/GatewayReplies.h"

#include <QHash>
#include <QQueue>
#include <QSet>

namespace ostrel::tessan {

namespace {

// Walks breadth first; the seeds belong to the result themselves. A node queued twice, because two
// others link to it, is dropped at its second turn, and the same test ends a loop: with a → b and
// b → a, the seed a gives {a, b}.
QSet<QString> reachableFrom(const QStringList &seeds, const QHash<QString, QStringList> &successors)
{
    QSet<QString> seen;
    QQueue<QString> queue;
    for (const QString &seed : seeds)
        queue.enqueue(seed);
    while (!queue.isEmpty()) {
        const QString id = queue.dequeue();
        if (seen.contains(id))
            continue;
        seen.insert(id);
        for (const QString &next : successors.value(id))
            if (!seen.contains(next))
                queue.enqueue(next);
    }
    return seen;
}

// A stored id or name quoted in a finding: its first line, cut short. A whole one of a megabyte
// went into the card's tool tip and the form's word-wrapped label at every selection.
QString shown(const QString &text)
{
    return kestornet::shownTypedValue(text);
}

} // namespace

QList<PipelineIssue> validateAlarmPipeline(const AlarmPipeline &p, const AlarmPipelineConfig &config)
{
    QList<PipelineIssue> out;
    const auto count = [&p](PipelineNodeType type) {
        return std::count_if(p.nodes.begin(), p.nodes.end(), [type](const PipelineNodeData &n) { return n.type == type; });
    };
    const auto starts = count(PipelineNodeType::Start);
    if (starts == 0)
        out << PipelineIssue{{}, QStringLiteral("Pipeline has no Start node.")};
    else if (starts > 1)
        out << PipelineIssue{{}, QStringLiteral("Pipeline has %1 Start nodes; exactly one is required.").arg(starts)};
    if (count(PipelineNodeType::End) == 0)
        out << PipelineIssue{{}, QStringLiteral("Pipeline has no End node.")};

    QSet<QString> pipelineIds;
    for (const AlarmPipeline &other : config.pipelines)
        pipelineIds.insert(other.id);
    // A Jump back to its own pipeline passes even when config does not hold this pipeline.
    pipelineIds.insert(p.id);
    for (const PipelineNodeData &n : p.nodes) {
        if (n.type != PipelineNodeType::Jump)
            continue;
        const QString target = pipelineNodeJumpTarget(n.props);
        if (target.isEmpty())
            out << PipelineIssue{n.id, QStringLiteral("Jump node has no target pipeline set.")};
        else if (!pipelineIds.contains(target))
            out << PipelineIssue{n.id, QStringLiteral("Jump node references unknown pipeline id \"%1\".").arg(shown(target))};
    }

    // Filled from all nodes before the edges are looked at, so an edge may name a node that stands
    // later in the list. Empty ids stay out, so an edge with an empty end is reported as not
    // found.
    QSet<QString> seen;
    for (const PipelineNodeData &n : p.nodes) {
        if (n.id.isEmpty()) {
            out << PipelineIssue{{}, QStringLiteral("A node has an empty ID.")};
            continue;
        }
        // One finding for each repeat: three nodes with the id "a" give two.
        if (seen.contains(n.id))
            out << PipelineIssue{n.id, QStringLiteral("Duplicate node ID \"%1\".").arg(shown(n.id))};
        seen.insert(n.id);
    }
    for (const PipelineEdge &e : p.edges) {
        // The ends are tested apart, so one edge can give two findings. Handing both texts to one
        // arg() fills the places in a single pass, so an id that contains "%2" stays as it is.
        if (!seen.contains(e.fromNode))
            out << PipelineIssue{{}, QStringLiteral("Edge \"%1\" fromNode \"%2\" not found.").arg(shown(e.id), shown(e.fromNode))};
        if (!seen.contains(e.toNode))
            out << PipelineIssue{{}, QStringLiteral("Edge \"%1\" toNode \"%2\" not found.").arg(shown(e.id), shown(e.toNode))};
    }
    return out;
}

QList<NodeProblem> alarmPipelineProblems(const AlarmPipeline &p, const AlarmPipelineConfig &config,
                                         const std::optional<QStringList> &profileIds)
{
    QList<NodeProblem> out;
    for (const PipelineIssue &issue : validateAlarmPipeline(p, config))
        out << NodeProblem{issue.nodeId, issue.message, QStringLiteral("error")};

    QSet<QString> ids;
    for (const PipelineNodeData &n : p.nodes)
        ids.insert(n.id);
    // All three are keyed by node id, so nodes sharing an id share their links and counts.
    QHash<QString, QStringList> successors;
    QHash<QString, int> inCount;
    QSet<QString> durationLinked;
    for (const PipelineEdge &e : p.edges) {
        // Such an edge is already among the errors above; here it would add an input from a node
        // that does not exist.
        if (!ids.contains(e.fromNode) || !ids.contains(e.toNode))
            continue;
        // Links into every port count for the walk, but only those into "in" count as incoming
        // paths. A Delay with one link into "in" and one into "duration" has an inCount of 1 and
        // is in durationLinked.
        successors[e.fromNode] << e.toNode;
        if (e.toPort == QLatin1String("in"))
            ++inCount[e.toNode];
        else if (e.toPort == QLatin1String("duration"))
            durationLinked.insert(e.toNode);
    }
    // The walk begins at the first Start that has an id. With two Starts, a node fed only by the
    // second is reported as not reachable, beside the error about their number.
    std::optional<QString> startId;
    for (const PipelineNodeData &n : p.nodes) {
        if (n.type == PipelineNodeType::Start && !n.id.isEmpty()) {
            startId = n.id;
            break;
        }
    }
    const QSet<QString> reachable = startId ? reachableFrom({*startId}, successors) : QSet<QString>();
    QStringList splitterSeeds;
    // The seeds are the nodes a Splitter leads to, not the Splitter, which is in the set only when
    // links lead to it from a Splitter.
    for (const PipelineNodeData &n : p.nodes)
        if (n.type == PipelineNodeType::Splitter)
            splitterSeeds << successors.value(n.id);
    const QSet<QString> behindSplitter = reachableFrom(splitterSeeds, successors);

    const auto error = QStringLiteral("error");
    const auto incomplete = QStringLiteral("incomplete");
    for (const PipelineNodeData &n : p.nodes) {
        switch (n.type) {
        case PipelineNodeType::Start:
            if (successors.value(n.id).isEmpty())
                out << NodeProblem{n.id, QStringLiteral("Start isn't connected to anything."), QStringLiteral("warning")};
            break;
        case PipelineNodeType::Delay:
            // Kestor passes a node with no usable delay at once.
            if (pipelineNodeDelayMs(n.props) <= 0)
                out << NodeProblem{n.id, QStringLiteral("Duration must be greater than zero."), error};
            // Kestor follows every link into a node whatever its pin, and reads the delay from
            // the node's own settings only.
            if (durationLinked.contains(n.id))
                out << NodeProblem{n.id,
                                   QStringLiteral("Kestor does not take the duration from a link: a link into "
                                                  "duration runs this Delay once more per alarm, with the duration set here."),
                                   QStringLiteral("warning")};
            break;
        case PipelineNodeType::Notification: {
            // Kestor looks the policy up as written, spaces and all.
            const QString profile = pipelineNodePolicy(n.props);
            // Spaces alone count as no choice, but the lookup below takes the text untrimmed: with
            // "ops" in the list, " ops" is unknown. A list that is given but empty makes every
            // name unknown.
            if (profile.trimmed().isEmpty())
                out << NodeProblem{n.id, QStringLiteral("Choose a notification profile."), incomplete};
            else if (profileIds && !profileIds->contains(profile))
                // The policy may have been renamed or removed in the notification settings since.
                out << NodeProblem{n.id,
                                   QStringLiteral("Unknown notification profile '%1': Kestor has no escalation policy of "
                                                  "that id, so alarms through this node reach no one.")
                                       .arg(shown(profile)),
                                   QStringLiteral("warning")};
            // The message is text with {alarm.…} placeholders, sent as Kestor fills them: no expression.
            break;
        }
        case PipelineNodeType::Switch:
        case PipelineNodeType::Expression: {
            const QString expression = textField(n.props, "expression");
            if (expression.trimmed().isEmpty()) {
                out << NodeProblem{n.id, QStringLiteral("Expression is empty."), incomplete};
            } else {
                // Asked only about text that is not blank, so a blank expression gives one
                // finding, marked incomplete, and no syntax error.
                const QString problem = expressionSyntaxError(expression);
                if (!problem.isEmpty())
                    out << NodeProblem{n.id, QStringLiteral("Expression: ") + problem, error};
            }
            break;
        }
        case PipelineNodeType::SetProperty: {
            // One target gives at most one finding, and the order of the tests picks it:
            // "{area}/Run" gets the message about placeholders, not one about path syntax.
            const QString target = pipelineNodeTagRef(n.props).trimmed();
            QString problem;
            if (target.isEmpty())
                problem = QStringLiteral("Tag path is empty.");
            else if (target.contains(QLatin1Char('{')))
                // Kestor fills placeholders in the value only: this path would name no tag.
                problem = QStringLiteral("Kestor writes to this path as written; it fills no {…} placeholders in it.");
            else
                problem = tagPathSyntaxError(target);
            if (!problem.isEmpty())
                out << NodeProblem{n.id, QStringLiteral("Target: ") + problem, target.isEmpty() ? incomplete : error};
            // A text value is written with its {alarm.…} placeholders filled, never read as an expression.
            break;
        }
        case PipelineNodeType::Webhook: {
            // Only the start of the trimmed text is tested; the rest of the URL is not looked at.
            const QString url = textField(n.props, "url").trimmed();
            if (url.isEmpty())
                out << NodeProblem{n.id, QStringLiteral("URL is empty."), incomplete};
            else if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://")))
                out << NodeProblem{n.id, QStringLiteral("URL must start with http:// or https://."), error};
            break;
        }
        default:
            break;
        }

        const int in = inCount.value(n.id);
        // With Start → Splitter → A and B → Log, Log has two inputs behind a Splitter and gets the
        // warning; with a Switch in the Splitter's place it gets the hint.
        if (in > 1 && n.type != PipelineNodeType::End) {
            if (behindSplitter.contains(n.id))
                out << NodeProblem{n.id,
                                   QStringLiteral("Runs once for each incoming path, and a Splitter feeds more than one "
                                                  "of them, so it runs more than once per alarm."),
                                   QStringLiteral("warning")};
            else
                out << NodeProblem{n.id, QStringLiteral("Runs once for each incoming path."), QStringLiteral("hint")};
        }

        // Without a usable Start the reachable set is empty, and every linked node would be called
        // unreachable.
        if (n.type == PipelineNodeType::Start || !startId)
            continue;
        // In a chain that is cut off, the first node has no input and the later ones do. With A →
        // B and nothing into A, B gets this warning and A the incomplete finding below.
        if (in > 0 && !reachable.contains(n.id))
            out << NodeProblem{n.id, QStringLiteral("Not reachable from Start, so it never runs."), QStringLiteral("warning")};
        else if (in == 0)
            out << NodeProblem{n.id,
                               n.type == PipelineNodeType::End
                                   ? QStringLiteral("End isn't connected, so nothing ends here.")
                                   : QStringLiteral("Nothing is connected to this node's input, so it never runs."),
                               incomplete};
    }
    return out;
}

} // namespace ostrel::tessan
