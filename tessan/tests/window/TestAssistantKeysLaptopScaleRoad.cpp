// The Ondira chat by the keyboard on a 1366x768 laptop screen at 1.5x, with real keys against
// the real gateway and its language-model stand-in on loopback: the keys typed while an
// answer is on its way never reach another command, Escape stops an answer that never
// comes, after an answer the next question is typed straight into the input, also when Send
// was pressed from the keyboard, every control of the chat is whole and usable in its dock,
// and a proposal the chat filed is reviewed with the window on the screen and its decision in reach.
#include "LaptopRoad.h"
#include "TessanTestRegistry.h"
#include "WindowFixture.h"
#include "ondira/LlmStandIn.h"

#include "app/TessanMainWindow.h"
#include "bridge/TessanBridge.h"
#include "inspector/PropertyEditor.h"
#include "ondira/OndiraDockPanel.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>

#include <memory>

namespace assistantkeyslaptopscaleroad {

using namespace ostrel::tessan;
using namespace windowtest;

namespace {

constexpr int kWaitMs = 60000;

// Counts the releases of one key anywhere in the program: the window system delivers a
// pressed key later, and a check waits until it has been handled.
class KeySeen : public QObject
{
public:
    explicit KeySeen(int key)
        : m_key(key)
    {
        qApp->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyRelease && watched->isWidgetType() &&
            static_cast<QKeyEvent *>(event)->key() == m_key && !static_cast<QKeyEvent *>(event)->isAutoRepeat())
            ++count;
        return QObject::eventFilter(watched, event);
    }

private:
    int m_key;
};

} // namespace
class TestAssistantKeysLaptopScaleRoad : public QObject
{
    Q_OBJECT

    ostrel::tessan::test::LlmStandIn standIn;
    std::unique_ptr<RoadGateway> gw;
    StandInPage page;
    std::unique_ptr<TessanMainWindow> window;

    OndiraDockPanel *panel() const { return window->findChild<OndiraDockPanel *>(); }
    template <typename T>
    T *in(const char *name) const
    {
        return panel()->findChild<T *>(QString::fromLatin1(name));
    }
    QPlainTextEdit *input() const { return in<QPlainTextEdit>("ondiraInput"); }
    int cards(const char *name) const
    {
        int shown = 0;
        for (QWidget *card : panel()->findChildren<QWidget *>(QString::fromLatin1(name)))
            shown += card->isVisibleTo(panel()) ? 1 : 0;
        return shown;
    }
    QString status() const { return in<QLabel>("ondiraStatus")->text(); }
    QString focusName() const
    {
        QWidget *focus = QApplication::focusWidget();
        return focus ? focus->objectName() + QStringLiteral(" (") + QString::fromLatin1(focus->metaObject()->className()) +
                           QStringLiteral(")")
                     : QStringLiteral("nothing");
    }
    QString lastText(const char *name) const
    {
        const QList<QLabel *> labels = panel()->findChildren<QLabel *>(QString::fromLatin1(name));
        return labels.isEmpty() ? QString() : labels.last()->text();
    }
    bool focusInPanel() const
    {
        QWidget *focus = QApplication::focusWidget();
        return focus && panel()->isAncestorOf(focus) && focus->isVisible() && focus->isEnabled();
    }
    // What of the chat is cut or has no room to use: texts and buttons cut (layoutProblems), a
    // control not wholly inside the dock, a transcript that shows fewer than three lines, an
    // input with room for fewer than two or whose hint is cut without a tip, or a window that
    // reaches past the screen.
    QString cramped() const
    {
        QStringList problems;
        if (const QString cut = layoutProblems(panel()); !cut.isEmpty())
            problems << cut;
        for (const char *name : {"ondiraTranscriptScroll", "ondiraStatus", "ondiraInput", "ondiraAiNote",
                                 "ondiraNewChatButton", "ondiraSendButton", "ondiraStopButton"}) {
            QWidget *control = in<QWidget>(name);
            if (!control->isVisible())
                continue;
            // What of it lies inside each widget that holds it, up to the window.
            const QRect whole(control->mapTo(window.get(), QPoint(0, 0)), control->size());
            QRect shown = whole;
            for (QWidget *holder = control->parentWidget(); holder && holder != window.get(); holder = holder->parentWidget())
                shown &= QRect(holder->mapTo(window.get(), QPoint(0, 0)), holder->size());
            if (shown != whole)
                problems << QStringLiteral("%1 shows %2x%3 of %4x%5")
                                .arg(QString::fromLatin1(name))
                                .arg(shown.width())
                                .arg(shown.height())
                                .arg(whole.width())
                                .arg(whole.height());
        }
        // The buttons beside the input stand as tall as each other.
        QStringList heights;
        QSet<int> tall;
        for (const char *name : {"ondiraNewChatButton", "ondiraSendButton", "ondiraStopButton"})
            if (QWidget *button = in<QWidget>(name); button->isVisible()) {
                heights << QStringLiteral("%1 %2 px").arg(QString::fromLatin1(name)).arg(button->height());
                tall << button->height();
            }
        if (tall.size() > 1)
            problems << QStringLiteral("the buttons are not as tall as each other: ") + heights.join(QStringLiteral(", "));
        const int line = panel()->fontMetrics().lineSpacing();
        const int transcript = in<QScrollArea>("ondiraTranscriptScroll")->viewport()->height();
        if (transcript < 3 * line)
            problems << QStringLiteral("the transcript is %1 px high, lines are %2").arg(transcript).arg(line);
        if (input()->isVisible() && input()->viewport()->height() < 2 * input()->fontMetrics().lineSpacing())
            problems << QStringLiteral("the input is %1 px high").arg(input()->viewport()->height());
        // The hint in the empty input is whole there, or whole in its tool tip.
        const QRect hint = input()->fontMetrics().boundingRect(QRect(0, 0, input()->viewport()->width() - 8, 10000),
                                                               Qt::TextWordWrap, input()->placeholderText());
        if (input()->isVisible() && hint.height() > input()->viewport()->height() &&
            input()->toolTip() != input()->placeholderText())
            problems << QStringLiteral("the input's hint is cut");
        if (!window->screen()->availableGeometry().contains(window->frameGeometry()))
            problems << QStringLiteral("the window's frame %1,%2 %3x%4 (least %5x%6, the chat's least %7) reaches past the screen")
                            .arg(window->frameGeometry().x())
                            .arg(window->frameGeometry().y())
                            .arg(window->frameGeometry().width())
                            .arg(window->frameGeometry().height())
                            .arg(window->minimumSizeHint().width())
                            .arg(window->minimumSizeHint().height())
                            .arg(panel()->minimumSizeHint().height());
        return problems.join(QStringLiteral("; "));
    }
    // The chat shown and its input given the focus with the menu's own key.
    bool askKeys()
    {
        ostrel::test::activate(window.get());
        ostrel::test::pressKeys({QStringLiteral("ctrl+shift+i")});
        return QTest::qWaitFor([this] { return input()->hasFocus(); }, kWaitMs);
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(qApp->primaryScreen()->devicePixelRatio(), 1.5);
        QVERIFY(standIn.start());
        // Tag writes are proposed only where tag access is restricted.
        gw = std::make_unique<RoadGateway>(QJsonObject{{"outboundHttp", QJsonObject{{"allow", QJsonArray{"127.0.0.1"}}}},
                                                       {"defaultTagAccess", "restricted"}});
        QVERIFY(gw->start());
        QCOMPARE(gw->gateway
                     .call(QStringLiteral("POST"), QStringLiteral("/api/ai/providers"),
                           {{"id", "local1"}, {"name", "Stand-in"}, {"baseUrl", standIn.baseUrl() + "/v1"}, {"model", "m1"},
                            {"apiKey", "sk-standin-0123456789abcdefXYZ"}})
                     .status,
                 201);
        QCOMPARE(gw->gateway
                     .call(QStringLiteral("PUT"), QStringLiteral("/api/ai/settings"),
                           {{"features", QJsonObject{{"designerAssist", true}}}, {"proposeTagWrites", true}})
                     .status,
                 200);
        window = openStandInWindow(*gw, page, gw->adminToken());
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(in<QWidget>("ondiraContent")->isVisibleTo(panel()), kWaitMs);
    }

    void cleanupTestCase() { window.reset(); }

    // An answer that never comes: a space typed meanwhile starts no new chat, Escape stops
    // the wait, and the focus is back in the input for the next question.
    void escapeStopsAnAnswerThatNeverComes()
    {
        standIn.script(QJsonArray{QJsonObject{{"silenceMs", 600000}, {"text", "late"}}});
        QVERIFY(askKeys());
        ostrel::test::typeText(QStringLiteral("Why is Line/Speed flat?"));
        QTRY_COMPARE_WITH_TIMEOUT(input()->toPlainText(), QStringLiteral("Why is Line/Speed flat?"), kWaitMs);
        ostrel::test::pressKeys({QStringLiteral("Return")});
        QTRY_VERIFY_WITH_TIMEOUT(in<QPushButton>("ondiraStopButton")->isVisible(), kWaitMs);
        QCOMPARE(status(), QStringLiteral("Ondira is thinking…"));
        QTRY_COMPARE_WITH_TIMEOUT(cards("ondiraUserCard"), 1, kWaitMs);

        KeySeen space(Qt::Key_Space);
        ostrel::test::pressKeys({QStringLiteral("space")});
        QTRY_VERIFY_WITH_TIMEOUT(space.count > 0, kWaitMs);
        // What the key started (a click lands on its release) has run by the next turn.
        QCoreApplication::processEvents();
        QVERIFY2(cards("ondiraUserCard") == 1,
                 qPrintable(QStringLiteral("the question is gone (%1 cards, %2 entries); focus on %3")
                                .arg(panel()->findChildren<QWidget *>(QStringLiteral("ondiraUserCard")).size())
                                .arg(panel()->conversation().size())
                                .arg(focusName())));
        QVERIFY2(in<QPushButton>("ondiraStopButton")->isVisible(),
                 qPrintable(QStringLiteral("the answer was stopped by a space; focus on %1").arg(focusName())));

        ostrel::test::pressKeys({QStringLiteral("Escape")});
        QTRY_VERIFY2_WITH_TIMEOUT(in<QPushButton>("ondiraSendButton")->isVisible(),
                                  qPrintable(QStringLiteral("Escape did not stop; focus on %1").arg(focusName())), kWaitMs);
        QCOMPARE(cards("ondiraReplyCard"), 0);
        QCOMPARE(cards("ondiraUserCard"), 1);
        QTRY_VERIFY2_WITH_TIMEOUT(input()->hasFocus(), qPrintable(focusName()), kWaitMs);
        ostrel::test::screenshotAs(QStringLiteral("laptop-150-ondira-stopped.png"));
    }

    // After an answer the next question is typed on without reaching for the mouse.
    void theNextQuestionIsTypedStraightIn()
    {
        standIn.reset();
        standIn.script(QJsonArray{QJsonObject{{"deltas", QJsonArray{"Speed ", "is ", "steady."}}, {"pauseMs", 50}},
                                  QJsonObject{{"text", "Yes."}}});
        QVERIFY(askKeys());
        ostrel::test::typeText(QStringLiteral("Is it?"));
        QTRY_COMPARE_WITH_TIMEOUT(input()->toPlainText(), QStringLiteral("Is it?"), kWaitMs);
        ostrel::test::pressKeys({QStringLiteral("ctrl+Return")});
        QTRY_VERIFY_WITH_TIMEOUT(in<QPushButton>("ondiraSendButton")->isVisible() && cards("ondiraReplyCard") == 1,
                                 kWaitMs);
        QCOMPARE(panel()->findChildren<QLabel *>(QStringLiteral("ondiraReplyMessage")).last()->text(),
                 QStringLiteral("Speed is steady."));

        ostrel::test::typeText(QStringLiteral("Sure"));
        QTRY_VERIFY2_WITH_TIMEOUT(input()->toPlainText() == QLatin1String("Sure"),
                                  qPrintable(QStringLiteral("typed into %1").arg(focusName())), kWaitMs);
        ostrel::test::pressKeys({QStringLiteral("Return")});
        QTRY_COMPARE_WITH_TIMEOUT(cards("ondiraReplyCard"), 2, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(in<QPushButton>("ondiraSendButton")->isVisible(), kWaitMs);
        // Both exchanges answered; the stopped question before them stays unanswered.
        QCOMPARE(panel()->conversation().size(), 5);
    }

    // The engineer turns to the Components tab, which shares the chat's place, while an answer is
    // written: the answer goes on and is whole when the chat's tab is back. Closing the chat
    // still stops it.
    void anAnswerGoesOnBehindAnotherTab()
    {
        auto *chat = window->findChild<QDockWidget *>(QStringLiteral("dockOndira"));
        auto *components = window->findChild<QDockWidget *>(QStringLiteral("dockComponents"));
        QVERIFY(chat && components);
        standIn.reset();
        standIn.script(QJsonArray{QJsonObject{{"deltas", QJsonArray{"Speed ", "holds ", "at ", "forty."}}, {"pauseMs", 400}}});
        QVERIFY(askKeys());
        QVERIFY2(window->tabifiedDockWidgets(chat).contains(components), "the chat and Components share no tabs");
        ostrel::test::typeText(QStringLiteral("Steady?"));
        QTRY_COMPARE_WITH_TIMEOUT(input()->toPlainText(), QStringLiteral("Steady?"), kWaitMs);
        const int replies = cards("ondiraReplyCard");
        const int notices = panel()->findChildren<QLabel *>(QStringLiteral("ondiraNotice")).size();
        ostrel::test::pressKeys({QStringLiteral("Return")});
        QTRY_VERIFY_WITH_TIMEOUT(panel()->isAnswering(), kWaitMs);
        // Behind another tab a dock is still visible to Qt; it says it is out of sight.
        QSignalSpy outOfSight(chat, &QDockWidget::visibilityChanged);
        components->raise();
        QTRY_VERIFY_WITH_TIMEOUT(!outOfSight.isEmpty() && !outOfSight.last().at(0).toBool(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!panel()->isAnswering(), kWaitMs);
        chat->raise();
        QTRY_VERIFY_WITH_TIMEOUT(outOfSight.last().at(0).toBool(), kWaitMs);
        QCOMPARE(lastText("ondiraReplyMessage"), QStringLiteral("Speed holds at forty."));
        QCOMPARE(cards("ondiraReplyCard"), replies + 1);
        QCOMPARE(panel()->findChildren<QLabel *>(QStringLiteral("ondiraNotice")).size(), notices);
        QCOMPARE(panel()->conversation().last().toObject().value(QStringLiteral("content")).toString(),
                 QStringLiteral("Speed holds at forty."));

        standIn.script(QJsonArray{QJsonObject{{"silenceMs", 600000}, {"text", "late"}}});
        QVERIFY(askKeys());
        ostrel::test::typeText(QStringLiteral("And now?"));
        QTRY_COMPARE_WITH_TIMEOUT(input()->toPlainText(), QStringLiteral("And now?"), kWaitMs);
        ostrel::test::pressKeys({QStringLiteral("Return")});
        QTRY_VERIFY_WITH_TIMEOUT(panel()->isAnswering(), kWaitMs);
        chat->close();
        QTRY_VERIFY_WITH_TIMEOUT(!panel()->isAnswering(), kWaitMs);
        QVERIFY(askKeys());
    }

    // Stop and New chat from the Ondira menu as well as from the panel's buttons.
    void stopAndNewChatFromTheMenu()
    {
        auto *stop = window->findChild<QAction *>(QStringLiteral("actionStopOndira"));
        auto *fresh = window->findChild<QAction *>(QStringLiteral("actionNewOndiraChat"));
        QVERIFY(stop);
        QVERIFY(fresh);
        QVERIFY(!stop->isEnabled());
        standIn.script(QJsonArray{QJsonObject{{"silenceMs", 600000}, {"text", "late"}}});
        QVERIFY(askKeys());
        ostrel::test::typeText(QStringLiteral("Again?"));
        QTRY_COMPARE_WITH_TIMEOUT(input()->toPlainText(), QStringLiteral("Again?"), kWaitMs);
        ostrel::test::pressKeys({QStringLiteral("Return")});
        QTRY_VERIFY_WITH_TIMEOUT(stop->isEnabled(), kWaitMs);
        stop->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(in<QPushButton>("ondiraSendButton")->isVisible(), kWaitMs);
        QVERIFY(!stop->isEnabled());
        fresh->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(cards("ondiraUserCard"), 0, kWaitMs);
        QCOMPARE(panel()->conversation().size(), 0);
    }

    // Send pressed from the keyboard: Tab from the input reaches it, and after the press the
    // keys stay in the chat, where Escape stops an answer still on its way; once the answer is
    // in or stopped, the next question is typed straight into the input.
    void sendPressedByKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("answered");
        QTest::newRow("space, answered") << QStringLiteral("space") << true;
        QTest::newRow("Return, stopped") << QStringLiteral("Return") << false;
    }

    void sendPressedByKeys()
    {
        QFETCH(QString, key);
        QFETCH(bool, answered);
        standIn.reset();
        standIn.script(answered ? QJsonArray{QJsonObject{{"deltas", QJsonArray{"Three ", "alarms."}}, {"pauseMs", 50}}}
                                : QJsonArray{QJsonObject{{"silenceMs", 600000}, {"text", "late"}}});
        QVERIFY(askKeys());
        input()->clear();
        const int asked = cards("ondiraUserCard");
        ostrel::test::typeText(QStringLiteral("Which alarms?"));
        QTRY_COMPARE_WITH_TIMEOUT(input()->toPlainText(), QStringLiteral("Which alarms?"), kWaitMs);
        auto *send = in<QPushButton>("ondiraSendButton");
        ostrel::test::pressKeys({QStringLiteral("Tab")});
        QTRY_VERIFY2_WITH_TIMEOUT(send->hasFocus(), qPrintable(focusName()), kWaitMs);
        ostrel::test::pressKeys({key});
        QTRY_COMPARE_WITH_TIMEOUT(cards("ondiraUserCard"), asked + 1, kWaitMs);
        if (answered) {
            QTRY_VERIFY2_WITH_TIMEOUT(send->isVisible() && lastText("ondiraReplyMessage") == QLatin1String("Three alarms."),
                                      qPrintable(QStringLiteral("reply \"%1\", error \"%2\"")
                                                     .arg(lastText("ondiraReplyMessage"), lastText("ondiraError"))),
                                      kWaitMs);
        } else {
            QVERIFY(in<QPushButton>("ondiraStopButton")->isVisible());
            QTRY_VERIFY2_WITH_TIMEOUT(focusInPanel(), qPrintable(focusName()), kWaitMs);
            ostrel::test::pressKeys({QStringLiteral("Escape")});
            QTRY_VERIFY2_WITH_TIMEOUT(send->isVisible(),
                                      qPrintable(QStringLiteral("Escape did not stop; focus on %1").arg(focusName())), kWaitMs);
        }
        QTRY_VERIFY2_WITH_TIMEOUT(input()->hasFocus(), qPrintable(focusName()), kWaitMs);
        ostrel::test::typeText(QStringLiteral("And now?"));
        QTRY_VERIFY2_WITH_TIMEOUT(input()->toPlainText() == QLatin1String("And now?"),
                                  qPrintable(QStringLiteral("typed into %1").arg(focusName())), kWaitMs);
        input()->clear();
    }

    // Idle and while an answer is on its way, every control of the chat is whole inside its
    // dock, with room to read in the transcript and to type in the input.
    void everyControlFitsTheDock()
    {
        QVERIFY(askKeys());
        QString problems;
        QTRY_VERIFY2_WITH_TIMEOUT((problems = cramped()).isEmpty(), qPrintable(problems), kWaitMs);
        ostrel::test::screenshotAs(QStringLiteral("laptop-150-ondira-idle.png"));

        standIn.reset();
        standIn.script(QJsonArray{QJsonObject{{"silenceMs", 600000}, {"text", "late"}}});
        ostrel::test::typeText(QStringLiteral("Why?"));
        QTRY_COMPARE_WITH_TIMEOUT(input()->toPlainText(), QStringLiteral("Why?"), kWaitMs);
        ostrel::test::pressKeys({QStringLiteral("Return")});
        QTRY_VERIFY_WITH_TIMEOUT(in<QPushButton>("ondiraStopButton")->isVisible(), kWaitMs);
        QTRY_VERIFY2_WITH_TIMEOUT((problems = cramped()).isEmpty(), qPrintable(problems), kWaitMs);
        ostrel::test::screenshotAs(QStringLiteral("laptop-150-ondira-answering.png"));
        ostrel::test::pressKeys({QStringLiteral("Escape")});
        QTRY_VERIFY_WITH_TIMEOUT(in<QPushButton>("ondiraSendButton")->isVisible(), kWaitMs);
    }

    // In the right column the chat's dock grows until the Properties dock below keeps only
    // the room of the page it shows, where the rows of a selected component scroll; the
    // pages of other workspaces' editors take none of it. Grown, the chat's buttons stand
    // as tall as each other.
    void theChatGrowsOverTheProperties()
    {
        QVERIFY(askKeys());
        auto *chat = window->findChild<QDockWidget *>(QStringLiteral("dockOndira"));
        auto *properties = window->findChild<QDockWidget *>(QStringLiteral("dockProperties"));
        QVERIFY(chat && properties);
        auto *pages = qobject_cast<QStackedWidget *>(properties->widget());
        QVERIFY(pages);
        PropertyEditor *inspector = window->propertyInspector();
        inspector->populateFromJson(QStringLiteral("room-check"),
                                    {{"id", "room-check"}, {"type", "label"}, {"x", 0}, {"y", 0}, {"width", 120}, {"height", 40},
                                     {"screenName", "Main"}, {"props", QVariantMap{{"text", "Level"}}}});
        QTRY_COMPARE_WITH_TIMEOUT(pages->currentWidget(), static_cast<QWidget *>(inspector), kWaitMs);
        const int chatWas = chat->height();
        const int propertiesWas = properties->height();
        window->resizeDocks({chat, properties}, {chatWas + propertiesWas, 0}, Qt::Vertical);
        const int shownNeeds = inspector->minimumSizeHint().height();
        QTRY_VERIFY2_WITH_TIMEOUT(pages->height() <= shownNeeds,
                                  qPrintable(QStringLiteral("the properties keep %1 px, their page needs %2")
                                                 .arg(pages->height())
                                                 .arg(shownNeeds)),
                                  kWaitMs);
        QVERIFY2(chat->height() > chatWas, qPrintable(QStringLiteral("%1 <= %2").arg(chat->height()).arg(chatWas)));
        // With the room, the chat's controls stand at their own sizes.
        QString problems;
        QTRY_VERIFY2_WITH_TIMEOUT((problems = cramped()).isEmpty(), qPrintable(problems), kWaitMs);
        auto *rows = inspector->findChild<QScrollArea *>(QStringLiteral("inspectorScroll"));
        QVERIFY(rows);
        QTRY_VERIFY_WITH_TIMEOUT(rows->isVisible() && rows->verticalScrollBar()->maximum() > 0, kWaitMs);
        ostrel::test::screenshotAs(QStringLiteral("laptop-150-ondira-tall.png"));
        inspector->clearJsonSelection();
        window->resizeDocks({chat, properties}, {chatWas, propertiesWas}, Qt::Vertical);
    }

    // A write the chat proposed, reviewed from the menu with the chat put away: the proposals
    // dock shows it without making the window taller than the screen, and its decision
    // buttons are whole on the screen once scrolled to.
    void aProposalsDecisionStaysOnTheScreen()
    {
        standIn.reset();
        const QJsonObject write{{"path", kTagPath}, {"value", 42}, {"rationale", "faster"}};
        standIn.script(QJsonArray{
            QJsonObject{{"text", ""},
                        {"toolCalls", QJsonArray{QJsonObject{
                                          {"id", "c1"},
                                          {"name", "propose_tag_write"},
                                          {"arguments", QString::fromUtf8(QJsonDocument(write).toJson(QJsonDocument::Compact))}}}}},
            QJsonObject{{"text", "Filed it for approval."}}});
        QVERIFY(askKeys());
        ostrel::test::typeText(QStringLiteral("Speed it up"));
        QTRY_COMPARE_WITH_TIMEOUT(input()->toPlainText(), QStringLiteral("Speed it up"), kWaitMs);
        ostrel::test::pressKeys({QStringLiteral("Return")});
        QTRY_COMPARE_WITH_TIMEOUT(lastText("ondiraReplyMessage"), QStringLiteral("Filed it for approval."), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(cards("ondiraProposalCard"), 1, kWaitMs);

        // On this screen the chat and the properties fill the right column: the chat goes first.
        auto *chat = window->findChild<QDockWidget *>(QStringLiteral("dockOndira"));
        auto *dock = window->findChild<QDockWidget *>(QStringLiteral("dockOndiraProposals"));
        auto *review = window->findChild<QAction *>(QStringLiteral("actionReviewProposals"));
        QVERIFY(chat && dock && review);
        chat->hide();
        review->trigger();
        auto *list = dock->findChild<QTreeWidget *>(QStringLiteral("proposalsList"));
        auto *approve = dock->findChild<QPushButton *>(QStringLiteral("proposalApproveButton"));
        auto *reject = dock->findChild<QPushButton *>(QStringLiteral("proposalRejectButton"));
        QVERIFY(list && approve && reject);
        QTRY_VERIFY_WITH_TIMEOUT(dock->isVisible() && list->topLevelItemCount() == 1, kWaitMs);
        // Picked with the pointer, which works in device pixels, once scrolled to.
        const QRect row = list->visualItemRect(list->topLevelItem(0));
        if (auto *area = qobject_cast<QScrollArea *>(dock->widget())) {
            const QPoint centre = list->viewport()->mapTo(area->widget(), row.center());
            area->ensureVisible(centre.x(), centre.y(), 0, row.height());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!list->viewport()->visibleRegion().intersected(row).isEmpty(), kWaitMs);
        const QPoint at = list->viewport()->mapToGlobal(row.center()) * window->devicePixelRatioF();
        QVERIFY(ostrel::test::xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
                                   QString::number(at.y())}));
        QVERIFY(ostrel::test::xdo({QStringLiteral("click"), QStringLiteral("1")}));
        QTRY_VERIFY_WITH_TIMEOUT(approve->isVisible() && approve->isEnabled() && reject->isVisible(), kWaitMs);

        const QRect room = window->screen()->availableGeometry();
        const auto frameProblem = [this, dock, room] {
            const QRect frame = window->frameGeometry();
            if (room.contains(frame))
                return QString();
            return QStringLiteral("frame %1,%2 %3x%4 (least %5, the dock's least %6) outside %7x%8")
                .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())
                .arg(window->minimumSizeHint().height()).arg(dock->minimumSizeHint().height())
                .arg(room.width()).arg(room.height());
        };
        QString problem;
        QTRY_VERIFY2_WITH_TIMEOUT((problem = frameProblem()).isEmpty(), qPrintable(problem), kWaitMs);
        ostrel::test::screenshotAs(QStringLiteral("laptop-150-proposal-review.png"));
        for (QPushButton *button : {reject, approve}) {
            if (auto *area = qobject_cast<QScrollArea *>(dock->widget()))
                area->ensureWidgetVisible(button);
            QTRY_VERIFY2_WITH_TIMEOUT(room.contains(QRect(button->mapToGlobal(QPoint(0, 0)), button->size())) &&
                                          button->visibleRegion().boundingRect() == button->rect(),
                                      qPrintable(QStringLiteral("%1 at %2,%3 is not whole on the screen; %4")
                                                     .arg(button->text())
                                                     .arg(button->mapToGlobal(QPoint(0, 0)).x())
                                                     .arg(button->mapToGlobal(QPoint(0, 0)).y())
                                                     .arg(frameProblem())),
                                      kWaitMs);
        }
        QCOMPARE(frameProblem(), QString());
        dock->hide();
    }

    // Last: the window ends in another project. The conversation was about the project that
    // went: the switch stops the answer on its way and the next question starts a new chat.
    void anotherProjectStartsANewChat()
    {
        standIn.reset();
        standIn.script(QJsonArray{QJsonObject{{"text", "Steady."}}, QJsonObject{{"silenceMs", 600000}, {"text", "late"}}});
        panel()->newChat();
        QVERIFY(askKeys());
        ostrel::test::typeText(QStringLiteral("Speed?"));
        QTRY_COMPARE_WITH_TIMEOUT(input()->toPlainText(), QStringLiteral("Speed?"), kWaitMs);
        ostrel::test::pressKeys({QStringLiteral("Return")});
        QTRY_COMPARE_WITH_TIMEOUT(cards("ondiraReplyCard"), 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!panel()->isAnswering(), kWaitMs);
        ostrel::test::typeText(QStringLiteral("And now?"));
        QTRY_COMPARE_WITH_TIMEOUT(input()->toPlainText(), QStringLiteral("And now?"), kWaitMs);
        ostrel::test::pressKeys({QStringLiteral("Return")});
        QTRY_VERIFY_WITH_TIMEOUT(panel()->isAnswering(), kWaitMs);
        QCOMPARE(panel()->conversation().size(), 3);

        // Saved first, so the switch asks nothing about the earlier cases.
        window->saveProject();
        QTRY_VERIFY_WITH_TIMEOUT(!window->bridge()->dirty() && !window->bridge()->saveInFlight(), kWaitMs);
        QVERIFY(switchedTo(window.get(), QStringLiteral("Child"), kWaitMs));
        QTRY_COMPARE_WITH_TIMEOUT(window->projectName(), QStringLiteral("Child"), kWaitMs);
        QVERIFY(!panel()->isAnswering());
        QCOMPARE(panel()->conversation(), QJsonArray());
        QTRY_COMPARE_WITH_TIMEOUT(cards("ondiraUserCard") + cards("ondiraReplyCard"), 0, kWaitMs);
    }
};

TESSAN_TEST(TestAssistantKeysLaptopScaleRoad)

} // namespace assistantkeyslaptopscaleroad
#include "TestAssistantKeysLaptopScaleRoad.moc"
