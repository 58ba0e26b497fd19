// An agent or MCP tool saved from its editor: the gateway keeps it in the project, so the save
// gives the project a new revision. It is the engineer's own: the window keeps its history and
// its unsaved edits, the next project save goes through without asking, and it keeps what the
// editor saved. The agent form by the keyboard, and its unsaved edits and its save on its way
// when the window closes.
#include "TessanTestRegistry.h"
#include "LaptopRoad.h"
#include "ModalDriver.h"
#include "TestSupport.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "bridge/TessanBridge.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

#include <functional>
#include <future>
#include <optional>
#include <utility>

namespace membersavesroad {

using namespace ostrel::tessan;
using namespace windowtest;

bool listsName(const QJsonValue &members, const QString &name)
{
    for (const QJsonValue &member : members.toArray())
        if (member.toObject().value(QStringLiteral("name")).toString() == name)
            return true;
    return false;
}

void fillTool(QDialog *form, const QString &name)
{
    form->findChild<QLineEdit *>(QStringLiteral("userToolEd_name"))->setText(name);
    form->findChild<QLineEdit *>(QStringLiteral("userToolEd_description"))->setText(QStringLiteral("Looks."));
    form->findChild<QPlainTextEdit *>(QStringLiteral("userToolEd_source"))
        ->setPlainText(QStringLiteral("def handle(args, ostrel):\n    return {}\n"));
}

void fillAgent(QDialog *form, const QString &name)
{
    form->findChild<QLineEdit *>(QStringLiteral("agentEd_name"))->setText(name);
    form->findChild<QPlainTextEdit *>(QStringLiteral("agentEd_instructions"))->setPlainText(QStringLiteral("Check line 1."));
    auto *kind = form->findChild<QComboBox *>(QStringLiteral("agentEd_triggerKind"));
    kind->setCurrentIndex(kind->findData(QStringLiteral("manual")));
    form->findChild<QCheckBox *>(QStringLiteral("agentEd_output_report"))->setChecked(true);
}

// Runs `hidden` as the watched widget is hidden.
class HideWatch : public QObject
{
public:
    HideWatch(QWidget *watched, std::function<void()> hidden)
        : m_hidden(std::move(hidden))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Hide && m_hidden)
            std::exchange(m_hidden, {})();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_hidden;
};

class TestMemberSavesRoad : public QObject
{
    Q_OBJECT

    RoadGateway gw;
    StandInPage page;
    std::unique_ptr<TessanMainWindow> window;

    QString firstViewName() const
    {
        return window->bridge()->listScreens().value(0).toMap().value(QStringLiteral("name")).toString();
    }

    // The tests that close the window each start on one of their own.
    bool openWindowAnew()
    {
        window.reset();
        window = openStandInWindow(gw, page, gw.signIn(QStringLiteral("admin")));
        return window != nullptr;
    }

    QDialog *newAgentForm()
    {
        window->findChild<QAction *>(QStringLiteral("actionNewOndiraAgent"))->trigger();
        QPointer<QDialog> form;
        if (!QTest::qWaitFor([&] { return (form = window->findChild<QDialog *>(QStringLiteral("agentEditorDialog"))); }, 30000))
            return nullptr;
        return form;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(gw.start());
        window = openStandInWindow(gw, page, gw.signIn(QStringLiteral("admin")));
        QVERIFY(window);
    }

    void cleanupTestCase()
    {
        window.reset();
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
    }

    void aMemberSavedFromItsEditorIsTheEngineersOwn_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("name");
        QTest::newRow("MCP tool") << "actionNewUserTool" << "userToolEditorDialog" << "userToolEd_" << "mcpTools"
                                  << "own_tool";
        QTest::newRow("agent") << "actionNewOndiraAgent" << "agentEditorDialog" << "agentEd_" << "agents"
                               << "own-agent";
    }

    void aMemberSavedFromItsEditorIsTheEngineersOwn()
    {
        QFETCH(QString, action);
        QFETCH(QString, dialog);
        QFETCH(QString, prefix);
        QFETCH(QString, member);
        QFETCH(QString, name);

        // An unsaved step of this session.
        const QString view = firstViewName();
        const QString renamed = view + QStringLiteral(" ") + member;
        QVERIFY(window->renameView(view, renamed));
        QTRY_VERIFY_WITH_TIMEOUT(window->isWindowModified(), 20000);
        QAction *undo = window->findChild<QAction *>(QStringLiteral("actionUndo"));
        QVERIFY(undo && undo->isEnabled());
        const QString step = undo->text();

        QSignalSpy fetched(window->bridge(), &TessanBridge::projectScreensFetched);
        QSignalSpy foreign(window->bridge(), &TessanBridge::projectSavedOnGateway);
        QSignalSpy changed(window->bridge(), &TessanBridge::projectTreeChangedOnGateway);

        window->findChild<QAction *>(action)->trigger();
        QPointer<QDialog> form;
        QTRY_VERIFY_WITH_TIMEOUT((form = window->findChild<QDialog *>(dialog)), 30000);
        // Fills the new editor's form with a definition the gateway stores.
        (member == QLatin1String("agents") ? fillAgent : fillTool)(form, name);
        auto *nameField = form->findChild<QLineEdit *>(prefix + QStringLiteral("name"));
        QTest::mouseClick(form->findChild<QPushButton *>(prefix + QStringLiteral("save")), Qt::LeftButton);
        // Stored: a stored definition keeps its name.
        QTRY_VERIFY_WITH_TIMEOUT(!nameField->isEnabled(), 30000);
        form->close();

        QSignalSpy saved(window->bridge(), &TessanBridge::projectScreensSaved);
        QSignalSpy failed(window->bridge(), &TessanBridge::projectScreensSaveFailed);
        window->saveProject();
        QVERIFY2(saved.wait(30000), failed.isEmpty() ? "no answer" : qPrintable(failed.first().first().toString()));
        QVERIFY(failed.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!window->isWindowModified(), 20000);

        // Neither reloaded nor taken for another's save; the history is whole.
        QCOMPARE(fetched.size(), 0);
        QCOMPARE(foreign.size(), 0);
        QCOMPARE(changed.size(), 0);
        QVERIFY(undo->isEnabled());
        QCOMPARE(undo->text(), step);

        // The project save kept what the editor saved, and carried the step.
        const QJsonObject stored = gw.project(QStringLiteral("Plant"));
        QVERIFY2(listsName(stored.value(member), name), qPrintable(member + QStringLiteral(" lost ") + name));
        QVERIFY(listsName(stored.value(QStringLiteral("screens")), renamed));
    }

    // Tab leaves an agent's instructions for the rest of the form, as in every other field of
    // it: it used to be typed into the instructions, and the fields past them were out of reach.
    void tabLeavesTheInstructions()
    {
        window->findChild<QAction *>(QStringLiteral("actionNewOndiraAgent"))->trigger();
        QPointer<QDialog> form;
        QTRY_VERIFY_WITH_TIMEOUT((form = window->findChild<QDialog *>(QStringLiteral("agentEditorDialog"))), 30000);
        QVERIFY(QTest::qWaitForWindowExposed(form, 30000));
        ostrel::test::activate(form);
        auto *instructions = form->findChild<QPlainTextEdit *>(QStringLiteral("agentEd_instructions"));
        instructions->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(instructions->hasFocus(), 30000);
        ostrel::test::typeText(QStringLiteral("Look"));
        QTRY_COMPARE_WITH_TIMEOUT(instructions->toPlainText(), QStringLiteral("Look"), 30000);
        ostrel::test::pressKeys({QStringLiteral("Tab")});
        QTRY_VERIFY_WITH_TIMEOUT(!instructions->hasFocus(), 30000);
        QCOMPARE(instructions->toPlainText(), QStringLiteral("Look"));
        QVERIFY(form->isAncestorOf(QApplication::focusWidget()));
        DialogAnswerer discard({QStringLiteral("Discard")});
        form->close();
        QTRY_VERIFY_WITH_TIMEOUT(!form, 30000);
    }

    // An agent form's edits are kept on the gateway apart from the project: closing the window
    // or its project asks about them first, as closing the form does. Kept editing, the window
    // stays; let go, it closes as it was asked.
    void closingTheWindowAsksAboutAFormsEdits_data()
    {
        QTest::addColumn<bool>("toStart");
        QTest::newRow("the window") << false;
        QTest::newRow("Close project") << true;
    }

    void closingTheWindowAsksAboutAFormsEdits()
    {
        QFETCH(bool, toStart);
        QVERIFY(openWindowAnew());
        const auto closeIt = [&] { return toStart ? (window->closeProject(), !window->isVisible()) : window->close(); };
        QPointer<QDialog> form = newAgentForm();
        QVERIFY(form);
        fillAgent(form, QStringLiteral("typed-not-saved"));
        {
            DialogAnswerer keep({QStringLiteral("Keep editing")});
            QVERIFY(!closeIt());
            QTRY_COMPARE_WITH_TIMEOUT(keep.seen.size(), 1, 30000);
            QCOMPARE(keep.seen.first().title, QStringLiteral("Discard changes?"));
        }
        QVERIFY(window->isVisible());
        QVERIFY(form && form->isVisible());
        QCOMPARE(form->findChild<QLineEdit *>(QStringLiteral("agentEd_name"))->text(), QStringLiteral("typed-not-saved"));
        DialogAnswerer discard({QStringLiteral("Discard")});
        QVERIFY(!closeIt());
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 30000);
        QCOMPARE(discard.seen.size(), 1);
        QVERIFY(!form || !form->isVisible());
        QCOMPARE(window->closedToStartScreen(), toStart);
    }

    // A form's save still on its way waits behind the project's and would go with the window:
    // the close, however asked, goes on only once the gateway took it. Refused, the window stays
    // and the form says why. A form closed right after its Save (it holds only what it sends, so it
    // closes unasked) is no longer there to be found: its save holds the close all the same, and a
    // refusal is told from the window.
    void aFormsSaveOnItsWayHoldsTheClose_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("takenBefore");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("formClosed");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("the window") << "close" << false << "saved-on-close" << false << "agentEd_";
        QTest::newRow("Close project") << "closeProject" << false << "saved-on-close-project" << false << "agentEd_";
        QTest::newRow("the close question's Save") << "saveProject" << false << "saved-with-project" << false << "agentEd_";
        QTest::newRow("refused") << "close" << true << "taken-meanwhile" << false << "agentEd_";
        QTest::newRow("agent form closed, the window") << "close" << false << "saved-form-gone" << true << "agentEd_";
        QTest::newRow("tool form closed, Close project") << "closeProject" << false << "saved_tool_gone" << true
                                                         << "userToolEd_";
        QTest::newRow("agent form closed, the close question's Save")
            << "saveProject" << false << "saved-gone-with-project" << true << "agentEd_";
        QTest::newRow("agent form closed, refused") << "close" << true << "taken-form-gone" << true << "agentEd_";
    }

    void aFormsSaveOnItsWayHoldsTheClose()
    {
        QFETCH(QString, how);
        QFETCH(bool, takenBefore);
        QFETCH(QString, name);
        QFETCH(bool, formClosed);
        QFETCH(QString, prefix);
        const bool tool = prefix == QLatin1String("userToolEd_");
        const QString path = (tool ? QStringLiteral("/api/ai/tools/user/") : QStringLiteral("/api/ai/agents/")) + name;
        QVERIFY(openWindowAnew());
        if (how == QLatin1String("saveProject")) {
            const QString view = firstViewName();
            QVERIFY(window->renameView(view, view + QStringLiteral(" again")));
            QTRY_VERIFY_WITH_TIMEOUT(window->isWindowModified(), 20000);
        }
        QPointer<QDialog> form;
        if (tool) {
            window->findChild<QAction *>(QStringLiteral("actionNewUserTool"))->trigger();
            QTRY_VERIFY_WITH_TIMEOUT((form = window->findChild<QDialog *>(QStringLiteral("userToolEditorDialog"))), 30000);
        } else {
            form = newAgentForm();
        }
        QVERIFY(form);
        if (takenBefore) {
            // Stored by another designer once the form opened: the names it was given lack it.
            const QJsonObject other{{"name", name}, {"instructions", "Theirs."}, {"trigger", QJsonObject{{"kind", "manual"}}}, {"outputs", QJsonArray{"report"}}};
            const auto stored = gw.gateway.call(QStringLiteral("PUT"), path, other);
            QVERIFY2(stored.status / 100 == 2, stored.body.constData());
        }
        (tool ? fillTool : fillAgent)(form, name);
        auto *nameField = form->findChild<QLineEdit *>(prefix + QStringLiteral("name"));
        // Whether the save had been answered when the window went; with the form gone, asked of the
        // gateway from another thread, so that nothing of the window runs meanwhile.
        std::optional<bool> storedAtClose;
        HideWatch watch(window.get(), [&] {
            storedAtClose = formClosed ? std::async(std::launch::async, [&] { return gw.gateway.call(QStringLiteral("GET"), path).status; }).get() == 200
                                       : !nameField->isEnabled();
        });
        DialogAnswerer answers(how == QLatin1String("saveProject") ? QStringList{QStringLiteral("Save")}
                               : formClosed && takenBefore        ? QStringList{QStringLiteral("OK")}
                                                                  : QStringList{});
        QStringList statuses;
        const auto watchStatus = connect(window->statusBar(), &QStatusBar::messageChanged, this,
                                         [&statuses](const QString &message) { statuses << message; });
        const auto stopWatching = qScopeGuard([&] { disconnect(watchStatus); });
        QTest::mouseClick(form->findChild<QPushButton *>(prefix + QStringLiteral("save")), Qt::LeftButton);
        if (formClosed) {
            // It holds only what it sends: it closes without asking, and is gone before the window closes.
            form->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(!form);
        }
        if (how == QLatin1String("closeProject"))
            window->closeProject();
        else
            window->close();
        QVERIFY(window->isVisible());
        if (takenBefore) {
            if (formClosed) {
                QTRY_COMPARE_WITH_TIMEOUT(answers.seen.size(), 1, 30000);
                QVERIFY2(answers.seen.first().text.contains(QStringLiteral("already exists")),
                         qPrintable(answers.seen.first().text));
            } else {
                auto *errors = form->findChild<QLabel *>(QStringLiteral("agentEd_errors"));
                QTRY_VERIFY_WITH_TIMEOUT(errors->isVisible(), 30000);
                QVERIFY(form && form->isVisible());
            }
            QVERIFY(window->isVisible());
            // The status bar says why the window is still there.
            const qsizetype waited = statuses.indexOf(QStringLiteral("Waiting for a write to reach Kestor…"));
            QVERIFY2(waited >= 0, qPrintable(statuses.join(u'|')));
            QTRY_VERIFY2_WITH_TIMEOUT(statuses.indexOf(QStringLiteral("The window stayed open: a write to Kestor was "
                                                                     "refused or not answered."),
                                                       waited) > waited,
                                      qPrintable(statuses.join(u'|')), 30000);
            QCOMPARE(gw.gateway.call(QStringLiteral("GET"), path).json().value(QStringLiteral("instructions")).toString(),
                     QStringLiteral("Theirs."));
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 30000);
        QCOMPARE(storedAtClose, std::optional<bool>(true));
        QCOMPARE(answers.seen.size(), how == QLatin1String("saveProject") ? 1 : 0);
        QCOMPARE(window->closedToStartScreen(), how == QLatin1String("closeProject"));
        QCOMPARE(gw.gateway.call(QStringLiteral("GET"), path).status, 200);
    }

    // The window goes (a reset, the program ending) while its close waits on a form's save: the
    // save ends unanswered as the window's children go, and the wait it ends must not reach the
    // window's members, gone before them.
    void aWindowGoingWhileItsCloseWaitsOnASave()
    {
        QVERIFY(openWindowAnew());
        QPointer<QDialog> form = newAgentForm();
        QVERIFY(form);
        fillAgent(form, QStringLiteral("saved-as-the-window-goes"));
        QStringList statuses;
        const auto watchStatus = connect(window->statusBar(), &QStatusBar::messageChanged, this,
                                         [&statuses](const QString &message) { statuses << message; });
        // Nothing of the gateway is answered in between: the save is still on its way.
        QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("agentEd_save")), Qt::LeftButton);
        QVERIFY(!window->close());
        disconnect(watchStatus);
        QVERIFY2(statuses.contains(QStringLiteral("Waiting for a write to reach Kestor…")), qPrintable(statuses.join(u'|')));
        window.reset();
        QVERIFY(!form);
    }

    // A tool's delete on its way holds the close as a save does, also once its form is closed.
    void aDeleteOnItsWayHoldsTheClose()
    {
        QVERIFY(openWindowAnew());
        const QString name = QStringLiteral("deleted_on_close");
        const QString path = QStringLiteral("/api/ai/tools/user/") + name;
        window->findChild<QAction *>(QStringLiteral("actionNewUserTool"))->trigger();
        QPointer<QDialog> form;
        QTRY_VERIFY_WITH_TIMEOUT((form = window->findChild<QDialog *>(QStringLiteral("userToolEditorDialog"))), 30000);
        fillTool(form, name);
        auto *nameField = form->findChild<QLineEdit *>(QStringLiteral("userToolEd_name"));
        QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("userToolEd_save")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!nameField->isEnabled(), 30000);
        QCOMPARE(gw.gateway.call(QStringLiteral("GET"), path).status, 200);
        QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("userToolEd_delete")), Qt::LeftButton);
        QPointer<QMessageBox> sure;
        QTRY_VERIFY_WITH_TIMEOUT((sure = form->findChild<QMessageBox *>(QStringLiteral("deleteUserToolBox"))) && sure->isVisible(), 30000);
        // Whether the gateway still held the tool when the window went, asked from another thread.
        std::optional<int> statusAtClose;
        HideWatch watch(window.get(), [&] {
            statusAtClose = std::async(std::launch::async, [&] { return gw.gateway.call(QStringLiteral("GET"), path).status; }).get();
        });
        // Yes, the form closed and the window closed, with nothing answered in between.
        sure->button(QMessageBox::Yes)->click();
        form->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!form);
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 30000);
        QCOMPARE(statusAtClose, std::optional<int>(404));
    }

    // Edits typed into a form while the project is saved before the close are asked about as
    // any others; kept editing, the next close asks its questions anew.
    void editsTypedWhileTheProjectIsSavedOnCloseAreAskedAbout()
    {
        QVERIFY(openWindowAnew());
        const QString view = firstViewName();
        QVERIFY(window->renameView(view, view + QStringLiteral(" once")));
        QTRY_VERIFY_WITH_TIMEOUT(window->isWindowModified(), 20000);
        QPointer<QDialog> form = newAgentForm();
        QVERIFY(form);
        ModalDriver driver;
        driver
            .then([&](QWidget *question) {
                QCOMPARE(question->objectName(), QStringLiteral("closeProjectQuestion"));
                ModalDriver::press(QStringLiteral("Save"))(question);
                fillAgent(form, QStringLiteral("typed-while-saving"));
            })
            .then(ModalDriver::press(QStringLiteral("Keep editing")));
        QVERIFY(!window->close());
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isWindowModified(), 30000);
        QVERIFY(window->isVisible());
        QVERIFY(form && form->isVisible());
        QCOMPARE(driver.boxes.value(1).section(QLatin1Char(':'), 0, 0), QStringLiteral("Discard changes?"));

        QVERIFY(window->renameView(view + QStringLiteral(" once"), view + QStringLiteral(" twice")));
        QTRY_VERIFY_WITH_TIMEOUT(window->isWindowModified(), 20000);
        driver.then(ModalDriver::press(QStringLiteral("Discard"))).then([&](QWidget *question) {
            QCOMPARE(question->objectName(), QStringLiteral("closeProjectQuestion"));
            ModalDriver::press(QStringLiteral("Discard"))(question);
        });
        QVERIFY(!window->close());
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 30000);
        QVERIFY(driver.drained());
        QCOMPARE(driver.boxes.size(), 4);
    }
};

TESSAN_TEST(TestMemberSavesRoad)

} // namespace membersavesroad
#include "TestMemberSavesRoad.moc"
