// The chat dock and the proposals dock against the real gateway with its assistant on
// and the language-model stand-in on loopback: a streamed answer with a tool call, two
// proposals filed from one answer, an approval signed with the password that acts on
// the proposal it started on, a reject, a refused assistant, and a stream cut short.
#include "HeldChat.h"
#include "LlmStandIn.h"
#include "ScriptedPrompts.h"
#include "ShownAsText.h"
#include "ShownCut.h"
#include "SseReplayServer.h"
#include "TessanTestRegistry.h"
#include "clients/CountingProxy.h"
#include "clients/GatewayFixture.h"
#include "support/BuildPaths.h"

#include "ondira/AgentEditorDialog.h"
#include "ondira/UserToolEditorDialog.h"
#include "ondira/AgentRunDialog.h"
#include "ondira/AssistController.h"
#include "ondira/OndiraClient.h"
#include "ondira/OndiraContext.h"
#include "ondira/OndiraSummaryDialog.h"
#include "ondira/OndiraDockPanel.h"
#include "ondira/WrappedText.h"
#include "proposals/KestorProposalClient.h"
#include "proposals/ProposalsDockPanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QJsonDocument>
#include <QListWidget>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

#include <memory>
#include <optional>
#include <utility>

namespace ondiraroad {

using namespace ostrel::tessan;
using ostrel::tessan::test::GatewayFixture;
using ostrel::tessan::test::httpCall;
using StandIn = ostrel::tessan::test::LlmStandIn;

namespace {

// Drives the assistant's docks, dialogs and clients through their widgets, for the most part
// against one gateway that is started once and talks to a scripted model. A test switches on the
// features it needs, scripts the model's answers, finds widgets by object name, sends them keys
// and clicks, waits in a QTRY macro and then asks the gateway itself what it has stored. Where the
// moment of an answer matters, HeldDock replaces the network with callbacks that the test calls by
// hand; where the exact bytes matter, a replay server plays the gateway. Settings, agents and
// tools stay on the shared gateway from one test to the next, so tests use names of their own and
// put back settings that would disturb others.
const QString kSpeed = QStringLiteral("[default]Line1/Speed");

// The arguments are packed as a string of compact JSON, not as a nested object. The id tells the
// calls of one answer apart, which is why c2 and c3 differ within the same reply.
QJsonObject toolCall(const QString &id, const QString &name, const QJsonObject &arguments)
{
    return QJsonObject{{"id", id},
                       {"name", name},
                       {"arguments", QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact))}};
}

// Finds a widget by type and object name at any depth below root and gives null if there is none.
// Most callers use the result unchecked, so the object names of the widgets are part of what these
// tests depend on.
template <typename T>
T *child(QWidget *root, const QString &name)
{
    return root->findChild<T *>(name);
}

// Replaces the whole input and sends it with Return, the way a user would. setPlainText is not a
// paste, so the rules for pasted text that are tested further down do not apply here.
void ask(OndiraDockPanel &dock, const QString &question)
{
    auto *input = child<QPlainTextEdit>(&dock, QStringLiteral("ondiraInput"));
    input->setFocus();
    input->setPlainText(question);
    QTest::keyClick(input, Qt::Key_Return);
}

QString lastReply(OndiraDockPanel &dock)
{
    // The last label found is taken as the newest reply. An empty string means that there is no
    // reply yet, or that it has no text so far.
    const QList<QLabel *> replies = dock.findChildren<QLabel *>(QStringLiteral("ondiraReplyMessage"));
    return replies.isEmpty() ? QString() : replies.last()->text();
}

// Proposal details that arrive when the test gives them.
class HeldDetails : public proposals::ProposalApi
{
public:
    // Only get is played by this class. The other calls drop their callbacks, so anything that
    // waited for one of them would never hear back.
    void list(const QString &, std::function<void(bool, proposals::ListResult, QString)>) override {}
    // Notes the id and the callback side by side, so entry n of answers belongs to entry n of
    // asked. A test can call the entry whenever it likes, even after the dock has moved on to
    // another chat.
    void get(qint64 id, std::function<void(bool, proposals::Detail, QString)> done) override
    {
        asked << id;
        answers << std::move(done);
    }
    void approve(qint64, bool, const QString &, std::function<void(proposals::Reply)>) override {}
    void reject(qint64, const QString &, std::function<void(proposals::Reply)>) override {}
    void restore(qint64, bool, std::function<void(proposals::Reply)>) override {}
    void proposeOldValue(qint64, std::function<void(proposals::Reply)>) override {}
    QList<qint64> asked;
    QList<std::function<void(bool, proposals::Detail, QString)>> answers;
};

// A dock shown over a held chat and held proposal details.
struct HeldDock
{
    ondiratest::HeldChat chat;
    HeldDetails details;
    // Declared last and therefore destroyed first, while the chat and the details it was given
    // pointers to still exist.
    OndiraDockPanel dock;
    HeldDock()
    {
        dock.setClient(&chat);
        dock.setProposalApi(&details);
        dock.setAvailable(true);
        dock.show();
    }
    // The chat's answer, naming these proposals.
    void answer(const QString &content, const QList<qint64> &proposalIds)
    {
        // Calls the dock's handler directly, with no event loop in between. A question has to be
        // asked first, because asking is what fills the chat's handlers.
        ondira::ChatStreamEvent done;
        done.kind = ondira::ChatStreamEvent::Done;
        done.ok = true;
        done.content = content;
        done.proposalIds = proposalIds;
        chat.handlers.onDone(done);
    }
};

} // namespace

class TestOndiraRoad : public QObject
{
    Q_OBJECT

    std::unique_ptr<StandIn> standIn;
    std::unique_ptr<GatewayFixture> gateway;

    // Changes the settings of the gateway that the tests share, so a change lasts beyond the test
    // that made it. The QCOMPARE returns only from this helper: a refused change marks the test as
    // failed, but the caller goes on.
    void settings(const QJsonObject &body)
    {
        QCOMPARE(gateway->call(QStringLiteral("PUT"), QStringLiteral("/api/ai/settings"), body).status, 200);
    }

private slots:
    void initTestCase()
    {
        standIn = std::make_unique<StandIn>();
        QVERIFY(standIn->start());
        const QJsonObject project{
            {"outboundHttp", QJsonObject{{"allow", QJsonArray{"127.0.0.1"}}}},
            // Tag writes are proposed only where tag access is restricted.
            {"defaultTagAccess", "restricted"},
            // Agents are kept in a project.
            {"projects", QJsonArray{QJsonObject{{"name", "Plant"}, {"screens", QJsonArray{}}}}},
            {"providers", QJsonArray{QJsonObject{
                              {"name", "Default"},
                              {"type", "internal"},
                              {"tags", QJsonArray{QJsonObject{{"path", "Line1/Speed"},
                                                              {"type", "memory"},
                                                              {"dataType", "int"},
                                                              {"initialValue", 40}}}}}}}};
        gateway = std::make_unique<GatewayFixture>(project);
        QVERIFY(gateway->start());
        const auto provider = gateway->call(
            QStringLiteral("POST"), QStringLiteral("/api/ai/providers"),
            {{"id", "local1"}, {"name", "Stand-in"}, {"baseUrl", standIn->baseUrl() + "/v1"}, {"model", "m1"},
             {"apiKey", "sk-standin-0123456789abcdefXYZ"}});
        QCOMPARE(provider.status, 201);
        // The proposal test needs both: the assistant itself, and leave for it to propose writes
        // to tags.
        settings({{"features", QJsonObject{{"designerAssist", true}}}, {"proposeTagWrites", true}});
    }

    // One long scenario whose steps build on each other. A look-up is shown and answered, one
    // answer files two writes, the first is approved while the second is selected, the second is
    // rejected, and a new chat clears the cards. The two ids read from the cards are used to the
    // end.
    void chatFilesProposalsApprovedWithThePassword()
    {
        ondira::OndiraClient ondiraClient(gateway->baseUrl(), gateway->token());
        proposals::KestorProposalClient proposalClient(gateway->baseUrl(), gateway->token());
        OndiraDockPanel dock;
        dock.setClient(&ondiraClient);
        dock.setProposalApi(&proposalClient);
        dock.setAvailable(true);
        dock.resize(480, 640);
        dock.show();

        // A look-up, then the answer after a pause long enough to see the look-up's line.
        standIn->script(QJsonArray{
            QJsonObject{{"text", ""}, {"toolCalls", QJsonArray{toolCall("c1", "read_tags", {{"paths", QJsonArray{kSpeed}}})}}},
            QJsonObject{{"deltas", QJsonArray{"Line 1 runs ", "at 40."}}, {"silenceMs", 1500}}});
        ask(dock, QStringLiteral("How fast is line 1?"));
        auto *status = child<QLabel>(&dock, QStringLiteral("ondiraStatus"));
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Ondira is looking something up (read_tags)…"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(lastReply(dock), QStringLiteral("Line 1 runs at 40."), 30000);
        // The answer's text can be complete before the turn is over. The send button coming back
        // is the sign that the dock has finished with it.
        QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(&dock, QStringLiteral("ondiraSendButton"))->isVisible(), 30000);
        // The question and the answer; the tool call in between adds no entry of its own.
        QCOMPARE(dock.conversation().size(), 2);

        // One answer files two writes: two cards.
        standIn->script(QJsonArray{
            QJsonObject{{"text", ""},
                        {"toolCalls", QJsonArray{toolCall("c2", "propose_tag_write",
                                                          {{"path", kSpeed}, {"value", 42}, {"rationale", "faster"}}),
                                                 toolCall("c3", "propose_tag_write",
                                                          {{"path", kSpeed}, {"value", 43}, {"rationale", "faster still"}})}}},
            QJsonObject{{"text", "Filed both for approval."}}});
        ask(dock, QStringLiteral("Speed it up."));
        QTRY_COMPARE_WITH_TIMEOUT(lastReply(dock), QStringLiteral("Filed both for approval."), 30000);
        // The cards need a wait of their own: they appear once the details of each proposal have
        // been read, which happens after the answer has ended.
        QTRY_COMPARE_WITH_TIMEOUT(dock.findChildren<QWidget *>(QStringLiteral("ondiraProposalCard")).size(), 2, 30000);
        QList<qint64> ids;
        for (QWidget *card : dock.findChildren<QWidget *>(QStringLiteral("ondiraProposalCard")))
            ids << card->property("proposalId").toLongLong();
        // Sorted, so that first is the proposal filed first, the one that writes 42. The checks
        // for 42 below rest on ids growing in the order of filing.
        std::sort(ids.begin(), ids.end());
        QVERIFY(ids.first() > 0 && ids.first() != ids.last());

        // Switched on only after both writes are filed; from here on an approval has to come with
        // a password.
        settings({{"requireESignatureToApprove", true}});
        ProposalsDockPanel proposalsDock;
        QStringList asked;
        std::function<void(bool)> confirmed;
        ProposalsDockPanel::Prompts prompts;
        // Only keeps the callback, so the question stays open for as long as the test needs. The
        // password prompt answers at once instead. Both note title and text: entries 0 and 1 of
        // asked belong to this question, 2 and 3 to the password.
        prompts.confirm = [&](const QString &title, const QString &text, std::function<void(bool)> answered) {
            asked << title << text;
            confirmed = std::move(answered);
        };
        prompts.askPassword = [&](const QString &title, const QString &label,
                                  std::function<void(std::optional<QString>)> answered) {
            asked << title << label;
            answered(QStringLiteral("correct horse"));
        };
        proposalsDock.setPrompts(prompts);
        proposalsDock.setClient(&proposalClient);
        proposalsDock.setAvailable(true);
        proposalsDock.show();
        // Both proposals wait in the panel, so there is another one to select while the first is
        // being approved.
        QTRY_COMPARE_WITH_TIMEOUT(proposalsDock.pendingProposals(), 2, 30000);

        // "Open in Proposals" on the card of the first proposal.
        connect(&dock, &OndiraDockPanel::openProposalRequested, &proposalsDock, &ProposalsDockPanel::selectProposal);
        for (QWidget *card : dock.findChildren<QWidget *>(QStringLiteral("ondiraProposalCard")))
            if (card->property("proposalId").toLongLong() == ids.first())
                QTest::mouseClick(child<QPushButton>(card, QStringLiteral("ondiraProposalOpenButton")), Qt::LeftButton);
        auto *approve = child<QPushButton>(&proposalsDock, QStringLiteral("proposalApproveButton"));
        QTRY_VERIFY_WITH_TIMEOUT(approve->isVisible(), 30000);
        // The click on the card reached the panel through the connected signal and selected the
        // card's own proposal.
        QCOMPARE(proposalsDock.selectedProposalId(), ids.first());
        QTest::mouseClick(approve, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(bool(confirmed), 30000);
        // While the question is open the engineer selects the other proposal: the approval
        // still goes to the one it was asked about.
        proposalsDock.selectProposal(ids.last());
        // The meta line starts with the number of the proposal on show, so this waits until the
        // other one's details are really on screen. Answering earlier would not prove that the
        // approval keeps to its own proposal.
        QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>(&proposalsDock, QStringLiteral("proposalMeta"))
                                     ->text()
                                     .startsWith(QStringLiteral("#%1 ").arg(ids.last())),
                                 30000);
        // The variable is emptied before the callback runs, so a new question asked from inside
        // the callback could store its own answer there without having it wiped afterwards.
        std::exchange(confirmed, {})(true);
        auto *line = child<QLabel>(&proposalsDock, QStringLiteral("proposalsStatus"));
        QTRY_COMPARE_WITH_TIMEOUT(line->text(), QStringLiteral("Approved and applied."), 30000);
        // The approval does not pull the selection back to the proposal it acted on.
        QCOMPARE(proposalsDock.selectedProposalId(), ids.last());
        QCOMPARE(asked.value(0), QStringLiteral("Approve proposal #%1").arg(ids.first()));
        QVERIFY2(asked.value(1).startsWith(QStringLiteral("This will write 42 to ")), qPrintable(asked.value(1)));
        QCOMPARE(asked.value(2), QStringLiteral("Approve with your password"));

        // The address is the encoded form of [DEFAULT]Line1/Speed. The write was filed under
        // [default], so the provider's name is matched without regard to case.
        const auto tag = gateway->call(QStringLiteral("GET"), QStringLiteral("/api/tags/%5BDEFAULT%5DLine1%2FSpeed"));
        QCOMPARE(tag.json().value("value").toInt(), 42);
        const auto first = gateway->call(QStringLiteral("GET"), QStringLiteral("/api/ai/proposals/%1").arg(ids.first()));
        // The signed mark shows that the password travelled with the approval; the prompt alone
        // would only show that it was asked for.
        const QJsonObject result = first.json().value("proposal").toObject().value("result").toObject();
        QCOMPARE(first.json().value("proposal").toObject().value("state").toString(), QStringLiteral("approved"));
        QCOMPARE(result.value("signed").toBool(), true);
        const auto other = gateway->call(QStringLiteral("GET"), QStringLiteral("/api/ai/proposals/%1").arg(ids.last()));
        QCOMPARE(other.json().value("proposal").toObject().value("state").toString(), QStringLiteral("pending"));

        // The other one is rejected with a reason.
        prompts.askReason = [](std::function<void(std::optional<QString>)> answered) { answered(QStringLiteral("too fast")); };
        proposalsDock.setPrompts(prompts);
        proposalsDock.selectProposal(ids.last());
        auto *reject = child<QPushButton>(&proposalsDock, QStringLiteral("proposalRejectButton"));
        // Waits for the button and the selection together, so that the click cannot act on a
        // proposal that was selected before.
        QTRY_VERIFY_WITH_TIMEOUT(reject->isVisible() && proposalsDock.selectedProposalId() == ids.last(), 30000);
        QTest::mouseClick(reject, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(line->text(), QStringLiteral("Rejected."), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(proposalsDock.pendingProposals(), 0, 30000);
        // Put back, because the gateway goes on to serve the tests that follow.
        settings({{"requireESignatureToApprove", false}});

        // A preview read meanwhile opens only while its card is still shown.
        QVERIFY(dock.showsProposal(ids.first()) && dock.showsProposal(ids.last()));
        // One above the highest id of this chat, so no card here can have it.
        QVERIFY(!dock.showsProposal(ids.last() + 1));
        dock.newChat();
        QVERIFY(!dock.showsProposal(ids.first()) && !dock.showsProposal(ids.last()));
    }

    // The details of an answer's proposals come in after it ended: after "New chat" (also what
    // a new sign-in does) they belong to a conversation that is gone and show no card.
    void proposalCardsStayInTheirChat_data()
    {
        // The same late answer is given in both rows; only a new chat started before it makes the
        // difference between one card and none.
        QTest::addColumn<bool>("newChat");
        QTest::addColumn<int>("cards");
        QTest::newRow("same chat") << false << 1;
        QTest::newRow("after a new chat") << true << 0;
    }
    void proposalCardsStayInTheirChat()
    {
        QFETCH(bool, newChat);
        HeldDock held;
        // The names refer to the members of HeldDock in the order of their declaration: chat,
        // details, dock. They are references, so changes act on the held objects themselves.
        auto &[chat, details, dock] = held;
        ask(dock, QStringLiteral("Speed it up."));
        QVERIFY(chat.handlers.onDone);
        held.answer(QStringLiteral("Filed for approval."), {7});
        // The details have been asked for by the time the answer's handler returns, but their
        // answer is held back until the test calls it.
        QCOMPARE(details.asked, (QList<qint64>{7}));
        if (newChat)
            dock.newChat();
        proposals::Detail detail;
        detail.summary.id = 7;
        detail.summary.kind = QStringLiteral("tagWrite");
        detail.summary.target = kSpeed;
        details.answers.first()(true, detail, QString());
        QFETCH(int, cards);
        // Needs no wait: the card is made, or not, while the callback runs.
        QCOMPARE(dock.findChildren<QWidget *>(QStringLiteral("ondiraProposalCard")).size(), cards);
        // A card is shown once its layout has run.
        QTRY_COMPARE_WITH_TIMEOUT(dock.showsProposal(7), cards == 1, 30000);
    }

    // The ids an answer names are the gateway's: each is asked for once, none that is no id, and
    // only so many, however long the list.
    void proposalIdsAreAskedForOnceAndBounded()
    {
        HeldDock held;
        auto &[chat, details, dock] = held;
        ask(dock, QStringLiteral("File them all."));
        QVERIFY(chat.handlers.onDone);
        // One list covers three rules: 0 and -4 are no ids, 5 stands here twice, and it turns up
        // once more in the run from 1 to 100000.
        QList<qint64> ids{0, -4, 5, 5};
        for (qint64 id = 1; id <= 100000; ++id)
            ids << id;
        held.answer(QStringLiteral("Filed."), ids);
        // The order of first mention is kept, so 5 leads and 1, 2, 3, 4, 6 follow. The loop skips
        // 5, as it is counted already, and stops at kMaxProposalCards entries in all.
        QList<qint64> expected{5};
        for (qint64 id = 1; expected.size() < OndiraDockPanel::kMaxProposalCards; ++id)
            if (id != 5)
                expected << id;
        QCOMPARE(details.asked, expected);
    }

    void switchedOffAssistantShowsThePlaceholder()
    {
        settings({{"features", QJsonObject{{"designerAssist", false}}}});
        ondira::OndiraClient client(gateway->baseUrl(), gateway->token());
        OndiraDockPanel dock;
        dock.setClient(&client);
        // The dock is told that the assistant is available although the gateway has it switched
        // off, so it can learn of the refusal only from the answer to its question.
        dock.setAvailable(true);
        dock.show();
        ask(dock, QStringLiteral("Hello?"));
        auto *placeholder = child<QWidget>(&dock, QStringLiteral("ondiraNoAccess"));
        QTRY_VERIFY_WITH_TIMEOUT(placeholder->isVisible(), 30000);
        QStringList texts;
        // The texts are gathered from all labels of the placeholder, so the test does not depend
        // on which of them holds the title and which the reason.
        for (QLabel *label : placeholder->findChildren<QLabel *>())
            texts << label->text();
        QVERIFY2(texts.contains(QStringLiteral("Ondira is not available")), qPrintable(texts.join('|')));
        QVERIFY2(texts.join('|').contains(QStringLiteral("switched off")), qPrintable(texts.join('|')));
        // Shown again, the conversation is back with its question.
        dock.onShown();
        QVERIFY(child<QWidget>(&dock, QStringLiteral("ondiraContent"))->isVisible());
        // Only the question is there: a refused turn leaves no answer in the history.
        QCOMPARE(dock.conversation().size(), 1);
        settings({{"features", QJsonObject{{"designerAssist", true}}}});
    }

    void assistSuggestionIsOneUndoStep()
    {
        settings({{"features", QJsonObject{{"designerAssist", true}}}});
        ondira::OndiraClient client(gateway->baseUrl(), gateway->token());
        // The controller is not handed a client; the shared context supplies it together with the
        // right to use it. The context is reset at the end because the client is a local of this
        // test and the pointer to it would be left behind.
        ondira::ondiraContext() = ondira::OndiraContext{&client, true};
        QWidget window;
        auto *edit = new QPlainTextEdit(&window);
        // The missing bracket gives the assistant something to mend. The final line feed matters
        // too, since undo has to bring it back.
        const QString broken = QStringLiteral("x = 1\nprint(x\n");
        edit->setPlainText(broken);
        ondira::AssistController *assist = ondira::attachAssist(edit, {ondira::AssistEditorKind::Script, {}, {}, {}});
        std::optional<ondira::AssistReview> reviewed;
        // Takes the place of the review window: notes what would be shown and accepts at once, so
        // the suggestion goes straight into the editor.
        assist->reviewSuggestion = [&](const ondira::AssistReview &review, std::function<void(bool)> decided) {
            reviewed = review;
            decided(true);
        };
        // Notices and problems both land here. The wait below ends on either a review or a
        // complaint, so a failure shows the complaint and does not run into the timeout.
        QStringList said;
        assist->showNotice = [&](const QString &text) { said << text; };
        assist->showProblems = [&](const QString &title, const QStringList &lines) { said << title << lines; };
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        // A widget gets the focus only in an active window, and neither step need take effect at
        // once, hence the wait for hasFocus before the key is sent.
        QApplication::setActiveWindow(&window);
        edit->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(edit->hasFocus(), 30000);

        // The model wraps the code in a sentence and a fenced block. Only what stands inside the
        // fence may reach the editor.
        standIn->script(QJsonArray{QJsonObject{{"text", "Here:\n```python\nx = 1\nprint(x)\n```"}}});
        QTest::keyClick(edit, Qt::Key_F, Qt::ControlModifier | Qt::AltModifier);
        // Busy as soon as the key has been handled, before the gateway can have answered.
        QVERIFY(assist->isBusy());
        QTRY_VERIFY_WITH_TIMEOUT(reviewed.has_value() || !said.isEmpty(), 30000);
        QVERIFY2(said.isEmpty(), qPrintable(said.join('|')));
        QCOMPARE(reviewed->title, QStringLiteral("Fix"));
        QCOMPARE(edit->toPlainText(), QStringLiteral("x = 1\nprint(x)"));
        // A single undo has to bring back the whole text. Had the suggestion gone in as a removal
        // and an insertion with an undo step each, something in between would stand here.
        edit->undo();
        QCOMPARE(edit->toPlainText(), broken);
        ondira::ondiraContext() = ondira::OndiraContext{};
    }

    // A scripted answer goes to the next question, not the reply an earlier script left
    // queued for a question that never reached the model.
    void aScriptedAnswerGoesToTheNextQuestion()
    {
        ondira::OndiraClient ondiraClient(gateway->baseUrl(), gateway->token());
        OndiraDockPanel dock;
        dock.setClient(&ondiraClient);
        dock.setAvailable(true);
        dock.resize(480, 640);
        dock.show();
        // Two scripts with no question between them: the second has to replace the first, not line
        // up behind it.
        standIn->script(QJsonArray{QJsonObject{{"text", "Left over."}}});
        standIn->script(QJsonArray{QJsonObject{{"text", "Fresh."}}});
        ask(dock, QStringLiteral("Which one?"));
        QTRY_COMPARE_WITH_TIMEOUT(dock.conversation().size(), 2, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(&dock, QStringLiteral("ondiraSendButton"))->isVisible(), 30000);
        QCOMPARE(lastReply(dock), QStringLiteral("Fresh."));
    }

    void summaryOfATagFolder()
    {
        settings({{"features", QJsonObject{{"summaries", true}}}});
        ondira::OndiraClient client(gateway->baseUrl(), gateway->token());
        // The context is still empty here, so the call gives null and opens no window. That
        // depends on earlier tests having reset the context.
        QVERIFY(!ondira::showOndiraSummary(nullptr, QStringLiteral("tagFolder"), QStringLiteral("[DEFAULT]Line1")));
        ondira::ondiraContext() = ondira::OndiraContext{&client, true};
        standIn->script(QJsonArray{QJsonObject{{"text", "Line 1 holds one speed tag at 42."}}});
        // A QPointer, because the window is deleted once it is closed. The pointer then turns
        // null, and the wait after close() depends on that.
        QPointer<QWidget> dialog = ondira::showOndiraSummary(nullptr, QStringLiteral("tagFolder"), QStringLiteral("[DEFAULT]Line1"));
        QVERIFY(dialog);
        QCOMPARE(child<QLabel>(dialog, QStringLiteral("ondiraSummaryTitle"))->text(),
                 QStringLiteral("Tag folder: [DEFAULT]Line1"));
        auto *status = child<QLabel>(dialog, QStringLiteral("ondiraSummaryStatus"));
        QTRY_VERIFY2_WITH_TIMEOUT(status->text().startsWith(QStringLiteral("Generated ")), qPrintable(status->text()), 30000);
        QVERIFY2(child<QPlainTextEdit>(dialog, QStringLiteral("ondiraSummaryText"))->toPlainText().contains(QStringLiteral("42")),
                 qPrintable(status->text()));
        // The second ask comes from the gateway's cache; Refresh asks afresh.
        QTest::mouseClick(child<QPushButton>(dialog, QStringLiteral("ondiraSummaryRefresh")), Qt::LeftButton);
        // The status changes during the click itself. Without this step the next wait could be
        // satisfied by the "Generated" line of the first summary.
        QCOMPARE(status->text(), QStringLiteral("Summarizing…"));
        QTRY_VERIFY_WITH_TIMEOUT(status->text().startsWith(QStringLiteral("Generated ")), 30000);
        dialog->close();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 30000);
        ondira::ondiraContext() = ondira::OndiraContext{};
    }

    void agentSavedAndRunFromTheEditor()
    {
        settings({{"features", QJsonObject{{"agents", true}}}});
        ondira::AgentClient client(gateway->baseUrl(), gateway->token());
        auto *editor = new ondira::AgentEditorDialog(&client, ondira::agents::AgentDef{}, true);
        // Keeps ownership with the test, since the form is made without a parent and is not set to
        // delete itself.
        std::unique_ptr<ondira::AgentEditorDialog> owner(editor);
        // The names the form must not use again. No agent called "taken" is on the gateway, so the
        // refusal below is the form's own.
        editor->existingNames = {QStringLiteral("taken")};
        editor->show();
        child<QLineEdit>(editor, QStringLiteral("agentEd_name"))->setText(QStringLiteral("taken"));
        child<QPlainTextEdit>(editor, QStringLiteral("agentEd_instructions"))->setPlainText(QStringLiteral("Check line 1."));
        auto *kind = child<QComboBox>(editor, QStringLiteral("agentEd_triggerKind"));
        // The trigger is chosen by the data of its item, so neither the order of the list nor the
        // words shown matter.
        kind->setCurrentIndex(kind->findData(QStringLiteral("manual")));
        child<QCheckBox>(editor, QStringLiteral("agentEd_output_report"))->setChecked(true);
        // The gateway runs only an agent that is switched on, also by hand.
        child<QCheckBox>(editor, QStringLiteral("agentEd_enabled"))->setChecked(true);
        std::optional<bool> saved;
        editor->save([&](bool ok) { saved = ok; });
        // The answer is there when save returns, because the form refused the name without asking
        // the gateway.
        QCOMPARE(saved, std::optional<bool>(false));
        QVERIFY(child<QLabel>(editor, QStringLiteral("agentEd_errors"))
                    ->text()
                    .startsWith(QStringLiteral("An agent named \"taken\" already exists. Nothing was saved.")));

        child<QLineEdit>(editor, QStringLiteral("agentEd_name"))->setText(QStringLiteral("line-check"));
        // Cleared first, as the false left by the refused save would end the next wait at once.
        saved.reset();
        editor->save([&](bool ok) { saved = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(saved.has_value(), 30000);
        QVERIFY2(*saved, qPrintable(child<QLabel>(editor, QStringLiteral("agentEd_errors"))->text()));
        // Once stored, the agent is known by its name, so the field is locked and a later save
        // cannot create a second agent from this form.
        QVERIFY(!child<QLineEdit>(editor, QStringLiteral("agentEd_name"))->isEnabled());
        QJsonObject stored;
        for (const QJsonValue &agent :
             gateway->call(QStringLiteral("GET"), QStringLiteral("/api/ai/agents")).json().value("agents").toArray())
            if (agent.toObject().value("name").toString() == QLatin1String("line-check"))
                stored = agent.toObject();
        QCOMPARE(stored.value("trigger").toObject().value("kind").toString(), QStringLiteral("manual"));
        QCOMPARE(stored.value("outputs").toArray(), QJsonArray{"report"});
        QCOMPARE(stored.value("instructions").toString(), QStringLiteral("Check line 1."));

        // Scripted before the click, because the run calls the model without any further step of
        // the test.
        standIn->script(QJsonArray{QJsonObject{{"text", "Line 1 looks fine."}}});
        QTest::mouseClick(child<QPushButton>(editor, QStringLiteral("agentEd_run")), Qt::LeftButton);
        QPointer<QWidget> run;
        auto *errors = child<QLabel>(editor, QStringLiteral("agentEd_errors"));
        // The run window is looked for by name among the program's top-level windows. The lambda
        // gives null until it has opened, and the QPointer keeps the window found. If none opens,
        // the form's error line is printed.
        QTRY_VERIFY2_WITH_TIMEOUT((run = [] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("agentRunDialog"))
                    return w;
            return static_cast<QWidget *>(nullptr);
        }()),
                                  qPrintable(errors->text()), 30000);
        auto *status = child<QLabel>(run, QStringLiteral("agentRun_status"));
        // One step, since the scripted answer is plain text and calls no tool.
        QTRY_VERIFY2_WITH_TIMEOUT(status->text().startsWith(QStringLiteral("Succeeded · 1 step(s) · ")),
                                  qPrintable(status->text()), 30000);
        QVERIFY(child<QPlainTextEdit>(run, QStringLiteral("agentRun_output"))->toPlainText().contains(QStringLiteral("fine")));
        run->close();
    }

    // A stored agent saved after another field was edited keeps its instructions as the gateway
    // holds them: the text box's own reading turned no-break spaces into spaces and a line
    // separator into a line break, and the save wrote them back so.
    void aSavedAgentKeepsItsInstructionsWhole()
    {
        settings({{"features", QJsonObject{{"agents", true}}}});
        const QString instructions = QStringLiteral("Keep the tank at 5\u00a0°C.\u2028Report any drift.");
        // Division by 100 leaves the class of the status: 200 and 201 both give 2, so it does not
        // matter whether the agent was new.
        QCOMPARE(gateway
                     ->call(QStringLiteral("PUT"), QStringLiteral("/api/ai/agents/keep-text"),
                            {{"name", "keep-text"},
                             {"trigger", QJsonObject{{"kind", "manual"}}},
                             {"instructions", instructions},
                             {"outputs", QJsonArray{"report"}}})
                     .status
                     / 100,
                 2);
        const QJsonObject stored = gateway->call(QStringLiteral("GET"), QStringLiteral("/api/ai/agents/keep-text")).json();
        // Makes sure that the gateway itself kept the special characters. If they differ after the
        // save below, the form changed them.
        QCOMPARE(stored.value("instructions").toString(), instructions);
        ondira::AgentClient client(gateway->baseUrl(), gateway->token());
        auto *editor = new ondira::AgentEditorDialog(&client, ondira::agents::AgentDef::fromJson(stored), false);
        std::unique_ptr<ondira::AgentEditorDialog> owner(editor);
        editor->show();
        // An edit to another field gives the form something to save while the box with the
        // instructions is never touched.
        child<QSpinBox>(editor, QStringLiteral("agentEd_maxSteps"))->setValue(4);
        std::optional<bool> saved;
        editor->save([&](bool ok) { saved = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(saved.has_value(), 30000);
        QVERIFY2(*saved, qPrintable(child<QLabel>(editor, QStringLiteral("agentEd_errors"))->text()));
        const QJsonObject after = gateway->call(QStringLiteral("GET"), QStringLiteral("/api/ai/agents/keep-text")).json();
        // The new step count shows that the save really reached the gateway, so unchanged
        // instructions cannot be put down to nothing having been sent.
        QCOMPARE(after.value("maxSteps").toInt(), 4);
        QCOMPARE(after.value("instructions").toString(), instructions);
    }

    // Run now, and the form closed before the gateway answered its save: the save is kept, but
    // the run is called off with the form.
    void aRunAskedForByAClosedFormIsCalledOff()
    {
        settings({{"features", QJsonObject{{"agents", true}}}});
        ondira::AgentClient client(gateway->baseUrl(), gateway->token());
        // Takes the place of the message boxes and keeps their titles, so a test can both answer a
        // question and show that none was asked.
        tessantest::ScriptedPrompts prompts;
        // Parent of the form and longer-lived than it. The search for a run window at the end goes
        // through this window's children.
        QWidget window;
        QPointer<ondira::AgentEditorDialog> editor = new ondira::AgentEditorDialog(&client, {}, true, &window);
        editor->setAttribute(Qt::WA_DeleteOnClose);
        editor->show();
        child<QLineEdit>(editor, QStringLiteral("agentEd_name"))->setText(QStringLiteral("run-then-closed"));
        child<QPlainTextEdit>(editor, QStringLiteral("agentEd_instructions"))->setPlainText(QStringLiteral("Check line 1."));
        auto *kind = child<QComboBox>(editor, QStringLiteral("agentEd_triggerKind"));
        kind->setCurrentIndex(kind->findData(QStringLiteral("manual")));
        child<QCheckBox>(editor, QStringLiteral("agentEd_output_report"))->setChecked(true);
        child<QCheckBox>(editor, QStringLiteral("agentEd_enabled"))->setChecked(true);
        bool listed = false;
        editor->onSaved = [&](const ondira::agents::AgentDef &) { listed = true; };
        QTest::mouseClick(child<QPushButton>(editor, QStringLiteral("agentEd_run")), Qt::LeftButton);
        // The form is closed before the event loop has run again, so the answer to the save that
        // the click started cannot have been handled yet.
        editor->close();
        QTRY_VERIFY_WITH_TIMEOUT(!editor, 30000);
        // The run would be asked for in the same turn as the save's answer.
        QTRY_VERIFY_WITH_TIMEOUT(listed, 30000);
        QVERIFY(!window.findChild<QWidget *>(QStringLiteral("agentRunDialog")));
        // Closing the form called off only the run; the agent itself is stored.
        QCOMPARE(gateway->call(QStringLiteral("GET"), QStringLiteral("/api/ai/agents/run-then-closed")).status, 200);
        QCOMPARE(prompts.messageTitles(), QStringList{});
    }

    // Each tick of the run's poll used to send another request and drop the answers of the
    // earlier ones: a gateway slower than the tick never had an answer shown.
    void aSlowGatewayStillShowsTheRun()
    {
        // A relay between client and gateway. It can hold answers back, which plays a slow
        // gateway, and it counts the requests that start with given words.
        ostrel::tessan::test::CountingProxy proxy(gateway->port());
        ondira::AgentClient client(proxy.baseUrl(), gateway->token());
        // Has to come before the dialog is made, so that the answer to its very first poll is
        // held.
        proxy.holdReplies(true);
        // No run with this number was started here. The test needs only some answer that replaces
        // "Starting…", and a refusal does for that.
        std::unique_ptr<ondira::AgentRunDialog> run(new ondira::AgentRunDialog(&client, QStringLiteral("gone"), 987654));
        run->show();
        const QString poll = QStringLiteral("GET /api/ai/agents/runs/987654");
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(poll), 1, 30000);
        // Two ticks while the first answer waits in the relay.
        run->refresh();
        run->refresh();
        proxy.holdReplies(false);
        auto *status = child<QLabel>(run.get(), QStringLiteral("agentRun_status"));
        QTRY_VERIFY_WITH_TIMEOUT(status->text() != QStringLiteral("Starting…"), 30000);
        // Still 1: neither refresh sent a request while one was open. Had each sent its own, the
        // count would be 3.
        QCOMPARE(proxy.count(poll), 1);
    }

    void userToolSavedTestedAndNeverReplacesAnother()
    {
        const QString keptSource = QStringLiteral("def handle(args, ostrel):\n    return {\"kept\": 1}\n");
        // Status 201 says that the tool was created, so the name was still free and the source
        // read back below is this one.
        QCOMPARE(gateway
                     ->call(QStringLiteral("PUT"), QStringLiteral("/api/ai/tools/user/taken"),
                            {{"description", "Already here."}, {"class", "read"}, {"source", keptSource}})
                     .status,
                 201);
        ondira::AgentClient client(gateway->baseUrl(), gateway->token());
        auto *editor = new ondira::UserToolEditorDialog(&client, ondira::usertools::UserToolDef{}, true);
        std::unique_ptr<ondira::UserToolEditorDialog> owner(editor);
        // As the window does: the names of the gateway's list.
        for (const QJsonValue &tool :
             gateway->call(QStringLiteral("GET"), QStringLiteral("/api/ai/tools/user")).json().value("tools").toArray())
            editor->existingNames << tool.toObject().value("name").toString();
        editor->show();
        auto *errors = child<QLabel>(editor, QStringLiteral("userToolEd_errors"));
        child<QLineEdit>(editor, QStringLiteral("userToolEd_name"))->setText(QStringLiteral("taken"));
        child<QLineEdit>(editor, QStringLiteral("userToolEd_description"))->setText(QStringLiteral("Tank level."));
        auto *source = child<QPlainTextEdit>(editor, QStringLiteral("userToolEd_source"));
        source->setPlainText(QStringLiteral("def handle(args, ostrel):\n    return {\"level\": 3}\n"));
        std::optional<bool> saved;
        editor->save([&](bool ok) { saved = ok; });
        // Refused by the form itself from the list of names, hence no wait. Reading the tool back
        // then shows that its source was left alone.
        QCOMPARE(saved, std::optional<bool>(false));
        QVERIFY2(errors->text().startsWith(QStringLiteral("A tool named \"taken\" already exists. Nothing was saved.")),
                 qPrintable(errors->text()));
        QCOMPARE(gateway->call(QStringLiteral("GET"), QStringLiteral("/api/ai/tools/user/taken")).json().value("source").toString(),
                 keptSource);

        // Test saves first, then runs the stored handler in the gateway's Python.
        child<QLineEdit>(editor, QStringLiteral("userToolEd_name"))->setText(QStringLiteral("tank_summary"));
        auto *result = child<QPlainTextEdit>(editor, QStringLiteral("userToolEd_result"));
        QTest::mouseClick(child<QPushButton>(editor, QStringLiteral("userToolEd_test")), Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(result->toPlainText().startsWith(QStringLiteral("OK (")),
                                  qPrintable(errors->text() + result->toPlainText()), 30000);
        QVERIFY(result->toPlainText().contains(QStringLiteral(" bytes)\n")));
        QVERIFY(result->toPlainText().contains(QStringLiteral("level")));
        // The locked name and the visible delete button are the form's signs of a stored tool,
        // though only Test was clicked and not Save.
        QVERIFY(!child<QLineEdit>(editor, QStringLiteral("userToolEd_name"))->isEnabled());
        QVERIFY(child<QPushButton>(editor, QStringLiteral("userToolEd_delete"))->isVisible());

        source->setPlainText(QStringLiteral("def handle(args, ostrel):\n    raise ValueError(\"boom\")\n"));
        QTest::mouseClick(child<QPushButton>(editor, QStringLiteral("userToolEd_test")), Qt::LeftButton);
        // An error raised in the handler is a result of the test run and not of the form, so it
        // shows in the result box as FAILED.
        QTRY_VERIFY2_WITH_TIMEOUT(result->toPlainText().startsWith(QStringLiteral("FAILED (")),
                                  qPrintable(errors->text() + result->toPlainText()), 30000);

        // The form passes from the unique_ptr to its own deletion on close, set below. If the
        // unique_ptr kept it, it would be deleted twice.
        QPointer<ondira::UserToolEditorDialog> open(owner.release());
        std::optional<ondira::usertools::UserToolDef> removed;
        // Set only now, so removed hears of the deletion and not of the saves that the two test
        // runs made.
        open->onSaved = [&](const ondira::usertools::UserToolDef &def) { removed = def; };
        open->setAttribute(Qt::WA_DeleteOnClose);
        // Delete asks first; No keeps the tool on the gateway and the form open.
        tessantest::ScriptedPrompts prompts;
        // The answers are used in the order given: No for the first click on Delete, Yes for the
        // second. The check of drained() below shows that both were taken.
        prompts.answer(QMessageBox::No).answer(QMessageBox::Yes);
        QTest::mouseClick(child<QPushButton>(open, QStringLiteral("userToolEd_delete")), Qt::LeftButton);
        QCOMPARE(prompts.messageTitles(), QStringList{QStringLiteral("Delete MCP tool")});
        // After No the form is open, and the owner has not been told of anything.
        QVERIFY(open && !removed);
        QCOMPARE(gateway->call(QStringLiteral("GET"), QStringLiteral("/api/ai/tools/user/tank_summary")).status, 200);
        QVERIFY(child<QPushButton>(open, QStringLiteral("userToolEd_delete"))->isEnabled());
        QTest::mouseClick(child<QPushButton>(open, QStringLiteral("userToolEd_delete")), Qt::LeftButton);
        QVERIFY(prompts.drained());
        QTRY_VERIFY_WITH_TIMEOUT(!open, 30000);
        // A deletion reaches the owner through the same callback as a save; a definition without a
        // name is what marks it.
        QVERIFY(removed && removed->name.isEmpty());
        QCOMPARE(gateway->call(QStringLiteral("GET"), QStringLiteral("/api/ai/tools/user/tank_summary")).status, 404);
    }

    // Close, Escape or the close button with an edit the gateway lacks asks first: Cancel to
    // the question keeps the form and the edit, Discard closes it; an untouched or just
    // saved form closes without a word.
    void formEditsAreKeptUntilDiscarded_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("how");
        QTest::newRow("agent, Escape") << "agent" << "escape";
        QTest::newRow("agent, Close") << "agent" << "close";
        QTest::newRow("tool, Escape") << "tool" << "escape";
        QTest::newRow("tool, window close") << "tool" << "window";
    }

    void formEditsAreKeptUntilDiscarded()
    {
        QFETCH(QString, form);
        QFETCH(QString, how);
        settings({{"features", QJsonObject{{"agents", true}}}});
        ondira::AgentClient client(gateway->baseUrl(), gateway->token());
        const bool agent = form == QLatin1String("agent");
        const QString prefix = agent ? QStringLiteral("agentEd") : QStringLiteral("userToolEd");
        // Makes a new form that deletes itself on closing. The QPointer turns null with it, which
        // is how the checks below see that the form really went.
        const auto open = [&]() -> QPointer<QDialog> {
            QDialog *editor = agent ? static_cast<QDialog *>(new ondira::AgentEditorDialog(&client, {}, true))
                                    : new ondira::UserToolEditorDialog(&client, {}, true);
            editor->setAttribute(Qt::WA_DeleteOnClose);
            editor->show();
            return editor;
        };
        const auto type = [&](QDialog *editor, const QString &text, const QString &name = QStringLiteral("kept")) {
            // The name is built from the row, as in kept_agent_escape, so the rows do not meet
            // each other's definitions on the shared gateway. Typing into a saved form writes the
            // same name again and changes only the text.
            child<QLineEdit>(editor, prefix + QStringLiteral("_name"))->setText(QStringLiteral("%1_%2_%3").arg(name, form, how));
            if (agent) {
                child<QPlainTextEdit>(editor, QStringLiteral("agentEd_instructions"))->setPlainText(text);
                auto *kind = child<QComboBox>(editor, QStringLiteral("agentEd_triggerKind"));
                kind->setCurrentIndex(kind->findData(QStringLiteral("manual")));
                child<QCheckBox>(editor, QStringLiteral("agentEd_output_report"))->setChecked(true);
            } else {
                child<QLineEdit>(editor, QStringLiteral("userToolEd_description"))->setText(QStringLiteral("Looks."));
                child<QPlainTextEdit>(editor, QStringLiteral("userToolEd_source"))
                    ->setPlainText(QStringLiteral("def handle(args, ostrel):\n    return {\"t\": \"%1\"}\n").arg(text));
            }
        };
        // Escape ends in QDialog::reject and close() in a close event, which are separate paths
        // through the dialog. Each way out has to lead to the same question.
        const auto leave = [&](QDialog *editor) {
            if (how == QLatin1String("escape"))
                QTest::keyClick(editor, Qt::Key_Escape);
            else if (how == QLatin1String("close"))
                QTest::mouseClick(child<QPushButton>(editor, prefix + QStringLiteral("_close")), Qt::LeftButton);
            else
                editor->close();
        };

        // Made before the first form, so a question asked for an untouched one would show up in
        // the titles.
        tessantest::ScriptedPrompts prompts;
        QPointer<QDialog> untouched = open();
        leave(untouched);
        QTRY_VERIFY_WITH_TIMEOUT(!untouched, 30000);
        QCOMPARE(prompts.messageTitles(), QStringList{});

        QPointer<QDialog> editor = open();
        type(editor, QStringLiteral("first"));
        leave(editor);
        // No answer was lined up for this question. The form stays open, so a question without one
        // counts as Cancel here.
        QCOMPARE(prompts.messageTitles(), QStringList{"Discard changes?"});
        QVERIFY(editor && editor->isVisible());
        QVERIFY(child<QLineEdit>(editor, prefix + QStringLiteral("_name"))->text().startsWith(QLatin1String("kept_")));

        // Saved, it closes at once; edited again, it asks again, and Discard closes it.
        std::optional<bool> saved;
        // save belongs to each of the two form classes and not to QDialog, so the pointer has to
        // be cast back to the class that open() made for this row.
        if (agent)
            static_cast<ondira::AgentEditorDialog *>(editor.data())->save([&](bool ok) { saved = ok; });
        else
            static_cast<ondira::UserToolEditorDialog *>(editor.data())->save([&](bool ok) { saved = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(saved.has_value(), 30000);
        QVERIFY2(*saved, qPrintable(child<QLabel>(editor, prefix + QStringLiteral("_errors"))->text()));
        type(editor, QStringLiteral("second"));
        // Lined up before leaving, because the question is asked and answered while the key or
        // click is being handled.
        prompts.answer(QMessageBox::Discard);
        leave(editor);
        // The titles add up over the whole test: one from the attempt that was cancelled, one from
        // this. The save in between asked nothing.
        QCOMPARE(prompts.messageTitles(), (QStringList{"Discard changes?", "Discard changes?"}));
        QTRY_VERIFY_WITH_TIMEOUT(!editor, 30000);

        // A new form under a name of its own: one held on the gateway already is not taken over.
        QPointer<QDialog> reopened = open();
        type(reopened, QStringLiteral("first"), QStringLiteral("again"));
        QTest::mouseClick(child<QPushButton>(reopened, prefix + QStringLiteral("_save")), Qt::LeftButton);
        // The locked name field is the sign that the save was answered. The click on Save gives
        // the test no callback to wait for.
        QTRY_VERIFY_WITH_TIMEOUT(!child<QLineEdit>(reopened, prefix + QStringLiteral("_name"))->isEnabled(), 30000);
        leave(reopened);
        QTRY_VERIFY_WITH_TIMEOUT(!reopened, 30000);
        // Still the two from before: the form just saved closed without a third question.
        QCOMPARE(prompts.messageTitles().size(), 2);
        QVERIFY(prompts.drained());
    }

    // Two new forms opened before either was saved know the same names; the second one saved
    // under the first one's name used to replace it on the gateway without a word.
    void aNewFormNeverReplacesADefinitionMadeMeanwhile_data()
    {
        QTest::addColumn<bool>("agent");
        QTest::newRow("agent") << true;
        QTest::newRow("tool") << false;
    }

    void aNewFormNeverReplacesADefinitionMadeMeanwhile()
    {
        QFETCH(bool, agent);
        settings({{"features", QJsonObject{{"agents", true}}}});
        ondira::AgentClient client(gateway->baseUrl(), gateway->token());
        const QString prefix = agent ? QStringLiteral("agentEd") : QStringLiteral("userToolEd");
        // Agents and tools have different rules for names: a tool's may hold only small letters,
        // digits and underscores, so it cannot take the hyphen.
        const QString name = agent ? QStringLiteral("twin-watch") : QStringLiteral("twin_watch");
        const QString path = (agent ? QStringLiteral("/api/ai/agents/") : QStringLiteral("/api/ai/tools/user/")) + name;
        // The form is given no list of existing names, so it cannot refuse the name by itself. The
        // refusal of the second save has to come from what the gateway holds.
        const auto open = [&](const QString &text) {
            QDialog *editor = agent ? static_cast<QDialog *>(new ondira::AgentEditorDialog(&client, {}, true))
                                    : new ondira::UserToolEditorDialog(&client, {}, true);
            editor->show();
            child<QLineEdit>(editor, prefix + QStringLiteral("_name"))->setText(name);
            if (agent) {
                child<QPlainTextEdit>(editor, QStringLiteral("agentEd_instructions"))->setPlainText(text);
                auto *kind = child<QComboBox>(editor, QStringLiteral("agentEd_triggerKind"));
                kind->setCurrentIndex(kind->findData(QStringLiteral("manual")));
                child<QCheckBox>(editor, QStringLiteral("agentEd_output_report"))->setChecked(true);
            } else {
                child<QLineEdit>(editor, QStringLiteral("userToolEd_description"))->setText(text);
                child<QPlainTextEdit>(editor, QStringLiteral("userToolEd_source"))
                    ->setPlainText(QStringLiteral("def handle(args, ostrel):\n    return {}\n"));
            }
            return std::unique_ptr<QDialog>(editor);
        };
        // Outlives a wait that timed out: the answer may still come.
        std::optional<bool> saved;
        // Starts a save of either kind of form and waits for its answer. False means that the save
        // was refused or that no answer came in time.
        const auto save = [&](QDialog *editor) {
            saved.reset();
            if (agent)
                static_cast<ondira::AgentEditorDialog *>(editor)->save([&](bool ok) { saved = ok; });
            else
                static_cast<ondira::UserToolEditorDialog *>(editor)->save([&](bool ok) { saved = ok; });
            // The QTRY macro returns without a value when it gives up, which a lambda that returns
            // bool cannot do, so an inner lambda takes that return. After a timeout saved is empty
            // and value_or gives false.
            [&] { QTRY_VERIFY_WITH_TIMEOUT(saved.has_value(), 30000); }();
            return saved.value_or(false);
        };
        // Reads the field that open() filled with its text: the instructions of an agent, but the
        // description of a tool, whose source has to stay a valid handler.
        const auto stored = [&] {
            const QJsonObject held = gateway->call(QStringLiteral("GET"), path).json();
            return held.value(agent ? QStringLiteral("instructions") : QStringLiteral("description")).toString();
        };
        const std::unique_ptr<QDialog> first = open(QStringLiteral("The first one."));
        const std::unique_ptr<QDialog> second = open(QStringLiteral("The second one."));
        QVERIFY2(save(first.get()), qPrintable(child<QLabel>(first.get(), prefix + QStringLiteral("_errors"))->text()));
        QCOMPARE(stored(), QStringLiteral("The first one."));

        // The first form's text must still be on the gateway afterwards. A refusal that came after
        // the definition had been replaced would be no better than none.
        QVERIFY(!save(second.get()));
        QCOMPARE(stored(), QStringLiteral("The first one."));
        auto *errors = child<QLabel>(second.get(), prefix + QStringLiteral("_errors"));
        QVERIFY2(errors->text().startsWith(
                     (agent ? QStringLiteral("An agent named \"%1\" already exists. Nothing was saved.")
                            : QStringLiteral("A tool named \"%1\" already exists. Nothing was saved."))
                         .arg(name)),
                 qPrintable(errors->text()));
        // Still new, and saved under a free name it is stored as it should.
        QVERIFY(child<QLineEdit>(second.get(), prefix + QStringLiteral("_name"))->isEnabled());
        // Puts a 2 behind the name, which nobody holds. The refused save must have left the form
        // as one for a new definition, or this save would be refused too.
        child<QLineEdit>(second.get(), prefix + QStringLiteral("_name"))->setText(name + QStringLiteral("2"));
        QVERIFY2(save(second.get()), qPrintable(errors->text()));
    }

    void anOpenFormNeverReplacesAnotherDesignersSave_data()
    {
        QTest::addColumn<bool>("agent");
        QTest::newRow("agent") << true;
        QTest::newRow("tool") << false;
    }

    // A stored definition opened, then saved by another designer: a save from the form, of any
    // field, does not replace their copy. The form's own saves follow one another unasked.
    void anOpenFormNeverReplacesAnotherDesignersSave()
    {
        QFETCH(bool, agent);
        settings({{"features", QJsonObject{{"agents", true}}}});
        const QString name = agent ? QStringLiteral("shared-watch") : QStringLiteral("shared_watch");
        const QString path = (agent ? QStringLiteral("/api/ai/agents/") : QStringLiteral("/api/ai/tools/user/")) + name;
        // The field that is edited and compared throughout, under the name it has in the gateway's
        // JSON.
        const QString text = agent ? QStringLiteral("instructions") : QStringLiteral("description");
        // Plays the other designer: writes straight to the gateway, past the form under test, and
        // gives back the HTTP status.
        const auto putText = [&](const QString &said) {
            const QJsonObject body =
                agent ? QJsonObject{{"name", name},
                                    {"instructions", said},
                                    {"trigger", QJsonObject{{"kind", "manual"}}},
                                    {"outputs", QJsonArray{"report"}}}
                      : QJsonObject{{"name", name}, {"description", said}, {"class", "read"},
                                    {"source", "def handle(args, ostrel):\n    return {}\n"}};
            return gateway->call(QStringLiteral("PUT"), path, body).status;
        };
        const auto stored = [&] { return gateway->call(QStringLiteral("GET"), path).json(); };
        QVERIFY(putText(QStringLiteral("As first written.")) / 100 == 2);

        ondira::AgentClient client(gateway->baseUrl(), gateway->token());
        // Opened from the copy the gateway holds at this moment; the false marks it as a stored
        // definition. That copy is the state the first save is held against.
        std::unique_ptr<QDialog> form;
        if (agent)
            form.reset(new ondira::AgentEditorDialog(&client, ondira::agents::AgentDef::fromJson(stored()), false));
        else
            form.reset(new ondira::UserToolEditorDialog(&client, ondira::usertools::UserToolDef::fromJson(stored()), false));
        form->show();
        const QString prefix = agent ? QStringLiteral("agentEd") : QStringLiteral("userToolEd");
        auto *errors = child<QLabel>(form.get(), prefix + QStringLiteral("_errors"));
        std::optional<bool> saved;
        const auto save = [&] {
            saved.reset();
            if (agent)
                static_cast<ondira::AgentEditorDialog *>(form.get())->save([&](bool ok) { saved = ok; });
            else
                static_cast<ondira::UserToolEditorDialog *>(form.get())->save([&](bool ok) { saved = ok; });
            [&] { QTRY_VERIFY_WITH_TIMEOUT(saved.has_value(), 30000); }();
            return saved.value_or(false);
        };
        const auto edit = [&](const QString &said) {
            if (agent)
                child<QPlainTextEdit>(form.get(), QStringLiteral("agentEd_instructions"))->setPlainText(said);
            else
                child<QLineEdit>(form.get(), QStringLiteral("userToolEd_description"))->setText(said);
        };

        // Its own saves, one after the other.
        edit(QStringLiteral("Mine, once."));
        QVERIFY2(save(), qPrintable(errors->text()));
        // The first save changed what the gateway holds. The form has to take that as its new
        // starting point, or it would mistake its own save for another designer's and refuse this
        // one.
        edit(QStringLiteral("Mine, twice."));
        QVERIFY2(save(), qPrintable(errors->text()));
        QCOMPARE(stored().value(text).toString(), QStringLiteral("Mine, twice."));

        // Another designer's save meanwhile is kept, and the form keeps what was typed.
        QVERIFY(putText(QStringLiteral("Theirs.")) / 100 == 2);
        // Typed after the other designer's save without the form having read it, so the form still
        // goes by its own second save.
        edit(QStringLiteral("Mine, late."));
        QVERIFY(!save());
        QCOMPARE(stored().value(text).toString(), QStringLiteral("Theirs."));
        QVERIFY2(errors->text().startsWith(QStringLiteral("The %1 on the gateway has changed since this form "
                                                          "last read it. Nothing was saved.")
                                               .arg(agent ? QStringLiteral("agent") : QStringLiteral("tool"))),
                 qPrintable(errors->text()));
        // The refusal has to be in sight as well as in the label, since the form stays open with
        // an edit that was not stored.
        QVERIFY(errors->isVisible());
        if (agent)
            QCOMPARE(child<QPlainTextEdit>(form.get(), QStringLiteral("agentEd_instructions"))->toPlainText(),
                     QStringLiteral("Mine, late."));
        else
            QCOMPARE(child<QLineEdit>(form.get(), QStringLiteral("userToolEd_description"))->text(),
                     QStringLiteral("Mine, late."));
    }

    // Closed while its save is on its way, a form asks nothing about the edits being sent,
    // and the save's answer still reaches the owner's list once the form is gone.
    void aSaveOnItsWayOutlivesItsForm()
    {
        settings({{"features", QJsonObject{{"agents", true}}}});
        ondira::AgentClient client(gateway->baseUrl(), gateway->token());
        tessantest::ScriptedPrompts prompts;
        // Filled by the callbacks of both forms, so it has to outlive them; neither form exists
        // any more when the last name is added.
        QStringList listed;
        const auto fill = [](ondira::AgentEditorDialog *editor, const QString &name) {
            child<QLineEdit>(editor, QStringLiteral("agentEd_name"))->setText(name);
            child<QPlainTextEdit>(editor, QStringLiteral("agentEd_instructions"))->setPlainText(QStringLiteral("Look."));
            auto *kind = child<QComboBox>(editor, QStringLiteral("agentEd_triggerKind"));
            kind->setCurrentIndex(kind->findData(QStringLiteral("manual")));
            child<QCheckBox>(editor, QStringLiteral("agentEd_output_report"))->setChecked(true);
        };
        QPointer<ondira::AgentEditorDialog> closed = new ondira::AgentEditorDialog(&client, {}, true);
        closed->setAttribute(Qt::WA_DeleteOnClose);
        closed->onSaved = [&](const ondira::agents::AgentDef &def) { listed << def.name; };
        closed->show();
        fill(closed, QStringLiteral("sent-then-closed"));
        // No callback is passed. The answer is seen through onSaved alone, which is the owner's
        // way of hearing of it.
        closed->save({});
        closed->close();
        // No question about edits, even though the save has not been answered yet: what is already
        // on its way does not count as unsaved.
        QCOMPARE(prompts.messageTitles(), QStringList{});
        QTRY_VERIFY_WITH_TIMEOUT(!closed, 30000);

        auto *gone = new ondira::AgentEditorDialog(&client, {}, true);
        gone->onSaved = [&](const ondira::agents::AgentDef &def) { listed << def.name; };
        fill(gone, QStringLiteral("sent-then-gone"));
        gone->save({});
        // Deleted outright, with no close event before it, so nothing the form does on closing can
        // help. Both the save and the onSaved callback have to get by without the form.
        delete gone;
        QTRY_COMPARE_WITH_TIMEOUT(listed.size(), 2, 30000);
        // The two saves may be answered in either order, so the names are sorted before the
        // comparison.
        listed.sort();
        QCOMPARE(listed, (QStringList{"sent-then-closed", "sent-then-gone"}));
        QCOMPARE(gateway->call(QStringLiteral("GET"), QStringLiteral("/api/ai/agents/sent-then-gone")).status, 200);
    }

    // A save refused once its form has closed is told from the window the form came from: the
    // form went as if the gateway held its edits, and they are gone with it.
    void aSaveRefusedAfterItsFormClosedIsTold()
    {
        settings({{"features", QJsonObject{{"agents", true}}}});
        ondira::AgentClient client(gateway->baseUrl(), gateway->token());
        tessantest::ScriptedPrompts prompts;
        // The form's parent, still there when the refusal comes, so a message can be shown over it
        // after the form has gone.
        QWidget window;
        ondira::agents::AgentDef def;
        // The form keeps a tool the gateway does not know; the gateway refuses it.
        def.tools = {QStringLiteral("no_such_tool")};
        QPointer<ondira::AgentEditorDialog> closed = new ondira::AgentEditorDialog(&client, def, true, &window);
        closed->setAttribute(Qt::WA_DeleteOnClose);
        bool listed = false;
        closed->onSaved = [&](const ondira::agents::AgentDef &) { listed = true; };
        closed->show();
        child<QLineEdit>(closed, QStringLiteral("agentEd_name"))->setText(QStringLiteral("refused-then-closed"));
        child<QPlainTextEdit>(closed, QStringLiteral("agentEd_instructions"))->setPlainText(QStringLiteral("Look."));
        auto *kind = child<QComboBox>(closed, QStringLiteral("agentEd_triggerKind"));
        kind->setCurrentIndex(kind->findData(QStringLiteral("manual")));
        child<QCheckBox>(closed, QStringLiteral("agentEd_output_report"))->setChecked(true);
        std::optional<bool> saved;
        closed->save([&](bool ok) { saved = ok; });
        closed->close();
        QTRY_VERIFY_WITH_TIMEOUT(saved.has_value(), 30000);
        // The caller of save hears of the refusal, the form is gone, and the owner's list is not
        // told of an agent that was never stored.
        QVERIFY(!*saved && !closed && !listed);
        QCOMPARE(prompts.messageTitles(), QStringList{QStringLiteral("New Ondira agent")});
        // The message has to name the tool that was refused, since no form is left in which to
        // look it up.
        QVERIFY2(prompts.messages.first().text.contains(QStringLiteral("no_such_tool")), qPrintable(prompts.messages.first().text));
        QCOMPARE(gateway->call(QStringLiteral("GET"), QStringLiteral("/api/ai/agents/refused-then-closed")).status, 404);
    }

    // A delete answered once its form has closed still reaches the owner's list when the tool
    // is gone, and is told from the window the form came from when the gateway kept it.
    void aDeleteAnsweredAfterItsFormClosed_data()
    {
        QTest::addColumn<bool>("onTheGateway");
        QTest::newRow("deleted") << true;
        QTest::newRow("refused") << false;
    }

    void aDeleteAnsweredAfterItsFormClosed()
    {
        QFETCH(bool, onTheGateway);
        const QString name = onTheGateway ? QStringLiteral("closed_deleted") : QStringLiteral("closed_missing");
        const QJsonObject tool{{"name", name},
                               {"description", "Looks."},
                               {"class", "read"},
                               {"source", "def handle(args, ostrel):\n    return {}\n"}};
        // In the other row the tool is never stored, so the form believes in a tool that the
        // gateway lacks, and the delete is refused.
        if (onTheGateway)
            QCOMPARE(gateway->call(QStringLiteral("PUT"), QStringLiteral("/api/ai/tools/user/") + name, tool).status, 201);
        ondira::AgentClient client(gateway->baseUrl(), gateway->token());
        QWidget window;
        QPointer<ondira::UserToolEditorDialog> closed =
            new ondira::UserToolEditorDialog(&client, ondira::usertools::UserToolDef::fromJson(tool), false, &window);
        closed->setAttribute(Qt::WA_DeleteOnClose);
        std::optional<ondira::usertools::UserToolDef> removed;
        closed->onSaved = [&](const ondira::usertools::UserToolDef &def) { removed = def; };
        closed->show();
        tessantest::ScriptedPrompts prompts;
        // Answers the question that Delete asks. The report of a refusal is a second message box,
        // for which no answer is lined up.
        prompts.answer(QMessageBox::Yes);
        QTest::mouseClick(child<QPushButton>(closed, QStringLiteral("userToolEd_delete")), Qt::LeftButton);
        // The button is disabled while the delete is on its way, which shows that the request went
        // out before the form is closed.
        QVERIFY(!child<QPushButton>(closed, QStringLiteral("userToolEd_delete"))->isEnabled());
        closed->close();
        QTRY_VERIFY_WITH_TIMEOUT(!closed, 30000);
        if (onTheGateway) {
            QTRY_VERIFY_WITH_TIMEOUT(removed.has_value(), 30000);
            QVERIFY(removed->name.isEmpty());
            QCOMPARE(prompts.messageTitles(), QStringList{QStringLiteral("Delete MCP tool")});
        } else {
            // The two titles are the question before the delete and the report after it.
            QTRY_COMPARE_WITH_TIMEOUT(prompts.messageTitles().size(), 2, 30000);
            QCOMPARE(prompts.messageTitles().last(), QStringLiteral("MCP tool: %1").arg(name));
            QVERIFY(!removed);
        }
        // Nothing is there in either row: deleted in one, never stored in the other.
        QCOMPARE(gateway->call(QStringLiteral("GET"), QStringLiteral("/api/ai/tools/user/") + name).status, 404);
    }

    void userToolFormChecks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("schema");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("problem");
        const QString handler = QStringLiteral("def handle(args, ostrel):\n    return {}\n");
        // Each row breaks a single rule and leaves the other fields valid, so the list of problems
        // must hold just that one. Here it is the capital letter.
        QTest::newRow("name") << "Tank" << "{}" << handler << "Name: 1-48 characters of a-z, 0-9 and _, starting with a letter.";
        // The array is valid JSON, so the parser has no error to report and its text reads "no
        // error occurred". It is refused all the same, because a schema has to be an object.
        QTest::newRow("schema array") << "tank" << "[]" << handler << "Input schema: must be a JSON object (no error occurred).";
        QTest::newRow("handler") << "tank" << "{}" << "x = 1" << "Handler: define def handle(args, ostrel):";
    }
    void userToolFormChecks()
    {
        QFETCH(QString, name);
        QFETCH(QString, schema);
        QFETCH(QString, source);
        QFETCH(QString, problem);
        ondira::usertools::UserToolDef def;
        def.name = name;
        def.description = QStringLiteral("d");
        def.inputSchema = schema;
        def.source = source;
        QCOMPARE(ondira::validateUserToolDef(def), QStringList{problem});
        // Only a schema that is no JSON object leaves the converted definition empty. A bad name
        // or handler is reported above, yet the definition is still converted.
        QCOMPARE(ondira::userToolDefToJson(def).isEmpty(), schema != QLatin1String("{}"));
    }

    void cutStreamKeepsThePartialAnswer()
    {
        ostrel::test::SseReplayServer peer;
        // There is no done event, so the stream breaks off when the peer closes after this one
        // delta.
        peer.next.body = "event: delta\ndata: {\"text\":\"Half an\"}\n\n";
        ondira::OndiraClient client(peer.baseUrl(), QStringLiteral("tok"));
        OndiraDockPanel dock;
        dock.setClient(&client);
        dock.setAvailable(true);
        dock.show();
        ask(dock, QStringLiteral("Tell me."));
        // The error label does not exist until there is an error, so the wait is for the widget
        // itself. Its text is checked once it is there.
        QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>(&dock, QStringLiteral("ondiraError")), 30000);
        QCOMPARE(child<QLabel>(&dock, QStringLiteral("ondiraError"))->text(),
                 QStringLiteral("The reply ended before it was finished."));
        QCOMPARE(lastReply(dock), QStringLiteral("Half an"));
        // Nothing answered: the question stays unanswered in the history.
        QCOMPARE(dock.conversation().size(), 1);
    }

    // A refusal's reason is the gateway's text: the notice shows 20 lines of 500 characters at most.
    void aRefusalsReasonIsShownCut_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        QTest::newRow("long line") << 500 << QString(60000, QLatin1Char('r'));
        QTest::newRow("many lines") << 500 << QStringLiteral("why\n").repeated(5000);
        QTest::newRow("switched off, long") << 503 << QString(60000, QLatin1Char('o'));
    }
    void aRefusalsReasonIsShownCut()
    {
        QFETCH(int, status);
        QFETCH(QString, reason);
        ostrel::test::SseReplayServer peer;
        peer.next.status = status;
        peer.next.contentType = "application/json";
        peer.next.pieceBytes = 65536;
        // Built through QJsonDocument, so the line feeds of the "many lines" row are escaped and
        // the body stays valid JSON.
        peer.next.body = QJsonDocument(QJsonObject{{"error", "refused"}, {"message", reason}}).toJson(QJsonDocument::Compact);
        ondira::OndiraClient client(peer.baseUrl(), QStringLiteral("tok"));
        OndiraDockPanel dock;
        dock.setClient(&client);
        dock.setAvailable(true);
        dock.show();
        ask(dock, QStringLiteral("Why not?"));
        QTRY_VERIFY_WITH_TIMEOUT(!dock.isAnswering(), 30000);
        QString shown;
        // A 503 can put its reason in another place than the other refusals do, so the label is
        // found by the first ten characters of the reason and not by its name.
        for (const QLabel *label : dock.findChildren<QLabel *>())
            if (label->text().startsWith(reason.left(10)))
                shown = label->text();
        QVERIFY(!shown.isEmpty());
        // The bounds lie one above the 20 lines and 500 characters of the notice, which leaves
        // room for a mark where the text was cut.
        VERIFY_SHOWN_CUT(shown, 21, 501);
    }

    // What the gateway names in the dock's lines (a refusal's reason, the tool looked up, a
    // proposal's target) is shown as text, and cut to one short line where it is a name.
    void gatewayWordsAreShownAsTextAndCut()
    {
        HeldDock held;
        auto &[chat, details, dock] = held;
        ask(dock, QStringLiteral("Look it up."));
        QVERIFY(chat.handlers.onToolCall);
        // A name of 100 000 letters without a blank, which no word wrap could break.
        chat.handlers.onToolCall(QString(100000, QLatin1Char('t')));
        const QString looking = child<QLabel>(&dock, QStringLiteral("ondiraStatus"))->text();
        QVERIFY2(looking.startsWith(QStringLiteral("Ondira is looking something up (ttt")), qPrintable(looking.left(80)));
        // One line of at most 300 characters, counting the dock's own words around the name.
        VERIFY_SHOWN_CUT(looking, 1, 300);
        held.answer(QStringLiteral("Filed."), {9});
        QCOMPARE(details.asked, (QList<qint64>{9}));
        proposals::Detail detail;
        detail.summary.id = 9;
        detail.summary.kind = QStringLiteral("tagWrite");
        // The real start of the path is kept in front, so the check can show that the cut takes
        // the end of the target and not its beginning.
        detail.summary.target = QStringLiteral("[default]") + QString(100000, QLatin1Char('p'));
        details.answers.first()(true, detail, QString());
        const QString proposed = child<QLabel>(&dock, QStringLiteral("ondiraProposalTitle"))->text();
        QVERIFY2(proposed.startsWith(QStringLiteral("Ondira proposed a change: [default]ppp")), qPrintable(proposed.left(80)));
        VERIFY_SHOWN_CUT(proposed, 1, 300);

        ask(dock, QStringLiteral("And now?"));
        QVERIFY(chat.handlers.onError);
        // A label that guesses the format of its text would draw this in bold and try to load the
        // picture. What is shown has to be the same characters as written.
        const QString reason = QStringLiteral("<b>Switched off</b> <img src=x>");
        chat.handlers.onError(503, QStringLiteral("unavailable"), reason);
        auto *placeholder = child<QWidget>(&dock, QStringLiteral("ondiraNoAccess"));
        // A 503 brings up the placeholder instead of an error line, so the reason is looked for in
        // there.
        QVERIFY(placeholder->isVisible());
        QCOMPARE(ostrel::tessan::test::shownText(child<QLabel>(placeholder, QStringLiteral("ostrelEmptyStateDetail"))),
                 reason);
    }

    // A wrapped label never finished laying out a line of 65 536 blanks: the reply card shows
    // such a run cut, while streaming and once done; the history keeps the blanks as written.
    // Past the cap, the note says the rest is not shown even where the cut blanks leave it short.
    void aLongBlankRunInAnAnswerIsShownCut_data()
    {
        QTest::addColumn<bool>("streamed");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("shown");
        // The 70000 blanks are over the limit and get cut, while the run of tabs has exactly
        // kMaxShownBlankRun characters and stays whole. The limit itself is thus still allowed.
        const QString answer = QStringLiteral("a") + QString(70000, u' ') + QStringLiteral("b\n") +
                               QString(ondira::kMaxShownBlankRun, u'\t') + QStringLiteral("c");
        const QString shown = QStringLiteral("a") + QString(ondira::kMaxShownBlankRun, u' ') + QChar(0x2026) +
                              QStringLiteral("b\n") + QString(ondira::kMaxShownBlankRun, u'\t') + QStringLiteral("c");
        const qsizetype cap = OndiraDockPanel::kMaxShownAnswerChars;
        QTest::newRow("streamed") << true << answer << shown;
        QTest::newRow("done") << false << answer << shown;
        // The answer has cap + 1002 characters. Its "b" lies beyond the cap and does not show, so
        // only the "a", the cut run and the note are left.
        QTest::newRow("streamed past the cap")
            << true << QStringLiteral("a") + QString(cap + 1000, u' ') + QStringLiteral("b")
            << QStringLiteral("a") + QString(ondira::kMaxShownBlankRun, u' ') + QChar(0x2026) +
                   QStringLiteral("\n\n(The rest of this answer is not shown: it is longer than %1 characters.)").arg(cap);
    }
    void aLongBlankRunInAnAnswerIsShownCut()
    {
        QFETCH(bool, streamed);
        QFETCH(QString, answer);
        QFETCH(QString, shown);
        HeldDock held;
        auto &[chat, details, dock] = held;
        ask(dock, QStringLiteral("Spaces?"));
        if (streamed) {
            chat.handlers.onDelta(answer);
            // Streamed text is drawn with some delay, hence the wait. The end of the answer
            // further down is shown at once and compared directly.
            QTRY_COMPARE(lastReply(dock), shown);
            // Painting the dock into a pixmap forces the label to be laid out, which is the step
            // that such a run used to hold up.
            dock.grab();
        }
        // A streamed answer ends with an empty content here, so the text gathered from its deltas
        // has to stand. The other row gets its text only now.
        held.answer(streamed ? QString() : answer, {});
        QCOMPARE(lastReply(dock), shown);
        dock.grab();
        // Of ASCII, as many characters as the history keeps bytes.
        QCOMPARE(dock.conversation().last().toObject().value(QStringLiteral("content")).toString(),
                 answer.left(OndiraDockPanel::kMaxAnswerBytes));
    }

    // The input wraps too, and froze the same way when a line of 65 536 blanks was pasted into
    // it: a pasted run that long comes in cut. A question that long was never sent anyway.
    // A run just over the limit is cut to as many characters as it had, and cut all the same.
    // Pastes each under the limit, side by side, built such a line all the same.
    void aLongBlankRunPastedIntoTheQuestionIsCut_data()
    {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<int>("pastes");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("sent");
        const QString cut = QString(ondira::kMaxShownBlankRun, u' ') + QChar(0x2026);
        QTest::newRow("65 536 and more") << QString(70001, u' ') << 1 << cut << 1;
        QTest::newRow("one over") << QString(ondira::kMaxShownBlankRun + 1, u' ') << 1 << cut << 1;
        // Each of the 33 pastes is exactly at the limit and goes in uncut. The line they make
        // together stays whole in the input, but no request is sent for it.
        QTest::newRow("built by pastes") << QString(ondira::kMaxShownBlankRun, u' ') << 33
                                         << QString(33 * ondira::kMaxShownBlankRun, u' ') << 0;
    }
    void aLongBlankRunPastedIntoTheQuestionIsCut()
    {
        QFETCH(QString, pasted);
        QFETCH(int, pastes);
        QFETCH(QString, shown);
        QFETCH(int, sent);
        HeldDock held;
        auto &[chat, details, dock] = held;
        auto *input = child<QPlainTextEdit>(&dock, QStringLiteral("ondiraInput"));
        input->setFocus();
        // Words are typed on both sides of the paste, so the comparison also shows that the cut
        // neither swallows nor moves the text around it.
        QTest::keyClicks(input, QStringLiteral("Why"));
        QGuiApplication::clipboard()->setText(pasted);
        // The pastes follow each other at the cursor with nothing between them, so they join into
        // one run.
        for (int paste = 0; paste < pastes; ++paste)
            input->paste();
        QTest::keyClicks(input, QStringLiteral("flat?"));
        dock.grab();
        QCOMPARE(input->toPlainText(), QStringLiteral("Why") + shown + QStringLiteral("flat?"));
        QTest::keyClick(input, Qt::Key_Return);
        // The held chat counts the questions that reached it; 0 means that the dock refused this
        // one by itself.
        QCOMPARE(chat.requests, sent);
    }

    // A pasted run with no place to break (a blob of a million characters) was laid out again at
    // word boundaries for each line and key, minutes per key: the input then wraps anywhere, and
    // at word boundaries again once it is empty with nothing to undo. A question refused as too
    // long stays in the input.
    void aLongPastedRunWrapsAnywhere()
    {
        HeldDock held;
        auto &[chat, details, dock] = held;
        auto *input = child<QPlainTextEdit>(&dock, QStringLiteral("ondiraInput"));
        input->setFocus();
        QGuiApplication::clipboard()->setText(QString(1000000, u'x'));
        input->paste();
        dock.grab();
        QTest::keyClicks(input, QStringLiteral("yz"));
        dock.grab();
        QCOMPARE(input->toPlainText(), QString(1000000, u'x') + QStringLiteral("yz"));
        QCOMPARE(input->wordWrapMode(), QTextOption::WrapAnywhere);
        QTest::keyClick(input, Qt::Key_Return);
        QCOMPARE(child<QLabel>(&dock, QStringLiteral("ondiraError"))->text(),
                 QStringLiteral("That message is too long (the limit is 64 KB)."));
        // The refused question is left exactly as it was, and the held chat never saw it.
        QCOMPARE(input->toPlainText(), QString(1000000, u'x') + QStringLiteral("yz"));
        QCOMPARE(chat.requests, 0);
        // Emptied by keys, an undo would bring the blob back.
        QTest::keySequence(input, QKeySequence::SelectAll);
        QTest::keyClick(input, Qt::Key_Delete);
        QVERIFY(input->document()->isEmpty());
        QCOMPARE(input->wordWrapMode(), QTextOption::WrapAnywhere);
        // A question taken empties the input and what it could undo.
        QTest::keyClicks(input, QStringLiteral("Why?"));
        QTest::keyClick(input, Qt::Key_Return);
        QCOMPARE(chat.requests, 1);
        QVERIFY(input->document()->isEmpty());
        QCOMPARE(input->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
        // Ends the turn of the question just sent, so the next paste does not meet a dock that is
        // still answering.
        held.answer(QStringLiteral("Fine."), {});
        // Words pasted wrap at their boundaries.
        QGuiApplication::clipboard()->setText(QStringLiteral("Why is the pump flat? ").repeated(100));
        // The text has 22 * 100 = 2200 characters, but its blanks give places to break. Length
        // alone does not switch the wrapping.
        input->paste();
        QCOMPARE(input->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    }

    // An undo emptied the input and it went back to word boundaries, where the redo laid the blob
    // out again. A blob of 20 000 shows the mode without the minutes a million takes.
    void undoAndRedoOfAPastedRunKeepItWrappingAnywhere()
    {
        HeldDock held;
        auto &[chat, details, dock] = held;
        auto *input = child<QPlainTextEdit>(&dock, QStringLiteral("ondiraInput"));
        input->setFocus();
        const QString blob(20000, u'x');
        QGuiApplication::clipboard()->setText(blob);
        input->paste();
        QTest::keySequence(input, QKeySequence::Undo);
        QVERIFY(input->document()->isEmpty());
        // The input is empty, but a redo can bring the run back, so it has to go on wrapping
        // anywhere.
        QCOMPARE(input->wordWrapMode(), QTextOption::WrapAnywhere);
        QTest::keySequence(input, QKeySequence::Redo);
        // Lays out the restored text in the mode now in force; at word boundaries this is where
        // the time would be lost.
        dock.grab();
        QCOMPARE(input->toPlainText(), blob);
        QCOMPARE(input->wordWrapMode(), QTextOption::WrapAnywhere);
    }

    // What a model may write: a runaway answer is shown cut with a note and kept in the
    // history within the gateway's limit; control characters, deep markdown and emoji at
    // the cut come through as plain text, unchanged up to it.
    void hostileAnswersStayBounded_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("streamed");
        const qsizetype cap = OndiraDockPanel::kMaxShownAnswerChars;
        QTest::newRow("runaway stream") << QString(cap * 2 + 7, QLatin1Char('a')) << true;
        QTest::newRow("runaway done") << QString(cap * 2 + 7, QLatin1Char('b')) << false;
        // The letters fill all but one place below the cap, so a plain cut would keep the first
        // half of an emoji. The answer has to be shown one character shorter instead.
        QTest::newRow("emoji across the cut") << QString(cap - 1, QLatin1Char('c')) + QString::fromUtf8("\xF0\x9F\x98\x80").repeated(8)
                                              << true;
        // Contains a NUL, a bell, an escape sequence, CRLF and a character that turns the writing
        // direction. It is short, so every one of them has to come back unchanged.
        QTest::newRow("control characters") << QStringLiteral("a\u0000b\u0007c\u001b[2J\r\nd\u202Ee\t") << true;
        // Makes 40 000 characters of nested quote marks and 30 000 of links that never close,
        // which would be costly for a renderer that read them as markdown.
        QTest::newRow("deep markdown") << QStringLiteral("> ").repeated(20000) + QStringLiteral("- [x](") .repeated(5000) << false;
    }
    void hostileAnswersStayBounded()
    {
        QFETCH(QString, answer);
        QFETCH(bool, streamed);
        // Builds one event of the stream. Compact JSON escapes line breaks, so the payload always
        // stays on its single data line.
        const auto event = [](const char *name, const QJsonObject &data) {
            return QByteArray("event: ") + name + "\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact) + "\n\n";
        };
        ostrel::test::SseReplayServer peer;
        if (streamed)
            for (qsizetype at = 0; at < answer.size(); at += 1000)
                peer.next.body += event("delta", {{"text", answer.mid(at, 1000)}});
        // A streamed answer is closed with an empty content and has to be put together from its
        // deltas; the others arrive whole in this one event.
        peer.next.body += event("done", {{"content", streamed ? QString() : answer}});
        peer.next.pieceBytes = 65536;
        ondira::OndiraClient client(peer.baseUrl(), QStringLiteral("tok"));
        OndiraDockPanel dock;
        dock.setClient(&client);
        dock.setAvailable(true);
        dock.show();
        ask(dock, QStringLiteral("Go on."));
        // Two entries mean that the answer has reached the history. The wait is longer than
        // elsewhere because some of these answers are very large.
        QTRY_COMPARE_WITH_TIMEOUT(dock.conversation().size(), 2, 60000);
        QVERIFY(!dock.isAnswering());

        const QString shown = lastReply(dock);
        const qsizetype cap = OndiraDockPanel::kMaxShownAnswerChars;
        if (answer.size() <= cap) {
            QCOMPARE(shown, answer);
        } else {
            const QString note = QStringLiteral("\n\n(The rest of this answer is not shown: it is longer than %1 characters.)").arg(cap);
            QVERIFY(shown.endsWith(note));
            // What is left without the note has to be the untouched beginning of the answer. It is
            // as long as the cap, or one shorter where the cut would have split a surrogate pair.
            const QString kept = shown.chopped(note.size());
            QVERIFY(kept.size() >= cap - 1 && kept.size() <= cap);
            QVERIFY(answer.startsWith(kept));
            QVERIFY(!kept.back().isHighSurrogate());
        }
        // The history has a limit of its own, counted in bytes of UTF-8 and not in characters, so
        // it can keep a different length of the answer than the card shows.
        const QString stored = dock.conversation().last().toObject().value(QStringLiteral("content")).toString();
        QVERIFY(stored.toUtf8().size() <= OndiraDockPanel::kMaxAnswerBytes);
        QVERIFY(answer.startsWith(stored));
        // The lower bound: a character takes at most 4 bytes in UTF-8, so at least a quarter as
        // many characters as the byte limit must fit. Without this check an empty entry would pass
        // as well.
        QVERIFY(stored.size() >= std::min<qsizetype>(answer.size(), OndiraDockPanel::kMaxAnswerBytes / 4));
    }
};

TESSAN_TEST(TestOndiraRoad)

} // namespace ondiraroad
#include "TestOndiraRoad.moc"
