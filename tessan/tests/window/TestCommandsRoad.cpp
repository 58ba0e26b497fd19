// The commands that make a project, against the real gateway and the stand-in
// canvas page: a new view and page from the File menu, the view properties the
// page asks for, pages and duplicates refused on names that exist, JSON from the
// clipboard, and the problems run with the page's binding errors beside the
// gateway's tag check. Refusals leave the stored project byte for byte as it was.
#include "HeldThreadPool.h"
#include "ModalDriver.h"
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WebPageSupport.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "browser/ProblemsPanel.h"
#include "browser/ProjectBrowserPanel.h"
#include "bridge/TessanBridge.h"
#include "model/ComponentTree.h"
#include "model/OffThread.h"
#include "model/ProblemsValidation.h"
#include "model/ResourceImport.h"
#include "scriptgraph/NodeScriptPanel.h"
#include "scriptgraph/ScriptGraphEditorWidget.h"
#include "scriptgraph/ScriptGraphItems.h"
#include "scriptgraph/ScriptGraphScene.h"
#include "scripting/ScriptEditorWidget.h"
#include "tags/TagBrowserPanel.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QAtomicInt>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGraphicsItem>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <memory>

namespace commandsroad {

using namespace ostrel::tessan;
using namespace windowtest;

namespace {

// Scans in order and returns the first object whose key holds the text, or an empty object when
// there is none. Callers use isEmpty() to test for absence, and reading a field of a missing entry
// gives an empty value that fails the comparison instead of crashing. A field that is not a string
// reads as empty text.
QJsonObject entryNamed(const QJsonArray &list, const QString &key, const QString &value)
{
    for (const QJsonValue &entry : list)
        if (entry.toObject().value(key).toString() == value)
            return entry.toObject();
    return {};
}

// Longer than the 200 characters a status line keeps of a name, and long enough that a message box
// quoting it whole could not pass the check for fewer than 600 characters.
const QString kLongName = QString(600, u'n');

// Answers the New view dialog with the name.
ModalDriver::Handler newViewNamed(const QString &name)
{
    // The handler runs later, when the dialog is up, so it keeps its own copy of the name. It
    // finds the field and the button by object name; renaming either in the dialog breaks it.
    return [name](QWidget *dialog) {
        dialog->findChild<QLineEdit *>(QStringLiteral("newViewName"))->setText(name);
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("newViewCreate")), Qt::LeftButton);
    };
}

// Keeps the order and the duplicates of the rows, so a caller can count a message to show that it
// was reported once.
QStringList messages(const QList<projectindex::Problem> &rows)
{
    QStringList out;
    for (const projectindex::Problem &row : rows)
        out << row.message;
    return out;
}

// Looks through the children of the top-level groups, not the groups themselves, and compares the
// first column exactly. The tree owns the item returned; nullptr means no such row, which lets
// callers poll until one appears or goes.
QTreeWidgetItem *rowWithText(QTreeWidget *tree, const QString &text)
{
    for (int g = 0; g < tree->topLevelItemCount(); ++g)
        for (int r = 0; r < tree->topLevelItem(g)->childCount(); ++r)
            if (tree->topLevelItem(g)->child(r)->text(0) == text)
                return tree->topLevelItem(g)->child(r);
    return nullptr;
}

} // namespace

// Drives one main window through its project commands against a running gateway. A test queues the
// dialog answers in a ModalDriver, triggers the command, waits for a status line, a log line or
// the end of a save, then compares what the gateway stored. The window and the project are shared,
// and Qt Test runs the slots in the order declared, so later tests rest on earlier ones: "Pump"
// from the first is duplicated and renamed further down, and "Pumps" becomes "Pump Room", then
// "Pump Hall". Moving or removing a slot can break those after it.
class TestCommandsRoad : public QObject
{
    Q_OBJECT

    RoadGateway gw;
    // Declared before the window, so it is destroyed after it and the page's path stays good for
    // as long as the window may load it.
    StandInPage page;
    // Collects for the whole class, so tests either note the count before they act and expect a
    // difference, or, as with dropped pastes, rely on no earlier test having logged that line.
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<TessanMainWindow> window;
    StatusRecorder *status = nullptr;

    // Returns the raw response body instead of parsed JSON, so comparing two of them catches a
    // change anywhere in the project, not just in the fields a test thinks of.
    QByteArray stored(const QString &project) const
    {
        return gw.gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/") + project).body;
    }
    // Looks the action up by object name. An unknown name gives a null pointer, and callers use
    // the result at once.
    QAction *action(const char *name) const { return window->findChild<QAction *>(QString::fromLatin1(name)); }
    // Waits up to 20 seconds for both conditions to hold together: no unsaved change, and no save
    // still on its way. It returns at once when they already do, so tests also call it first to
    // start from a settled project.
    bool savedNow() { return QTest::qWaitFor([this] { return !window->isWindowModified() && !window->bridge()->saveInFlight(); }, 20000); }

private slots:
    // Qt Test runs this before the other slots and skips them if it fails. It leaves the window
    // open on "Plant" with nothing unsaved, which the later checks of isWindowModified and of the
    // stored bytes start from.
    void initTestCase()
    {
        log = std::make_unique<LogCapture>();
        QVERIFY(gw.start());
        qputenv("OSTREL_TESSAN_DESIGNER_URL", page.path().toLocal8Bit());
        window = std::make_unique<TessanMainWindow>(gw.developerToken, connectionFor(gw.baseUrl(), QStringLiteral("Plant")),
                                                    QStringLiteral("Plant"), QString());
        status = new StatusRecorder(window.get());
        // The spy has to exist before the window is shown; a loadingComplete sent before it
        // listened would be missed, and the wait would run its full 90 seconds.
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        window->showMaximized();
        QVERIFY(complete.wait(90000));
        QVERIFY(waitForStandIn(window.get()));
        // Opening migrates Pumps' old route into a page; store that first.
        window->saveProject();
        QVERIFY(savedNow());
    }

    // Takes the window down first, while the log capture and the environment variable it ran with
    // are still in place. Resetting an empty pointer does nothing, so this also holds when the
    // setup stopped early.
    void cleanupTestCase()
    {
        window.reset();
        log.reset();
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
    }

    // Goes through creating, refusing a second view of the same name, and undo with redo. It ends
    // with "Pump" saved on the gateway, because later tests duplicate it and rename it.
    void newViewWithPageFromTheFileMenu()
    {
        const auto fill = [](const QString &name) {
            return [name](QWidget *dialog) {
                dialog->findChild<QLineEdit *>(QStringLiteral("newViewName"))->setText(name);
                QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("newViewCreate")), Qt::LeftButton);
            };
        };
        ModalDriver driver;
        // The answer is queued before the trigger, so it is ready when the dialog opens, even if
        // that happens inside trigger().
        driver.then(fill(QStringLiteral("Pump")));
        action("actionNewView")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(status->seen(QStringLiteral("Saving view \"Pump\"…")), 30000);
        QVERIFY(driver.drained());
        // Asked where the test runs, not in a loop of its own.
        QCOMPARE(driver.loopLevels, QList<int>{QThread::currentThread()->loopLevel()});
        QVERIFY(savedNow());
        QCOMPARE(window->currentViewName(), QStringLiteral("Pump"));
        const QJsonObject plant = gw.project(QStringLiteral("Plant"));
        // Read back from the gateway, so this shows what was really stored and not just what the
        // window holds.
        const QJsonObject pump = entryNamed(plant.value("screens").toArray(), "name", "Pump");
        QCOMPARE(pump.value("root").toObject().value("type").toString(), QStringLiteral("coordinate"));
        QCOMPARE(pump.value("root").toObject().value("width").toInt(), 1280);
        // The view's size and type live inside its root object (coordinate, 1280 wide). The older
        // flat fields must not be stored beside it, though addScreen still takes them as input
        // further down.
        for (const char *legacy : {"rootComponent", "rootWidth", "rootHeight", "widgets"})
            QVERIFY2(!pump.contains(QLatin1StringView(legacy)), legacy);
        // The page's route follows from the view's name, in lower case with a slash: "Pump" gives
        // "/pump".
        const QJsonObject pumpPage = entryNamed(plant.value("pages").toArray(), "route", "/pump");
        QCOMPARE(pumpPage.value("primaryView").toString(), QStringLiteral("Pump"));
        QCOMPARE(pumpPage.value("cornerPriority").toString(), QStringLiteral("inherited"));

        // The same name again: refused before anything is written or sent.
        const QByteArray before = stored(QStringLiteral("Plant"));
        // Two answers in the order the windows appear: the New view dialog, then the box with the
        // refusal.
        driver.then(fill(QStringLiteral("Pump"))).then(ModalDriver::press(QStringLiteral("OK")));
        action("actionNewView")->trigger();
        // Both parts are needed: the queue is empty as soon as the last answer is taken, while the
        // box it was given to may still be closing.
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 30000);
        // value(0) gives an empty string when no box was shown, so a missing refusal fails this
        // comparison with a readable message instead of stopping on an index out of range.
        QCOMPARE(driver.boxes.value(0), QStringLiteral("New view: A view named \"Pump\" already exists. Nothing was created. "
                                                       "Pick a different one, or open the existing item to edit it."));
        QVERIFY(!window->isWindowModified());
        QCOMPARE(stored(QStringLiteral("Plant")), before);

        // Creating it was one undo step.
        action("actionUndo")->trigger();
        // Undoing this command leaves the window modified and waiting for a Save. Undoing a rename
        // from the browser or a duplicate is saved by itself, as the tests below check.
        QTRY_VERIFY_WITH_TIMEOUT(window->isWindowModified(), 30000);
        QVERIFY(entryNamed(QJsonArray::fromVariantList(window->bridge()->listScreens()), "name", "Pump").isEmpty());
        action("actionRedo")->trigger();
        QVERIFY(!entryNamed(QJsonArray::fromVariantList(window->bridge()->listScreens()), "name", "Pump").isEmpty());
        window->saveProject();
        QVERIFY(savedNow());
    }

    // Starts in the page: its script posts openViewProperties over the bridge, the window opens
    // the dialog, and the queued answer types the new name. Renames the "Pumps" view for the test
    // after this one.
    void viewPropertiesAskedForByThePageRenameTheView()
    {
        ModalDriver driver;
        driver.then([](QWidget *dialog) {
            dialog->findChild<QLineEdit *>(QStringLiteral("viewPropertiesName"))->setText(QStringLiteral("Pump Room"));
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("viewPropertiesSave")), Qt::LeftButton);
        });
        pageRun(window.get(), QStringLiteral("standIn.bridge.postMessage('openViewProperties', {name: 'Pumps'}); true"));
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), 20000);
        QVERIFY(status->seen(QStringLiteral("Saving view \"Pump Room\"…")));
        QVERIFY(savedNow());
        const QJsonObject plant = gw.project(QStringLiteral("Plant"));
        // The old name must be gone and the new one present; checking just the new name would also
        // accept a copy.
        QVERIFY(entryNamed(plant.value("screens").toArray(), "name", "Pumps").isEmpty());
        QVERIFY(!entryNamed(plant.value("screens").toArray(), "name", "Pump Room").isEmpty());
        // The page that showed the view follows it.
        QCOMPARE(entryNamed(plant.value("pages").toArray(), "route", "/pumps").value("primaryView").toString(),
                 QStringLiteral("Pump Room"));
    }

    // Takes over "Pump Room" from the test before. Nothing here calls saveProject: the rename, its
    // undo and its redo each have to reach the gateway by themselves.
    void aViewRenamedInTheProjectBrowserIsSavedAtOnce()
    {
        // The browser's "Rename" prompt, answered as the engineer types it.
        QVERIFY(savedNow());
        ModalDriver driver;
        driver.then(ModalDriver::type(QStringLiteral("Pump Hall")));
        window->projectBrowser()->promptRename(ProjectBrowserPanel::Screen, QStringLiteral("Pump Room"));
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 30000);
        QVERIFY(status->seen(QStringLiteral("Saving after renaming \"Pump Room\" to \"Pump Hall\"…")));
        QVERIFY(savedNow());
        const QJsonObject plant = gw.project(QStringLiteral("Plant"));
        QVERIFY(entryNamed(plant.value("screens").toArray(), "name", "Pump Room").isEmpty());
        QVERIFY(!entryNamed(plant.value("screens").toArray(), "name", "Pump Hall").isEmpty());
        // The route stays "/pumps" while the view it shows changes name, so the page is still
        // found by its route.
        QCOMPARE(entryNamed(plant.value("pages").toArray(), "route", "/pumps").value("primaryView").toString(),
                 QStringLiteral("Pump Hall"));
        // Saved at once, so its undo and redo are too.
        action("actionUndo")->trigger();
        QVERIFY(savedNow());
        // Undo has to put back both sides of the rename; the page pointing at "Pump Room" again
        // shows that the reference was restored along with the name.
        QCOMPARE(entryNamed(gw.project(QStringLiteral("Plant")).value("pages").toArray(), "route", "/pumps")
                     .value("primaryView")
                     .toString(),
                 QStringLiteral("Pump Room"));
        action("actionRedo")->trigger();
        QVERIFY(savedNow());
        QVERIFY(!entryNamed(gw.project(QStringLiteral("Plant")).value("screens").toArray(), "name", "Pump Hall").isEmpty());
    }

    void newPagesAreTrimmedAndNeverDuplicated()
    {
        // The second argument is an index in the primary view list. Index 0 stands for no view, as
        // the empty primaryView stored for "/overview" shows below; index 1 picks the first real
        // one.
        const auto fill = [](const QString &route, int primary) {
            return [route, primary](QWidget *dialog) {
                dialog->findChild<QLineEdit *>(QStringLiteral("newPageRoute"))->setText(route);
                dialog->findChild<QComboBox *>(QStringLiteral("newPagePrimaryView"))->setCurrentIndex(primary);
                // Found by its standard role, because its text has been changed to "Create page",
                // which the next line checks.
                QPushButton *create = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
                QCOMPARE(create->text(), QStringLiteral("Create page"));
                create->click();
            };
        };
        ModalDriver driver;
        const QByteArray before = stored(QStringLiteral("Plant"));
        driver.then(fill(QStringLiteral("/pumps"), 1)).then(ModalDriver::press(QStringLiteral("OK")));
        action("actionNewPage")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 30000);
        // In parentheses this builds a list of two equal entries, not a list holding 2 and the
        // level. The dialog and the refusal box were thus both answered at the test's own loop
        // level, so neither ran a nested event loop.
        QCOMPARE(driver.loopLevels, QList<int>(2, QThread::currentThread()->loopLevel()));
        QCOMPARE(driver.boxes.value(0), QStringLiteral("New page: A page with route \"/pumps\" already exists. Nothing was "
                                                       "created. Pick a different one, or open the existing item to edit it."));
        QCOMPARE(stored(QStringLiteral("Plant")), before);

        // The spaces around the route must be gone in both the status line and the stored page: "
        // /overview " becomes "/overview".
        driver.then(fill(QStringLiteral("  /overview "), 0));
        action("actionNewPage")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(status->seen(QStringLiteral("Page \"/overview\" created.")), 30000);
        QVERIFY(savedNow());
        const QJsonObject overview = entryNamed(gw.project(QStringLiteral("Plant")).value("pages").toArray(), "route", "/overview");
        // Compared as JSON values, so the field has to be there and hold an empty string; a
        // missing field is undefined and would not match.
        QCOMPARE(overview.value("primaryView"), QJsonValue(QString()));
        QCOMPARE(overview.value("pageTitle"), QJsonValue(QString()));
    }

    // The copy's name is checked against the existing views after the dialog is accepted, so the
    // refusal comes in a box of its own and the project stays unmodified.
    void duplicatingOntoAnExistingViewIsRefused()
    {
        ModalDriver driver;
        QString proposed;
        driver.then([&proposed](QWidget *widget) {
                  auto *input = qobject_cast<QInputDialog *>(widget);
                  // The name the dialog suggests is noted before it is overwritten, and compared
                  // after the dialogs are done.
                  proposed = input->textValue();
                  input->setTextValue(QStringLiteral("Main"));
                  input->accept();
              })
            .then(ModalDriver::press(QStringLiteral("OK")));
        const QByteArray before = stored(QStringLiteral("Plant"));
        window->promptDuplicateView(QStringLiteral("Pump"));
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 30000);
        QCOMPARE(driver.loopLevels, QList<int>(2, QThread::currentThread()->loopLevel()));
        QCOMPARE(proposed, QStringLiteral("Pump Copy"));
        QCOMPARE(driver.boxes.value(0), QStringLiteral("Duplicate view: A view named \"Main\" already exists."));
        QVERIFY(!window->isWindowModified());
        QCOMPARE(stored(QStringLiteral("Plant")), before);
    }

    void aDuplicatedViewsUndoAndRedoAreSavedAsTheCopyWas()
    {
        // File ▸ Duplicate view… on the open view; the copy reaches the gateway at once.
        window->openScreen(QStringLiteral("Main"));
        // The menu action works on the open view, so it must not be triggered before "Main" is the
        // current one.
        QTRY_COMPARE_WITH_TIMEOUT(window->currentViewName(), QStringLiteral("Main"), 30000);
        QVERIFY(savedNow());
        // Asks the gateway and not the window, since the point is whether the undo and redo were
        // saved. The slash in "Area/Main Copy" is part of the stored name.
        const auto gatewayHasCopy = [this] {
            return !entryNamed(gw.project(QStringLiteral("Plant")).value("screens").toArray(), "name", "Area/Main Copy").isEmpty();
        };
        ModalDriver driver;
        driver.then(ModalDriver::type(QStringLiteral("Area/Main Copy")));
        action("actionDuplicateView")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 30000);
        QVERIFY(savedNow());
        QVERIFY(gatewayHasCopy());
        // Taken back, the gateway lets the copy go too, and gets it again on redo: nothing is left
        // for a Save the engineer would not expect to need.
        action("actionUndo")->trigger();
        QVERIFY(savedNow());
        QVERIFY(!gatewayHasCopy());
        action("actionRedo")->trigger();
        QVERIFY(savedNow());
        QVERIFY(gatewayHasCopy());
        // Takes the copy back once more, so the tests that follow find the project without it.
        action("actionUndo")->trigger();
        QVERIFY(savedNow());
        QVERIFY(!gatewayHasCopy());
    }

    // Runs one window through a row of pastes: refused components, a refused resource text, two
    // pastes in order, the deepest one allowed, and an import done twice. The one driver collects
    // the boxes of them all, so later checks look at the last box or at an index noted beforehand.
    void clipboardJsonIsCheckedBeforeAnythingChanges()
    {
        window->openScreen(QStringLiteral("Main"));
        QApplication::clipboard()->setText(QStringLiteral("[1,2]"));
        ModalDriver driver;
        driver.then(ModalDriver::press(QStringLiteral("OK")));
        action("actionPasteJson")->trigger();
        // Parsed and checked on a worker: the answer comes once that is done.
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), 30000);
        QCOMPARE(driver.boxes.value(0), QStringLiteral("Paste JSON: The clipboard holds a JSON array (multiple components) — "
                                                       "Paste JSON accepts one component object at a time."));
        QVERIFY(!window->isWindowModified());

        // What the gateway could not save is turned away before the project changes: text past the
        // bound (read no further), and a component nested past the bound.
        const QByteArray unchanged = stored(QStringLiteral("Plant"));
        // The text value alone is as long as the limit, so the JSON around it takes the clipboard
        // over.
        const QString tooLong = QStringLiteral("{\"type\":\"label\",\"props\":{\"text\":\"%1\"}}")
                                    .arg(QString(kPasteJsonCharLimit, QLatin1Char('a')));
        // The component and its props are two levels, and the arrays add one less than the limit.
        // With the 64 named in the message that is 2 + 63 = 65 levels, one too many.
        const QString tooDeep = QStringLiteral("{\"type\":\"label\",\"props\":{\"rows\":%1%2}}")
                                    .arg(QString(kPasteJsonDepthLimit - 1, QLatin1Char('[')), QString(kPasteJsonDepthLimit - 1, QLatin1Char(']')));
        // Pairs a clipboard text with the box it must give. The third has two wrong fields,
        // "props" and "x", and the box names just "x"; in the last one the children are counted
        // from 1.
        const QList<std::pair<QString, QString>> refused{
            {tooLong, QStringLiteral("The clipboard holds more than 4 MB of text — too much for one component. Nothing was pasted.")},
            {tooDeep, QStringLiteral("The component JSON nests more than 64 levels deep — the gateway could not save it. "
                                     "Nothing was pasted.")},
            // Fields the canvas and the browser page draw from must have their types.
            {QStringLiteral(R"({"type":"label","props":5,"x":"abc"})"), QStringLiteral("\"x\" is present but is not a number.")},
            {QStringLiteral(R"({"type":"coordinate","children":[{"type":"label","props":5}]})"),
             QStringLiteral("Child 1: \"props\" is present but is not an object.")}};
        // A box is expected for each text before the next is put on the clipboard, so last() is
        // the one belonging to this text.
        for (const auto &[clip, box] : refused) {
            QApplication::clipboard()->setText(clip);
            driver.then(ModalDriver::press(QStringLiteral("OK")));
            action("actionPasteJson")->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), 30000);
            QCOMPARE(driver.boxes.last(), QStringLiteral("Paste JSON: ") + box);
            QVERIFY(!window->isWindowModified());
        }
        // Resources past what the gateway takes in one save are turned away before they are read.
        QApplication::clipboard()->setText(QStringLiteral(R"({"namedQueries":[{"name":"Huge","sql":"%1"}]})")
                                               .arg(QString(resourceportability::kGatewaySaveByteLimit, u'x')));
        // The sql value alone fills the limit, so the whole text is over it. This goes through the
        // resource import, with a higher limit than the component paste and wording of its own.
        driver.then(ModalDriver::press(QStringLiteral("OK")));
        action("actionImportClipboard_namedQueries")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), 30000);
        QCOMPARE(driver.boxes.last(), QStringLiteral("Paste named queries: The clipboard holds more than 20 MB of text — more "
                                                     "than the gateway saves in one project. Nothing was pasted."));
        QVERIFY(!window->isWindowModified());
        QCOMPARE(stored(QStringLiteral("Plant")), unchanged);

        // Two pastes asked for at once land in the order asked, the long one first.
        QApplication::clipboard()->setText(QStringLiteral(R"({"type":"label","width":120,"props":{"meta":{"name":"Long"},"text":"%1"}})")
                                               .arg(QString(2 << 20, u'a')));
        // The first text holds 2 << 20 = 2097152 characters, within the 4 MB limit but far slower
        // to parse than the second. If pastes landed as their reading finished, "Short" could come
        // before "Long".
        action("actionPasteJson")->trigger();
        QApplication::clipboard()->setText(QStringLiteral(R"({"type":"button","x":40,"props":{"meta":{"name":"Short"}}})"));
        action("actionPasteJson")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(status->seen(QStringLiteral("Component JSON pasted.")), 30000);
        // Reads the names of Main's direct children from the gateway, in their stored order, which
        // is what shows the order the pastes landed in.
        const auto pastedNames = [this] {
            QStringList names;
            const QJsonObject main = entryNamed(gw.project(QStringLiteral("Plant")).value("screens").toArray(), "name", "Main");
            for (const QJsonValue &child : main.value("root").toObject().value("children").toArray())
                names << child.toObject().value("props").toObject().value("meta").toObject().value("name").toString();
            return names;
        };
        // savedNow() is asked again on every round, because the status line may have come from the
        // first paste while the second had not yet landed or been saved.
        QTRY_VERIFY_WITH_TIMEOUT(savedNow() && pastedNames().mid(pastedNames().size() - 2) == (QStringList{"Long", "Short"}), 30000);
        QCOMPARE(pastedNames().count(QStringLiteral("Short")), 1);
        // The deepest component the bound lets in lands in the view's root, and the gateway saves it.
        QApplication::clipboard()->setText(QStringLiteral(R"({"type":"label","props":{"meta":{"name":"Deep"},"rows":%1%2}})")
                                               .arg(QString(kPasteJsonDepthLimit - 2, u'['), QString(kPasteJsonDepthLimit - 2, u']')));
        // Two levels for the component and its props plus the limit less two in arrays: 2 + 62 =
        // 64, exactly as deep as is allowed.
        action("actionPasteJson")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(savedNow() && pastedNames().contains(QStringLiteral("Deep")), 30000);
        QVERIFY(!window->isWindowModified());
        // Noted so that the next box can be found by index: whatever is at this position was shown
        // after this point.
        const int boxesSoFar = int(driver.boxes.size());

        // Named queries from the clipboard land on the gateway.
        const QJsonObject exported{{"schemaVersion", 5},
                                   {"namedQueries", QJsonArray{QJsonObject{{"name", "Recent alarms"}, {"sql", "select 1"}}}}};
        QApplication::clipboard()->setText(QString::fromUtf8(QJsonDocument(exported).toJson()));
        action("actionImportClipboard_namedQueries")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(status->seen(QStringLiteral("Imported 1 named query.")), 30000);
        QVERIFY(savedNow());
        const QJsonArray queries = gw.project(QStringLiteral("Plant")).value("namedQueries").toArray();
        QCOMPARE(entryNamed(queries, "name", "Recent alarms").value("sql").toString(), QStringLiteral("select 1"));

        // Again, keeping the one there: nothing is written.
        const QByteArray before = stored(QStringLiteral("Plant"));
        // The same text is still on the clipboard, so "Recent alarms" now collides with the one
        // just imported and the question comes up.
        driver.then(ModalDriver::press(QStringLiteral("Skip existing")));
        action("actionImportClipboard_namedQueries")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(status->seen(QStringLiteral("Imported 0 named queries (1 skipped).")), 30000);
        // Takes the part before the first colon, the box's title, and leaves the rest of the
        // question's wording open.
        QCOMPARE(driver.boxes.value(boxesSoFar).section(QLatin1Char(':'), 0, 0), QStringLiteral("Named queries already exist"));
        QVERIFY(!window->isWindowModified());
        QCOMPARE(stored(QStringLiteral("Plant")), before);
    }

    // Pressing a resource paste again and again keeps no copies of the clipboard: a text over the
    // limit is refused without being kept, and the same paste pressed again while it is read adds
    // nothing; a different paste still lands, and once read the same one is taken again.
    void resourcePastesPressedAgainAreNotQueued()
    {
        // Atomic because the hook is called from the worker that reads, while this thread compares
        // the count.
        QAtomicInt reads;
        setOffThreadFaultForTests([&reads](const char *what) {
            if (qstrcmp(what, "reading the resources to import") == 0)
                reads.fetchAndAddOrdered(1);
        });
        // The hook refers to the local counter, so it has to be removed on each way out of the
        // test, including a failed check. Being declared after the counter, the guard runs before
        // the counter is destroyed.
        const auto noHook = qScopeGuard([] { setOffThreadFaultForTests({}); });
        // Sets the clipboard once and presses in a row without returning to the event loop, as an
        // impatient user would while the first paste is still being read.
        const auto paste = [this](const QString &text, int presses) {
            QApplication::clipboard()->setText(text);
            for (int press = 0; press < presses; ++press)
                action("actionImportClipboard_namedQueries")->trigger();
        };
        const auto query = [](const QString &name) {
            const QJsonObject exported{{"schemaVersion", 5},
                                       {"namedQueries", QJsonArray{QJsonObject{{"name", name}, {"sql", "select 2"}}}}};
            return QString::fromUtf8(QJsonDocument(exported).toJson());
        };
        const QString importedLine = QStringLiteral("Imported named queries from");
        // The log runs over the whole class, so the wait below looks for two lines more than there
        // were here.
        const int importedBefore = log->count(importedLine);
        ModalDriver driver;
        driver.then(ModalDriver::press(QStringLiteral("OK")));
        {
            // While the pool is held no worker can start, so all eleven presses are made before
            // the first text is read. Leaving the block lets the reads go on.
            PoolHold pool;
            pool.hold();
            const QString tooLarge = QString(resourceportability::kGatewaySaveByteLimit + 1, u'x');
            paste(tooLarge, 5);
            // With the clipboard's own copy gone, nothing else holds the text.
            QApplication::clipboard()->clear();
            // Detached means that no other string shares this one's buffer. A copy kept by a
            // queued paste would share it, so this fails if even one of the five presses held on
            // to the text. The clipboard has to be cleared first, as it shares the buffer too.
            QVERIFY(tooLarge.isDetached());
            paste(query(QStringLiteral("Pressed often")), 5);
            paste(query(QStringLiteral("Pressed once")), 1);
        }
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && log->count(importedLine) == importedBefore + 2, 30000);
        // Eleven presses of three different texts come to three reads, and the five presses of the
        // oversized text show a single box.
        QCOMPARE(reads.loadAcquire(), 3);
        QCOMPARE(driver.boxes, QStringList{QStringLiteral("Paste named queries: The clipboard holds more than 20 MB of text — "
                                                          "more than the gateway saves in one project. Nothing was pasted.")});
        QVERIFY(savedNow());
        const QJsonArray queries = gw.project(QStringLiteral("Plant")).value("namedQueries").toArray();
        QVERIFY(!entryNamed(queries, "name", "Pressed often").isEmpty());
        QVERIFY(!entryNamed(queries, "name", "Pressed once").isEmpty());

        driver.then(ModalDriver::press(QStringLiteral("Skip existing")));
        // With the earlier read finished, the same text is no longer taken for a repeat: it is
        // read a fourth time, and now collides with the query it stored before.
        paste(query(QStringLiteral("Pressed often")), 1);
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), 30000);
        QCOMPARE(driver.boxes.last().section(QLatin1Char(':'), 0, 0), QStringLiteral("Named queries already exist"));
        QCOMPARE(reads.loadAcquire(), 4);
        QVERIFY(!window->isWindowModified());
    }

    // Imports read side by side ask one at a time: one that comes back while another's question is
    // up waits for it to be answered, then asks its own; pasted again while it waits, it is neither
    // read again nor asked twice.
    void importsReadSideBySideAskOneAtATime()
    {
        const auto document = [](const char *key, const QJsonObject &entry) {
            return QString::fromUtf8(QJsonDocument(QJsonObject{{"schemaVersion", 5}, {key, QJsonArray{entry}}}).toJson());
        };
        // Both texts use the same name with different contents: the name makes them collide, and
        // the sql found on the gateway at the end shows which one won.
        const QString firstQuery = document("namedQueries", {{"name", "Turn A"}, {"sql", "select 1"}});
        const QString secondQuery = document("namedQueries", {{"name", "Turn A"}, {"sql", "select 2"}});
        const QString firstReport = document("reports", {{"name", "Turn B"}, {"description", "first"}});
        const QString secondReport = document("reports", {{"name", "Turn B"}, {"description", "second"}});
        const auto paste = [this](const QString &text, const char *kind) {
            QApplication::clipboard()->setText(text);
            action(kind)->trigger();
        };
        const int queriesBefore = log->count(QStringLiteral("Imported named queries from"));
        const int reportsBefore = log->count(QStringLiteral("Imported reports from"));
        paste(firstQuery, "actionImportClipboard_namedQueries");
        paste(firstReport, "actionImportClipboard_reports");
        QTRY_VERIFY_WITH_TIMEOUT(log->count(QStringLiteral("Imported named queries from")) == queriesBefore + 1
                                     && log->count(QStringLiteral("Imported reports from")) == reportsBefore + 1,
                                 30000);

        // Both collide; whichever asks first is answered only after the other's read has come back.
        QAtomicInt reads;
        setOffThreadFaultForTests([&reads](const char *what) {
            if (qstrcmp(what, "reading the resources to import") == 0)
                reads.fetchAndAddOrdered(1);
        });
        const auto noHook = qScopeGuard([] { setOffThreadFaultForTests({}); });
        QStringList asked;
        QList<int> shown;
        // Builds an answer for a box. With letTheOtherIn set it holds the question open while the
        // other import comes back and is pasted again. The captured locals are declared before the
        // driver, so they outlive the handlers it holds.
        const auto answer = [&asked, &shown, &paste, &secondQuery, &secondReport](bool letTheOtherIn) {
            return [&asked, &shown, &paste, &secondQuery, &secondReport, letTheOtherIn](QWidget *widget) {
                if (letTheOtherIn) {
                    // The other import's read ends on the pool, and its result is then delivered
                    // to this thread as a posted event. Both steps are needed: without the second,
                    // the other import would not have come back yet and the test would say nothing
                    // about waiting.
                    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
                    QCoreApplication::sendPostedEvents();
                    // The one waiting for its turn, pasted again.
                    if (widget->windowTitle() == QLatin1String("Named queries already exist"))
                        paste(secondReport, "actionImportClipboard_reports");
                    else
                        paste(secondQuery, "actionImportClipboard_namedQueries");
                    // Gives a wrongly started second read the time to run and be counted, so that
                    // it shows in the total checked below.
                    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
                    QCoreApplication::sendPostedEvents();
                }
                asked << widget->windowTitle();
                // Counts the message boxes visible now, adding one for each. The expected 1 is the
                // box being answered; 2 would mean that the other import asked over it.
                int boxes = 0;
                for (QWidget *top : QApplication::topLevelWidgets())
                    boxes += qobject_cast<QMessageBox *>(top) && top->isVisible();
                shown << boxes;
                // press() returns a handler, which is called here directly on the box being
                // answered.
                ModalDriver::press(QStringLiteral("Overwrite"))(widget);
            };
        };
        ModalDriver driver;
        driver.then(answer(true)).then(answer(false));
        {
            PoolHold pool;
            pool.hold();
            paste(secondQuery, "actionImportClipboard_namedQueries");
            paste(secondReport, "actionImportClipboard_reports");
        }
        QTRY_VERIFY_WITH_TIMEOUT(log->count(QStringLiteral("Imported named queries from")) == queriesBefore + 2
                                     && log->count(QStringLiteral("Imported reports from")) == reportsBefore + 2,
                                 30000);
        QVERIFY(driver.drained());
        // Two reads for the two pastes made while the pool was held; the repeat made inside the
        // first box adds none.
        QCOMPARE(reads.loadAcquire(), 2);
        // Which import asks first depends on the worker threads, so the titles are sorted before
        // they are compared.
        asked.sort();
        QCOMPARE(asked, (QStringList{"Named queries already exist", "Reports already exist"}));
        QCOMPARE(shown, (QList<int>{1, 1}));
        QVERIFY(savedNow());
        const QJsonObject project = gw.project(QStringLiteral("Plant"));
        QCOMPARE(entryNamed(project.value("namedQueries").toArray(), "name", "Turn A").value("sql").toString(),
                 QStringLiteral("select 2"));
        // Reports are stored under "reporting", although the clipboard document carries them at
        // its top level.
        QCOMPARE(entryNamed(project.value("reporting").toObject().value("reports").toArray(), "name", "Turn B")
                     .value("description")
                     .toString(),
                 QStringLiteral("second"));
    }

    // The tag browser's questions take their turn with the window's imports: a definition paste
    // whose read comes back while a resource import is asking waits for it, and the other way round.
    void tagBrowserPastesTakeTheirTurnWithImports()
    {
        QCOMPARE(gw.gateway
                     .call(QStringLiteral("POST"), QStringLiteral("/api/udts"),
                           QJsonObject{{"name", "Turn C"}, {"members", QJsonArray{QJsonObject{{"name", "Speed"}, {"type", "float"}}}}})
                     .status / 100,
                 2);
        TagBrowserPanel *panel = window->tagBrowserPanel();
        // The definition was posted straight to the gateway, so the panel has to load it before
        // the test can go on; the wait below looks for it in the tree.
        panel->refresh();
        auto *udts = panel->findChild<QTreeWidget *>(QStringLiteral("udtBrowserTree"));
        QTRY_VERIFY_WITH_TIMEOUT(!udts->findItems(QStringLiteral("Turn C"), Qt::MatchExactly).isEmpty(), 30000);
        const QString query = QString::fromUtf8(QJsonDocument(QJsonObject{
            {"schemaVersion", 5}, {"namedQueries", QJsonArray{QJsonObject{{"name", "Turn D"}, {"sql", "select 1"}}}}}).toJson());
        const QString definition = QString::fromUtf8(QJsonDocument(QJsonObject{
            {"schemaVersion", 5},
            {"udtDefinitions", QJsonArray{QJsonObject{{"name", "Turn C"},
                                                      {"members", QJsonArray{QJsonObject{{"name", "Speed"}, {"type", "float"}}}}}}}}).toJson());
        const int queriesBefore = log->count(QStringLiteral("Imported named queries from"));
        QApplication::clipboard()->setText(query);
        action("actionImportClipboard_namedQueries")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(log->count(QStringLiteral("Imported named queries from")) == queriesBefore + 1, 30000);

        // Both collide and are skipped; whichever asks first is answered once the other's read is in.
        QList<int> shown;
        const auto answer = [&shown](bool letTheOtherIn) {
            return [&shown, letTheOtherIn](QWidget *widget) {
                // Counts the visible boxes and then presses the button that skips. The two
                // questions may word that button differently, so it is looked up by how its text
                // starts, with the '&' that marks the keyboard shortcut removed first.
                const auto reply = [&shown, widget] {
                    int boxes = 0;
                    for (QWidget *top : QApplication::topLevelWidgets())
                        boxes += qobject_cast<QMessageBox *>(top) && top->isVisible();
                    shown << boxes;
                    QString skip;
                    if (auto *box = qobject_cast<QMessageBox *>(widget))
                        for (QAbstractButton *button : box->buttons())
                            if (const QString text = button->text().remove(QLatin1Char('&')); text.startsWith(QLatin1String("Skip")))
                                skip = text;
                    ModalDriver::press(skip)(widget);
                };
                if (!letTheOtherIn)
                    return reply();
                // From a timer of its own: the driver's stays free to answer a box opened inside this one.
                QTimer::singleShot(0, widget, [reply] {
                    // The box is still open here while the other paste's read finishes and its
                    // result is delivered, so a question that did not wait would be visible when
                    // reply() counts.
                    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
                    QCoreApplication::sendPostedEvents();
                    reply();
                });
            };
        };
        ModalDriver driver;
        // The third answer is for the box with the definition paste's outcome, which is a message
        // box as well and is counted like the questions.
        driver.then(answer(true)).then(answer(false)).then(answer(false));
        {
            PoolHold pool;
            pool.hold();
            QApplication::clipboard()->setText(query);
            action("actionImportClipboard_namedQueries")->trigger();
            QApplication::clipboard()->setText(definition);
            panel->pasteUdtDefinitionsJson();
        }
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && shown.size() == 3, 30000);
        QCOMPARE(shown, (QList<int>{1, 1, 1}));
        const QString nothingToDo =
            QStringLiteral("Paste definition JSON: Every definition in this file already exists — nothing to do.");
        QCOMPARE(driver.boxes.size(), 3);
        // The definitions' outcome follows their own question.
        const QRegularExpression question(QStringLiteral("Paste definition JSON: 1 definition.*"),
                                          QRegularExpression::DotMatchesEverythingOption);
        // The search with a regular expression has to match the whole text of a box, hence the
        // ".*" at the end, and the option lets it run over line breaks. The outcome must come
        // directly after its own question, with no other box between them.
        QCOMPARE(driver.boxes.indexOf(nothingToDo), driver.boxes.indexOf(question) + 1);
        // Either side may ask first, so the query question is accepted at the front or at the
        // back, but not in the middle.
        QVERIFY(driver.boxes.first().startsWith(QLatin1String("Named queries already exist"))
                || driver.boxes.last().startsWith(QLatin1String("Named queries already exist")));
    }

    // A paste read on a worker lands only in the view and project it was asked for: when that view
    // went away meanwhile, even with another of its name in its place, it is dropped (a rename of
    // the view itself keeps it there).
    void aPasteLandsOnlyWhereItWasAskedFor()
    {
        // The second project has a "Main" too, with another root id, so that neither the name nor
        // an open view tells the two projects apart.
        const QJsonObject other{{"name", "Other"},
                                {"screens", QJsonArray{QJsonObject{{"name", "Main"},
                                                                   {"root", QJsonObject{{"id", "root-other"},
                                                                                        {"type", "coordinate"},
                                                                                        {"width", 1280},
                                                                                        {"height", 800},
                                                                                        {"children", QJsonArray{}}}}}}}};
        QCOMPARE(gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Other"), other).status / 100, 2);
        window->openScreen(QStringLiteral("Main"));
        QVERIFY(savedNow());
        // The name "Stray" serves as a marker: the checks search whole projects for it, wherever
        // the component may have ended up.
        QApplication::clipboard()->setText(QStringLiteral(R"({"type":"label","props":{"meta":{"name":"Stray"}}})"));
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        // QVERIFY leaves just this lambda when it fails, not the test, which is why the loop below
        // asks currentTestFailed() after making a change.
        const auto rename = [this](const QString &from, const QString &to) { QVERIFY(window->renameView(from, to)); };
        // Each change is made while the paste's worker is held; the project load needs the pool itself.
        const QList<std::pair<const char *, std::function<void(PoolHold &)>>> changes{
            {"closed and renamed, another taking its name",
             [&](PoolHold &) {
                 action("actionCloseView")->trigger();
                 // The order matters: "Main" has to give up its name before "Pump" can take it.
                 // The view then opened as "Main" is the former "Pump".
                 rename(QStringLiteral("Main"), QStringLiteral("Main before"));
                 rename(QStringLiteral("Pump"), QStringLiteral("Main"));
                 window->openScreen(QStringLiteral("Main"));
             }},
            {"closed and opened again",
             [this](PoolHold &) {
                 action("actionCloseView")->trigger();
                 window->openScreen(QStringLiteral("Main"));
             }},
            {"another project",
             [&](PoolHold &pool) {
                 QVERIFY(windowtest::switchedTo(window.get(), QStringLiteral("Other")));
                 // This change lets the pool go itself, because loading the project needs it. The
                 // switch has been asked for by then, so the paste's worker may finish before,
                 // during or after the load.
                 pool.release();
                 QVERIFY(complete.wait(60000));
                 window->openScreen(QStringLiteral("Main"));
             }},
        };
        for (qsizetype i = 0; i < changes.size(); ++i) {
            const auto &[what, change] = changes.at(i);
            PoolHold pool;
            pool.hold();
            action("actionPasteJson")->trigger();
            change(pool);
            QVERIFY2(!QTest::currentTestFailed(), what);
            QCOMPARE(window->currentViewName(), QStringLiteral("Main"));
            pool.release();
            const auto strayInWindow = [this] {
                return QJsonDocument(QJsonObject::fromVariantMap(window->bridge()->latestProjectScreens())).toJson().contains("Stray");
            };
            // Waits for either outcome, the line saying the paste was dropped or the component
            // turning up, so a paste that lands wrongly fails at once instead of after 30 seconds.
            // The log adds up over the rounds: 1, 2, then 3 lines.
            QVERIFY2(QTest::qWaitFor([&] { return log->count(QStringLiteral("Paste JSON dropped")) == i + 1 || strayInWindow(); }, 30000),
                     what);
            QVERIFY2(!strayInWindow(), what);
            // The rename leaves something to save, while closing and reopening a view may not.
            // Saving matters for the next checks, because a stray component would then reach the
            // gateway and be found.
            if (window->isWindowModified())
                window->saveProject();
            QVERIFY2(savedNow(), what);
            QVERIFY2(!stored(QStringLiteral("Plant")).contains("Stray"), what);
            QVERIFY2(!stored(QStringLiteral("Other")).contains("Stray"), what);
        }
        // Back in Plant, with the views' names as they were, a paste lands again.
        QVERIFY(windowtest::switchedTo(window.get(), QStringLiteral("Plant")));
        QVERIFY(complete.wait(60000));
        QVERIFY(waitForStandIn(window.get()));
        // The renames are undone in the reverse direction: "Main" goes back to "Pump" first, which
        // frees the name for the view that had it.
        rename(QStringLiteral("Main"), QStringLiteral("Pump"));
        rename(QStringLiteral("Main before"), QStringLiteral("Main"));
        window->openScreen(QStringLiteral("Main"));
        window->saveProject();
        QVERIFY(savedNow());
        // The clipboard still holds the same component. That it lands now shows that the drops
        // above came from the changes made and not from the text itself.
        action("actionPasteJson")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(savedNow() && stored(QStringLiteral("Plant")).contains("Stray"), 30000);
        const QJsonObject main = entryNamed(gw.project(QStringLiteral("Plant")).value("screens").toArray(), "name", "Main");
        QVERIFY(QJsonDocument(main).toJson().contains("Stray"));
        QCOMPARE(log->count(QStringLiteral("Paste JSON dropped")), 3);
    }

    // Follows two sources into one list of problems: a binding error the page reports over the
    // bridge, and a missing tag found by the check against the gateway. It then repeats the page's
    // report to show that an unchanged list costs no new run.
    void problemsListBindingErrorsBesideMissingTags()
    {
        QList<projectindex::Problem> latest;
        // Counts the finished runs, so that the repeated report can be shown to have caused none.
        int runs = 0;
        const QMetaObject::Connection listening = connect(window->problemsValidation(), &ProblemsValidation::problemsReady, this,
                [&latest, &runs](const QList<projectindex::Problem> &rows) {
                    latest = rows;
                    ++runs;
                });
        // The lambda holds this function's locals: it must not outlive them, whatever fails.
        const auto stopListening = qScopeGuard([listening] { QObject::disconnect(listening); });
        // A component bound to a tag the gateway has and to one it does not.
        QVariantMap main;
        for (const QVariant &entry : window->bridge()->listScreens())
            if (entry.toMap().value("name").toString() == QLatin1String("Main"))
                main = entry.toMap();
        // These maps and lists are copies, so a change has to be put back at each level: the
        // children into the root, the root into the view, and the view into the project with
        // upsertScreen.
        QVariantMap root = main.value("root").toMap();
        QVariantList children = root.value("children").toList();
        // The "value" binding uses a tag the gateway has and "max" one it lacks, so the missing
        // tag must be reported once and the existing one not at all.
        children << QVariantMap{{"id", "gauge-1"},
                                {"type", "gauge"},
                                {"props", QVariantMap{{"meta", QVariantMap{{"name", "Speed"}}}}},
                                {"bindings", QVariantMap{{"value", QVariantMap{{"type", "tag"}, {"path", kTagPath}}},
                                                         {"max", QVariantMap{{"type", "tag"}, {"path", "[DEFAULT]Line/Gone"}}}}}};
        root.insert("children", children);
        main.insert("root", root);
        window->bridge()->upsertScreen(main);
        window->openScreen(QStringLiteral("Main"));
        pageRun(window.get(), QStringLiteral("standIn.bridge.reportBindingErrors([{componentId: 'gauge-1', bindingKey: 'value', "
                                             "kind: 'expression', message: 'division by zero'}, {componentId: 'gauge-1', "
                                             "bindingKey: 'min', kind: 'tag', message: ''}]); true"));
        const QString binding = QStringLiteral("Binding failed to evaluate (expression): division by zero");
        const QString missing = QStringLiteral("Tag not found: [DEFAULT]Line/Gone");
        QTRY_VERIFY_WITH_TIMEOUT(messages(latest).contains(binding) && messages(latest).contains(missing), 30000);
        QCOMPARE(messages(latest).count(missing), 1);
        QVERIFY(!messages(latest).contains(QStringLiteral("Tag not found: ") + kTagPath));
        for (const projectindex::Problem &row : std::as_const(latest))
            if (row.message == binding) {
                // The row carries what is needed to go to the fault: the view's name, and as
                // location the key of the binding, "value".
                QCOMPARE(row.code, QStringLiteral("bindingError"));
                QCOMPARE(row.screenName, QStringLiteral("Main"));
                QCOMPARE(row.location, QStringLiteral("value"));
            }

        // The same list again starts no run.
        auto *timer = window->findChild<QTimer *>(QStringLiteral("problemsValidationTimer"));
        // A run still waiting on the timer from the steps above would be put down to the repeated
        // report, so the timer must be idle before the runs are counted.
        QTRY_VERIFY_WITH_TIMEOUT(!timer->isActive(), 30000);
        QSignalSpy reported(window->bridge(), &TessanBridge::bindingErrorsChanged);
        const int before = runs;
        pageRun(window.get(), QStringLiteral("standIn.bridge.reportBindingErrors([{componentId: 'gauge-1', bindingKey: 'value', "
                                             "kind: 'expression', message: 'division by zero'}, {componentId: 'gauge-1', "
                                             "bindingKey: 'min', kind: 'tag', message: ''}]); true"));
        // The channel may deliver the call before pageRun returns.
        QVERIFY(reported.count() > 0 || reported.wait(30000));
        // That the report has arrived is known from the signal above. An idle timer right after it
        // shows that no run was scheduled, and the count shows that none took place.
        QVERIFY(!timer->isActive());
        QCOMPARE(runs, before);
        window->saveProject();
        QVERIFY(savedNow());
    }

    // A node script's finding, picked in the Problems panel with Return, opens that script with
    // the node it is about picked; mending the node in its settings takes the row away.
    void aNodeScriptProblemOpensTheScriptAtItsNode()
    {
        QList<projectindex::Problem> latest;
        const QMetaObject::Connection listening = connect(window->problemsValidation(), &ProblemsValidation::problemsReady,
                                                          this, [&latest](const QList<projectindex::Problem> &rows) { latest = rows; });
        const auto stopListening = qScopeGuard([listening] { QObject::disconnect(listening); });
        const QString finding =
            QStringLiteral("Variable name '9bad' must be letters, digits and underscores, not starting with a digit.");
        // Three nodes in a line, start to "other" to "read". The last has the bad variable name
        // and sits far off at 900, 900; the node in between is sound, so picking the wrong one
        // would be noticed.
        const QVariantMap graph{
            {"nodes", QVariantList{QVariantMap{{"id", "start"}, {"type", "start"}, {"x", 0}, {"y", 0}},
                                   QVariantMap{{"id", "other"}, {"type", "log"}, {"x", 0}, {"y", 200}, {"props", QVariantMap{{"message", "'hi'"}}}},
                                   QVariantMap{{"id", "read"}, {"type", "read-tag"}, {"x", 900}, {"y", 900},
                                               {"props", QVariantMap{{"path", kTagPath}, {"variable", "9bad"}}}}}},
            {"edges", QVariantList{QVariantMap{{"id", "e1"}, {"fromNode", "start"}, {"fromPort", "out"}, {"toNode", "other"}, {"toPort", "in"}},
                                   QVariantMap{{"id", "e2"}, {"fromNode", "other"}, {"fromPort", "out"}, {"toNode", "read"}, {"toPort", "in"}}}}};
        // The whole list is fetched, added to and set again, because setting the field replaces
        // it; setting the new script alone would remove the project's others.
        QVariantList scripts = window->bridge()->latestProjectScreens().value("scripts").toList();
        scripts << QVariantMap{{"name", "LevelWatch"}, {"kind", "node"}, {"graph", graph},
                               {"trigger", QVariantMap{{"type", "tagChange"}, {"tagPath", kTagPath}}}};
        window->bridge()->setActiveProjectField(QStringLiteral("scripts"), scripts);
        QTRY_VERIFY_WITH_TIMEOUT(messages(latest).contains(finding), 30000);

        window->showLeftDockTab(QStringLiteral("problems"));
        auto *panel = window->findChild<ProblemsPanel *>();
        QTreeWidget *tree = panel->problemsTree();
        QTreeWidgetItem *row = nullptr;
        // The row is looked up again on each round, since it may not be there at first. The tree
        // has to be visible as well before it can take the focus.
        QTRY_VERIFY_WITH_TIMEOUT((row = rowWithText(tree, finding)) != nullptr && tree->isVisible(), 30000);
        // A widget gets the keyboard focus only in the active window, so the window is made active
        // before the tree is given focus and Return is sent.
        QVERIFY(madeActive(window.get()));
        tree->setFocus(Qt::OtherFocusReason);
        tree->setCurrentItem(row);
        QTest::keyClick(tree, Qt::Key_Return);

        auto *scriptsEditor = window->findChild<ScriptEditorWidget *>();
        QTRY_VERIFY_WITH_TIMEOUT(scriptsEditor->isVisible() && scriptsEditor->shownName() == QLatin1String("LevelWatch"), 30000);
        ScriptGraphEditorWidget *editor = scriptsEditor->nodeScriptPanel()->editor();
        QStringList picked;
        // Other kinds of items may be selected in the scene, so the cast keeps the nodes alone.
        // Exactly one is expected, "read".
        for (QGraphicsItem *item : editor->scene()->selectedItems())
            if (auto *node = dynamic_cast<ScriptGraphNodeItem *>(item))
                picked << node->nodeId();
        QCOMPARE(picked, QStringList{QStringLiteral("read")});

        // The node's own settings are shown: typing a good name there mends it.
        auto *variable = editor->propertyPage()->findChild<QLineEdit *>(QStringLiteral("scriptGraphProp_variable"));
        QVERIFY(variable);
        QCOMPARE(variable->text(), QStringLiteral("9bad"));
        // With the old text selected, typing replaces it: "9bad" becomes "level" and not
        // "9badlevel". The keys go through the field like a user's, so its editing signals are
        // sent.
        variable->selectAll();
        QTest::keyClicks(variable, QStringLiteral("level"));
        // Waits for both, the finding gone from the validation's rows and its row gone from the
        // panel, as the tree may be refilled after the signal.
        QTRY_VERIFY_WITH_TIMEOUT(!messages(latest).contains(finding) && !rowWithText(tree, finding), 30000);
        window->saveProject();
        QVERIFY(savedNow());
    }

    // A status line quoting a long or many-line name cuts only the name, to its first line of 200 characters.
    void statusLinesCutTheNamesTheyQuote()
    {
        // What is left of the 600 characters: the first 200 and an ellipsis as one character,
        // U+2026.
        const QString cut = QString(200, u'n') + QChar(0x2026);
        // Thirty lines, 60 characters in all and so well under 200. What cuts this one is the rule
        // of the first line, giving "w…".
        const QString manyLines = QStringLiteral("w\n").repeated(30);
        const struct {
            const char *row;
            std::function<void()> act;
            QString line;
        } rows[] = {
            {"view not there, long", [this] { window->exportScreenJson(kLongName); },
             QStringLiteral("Screen \"%1\" not found.").arg(cut)},
            {"script not there, many lines", [this, manyLines] { window->setScriptTrigger(manyLines, {}, 5); },
             QStringLiteral("Script \"w…\" no longer exists.")},
            {"tag folder nothing names, long and many lines",
             [this, manyLines] { window->onTagPrefixRenamed(kLongName, manyLines, false); },
             QStringLiteral("Renamed: %1 → w… (no project references)").arg(cut)},
        };
        for (const auto &row : rows) {
            // Emptied before each row, so that a line from an earlier command cannot satisfy the
            // check and a failure prints just this row's messages.
            status->messages.clear();
            row.act();
            QVERIFY2(status->seen(row.line), qPrintable(QStringLiteral("%1: %2").arg(row.row, status->messages.join(u'|'))));
        }
        QVERIFY(!window->isWindowModified());
    }

    // A long or many-line name quoted in a refusal is cut on its own, so the words saying what is wrong stay in view.
    void aLongTypedNameLeavesTheReasonInView()
    {
        // Taken names the gateway would not store (it keeps names short): a view, its page and a script
        // made in this session and not saved.
        TessanBridge *bridge = window->bridge();
        // One character longer than the name because of the slash, and cut like it when quoted.
        const QString route = QLatin1Char('/') + kLongName;
        QVERIFY(bridge->addScreen({{QStringLiteral("name"), kLongName},
                                   {QStringLiteral("rootComponent"), QStringLiteral("coordinate")},
                                   {QStringLiteral("rootWidth"), 800},
                                   {QStringLiteral("rootHeight"), 600},
                                   {QStringLiteral("widgets"), QVariantList{}}}));
        QVERIFY(bridge->upsertPage({{QStringLiteral("route"), route}, {QStringLiteral("primaryView"), kLongName}}));
        QVERIFY(bridge->upsertScript({{QStringLiteral("name"), kLongName},
                                      {QStringLiteral("type"), QStringLiteral("timer")},
                                      {QStringLiteral("kind"), QStringLiteral("script")},
                                      {QStringLiteral("body"), QString()}}));
        // These entries exist just in the session and are too long for the gateway to store, so
        // they are taken out on every way out of the test; left behind, they would go into the
        // next save.
        const auto forget = qScopeGuard([bridge, route] {
            bridge->deleteScreen(kLongName);
            bridge->deletePage(route);
            bridge->deleteScript(kLongName);
        });

        const QString exists = QStringLiteral(" already exists. Nothing was created. Pick a different one, or open the "
                                              "existing item to edit it.");
        // Each row gives the command, the answer to a dialog if one opens first, and the two ends
        // of the box's text. Checking the start and the end leaves the cut name in the middle
        // free, while the end proves that the reason was not cut off with it.
        const struct {
            const char *row;
            ModalDriver::Handler answer; // the dialog before the refusal, if any
            std::function<void()> act;
            QString opening;
            QString reason;
        } rows[] = {
            {"new script", {}, [this] { window->createEventScript(QStringLiteral("timer"), kLongName, false, {}, 10); },
             QStringLiteral("New script: A script named \"nnn"), exists},
            {"new project script, many lines", {},
             [this] { window->createProjectScript(QStringLiteral("w\n").repeated(30)); },
             QStringLiteral("New project script: \"w…\" is not a valid script name."),
             QStringLiteral(" and do not start with a digit (for example lift_station_alt).")},
            {"new view", newViewNamed(kLongName), [this] { action("actionNewView")->trigger(); },
             QStringLiteral("New view: A view named \"nnn"), exists},
            {"new page",
             [route](QWidget *dialog) {
                 dialog->findChild<QLineEdit *>(QStringLiteral("newPageRoute"))->setText(route);
                 dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
             },
             [this] { action("actionNewPage")->trigger(); }, QStringLiteral("New page: A page with route \"/nnn"), exists},
            {"duplicate view", ModalDriver::type(kLongName), [this] { window->promptDuplicateView(QStringLiteral("Main")); },
             QStringLiteral("Duplicate view: A view named \"nnn"), QStringLiteral(" already exists.")},
            {"rename view, many lines", {},
             [this] { window->renameView(QStringLiteral("w\n").repeated(30), QStringLiteral("Main")); },
             QStringLiteral("Rename view: Could not rename \"w…\" to \"Main\"."),
             QStringLiteral("\n\nA view with that name may already exist.")},
        };
        for (const auto &row : rows) {
            // The lists are taken anew for each row, so that a change is blamed on the command
            // that made it.
            const QVariantList screens = bridge->listScreens();
            const QVariantList pages = bridge->listPages();
            const QVariantList scripts = bridge->listScripts() + bridge->listProjectScripts();
            ModalDriver driver;
            // Rows that call the window directly open no dialog first and leave the handler empty,
            // which tests as false here.
            if (row.answer)
                driver.then(row.answer);
            driver.then(ModalDriver::press(QStringLiteral("OK")));
            row.act();
            QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), 30000);
            QCOMPARE(driver.boxes.size(), 1);
            const QString shown = driver.boxes.first();
            // The limit of 600 is what shows the cut: the name alone is that long, so a box
            // quoting it whole cannot be shorter.
            QVERIFY2(shown.startsWith(row.opening) && shown.endsWith(row.reason) && shown.size() < 600,
                     qPrintable(QStringLiteral("%1: %2").arg(row.row, shown)));
            QVERIFY(bridge->listScreens() == screens && bridge->listPages() == pages);
            QVERIFY(bridge->listScripts() + bridge->listProjectScripts() == scripts);
        }
    }

    // A view renamed to the missing view it embeds would show itself: refused, naming the loop,
    // and not said to be a name taken.
    void aRenameThatWouldShowAViewInsideItselfIsRefused()
    {
        TessanBridge *bridge = window->bridge();
        const QVariantMap embed{{QStringLiteral("id"), QStringLiteral("ghost-embed")},
                                {QStringLiteral("type"), QStringLiteral("embedded-view")},
                                {QStringLiteral("props"), QVariantMap{{QStringLiteral("viewName"), QStringLiteral("Ghosted")}}}};
        QVERIFY(bridge->addScreen({{QStringLiteral("name"), QStringLiteral("Loopy")},
                                   {QStringLiteral("rootComponent"), QStringLiteral("coordinate")},
                                   {QStringLiteral("rootWidth"), 800},
                                   {QStringLiteral("rootHeight"), 600},
                                   {QStringLiteral("widgets"), QVariantList{}}}));
        // The view is first added empty and then given its root with the embed inside, which
        // refers to the view by name.
        QVERIFY(bridge->setScreenField(QStringLiteral("Loopy"), QStringLiteral("root"),
                                       QVariantMap{{QStringLiteral("id"), QStringLiteral("loopy-root")},
                                                   {QStringLiteral("type"), QStringLiteral("coordinate")},
                                                   {QStringLiteral("width"), 800},
                                                   {QStringLiteral("height"), 600},
                                                   {QStringLiteral("children"), QVariantList{embed}}}));
        const auto forget = qScopeGuard([bridge] { bridge->deleteScreen(QStringLiteral("Loopy")); });
        const QVariantList screens = bridge->listScreens();
        ModalDriver driver;
        driver.then(ModalDriver::press(QStringLiteral("OK")));
        // The refusal is known from the return value at once; the box saying why is waited for
        // after that.
        QVERIFY(!window->renameView(QStringLiteral("Loopy"), QStringLiteral("Ghosted")));
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), 30000);
        QCOMPARE(driver.boxes.size(), 1);
        const QString shown = driver.boxes.first();
        // The loop named is the one the rename would have made, under the new name on both ends.
        // The wording for a name already taken must not appear, since here it would mislead.
        QVERIFY2(shown.contains(QStringLiteral("(Ghosted → Ghosted)")) && shown.endsWith(QStringLiteral("Nothing was changed."))
                     && !shown.contains(QStringLiteral("may already exist")),
                 qPrintable(shown));
        QVERIFY(bridge->listScreens() == screens);
    }

    // A deleted view's embeds pointed at the view that holds them would show it inside itself:
    // refused, naming the loop, and the view is kept.
    void aDeleteRetargetingOntoTheViewThatEmbedsItIsRefused()
    {
        TessanBridge *bridge = window->bridge();
        const auto addView = [bridge](const QString &name, const QVariantList &children) {
            QVERIFY(bridge->addScreen({{QStringLiteral("name"), name},
                                       {QStringLiteral("rootComponent"), QStringLiteral("coordinate")},
                                       {QStringLiteral("rootWidth"), 800},
                                       {QStringLiteral("rootHeight"), 600},
                                       {QStringLiteral("widgets"), QVariantList{}}}));
            QVERIFY(bridge->setScreenField(name, QStringLiteral("root"),
                                           QVariantMap{{QStringLiteral("id"), name + QStringLiteral("-root")},
                                                       {QStringLiteral("type"), QStringLiteral("coordinate")},
                                                       {QStringLiteral("width"), 800},
                                                       {QStringLiteral("height"), 600},
                                                       {QStringLiteral("children"), children}}));
        };
        const QVariantMap embed{{QStringLiteral("id"), QStringLiteral("detail-embed")},
                                {QStringLiteral("type"), QStringLiteral("embedded-view")},
                                {QStringLiteral("props"), QVariantMap{{QStringLiteral("viewName"), QStringLiteral("Detail")}}}};
        // "Detail" is added first, so the embed in "Holder" refers to a view that exists from the
        // start.
        addView(QStringLiteral("Detail"), {});
        addView(QStringLiteral("Holder"), {embed});
        const auto forget = qScopeGuard([bridge] {
            bridge->deleteScreen(QStringLiteral("Holder"));
            bridge->deleteScreen(QStringLiteral("Detail"));
        });
        // Taken after both views are in place; comparing with it at the end shows that neither the
        // deletion nor the retargeting left a trace.
        const QVariantList screens = bridge->listScreens();
        const auto hasDetail = [bridge] {
            for (const QVariant &screen : bridge->listScreens())
                if (screen.toMap().value(QStringLiteral("name")) == QLatin1String("Detail"))
                    return true;
            return false;
        };
        ModalDriver driver;
        driver.then([](QWidget *dialog) {
            auto *target = dialog->findChild<QComboBox *>(QStringLiteral("deleteViewRetarget"));
            // Picked by its text and not by a fixed index, because the position depends on which
            // views the project holds by now.
            target->setCurrentIndex(target->findText(QStringLiteral("Holder")));
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("deleteViewConfirm")), Qt::LeftButton);
        });
        driver.then(ModalDriver::press(QStringLiteral("OK")));
        window->deleteView(QStringLiteral("Detail"));
        // Ends on the refusal being answered or on the view going away, so a deletion that went
        // through fails on the next line at once and not after the full wait.
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() || !hasDetail(), 30000);
        QVERIFY(hasDetail());
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 30000);
        QCOMPARE(driver.boxes.size(), 1);
        const QString shown = driver.boxes.first();
        // The arrow has "Holder" on both ends, the loop as it would be after the retargeting, and
        // the last sentence tells the user that the view was kept.
        QVERIFY2(shown.contains(QStringLiteral("(Holder → Holder)")) && shown.endsWith(QStringLiteral("Nothing was changed.")),
                 qPrintable(shown));
        QVERIFY(bridge->listScreens() == screens);
    }
};

TESSAN_TEST(TestCommandsRoad)

} // namespace commandsroad
#include "TestCommandsRoad.moc"
