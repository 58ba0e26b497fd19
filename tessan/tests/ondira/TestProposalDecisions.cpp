// The proposals dock's decisions while their request is out: Approve and Reject stay
// off for that proposal until the gateway answered, so a second press sends nothing.
#include "TessanTestRegistry.h"

#include "proposals/ProposalsDockPanel.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <optional>

namespace proposaldecisions {

using namespace ostrel::tessan;
using namespace ostrel::tessan::proposals;

namespace {

constexpr int kWaitMs = 20000;

// One pending proposal; approvals (not their dry runs) and rejections are held until answered.
class HeldDecisions : public ProposalApi
{
public:
    void list(const QString &, std::function<void(bool, ListResult, QString)> done) override
    {
        ListResult result;
        result.proposals << detail().summary;
        result.pendingCount = 1;
        QTimer::singleShot(0, [done, result] { done(true, result, QString()); });
    }
    void get(qint64, std::function<void(bool, Detail, QString)> done) override
    {
        QTimer::singleShot(0, [done] { done(true, detail(), QString()); });
    }
    void approve(qint64, bool dryRun, const QString &, std::function<void(Reply)> done) override
    {
        ++sent;
        if (dryRun)
            QTimer::singleShot(0, [done] { done(Reply{200, {}, {}, {}}); });
        else
            held << done;
    }
    void reject(qint64, const QString &, std::function<void(Reply)> done) override
    {
        ++sent;
        held << done;
    }
    void restore(qint64, bool, std::function<void(Reply)>) override {}
    void proposeOldValue(qint64, std::function<void(Reply)>) override {}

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
        return d;
    }

    int sent = 0;
    QList<std::function<void(Reply)>> held;
};

} // namespace

class TestProposalDecisions : public QObject
{
    Q_OBJECT

private slots:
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
        prompts.confirm = [](const QString &, const QString &) { return true; };
        prompts.askReason = [] { return std::optional<QString>(QStringLiteral("not now")); };
        dock.setPrompts(prompts);
        dock.setClient(&gateway);
        dock.setAvailable(true);
        dock.show();
        dock.selectProposal(HeldDecisions::detail().summary.id);
        auto *pressed = dock.findChild<QPushButton *>(button);
        auto *approve = dock.findChild<QPushButton *>(QStringLiteral("proposalApproveButton"));
        auto *reject = dock.findChild<QPushButton *>(QStringLiteral("proposalRejectButton"));
        QTRY_VERIFY_WITH_TIMEOUT(pressed->isVisible(), kWaitMs);

        QTest::mouseClick(pressed, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(gateway.held.size(), 1, kWaitMs);
        QVERIFY(!approve->isEnabled());
        QVERIFY(!reject->isEnabled());
        for (QPushButton *again : {pressed, approve, reject})
            QTest::mouseClick(again, Qt::LeftButton);
        QCoreApplication::processEvents();
        QCOMPARE(gateway.sent, sentPerPress);

        gateway.held.takeFirst()(Reply{status, status == 200 ? QString() : QStringLiteral("CONFLICT"),
                                       status == 200 ? QString() : QStringLiteral("Already decided."), {}});
        auto *statusLine = dock.findChild<QLabel *>(QStringLiteral("proposalsStatus"));
        QTRY_COMPARE_WITH_TIMEOUT(statusLine->text(), line, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(approve->isEnabled() && reject->isEnabled(), kWaitMs);
        QTest::mouseClick(pressed, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(gateway.held.size(), 1, kWaitMs);
        QCOMPARE(gateway.sent, 2 * sentPerPress);
    }
};

TESSAN_TEST(TestProposalDecisions)

} // namespace proposaldecisions
#include "TestProposalDecisions.moc"
