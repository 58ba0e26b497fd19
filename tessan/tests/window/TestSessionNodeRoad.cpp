// The session node in the Properties dock, on the real gateway: shown once the project
// has loaded and on the Pages page; a custom value typed there is one undo step, saved
// at once, and so are its undo and redo; a session changed elsewhere is what the next
// edit starts from; a component or a view selected afterwards shows as before; and an
// undo after another project was opened writes nothing into that one.
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "bridge/TessanBridge.h"
#include "inspector/PropertyEditor.h"

#include <QJsonObject>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QUndoStack>

#include <memory>

namespace sessionnoderoad {

using namespace ostrel::tessan;
using namespace windowtest;

// The slots run in the order declared and share one gateway and one window, so each starts from
// the session the one before it stored: shift goes A, B, C, while line arrives as North and ends
// as South. A slot moved or run alone can meet values it does not expect.
class TestSessionNodeRoad : public QObject
{
    Q_OBJECT

    RoadGateway gw;
    StandInPage page;
    // Declared after the gateway and the page, so it is destroyed before them even when
    // cleanupTestCase has not reset it.
    std::unique_ptr<TessanMainWindow> window;

    QUndoStack *undoStack() const { return window->findChild<QUndoStack *>(); }
    PropertyEditor *inspector() const { return window->propertyInspector(); }
    // Waits up to 20 seconds for a save in flight to end, then lets the modified flag decide: with
    // no save in flight it answers at once, and an edit still unsaved gives false.
    bool savedNow() const
    {
        return QTest::qWaitFor([this] { return !window->bridge()->saveInFlight(); }, 20000) && !window->isWindowModified();
    }
    // Asks the gateway fixture rather than the window, so comparisons see what was stored. A
    // project without the field gives an empty object.
    QJsonObject storedSession(const QString &project = QStringLiteral("Plant")) const
    {
        return gw.project(project).value(QStringLiteral("sessionCustom")).toObject();
    }
    bool showsSession() const
    {
        return inspector()->hasSingleSelection() && !inspector()->isPageMode() &&
               inspector()->currentComponent().value(QStringLiteral("type")).toString() == QLatin1String("Session");
    }
    // Matches the editor's dynamic property, so "shift" finds "SESSION CUSTOM.shift"; null when
    // there is no such row. The tests look a row up again after each edit, undo or redo instead of
    // holding the pointer.
    QLineEdit *row(const QString &key) const
    {
        for (QLineEdit *edit : inspector()->findChildren<QLineEdit *>())
            if (edit->property("propertyName").toString() == QStringLiteral("SESSION CUSTOM.") + key)
                return edit;
        return nullptr;
    }
    // Typed into the row as the engineer does, and left with Return.
    void type(const QString &key, const QString &text)
    {
        QLineEdit *edit = row(key);
        // A failure here returns from this helper only; the calling slot carries on with the
        // failure recorded.
        QVERIFY2(edit, qPrintable(key));
        edit->setFocus();
        // With the old text selected, typing replaces it: "A" becomes "B", not "AB".
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(gw.start());
        QJsonObject plant = gw.project(QStringLiteral("Plant"));
        // Stored before the window opens, so the loaded project already has a row to edit.
        plant.insert(QStringLiteral("sessionCustom"), QJsonObject{{"shift", "A"}});
        // Integer division accepts any 2xx answer: 200 and 201 both give 2.
        QCOMPARE(gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"), plant).status / 100, 2);
        window = openStandInWindow(gw, page);
        QVERIFY(window);
        QVERIFY(undoStack());
        QVERIFY(inspector());
    }

    void cleanupTestCase()
    {
        window.reset();
        // The environment belongs to the whole process; a value left here would reach tests run
        // later in it.
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
    }

    void theLoadedProjectShowsItsSession()
    {
        QVERIFY(showsSession());
        QCOMPARE(inspector()->currentComponent().value(QStringLiteral("id")).toString(), QStringLiteral("sessionCustom"));
        QLineEdit *shift = row(QStringLiteral("shift"));
        QVERIFY(shift);
        QCOMPARE(shift->text(), QStringLiteral("A"));
    }

    void anEditIsOneStepSavedAndSoAreItsUndoAndRedo()
    {
        QVERIFY(savedNow());
        // Steps are counted from here, so earlier commands on the stack do not matter.
        const int steps = undoStack()->count();
        type(QStringLiteral("shift"), QStringLiteral("B"));
        QCOMPARE(undoStack()->count(), steps + 1);
        // The count tells how many commands are kept, the index how many are applied. Starting
        // from 0, the edit gives 1 and 1, the undo 1 and 0, the redo 1 and 1 again.
        QCOMPARE(undoStack()->index(), steps + 1);
        QVERIFY(savedNow());
        // The outer parentheses keep the macro from splitting its argument at the comma inside the
        // braces. The whole object is compared, so an extra key fails too.
        QCOMPARE(storedSession(), (QJsonObject{{"shift", "B"}}));

        undoStack()->undo();
        QCOMPARE(undoStack()->count(), steps + 1);
        QCOMPARE(undoStack()->index(), steps);
        QVERIFY(savedNow());
        QCOMPARE(storedSession(), (QJsonObject{{"shift", "A"}}));
        QCOMPARE(row(QStringLiteral("shift"))->text(), QStringLiteral("A"));

        undoStack()->redo();
        QCOMPARE(undoStack()->count(), steps + 1);
        QVERIFY(savedNow());
        QCOMPARE(storedSession(), (QJsonObject{{"shift", "B"}}));
        QCOMPARE(row(QStringLiteral("shift"))->text(), QStringLiteral("B"));
        // Built-in session props are shown, never written.
        QVERIFY(!gw.project(QStringLiteral("Plant")).contains(QStringLiteral("SESSION PROPS")));
    }

    // A session written by something other than the node (a restored recovery snapshot):
    // the node shows it, and its next edit keeps what was written.
    void aSessionChangedElsewhereIsWhatTheNextEditStartsFrom()
    {
        // Goes through the bridge, past the node's rows, so the node has to pick up the new key by
        // itself.
        window->bridge()->setActiveProjectField(QStringLiteral("sessionCustom"),
                                                QVariantMap{{"shift", "B"}, {"line", "North"}});
        QTRY_VERIFY_WITH_TIMEOUT(row(QStringLiteral("line")), 20000);
        QCOMPARE(row(QStringLiteral("line"))->text(), QStringLiteral("North"));
        type(QStringLiteral("shift"), QStringLiteral("C"));
        QVERIFY(savedNow());
        // Had the edit started from the node's earlier copy, {"shift": "B"}, the save would have
        // dropped "line".
        QCOMPARE(storedSession(), (QJsonObject{{"shift", "C"}, {"line", "North"}}));
    }

    void aComponentOrAViewSelectedAfterwardsShowsAsBefore()
    {
        window->openScreen(QStringLiteral("Main"));
        QTRY_COMPARE_WITH_TIMEOUT(window->currentViewName(), QStringLiteral("Main"), 30000);
        // Emitted by hand in place of a selection made on the canvas.
        emit window->bridge()->componentSelectionChanged(QStringLiteral("title-1"), {{"screenName", "Main"}});
        QTRY_COMPARE_WITH_TIMEOUT(inspector()->currentComponent().value(QStringLiteral("id")).toString(),
                                  QStringLiteral("title-1"), 20000);
        QVERIFY(!showsSession());
        QCOMPARE(window->selectedComponentId(), QStringLiteral("title-1"));

        // The view shown hands its own scopes and the session's on, whatever the inspector held before.
        const QVariantMap custom{{"mode", "auto"}}, params{{"pump", "P1"}};
        QVERIFY(window->bridge()->setScreenField(QStringLiteral("Main"), QStringLiteral("custom"), custom));
        QVERIFY(window->bridge()->setScreenField(QStringLiteral("Main"), QStringLiteral("params"), params));
        // Keys that neither the view nor the project has: if selecting the view left one of the
        // three maps untouched, its comparison below would fail.
        inspector()->setScreenPropertyScopes({{"stale", 1}}, {{"stale", 2}});
        inspector()->setSessionCustom({{"stale", 3}});
        window->onScreenSelected(QStringLiteral("Main"));
        QVERIFY(inspector()->isPageMode());
        QCOMPARE(inspector()->pageName(), QStringLiteral("Main"));
        QVERIFY(window->pagePropertiesShown());
        QCOMPARE(inspector()->screenCustom(), custom);
        QCOMPARE(inspector()->screenParams(), params);
        QCOMPARE(inspector()->sessionCustom(), (QVariantMap{{"shift", "C"}, {"line", "North"}}));
    }

    void thePagesPageShowsTheSession()
    {
        window->showPageConfiguration();
        QVERIFY(showsSession());
        // The previous slot left the page properties shown, so this checks that the session has
        // replaced them.
        QVERIFY(!window->pagePropertiesShown());
        QCOMPARE(row(QStringLiteral("line"))->text(), QStringLiteral("North"));
        // An edit there is the same one step.
        const int steps = undoStack()->count();
        type(QStringLiteral("line"), QStringLiteral("South"));
        QCOMPARE(undoStack()->count(), steps + 1);
        QVERIFY(savedNow());
        QCOMPARE(storedSession(), (QJsonObject{{"shift", "C"}, {"line", "South"}}));
    }

    void anUndoAfterAnotherProjectOpenedWritesNothingThere()
    {
        // Without a step left over from Plant, finding nothing to undo after the switch would
        // prove nothing.
        QVERIFY(undoStack()->canUndo());
        QJsonObject twin = gw.project(QStringLiteral("Plant"));
        twin.insert(QStringLiteral("name"), QStringLiteral("Twin"));
        // Z is a value Plant never held, so a write from Plant's history would show in Twin.
        twin.insert(QStringLiteral("sessionCustom"), QJsonObject{{"shift", "Z"}});
        QCOMPARE(gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Twin"), twin).status / 100, 2);

        // Set up before the switch, so a signal emitted while switchedTo is still running is
        // counted as well.
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        QVERIFY(switchedTo(window.get(), QStringLiteral("Twin")));
        QTRY_VERIFY_WITH_TIMEOUT(complete.count() >= 1, 90000);
        QCOMPARE(window->projectName(), QStringLiteral("Twin"));
        // Twin's own session, its own rows.
        QTRY_VERIFY_WITH_TIMEOUT(showsSession() && row(QStringLiteral("shift")) &&
                                     row(QStringLiteral("shift"))->text() == QLatin1String("Z"),
                                 20000);
        // Only Plant's session has "line"; a row for it here would be left over from Plant.
        QVERIFY(!row(QStringLiteral("line")));
        QVERIFY(!undoStack()->canUndo());
        // QUndoStack does nothing when there is no step to undo; the call is made anyway to check
        // that neither project is written.
        undoStack()->undo();
        QVERIFY(QTest::qWaitFor([this] { return !window->bridge()->saveInFlight(); }, 20000));
        QVERIFY(!window->isWindowModified());
        QCOMPARE(storedSession(QStringLiteral("Twin")), (QJsonObject{{"shift", "Z"}}));
        // Plant keeps South as well: the undo must not have put North back behind the open
        // project.
        QCOMPARE(storedSession(), (QJsonObject{{"shift", "C"}, {"line", "South"}}));
    }
};

TESSAN_TEST(TestSessionNodeRoad)

} // namespace sessionnoderoad
#include "TestSessionNodeRoad.moc"
