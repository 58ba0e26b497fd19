/*
 * Follows one agent run in a window by polling the gateway until the run ends, the gateway
 * refuses, or the poll limit is reached. A timer tick calls refresh, its reply goes to showAnswer,
 * a good answer is shaped by readAgentRun on a worker, and showRun puts the result into the
 * widgets. pollOut spans both request and worker, so one answer is handled at a time. runLine
 * keeps the last good status so that later errors can be shown beneath it. The shaping functions
 * touch no widgets, which lets them run off the GUI thread, and they bound the text they build.
 */
#include "ondira/AgentRunDialog.h"

#include "ondira/AgentRules.h"
#include "ondira/OndiraContext.h"
#include "ondira/WrappedText.h"

#include "model/OffThread.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/net/TextCut.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/ScreenFit.h"
#include "ostrel/widgets/UiFactories.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ostrel::tessan::ondira {

namespace {

QString trun(const char *text)
{
    return QCoreApplication::translate("ostrel::tessan::ondira::AgentRunDialog", text);
}

// No answer, a time-out, a busy or failing gateway: the run itself may be fine, so the next tick asks again.
bool pollMayPassLater(int status)
{
    // With a 503 the polling goes on, with a 404 it ends. showAnswer deals with 401 before asking
    // here, since that one needs the user.
    return status == 0 || status == 408 || status == 429 || status >= 500;
}

} // namespace

// Returns 0 for whatever names no run, and callers test for > 0. Fractions are dropped: 3.7 gives
// 3 and 0.5 gives 0. The text "42" also gives 0, as it is no JSON number.
qint64 agentRunNumber(const QJsonValue &value)
{
    // A number past what a double holds exactly (or no number) names no run: casting it would be undefined.
    constexpr double kLargest = 9007199254740992.0;
    if (!value.isDouble())
        return 0;
    const double d = std::trunc(value.toDouble());
    // The range is tested before the cast, because converting a double that qint64 cannot hold is
    // undefined behaviour.
    return std::isfinite(d) && d > 0 && d <= kLargest ? qint64(d) : 0;
}

// Refusals are matched by prefix because more text follows the colon. An unknown or empty outcome
// reads as Failed, in line with showRun, which takes anything but "running" as ended.
QString agentOutcomeLabel(const QString &outcome)
{
    if (outcome == QLatin1String("success"))
        return QStringLiteral("Succeeded");
    if (outcome == QLatin1String("running"))
        return QStringLiteral("Running");
    if (outcome == QLatin1String("interrupted"))
        return QStringLiteral("Interrupted");
    if (outcome == QLatin1String("AGENT_TIMEOUT"))
        return QStringLiteral("Timed out");
    if (outcome.startsWith(QLatin1String("REFUSED:")))
        return QStringLiteral("Refused");
    return QStringLiteral("Failed");
}

namespace {

// Text built up to a bound: what goes past it is dropped, and the caller says so.
class BoundedLines
{
public:
    // A negative limit becomes 0, which leaves room for no text at all.
    explicit BoundedLines(qsizetype limit, QString separator)
        : m_limit(std::max<qsizetype>(limit, 0))
        , m_separator(std::move(separator))
    {
    }
    bool cut() const { return m_cut; }
    // Once cut, later lines are ignored, even short ones that would still fit, so the text is an
    // unbroken beginning and not one with gaps.
    void add(const QString &line)
    {
        if (m_cut)
            return;
        // The separator counts against the limit. With limit 10, a one-character separator and
        // "abcd" held, room is 10 - 4 - 1 = 5, so "efghij" with its 6 characters is cut.
        const qsizetype room = m_limit - m_text.size() - (m_started ? m_separator.size() : 0);
        if (room < 0 || line.size() > room) {
            m_cut = true;
            // Without room for any of the line, the separator is left off too, so the text does
            // not end in a dangling one.
            if (room <= 0)
                return;
            if (m_started)
                m_text += m_separator;
            // characterCutAt picks the place to cut within the room, so that a character is not
            // split.
            m_text += QStringView(line).left(characterCutAt(line, room));
            return;
        }
        if (m_started)
            m_text += m_separator;
        m_text += line;
        // A flag rather than a test for empty text: an empty first line is still a line, and the
        // next one needs its separator.
        m_started = true;
    }
    QString text() const { return m_text; }

private:
    qsizetype m_limit;
    QString m_separator;
    QString m_text;
    bool m_started = false;
    bool m_cut = false;
};

} // namespace

// Lays out each message as a head line, its content, its tool calls and a blank line, then the
// final reply. A message with role "tool", toolCallId "c1" and content "ok" becomes "[tool]
// (answer to c1)" and "ok". An empty transcript gives an empty string, which showRun replaces with
// its own wording once the run has ended.
QString formatAgentTranscript(const QJsonObject &transcript, qsizetype limit)
{
    BoundedLines lines(limit, QStringLiteral("\n"));
    for (const QJsonValue &v : transcript.value(QStringLiteral("messages")).toArray()) {
        // Nothing more would be kept, so a huge transcript is not walked to its end.
        if (lines.cut())
            break;
        const QJsonObject m = v.toObject();
        QString head = QStringLiteral("[%1]").arg(m.value(QStringLiteral("role")).toString());
        if (m.contains(QStringLiteral("toolCallId")))
            head += QStringLiteral(" (answer to %1)").arg(m.value(QStringLiteral("toolCallId")).toString());
        lines.add(head);
        const QString content = m.value(QStringLiteral("content")).toString();
        if (!content.isEmpty())
            lines.add(content);
        for (const QJsonValue &c : m.value(QStringLiteral("toolCalls")).toArray()) {
            if (lines.cut())
                break;
            const QJsonObject call = c.toObject();
            lines.add(QStringLiteral("-> tool %1(%2)")
                          .arg(call.value(QStringLiteral("name")).toString(),
                               call.value(QStringLiteral("arguments")).toString()));
        }
        lines.add(QString());
    }
    const QString reply = transcript.value(QStringLiteral("reply")).toString();
    if (!reply.isEmpty()) {
        lines.add(QStringLiteral("[reply]"));
        lines.add(reply);
    }
    // Drops the blank line left after the last message. The notice is added afterwards, outside
    // the limit, so the result can be longer than limit by the notice.
    const QString text = lines.text().trimmed();
    return lines.cut() ? text + QStringLiteral("\n\n") + trun("[Cut here: the transcript goes on past what this window shows.]")
                       : text;
}

// Turns the gateway's answer into what the window shows, without touching any widget, as
// showAnswer runs it on a worker. Missing fields become empty text or 0; only a missing or
// unusable id makes the result invalid.
AgentRunView readAgentRun(const QJsonObject &answer)
{
    AgentRunView run;
    run.id = agentRunNumber(answer.value(QStringLiteral("id")));
    run.outcome = answer.value(QStringLiteral("outcome")).toString();
    // Shown in the status line under the outcome.
    run.message = kestornet::shownReplyText(answer.value(QStringLiteral("message")).toString());
    run.steps = answer.value(QStringLiteral("steps")).toInt();
    // agentRunNumber serves as a checked conversion here as well: a missing or absurd total
    // becomes 0.
    run.tokens = agentRunNumber(answer.value(QStringLiteral("tokens")).toObject().value(QStringLiteral("total")));
    // The gateway's list: each id once, and only as many as the line names.
    for (const QJsonValue &v : answer.value(QStringLiteral("proposalIds")).toArray())
        if (const qint64 id = agentRunNumber(v); id > 0 && !run.proposalIds.contains(id)) {
            // Tested only once another new id turns up, so repeats and unusable ids use up none of
            // the places.
            if (run.proposalIds.size() == AgentRunDialog::kMaxListedProposals)
                break;
            run.proposalIds << id;
        }
    const QList<Choice> kinds = agentOutputKinds();
    BoundedLines outputs(AgentRunDialog::kMaxShownChars, QStringLiteral("\n\n"));
    for (const QJsonValue &v : answer.value(QStringLiteral("outputs")).toArray()) {
        if (outputs.cut())
            break;
        const QJsonObject o = v.toObject();
        const QString kind = o.value(QStringLiteral("kind")).toString();
        // A kind that agentOutputKinds does not know keeps its raw name as label.
        QString label = kind;
        for (const Choice &c : kinds)
            if (c.first == kind)
                label = c.second;
        const QString text = o.value(QStringLiteral("text")).toString();
        // Text wins over proposal ids when an output has both; with neither, the label alone shows
        // that the output was made. An output of kind "proposal" with ids 4 and 7 reads "Change
        // proposal (a person approves it): #4, #7".
        if (!text.isEmpty()) {
            outputs.add(label + QStringLiteral(": ") + text);
        } else if (o.contains(QStringLiteral("proposalIds"))) {
            QStringList ids;
            for (const QJsonValue &id : o.value(QStringLiteral("proposalIds")).toArray()) {
                // The ellipsis marks that entries remain beyond the listed ones; it takes a place
                // of its own after the last number.
                if (ids.size() == AgentRunDialog::kMaxListedProposals) {
                    ids << QStringLiteral("…");
                    break;
                }
                if (const qint64 number = agentRunNumber(id); number > 0)
                    ids << QStringLiteral("#%1").arg(number);
            }
            outputs.add(label + QStringLiteral(": ") + ids.join(QStringLiteral(", ")));
        } else {
            outputs.add(label);
        }
    }
    run.outputText = outputs.text();
    if (outputs.cut())
        run.outputText += QStringLiteral("\n\n") + trun("[Cut here: the outputs go on past what this window shows.]");
    run.transcript = formatAgentTranscript(answer.value(QStringLiteral("transcript")).toObject());
    run.valid = run.id > 0;
    return run;
}

// Builds the widgets, then starts the polling. The retry and review buttons and the proposals line
// start hidden, and the answers decide when they appear.
AgentRunDialog::AgentRunDialog(AgentApi *api_, const QString &agent_, qint64 runId_, QWidget *parent)
    : QDialog(parent)
    , api(api_)
    , agent(agent_)
    , runId(runId_)
{
    setObjectName(QStringLiteral("agentRunDialog"));
    setWindowTitle(trun("Agent run #%1").arg(runId));
    setWindowIcon(ondiraEyeIcon(32));
    setModal(false);
    // The dialog frees itself on closing, so a reply can arrive after it is gone; refresh guards
    // against that.
    setAttribute(Qt::WA_DeleteOnClose);
    ui::fitToScreen(this, {620, 560});
    QVBoxLayout *layout = ui::dialogLayout(this);
    auto *header = new QHBoxLayout;
    auto *eye = new QLabel(this);
    eye->setObjectName(QStringLiteral("agentRun_eye"));
    eye->setPixmap(ondiraEyeIcon(18).pixmap(18, 18));
    // The pixmap is a finished picture and does not follow the theme, so it is drawn again on each
    // change.
    connect(OstrelThemeNotifier::instance(), &OstrelThemeNotifier::themeChanged, this, [this, eye] {
        eye->setPixmap(ondiraEyeIcon(18).pixmap(18, 18));
        setWindowIcon(ondiraEyeIcon(32));
    });
    header->addWidget(eye);
    header->addWidget(ui::sectionHeader(trun("Ondira agent run"), this), 1);
    layout->addLayout(header);
    auto *title = new QLabel(trun("%1 — run #%2").arg(agent).arg(runId), this);
    title->setObjectName(QStringLiteral("agentRun_title"));
    title->setTextFormat(Qt::PlainText);
    layout->addWidget(title);
    status = new QLabel(trun("Starting…"), this);
    status->setObjectName(QStringLiteral("agentRun_status"));
    // The status can carry text from the gateway; as plain text, any markup in it is shown
    // literally instead of being rendered.
    status->setTextFormat(Qt::PlainText);
    status->setWordWrap(true);
    layout->addWidget(status);
    layout->addWidget(ui::sectionHeader(trun("What it produced"), this));
    auto *ai = new QLabel(trun("AI-generated, may be wrong — not a safety function"), this);
    ai->setObjectName(QStringLiteral("agentRun_aiLabel"));
    ai->setTextFormat(Qt::PlainText);
    ui::setRole(ai, "hint");
    layout->addWidget(ai);
    output = new QPlainTextEdit(this);
    output->setObjectName(QStringLiteral("agentRun_output"));
    output->setReadOnly(true);
    output->setMaximumHeight(130);
    layout->addWidget(output);
    proposalsLine = new QLabel(this);
    proposalsLine->setObjectName(QStringLiteral("agentRun_proposals"));
    proposalsLine->setTextFormat(Qt::PlainText);
    proposalsLine->setWordWrap(true);
    proposalsLine->hide();
    layout->addWidget(proposalsLine);
    layout->addWidget(ui::sectionHeader(trun("Transcript"), this));
    transcript = new QPlainTextEdit(this);
    transcript->setObjectName(QStringLiteral("agentRun_transcript"));
    transcript->setReadOnly(true);
    layout->addWidget(transcript, 1);
    review = ui::secondaryButton(trun("Review in Ondira Proposals"), this);
    review->setObjectName(QStringLiteral("agentRun_openProposals"));
    review->hide();
    // Reads firstProposal at the click, not when connected, since each poll may change it.
    connect(review, &QPushButton::clicked, this, [this] {
        if (onOpenProposal && firstProposal > 0)
            onOpenProposal(firstProposal);
    });
    retry = ui::secondaryButton(trun("&Retry"), this);
    retry->setObjectName(QStringLiteral("agentRun_retry"));
    retry->setToolTip(trun("Follow the run again, with the sign-in you have now"));
    retry->hide();
    connect(retry, &QPushButton::clicked, this, &AgentRunDialog::resume);
    QPushButton *close = ui::primaryButton(trun("Close"), this);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    ui::dialogButtonRow(layout, {review, retry, close});

    pollTimer = new QTimer(this);
    pollTimer->setInterval(kPollMs);
    connect(pollTimer, &QTimer::timeout, this, &AgentRunDialog::refresh);
    pollTimer->start();
    // The first request goes out as soon as the event loop runs again, instead of after a whole
    // kPollMs.
    QTimer::singleShot(0, this, &AgentRunDialog::refresh);
}

void AgentRunDialog::refresh()
{
    if (!api) {
        status->setText(trun("Ondira is not available."));
        return;
    }
    // A tick that comes while an answer is awaited or being shaped is dropped, not queued; the
    // next tick tries again.
    if (pollOut)
        return;
    pollOut = true;
    // The reply may outlive the dialog, so the callback holds a QPointer, which turns null on
    // deletion, and not a bare this.
    QPointer<AgentRunDialog> self(this);
    api->request(QStringLiteral("GET"), QStringLiteral("/api/ai/agents/runs/%1").arg(runId), QJsonObject{},
                 [self](const AgentReply &reply) {
                     if (!self)
                         return;
                     // Cleared before showAnswer, which sets it again if it hands the answer to a
                     // worker. In the other order, that mark would be wiped while the worker is
                     // still busy.
                     self->pollOut = false;
                     self->showAnswer(reply);
                 });
}

// Sorts a reply into four cases: sign-in ended (stop and offer Retry), refused (stop), passing
// trouble (keep polling, but count it) and a good answer (shape it and show it).
void AgentRunDialog::showAnswer(const AgentReply &reply)
{
    if (reply.status < 200 || reply.status > 299) {
        const QString why =
            reply.message.isEmpty() ? trun("Could not read the run (%1).").arg(reply.status) : reply.message;
        if (reply.status == 401) {
            // The sign-in ended: the window asks for it, and asking again before it is back changes nothing.
            pollTimer->stop();
            // The last known state stays above the notice, since losing the sign-in says nothing
            // about the run itself.
            status->setText((runLine.isEmpty() ? QString() : runLine + QLatin1Char('\n')) +
                            trun("Your sign-in to the gateway has ended. Sign in again, then choose Retry."));
            retry->show();
            return;
        }
        if (!pollMayPassLater(reply.status)) {
            // Refused (no such run, no right to see it): asking again changes nothing.
            pollTimer->stop();
            status->setText(why);
            return;
        }
        const QString line = (runLine.isEmpty() ? QString() : runLine + QLatin1Char('\n')) + why;
        // countPoll raises the count only afterwards, hence the + 1: on the poll that reaches the
        // limit, "Trying again…" would be untrue and is left out.
        const bool last = pollCount + 1 >= kMaxRunningPolls;
        status->setText(last ? line : line + QLatin1Char(' ') + trun("Trying again…"));
        // Called after the status is set, because at the limit it appends its notice to the text
        // already there. Failed polls count as well, so a gateway that stays down is not asked
        // forever.
        countPoll();
        return;
    }
    // The answer can be tens of megabytes of transcript: shaped on a worker, the poll still out
    // until it lands so that no answer overtakes another.
    pollOut = true;
    // The JSON is captured by value because reply is only a reference, while the worker runs on
    // after this function returns. Both callbacks clear pollOut; if either did not, every later
    // refresh would return early.
    runOffThread<AgentRunView>(
        this, "reading an agent run", [json = reply.json] { return readAgentRun(json); },
        [this](const AgentRunView &run) {
            pollOut = false;
            showRun(run);
        },
        [this](const QString &reason) {
            pollOut = false;
            pollTimer->stop();
            status->setText(trun("The run could not be read: %1").arg(reason));
        });
}

// Reached from the Retry button, which shows up only after a 401. The timer was stopped there, so
// it is started again, and refresh asks at once instead of waiting for the first tick. pollCount
// is not reset, so earlier polls still count towards the limit.
void AgentRunDialog::resume()
{
    retry->hide();
    status->setText((runLine.isEmpty() ? QString() : runLine + QLatin1Char('\n')) + trun("Trying again…"));
    pollTimer->start();
    refresh();
}

// Puts one shaped answer on screen and decides whether polling goes on: a running run is counted
// towards the limit, any other outcome stops the timer.
void AgentRunDialog::showRun(const AgentRunView &run)
{
    if (!run.valid) {
        pollTimer->stop();
        status->setText(trun("The gateway returned an unexpected answer."));
        return;
    }
    const bool running = run.outcome == QLatin1String("running");
    // Calls translate directly because trun passes no number, and %n needs the step count to pick
    // the plural form.
    QString line = agentOutcomeLabel(run.outcome) + QCoreApplication::translate("ostrel::tessan::ondira::AgentRunDialog", " · %n step(s)", nullptr, run.steps) +
                   trun(" · %1 tokens").arg(QLocale().toString(run.tokens));
    // The message explains an ending that was not a success; for a running or successful run it is
    // left out.
    if (!run.message.isEmpty() && run.outcome != QLatin1String("success") && !running)
        line += QLatin1Char('\n') + run.message;
    // Kept in runLine as well, so that a failed poll or a retry can put its own text beneath it.
    status->setText(runLine = line);
    const QString outputText = !run.outputText.isEmpty() ? run.outputText
                               : running                 ? trun("Working…")
                                                         : trun("Nothing.");
    // A poll that brings the same text leaves the box alone, and with it the reader's scroll
    // position and selection. The assignment inside the call keeps shownOutput equal to what the
    // box holds.
    if (outputText != shownOutput)
        setWrappedText(output, shownOutput = outputText);
    const QString transcriptText =
        !run.transcript.isEmpty() || running ? run.transcript : trun("No transcript was stored for this run.");
    if (transcriptText != shownTranscript)
        setWrappedText(transcript, shownTranscript = transcriptText);
    // 0 means no proposal; the button's handler and both visibility tests below rely on that.
    firstProposal = run.proposalIds.isEmpty() ? 0 : run.proposalIds.first();
    if (firstProposal > 0) {
        QStringList ids;
        for (qint64 id : run.proposalIds)
            ids << QStringLiteral("#%1").arg(id);
        proposalsLine->setText(
            trun("Proposals filed: %1. A person decides each one in Ondira Proposals.").arg(ids.join(QStringLiteral(", "))));
    }
    proposalsLine->setVisible(firstProposal > 0);
    // Without an onOpenProposal handler the button would do nothing, so it stays hidden even when
    // proposals are listed.
    review->setVisible(firstProposal > 0 && bool(onOpenProposal));
    if (!running)
        pollTimer->stop();
    else
        countPoll();
}

void AgentRunDialog::countPoll()
{
    // Counts polls that ended without a final state. With a limit of 3, the first two calls return
    // here and the third stops the timer.
    if (++pollCount < kMaxRunningPolls)
        return;
    pollTimer->stop();
    // Left as it was, "Running" and "Working…" would read as a run still being followed.
    status->setText(status->text() + QLatin1Char('\n') +
                    trun("Stopped following this run: it had not ended by the last answer, and may still be "
                         "running."));
    // Only the placeholder is replaced; output the run has already delivered stays. The comparison
    // works because showRun stored the same translated text.
    if (shownOutput == trun("Working…"))
        setWrappedText(output, shownOutput = trun("Not known: the run had not ended when this window stopped following it."));
}

// The dialog is shown without waiting and deletes itself when closed, so the returned pointer is
// valid only until then and the caller must not delete it afterwards.
QWidget *openAgentRun(AgentApi *api, const QString &agent, qint64 runId, QWidget *parent)
{
    auto *dialog = new AgentRunDialog(api, agent, runId, parent);
    dialog->show();
    return dialog;
}

} // namespace ostrel::tessan::ondira
