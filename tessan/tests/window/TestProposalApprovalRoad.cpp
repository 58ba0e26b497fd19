// A proposal approved from the proposals dock that adds an MCP tool to the open project: the
// designer takes the change in as its own (no reload, no notice of another's change), and the
// Source Control dock, shown beside it, still hears that the gateway's repository moved on.
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WindowFixture.h"
#include "clients/GitCli.h"
#include "ondira/LlmStandIn.h"

#include "app/TessanMainWindow.h"
#include "bridge/TessanBridge.h"
#include "proposals/ProposalsDockPanel.h"

#include <QAction>
#include <QDockWidget>
#include <QFile>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <memory>

namespace proposalapprovalroad {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using namespace windowtest;

namespace {

// Upper bound in milliseconds for one wait. The QTRY macros go on as soon as their condition
// holds, so the full 30 seconds are spent only when a check fails.
constexpr int kWaitMs = 30000;

// True when a tool of exactly this name is in the project. A missing "mcpTools" reads as an empty
// array and gives false, so it can be polled before the change has landed.
bool listsTool(const QJsonObject &project, const QString &tool)
{
    for (const QJsonValue &t : project.value(QStringLiteral("mcpTools")).toArray())
        if (t.toObject().value(QStringLiteral("name")).toString() == tool)
            return true;
    return false;
}

} // namespace

class TestProposalApprovalRoad : public QObject
{
    Q_OBJECT

    LlmStandIn standIn;
    // Changes are proposed only where tag access is restricted; the stand-in listens locally.
    RoadGateway gw{QJsonObject{{"outboundHttp", QJsonObject{{"allow", QJsonArray{"127.0.0.1"}}}},
                               {"defaultTagAccess", "restricted"}}};
    StandInPage page;
    // Declared last, so it is destroyed first: the window goes before the page and the gateway it
    // was opened with, even where cleanupTestCase() did not reset it.
    std::unique_ptr<TessanMainWindow> window;

    // Finds a descendant at any depth by object name. It gives null when there is none and needs
    // the window to be open.
    template <typename T>
    T *child(const char *name) const
    {
        return window->findChild<T *>(QString::fromLatin1(name));
    }

    // Asks git in the gateway's data directory rather than the window, so what the dock shows is
    // compared with a source of its own.
    QString head() const { return gitLine(gw.gateway.dataDir(), {"rev-parse", "HEAD"}); }

    // Files a change of one project file, as the assistant does; its proposal id, 0 when none was filed.
    qint64 propose(const QString &path, const QJsonObject &content)
    {
        // The file goes in whole, as text: JSON inside a JSON string. The arguments are turned
        // into a string once more below, because a tool call carries its arguments as text.
        const QJsonObject arguments{{"path", path},
                                    {"content", QString::fromUtf8(QJsonDocument(content).toJson())},
                                    {"rationale", "asked for"}};
        // Two answers for one chat, in this order: the first calls the tool with no text, the
        // second closes the turn with text after the tool has run.
        standIn.script(QJsonArray{
            QJsonObject{{"text", ""},
                        {"toolCalls", QJsonArray{QJsonObject{
                                          {"id", "c1"},
                                          {"name", "propose_resource_change"},
                                          {"arguments", QString::fromUtf8(QJsonDocument(arguments).toJson(
                                                            QJsonDocument::Compact))}}}}},
            QJsonObject{{"text", "Filed for approval."}}});
        // The feature named here is the one initTestCase() switches on.
        const HttpAnswer chat = gw.gateway.call(
            QStringLiteral("POST"), QStringLiteral("/api/ai/chat"),
            {{"feature", "designerAssist"}, {"messages", QJsonArray{QJsonObject{{"role", "user"}, {"content", "please"}}}}});
        const QJsonArray ids = chat.json().value(QStringLiteral("proposalIds")).toArray();
        // Only a warning, since QVERIFY by default returns without a value and cannot stand in a
        // function that returns one. Callers check for an id above 0 instead.
        if (chat.status != 200 || ids.size() != 1)
            qWarning("no proposal filed: %d %s", chat.status, chat.body.left(2000).constData());
        // Exactly one id counts: none, or two, give 0.
        return ids.size() == 1 ? ids.at(0).toInteger() : 0;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(standIn.start());
        QVERIFY(gw.start());
        QCOMPARE(gw.gateway
                     .call(QStringLiteral("POST"), QStringLiteral("/api/ai/providers"),
                           {{"id", "local1"}, {"name", "Stand-in"}, {"baseUrl", standIn.baseUrl() + "/v1"},
                            {"model", "m1"}, {"apiKey", "sk-standin-0123456789abcdefXYZ"}})
                     .status,
                 201);
        QCOMPARE(gw.gateway
                     .call(QStringLiteral("PUT"), QStringLiteral("/api/ai/settings"),
                           {{"features", QJsonObject{{"designerAssist", true}}}})
                     .status,
                 200);
        // An approval commits the files it changes: it starts from a clean working copy.
        QVERIFY(gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/git/commit"), {{"message", "start"}}).status <
                300);
        window = openStandInWindow(gw, page, gw.signIn(QStringLiteral("admin")));
        QVERIFY(window);
    }

    void cleanupTestCase()
    {
        // Qt Test runs this even when initTestCase() failed; the window may then be null, and
        // reset() does nothing.
        window.reset();
        // The environment belongs to the whole process, so a value left here would reach windows
        // opened by later tests.
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
    }

    void anApprovedToolIsOwnAndSourceControlSeesIt()
    {
        // Source Control shown, and the proposals beside it rather than in a tab over it.
        auto *sourceControl = child<QDockWidget>("dockSourceControl");
        auto *proposals = child<QDockWidget>("dockOndiraProposals");
        QVERIFY(sourceControl && proposals);
        // The entry is found by its shown text. If none matches, nothing is triggered, and a dock
        // that was hidden fails the wait below.
        for (QAction *action : child<QMenu>("menuView")->actions())
            if (action->text() == QLatin1String("Source Control"))
                action->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(sourceControl->isVisible(), kWaitMs);
        window->addDockWidget(Qt::RightDockWidgetArea, proposals);
        proposals->show();
        QTRY_VERIFY_WITH_TIMEOUT(proposals->isVisible() && sourceControl->isVisible(), kWaitMs);
        auto *branch = child<QLabel>("gitBranchLabel");
        // The label must show the old commit first, so that the later match is an update and not a
        // first reading. For a HEAD starting 1a2b3c4d5e the label has to end in 1a2b3c4d.
        const QString before = head();
        QTRY_VERIFY_WITH_TIMEOUT(branch->text().endsWith(before.left(8)), kWaitMs);

        // propose() sends whole files, so the manifest is read as it stands and only its tool list
        // grows.
        QFile file(gw.gateway.dataDir() + QStringLiteral("/projects/Plant/project.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonObject manifest = QJsonDocument::fromJson(file.readAll()).object();
        QVERIFY(!manifest.isEmpty());
        const QString tool = QStringLiteral("approved_tool");
        QJsonArray tools = manifest.value(QStringLiteral("mcpTools")).toArray();
        tools.append(QJsonObject{{"name", tool},
                                 {"description", "Looks."},
                                 {"class", "read"},
                                 {"enabled", true},
                                 {"inputSchema", QJsonObject{{"type", "object"}}},
                                 {"timeoutMs", 2000},
                                 {"maxResultBytes", 4096},
                                 {"source", "def handle(args, ostrel):\n    return {}\n"}});
        // toArray() gave a copy; without putting it back the manifest would be proposed unchanged.
        manifest.insert(QStringLiteral("mcpTools"), tools);
        const qint64 id = propose(QStringLiteral("projects/Plant/project.json"), manifest);
        QVERIFY(id > 0);

        // Found in the list, picked and approved, the impact confirmed.
        auto *list = child<QTreeWidget>("proposalsList");
        // Matches the proposal id kept in column 0, not a row or a text, and searches anew at each
        // call, so no item pointer is held across a refresh.
        const auto listed = [list, id]() -> QTreeWidgetItem * {
            for (int i = 0; i < list->topLevelItemCount(); ++i)
                if (list->topLevelItem(i)->data(0, Qt::UserRole).toLongLong() == id)
                    return list->topLevelItem(i);
            return nullptr;
        };
        // The proposal was filed over HTTP, not by this window, so the list is asked to read
        // again.
        child<QPushButton>("proposalsRefreshButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(listed(), kWaitMs);
        QTreeWidgetItem *item = listed();
        list->setCurrentItem(item);
        auto *approve = child<QPushButton>("proposalApproveButton");
        QTRY_VERIFY_WITH_TIMEOUT(approve->isVisible() && approve->isEnabled(), kWaitMs);

        // The spies start right before the click, so signals from opening the window are not
        // counted.
        QSignalSpy fetched(window->bridge(), &TessanBridge::projectScreensFetched);
        QSignalSpy foreign(window->bridge(), &TessanBridge::projectSavedOnGateway);
        QSignalSpy changed(window->bridge(), &TessanBridge::projectTreeChangedOnGateway);
        // In place before the click, so it is there when the impact question opens.
        DialogAnswerer answerer({QStringLiteral("OK")});
        QTest::mouseClick(approve, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(listsTool(gw.project(QStringLiteral("Plant")), tool), kWaitMs);
        // The changed project and the commit are waited for separately: seeing one does not show
        // that the other is done.
        QTRY_VERIFY_WITH_TIMEOUT(head() != before, kWaitMs);

        // The dock shows the commit the approval made, without a click of its own.
        const QString after = head();
        QTRY_VERIFY2_WITH_TIMEOUT(branch->text().endsWith(after.left(8)), qPrintable(branch->text()), kWaitMs);
        // Zero counts mean something only once the write is over; until then a reload or a notice
        // could still follow.
        QTRY_VERIFY_WITH_TIMEOUT(!window->bridge()->gatewayMemberWriteBusy(), kWaitMs);
        // Neither reloaded nor told as another's change.
        QCOMPARE(fetched.size(), 0);
        QCOMPARE(foreign.size(), 0);
        QCOMPARE(changed.size(), 0);
        QVERIFY(!window->bridge()->projectChangedOnGateway());
    }

    // The shown proposal's decisions are entries of the Ondira menu as well, enabled exactly where
    // their buttons are, and an entry taken runs the decision as its button does.
    void theShownProposalsDecisionsAreMenuEntries()
    {
        QFile file(gw.gateway.dataDir() + QStringLiteral("/projects/Plant/screens/Main.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonObject view = QJsonDocument::fromJson(file.readAll()).object();
        QVERIFY(!view.isEmpty());
        QJsonObject root = view.value(QStringLiteral("root")).toObject();
        root.insert(QStringLiteral("x"), 0);
        root.insert(QStringLiteral("y"), 0);
        root.insert(QStringLiteral("width"), 1366);
        root.insert(QStringLiteral("height"), 768);
        // root is a copy as well: the four values reach the view only through this insert, which
        // keeps root's other members.
        view.insert(QStringLiteral("root"), root);
        const qint64 id = propose(QStringLiteral("projects/Plant/screens/Main.json"), view);
        QVERIFY(id > 0);

        auto *menu = child<QMenu>("menuOndira");
        QVERIFY(menu);
        // Paired by position with the entries below: entry i must follow button i, so both lists
        // need the same length and order.
        const QStringList buttons{"proposalApproveButton", "proposalRejectButton", "proposalRestoreButton",
                                  "proposalOldValueButton"};
        const QStringList entries{"actionApproveProposal", "actionRejectProposal", "actionRestoreProposal",
                                  "actionProposeOldValue"};
        // Names the entries that disagree with their button, joined by commas, and is empty when
        // all agree. If only the reject entry is off, a failed comparison prints
        // "actionRejectProposal".
        const auto entriesFollowButtons = [&] {
            // Stands in for opening the menu: directly connected handlers have run when this
            // returns, so the entries are read as a user would find them.
            emit menu->aboutToShow();
            QStringList apart;
            for (qsizetype i = 0; i < entries.size(); ++i) {
                auto *entry = window->findChild<QAction *>(entries.at(i));
                auto *button = child<QPushButton>(buttons.at(i).toLatin1().constData());
                // Missing ones are sorted out first, as the next branch dereferences both. There a
                // hidden button counts as off: enabled but not visible requires a disabled entry.
                if (!entry || !button)
                    apart << entries.at(i) + QStringLiteral(" missing");
                else if (entry->isEnabled() != (button->isVisible() && button->isEnabled()))
                    apart << entries.at(i);
            }
            return apart.join(QLatin1Char(','));
        };
        auto *proposals = child<QDockWidget>("dockOndiraProposals");
        // Hiding the dock hides its buttons, so the entries must be off whatever proposal is
        // selected.
        proposals->hide();
        QTRY_VERIFY_WITH_TIMEOUT(!proposals->isVisible(), kWaitMs);
        QCOMPARE(entriesFollowButtons(), QString());
        for (const QString &name : entries)
            QVERIFY2(!window->findChild<QAction *>(name)->isEnabled(), qPrintable(name));

        window->findChild<QAction *>(QStringLiteral("actionReviewProposals"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(proposals->isVisible(), kWaitMs);
        window->findChild<ProposalsDockPanel *>()->selectProposal(id);
        auto *reject = child<QPushButton>("proposalRejectButton");
        QTRY_VERIFY_WITH_TIMEOUT(reject->isVisible() && reject->isEnabled(), kWaitMs);
        QCOMPARE(entriesFollowButtons(), QString());
        // Agreement would also hold with entry and button both off, so the enabled state is
        // checked by itself.
        QVERIFY(window->findChild<QAction *>(QStringLiteral("actionRejectProposal"))->isEnabled());

        // Taken from the menu: the reason is asked, and the proposal rejected.
        window->findChild<QAction *>(QStringLiteral("actionRejectProposal"))->trigger();
        QInputDialog *reason = nullptr;
        // The prompt is looked for after trigger() has returned, so it must not run a loop of its
        // own inside the action: this line would then not be reached while it waits for an answer.
        QTRY_VERIFY_WITH_TIMEOUT((reason = window->findChild<QInputDialog *>(QStringLiteral("proposalReasonPrompt"))),
                                 kWaitMs);
        reason->setTextValue(QStringLiteral("from the menu"));
        reason->accept();
        QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("proposalsStatus")->text(), QStringLiteral("Rejected."), kWaitMs);
        // The status text is only the dock's word; the stored state is read from the gateway.
        const QJsonObject rejected =
            gw.gateway.call(QStringLiteral("GET"), QStringLiteral("/api/ai/proposals/%1").arg(id)).json();
        QCOMPARE(rejected.value("proposal").toObject().value("state").toString(), QStringLiteral("rejected"));
        // The panel may follow later than the status text, so the entries are compared only once
        // the button is gone.
        QTRY_VERIFY_WITH_TIMEOUT(!reject->isVisible(), kWaitMs);
        QCOMPARE(entriesFollowButtons(), QString());
        QVERIFY(!window->findChild<QAction *>(QStringLiteral("actionRejectProposal"))->isEnabled());
    }
};

TESSAN_TEST(TestProposalApprovalRoad)

} // namespace proposalapprovalroad
#include "TestProposalApprovalRoad.moc"
