// The proposals dock's decisions while their request is out: Approve, Reject, Restore and
// Propose old value stay off for that proposal until the gateway answered, so a second
// press sends nothing.
// A question answered after the list was reloaded acts on the proposal it asked about,
// and only while that one is still waiting for review.
#include "ShownAsText.h"
#include "ShownCut.h"
#include "TessanTestRegistry.h"

#include "proposals/ProposalsDockPanel.h"

#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTreeWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <optional>

namespace proposaldecisions {

using namespace ostrel::tessan;
using namespace ostrel::tessan::proposals;

namespace {

constexpr int kWaitMs = 20000;

// One pending proposal; approvals (not their dry runs), rejections, restores and old
// values are held until answered.
class HeldDecisions : public ProposalApi
{
public:
    void list(const QString &, std::function<void(bool, ListResult, QString)> done) override
    {
        ListResult result;
        result.proposals = listed;
        result.pendingCount = int(std::count_if(listed.cbegin(), listed.cend(),
                                                [](const Summary &s) { return s.state == QLatin1String("pending"); }));
        QTimer::singleShot(0, [this, done, result] {
            ++listsAnswered;
            done(true, result, QString());
        });
    }
    void get(qint64, std::function<void(bool, Detail, QString)> done) override
    {
        // Taken now: a timer may outlive the gateway of the test that asked.
        QTimer::singleShot(0, [done, answer = shown.value_or(detail())] { done(true, answer, QString()); });
    }
    void approve(qint64 id, bool dryRun, const QString &password, std::function<void(Reply)> done) override
    {
        ++sent;
        if (dryRun) {
            QTimer::singleShot(0, [done] { done(Reply{200, {}, {}, {}}); });
        } else {
            held << done;
            approvals << QStringLiteral("%1:%2").arg(id).arg(password);
        }
    }
    void reject(qint64, const QString &reason, std::function<void(Reply)> done) override
    {
        ++sent;
        held << done;
        rejections << reason;
    }
    void restore(qint64, bool dryRun, std::function<void(Reply)> done) override
    {
        ++sent;
        if (dryRun)
            QTimer::singleShot(0, [done] { done(Reply{200, {}, {}, {}}); });
        else
            held << done;
    }
    void proposeOldValue(qint64, std::function<void(Reply)> done) override
    {
        ++sent;
        held << done;
    }

    static Detail detail()
    {
        Detail d;
        d.summary.id = 7;
        d.summary.kind = QStringLiteral("tagWrite");
        d.summary.target = QStringLiteral("[default]Line1/Speed");
        d.summary.state = QStringLiteral("pending");
        d.newValueJson = 42;
        d.canApprove = true;
        d.canReject = true;
        d.canRestore = true;
        d.canProposeOldValue = true;
        return d;
    }

    QList<Summary> listed{detail().summary};
    std::optional<Detail> shown; // what a detail request answers; detail() when empty
    int listsAnswered = 0;
    int sent = 0;
    QList<std::function<void(Reply)>> held;
    QStringList approvals; // "id:password" of every approval sent
    QStringList rejections; // the reason of every rejection sent
};

// Lists are held until the test answers them; everything else is answered at once.
class HeldLists : public HeldDecisions
{
public:
    void list(const QString &, std::function<void(bool, ListResult, QString)> done) override { lists << done; }
    void answerList(qsizetype index)
    {
        ListResult result;
        result.proposals = listed;
        result.pendingCount = int(listed.size());
        lists.at(index)(true, result, QString());
    }
    QList<std::function<void(bool, ListResult, QString)>> lists;
};

} // namespace

class TestProposalDecisions : public QObject
{
    Q_OBJECT

private slots:
    // A row shows the gateway's target, proposer and state on one line each, cut short, however
    // long or however many lines it sent.
    void aRowsTextsAreCut()
    {
        HeldDecisions gateway;
        const QString endless = QString(100000, u'w') + QStringLiteral("\nmore").repeated(5000);
        Summary wordy = HeldDecisions::detail().summary;
        wordy.target = endless;
        wordy.proposer = endless;
        wordy.state = endless;
        gateway.listed = {wordy};
        ProposalsDockPanel dock;
        dock.setClient(&gateway);
        dock.setAvailable(true);
        auto *list = dock.findChild<QTreeWidget *>(QStringLiteral("proposalsList"));
        QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), 1, kWaitMs);
        QTreeWidgetItem *row = list->topLevelItem(0);
        for (int column = 1; column < list->columnCount(); ++column)
            VERIFY_SHOWN_CUT(row->text(column), 1, 300);
        QVERIFY(row->toolTip(1).contains(QStringLiteral("\nmore\nmore")));
        VERIFY_SHOWN_CUT(row->toolTip(1), 21, 501);
    }

    // The target a model proposed is its own text: the row's tip shows it as written.
    void aRowsTipShowsTheTargetAsWritten()
    {
        HeldDecisions gateway;
        Summary marked = HeldDecisions::detail().summary;
        marked.target = QStringLiteral("<img src=\"/no/such.png\"><b>Tank</b>/Level");
        gateway.listed = {marked};
        ProposalsDockPanel dock;
        dock.setClient(&gateway);
        dock.setAvailable(true);
        auto *list = dock.findChild<QTreeWidget *>(QStringLiteral("proposalsList"));
        QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), 1, kWaitMs);
        QCOMPARE(test::shownText(list->topLevelItem(0)->toolTip(1)), marked.target);
    }

    // The detail's labels show the gateway's words cut as a label can, and its views the content
    // only so far, however much the answer held.
    void aDetailsTextsAreCut()
    {
        HeldDecisions gateway;
        const QString endless = QString(100000, u'w') + QStringLiteral("\nmore").repeated(5000);
        Detail wordy = HeldDecisions::detail();
        wordy.summary.kind = QStringLiteral("resourceChange");
        for (QString *text : {&wordy.summary.target, &wordy.summary.proposer, &wordy.summary.surface,
                              &wordy.summary.approver, &wordy.summary.reason, &wordy.summary.state})
            *text = endless;
        wordy.diff = QStringLiteral("+line\n").repeated(kMaxShownContentLines + 5);
        wordy.rationale = QString(2 * kMaxShownContentChars, u'r');
        wordy.hasCurrent = true;
        wordy.current = QJsonObject{{"content", endless}};
        gateway.shown = wordy;
        ProposalsDockPanel dock;
        dock.setClient(&gateway);
        dock.setAvailable(true);
        dock.selectProposal(wordy.summary.id);
        auto *target = dock.findChild<QLabel *>(QStringLiteral("proposalTarget"));
        QTRY_VERIFY_WITH_TIMEOUT(target->text().startsWith(QStringLiteral("Resource: www")), kWaitMs);
        VERIFY_SHOWN_CUT(target->text(), 21, 512);
        // Id, proposer and state, surface, approver: one short line each; the reason as a box shows it.
        VERIFY_SHOWN_CUT(dock.findChild<QLabel *>(QStringLiteral("proposalMeta"))->text(), 21, 5 * 210 + 510);
        const auto view = [&dock](const char *name) { return dock.findChild<QPlainTextEdit *>(QLatin1String(name))->toPlainText(); };
        QCOMPARE(view("proposalProposed"),
                 QStringLiteral("+line\n").repeated(kMaxShownContentLines) + QStringLiteral("…and 5 more line(s) not shown"));
        QCOMPARE(view("proposalCurrent"), endless);
        // The rationale wraps: its one endless line is cut far shorter than a view's.
        QCOMPARE(view("proposalRationale").size(), kMaxShownRationaleChars + 2 + QStringLiteral("…and 1 more line(s) not shown").size());
        // What the gateway keeps of a rationale is shown whole.
        wordy.rationale = QString(4000, u'r');
        gateway.shown = wordy;
        dock.refresh();
        QTRY_COMPARE_WITH_TIMEOUT(view("proposalRationale"), wordy.rationale, kWaitMs);
    }

    // A thousand proposals filed at once bring a thousand notices: the dock asks for the list once
    // more after the one out, not once per notice, so what the user asks for does not queue behind them.
    void aBurstOfNoticesSendsTwoLists()
    {
        HeldLists gateway;
        ProposalsDockPanel dock;
        dock.setClient(&gateway);
        dock.setAvailable(true);
        QCOMPARE(gateway.lists.size(), 1);
        for (int n = 0; n < 1000; ++n)
            dock.onProposalChangedNudge();
        QCOMPARE(gateway.lists.size(), 1);
        auto *list = dock.findChild<QTreeWidget *>(QStringLiteral("proposalsList"));
        gateway.answerList(0);
        QCOMPARE(list->topLevelItemCount(), 1);
        // The notices are answered by one list sent after the first came back.
        QCOMPARE(gateway.lists.size(), 2);
        Summary filed = HeldDecisions::detail().summary;
        filed.id = 8;
        gateway.listed << filed;
        gateway.answerList(1);
        QCOMPARE(list->topLevelItemCount(), 2);
        QCOMPARE(gateway.lists.size(), 2);
        // Quiet again: a notice lists at once, and Refresh is never held back.
        dock.onProposalChangedNudge();
        QCOMPARE(gateway.lists.size(), 3);
        dock.findChild<QPushButton *>(QStringLiteral("proposalsRefreshButton"))->click();
        QCOMPARE(gateway.lists.size(), 4);
        // The older answer is no longer applied; the newer one stands for the notice too.
        dock.onProposalChangedNudge();
        QCOMPARE(gateway.lists.size(), 4);
        gateway.listed.removeLast();
        gateway.answerList(2);
        QCOMPARE(list->topLevelItemCount(), 2);
        gateway.answerList(3);
        QCOMPARE(list->topLevelItemCount(), 1);
        QCOMPARE(gateway.lists.size(), 5);

        // A decision's outcome stays in view through the list its own notice asked for.
        ProposalsDockPanel::Prompts prompts;
        prompts.askReason = [](std::function<void(std::optional<QString>)> answered) { answered(QString()); };
        dock.setPrompts(prompts);
        dock.selectProposal(7);
        gateway.answerList(5);
        auto *reject = dock.findChild<QPushButton *>(QStringLiteral("proposalRejectButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!reject->isHidden() && reject->isEnabled(), kWaitMs);
        reject->click();
        QCOMPARE(gateway.held.size(), 1);
        gateway.held.takeFirst()(Reply{200, {}, {}, {}});
        QCOMPARE(gateway.lists.size(), 7);
        dock.onProposalChangedNudge();
        auto *status = dock.findChild<QLabel *>(QStringLiteral("proposalsStatus"));
        gateway.answerList(6);
        QCOMPARE(status->text(), QStringLiteral("Rejected."));
        QCOMPARE(gateway.lists.size(), 8);
        gateway.answerList(7);
        QCOMPARE(status->text(), QStringLiteral("Rejected."));
        // Shown through that one reload only.
        dock.refresh();
        gateway.answerList(8);
        QCOMPARE(status->text(), QStringLiteral("1 waiting for review"));
    }

    // An agent that keeps filing while each list is out does not hold a decision's outcome in the
    // status line: it is kept through one list, then the count of those waiting comes back.
    void aStreamOfNoticesKeepsTheOutcomeOnce()
    {
        HeldLists gateway;
        ProposalsDockPanel::Prompts prompts;
        prompts.askReason = [](std::function<void(std::optional<QString>)> answered) { answered(QString()); };
        ProposalsDockPanel dock;
        dock.setPrompts(prompts);
        dock.setClient(&gateway);
        dock.setAvailable(true);
        dock.selectProposal(7);
        QCOMPARE(gateway.lists.size(), 2);
        gateway.answerList(1);
        auto *reject = dock.findChild<QPushButton *>(QStringLiteral("proposalRejectButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!reject->isHidden() && reject->isEnabled(), kWaitMs);
        reject->click();
        QCOMPARE(gateway.held.size(), 1);
        gateway.held.takeFirst()(Reply{200, {}, {}, {}});
        QCOMPARE(gateway.lists.size(), 3);
        auto *status = dock.findChild<QLabel *>(QStringLiteral("proposalsStatus"));
        const QStringList shown{QStringLiteral("Rejected."), QStringLiteral("Rejected."), QStringLiteral("1 waiting for review"),
                                QStringLiteral("1 waiting for review")};
        for (qsizetype n = 0; n < shown.size(); ++n) {
            dock.onProposalChangedNudge();
            gateway.answerList(2 + n);
            QCOMPARE(gateway.lists.size(), 4 + n);
            QCOMPARE(status->text(), shown.at(n));
        }
    }

    void aDecisionOutCannotBeSentAgain_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("sentPerPress"); // an approval is a dry run, then the approval
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("line");
        QTest::newRow("approve answered") << "proposalApproveButton" << 2 << 200 << "Approved and applied.";
        QTest::newRow("approve refused") << "proposalApproveButton" << 2 << 409 << "Already decided.";
        QTest::newRow("reject answered") << "proposalRejectButton" << 1 << 200 << "Rejected.";
        QTest::newRow("reject refused") << "proposalRejectButton" << 1 << 409 << "Already decided.";
        QTest::newRow("restore answered") << "proposalRestoreButton" << 2 << 200 << "Restored the previous version.";
        QTest::newRow("restore refused") << "proposalRestoreButton" << 2 << 409 << "Already decided.";
        // A second press used to file the same old value a second time.
        QTest::newRow("old value answered") << "proposalOldValueButton" << 1 << 200
                                            << "Proposed the old value. It is waiting for review.";
        QTest::newRow("old value refused") << "proposalOldValueButton" << 1 << 409 << "Already decided.";
    }

    void aDecisionOutCannotBeSentAgain()
    {
        QFETCH(QString, button);
        QFETCH(int, sentPerPress);
        QFETCH(int, status);
        QFETCH(QString, line);
        HeldDecisions gateway;
        ProposalsDockPanel dock;
        ProposalsDockPanel::Prompts prompts;
        prompts.confirm = [](const QString &, const QString &, std::function<void(bool)> answered) { answered(true); };
        prompts.askReason = [](std::function<void(std::optional<QString>)> answered) { answered(QStringLiteral("not now")); };
        dock.setPrompts(prompts);
        dock.setClient(&gateway);
        dock.setAvailable(true);
        dock.show();
        dock.selectProposal(HeldDecisions::detail().summary.id);
        auto *pressed = dock.findChild<QPushButton *>(button);
        QList<QPushButton *> decisions;
        for (const char *name : {"proposalApproveButton", "proposalRejectButton", "proposalRestoreButton",
                                 "proposalOldValueButton"})
            decisions << dock.findChild<QPushButton *>(QString::fromLatin1(name));
        QTRY_VERIFY_WITH_TIMEOUT(pressed->isVisible(), kWaitMs);
        const auto allEnabled = [&decisions] {
            return std::all_of(decisions.cbegin(), decisions.cend(), [](const QPushButton *b) { return b->isEnabled(); });
        };

        QTest::mouseClick(pressed, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(gateway.held.size(), 1, kWaitMs);
        for (QPushButton *again : decisions) {
            QVERIFY2(!again->isEnabled(), qPrintable(again->objectName()));
            QTest::mouseClick(again, Qt::LeftButton);
        }
        QCoreApplication::processEvents();
        QCOMPARE(gateway.sent, sentPerPress);

        gateway.held.takeFirst()(Reply{status, status == 200 ? QString() : QStringLiteral("CONFLICT"),
                                       status == 200 ? QString() : QStringLiteral("Already decided."), {}});
        auto *statusLine = dock.findChild<QLabel *>(QStringLiteral("proposalsStatus"));
        QTRY_COMPARE_WITH_TIMEOUT(statusLine->text(), line, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(allEnabled(), kWaitMs);
        QTest::mouseClick(pressed, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(gateway.held.size(), 1, kWaitMs);
        QCOMPARE(gateway.sent, 2 * sentPerPress);
    }

    void aQuestionAnsweredAfterAReloadActsOnlyOnItsProposal_data()
    {
        QTest::addColumn<bool>("password"); // answered at the password, not the confirmation
        QTest::addColumn<QString>("after");  // the list the reload brings
        QTest::addColumn<bool>("sent");
        for (const bool password : {false, true}) {
            const char *at = password ? "password, " : "confirmation, ";
            QTest::addRow("%sstill pending beside another", at) << password << "both" << true;
            QTest::addRow("%sgone from the list", at) << password << "gone" << false;
            QTest::addRow("%sdecided meanwhile", at) << password << "decided" << false;
        }
    }
    void aQuestionAnsweredAfterAReloadActsOnlyOnItsProposal()
    {
        QFETCH(bool, password);
        QFETCH(QString, after);
        QFETCH(bool, sent);
        HeldDecisions gateway;
        ProposalsDockPanel dock;
        std::function<void(bool)> confirmed;
        std::function<void(std::optional<QString>)> typed;
        ProposalsDockPanel::Prompts prompts;
        prompts.confirm = [&](const QString &, const QString &, std::function<void(bool)> answered) {
            confirmed = std::move(answered);
        };
        prompts.askPassword = [&](const QString &, const QString &, std::function<void(std::optional<QString>)> answered) {
            typed = std::move(answered);
        };
        dock.setPrompts(prompts);
        dock.setClient(&gateway);
        dock.setAvailable(true);
        dock.show();
        const qint64 id = HeldDecisions::detail().summary.id;
        dock.selectProposal(id);
        auto *approve = dock.findChild<QPushButton *>(QStringLiteral("proposalApproveButton"));
        QTRY_VERIFY_WITH_TIMEOUT(approve->isVisible(), kWaitMs);
        QTest::mouseClick(approve, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(bool(confirmed), kWaitMs);
        if (password) {
            std::exchange(confirmed, {})(true);
            QCOMPARE(gateway.held.size(), 1);
            gateway.held.takeFirst()(Reply{400, QStringLiteral("SIGNATURE_REQUIRED"), QStringLiteral("Your password"), {}});
            QVERIFY(bool(typed));
        }

        // The list is read again while the question is open.
        Summary other = HeldDecisions::detail().summary;
        other.id = id + 1;
        Summary decided = HeldDecisions::detail().summary;
        decided.state = QStringLiteral("approved");
        gateway.listed = after == QLatin1String("both")  ? QList<Summary>{other, HeldDecisions::detail().summary}
                         : after == QLatin1String("gone") ? QList<Summary>{other}
                                                          : QList<Summary>{decided};
        const int lists = gateway.listsAnswered;
        dock.refresh();
        QTRY_COMPARE_WITH_TIMEOUT(gateway.listsAnswered, lists + 1, kWaitMs);
        QCOMPARE(dock.findChild<QTreeWidget *>(QStringLiteral("proposalsList"))->topLevelItemCount(),
                 int(gateway.listed.size()));

        if (password)
            std::exchange(typed, {})(QStringLiteral("secret"));
        else
            std::exchange(confirmed, {})(true);
        QStringList expected;
        if (password)
            expected << QStringLiteral("%1:").arg(id); // the first try, turned away for the password
        if (sent)
            expected << QStringLiteral("%1:%2").arg(id).arg(password ? QStringLiteral("secret") : QString());
        QCOMPARE(gateway.approvals, expected);
        auto *statusLine = dock.findChild<QLabel *>(QStringLiteral("proposalsStatus"));
        if (!sent) {
            QCOMPARE(statusLine->text(),
                     QStringLiteral("Proposal #%1 is no longer waiting for review; it was not approved.").arg(id));
            return;
        }
        gateway.held.takeFirst()(Reply{200, {}, {}, {}});
        QTRY_COMPARE_WITH_TIMEOUT(statusLine->text(), QStringLiteral("Approved and applied."), kWaitMs);
    }

    // The dock's own questions open without a loop of their own, so the reply whose handler
    // asks is done with by the time they are answered.
    void theOwnQuestionsAnswerWhenTheyClose()
    {
        HeldDecisions gateway;
        ProposalsDockPanel dock;
        dock.setClient(&gateway);
        dock.setAvailable(true);
        dock.show();
        const qint64 id = HeldDecisions::detail().summary.id;
        dock.selectProposal(id);
        auto *approve = dock.findChild<QPushButton *>(QStringLiteral("proposalApproveButton"));
        QTRY_VERIFY_WITH_TIMEOUT(approve->isVisible(), kWaitMs);
        QTest::mouseClick(approve, Qt::LeftButton);
        QPointer<QMessageBox> box;
        QTRY_VERIFY_WITH_TIMEOUT((box = dock.findChild<QMessageBox *>()) && box->isVisible(), kWaitMs);
        QCOMPARE(box->windowTitle(), QStringLiteral("Approve proposal #%1").arg(id));
        QVERIFY(gateway.approvals.isEmpty());
        box->button(QMessageBox::Ok)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!box, kWaitMs);
        QCOMPARE(gateway.approvals, QStringList{QStringLiteral("%1:").arg(id)});

        gateway.held.takeFirst()(Reply{400, QStringLiteral("SIGNATURE_REQUIRED"), QStringLiteral("Your password"), {}});
        QPointer<QInputDialog> password;
        QTRY_VERIFY_WITH_TIMEOUT((password = dock.findChild<QInputDialog *>()) && password->isVisible(), kWaitMs);
        QCOMPARE(password->textEchoMode(), QLineEdit::Password);
        QCOMPARE(password->labelText(), QStringLiteral("Your password"));
        password->setTextValue(QStringLiteral("secret"));
        password->accept();
        QTRY_VERIFY_WITH_TIMEOUT(!password, kWaitMs);
        QCOMPARE(gateway.approvals, (QStringList{QStringLiteral("%1:").arg(id), QStringLiteral("%1:secret").arg(id)}));
    }

    // The password prompt hears Cancel (the approval ends, Approve comes back); the reason prompt
    // sends only what OK gave it, an empty reason too.
    void theOwnPromptsHearCancelAndTheReason()
    {
        HeldDecisions gateway;
        ProposalsDockPanel dock;
        dock.setClient(&gateway);
        dock.setAvailable(true);
        dock.show();
        const qint64 id = HeldDecisions::detail().summary.id;
        dock.selectProposal(id);
        auto *approve = dock.findChild<QPushButton *>(QStringLiteral("proposalApproveButton"));
        auto *reject = dock.findChild<QPushButton *>(QStringLiteral("proposalRejectButton"));
        auto *statusLine = dock.findChild<QLabel *>(QStringLiteral("proposalsStatus"));
        QTRY_VERIFY_WITH_TIMEOUT(approve->isVisible(), kWaitMs);
        QTest::mouseClick(approve, Qt::LeftButton);
        QPointer<QMessageBox> box;
        QTRY_VERIFY_WITH_TIMEOUT((box = dock.findChild<QMessageBox *>()) && box->isVisible(), kWaitMs);
        box->button(QMessageBox::Ok)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!box, kWaitMs);
        gateway.held.takeFirst()(Reply{400, QStringLiteral("SIGNATURE_REQUIRED"), QStringLiteral("Your password"), {}});
        QPointer<QInputDialog> password;
        QTRY_VERIFY_WITH_TIMEOUT((password = dock.findChild<QInputDialog *>(QStringLiteral("proposalPasswordPrompt")))
                                     && password->isVisible(),
                                 kWaitMs);
        QVERIFY(!approve->isEnabled());
        password->setTextValue(QStringLiteral("half typed"));
        password->reject();
        QTRY_VERIFY_WITH_TIMEOUT(!password, kWaitMs);
        QCOMPARE(statusLine->text(), QStringLiteral("Not approved: no password given."));
        QVERIFY(approve->isEnabled());
        QCOMPARE(gateway.approvals, QStringList{QStringLiteral("%1:").arg(id)});

        for (const QString &reason : {QStringLiteral("cancelled"), QStringLiteral("not now"), QString()}) {
            QTest::mouseClick(reject, Qt::LeftButton);
            QPointer<QInputDialog> prompt;
            QTRY_VERIFY_WITH_TIMEOUT((prompt = dock.findChild<QInputDialog *>(QStringLiteral("proposalReasonPrompt")))
                                         && prompt->isVisible(),
                                     kWaitMs);
            QCOMPARE(prompt->windowTitle(), QStringLiteral("Reject proposal"));
            QCOMPARE(prompt->labelText(), QStringLiteral("Reason (optional):"));
            QCOMPARE(prompt->textValue(), QString());
            prompt->setTextValue(reason);
            if (reason == QLatin1String("cancelled"))
                prompt->reject();
            else
                prompt->accept();
            QTRY_VERIFY_WITH_TIMEOUT(!prompt, kWaitMs);
            if (!gateway.held.isEmpty())
                gateway.held.takeFirst()(Reply{200, {}, {}, {}});
            QTRY_VERIFY_WITH_TIMEOUT(reject->isEnabled(), kWaitMs);
        }
        QCOMPARE(gateway.rejections, (QStringList{QStringLiteral("not now"), QString()}));
    }
};

TESSAN_TEST(TestProposalDecisions)

} // namespace proposaldecisions
#include "TestProposalDecisions.moc"
