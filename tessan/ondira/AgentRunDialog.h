#pragma once

#include "ondira/AgentClient.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace ostrel::tessan::ondira {

struct AgentRunView {
    qint64 id = 0;
    QString outcome;
    QString message;
    int steps = 0;
    qint64 tokens = 0;
    QList<qint64> proposalIds;
    // Both cut to what the window shows, with a note where they were cut.
    QString outputText;
    QString transcript;
    bool valid = false;
};

// One run of an agent, polled until it is no longer running, the gateway refuses it, or the
// polls run out; a poll that failed on the way is tried again at the next tick, and one refused
// for a sign-in that ended waits for Retry.
class AgentRunDialog : public QDialog
{
public:
    static constexpr int kPollMs = 1500;
    // Answers taken while the run goes on, a failed poll's included: about five minutes.
    static constexpr int kMaxRunningPolls = 200;
    // A run files a few proposals; the line names no more than this many.
    static constexpr int kMaxListedProposals = 20;
    // Characters each view shows of a run's outputs and of its transcript.
    static constexpr qsizetype kMaxShownChars = 100000;

    AgentRunDialog(AgentApi *api, const QString &agent, qint64 runId, QWidget *parent = nullptr);

    void refresh();
    std::function<void(qint64)> onOpenProposal;

private:
    void showAnswer(const AgentReply &reply);
    void showRun(const AgentRunView &run);
    // After a sign-in that ended: polls again, each with the token the client holds by then.
    void resume();
    // Counts a poll of a run not yet ended; at the last one the window stops following it and says so.
    void countPoll();

    AgentApi *api = nullptr;
    QString agent;
    qint64 runId = 0;
    int pollCount = 0;
    // One poll at a time: a gateway slower than the tick would otherwise see each answer
    // overtaken by the next poll, and the dialog would show none while polls piled up.
    bool pollOut = false;
    // What the two views were last given: a poll that brings the same text leaves them, and
    // the reader's place in them, alone.
    QString shownOutput;
    QString shownTranscript;
    // The last run line shown, kept above a failed poll's reason.
    QString runLine;
    qint64 firstProposal = 0;
    QTimer *pollTimer = nullptr;
    QLabel *status = nullptr;
    QPlainTextEdit *output = nullptr;
    QLabel *proposalsLine = nullptr;
    QPlainTextEdit *transcript = nullptr;
    QPushButton *review = nullptr;
    QPushButton *retry = nullptr;
};

QWidget *openAgentRun(AgentApi *api, const QString &agent, qint64 runId, QWidget *parent);
AgentRunView readAgentRun(const QJsonObject &answer);
// A run, proposal or token count as the gateway sends it: a positive whole number, else 0.
qint64 agentRunNumber(const QJsonValue &value);
QString agentOutcomeLabel(const QString &outcome);
QString formatAgentTranscript(const QJsonObject &transcript, qsizetype limit = AgentRunDialog::kMaxShownChars);

} // namespace ostrel::tessan::ondira
