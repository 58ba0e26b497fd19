// The tag browser and the binding editors in the running designer, on a real X
// server against the real gateway: the Tags page of the Project dock with live
// values, the binding manager opened from the inspector's Bind button, and
// find-and-replace of tag paths as one undo step. Pictures of both in both themes.
#include "CanvasRoad.h"
#include "ModalDriver.h"
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "TreeRows.h"
#include "WindowFixture.h"
#include "WebPageSupport.h"

#include "app/TessanMainWindow.h"
#include "inspector/PropertyEditor.h"
#include "bindings/BindingManagerDialog.h"
#include "bindings/FindReplaceBindingsDialog.h"
#include "bridge/TessanBridge.h"
#include "support/BuildPaths.h"
#include "tags/TagBrowserPanel.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QThread>
#include <QTest>
#include <QTreeWidget>
#include <QUndoStack>
#include <QWebEngineView>

#include <memory>
#include <optional>

namespace bindingsroad {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using namespace canvastest;

// Runs designer tests that share one gateway and one window, opened once in initTestCase. Qt Test
// calls the slots in the order they are declared, and what one leaves behind is there for the
// next: the 21 written to the speed tag by the tag browser test is the value the binding manager
// test then compares with. findReplaceGoesWithItsProject ends with the window on another project,
// so a test that needs Plant has to stand before it. Dialogs are handled by ModalDriver steps,
// queued before the action that opens the dialog.
class TestBindingsRoad : public QObject
{
    Q_OBJECT

    GatewayFixture gw{plantTags()};
    // Declared after gw, so the window is destroyed first even if cleanupTestCase has not reset
    // it, while the gateway fixture still exists.
    std::unique_ptr<TessanMainWindow> window;

    // The middle of a component on the screen, from where the page draws it.
    QPoint centreOf(const QString &id) { return canvastest::centreOf(window.get(), id); }

    // The Main view as the designer holds it now.
    QVariantMap mainScreen() const
    {
        // The map handed back is a copy. Changing it does nothing to the open view until it is
        // passed to upsertScreenWithoutUndo, which is how the tests below set up their bindings.
        // If no view is named Main the result is an empty map, so a caller that needs children
        // checks for them.
        for (const QVariant &entry : window->bridge()->listScreens())
            if (entry.toMap().value(QStringLiteral("name")).toString() == QLatin1String("Main"))
                return entry.toMap();
        return QVariantMap();
    }

    // Compact JSON has no spaces or line breaks between tokens, so a test can search for a path
    // with its quotes on, as in "[DEFAULT]PLC1/Tanks2", and match a whole string value rather than
    // a piece of a longer one.
    QString documentText() const
    {
        return QString::fromUtf8(QJsonDocument(window->bridge()->document()).toJson(QJsonDocument::Compact));
    }

private slots:
    // Starts the gateway first, since the window is opened against it. A failed check here makes
    // Qt Test skip the test functions, so they can take window as set.
    void initTestCase()
    {
        QVERIFY(startPlantGateway(gw));
        window = windowtest::openPlantWindow(gw);
        QVERIFY(window);
        window->openScreen(QStringLiteral("Main"));
        // centreOf gives a null point until the page has drawn the component. Waiting for label-1
        // here means the first test that clicks on the canvas has something to click on.
        QVERIFY(QTest::qWaitFor([this] { return !centreOf(QStringLiteral("label-1")).isNull(); }, 30000));
    }

    void cleanupTestCase()
    {
        // A failed QVERIFY returns from its slot at once and skips that slot's own return to
        // Daylight, so the theme is put back here as well.
        setTheme(OstrelTheme::Daylight);
        window.reset();
        // The environment belongs to the whole process; left set, the variable would be seen by
        // whatever runs after this class.
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
    }

    // Follows one tag from the tree to the gateway and back: finds its row, reads the value
    // column, writes the tag at the gateway and waits for the new value to arrive in the same row.
    void tagBrowserShowsLiveValues()
    {
        TagBrowserPanel *panel = window->tagBrowserPanel();
        QVERIFY(panel);
        window->showLeftDockTab(QStringLiteral("tags"));
        QTRY_VERIFY_WITH_TIMEOUT(panel->isVisible(), 30000);
        auto *tree = panel->findChild<QTreeWidget *>(QStringLiteral("tagBrowserTree"));
        QTRY_VERIFY_WITH_TIMEOUT(rowNamed(tree, QStringLiteral("Line")), 30000);
        QTreeWidgetItem *line = rowNamed(tree, QStringLiteral("Line"));
        line->setExpanded(true);
        // The search is limited to the rows under Line and repeated until it finds one, so it does
        // not matter whether the children are there before the expansion or come after it.
        QTRY_VERIFY_WITH_TIMEOUT(rowNamed(tree, QStringLiteral("Speed"), line), 30000);
        QTreeWidgetItem *speed = rowNamed(tree, QStringLiteral("Speed"), line);
        // Column 1 holds the value as text, with a decimal: 1 reads "1.0" and the 21 written next
        // reads "21.0". The same row pointer is read before and after the write, so a live value
        // has to change the row in place; a tree that made its rows anew for a value would leave
        // this pointer dangling.
        QTRY_COMPARE_WITH_TIMEOUT(speed->text(1), QStringLiteral("1.0"), 30000);
        QVERIFY(writeTag(gw, kSpeedTag, 21));
        QTRY_COMPARE_WITH_TIMEOUT(speed->text(1), QStringLiteral("21.0"), 30000);
        tree->setCurrentItem(speed);
        keepWindowsShot(QStringLiteral("tag-browser-daylight.png"));
        setTheme(OstrelTheme::Night);
        // Lets the events posted by the theme change be handled, then repaints at once, so that
        // the picture is taken of the Night colours and not of a window still waiting to be
        // painted.
        QCoreApplication::processEvents();
        window->repaint();
        keepWindowsShot(QStringLiteral("tag-browser-night.png"));
        setTheme(OstrelTheme::Daylight);
    }

    void bindButtonOpensTheBindingManager()
    {
        // The spy is made before the click, so a signal sent while clickAt is still running is
        // counted.
        QSignalSpy selected(window->bridge(), &TessanBridge::componentSelectionChanged);
        QVERIFY(clickAt(centreOf(QStringLiteral("label-1"))));
        // wait() returns true only for a signal that comes after it is called. If the selection
        // has already been reported, waiting alone would run into the timeout, hence the look at
        // count() first.
        QVERIFY(selected.count() > 0 || selected.wait(30000));
        QPushButton *bind = nullptr;
        // The inspector's Props page holds the text row.
        QTRY_VERIFY_WITH_TIMEOUT(window->findChild<QPushButton *>(QStringLiteral("propBind_text")), 30000);
        window->propertyInspector()->setInspectorCategory(QStringLiteral("props"));
        // The button is looked up again at every poll, because a change of category may replace
        // the rows. Existing is not enough: it has to be visible before it can stand for the page
        // being shown.
        QTRY_VERIFY_WITH_TIMEOUT((bind = window->findChild<QPushButton *>(QStringLiteral("propBind_text"))) && bind->isVisible(),
                                 30000);
        // Each pass opens the manager afresh and cancels it, so the binding is the same in both
        // and only the theme differs.
        for (OstrelTheme theme : {OstrelTheme::Daylight, OstrelTheme::Night}) {
            setTheme(theme);
            QString output;
            QString title;
            windowtest::ModalDriver driver;
            // The step is queued before the click that opens the dialog. A failed check inside it
            // returns from the lambda alone, and the test function goes on; title and output are
            // then left empty, and the comparisons after the dialog fail too.
            driver.then([&](QWidget *modal) {
                auto *dialog = qobject_cast<BindingManagerDialog *>(modal);
                QVERIFY(dialog);
                title = dialog->windowTitle();
                auto *box = dialog->findChild<QPlainTextEdit *>(QStringLiteral("bindingTagOutput"));
                QVERIFY(box);
                // The output box is filled when the tag's value has come from the gateway. Text
                // that starts with "Raw: " marks that moment; reading the box earlier could catch
                // it empty or with another message, which the failure text then shows.
                QVERIFY2(QTest::qWaitFor([box] { return box->toPlainText().startsWith(QLatin1String("Raw: ")); }, 30000),
                         qPrintable(QStringLiteral("no tag value in the binding's output: ") + box->toPlainText()));
                output = box->toPlainText();
                // The dialog fits the screen it opens on.
                QCOMPARE(offScreenParts(dialog), QString());
                keepWindowsShot(theme == OstrelTheme::Night ? QStringLiteral("binding-manager-night.png")
                                                            : QStringLiteral("binding-manager-daylight.png"));
                dialog->findChild<QPushButton *>(QStringLiteral("cancelBindingBtn"))->click();
            });
            // loopLevel() counts the event loops nested in this thread. A dialog opened with
            // exec() would run the step one loop deeper: with level 1 here, the driver would
            // record 2 instead of 1.
            const int level = QThread::currentThread()->loopLevel();
            bind->click();
            QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), 60000);
            // Opened without waiting in a loop of its own, and gone once cancelled.
            QCOMPARE(driver.loopLevels, QList<int>{level});
            // findChild comes back empty only once the dialog is deleted, not merely hidden. The
            // second pass therefore starts with no manager left over from the first.
            QTRY_VERIFY_WITH_TIMEOUT(!window->findChild<BindingManagerDialog *>(), 30000);
            QCOMPARE(title, QStringLiteral("Binding: text"));
            // 21 is the value tagBrowserShowsLiveValues wrote. It reads "21" here and "21.0" in
            // the tag tree, and Final equals Raw because nothing changes the value between the
            // two.
            QCOMPARE(output, QStringLiteral("Raw: 21\nFinal: 21"));
        }
        setTheme(OstrelTheme::Daylight);
    }

    // With real keys only: Ctrl+B on the inspector's text row, the tag path typed into the dialog,
    // Return to apply; one undo step that undo and redo take back and forth.
    void bindingByKeysIsOneUndoStep()
    {
        QVERIFY(clickAt(centreOf(QStringLiteral("button-1"))));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("button-1"), 20000);
        window->propertyInspector()->setInspectorCategory(QStringLiteral("props"));
        // Finds the row by its propertyName property and not by object name, and passes over
        // hidden editors, which can carry the same property. Returns null while there is no such
        // row, which the polling below takes as "not yet".
        const auto textRow = [this]() -> QLineEdit * {
            for (QLineEdit *edit : window->propertyInspector()->findChildren<QLineEdit *>())
                if (edit->property("propertyName").toString() == QLatin1String("text") && edit->isVisible())
                    return edit;
            return nullptr;
        };
        // The dock may make its rows anew after the canvas click: click until the row holds the focus.
        QPointer<QLineEdit> row;
        // Counts the looks at a row that has been clicked but has no focus yet. A new row is
        // clicked at once and does not raise the count; the same row is clicked again at looks 20,
        // 40 and so on. Clicking at every poll could disturb a focus change that is still on its
        // way.
        int looks = 0;
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
            if (row && row->hasFocus())
                return true;
            QLineEdit *now = textRow();
            if (now && (now != row || ++looks % 20 == 0)) {
                row = now;
                clickAt(now->mapToGlobal(now->rect().center()));
            }
            return false;
        }()), 20000);
        auto *undo = window->findChild<QUndoStack *>();
        // Counted after the selection and the clicks, so that the only step the test can find on
        // top is the one made by the dialog.
        const int steps = undo->count();
        QString title;
        windowtest::ModalDriver driver;
        driver.then([&](QWidget *modal) {
            auto *dialog = qobject_cast<BindingManagerDialog *>(modal);
            QVERIFY(dialog);
            title = dialog->windowTitle();
            // Real key presses go to whichever window is active, so none is sent until that is the
            // dialog; otherwise they would land in the main window.
            QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == dialog, 30000);
            QWidget *path = dialog->findChild<QWidget *>(QStringLiteral("bindingTagPathEdit"));
            // Tabs forward until the focus is on the path editor or on a widget inside it, four
            // times at most. Each Tab is waited for before the next: without that, the loop could
            // look at the old focus, send one Tab too many and run past the editor.
            for (int tabs = 0; tabs < 4 && !path->isAncestorOf(QApplication::focusWidget()); ++tabs) {
                QWidget *before = QApplication::focusWidget();
                QVERIFY(keys(QStringLiteral("Tab")));
                QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() != before, 30000);
            }
            QTRY_VERIFY_WITH_TIMEOUT(path->isAncestorOf(QApplication::focusWidget()), 30000);
            QVERIFY(xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), kSpeedTag}));
            // The typed keys arrive one by one. Return is held back until the dialog's binding
            // carries the whole path, or it could apply a path cut short.
            QTRY_COMPARE_WITH_TIMEOUT(dialog->bindingForPage(BindingManagerDialog::TagPage).value(QStringLiteral("path")).toString(), kSpeedTag, 30000);
            QVERIFY(keys(QStringLiteral("Return")));
            QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), 30000);
        });
        QVERIFY(keys(QStringLiteral("ctrl+b")));
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), 20000);
        QCOMPARE(title, QStringLiteral("Binding: text"));
        // The apply is waited for, then compared exactly: two steps for one binding would fail as
        // surely as none.
        QTRY_COMPARE_WITH_TIMEOUT(undo->count(), steps + 1, 30000);
        QCOMPARE(undo->undoText(), QStringLiteral("Bind Text"));
        // Reads the path from the bridge's views and not from the inspector, so it shows what the
        // document holds. An unbound text gives an empty string, which is what the comparison
        // after undo expects. Only direct children of a view's root are searched.
        const auto boundPath = [this] {
            for (const QVariant &s : window->bridge()->listScreens())
                for (const QVariant &c : s.toMap().value(QStringLiteral("root")).toMap().value(QStringLiteral("children")).toList())
                    if (c.toMap().value(QStringLiteral("id")).toString() == QLatin1String("button-1"))
                        return c.toMap().value(QStringLiteral("bindings")).toMap().value(QStringLiteral("text")).toMap()
                            .value(QStringLiteral("path")).toString();
            return QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(boundPath(), kSpeedTag, 30000);
        undo->undo();
        QTRY_COMPARE_WITH_TIMEOUT(boundPath(), QString(), 30000);
        undo->redo();
        QTRY_COMPARE_WITH_TIMEOUT(boundPath(), kSpeedTag, 30000);
    }

    // Another designer's save changes the label's binding while the manager is up on it: the view
    // reloads it, and an Apply that edited nothing leaves theirs, in the view and in the gateway's copy.
    void anUneditedApplyLeavesABindingReloadedMeanwhile()
    {
        // Takes the view as a map, so the same lookup serves the window's copy and the one read
        // back from the gateway. No label or no text binding gives an empty map.
        const auto labelBinding = [](const QVariantMap &screen) {
            for (const QVariant &c : screen.value(QStringLiteral("root")).toMap().value(QStringLiteral("children")).toList())
                if (c.toMap().value(QStringLiteral("id")).toString() == QLatin1String("label-1"))
                    return c.toMap().value(QStringLiteral("bindings")).toMap().value(QStringLiteral("text")).toMap();
            return QVariantMap();
        };
        // Works on a copy and puts every level back by hand, since toMap() and toList() return
        // copies: child into children, children into root, root into the view. The label's
        // bindings are replaced as a whole. The binding's id comes from the last part of the path,
        // so "[DEFAULT]PLC1/Ours" gets "b-Ours" and the two designers' bindings differ in id as
        // well as in path.
        const auto withLabelBinding = [](QVariantMap screen, const QString &path) {
            QVariantMap root = screen.value(QStringLiteral("root")).toMap();
            QVariantList children = root.value(QStringLiteral("children")).toList();
            for (QVariant &c : children) {
                QVariantMap child = c.toMap();
                if (child.value(QStringLiteral("id")).toString() != QLatin1String("label-1"))
                    continue;
                child.insert(QStringLiteral("bindings"),
                             QVariantMap{{QStringLiteral("text"), QVariantMap{{QStringLiteral("type"), QStringLiteral("tag")},
                                                                              {QStringLiteral("id"), QStringLiteral("b-") + path.section('/', -1)},
                                                                              {QStringLiteral("path"), path}}}});
                c = child;
            }
            root.insert(QStringLiteral("children"), children);
            screen.insert(QStringLiteral("root"), root);
            return screen;
        };
        QVERIFY(window->bridge()->upsertScreenWithoutUndo(withLabelBinding(mainScreen(), QStringLiteral("[DEFAULT]PLC1/Ours"))));
        // Saved, so nothing unsaved holds back the reload of their save.
        {
            // Both are waited for: the signal says the views were saved, and dirty() turning false
            // says the window itself counts nothing as unsaved.
            QSignalSpy saved(window->bridge(), &TessanBridge::projectScreensSaved);
            window->saveProject();
            QVERIFY(saved.wait(30000));
            QTRY_VERIFY_WITH_TIMEOUT(!window->bridge()->dirty(), 30000);
        }
        // The other designer: a session of their own that saves the project straight to the gateway.
        QCOMPARE(gw.call(QStringLiteral("POST"), QStringLiteral("/api/config/users"),
                         {{"username", "ada"}, {"password", "correct horse"}, {"role", "Developer"}})
                     .status,
                 200);
        const QString theirToken =
            httpCall(QStringLiteral("POST"), gw.baseUrl() + QStringLiteral("/api/auth/login"),
                     QJsonDocument(QJsonObject{{"username", "ada"}, {"password", "correct horse"}}).toJson())
                .json()
                .value(QStringLiteral("token"))
                .toString();
        QVERIFY(!theirToken.isEmpty());
        // Reads the project as the gateway has it now, changes the label in Main alone and posts
        // the whole project back under the other session's token. The rest goes back as it was
        // read, including what this window has just saved. The HTTP status is returned for the
        // caller to check.
        const auto theySave = [&](const QString &path) {
            QJsonObject project = projectOf(gw, QStringLiteral("Plant"));
            QJsonArray screens = project.value(QStringLiteral("screens")).toArray();
            for (qsizetype i = 0; i < screens.size(); ++i)
                if (screens.at(i).toObject().value(QStringLiteral("name")).toString() == QLatin1String("Main"))
                    screens.replace(i, QJsonObject::fromVariantMap(withLabelBinding(screens.at(i).toObject().toVariantMap(), path)));
            project.insert(QStringLiteral("screens"), screens);
            return httpCall(QStringLiteral("POST"), gw.baseUrl() + QStringLiteral("/api/projects/Plant"),
                            QJsonDocument(project).toJson(QJsonDocument::Compact), theirToken)
                .status;
        };
        QVERIFY(clickAt(centreOf(QStringLiteral("label-1"))));
        QTRY_COMPARE_WITH_TIMEOUT(window->selectedComponentId(), QStringLiteral("label-1"), 20000);
        window->propertyInspector()->setInspectorCategory(QStringLiteral("props"));
        QPushButton *bind = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((bind = window->findChild<QPushButton *>(QStringLiteral("propBind_text"))) && bind->isVisible(),
                                 30000);
        auto *undo = window->findChild<QUndoStack *>();
        // Stays -1 if the step stops before it counts. No undo stack has a count of -1, so the
        // comparison after the dialog then fails instead of passing by chance.
        int steps = -1;
        QString opened;
        windowtest::ModalDriver driver;
        driver.then([&](QWidget *modal) {
            auto *dialog = qobject_cast<BindingManagerDialog *>(modal);
            QVERIFY(dialog);
            // Read before the other save, to prove that the manager was opened on Ours and so
            // holds an outdated binding when Apply is clicked.
            opened = dialog->bindingForPage(BindingManagerDialog::TagPage).value(QStringLiteral("path")).toString();
            QCOMPARE(theySave(QStringLiteral("[DEFAULT]PLC1/Theirs")), 200);
            // The window takes their copy while the manager is up.
            QTRY_COMPARE_WITH_TIMEOUT(labelBinding(mainScreen()).value(QStringLiteral("path")).toString(),
                                      QStringLiteral("[DEFAULT]PLC1/Theirs"), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(!window->bridge()->dirty(), 30000);
            // Counted after the reload and before Apply, so the comparison at the end judges Apply
            // alone, whatever the reload did to the stack.
            steps = undo->count();
            // The reload may have raised the window over the manager: the click is for the manager.
            QVERIFY(windowtest::madeActive(dialog));
            QPushButton *apply = dialog->findChild<QPushButton *>(QStringLiteral("applyBindingBtn"));
            QVERIFY(clickAt(apply->mapToGlobal(apply->rect().center())));
            // The live output of a path the gateway does not hold fails once its answer is in, and
            // the manager then asks before applying: the same unedited Apply, confirmed.
            const auto anyway = [dialog]() -> QAbstractButton * {
                for (auto *box : dialog->findChildren<QMessageBox *>(QStringLiteral("applyAnywayBox")))
                    if (box->isVisible())
                        for (QAbstractButton *button : box->buttons())
                            if (button->text() == QLatin1String("Apply anyway"))
                                return button;
                return nullptr;
            };
            // Two outcomes are right here, depending on whether the gateway's answer about the
            // path came before the click: the dialog closes at once, or it asks first. Waiting for
            // either keeps the test independent of that timing.
            QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible() || anyway(), 30000);
            if (QAbstractButton *confirm = anyway())
                confirm->click();
            QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), 30000);
        });
        // The rows may be made anew after the canvas click: the button found now.
        bind = window->findChild<QPushButton *>(QStringLiteral("propBind_text"));
        QVERIFY(bind);
        bind->click();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), 30000);
        QCOMPARE(opened, QStringLiteral("[DEFAULT]PLC1/Ours"));
        // The Apply added no step and left nothing to save over theirs.
        QCOMPARE(undo->count(), steps);
        QVERIFY(!window->bridge()->dirty());
        QCOMPARE(labelBinding(mainScreen()).value(QStringLiteral("path")).toString(), QStringLiteral("[DEFAULT]PLC1/Theirs"));
        // The window's copy agreeing is not enough, because a save of the old binding would show
        // only at the gateway. The project is fetched again and Main's label read from that.
        QVariantMap stored;
        for (const QJsonValue &screen : projectOf(gw, QStringLiteral("Plant")).value(QStringLiteral("screens")).toArray())
            if (screen.toObject().value(QStringLiteral("name")).toString() == QLatin1String("Main"))
                stored = screen.toObject().toVariantMap();
        QCOMPARE(labelBinding(stored).value(QStringLiteral("path")).toString(), QStringLiteral("[DEFAULT]PLC1/Theirs"));
    }

    void findReplaceIsOneUndoStep()
    {
        // Main's label, note and second button refer to the tank in three ways.
        QVariantMap main = mainScreen();
        QVariantMap root = main.value(QStringLiteral("root")).toMap();
        QVariantList children = root.value(QStringLiteral("children")).toList();
        // The path alone, the path inside an expression, and a path that merely begins alike. A
        // search for "[DEFAULT]PLC1/Tanks/Level" matches the first two and must leave Tanks2 as it
        // is, which gives the 2 in the expected status.
        const QStringList texts{QStringLiteral("[DEFAULT]PLC1/Tanks/Level"), QStringLiteral("{[DEFAULT]PLC1/Tanks/Level} * 2"),
                                QStringLiteral("[DEFAULT]PLC1/Tanks2")};
        // Needs at least three children in Main. Each child's bindings are replaced as a whole, so
        // what earlier tests bound there cannot add to the number of matches.
        for (int i = 0; i < 3; ++i) {
            QVariantMap child = children[i].toMap();
            child.insert(QStringLiteral("bindings"),
                         QVariantMap{{QStringLiteral("label"), QVariantMap{{QStringLiteral("type"), QStringLiteral("tag")},
                                                                           {QStringLiteral("path"), texts[i]}}}});
            children[i] = child;
        }
        root.insert(QStringLiteral("children"), children);
        main.insert(QStringLiteral("root"), root);
        // Put in without an undo step, and the stack is counted afterwards, so the one new step
        // expected below can only be the replacement.
        QVERIFY(window->bridge()->upsertScreenWithoutUndo(main));
        auto *undo = window->findChild<QUndoStack *>();
        const int steps = undo->count();

        QAction *command = window->findChild<QAction *>(QStringLiteral("actionFindReplaceBindings"));
        QVERIFY(command && command->isEnabled());
        QString status;
        windowtest::ModalDriver driver;
        driver.then([&](QWidget *modal) {
            auto *dialog = qobject_cast<FindReplaceBindingsDialog *>(modal);
            QVERIFY(dialog);
            dialog->findChild<QLineEdit *>(QStringLiteral("findTagPathEdit"))->setText(QStringLiteral("[DEFAULT]PLC1/Tanks/Level"));
            dialog->findChild<QLineEdit *>(QStringLiteral("replaceTagPathEdit"))->setText(QStringLiteral("[DEFAULT]PLC2/Tanks/Level"));
            dialog->findChild<QPushButton *>(QStringLiteral("findBindingsBtn"))->click();
            dialog->findChild<QPushButton *>(QStringLiteral("replaceAllBindingsBtn"))->click();
            // Read before the dialog is closed, because the label goes with it.
            status = dialog->findChild<QLabel *>(QStringLiteral("findStatusLabel"))->text();
            keepWindowsShot(QStringLiteral("find-replace-bindings.png"));
            dialog->findChild<QPushButton *>(QStringLiteral("closeFindReplaceBtn"))->click();
        });
        command->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), 30000);
        QCOMPARE(status, QStringLiteral("Replaced 2 reference(s). Re-run Find to verify."));
        QVERIFY(documentText().contains(QLatin1String("{[DEFAULT]PLC2/Tanks/Level} * 2")));
        QVERIFY(documentText().contains(QLatin1String("\"[DEFAULT]PLC1/Tanks2\"")));
        QVERIFY(!documentText().contains(QLatin1String("PLC1/Tanks/Level")));
        // Two components changed, yet the stack grew by one, and the single undo below has to
        // bring back both.
        QCOMPARE(undo->count(), steps + 1);
        QCOMPARE(undo->undoText(), QStringLiteral("Replace tag paths"));
        undo->undo();
        QVERIFY(documentText().contains(QLatin1String("{[DEFAULT]PLC1/Tanks/Level} * 2")));
        // With its quotes on, this matches only the child bound to the bare path. The one inside
        // the expression is checked in the line before, so both replacements are seen to be taken
        // back.
        QVERIFY(documentText().contains(QLatin1String("\"[DEFAULT]PLC1/Tanks/Level\"")));
        QVERIFY(!documentText().contains(QLatin1String("PLC2")));
        undo->redo();
        QVERIFY(!documentText().contains(QLatin1String("PLC1/Tanks/Level")));
    }

    // Another designer's save reloads the view while the dialog is up: the reload is no part
    // of the step, so closing without replacing adds none and Undo keeps the reloaded view.
    void aReloadDuringFindReplaceStaysOutOfItsStep_data()
    {
        QTest::addColumn<bool>("replace");
        QTest::newRow("closed without replacing") << false;
        QTest::newRow("replaced once") << true;
    }
    // Plays the other designer's reload by putting a view with an extra note into the bridge from
    // inside the driver's step, while the dialog is up. The note is the mark to look for
    // afterwards: it has to outlive the closing of the dialog and the undo.
    void aReloadDuringFindReplaceStaysOutOfItsStep()
    {
        QFETCH(bool, replace);
        QVariantMap main = mainScreen();
        QVariantMap root = main.value(QStringLiteral("root")).toMap();
        QVariantList children = root.value(QStringLiteral("children")).toList();
        QVERIFY(!children.isEmpty());
        QVariantMap first = children.first().toMap();
        first.insert(QStringLiteral("bindings"),
                     QVariantMap{{QStringLiteral("label"), QVariantMap{{QStringLiteral("type"), QStringLiteral("tag")},
                                                                       {QStringLiteral("path"), QStringLiteral("[DEFAULT]PLC7/Pump")}}}});
        children.first() = first;
        root.insert(QStringLiteral("children"), children);
        main.insert(QStringLiteral("root"), root);
        // Both data rows run in the same window, and the first leaves its note in Main. Without
        // this the second would find the old note and pass even if its own reload were lost.
        main.remove(QStringLiteral("note"));
        QVERIFY(window->bridge()->upsertScreenWithoutUndo(main));
        auto *undo = window->findChild<QUndoStack *>();
        const int steps = undo->count();

        windowtest::ModalDriver driver;
        driver.then([&](QWidget *modal) {
            auto *dialog = qobject_cast<FindReplaceBindingsDialog *>(modal);
            QVERIFY(dialog);
            QVariantMap reloaded = mainScreen();
            reloaded.insert(QStringLiteral("note"), QStringLiteral("saved by another designer"));
            QVERIFY(window->bridge()->upsertScreenWithoutUndo(reloaded));
            if (replace) {
                dialog->findChild<QLineEdit *>(QStringLiteral("findTagPathEdit"))->setText(QStringLiteral("[DEFAULT]PLC7/Pump"));
                dialog->findChild<QLineEdit *>(QStringLiteral("replaceTagPathEdit"))->setText(QStringLiteral("[DEFAULT]PLC8/Pump"));
                dialog->findChild<QPushButton *>(QStringLiteral("findBindingsBtn"))->click();
                dialog->findChild<QPushButton *>(QStringLiteral("replaceAllBindingsBtn"))->click();
            }
            dialog->findChild<QPushButton *>(QStringLiteral("closeFindReplaceBtn"))->click();
        });
        window->findChild<QAction *>(QStringLiteral("actionFindReplaceBindings"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), 30000);
        QVERIFY(documentText().contains(QLatin1String("saved by another designer")));
        // The reload itself must not count: the stack grows by 1 when something was replaced and
        // by 0 when the dialog was just closed.
        QCOMPARE(undo->count(), steps + (replace ? 1 : 0));
        if (!replace)
            return;
        QVERIFY(documentText().contains(QLatin1String("[DEFAULT]PLC8/Pump")));
        // Undo has to bring PLC7 back and keep the note. A step that took its "before" state when
        // the dialog opened, ahead of the reload, would restore the path but lose the note.
        undo->undo();
        QVERIFY(documentText().contains(QLatin1String("[DEFAULT]PLC7/Pump")));
        QVERIFY(documentText().contains(QLatin1String("saved by another designer")));
    }
    // Another project opened while Find/Replace is up (its view holding the same path): the
    // dialog goes with the project it was opened for, and neither project is rewritten.
    void findReplaceGoesWithItsProject()
    {
        // The same component goes into both projects, so the path searched for exists on either
        // side of the switch, and a dialog that outlived its project would find something to
        // rewrite in the new one.
        const QJsonObject pump{{"id", "label-1"},
                               {"type", "label"},
                               {"bindings", QJsonObject{{"text", QJsonObject{{"type", "tag"}, {"path", "[DEFAULT]PLC5/Valve"}}}}}};
        const QJsonObject other{{"name", "Other"},
                                {"screens", QJsonArray{QJsonObject{{"name", "Main"},
                                                                   {"root", QJsonObject{{"id", "root-other"},
                                                                                        {"type", "coordinate"},
                                                                                        {"width", 1280},
                                                                                        {"height", 800},
                                                                                        {"children", QJsonArray{pump}}}}}}}};
        QCOMPARE(gw.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Other"), other).status / 100, 2);
        QVariantMap main = mainScreen();
        QVariantMap root = main.value(QStringLiteral("root")).toMap();
        QVariantList children = root.value(QStringLiteral("children")).toList();
        QVERIFY(!children.isEmpty());
        children.first() = pump.toVariantMap();
        root.insert(QStringLiteral("children"), children);
        main.insert(QStringLiteral("root"), root);
        // This edit is not saved, so the switch has to ask about unsaved changes; the second
        // queued step answers with Discard.
        QVERIFY(window->bridge()->upsertScreenWithoutUndo(main));

        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        // A QPointer turns null when the dialog is deleted, which makes its disappearance
        // something the test can wait for without touching a dead object.
        QPointer<FindReplaceBindingsDialog> dialog;
        // Empty until the callback runs, then true or false. That keeps "no answer yet" apart from
        // "the switch was refused".
        std::optional<bool> switched;
        const int level = QThread::currentThread()->loopLevel();
        windowtest::ModalDriver driver;
        driver.then([&](QWidget *modal) {
            dialog = qobject_cast<FindReplaceBindingsDialog *>(modal);
            QVERIFY(dialog);
            dialog->findChild<QLineEdit *>(QStringLiteral("findTagPathEdit"))->setText(QStringLiteral("[DEFAULT]PLC5/Valve"));
            dialog->findChild<QLineEdit *>(QStringLiteral("replaceTagPathEdit"))->setText(QStringLiteral("[DEFAULT]PLC6/Valve"));
            dialog->findChild<QPushButton *>(QStringLiteral("findBindingsBtn"))->click();
            // Enabled means that Find has matched and a replacement is ready to go. It is not
            // clicked: the switch comes at the point where the dialog could still rewrite
            // something.
            QVERIFY(dialog->findChild<QPushButton *>(QStringLiteral("replaceAllBindingsBtn"))->isEnabled());
            window->switchProject(QStringLiteral("Other"), [&](bool yes) { switched = yes; });
        });
        driver.then(windowtest::ModalDriver::press(QStringLiteral("Discard")));
        window->findChild<QAction *>(QStringLiteral("actionFindReplaceBindings"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(switched.has_value(), 60000);
        QVERIFY(*switched);
        QVERIFY(driver.drained());
        QCOMPARE(driver.boxes, QStringList{QStringLiteral("Unsaved changes: The current project has unsaved changes.\n\n"
                                                          "Save them to Kestor before switching projects?")});
        // Neither the dialog nor the question held the window in a loop of its own.
        QCOMPARE(driver.loopLevels, QList<int>(2, level));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 30000);
        QVERIFY(complete.wait(60000));
        QCOMPARE(window->projectName(), QStringLiteral("Other"));
        QVERIFY(documentText().contains(QLatin1String("[DEFAULT]PLC5/Valve")));
        QVERIFY(!documentText().contains(QLatin1String("PLC6")));
        // Both projects are joined into one text, so a single search covers them. PLC6 was only
        // typed into the replace field, so finding it in either would mean that a replacement had
        // been made and stored.
        const QByteArray stored = QJsonDocument(projectOf(gw, QStringLiteral("Other"))).toJson() +
                                  QJsonDocument(projectOf(gw, QStringLiteral("Plant"))).toJson();
        QVERIFY(!stored.contains("PLC6"));
    }
};

TESSAN_TEST(TestBindingsRoad)

} // namespace bindingsroad
#include "TestBindingsRoad.moc"
