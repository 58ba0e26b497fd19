// Pictures of the chat dock and the proposals dock in a designer-sized window on an X
// server, in both themes, after a real answer with a proposal: a streamed reply, its
// proposal card, and the pending proposal open in the review dock. Run once more with
// QT_SCALE_FACTOR=1.5 for the scaled pictures.
#include "LlmStandIn.h"
#include "TessanTestRegistry.h"
#include "clients/GatewayFixture.h"

#include "ondira/OndiraClient.h"
#include "ondira/OndiraDockPanel.h"
#include "proposals/KestorProposalClient.h"
#include "proposals/ProposalsDockPanel.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <memory>

namespace assistantdockspage {

using namespace ostrel::tessan;
using ostrel::tessan::test::GatewayFixture;
using ostrel::tessan::test::LlmStandIn;

// Q_OBJECT sits in a .cpp file here, so the moc include at the end has to stay. The fixtures are
// built once in initTestCase and shared by the test slots; Qt Test runs that slot first and skips
// the tests if it fails.
class TestAssistantDocksPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<LlmStandIn> standIn;
    // Declared after standIn, so it is destroyed first: the gateway is gone before the model
    // server whose address it was given.
    std::unique_ptr<GatewayFixture> gateway;

private slots:
    void initTestCase()
    {
        standIn = std::make_unique<LlmStandIn>();
        QVERIFY(standIn->start());
        const QJsonObject project{
            {"outboundHttp", QJsonObject{{"allow", QJsonArray{"127.0.0.1"}}}},
            {"defaultTagAccess", "restricted"},
            {"providers", QJsonArray{QJsonObject{
                              {"name", "Default"},
                              {"type", "internal"},
                              {"tags", QJsonArray{QJsonObject{{"path", "Line1/Speed"},
                                                              {"type", "memory"},
                                                              {"dataType", "int"},
                                                              {"initialValue", 40}}}}}}}};
        gateway = std::make_unique<GatewayFixture>(project);
        QVERIFY(gateway->start());
        QCOMPARE(gateway
                     ->call(QStringLiteral("POST"), QStringLiteral("/api/ai/providers"),
                            {{"id", "local1"},
                             {"name", "Stand-in"},
                             {"baseUrl", standIn->baseUrl() + "/v1"},
                             {"model", "m1"},
                             {"apiKey", "sk-standin-0123456789abcdefXYZ"}})
                     .status,
                 201);
        // Both switches are set before any panel exists, so the question is asked with the
        // assistant and its tag write proposals already turned on.
        QCOMPARE(gateway
                     ->call(QStringLiteral("PUT"), QStringLiteral("/api/ai/settings"),
                            {{"features", QJsonObject{{"designerAssist", true}}}, {"proposeTagWrites", true}})
                     .status,
                 200);
    }

    void docksInBothThemes()
    {
        // The panels get plain pointers to these two clients. Both are declared before the window,
        // so the window and the panels it owns are destroyed while the clients still exist.
        ondira::OndiraClient ondiraClient(gateway->baseUrl(), gateway->token());
        proposals::KestorProposalClient proposalClient(gateway->baseUrl(), gateway->token());
        QMainWindow window;
        window.setCentralWidget(new QWidget(&window));
        auto *chat = new OndiraDockPanel;
        chat->setClient(&ondiraClient);
        chat->setProposalApi(&proposalClient);
        chat->setAvailable(true);
        auto *review = new ProposalsDockPanel;
        review->setClient(&proposalClient);
        review->setAvailable(true);
        // The panels start without a parent; setWidget hands each to its dock, and the dock
        // belongs to the window. Chat goes to the right and review to the left, so both show in
        // one picture.
        for (const auto &[title, panel] : {std::pair<QString, QWidget *>{QStringLiteral("Ondira"), chat},
                                           std::pair<QString, QWidget *>{QStringLiteral("Proposals"), review}}) {
            auto *dock = new QDockWidget(title, &window);
            dock->setWidget(panel);
            window.addDockWidget(panel == chat ? Qt::RightDockWidgetArea : Qt::LeftDockWidgetArea, dock);
        }
        window.resize(1366, 768);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));

        const QString speed = QStringLiteral("[default]Line1/Speed");
        const QJsonObject write{{"path", speed}, {"value", 42}, {"rationale", "Line 1 is behind its target rate."}};
        // The script must be in place before Return is pressed. The first reply has no text, only
        // a tool call whose arguments are a JSON string, not a nested object; the second is the
        // visible answer, split into two deltas.
        standIn->script(QJsonArray{
            QJsonObject{{"text", ""},
                        {"toolCalls", QJsonArray{QJsonObject{
                                          {"id", "c1"},
                                          {"name", "propose_tag_write"},
                                          {"arguments", QString::fromUtf8(QJsonDocument(write).toJson(QJsonDocument::Compact))}}}}},
            QJsonObject{{"deltas", QJsonArray{"Line 1 runs at 40 against a target of 42. ",
                                              "I filed a write of 42 for your approval."}}}});
        auto *input = chat->findChild<QPlainTextEdit *>(QStringLiteral("ondiraInput"));
        input->setFocus();
        input->setPlainText(QStringLiteral("Why is line 1 slow?"));
        QTest::keyClick(input, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(chat->findChildren<QWidget *>(QStringLiteral("ondiraProposalCard")).size(), 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(chat->findChild<QPushButton *>(QStringLiteral("ondiraSendButton"))->isVisible(), 30000);
        // The card carries the proposal's id as a property, which ties the card in the chat to the
        // row selected in the review dock. A missing property would read as 0.
        const qint64 id = chat->findChild<QWidget *>(QStringLiteral("ondiraProposalCard"))->property("proposalId").toLongLong();
        // Refresh first and wait until exactly one proposal is pending, so that the row exists
        // before it is selected.
        review->refresh();
        QTRY_COMPARE_WITH_TIMEOUT(review->pendingProposals(), 1, 30000);
        review->selectProposal(id);
        QTRY_VERIFY_WITH_TIMEOUT(review->findChild<QPushButton *>(QStringLiteral("proposalApproveButton"))->isVisible(), 30000);

        // The detail side must not squeeze the list: its Target column stays readable, on
        // screen and not only scrolled out of the list's view.
        auto *list = review->findChild<QTreeWidget *>(QStringLiteral("proposalsList"));
        QHeaderView *header = list->header();
        const int headerText = header->fontMetrics().horizontalAdvance(list->headerItem()->text(1));
        // Clips column 1 to the header's viewport on both sides. With a 300 px viewport, a 100 px
        // section at -20 gives 80 - 0 = 80, and one at 320 gives 300 - 320 = -20, so a column
        // wholly out of view can't pass.
        const auto shownTarget = [header] {
            const int left = std::max(header->sectionViewportPosition(1), 0);
            const int right = std::min(header->sectionViewportPosition(1) + header->sectionSize(1), header->viewport()->width());
            return right - left;
        };
        // Retried because the layout may still be settling after the detail side opens.
        QTRY_VERIFY2_WITH_TIMEOUT(shownTarget() >= headerText,
                                  qPrintable(QStringLiteral("Target column shows %1 px, header text %2 px")
                                                 .arg(shownTarget())
                                                 .arg(headerText)),
                                  30000);

        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
        QDir().mkpath(folder);
        // The label keeps the plain run and the scaled run from overwriting each other's files.
        const QString scale = window.devicePixelRatioF() > 1.0 ? QStringLiteral("1.5x") : QStringLiteral("1x");
        for (const OstrelTheme theme : {OstrelTheme::Daylight, OstrelTheme::Night}) {
            setTheme(theme);
            // Lets queued style and layout events run before the grab.
            QCoreApplication::processEvents();
            const QImage picture = window.grab().toImage();
            // Catches a window that did not keep the requested size, for instance because the
            // docks need more room. At a ratio of 1.5 the picture must be 2049 x 1152.
            QCOMPARE(picture.size(), (QSizeF(1366, 768) * window.devicePixelRatioF()).toSize());
            const QString name = QStringLiteral("assistant-docks-%1-%2.png")
                                     .arg(theme == OstrelTheme::Night ? QStringLiteral("night") : QStringLiteral("daylight"), scale);
            QVERIFY(picture.save(folder + QLatin1Char('/') + name));
        }
        // The theme is not tied to this window, so it is put back for whatever runs next in the
        // same process.
        setTheme(OstrelTheme::Daylight);
    }
};

TESSAN_TEST(TestAssistantDocksPage)

} // namespace assistantdockspage
#include "TestAssistantDocksPage.moc"
