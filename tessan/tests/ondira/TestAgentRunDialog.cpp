// The run window's polls, answered by hand: a poll that brings the text the views already
// show leaves them, and the reader's place in them, as they were.
#include "HeldAgentApi.h"
#include "ShownCut.h"
#include "TessanTestRegistry.h"

#include "ondira/AgentRunDialog.h"
#include "model/OffThread.h"

#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <functional>
#include <new>
#include <utility>

namespace agentrundialog {

using namespace ostrel::tessan::ondira;
using ostrel::tessan::setOffThreadFaultForTests;

namespace {

using ondiratest::HeldApi;

QJsonObject runningRun(int messages)
{
    QJsonArray list;
    for (int i = 0; i < messages; ++i)
        list.append(QJsonObject{{"role", "assistant"}, {"content", QStringLiteral("step %1\n").arg(i).repeated(20)}});
    return {{"id", 7}, {"outcome", "running"}, {"steps", messages}, {"transcript", QJsonObject{{"messages", list}}}};
}

QTimer *pollTimerOf(const AgentRunDialog &dialog)
{
    return dialog.findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
}

// The next poll, asked as soon as the window has taken the answer before it (read on a worker).
bool nextPoll(AgentRunDialog &dialog, const HeldApi &api)
{
    return QTest::qWaitFor(
        [&] {
            dialog.refresh();
            return api.waiting.size() == 1;
        },
        30000);
}

} // namespace

class TestAgentRunDialog : public QObject
{
    Q_OBJECT

private slots:
    // A run's message (a failed run's reason) is shown under the outcome, cut as a status line shows it.
    void aFailedRunsMessageIsShownCut()
    {
        HeldApi api;
        AgentRunDialog dialog(&api, QStringLiteral("rca"), 7);
        dialog.setAttribute(Qt::WA_DeleteOnClose, false);
        dialog.show();
        QTRY_COMPARE_WITH_TIMEOUT(api.waiting.size(), 1, 30000);
        api.answer({{"id", 7}, {"outcome", "failed"}, {"message", QString(100000, u'w') + QStringLiteral("\nwhy").repeated(5000)}});
        auto *label = dialog.findChild<QLabel *>(QStringLiteral("agentRun_status"));
        QTRY_VERIFY_WITH_TIMEOUT(label->text().startsWith(QStringLiteral("Failed")), 30000);
        const QString status = label->text();
        QVERIFY2(status.contains(QStringLiteral("\nwhy\nwhy")), qPrintable(status.left(200)));
        VERIFY_SHOWN_CUT(status, 22, 501);
    }

    // The proposals a run lists are named once each, and only so many, however long the gateway's list.
    void theProposalsLineIsBounded()
    {
        HeldApi api;
        AgentRunDialog dialog(&api, QStringLiteral("rca"), 7);
        dialog.setAttribute(Qt::WA_DeleteOnClose, false);
        dialog.show();
        QTRY_COMPARE_WITH_TIMEOUT(api.waiting.size(), 1, 30000);
        QJsonArray ids{3, 3, 0, -2};
        for (int id = 1; id <= 100000; ++id)
            ids.append(id);
        api.answer({{"id", 7}, {"outcome", "success"}, {"proposalIds", ids}});
        QStringList named{QStringLiteral("#3")};
        for (int id = 1; named.size() < AgentRunDialog::kMaxListedProposals; ++id)
            if (id != 3)
                named << QStringLiteral("#%1").arg(id);
        QTRY_COMPARE_WITH_TIMEOUT(dialog.findChild<QLabel *>(QStringLiteral("agentRun_proposals"))->text(),
                 QStringLiteral("Proposals filed: %1. A person decides each one in Ondira Proposals.")
                     .arg(named.join(QStringLiteral(", "))), 30000);
    }

    // A poll that failed on the way (no answer, a busy gateway) is tried again; a refusal ends the polling.
    void aFailedPollIsTriedAgainARefusalEndsIt()
    {
        HeldApi api;
        AgentRunDialog dialog(&api, QStringLiteral("rca"), 7);
        dialog.setAttribute(Qt::WA_DeleteOnClose, false);
        dialog.show();
        auto *status = dialog.findChild<QLabel *>(QStringLiteral("agentRun_status"));
        QTRY_COMPARE_WITH_TIMEOUT(api.waiting.size(), 1, 30000);
        api.answer(runningRun(2));
        for (const int failure : {0, 503}) {
            QVERIFY(nextPoll(dialog, api));
            api.fail(failure);
            QCOMPARE(status->text(), QStringLiteral("Running · 2 step(s) · 0 tokens\nCould not read the run (%1). "
                                                    "Trying again…")
                                         .arg(failure));
        }
        // The poll timer asks again by itself.
        QTRY_COMPARE_WITH_TIMEOUT(api.waiting.size(), 1, 30000);
        api.answer({{"id", 7}, {"outcome", "success"}, {"steps", 3}});
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Succeeded · 3 step(s) · 0 tokens"), 30000);
        QVERIFY(!pollTimerOf(dialog)->isActive());

        AgentRunDialog gone(&api, QStringLiteral("rca"), 8);
        gone.setAttribute(Qt::WA_DeleteOnClose, false);
        QTRY_COMPARE_WITH_TIMEOUT(api.waiting.size(), 1, 30000);
        api.fail(404, QStringLiteral("No run with that id."));
        QCOMPARE(gone.findChild<QLabel *>(QStringLiteral("agentRun_status"))->text(), QStringLiteral("No run with that id."));
        QVERIFY(!pollTimerOf(gone)->isActive());
    }

    // A poll refused for a sign-in that ended stops asking (each would be refused too) and offers
    // Retry, which follows the run again once the user has signed in.
    void aSignInThatEndedWaitsForRetry()
    {
        HeldApi api;
        AgentRunDialog dialog(&api, QStringLiteral("rca"), 7);
        dialog.setAttribute(Qt::WA_DeleteOnClose, false);
        dialog.show();
        auto *status = dialog.findChild<QLabel *>(QStringLiteral("agentRun_status"));
        auto *retry = dialog.findChild<QPushButton *>(QStringLiteral("agentRun_retry"));
        QVERIFY(retry);
        QVERIFY(!retry->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(api.waiting.size(), 1, 30000);
        api.answer(runningRun(2));
        QVERIFY(nextPoll(dialog, api));
        api.fail(401, QStringLiteral("Token expired."));
        QCOMPARE(status->text(), QStringLiteral("Running · 2 step(s) · 0 tokens\nYour sign-in to the gateway has "
                                                "ended. Sign in again, then choose Retry."));
        QVERIFY(!pollTimerOf(dialog)->isActive());
        QVERIFY(retry->isVisible());

        const qsizetype asked = api.asked.size();
        QTest::mouseClick(retry, Qt::LeftButton);
        QCOMPARE(api.asked.size(), asked + 1);
        QVERIFY(!retry->isVisible());
        QVERIFY(pollTimerOf(dialog)->isActive());
        api.answer({{"id", 7}, {"outcome", "success"}, {"steps", 3}});
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Succeeded · 3 step(s) · 0 tokens"), 30000);
        QVERIFY(!pollTimerOf(dialog)->isActive());
    }

    // A run that goes on past the last poll (failed polls count too) is left saying it is no longer followed.
    void theLastPollSaysTheRunIsNoLongerFollowed_data()
    {
        QTest::addColumn<bool>("failing");
        QTest::newRow("running") << false;
        QTest::newRow("failing") << true;
    }
    void theLastPollSaysTheRunIsNoLongerFollowed()
    {
        QFETCH(bool, failing);
        HeldApi api;
        AgentRunDialog dialog(&api, QStringLiteral("rca"), 7);
        dialog.setAttribute(Qt::WA_DeleteOnClose, false);
        QTRY_COMPARE_WITH_TIMEOUT(api.waiting.size(), 1, 30000);
        api.answer({{"id", 7}, {"outcome", "running"}, {"steps", 1}});
        for (int poll = 1; poll < AgentRunDialog::kMaxRunningPolls; ++poll) {
            QVERIFY(nextPoll(dialog, api));
            if (failing)
                api.fail(0);
            else
                api.answer({{"id", 7}, {"outcome", "running"}, {"steps", 1}});
        }
        QTRY_VERIFY_WITH_TIMEOUT(!pollTimerOf(dialog)->isActive(), 30000);
        const QString stopped =
            QStringLiteral("Stopped following this run: it had not ended by the last answer, and may still be running.");
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("agentRun_status"))->text(),
                 failing ? QStringLiteral("Running · 1 step(s) · 0 tokens\nCould not read the run (0).\n") + stopped
                         : QStringLiteral("Running · 1 step(s) · 0 tokens\n") + stopped);
        QCOMPARE(dialog.findChild<QPlainTextEdit *>(QStringLiteral("agentRun_output"))->toPlainText(),
                 QStringLiteral("Not known: the run had not ended when this window stopped following it."));
    }

    void aPollWithTheSameTextKeepsTheReadersPlace()
    {
        HeldApi api;
        AgentRunDialog dialog(&api, QStringLiteral("rca"), 7);
        dialog.setAttribute(Qt::WA_DeleteOnClose, false);
        dialog.show();
        QTRY_COMPARE_WITH_TIMEOUT(api.waiting.size(), 1, 30000);
        api.answer(runningRun(30));
        auto *transcript = dialog.findChild<QPlainTextEdit *>(QStringLiteral("agentRun_transcript"));
        QTRY_VERIFY_WITH_TIMEOUT(transcript->toPlainText().contains(QStringLiteral("step 29")), 30000);
        // The reader is halfway down, with a word selected.
        QTextCursor cursor = transcript->textCursor();
        cursor.setPosition(400);
        cursor.setPosition(404, QTextCursor::KeepAnchor);
        transcript->setTextCursor(cursor);
        QScrollBar *bar = transcript->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        bar->setValue(bar->maximum() / 2);
        const int place = bar->value();

        QVERIFY(nextPoll(dialog, api));
        api.answer(runningRun(30));
        // Taken once the next poll can go.
        QVERIFY(nextPoll(dialog, api));
        QCOMPARE(transcript->textCursor().selectionStart(), 400);
        QCOMPARE(transcript->textCursor().selectionEnd(), 404);
        QCOMPARE(bar->value(), place);

        // A new step is new text: the view takes it.
        api.answer(runningRun(31));
        QTRY_VERIFY_WITH_TIMEOUT(transcript->toPlainText().contains(QStringLiteral("step 30")), 30000);
        QCOMPARE(api.paths.first(), QStringLiteral("/api/ai/agents/runs/7"));
    }

    // A long run (the client takes up to 64 MB of answer) is shaped on a worker, and each view
    // shows a bounded cut of it with a note saying so.
    void aLongRunIsShownCutWithANote()
    {
        HeldApi api;
        AgentRunDialog dialog(&api, QStringLiteral("rca"), 7);
        dialog.setAttribute(Qt::WA_DeleteOnClose, false);
        dialog.show();
        QTRY_COMPARE_WITH_TIMEOUT(api.waiting.size(), 1, 30000);
        const QString huge(20000000, u'x');
        const QJsonArray messages{QJsonObject{{"role", "assistant"}, {"content", huge}},
                                  QJsonObject{{"role", "tool"}, {"content", "after the cut"}}};
        const QJsonArray outputs{QJsonObject{{"kind", "summary"}, {"text", huge}},
                                 QJsonObject{{"kind", "summary"}, {"text", "after the cut"}}};
        api.answer({{"id", 7}, {"outcome", "success"}, {"outputs", outputs}, {"transcript", QJsonObject{{"messages", messages}}}});
        auto *transcript = dialog.findChild<QPlainTextEdit *>(QStringLiteral("agentRun_transcript"));
        auto *output = dialog.findChild<QPlainTextEdit *>(QStringLiteral("agentRun_output"));
        const QString transcriptNote = QStringLiteral("[Cut here: the transcript goes on past what this window shows.]");
        const QString outputNote = QStringLiteral("[Cut here: the outputs go on past what this window shows.]");
        QTRY_VERIFY_WITH_TIMEOUT(transcript->toPlainText().endsWith(transcriptNote), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(output->toPlainText().endsWith(outputNote), 30000);
        for (const auto &[view, note] : {std::pair{transcript, transcriptNote}, std::pair{output, outputNote}}) {
            const QString shown = view->toPlainText();
            QVERIFY2(shown.size() <= AgentRunDialog::kMaxShownChars + note.size() + 2, qPrintable(QString::number(shown.size())));
            QVERIFY(shown.size() > AgentRunDialog::kMaxShownChars / 2);
            QVERIFY(!shown.contains(QStringLiteral("after the cut")));
            // One run of a hundred thousand characters: word wrapping it held the GUI thread for seconds.
            QCOMPARE(view->wordWrapMode(), QTextOption::WrapAnywhere);
        }
        QVERIFY(transcript->toPlainText().startsWith(QStringLiteral("[assistant]\nxxx")));
    }

    // The cut never leaves half a character behind.
    void theCutKeepsWholeCharacters()
    {
        const QJsonObject faces{{"messages", QJsonArray{QJsonObject{{"role", "a"}, {"content", QStringLiteral("😀😀😀😀")}}}}};
        QCOMPARE(formatAgentTranscript(faces, 7),
                 QStringLiteral("[a]\n😀\n\n[Cut here: the transcript goes on past what this window shows.]"));
        QCOMPARE(formatAgentTranscript(faces, 100), QStringLiteral("[a]\n😀😀😀😀"));
    }

    // A read that fails on the worker ends the polling and says why, instead of leaving "Starting…".
    void aRunThatCannotBeReadIsSaid()
    {
        setOffThreadFaultForTests([](const char *what) {
            if (QByteArray(what) == "reading an agent run")
                throw std::bad_alloc();
        });
        const auto noFault = qScopeGuard([] { setOffThreadFaultForTests({}); });
        HeldApi api;
        AgentRunDialog dialog(&api, QStringLiteral("rca"), 7);
        dialog.setAttribute(Qt::WA_DeleteOnClose, false);
        QTRY_COMPARE_WITH_TIMEOUT(api.waiting.size(), 1, 30000);
        api.answer(runningRun(2));
        QTRY_COMPARE_WITH_TIMEOUT(dialog.findChild<QLabel *>(QStringLiteral("agentRun_status"))->text(),
                                  QStringLiteral("The run could not be read: out of memory"), 30000);
        QVERIFY(!pollTimerOf(dialog)->isActive());
    }
};

TESSAN_TEST(TestAgentRunDialog)

} // namespace agentrundialog
#include "TestAgentRunDialog.moc"
