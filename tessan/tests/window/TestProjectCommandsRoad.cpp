// The commands that panels and dialogs of the designer's other parts call, on the
// real gateway: the inspector's edits written back, a view's page properties, the
// component library, resource export and copy, screen, project and palette templates,
// scripts, the brand kit's logo and documents for the project's assets.
#include "HeldThreadPool.h"
#include "ModalDriver.h"
#include "ShownCut.h"
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WebPageSupport.h"
#include "WindowFixture.h"
#include "WorkerStepHold.h"

#include "app/DesignerSettings.h"
#include "app/TessanMainWindow.h"
#include "bridge/TessanBridge.h"
#include "browser/ProjectBrowserPanel.h"
#include "inspector/PropertyEditor.h"
#include "model/OffThread.h"
#include "model/ResourceKinds.h"
#include "palette/ComponentPalette.h"
#include "scripting/ScriptEditorWidget.h"
#include "scripting/ScriptTriggerPanel.h"
#include "session/KestorSession.h"
#include "templates/InsertScreenTemplateDialog.h"
#include "templates/InsertTemplateDialog.h"
#include "templates/SaveSelectionTemplateDialog.h"
#include "ui/views/PageConfigWidget.h"

#include "ostrel/widgets/SegmentedControl.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUndoStack>

#include <memory>
#include <stdexcept>
#include <thread>

#include <sys/stat.h>

namespace projectcommandsroad {

using namespace ostrel::tessan;
using namespace ostrel::tessan::resourceportability;
using namespace windowtest;
using ostrel::tessan::test::HttpAnswer;

namespace {

// Walks the array and returns the first object whose value under key equals value, read as a
// string. When none matches it returns an empty object, so a chain of value() calls goes on and
// ends in an empty string, 0 or false. A missing entry and an empty one therefore read alike: a
// check that needs the entry to exist has to ask something non-empty of it.
QJsonObject listEntry(const QJsonArray &list, const QString &value, const QString &key = QStringLiteral("name"))
{
    for (const QJsonValue &entry : list)
        if (entry.toObject().value(key).toString() == value)
            return entry.toObject();
    return {};
}

// Builds the smallest component these tests use: an id, the type label and the name under
// props.meta. The groupId key is put in only for a non-empty group, so an ungrouped component has
// no such key at all instead of an empty one. The map is returned by value, and callers turn it
// into something else by overwriting keys, as the library test does with "type" and "children".
QVariantMap labelComponent(const QString &id, const QString &name, const QString &group = {})
{
    QVariantMap meta{{"name", name}};
    if (!group.isEmpty())
        meta.insert("groupId", group);
    return {{"id", id}, {"type", "label"}, {"props", QVariantMap{{"meta", meta}}}};
}

// Keeps the order of the array and adds one string per component, an empty one where
// props.meta.name is missing. A comparison with a list of names so checks the number and the order
// of the components as well as their names.
QStringList namesOfComponents(const QJsonArray &components)
{
    QStringList names;
    for (const QJsonValue &c : components)
        names << c.toObject().value("props").toObject().value("meta").toObject().value("name").toString();
    return names;
}

// True only when the file opened and the whole of bytes was taken by write(). WriteOnly empties a
// file that is already there, which tests use to change a template or a document under an
// unchanged path. The folder must exist, since QFile makes none. The file is closed, and so
// flushed, when the local QFile goes at the return.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and one gateway and one window
// serve them, so the project "Plant" carries over from slot to slot. Tests that rename library
// items or delete them need what an earlier slot saved. A test that switches project, role or
// fault hook has to switch it back before it ends, on its failing paths too, which is what the
// scope guards are for.
class TestProjectCommandsRoad : public QObject
{
    Q_OBJECT

    RoadGateway gw;
    // The page the window loads in place of the designer's own: initTestCase() puts its path in
    // the environment. Tests reach it through pageRun(), asking standIn how often a call has
    // arrived, or speaking to the window through standIn.bridge as a page would.
    StandInPage page;
    // Files the tests choose in dialogs and the asset folders lie in here. QTemporaryDir removes
    // the folder with what is in it when this object is destroyed.
    QTemporaryDir scratch;
    // Counts the runs of init(), which Qt Test calls before each data row too. The function's name
    // alone would give the rows of one test the same folder; the number keeps them apart.
    int testRuns = 0;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<TessanMainWindow> window;
    // Records the status bar's messages from the moment it is made, so seen() finds a text that
    // another has replaced since. The list grows over the whole run: a test that looks for a text
    // an earlier step may also have shown clears messages first, or compares counts. It is made on
    // the window and is of no use once cleanupTestCase() has reset that.
    StatusRecorder *status = nullptr;

    // Asks the gateway's side for the project, where view() reads the window's own copy in the
    // bridge. Call savedNow() first, or the answer may still be the state before the last edit.
    QJsonObject plant() const { return gw.project(QStringLiteral("Plant")); }
    // The answer's raw bytes. Tests take them before and after a refused action and compare the
    // two, so that a change in a field the test does not name shows as well.
    QByteArray stored() const { return gw.gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant")).body; }
    // Runs the event loop until the window is unmodified and no save is in flight, both at the
    // same moment, for at most 20 seconds. It starts no save itself: the caller has called
    // saveProject() or done something that is saved on its own. With nothing pending it returns
    // true at once, so work still on a worker thread needs a wait of its own before it.
    bool savedNow() { return QTest::qWaitFor([this] { return !window->isWindowModified() && !window->bridge()->saveInFlight(); }, 20000); }
    // Looked up among the window's children at each call. Tests compare count() and index() around
    // an action to see whether it pushed a step; the two differ while an undone step waits for its
    // redo.
    QUndoStack *undoStack() const { return window->findChild<QUndoStack *>(); }
    // The view as the bridge holds it, saved or not. The map is a copy: changing it alters nothing
    // until it is handed back through putView() or upsertScreen(). An unknown name gives an empty
    // map.
    QVariantMap view(const QString &name) const
    {
        for (const QVariant &entry : window->bridge()->listScreens())
            if (entry.toMap().value("name").toString() == name)
                return entry.toMap();
        return {};
    }
    // The window signed in as the administrator until the guard goes, then as the Developer again.
    auto asAdministrator()
    {
        // Both tokens come from the gateway fixture, so the role the window shows is one the
        // gateway knows as well. The caller must keep the returned guard in a named variable: as a
        // temporary it would be destroyed at the end of the statement, and the window would be the
        // Developer's again before the next line.
        window->applyAccessToken(gw.adminToken(), QString(), false, QStringLiteral("admin"));
        return qScopeGuard([this] { window->applyAccessToken(gw.developerToken, QString(), false, QStringLiteral("dev")); });
    }
    // Stores a view (a new one too) and saves it.
    bool putView(const QVariantMap &screen)
    {
        // A view whose name the project holds already is replaced whole, so callers that want to
        // keep part of "Main" read it with view() and change that map. addScreen() changes the
        // bridge's copy, saveProject() starts the save, and the result is whether it ended in
        // time.
        window->bridge()->addScreen(screen);
        window->saveProject();
        return savedNow();
    }

private slots:
    void initTestCase()
    {
        // Made before the gateway and the window, so that their log lines are caught from the
        // start. The brand kit test reads its reason for a dropped kit from here.
        log = std::make_unique<LogCapture>();
        QVERIFY(gw.start());
        // Set before the window exists, so no asset folder is made outside the temporary one.
        // init() then points it to a new folder under the same root for each test.
        setReportAssetsRoot(scratch.filePath(QStringLiteral("assets-root")));
        qputenv("OSTREL_TESSAN_DESIGNER_URL", page.path().toLocal8Bit());
        window = std::make_unique<TessanMainWindow>(gw.developerToken, connectionFor(gw.baseUrl(), QStringLiteral("Plant")),
                                                    QStringLiteral("Plant"), QString());
        status = new StatusRecorder(window.get());
        // The spy is made before the window is shown: a signal sent while showMaximized() runs
        // would otherwise be missed, and the wait would last its full 90 seconds.
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        window->showMaximized();
        QVERIFY(complete.wait(90000));
        QVERIFY(waitForStandIn(window.get()));
        // Gives the tests a project that is saved and unmodified to start from. Many of them check
        // isWindowModified() after an action that should change nothing, which says something only
        // when the flag was clear before it.
        window->saveProject();
        QVERIFY(savedNow());
    }

    // Each test copies into an asset folder of its own, so none finds another's files, in any order.
    void init()
    {
        // The counter is raised as the path is built, so the first test of the run gets
        // "assets-root/1 inspectorEditsAreWrittenBack" and a second data row of one function gets
        // the same name behind the next number. The brand kit and document tests count and compare
        // the files of this folder, so leftovers of another run would fail them.
        setReportAssetsRoot(scratch.filePath(QStringLiteral("assets-root/%1 %2")
                                                 .arg(++testRuns)
                                                 .arg(QString::fromLatin1(QTest::currentTestFunction()))));
    }

    void cleanupTestCase()
    {
        // The window goes first, while the log is still captured and the variable still set, so
        // what its destruction writes or reads meets the same surroundings as the tests did. The
        // status pointer must not be used after this.
        window.reset();
        log.reset();
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
    }

    void inspectorEditsAreWrittenBack()
    {
        // Keeps the first child of "Main" and puts a second component named "Speed" beside it.
        // That makes "Speed" a taken name for the rename below, which gives the first child,
        // title-1, the same name and has to end as "Speed_1".
        QVariantMap main = view(QStringLiteral("Main"));
        QVariantMap root = main.value("root").toMap();
        root.insert("children", QVariantList{root.value("children").toList().value(0), labelComponent("speed-1", "Speed")});
        main.insert("root", root);
        QVERIFY(putView(main));
        window->openScreen(QStringLiteral("Main"));

        // A name another component has: the first free number; the inspector keeps its own undo step.
        const int steps = undoStack()->count();
        // A copy of the component as the view holds it. Its id is kept, and it is the id by which
        // the window finds what to write back; the name is changed inside props.meta.
        QVariantMap title = window->findComponentInView(QStringLiteral("title-1"), QStringLiteral("Main"));
        QVariantMap props = title.value("props").toMap();
        props.insert("meta", QVariantMap{{"name", "Speed"}});
        title.insert("props", props);
        window->onComponentJsonUpdateRequested(title);
        // The edit reaches the project, as the modified flag shows, while the window's undo stack
        // gets no step. A step here would make the user undo one inspector edit twice.
        QVERIFY(window->isWindowModified());
        QCOMPARE(undoStack()->count(), steps);
        QCOMPARE(window->findComponentInView(QStringLiteral("title-1"), QStringLiteral("Main"))
                     .value("props").toMap().value("meta").toMap().value("name").toString(),
                 QStringLiteral("Speed_1"));
        // A view that does not exist changes nothing.
        title.insert("screenName", QStringLiteral("Nowhere"));
        // The whole list of screens is compared, not just "Main": an edit for an unknown view must
        // not land in another view by its component id either.
        const QVariantMap before = window->bridge()->latestProjectScreens();
        window->onComponentJsonUpdateRequested(title);
        QCOMPARE(window->bridge()->latestProjectScreens().value("screens"), before.value("screens"));

        // The session's custom members are saved at once; its built-in props never are.
        window->onComponentJsonUpdateRequested({{"id", "sessionCustom"},
                                                {"props", QVariantMap{{"SESSION CUSTOM", QVariantMap{{"shift", "A"}}},
                                                                      {"SESSION PROPS", QVariantMap{{"user", "x"}}}}}});
        QVERIFY(savedNow());
        // Compared as a whole object, so the member shift is there and nothing of the built-in
        // props has slipped in beside it.
        QCOMPARE(plant().value("sessionCustom").toObject(), (QJsonObject{{"shift", "A"}}));
        // Searched in the raw answer, so the key would be found at whatever depth of the project
        // it had been stored.
        QVERIFY(!stored().contains("SESSION PROPS"));

        // A default size typed in the inspector resizes the view, saved at once.
        window->onPagePropsUpdateRequested(QStringLiteral("Main"),
                                           {{"defaultSize", QVariantMap{{"width", 1024}, {"height", 600}}}}, {}, {});
        QVERIFY(savedNow());
        // From here to the end of the function this local hides the method stored(), so the later
        // check of the gateway goes through plant() instead.
        const QJsonObject stored = listEntry(plant().value("screens").toArray(), "Main");
        // The size was sent as the property defaultSize, yet it is the root component's width and
        // height that are read here: the edit has to reach both places for the canvas to follow
        // the page property.
        QCOMPARE(stored.value("root").toObject().value("width").toInt(), 1024);
        QCOMPARE(stored.value("root").toObject().value("height").toInt(), 600);
        QCOMPARE(stored.value("custom").toObject(), QJsonObject());
        // A size no view can have is refused before anything is written or saved: the view, the
        // gateway's copy and the undo history stay as they were.
        const int pageSteps = undoStack()->count();
        // One value for each way a width can be wrong: just below the lowest size of 1, negative,
        // text that merely begins with a number, and above 10000. The height of 600 is valid in
        // all four, so the width alone brings the refusal.
        for (const QVariant &width : {QVariant(0), QVariant(-5), QVariant(QStringLiteral("1024px")), QVariant(999999)}) {
            // The refusal has the same text in each pass. Without clearing it, the message of the
            // pass before would satisfy the check even if this one said nothing.
            window->statusBar()->clearMessage();
            // A custom member is sent along with the bad size. It must be left out too: the
            // request is taken or refused as a whole, which the check of the empty custom map
            // below pins.
            window->onPagePropsUpdateRequested(QStringLiteral("Main"),
                                               {{"defaultSize", QVariantMap{{"width", width}, {"height", 600}}}},
                                               {{"note", "kept out"}}, {});
            // Asked straight after the call, with no event loop between, because a save started by
            // it would be in flight at this moment. The width is given as the failure's text to
            // tell which pass went wrong.
            QVERIFY2(!window->bridge()->saveInFlight(), qPrintable(width.toString()));
            QVERIFY(!window->isWindowModified());
            QCOMPARE(undoStack()->count(), pageSteps);
            QCOMPARE(view(QStringLiteral("Main")).value("root").toMap().value("width").toInt(), 1024);
            QVERIFY(view(QStringLiteral("Main")).value("custom").toMap().isEmpty());
            QCOMPARE(window->statusBar()->currentMessage(),
                     QStringLiteral("The default size must be a whole number from 1 to 10000; the page properties of "
                                    "\"Main\" were not changed."));
        }
        // One look at the gateway after the loop is enough, as each pass has already shown that no
        // save was under way.
        QCOMPARE(listEntry(plant().value("screens").toArray(), "Main").value("root").toObject().value("width").toInt(), 1024);
    }

    void aViewsPagePropertiesOutliveTheCanvasEcho()
    {
        // The selection below is on "Main": open here, so the test does not lean on an earlier one.
        window->openScreen(QStringLiteral("Main"));
        // The root has no size and the view has no props at all, so whatever the gateway holds
        // under "props" further down was filled in by opening its page.
        QVERIFY(putView({{"name", "Bare"}, {"root", QVariantMap{{"id", "root-bare"}, {"type", "coordinate"}, {"children", QVariantList{}}}}}));
        // Said to the bridge directly, as the page would report a click on the component. It gives
        // the window an old selection, which the canvas then repeats once the page properties are
        // shown.
        window->bridge()->notifyComponentSelected(QStringLiteral("title-1"), {{"screenName", "Main"}});
        QCOMPARE(window->selectedComponentId(), QStringLiteral("title-1"));
        // An edit undone: its redo must outlive looking at a view.
        window->onPagePropsUpdateRequested(QStringLiteral("Main"), {}, {{"note", "kept"}}, {});
        QVERIFY(savedNow());
        // Leaves a step to redo on the stack. A push drops the steps above the index, so canRedo()
        // staying true below proves that nothing was pushed.
        undoStack()->undo();
        QVERIFY(undoStack()->canRedo());
        const int steps = undoStack()->count();
        const int index = undoStack()->index();
        // The undo changes the project as well and is saved without a call of saveProject(). That
        // save has to be over here, or the wait after the click could end on it and not on the one
        // that stores the defaults.
        QVERIFY(savedNow());
        const int deselects = pageRun(window.get(), QStringLiteral("standIn.count('deselectComponents')")).toInt();
        // A click on the view in the project browser shows its page properties.
        emit window->projectBrowser()->screenSelected(QStringLiteral("Bare"));
        QVERIFY(window->pagePropertiesShown());
        QVERIFY(window->propertyInspector()->isPageMode());
        QCOMPARE(window->propertyInspector()->pageName(), QStringLiteral("Bare"));
        // Calls to the page arrive later than the click returns, hence the wait. The reports of a
        // selection further down stand for what a page says around this deselection, so the test
        // goes on only when it has arrived.
        QTRY_COMPARE_WITH_TIMEOUT(pageRun(window.get(), QStringLiteral("standIn.count('deselectComponents')")).toInt(), deselects + 1, 30000);
        // A view without root properties gets the defaults, saved at once, with no step of its own.
        QVERIFY(savedNow());
        // The count alone could miss a pushed step. With 5 steps of which one is undone the count
        // is 5 and the index 4; a push would drop the undone step and add its own, leaving the
        // count at 5 but moving the index to 5. So the index and the redo are checked too.
        QCOMPARE(undoStack()->count(), steps);
        QCOMPARE(undoStack()->index(), index);
        QVERIFY(undoStack()->canRedo());
        const QJsonObject props = listEntry(plant().value("screens").toArray(), "Bare").value("props").toObject();
        // The defaults written for a view that had none: 800 by 800 and non-blocking loading. They
        // are read from the gateway, so showing the page has really stored them and not just
        // displayed them.
        QCOMPARE(props.value("defaultSize").toObject(), (QJsonObject{{"width", 800}, {"height", 800}}));
        QCOMPARE(props.value("loading").toObject().value("mode").toString(), QStringLiteral("non-blocking"));

        // The canvas repeating the old selection is an echo; after its deselection it is not.
        window->bridge()->notifyComponentSelected(QStringLiteral("title-1"), {{"screenName", "Main"}});
        QVERIFY(window->pagePropertiesShown());
        window->bridge()->notifyComponentDeselected();
        QVERIFY(window->pagePropertiesShown());
        // A report of the view left (the page still drawing it) ends nothing; one of the view opened does.
        window->bridge()->notifyComponentSelected(QStringLiteral("title-1"), {{"screenName", "Main"}});
        QVERIFY(window->pagePropertiesShown());
        QVERIFY(window->selectedComponentId().isEmpty());
        // The id is the one refused a moment ago, and the component lies in "Main"; what differs
        // is the view named in the report. The window goes by that name when it decides whether a
        // report belongs to the view whose page it shows.
        window->bridge()->notifyComponentSelected(QStringLiteral("title-1"), {{"screenName", "Bare"}});
        QVERIFY(!window->pagePropertiesShown());
        QCOMPARE(window->selectedComponentId(), QStringLiteral("title-1"));
    }

    // The page shown follows an undo, so its next edit does not write the undone value back;
    // removing its last property is stored too.
    void aPageEditAfterAnUndoKeepsTheUndo()
    {
        const QVariantMap size{{"width", 640}, {"height", 480}};
        // The default size among the props and the root's own size agree, so opening the page has
        // nothing to fill in or to resize, and the steps counted here come from the test's own
        // edits.
        QVERIFY(putView({{"name", "Paged"},
                         {"props", QVariantMap{{"defaultSize", size}, {"note", "a"}, {"other", "x"}}},
                         {"root", QVariantMap{{"id", "root-paged"}, {"type", "coordinate"}, {"width", 640}, {"height", 480},
                                              {"children", QVariantList{}}}}}));
        const int deselects = pageRun(window.get(), QStringLiteral("standIn.count('deselectComponents')")).toInt();
        window->onScreenSelected(QStringLiteral("Paged"));
        QTRY_COMPARE_WITH_TIMEOUT(pageRun(window.get(), QStringLiteral("standIn.count('deselectComponents')")).toInt(), deselects + 1, 30000);
        PropertyEditor *inspector = window->propertyInspector();
        QVERIFY(inspector->isPageMode());
        // Looks the row up anew at each call, because the inspector may build its rows again when
        // the page changes, and a pointer kept from before would then be stale. Returns null while
        // the row is missing, which the callers test for.
        const auto row = [inspector](const QString &path) -> QLineEdit * {
            for (QLineEdit *edit : inspector->findChildren<QLineEdit *>())
                if (edit->property("propertyName").toString() == path)
                    return edit;
            return nullptr;
        };
        // Reads the bridge's copy, which an edit and an undo change before any save. The gateway
        // is looked at separately, after savedNow().
        const auto storedProp = [this](const char *key) {
            return view(QStringLiteral("Paged")).value("props").toMap().value(QLatin1String(key)).toString();
        };
        // Types as a user would: focus, select what is there so that the keys replace it, then the
        // end of the edit. The signal is emitted by hand, since neither Return nor a loss of focus
        // follows here to send it. Returns false when the row is not there, instead of working on
        // a null pointer.
        const auto type = [&row](const QString &path, const QString &text) {
            QLineEdit *edit = row(path);
            if (!edit)
                return false;
            edit->setFocus(Qt::OtherFocusReason);
            edit->selectAll();
            QTest::keyClicks(edit, text);
            emit edit->editingFinished();
            return true;
        };

        QVERIFY(type(QStringLiteral("note"), QStringLiteral("b")));
        QTRY_COMPARE_WITH_TIMEOUT(storedProp("note"), QStringLiteral("b"), 20000);
        QVERIFY(savedNow());
        undoStack()->undo();
        // Compared without a wait, as the undo changes the bridge's copy within the call. The row
        // in the inspector follows later, so the next line waits for it to show "a" again.
        QCOMPARE(storedProp("note"), QStringLiteral("a"));
        QTRY_VERIFY_WITH_TIMEOUT(row(QStringLiteral("note")) && row(QStringLiteral("note"))->text() == QLatin1String("a"), 20000);
        // The edit of another property is the point of the test. A page edit hands over the props
        // together, so an inspector that still held "b" for note would write it back along with
        // the new "y". The wait before it makes sure the row has followed the undo.
        QVERIFY(type(QStringLiteral("other"), QStringLiteral("y")));
        QTRY_COMPARE_WITH_TIMEOUT(storedProp("other"), QStringLiteral("y"), 20000);
        QCOMPARE(storedProp("note"), QStringLiteral("a"));
        QVERIFY(savedNow());

        // An empty map stands for a page with no property left, so defaultSize, note and other are
        // all taken away. It replaces the stored props; merged into them it would change nothing.
        window->onPagePropsUpdateRequested(QStringLiteral("Paged"), {}, {}, {});
        QVERIFY(savedNow());
        QCOMPARE(listEntry(plant().value("screens").toArray(), "Paged").value("props").toObject(), QJsonObject());

        // A component of the view opened ends the page's hold, for the tests after this one.
        window->bridge()->notifyComponentDeselected();
        // The deselection alone does not end the page's display, so a selection naming this view
        // has to follow it. Without it the next test would start with the window still holding on
        // to this page.
        window->bridge()->notifyComponentSelected(QStringLiteral("root-paged"), {{"screenName", "Paged"}});
        QVERIFY(!window->pagePropertiesShown());
    }

    // A view stored wider than the canvas draws (an import, another tool): its size, untouched, does not
    // hold back an edit of its other page properties; a size changed past the bound still is refused.
    // The size held is the root's, or the stored default size where the root has none.
    void anOversizedViewsPageStaysEditable_data()
    {
        // In the second row the width 0 means that the root gets no width key at all; the test
        // then relies on the default size among the props as the size to keep. The height is on
        // the root in both.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("rootWidth");
        QTest::newRow("its root is that wide") << "Wide" << 12000;
        QTest::newRow("only its default size is") << "Unsized" << 0;
    }
    void anOversizedViewsPageStaysEditable()
    {
        QFETCH(QString, name);
        QFETCH(int, rootWidth);
        const QVariantMap size{{"width", 12000}, {"height", 800}};
        const QString rootId = QStringLiteral("root-") + name.toLower();
        // The root has a height in both rows, and a width only for the row that gives one. This is
        // what tells a view whose stored root is too wide from one whose width is known from its
        // default size alone.
        QVariantMap root{{"id", rootId}, {"type", "coordinate"}, {"height", 800}, {"children", QVariantList{}}};
        if (rootWidth > 0)
            root.insert("width", rootWidth);
        // Goes in through the bridge as an import would, where a width of 12000 is taken. The
        // bound of 10000 applies to a size changed in the page properties, which is what lets such
        // a view exist.
        QVERIFY(putView({{"name", name}, {"props", QVariantMap{{"defaultSize", size}, {"note", "a"}}}, {"root", root}}));
        const int deselects = pageRun(window.get(), QStringLiteral("standIn.count('deselectComponents')")).toInt();
        window->onScreenSelected(name);
        QTRY_COMPARE_WITH_TIMEOUT(pageRun(window.get(), QStringLiteral("standIn.count('deselectComponents')")).toInt(), deselects + 1, 30000);
        PropertyEditor *inspector = window->propertyInspector();
        QVERIFY(inspector->isPageMode());
        // The row of the property note in the page shown. The loop does not stop at a match, so
        // the last row with that name would be taken; the QVERIFY after it catches a page that has
        // none.
        QLineEdit *note = nullptr;
        for (QLineEdit *edit : inspector->findChildren<QLineEdit *>())
            if (edit->property("propertyName").toString() == QLatin1String("note"))
                note = edit;
        QVERIFY(note);
        // The index is compared and not the count. A push after an undo drops the undone steps, so
        // the count may stay or fall while the index goes up by exactly one.
        const int steps = undoStack()->index();
        note->setFocus(Qt::OtherFocusReason);
        note->selectAll();
        QTest::keyClicks(note, QStringLiteral("b"));
        // Return ends the edit in the line edit itself, so here the signal comes from the widget
        // and need not be emitted by the test.
        QTest::keyClick(note, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(undoStack()->index(), steps + 1, 20000);
        QVERIFY(savedNow());
        const QJsonObject stored = listEntry(plant().value("screens").toArray(), name);
        QCOMPARE(stored.value("props").toObject().value("note").toString(), QStringLiteral("b"));
        // The size goes with the edit of the note unchanged, 12000 wide, and has to be stored as
        // it was: neither refused nor cut down to the bound.
        QCOMPARE(stored.value("props").toObject().value("defaultSize").toObject(), QJsonObject::fromVariantMap(size));
        // toInt() gives 0 for a missing key as well as for a stored 0, so contains() is asked too.
        // For the row "Unsized" it shows that the edit has not given the root a width.
        QCOMPARE(stored.value("root").toObject().contains("width"), rootWidth > 0);
        QCOMPARE(stored.value("root").toObject().value("width").toInt(), rootWidth);

        window->statusBar()->clearMessage();
        // One more than the stored 12000: it is past the bound and no longer the size held, so it
        // is refused where the untouched one was let through. The new note "c" sent beside it is
        // dropped as well, and the view keeps "b".
        window->onPagePropsUpdateRequested(name,
                                           {{"defaultSize", QVariantMap{{"width", 12001}, {"height", 800}}}, {"note", "c"}}, {}, {});
        QCOMPARE(undoStack()->index(), steps + 1);
        QVERIFY(!window->isWindowModified());
        QCOMPARE(view(name).value("props").toMap().value("note").toString(), QStringLiteral("b"));
        QCOMPARE(window->statusBar()->currentMessage(),
                 QStringLiteral("The default size must be a whole number from 1 to 10000; the page properties of "
                                "\"%1\" were not changed.").arg(name));

        // A component of the view opened ends the page's hold, for the tests after this one.
        window->bridge()->notifyComponentDeselected();
        window->bridge()->notifyComponentSelected(rootId, {{"screenName", name}});
        QVERIFY(!window->pagePropertiesShown());
    }

    // A member inside a view's custom property renamed on its page reaches the gateway, as one step.
    void aMemberRenamedOnAPageIsSaved()
    {
        // A custom property with a member inside, so the path to rename has three parts:
        // customProps, line and speed. The value 5 has to survive under the new name.
        QVERIFY(putView({{"name", "Renamed"},
                         {"props", QVariantMap{{"defaultSize", QVariantMap{{"width", 640}, {"height", 480}}}}},
                         {"custom", QVariantMap{{"line", QVariantMap{{"speed", 5}}}}},
                         {"root", QVariantMap{{"id", "root-renamed"}, {"type", "coordinate"}, {"width", 640}, {"height", 480},
                                              {"children", QVariantList{}}}}}));
        const int deselects = pageRun(window.get(), QStringLiteral("standIn.count('deselectComponents')")).toInt();
        window->onScreenSelected(QStringLiteral("Renamed"));
        QTRY_COMPARE_WITH_TIMEOUT(pageRun(window.get(), QStringLiteral("standIn.count('deselectComponents')")).toInt(), deselects + 1, 30000);
        PropertyEditor *inspector = window->propertyInspector();
        QVERIFY(inspector->isPageMode());
        // The name labels in the inspector carry their path in the dynamic property propPath. The
        // label is searched by it, since the shown text "speed" could belong to another row as
        // well.
        QLabel *name = nullptr;
        for (QLabel *label : inspector->findChildren<QLabel *>())
            if (label->property("propPath").toString() == QLatin1String("customProps.line.speed"))
                name = label;
        QVERIFY(name);
        const int steps = undoStack()->index();
        // The double click turns the name into a line edit that takes the focus. It is found as
        // the focused widget, and its own propPath is checked next so that a line edit focused for
        // another reason is not typed into.
        QTest::mouseDClick(name, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QLineEdit *>(QApplication::focusWidget()), 20000);
        auto *edit = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        QCOMPARE(edit->property("propPath").toString(), QStringLiteral("customProps.line.speed"));
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("rate"));
        QTest::keyClick(edit, Qt::Key_Return);
        // One step for the whole rename. Taking the old member out and putting the new one in as
        // two steps would leave a state between them that an undo could stop at.
        QTRY_COMPARE_WITH_TIMEOUT(undoStack()->index(), steps + 1, 20000);
        QVERIFY(savedNow());
        // The object is compared whole: speed is gone, rate holds 5 and nothing else has come in.
        // The undo below has to bring the first form back in one go.
        QCOMPARE(listEntry(plant().value("screens").toArray(), "Renamed").value("custom").toObject(),
                 (QJsonObject{{"line", QJsonObject{{"rate", 5}}}}));
        undoStack()->undo();
        QVERIFY(savedNow());
        QCOMPARE(listEntry(plant().value("screens").toArray(), "Renamed").value("custom").toObject(),
                 (QJsonObject{{"line", QJsonObject{{"speed", 5}}}}));

        // A component of the view opened ends the page's hold, for the tests after this one.
        window->bridge()->notifyComponentDeselected();
        window->bridge()->notifyComponentSelected(QStringLiteral("root-renamed"), {{"screenName", "Renamed"}});
        QVERIFY(!window->pagePropertiesShown());
    }

    void theLibraryKeepsGroupsAndViews()
    {
        // Replaces the children of "Main" with four: Inlet and Outlet in the group pumps, Alone in
        // none, and a box holding Elsewhere, which carries the same group but lies a level deeper.
        // The snapshot must take the two siblings and neither of the others.
        QVariantMap main = view(QStringLiteral("Main"));
        QVariantMap root = main.value("root").toMap();
        QVariantMap box = labelComponent("box", "Box");
        box.insert("type", "flex-row");
        box.insert("children", QVariantList{labelComponent("e", "Elsewhere", "pumps")});
        root.insert("children", QVariantList{labelComponent("a", "Inlet", "pumps"), labelComponent("c", "Alone"),
                                             labelComponent("b", "Outlet", "pumps"), box});
        main.insert("root", root);
        QVERIFY(putView(main));
        window->openScreen(QStringLiteral("Main"));

        ModalDriver driver;
        QString suggested;
        // Reads the name the dialog proposes before typing over it. The spaces around "Pump pair"
        // are there to be trimmed: the status message and the stored name below have none.
        driver.then([&suggested](QWidget *widget) {
            suggested = qobject_cast<QInputDialog *>(widget)->textValue();
            ModalDriver::type(QStringLiteral("  Pump pair "))(widget);
        });
        // Asks for "b", the second of its group, yet the proposal is "Inlet". The group is
        // gathered in the order of the view and named for its first member, not for the component
        // that was asked for.
        window->saveComponentToLibrary(QStringLiteral("b"));
        // The name is asked without waiting for it.
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), 30000);
        QCOMPARE(suggested, QStringLiteral("Inlet"));
        QTRY_VERIFY_WITH_TIMEOUT(status->seen(QStringLiteral("Saved \"Pump pair\" to library.")), 30000);
        // The views panel's "Add to library" asks without waiting, too.
        const int level = QThread::currentThread()->loopLevel();
        driver.then(ModalDriver::type(QStringLiteral("Main view")));
        window->addViewToLibrary(QStringLiteral("Main"));
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), 30000);
        // The driver notes the event loop level at which it answered each dialog. The same level
        // as the test's own means that the call returned and the dialog was answered from the
        // test's loop; a dialog run with exec() would be one level deeper.
        QCOMPARE(driver.loopLevels.last(), level);
        QTRY_VERIFY_WITH_TIMEOUT(status->seen(QStringLiteral("Saved \"Main view\" to library.")), 30000);
        // The two library steps are in the bridge so far; this sends them to the gateway, which
        // the checks after it read.
        window->saveProject();
        QVERIFY(savedNow());
        const QJsonArray library = plant().value("componentLibrary").toArray();
        const QJsonObject pair = listEntry(library, "Pump pair");
        QCOMPARE(pair.value("kind").toString(), QStringLiteral("snapshot"));
        QCOMPARE(pair.value("id").toString().size(), 36);
        // In the order of the view, and without "Alone" and "Elsewhere", so the group is taken
        // among the siblings of the chosen component.
        QCOMPARE(namesOfComponents(pair.value("components").toArray()), (QStringList{"Inlet", "Outlet"}));
        // A snapshot can be put into any view, so it must not carry the name of the one it was
        // taken from. The whole item is searched as text, which covers its nested components too.
        QVERIFY(!QJsonDocument(pair).toJson().contains("screenName"));
        // A view in the library is stored by its name and not as a copy of its components, in
        // contrast to the snapshot above.
        QCOMPARE(listEntry(library, "Main view").value("viewName").toString(), QStringLiteral("Main"));

        // Saving was one undo step each.
        QCOMPARE(undoStack()->undoText(), QStringLiteral("Add \"Main view\" to library"));

        // A name the library holds already is kept under one of its own, and the step and the
        // status name that one.
        driver.then(ModalDriver::type(QStringLiteral("Pump pair")));
        window->saveComponentToLibrary(QStringLiteral("b"));
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(status->seen(QStringLiteral("Saved \"Pump pair_2\" to library.")), 30000);
        QCOMPARE(undoStack()->undoText(), QStringLiteral("Save \"Pump pair_2\" to library"));
        // The clash is found without regard to case, as "Main view" is there already. The new name
        // keeps the case that was typed and gets the number behind it: "main VIEW_2".
        driver.then(ModalDriver::type(QStringLiteral("main VIEW")));
        window->addViewToLibrary(QStringLiteral("Main"));
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(status->seen(QStringLiteral("Saved \"main VIEW_2\" to library.")), 30000);
        QCOMPARE(undoStack()->undoText(), QStringLiteral("Add \"main VIEW_2\" to library"));
    }

    // The palette's rename and delete of a library item are one step each, named for the item (and
    // for the name the library keeps); each taken back and done again leaves on the gateway what it did.
    void aLibraryItemsRenameAndDeleteAreNamedSteps()
    {
        // The names in the library as the gateway holds them, sorted, so the comparisons do not
        // depend on the place an undone delete puts the item back to. Within this test it hides
        // the method of the same name.
        const auto stored = [this] {
            QStringList names;
            for (const QJsonValue &item : plant().value("componentLibrary").toArray())
                names << item.toObject().value("name").toString();
            names.sort();
            return names;
        };
        // Saves and then reads the gateway. When the save does not end in time it returns a list
        // with a text no item bears, so the comparison fails and shows the reason in its output.
        const auto saved = [this, &stored] {
            window->saveProject();
            return savedNow() ? stored() : QStringList{QStringLiteral("(not saved)")};
        };
        // The item comes from theLibraryKeepsGroupsAndViews(), which must have run before. Its id
        // stays the same through the renames, so the one read here serves to the end.
        const QString id = listEntry(plant().value("componentLibrary").toArray(), "Pump pair").value("id").toString();
        QVERIFY(!id.isEmpty());
        const QStringList before = saved();
        // The expected lists are worked out from what is really stored and then sorted again, as a
        // rename can move an item. "Pump pair" sorts before "Pump pair_2", but as "Pump set" it
        // comes after it.
        QStringList renamed = before;
        renamed.replace(renamed.indexOf(QStringLiteral("Pump pair")), QStringLiteral("Pump set"));
        renamed.sort();
        QStringList deleted = renamed;
        deleted.removeOne(QStringLiteral("Pump set"));

        ComponentPalette *palette = window->componentPalette();
        // The palette merely asks through its signal; the window does the rename. Emitting it runs
        // the way that a click in the palette takes, without opening its editor.
        emit palette->libraryItemRenameRequested(id, QStringLiteral("Pump set"));
        QCOMPARE(undoStack()->undoText(), QStringLiteral("Rename library item \"Pump pair\" to \"Pump set\""));
        QCOMPARE(saved(), renamed);
        // Each undo and redo is saved and compared with the gateway's list, so a step that takes
        // back the shown name but leaves the stored item alone would be noticed.
        undoStack()->undo();
        QCOMPARE(saved(), before);
        undoStack()->redo();
        QCOMPARE(saved(), renamed);

        emit palette->libraryItemDeleteRequested(id);
        // Names the item by its present name, "Pump set", and not by the one it had when the test
        // took its id.
        QCOMPARE(undoStack()->undoText(), QStringLiteral("Delete library item \"Pump set\""));
        QCOMPARE(saved(), deleted);
        undoStack()->undo();
        QCOMPARE(saved(), renamed);
        undoStack()->redo();
        QCOMPARE(saved(), deleted);
        // Brings the deleted item back, as the name clash below needs it in the library.
        undoStack()->undo();

        // A name another item holds: the step names the one the library keeps instead.
        emit palette->libraryItemRenameRequested(id, QStringLiteral("Main view"));
        // The name is read from the bridge instead of being written down here: the test asks that
        // it is neither empty nor the taken one, and that the undo text names just that one.
        const QString kept = window->bridge()->libraryItemName(id);
        QVERIFY2(!kept.isEmpty() && kept != QLatin1String("Main view"), qPrintable(kept));
        QCOMPARE(undoStack()->undoText(), QStringLiteral("Rename library item \"Pump set\" to \"%1\"").arg(kept));
        undoStack()->undo();
        QCOMPARE(saved(), renamed);
    }

    void resourcesGoToFilesAndTheClipboard()
    {
        window->bridge()->setActiveProjectField("styleClasses", QVariantMap{{"primary", QVariantMap{{"color", "#1f5fff"}}},
                                                                           {"large", QVariantMap{{"fontSize", 20}}}});
        window->bridge()->setActiveProjectField(
            "reporting", QVariantMap{{"reports", QVariantList{QVariantMap{{"name", "Daily/Energy"}, {"id", "r1"}}}}});
        window->saveProject();
        QVERIFY(savedNow());

        // Chosen without a suffix. The export adds ".json", both to the file written and to the
        // path in the status message.
        const QString chosen = scratch.filePath(QStringLiteral("styles"));
        ModalDriver driver;
        driver.then(ModalDriver::pick(chosen));
        window->exportResourcesJson(int(ResourceKind::StyleClasses), {});
        QTRY_VERIFY_WITH_TIMEOUT(status->seen(QStringLiteral("Exported 2 style classes to %1.json").arg(chosen)), 30000);
        QFile file(chosen + QStringLiteral(".json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject document = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(document.value("schemaVersion").toInt(), 5);
        // QJsonObject gives its keys sorted, so "large" stands before "primary" although the
        // classes were set the other way round.
        QCOMPARE(document.value("styleClasses").toObject().keys(), (QStringList{"large", "primary"}));

        // One report is proposed under the last part of its name.
        QString proposed;
        // Looks into the file dialog's name field and then turns the dialog down, so no second
        // file is written.
        driver.then([&proposed](QWidget *widget) {
            proposed = widget->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text();
            ModalDriver::reject()(widget);
        });
        // The name "gone" matches no report. It is passed over, and one report remains, which is
        // why the proposal is made from a single name: "Daily/Energy" gives "Energy.json".
        window->exportResourcesJson(int(ResourceKind::Reports), {QStringLiteral("Daily/Energy"), QStringLiteral("gone")});
        // The driver may count as drained while the dialog it has just answered is still closing.
        // Waiting until no modal widget is left keeps that dialog out of the steps that follow.
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 30000);
        QCOMPARE(proposed, QStringLiteral("Energy.json"));
        // Both file dialogs were answered where the test runs, not in loops of their own.
        QCOMPARE(driver.loopLevels, QList<int>(2, QThread::currentThread()->loopLevel()));
        // With no match at all no file dialog opens, just the message. The two loop levels
        // compared above are those of the two dialogs that did open.
        window->exportResourcesJson(int(ResourceKind::NamedQueries), {QStringLiteral("gone")});
        QVERIFY(status->seen(QStringLiteral("No named queries to export.")));

        window->copyResourceJson(int(ResourceKind::StyleClasses), QStringLiteral("primary"));
        const QJsonObject copied = QJsonDocument::fromJson(QApplication::clipboard()->text().toUtf8()).object();
        // A copied style class has the form of an export, the schema version and a map with the
        // one class, so it can be pasted as such a file would be. "large" must not be in it.
        QCOMPARE(copied, (QJsonObject{{"schemaVersion", 5}, {"styleClasses", QJsonObject{{"primary", QJsonObject{{"color", "#1f5fff"}}}}}}));
        // A report is copied as the bare report object, with its id at the top level, unlike the
        // style class before it.
        window->copyResourceJson(int(ResourceKind::Reports), QStringLiteral("Daily/Energy"));
        QCOMPARE(QJsonDocument::fromJson(QApplication::clipboard()->text().toUtf8()).object().value("id").toString(),
                 QStringLiteral("r1"));
        window->copyResourceJson(int(ResourceKind::Reports), QStringLiteral("Weekly"));
        QVERIFY(status->seen(QStringLiteral("The report \"Weekly\" was not found — nothing copied.")));
    }

    void screenTemplatesFillTheirPlaceholders()
    {
        // The gateway reads screen templates from this folder in its data directory. The file's
        // name without ".json" is the id by which the window asks for one, so tank.json is asked
        // for as "tank".
        const QString folder = gw.gateway.dataDir() + QStringLiteral("/templates/screens");
        QVERIFY(QDir().mkpath(folder));
        // The placeholder stands in three places: as a whole value, at the start of a longer tag
        // path, and in the middle of a plain text. The first two are filled; the text "at
        // {{Level}}" has to stay as it is.
        const QJsonObject tank{
            {"name", "Tank"},
            {"placeholders", QJsonArray{"Level"}},
            {"screens", QJsonArray{QJsonObject{
                            {"name", "Main"},
                            {"root", QJsonObject{{"id", "r"}, {"type", "coordinate"}, {"children", QJsonArray{QJsonObject{
                                                     {"id", "l"}, {"type", "label"},
                                                     {"props", QJsonObject{{"tag", "{{Level}}"}, {"speed", "{{Level}}/Motor1/Speed"},
                                                                           {"text", "at {{Level}}"}}}}}}}}}}}};
        QVERIFY(writeBytes(folder + QStringLiteral("/tank.json"), QJsonDocument(tank).toJson()));

        // The object on whose behalf the template is asked for. Its life decides whether the
        // answer still matters: once it is destroyed, the answer is dropped, as the request made
        // for "closing" shows.
        QObject requester;
        QStringList errors;
        int inserted = 0;
        const auto showError = [&errors](const QString &text) { errors << text; };
        const auto done = [&inserted] { ++inserted; };
        // A placeholder left empty: nothing changes.
        const QByteArray before = stored();
        window->insertScreenFromTemplate(&requester, QStringLiteral("tank"), {}, QStringLiteral("/tank"), showError, done);
        QTRY_COMPARE_WITH_TIMEOUT(errors, QStringList{"Give a tag path to: Level"}, 30000);
        QVERIFY(!window->isWindowModified());
        QCOMPARE(stored(), before);

        // The spaces around the path are trimmed before it is filled in. Joined with the rest of
        // the value, {{Level}}/Motor1/Speed becomes [DEFAULT]Line/Speed/Motor1/Speed.
        window->insertScreenFromTemplate(&requester, QStringLiteral("tank"), {{"Level", "  [DEFAULT]Line/Speed "}},
                                         QStringLiteral("/tank"), showError, done);
        QTRY_COMPARE_WITH_TIMEOUT(inserted, 1, 30000);
        // "Main" is taken: the view gets a free name, and the page shows that one.
        QVERIFY(status->seen(QStringLiteral("Inserted screen \"Main_2\" at /tank.")));
        QVERIFY(savedNow());
        const QJsonObject project = plant();
        const QJsonObject label = listEntry(project.value("screens").toArray(), "Main_2")
                                      .value("root").toObject().value("children").toArray().at(0).toObject();
        QCOMPARE(label.value("props").toObject().value("tag").toString(), QStringLiteral("[DEFAULT]Line/Speed"));
        QCOMPARE(label.value("props").toObject().value("text").toString(), QStringLiteral("at {{Level}}"));
        QCOMPARE(label.value("props").toObject().value("speed").toString(), QStringLiteral("[DEFAULT]Line/Speed/Motor1/Speed"));
        // The page must name the view as it was stored, "Main_2". Named for the template's own
        // screen it would show the project's old "Main" at the new route.
        QCOMPARE(listEntry(project.value("pages").toArray(), "/tank", "route").value("primaryView").toString(),
                 QStringLiteral("Main_2"));

        // The route is taken now; and a dialog closed before the answer changes nothing.
        window->insertScreenFromTemplate(&requester, QStringLiteral("tank"), {{"Level", "[DEFAULT]Line/Speed"}},
                                         QStringLiteral("/tank"), showError, done);
        // Checked with no wait: a route that is taken is refused within the call, before the
        // gateway is asked for the template.
        QCOMPARE(errors.last(), QStringLiteral("A page with route \"/tank\" already exists. Nothing was created. Pick a "
                                               "different one, or open the existing item to edit it."));
        auto *closing = new QObject;
        window->insertScreenFromTemplate(closing, QStringLiteral("tank"), {{"Level", "[DEFAULT]Line/Speed"}}, {}, showError, done);
        // Destroyed before the event loop has run, so the answer cannot have been handed over yet.
        // It may then call neither showError nor done, which the unchanged counters and the
        // gateway's bytes confirm.
        delete closing;
        const QByteArray after = stored();
        // A template the gateway does not have. Waiting for this error also runs the event loop
        // for a while, in which the answer to the destroyed requester would have come in if it
        // still did something.
        window->insertScreenFromTemplate(&requester, QStringLiteral("nope"), {{"Level", "x"}}, {}, showError, done);
        QTRY_VERIFY_WITH_TIMEOUT(errors.last().startsWith(QStringLiteral("Could not read the template: ")), 30000);
        QCOMPARE(inserted, 1);
        QVERIFY(!window->isWindowModified());
        QCOMPARE(stored(), after);

        // A page the user puts on the route while the template loads is kept, and the insert refused.
        {
            // Holds back the worker step with this name. reached() counts how often the step was
            // come to, and letAllGo() lets it run on. It gives the test a moment at which the
            // answer is there but not yet used.
            WorkerStepHold reading("reading a project or template answer");
            window->insertScreenFromTemplate(&requester, QStringLiteral("tank"), {{"Level", "[DEFAULT]Line/Speed"}},
                                             QStringLiteral("/mine"), showError, done);
            QTRY_COMPARE_WITH_TIMEOUT(reading.reached(), 1, 30000);
            // Put in after the first check of the route, which found it free. The insert has to
            // check again when the template is read, or it would write over this page.
            QVERIFY(window->bridge()->upsertPage({{"route", "/mine"}, {"pageTitle", "Mine"}, {"primaryView", "Main"},
                                                  {"cornerPriority", "inherited"}}));
            // Errors of the steps above are still in the list, so the wait below looks for one
            // more and not merely for a list that is not empty. It also ends when the insert
            // wrongly goes through.
            const qsizetype shown = errors.size();
            reading.letAllGo();
            QTRY_VERIFY_WITH_TIMEOUT(errors.size() > shown || inserted > 1, 30000);
        }
        QCOMPARE(inserted, 1);
        QCOMPARE(errors.last(), QStringLiteral("A page with route \"/mine\" already exists. Nothing was created. Pick a "
                                               "different one, or open the existing item to edit it."));
        // Read from the bridge, since this page has not been saved. The title and the view are the
        // user's, so the refused insert has not touched them.
        const QJsonObject mine = listEntry(
            QJsonArray::fromVariantList(window->bridge()->latestProjectScreens().value("pages").toList()), "/mine", "route");
        QCOMPARE(mine.value("pageTitle").toString(), QStringLiteral("Mine"));
        QCOMPARE(mine.value("primaryView").toString(), QStringLiteral("Main"));
        // Stores the user's page, so the next test starts from a saved project again.
        window->bridge()->saveProjectScreens();
        QVERIFY(savedNow());
    }

    // A screen template whose content names a placeholder its listing does not (made by hand, or
    // changed on the gateway while the dialog shows it) gets a row for it when it comes: the
    // engineer gives the path there and inserts, instead of being asked for it with nowhere to type.
    void aScreenTemplateAsksForPlaceholdersItsListingLeftOut()
    {
        const QString folder = gw.gateway.dataDir() + QStringLiteral("/templates/screens");
        QVERIFY(QDir().mkpath(folder));
        // Writes the same template with other props on its one label. The listing always names
        // Level alone, so a {{Flow}} among the props is a placeholder that the dialog cannot know
        // before the content comes.
        const auto tankWith = [](const QJsonObject &props) {
            return QJsonDocument(QJsonObject{
                       {"name", "Changing tank"},
                       {"template", QJsonObject{{"placeholders", QJsonArray{"Level"}}}},
                       {"screens", QJsonArray{QJsonObject{
                                       {"name", "Changing tank"},
                                       {"root", QJsonObject{{"id", "r"}, {"type", "coordinate"},
                                                            {"children", QJsonArray{QJsonObject{
                                                                {"id", "l"}, {"type", "label"}, {"props", props}}}}}}}}}})
                .toJson();
        };
        const QString file = folder + QStringLiteral("/changing-tank.json");
        QVERIFY(writeBytes(file, tankWith({{"tag", "{{Level}}"}})));
        // Takes the file away at the end, on a failed check as well, so the template does not turn
        // up in the lists that later tests open.
        const auto removeFile = qScopeGuard([file] { QFile::remove(file); });
        window->findChild<QAction *>(QStringLiteral("insertScreenTemplateAction"))->trigger();
        QPointer<InsertScreenTemplateDialog> dialog;
        // The dialog is looked up again at each try, as it appears some time after the action. It
        // is held in a QPointer, which turns null when the dialog is destroyed; the end of the
        // test waits for just that.
        QTRY_VERIFY_WITH_TIMEOUT((dialog = window->findChild<InsertScreenTemplateDialog *>()) && dialog->isVisible(), 30000);
        auto *list = dialog->findChild<QListWidget *>(QStringLiteral("insertTemplateList"));
        const QList<QListWidgetItem *> found = list->findItems(QStringLiteral("Changing tank"), Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        list->setCurrentItem(found.first());
        // The list knows of Level alone at this point, so there is no row for Flow yet. The row
        // found later must then have come with the content.
        QVERIFY(!dialog->findChild<QLineEdit *>(QStringLiteral("insertTemplatePath_Flow")));
        QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("insertTemplatePath_Level")),
                         QStringLiteral("[default]Silo/Level"));
        // Empties the route that the dialog proposes, so the screen is put in without a page. That
        // is why the status further down ends in "from a template." and names no route.
        auto *route = dialog->findChild<QLineEdit *>(QStringLiteral("insertTemplateRoute"));
        route->selectAll();
        QTest::keyClick(route, Qt::Key_Backspace);
        // Changed on the gateway while shown: the screen now reads a flow too.
        QVERIFY(writeBytes(file, tankWith({{"tag", "{{Level}}"}, {"flow", "{{Flow}}"}})));
        const QByteArray before = stored();
        auto *insert = dialog->findChild<QPushButton *>(QStringLiteral("insertTemplateInsert"));
        QVERIFY(insert->isEnabled());
        QTest::mouseClick(insert, Qt::LeftButton);
        auto *error = dialog->findChild<QLabel *>(QStringLiteral("insertTemplateError"));
        QTRY_VERIFY_WITH_TIMEOUT(error->isVisible(), 30000);
        QCOMPARE(error->text(), QStringLiteral("Give a tag path to: Flow"));
        // Asking for the missing path has to come before any change: the project on the gateway is
        // byte for byte the one from before the click.
        QCOMPARE(stored(), before);
        QLineEdit *flow = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((flow = dialog->findChild<QLineEdit *>(QStringLiteral("insertTemplatePath_Flow"))) && flow->isVisible(),
                                 30000);
        // What was typed for Level stays; Insert waits for the new row.
        QCOMPARE(dialog->tagPathsByPlaceholder().value(QStringLiteral("Level")), QStringLiteral("[default]Silo/Level"));
        QVERIFY(!insert->isEnabled());
        // The new row has the keyboard: the path is typed without a click or a Tab.
        QTRY_COMPARE_WITH_TIMEOUT(dialog->focusWidget(), static_cast<QWidget *>(flow), 30000);
        QTest::keyClicks(dialog->focusWidget(), QStringLiteral("[default]Silo/Flow"));
        QVERIFY(insert->isEnabled());
        // Return in the new row inserts, like a click on Insert. It works because the button is
        // enabled again, now that both rows hold a path.
        QTest::keyClick(flow, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 30000);
        QVERIFY(status->seen(QStringLiteral("Inserted screen \"Changing tank\" from a template.")));
        QVERIFY(savedNow());
        const QJsonObject props = listEntry(plant().value("screens").toArray(), "Changing tank")
                                      .value("root").toObject().value("children").toArray().at(0).toObject()
                                      .value("props").toObject();
        QCOMPARE(props.value("tag").toString(), QStringLiteral("[default]Silo/Level"));
        QCOMPARE(props.value("flow").toString(), QStringLiteral("[default]Silo/Flow"));
    }

    // A template whose screen the gateway would not save in a project (nested past its limit) is
    // refused as it comes, as a screen or as a new linked view, saying why: the project stays as it
    // was and saves as before. An id given twice or a child that is no component goes in, as a
    // stored view with them stays editable, and is saved.
    void aScreenTemplateIsRefusedOnlyWhenTheProjectCannotHoldIt_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<bool>("linked");
        // Three shapes in two ways make six rows. Both ways are needed as they go through
        // different calls, insertScreenFromTemplate() and insertTemplateDocument(), and each has
        // to make the same choice.
        for (const bool linked : {false, true}) {
            const char *how = linked ? ", as a linked view" : ", as a screen";
            QTest::newRow(qPrintable(QStringLiteral("nested past the limit") + QLatin1String(how))) << "deep" << linked;
            QTest::newRow(qPrintable(QStringLiteral("an id given twice") + QLatin1String(how))) << "twice" << linked;
            QTest::newRow(qPrintable(QStringLiteral("a child that is no component") + QLatin1String(how))) << "stray" << linked;
        }
    }
    void aScreenTemplateIsRefusedOnlyWhenTheProjectCannotHoldIt()
    {
        QFETCH(QString, shape);
        QFETCH(bool, linked);
        const bool refused = shape == QLatin1String("deep");
        QJsonArray children;
        if (refused) {
            QJsonObject inner{{"id", "leaf"}, {"type", "label"}};
            // Wraps the leaf a hundred times, box-0 innermost and box-99 outermost. Each box adds
            // an object and a children array, so the JSON grows by two levels a turn, some 200 in
            // all. That is past the 126 the message names, although there are fewer components
            // than that above one another.
            for (int level = 0; level < 100; ++level)
                inner = QJsonObject{{"id", QStringLiteral("box-%1").arg(level)}, {"type", "coordinate"},
                                    {"children", QJsonArray{inner}}};
            children = {inner};
        } else if (shape == QLatin1String("twice")) {
            children = {QJsonObject{{"id", "same"}, {"type", "label"}}, QJsonObject{{"id", "same"}, {"type", "label"}}};
        } else {
            // The number 7 stands where a component should be. A screen template is let in with
            // it, while a component template that is copied into a view is refused for the same
            // thing in the next test.
            children = {QJsonObject{{"id", "a"}, {"type", "label"}}, 7};
        }
        // Named and keyed by the row: what an earlier row put in stays.
        const QString name = QStringLiteral("Odd tank ") + shape;
        const QString id = QStringLiteral("odd-tank-") + shape;
        const QJsonObject screen{{"name", name},
                                 {"root", QJsonObject{{"id", "r"}, {"type", "coordinate"}, {"children", children}}}};
        // The name the view gets in the project. A linked view has an addition to the template's
        // name, so its rows do not clash with the plain screens that the earlier rows left there.
        const QString viewName = linked ? name + QStringLiteral(" (template view)") : name;
        // A linked view is placed in the view that is open, so one has to be. Waiting for the name
        // makes sure that the switch is over before the snapshots are taken.
        window->openScreen(QStringLiteral("Main"));
        QTRY_COMPARE_WITH_TIMEOUT(window->currentViewName(), QStringLiteral("Main"), 30000);
        QVERIFY(savedNow());
        const QByteArray before = stored();
        const int steps = undoStack()->count();
        status->messages.clear();
        QStringList errors;
        if (linked) {
            palettetemplate::Entry entry;
            entry.id = id;
            entry.name = name;
            entry.kind = QStringLiteral("component");
            entry.source = palettetemplate::Source::Company;
            // The last argument asks for a linked view instead of a copy. The document is handed
            // over directly, with no answer to wait for, so the status is checked straight after
            // the call.
            window->insertTemplateDocument(entry, {{"name", entry.name}, {"screens", QJsonArray{screen}}}, true);
            const QString said = refused ? QStringLiteral("Tessan could not create the linked view: the template's screen "
                                                          "nests more than 126 levels deep, which a project cannot hold.")
                                         : QStringLiteral("Inserted \"%1\" as a linked view (%2).").arg(name, viewName);
            QVERIFY2(status->seen(said), qPrintable(status->messages.join(QLatin1Char('|'))));
        } else {
            const QString folder = gw.gateway.dataDir() + QStringLiteral("/templates/screens");
            QVERIFY(QDir().mkpath(folder));
            const QString file = folder + QLatin1Char('/') + id + QStringLiteral(".json");
            QVERIFY(writeBytes(file, QJsonDocument(QJsonObject{{"name", name}, {"screens", QJsonArray{screen}}}).toJson()));
            const auto removeFile = qScopeGuard([file] { QFile::remove(file); });
            QObject requester;
            int inserted = 0;
            window->insertScreenFromTemplate(&requester, id, {}, QString(),
                                             [&errors](const QString &text) { errors << text; }, [&inserted] { ++inserted; });
            // Either ending stops the wait, so a template that is let in or refused against
            // expectation fails at the comparison after it and not by a timeout.
            QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty() || inserted > 0, 30000);
            QCOMPARE(errors, refused ? QStringList{QStringLiteral("Tessan could not add the screen: it nests more than 126 "
                                                                 "levels deep, which a project cannot hold.")}
                                     : QStringList());
        }
        if (refused) {
            // Compared by the beginning of the name, which also finds a view with a number or the
            // template addition behind it.
            for (const QVariant &entry : window->bridge()->listScreens())
                QVERIFY2(!entry.toMap().value("name").toString().startsWith(name), qPrintable(entry.toMap().value("name").toString()));
            QVERIFY(!window->isWindowModified());
            QCOMPARE(undoStack()->count(), steps);
            QCOMPARE(stored(), before);
            // A save on the unchanged project proves that the refused screen is not lingering
            // somewhere in it, where it would make the gateway turn down this and later saves.
            window->saveProject();
            QVERIFY(savedNow());
            return;
        }
        // In as it came, one undo step, and on the gateway.
        QCOMPARE(view(viewName).value("root").toMap().value("children"), QVariant(children.toVariantList()));
        // Checked for the plain screen only. A linked insert does more than add a screen, as it
        // also places something in the open view, and this test sets no number of steps for that.
        if (!linked)
            QCOMPARE(undoStack()->count(), steps + 1);
        QVERIFY(savedNow());
        const auto onGateway = [this, &viewName] {
            for (const QJsonValue &entry : plant().value("screens").toArray())
                if (entry.toObject().value("name").toString() == viewName)
                    return entry.toObject().value("root").toObject().value("children").toArray();
            return QJsonArray();
        };
        // The children are compared as they came, doubled id and stray 7 included: they are
        // neither dropped nor repaired on the way to the gateway.
        QTRY_COMPARE_WITH_TIMEOUT(onGateway(), children, 30000);
    }

    // A component template copied into the view puts in components only: one holding what is no
    // component (made by hand or damaged) is refused whole, and the view stays as it was.
    void aComponentTemplateHoldingWhatIsNoComponentIsNotCopied_data()
    {
        // Four things that are not a component: a bare number, an object without a type, a
        // component whose width is text, and a container with a text among its children. The last
        // shows that the check goes below the top level.
        QTest::addColumn<QJsonValue>("odd");
        QTest::newRow("a number among the components") << QJsonValue(7);
        QTest::newRow("a component without a type") << QJsonValue(QJsonObject{{"id", "t"}, {"x", 5}});
        QTest::newRow("a width given as text") << QJsonValue(QJsonObject{{"id", "w"}, {"type", "label"}, {"width", "wide"}});
        QTest::newRow("a child inside a container that is no component")
            << QJsonValue(QJsonObject{{"id", "c"}, {"type", "coordinate"}, {"children", QJsonArray{"text"}}});
    }
    void aComponentTemplateHoldingWhatIsNoComponentIsNotCopied()
    {
        QFETCH(QJsonValue, odd);
        window->openScreen(QStringLiteral("Main"));
        QTRY_COMPARE_WITH_TIMEOUT(window->currentViewName(), QStringLiteral("Main"), 30000);
        QVERIFY(savedNow());
        const QByteArray before = stored();
        // The whole root is kept for the comparison, so a single component added to "Main" or a
        // size changed there would show.
        const QVariant mainBefore = view(QStringLiteral("Main")).value("root");
        const int steps = undoStack()->count();
        status->messages.clear();
        palettetemplate::Entry entry;
        entry.id = QStringLiteral("odd-badge");
        entry.name = QStringLiteral("Odd badge");
        entry.kind = QStringLiteral("component");
        entry.source = palettetemplate::Source::Company;
        // A correct component is put beside the odd one each time. Were the odd one just skipped,
        // this badge would appear in "Main"; the template has to be refused with both.
        const QJsonObject badge{{"id", "badge"}, {"type", "label"}, {"x", 10}, {"y", 10}, {"width", 80}, {"height", 20}};
        window->insertTemplateDocument(
            entry,
            {{"name", entry.name},
             {"screens", QJsonArray{QJsonObject{{"name", entry.name},
                                                {"root", QJsonObject{{"id", "root"}, {"type", "coordinate"},
                                                                     {"children", QJsonArray{badge, odd}}}}}}}},
            false);
        QCOMPARE(window->statusBar()->currentMessage(),
                 QStringLiteral("The template was not inserted: it holds something that is not a component."));
        QVERIFY2(!status->seen(QStringLiteral("Library item inserted.")), qPrintable(status->messages.join(QLatin1Char('|'))));
        QCOMPARE(view(QStringLiteral("Main")).value("root"), mainBefore);
        QVERIFY(!window->isWindowModified());
        QCOMPARE(undoStack()->count(), steps);
        QCOMPARE(stored(), before);
    }

    // A screen template asked for one project stays out of the one opened before it came, or
    // opened while the answer was read.
    // What an import or a template brings in, or a cut takes out, stays so in the project when the
    // bridge refuses its save on the spot (here the gateway's copy changed since it was read): the status bar keeps
    // the refusal, not a summary that reads as saved, while the question is up.
    void anImportWhoseSaveIsRefusedIsNotSaidDone_data()
    {
        // Each row names one of the actions below. They differ in how they change the project, but
        // each starts a save itself, and it is what they say after its refusal that is compared.
        QTest::addColumn<QString>("what");
        QTest::newRow("named queries pasted") << QStringLiteral("paste");
        QTest::newRow("a screen template inserted") << QStringLiteral("template");
        QTest::newRow("a page deleted") << QStringLiteral("page");
        QTest::newRow("a palette template copied into the view") << QStringLiteral("copy");
        QTest::newRow("a palette template linked into the view") << QStringLiteral("linked");
        QTest::newRow("a component cut") << QStringLiteral("cut");
    }
    void anImportWhoseSaveIsRefusedIsNotSaidDone()
    {
        QFETCH(QString, what);
        const QString folder = gw.gateway.dataDir() + QStringLiteral("/templates/screens");
        QVERIFY(QDir().mkpath(folder));
        const QJsonObject plain{{"name", "Plain"},
                                {"screens", QJsonArray{QJsonObject{
                                                {"name", "Refused insert"},
                                                {"root", QJsonObject{{"id", "r"}, {"type", "coordinate"}}}}}}};
        QVERIFY(writeBytes(folder + QStringLiteral("/plain.json"), QJsonDocument(plain).toJson()));
        if (what == QLatin1String("copy") || what == QLatin1String("linked")) {
            window->openScreen(QStringLiteral("Main"));
            QTRY_COMPARE_WITH_TIMEOUT(window->currentViewName(), QStringLiteral("Main"), 30000);
        }
        if (what == QLatin1String("cut")) {
            // Its own component, which the final save takes out again.
            QVariantMap main = view(QStringLiteral("Main"));
            QVariantMap root = main.value(QStringLiteral("root")).toMap();
            QVariantList children = root.value(QStringLiteral("children")).toList();
            // Added with a size and a place of its own at the end of the children of "Main", so
            // cutting it leaves what other tests put there alone.
            children << QVariantMap{{"id", "cut-me"}, {"type", "label"}, {"x", 10}, {"y", 10}, {"width", 80}, {"height", 20}};
            root.insert(QStringLiteral("children"), children);
            main.insert(QStringLiteral("root"), root);
            QVERIFY(window->bridge()->upsertScreen(main));
            window->saveProject();
        }
        if (what == QLatin1String("page")) {
            QVERIFY(window->bridge()->upsertPage({{"route", "/refused"}, {"pageTitle", "Refused"}, {"primaryView", "Main"},
                                                  {"cornerPriority", "inherited"}}));
            window->saveProject();
        }
        // Whatever a row prepared is on the gateway now, so the bytes taken next are those that
        // the refused save must leave as they are.
        QVERIFY(savedNow());
        const QByteArray before = stored();
        TessanBridge *bridge = window->bridge();
        // Makes the bridge take the gateway's copy as changed since it was read, without changing
        // it. The guard clears the mark when a check fails part of the way, or the saves of later
        // tests would be refused too.
        bridge->setProjectChangedOnGateway(true);
        auto noChange = qScopeGuard([bridge] { bridge->setProjectChangedOnGateway(false); });
        status->messages.clear();
        QObject requester;
        int inserted = 0;
        if (what == QLatin1String("paste")) {
            QApplication::clipboard()->setText(QString::fromUtf8(QJsonDocument(QJsonObject{
                {"schemaVersion", 5},
                {"namedQueries", QJsonArray{QJsonObject{{"name", "Refused paste"}, {"sql", "select 1"}}}}}).toJson()));
            // Reads the clipboard text set just above, with its schema version and one named
            // query, as a paste in the resource list would.
            window->importResources(int(ResourceKind::NamedQueries), false);
        } else if (what == QLatin1String("page")) {
            // Sent by the page settings widget as its delete button would send it; the window
            // removes the page and starts the save.
            emit window->findChild<PageConfigWidget *>()->deletePageRequested(QStringLiteral("/refused"));
        } else if (what == QLatin1String("cut")) {
            window->cutComponent(QStringLiteral("cut-me"), QStringLiteral("Main"));
        } else if (what == QLatin1String("copy") || what == QLatin1String("linked")) {
            palettetemplate::Entry entry;
            entry.id = QStringLiteral("refused-badge");
            entry.name = QStringLiteral("Refused badge");
            entry.kind = QStringLiteral("component");
            entry.source = palettetemplate::Source::Company;
            const QJsonObject badge{{"id", "badge"}, {"type", "label"}, {"x", 10}, {"y", 10}, {"width", 80}, {"height", 20}};
            // One call for the two rows, with the flag choosing a linked view or a copy. The badge
            // has no placeholder, so nothing is asked first and the insert goes straight to its
            // save.
            window->insertTemplateDocument(
                entry,
                {{"name", entry.name},
                 {"screens", QJsonArray{QJsonObject{{"name", entry.name},
                                                    {"root", QJsonObject{{"id", "root"}, {"type", "coordinate"},
                                                                         {"children", QJsonArray{badge}}}}}}}},
                what == QLatin1String("linked"));
        } else {
            window->insertScreenFromTemplate(&requester, QStringLiteral("plain"), {}, QString(), [](const QString &) {},
                                             [&inserted] { ++inserted; });
        }
        QMessageBox *question = nullptr;
        // Found by its object name among the window's children. The question is open but not
        // waited on, which lets the test look at the window and the status bar while it is up.
        QTRY_VERIFY_WITH_TIMEOUT((question = window->findChild<QMessageBox *>(QStringLiteral("gatewayChangeQuestion"))), 30000);
        // The change stays in the window and counts as unsaved, while the gateway's bytes are as
        // before. The refusal must neither take the user's work back nor let it pass for stored.
        QVERIFY(window->isWindowModified());
        const QString said = window->statusBar()->currentMessage();
        // The status bar's present text is tested, not the recorded list: a summary that came
        // after the refusal would have replaced it.
        QVERIFY2(said.startsWith(QStringLiteral("Not saved: project 'Plant'")), qPrintable(status->messages.join('|')));
        QCOMPARE(stored(), before);
        question->reject();
        // The question has to be gone before the row ends. The next row looks for one by the same
        // name and could find this one instead of its own.
        QTRY_VERIFY_WITH_TIMEOUT(!window->findChild<QMessageBox *>(QStringLiteral("gatewayChangeQuestion")), 30000);
        // The mark is cleared by hand here because the save that follows must go through; the
        // guard would do it only at the end of the function. That save also leaves the next row a
        // clean start.
        noChange.dismiss();
        bridge->setProjectChangedOnGateway(false);
        window->saveProject();
        QVERIFY(savedNow());
    }

    void aScreenTemplateGoesOnlyIntoTheProjectItWasAskedFor_data()
    {
        // The two moments at which another project can come between: before the answer has
        // arrived, and when a worker has it but is not done. Both must end in the same refusal.
        QTest::addColumn<bool>("whileRead");
        QTest::newRow("opened before the answer came") << false;
        QTest::newRow("opened while the answer was read") << true;
    }
    void aScreenTemplateGoesOnlyIntoTheProjectItWasAskedFor()
    {
        QFETCH(bool, whileRead);
        const QString folder = gw.gateway.dataDir() + QStringLiteral("/templates/screens");
        QVERIFY(QDir().mkpath(folder));
        const QJsonObject plain{
            {"name", "Plain"},
            {"screens", QJsonArray{QJsonObject{
                            {"name", "Plain"},
                            {"root", QJsonObject{{"id", "r"}, {"type", "coordinate"}, {"children", QJsonArray{}}}}}}}};
        QVERIFY(writeBytes(folder + QStringLiteral("/plain.json"), QJsonDocument(plain).toJson()));
        QVERIFY(savedNow());
        const auto project = [this](const QString &name) {
            return gw.gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/") + name).body;
        };
        const QByteArray plantBefore = stored(), childBefore = project(QStringLiteral("Child"));
        QObject requester;
        QStringList errors;
        int inserted = 0;
        // Counts the finished loads of both switches: one after "Child" and two after the way back
        // to "Plant". It is made before the first switch so that none is missed.
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        // A question the template would raise in the wrong project is turned down rather than waited on.
        ModalDriver driver;
        // The answer cannot come before the event loop runs again, and the switch is made by then.
        WorkerStepHold reading("reading a project or template answer", whileRead);
        window->insertScreenFromTemplate(&requester, QStringLiteral("plain"), {}, {},
                                         [&errors](const QString &text) { errors << text; }, [&inserted] { ++inserted; });
        if (whileRead) {
            // Waits until a worker has the answer and stands at the held step. In the other row
            // nothing is held, and the switch is made at once, before the event loop can deliver
            // the answer.
            QTRY_COMPARE_WITH_TIMEOUT(reading.reached(), 1, 30000);
            // Only the template's answer waits; what the switch asks for goes on.
            reading.setHolding(false);
        }
        QVERIFY(windowtest::switchedTo(window.get(), QStringLiteral("Child")));
        // Lets the held answer go on after the project has changed. In the row that holds nothing
        // there is none to release.
        reading.letAllGo();
        QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty() || inserted > 0, 30000);
        QCOMPARE(errors, QStringList{"The template was not inserted: another view or project was opened while it loaded."});
        QCOMPARE(inserted, 0);
        QTRY_COMPARE_WITH_TIMEOUT(complete.size(), 1, 60000);
        QVERIFY(waitForStandIn(window.get()));
        QVERIFY(!window->isWindowModified());
        // Both projects are compared, since the template could go wrong in two ways: into the one
        // now open, or into the one it was asked for, which is no longer shown.
        QCOMPARE(project(QStringLiteral("Child")), childBefore);
        QCOMPARE(stored(), plantBefore);
        QVERIFY(windowtest::switchedTo(window.get(), QStringLiteral("Plant")));
        QTRY_COMPARE_WITH_TIMEOUT(complete.size(), 2, 60000);
        QVERIFY(waitForStandIn(window.get()));
    }

    void projectTemplatesAskBeforeReplacing()
    {
        QObject requester;
        QStringList errors, overwrite;
        int saved = 0;
        // One save with the flag for replacing as its argument. An error, a name that is taken and
        // a success each go to a callback of their own, so the test can tell which one was used.
        // The name " Line " is trimmed to "Line".
        const auto save = [&](bool replace) {
            window->saveProjectTemplate(&requester, window->bridge()->latestProjectScreens(), QStringLiteral(" Line "),
                                        QStringLiteral("North line"), {QStringLiteral("desktop")}, {}, replace,
                                        [&errors](const QString &e) { errors << e; },
                                        [&overwrite](const QString &e) { overwrite << e; }, [&saved] { ++saved; });
        };
        QVERIFY(window->canSaveProjectAsTemplate());
        // The company library is the administrator's: the gateway refuses the Developer's save and it is said so.
        save(false);
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 30000);
        QVERIFY2(errors.first().contains(QStringLiteral("Insufficient capability")), qPrintable(errors.first()));
        QCOMPARE(saved, 0);
        // Emptied after the expected refusal, so that the last check of the test can ask for no
        // error at all in the three saves by the administrator.
        errors.clear();
        const auto adminUntilScopeEnd = asAdministrator();
        save(false);
        QTRY_COMPARE_WITH_TIMEOUT(saved, 1, 30000);
        QVERIFY(status->seen(QStringLiteral("Saved \"Line\" as a template under Your company.")));
        save(false);
        // A taken name comes through the callback for overwriting and not through the one for
        // errors, since the user can answer it. Nothing is saved by it: the count stays at 1 until
        // the call with the flag set.
        QTRY_COMPARE_WITH_TIMEOUT(overwrite.size(), 1, 30000);
        QVERIFY(overwrite.first().contains(QStringLiteral("already exists")));
        save(true);
        QTRY_COMPARE_WITH_TIMEOUT(saved, 2, 30000);
        QVERIFY(errors.isEmpty());
    }

    void paletteTemplatesAreSavedFromComponents()
    {
        // A label bound to a tag path. Saving as a template turns such paths into placeholders, so
        // the path matters more here than the look.
        const auto pump = [](const QString &id, const QString &name, const QString &path, int x) {
            return QVariantMap{{"id", id}, {"type", "label"}, {"x", x}, {"y", 40}, {"width", 80}, {"height", 30},
                               {"props", QVariantMap{{"meta", QVariantMap{{"name", name}}},
                                                     {"value", QVariantMap{{"type", "tag"}, {"path", path}}}}}};
        };
        // Both paths end in Speed. The first becomes the placeholder Speed; the second cannot have
        // the same name and takes the folder before it too: PumpSpeed. The checks of the library
        // item and of the company template rely on that.
        const QVariantList children{pump("p1", "Pump 1", "[default]Line1/Pump/Speed", 100),
                                    pump("p2", "Pump 2", "[default]Line2/Pump/Speed", 200)};
        QVERIFY(putView({{"name", "Pumps"}, {"root", QVariantMap{{"id", "root"}, {"type", "coordinate"}, {"children", children}}}}));
        QVERIFY(putView({{"name", "Blank"}, {"root", QVariantMap{{"id", "root"}, {"type", "coordinate"}, {"children", QVariantList{}}}}}));
        // Asked anew each time, so its size tells how many save dialogs are open. A dialog that
        // has been closed stays in the list until it is destroyed, hence the waits for an empty
        // one.
        const auto dialogs = [this] { return window->findChildren<SaveSelectionTemplateDialog *>(); };

        // The browser's entry, into the project: a library item with its placeholders, undone as one edit.
        emit window->projectBrowser()->screenSaveAsTemplateRequested(QStringLiteral("Blank"));
        QVERIFY(status->seen(QStringLiteral("\"Blank\" has no components to save.")));
        emit window->projectBrowser()->screenSaveAsTemplateRequested(QStringLiteral("Pumps"));
        QCOMPARE(dialogs().size(), 1);
        QPointer<SaveSelectionTemplateDialog> dialog = dialogs().first();
        // A Developer may not write the company library.
        const ui::SegmentedControl *scope = dialog->findChild<ui::SegmentedControl *>("saveTemplateScope");
        // Segment 1 is the company library. It is shown but disabled, with the reason, while the
        // window is signed in as the Developer.
        QVERIFY(!scope->segment(1).enabled);
        QCOMPARE(scope->segment(1).disabledReason, QStringLiteral("Saving company templates needs the Administrator role."));
        QCOMPARE(dialog->findChild<QLineEdit *>("saveTemplateName")->text(), QStringLiteral("Pumps"));
        const int undoBefore = undoStack()->count();
        dialog->findChild<QPushButton *>("saveTemplateSave")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 30000);
        QVERIFY(status->seen(QStringLiteral("Saved \"Pumps\" as a template in this project.")));
        const QJsonObject item = listEntry(QJsonArray::fromVariantList(window->bridge()->listLibraryItems()), "Pumps");
        QCOMPARE(item.value("kind").toString(), QStringLiteral("snapshot"));
        QCOMPARE(item.value("placeholders").toArray(), (QJsonArray{"Speed", "PumpSpeed"}));
        QCOMPARE(item.value("components").toArray().at(1).toObject()["props"].toObject()["value"].toObject()["path"].toString(),
                 QStringLiteral("{{PumpSpeed}}"));
        // The item and its placeholders are one step, so the two saves of this part are taken back
        // by the two calls of undo() below.
        QCOMPARE(undoStack()->count(), undoBefore + 1);
        // Saved again under the same name, it is kept under a name of its own, and said so.
        emit window->projectBrowser()->screenSaveAsTemplateRequested(QStringLiteral("Pumps"));
        dialog = dialogs().first();
        dialog->findChild<QPushButton *>("saveTemplateSave")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 30000);
        QVERIFY2(status->seen(QStringLiteral("Saved \"Pumps_2\" as a template in this project.")),
                 qPrintable(status->messages.join(QLatin1Char('|'))));
        QVERIFY(!listEntry(QJsonArray::fromVariantList(window->bridge()->listLibraryItems()), "Pumps_2").isEmpty());
        QCOMPARE(undoStack()->undoText(), QStringLiteral("Save \"Pumps_2\" as a template"));
        undoStack()->undo();
        undoStack()->undo();
        QVERIFY(listEntry(QJsonArray::fromVariantList(window->bridge()->listLibraryItems()), "Pumps").isEmpty());

        // The canvas's selection: one component takes its own name.
        window->openScreen(QStringLiteral("Pumps"));
        window->saveSelectionAsTemplate({QStringLiteral("gone")});
        QVERIFY(status->seen(QStringLiteral("Nothing to save: the selection was not found on this screen.")));
        // The same request as the direct call above, this time by way of the bridge's signal, as
        // the page sends it. One component proposes its own name, "Pump 2", and not the view's.
        emit window->bridge()->saveAsTemplateRequested({QStringLiteral("p2")});
        QCOMPARE(dialogs().size(), 1);
        QCOMPARE(dialogs().first()->findChild<QLineEdit *>("saveTemplateName")->text(), QStringLiteral("Pump 2"));
        dialogs().first()->reject();
        QTRY_VERIFY_WITH_TIMEOUT(dialogs().isEmpty(), 30000);
        // The menus: the canvas's two selected components, and the open view.
        QSignalSpy selected(window->bridge(), &TessanBridge::multiSelectionChanged);
        // Said by the page itself, so it travels through the page's bridge and arrives later. The
        // spy made before it shows when the window knows of the two components; triggered earlier,
        // the menu action would find no selection.
        pageRun(window.get(), QStringLiteral("standIn.bridge.notifyMultiSelectionChanged([{id: 'p1', screenName: 'Pumps'},"
                                             " {id: 'p2', screenName: 'Pumps'}])"));
        QTRY_VERIFY_WITH_TIMEOUT(!selected.isEmpty(), 30000);
        // Pairs of an action's object name and the name its dialog proposes: "Selection" for
        // several components, which have no single name, and the view's name for the whole view.
        for (const auto &[action, name] : {std::pair{"actionSaveSelectionAsTemplate", "Selection"},
                                           std::pair{"actionSaveViewAsTemplate", "Pumps"}}) {
            window->findChild<QAction *>(QString::fromLatin1(action))->trigger();
            QCOMPARE(dialogs().size(), 1);
            QCOMPARE(dialogs().first()->findChild<QLineEdit *>("saveTemplateName")->text(), QString::fromLatin1(name));
            QVERIFY(dialogs().first()->findChild<QLineEdit *>("saveTemplateSlotName_1"));
            dialogs().first()->reject();
            QTRY_VERIFY_WITH_TIMEOUT(dialogs().isEmpty(), 30000);
        }

        // The company library, as an administrator's dialog would post it.
        const auto adminUntilScopeEnd = asAdministrator();
        const auto companyDialog = [this](const QString &name) {
            // Made by hand instead of through the menu and wired to the window as its own dialogs
            // are. It deletes itself on closing, so a null QPointer tells the test that the save
            // was accepted.
            auto *made = new SaveSelectionTemplateDialog(QJsonArray::fromVariantList(
                                                             view(QStringLiteral("Pumps")).value("root").toMap().value("children").toList()),
                                                         name, {}, true, {}, window.get());
            made->setAttribute(Qt::WA_DeleteOnClose);
            made->findChild<ui::SegmentedControl *>("saveTemplateScope")->setCurrentIndex(1);
            connect(made, &SaveSelectionTemplateDialog::saveRequested, window.get(),
                    [this, made](bool overwrite) { window->saveTemplateFromDialog(made, overwrite); });
            made->show();
            return made;
        };
        // The gateway's template pictures are decoded on a worker, not on the GUI thread.
        WorkerStepHold picturesDecoding("decoding a template picture");
        dialog = companyDialog(QStringLiteral("Pumps"));
        dialog->findChild<QPushButton *>("saveTemplateSave")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 30000);
        QVERIFY(status->seen(QStringLiteral("Saved \"Pumps\" as a company template.")));
        // The template's id comes from its name: "Pumps" is found as pumps, and "Pumps closed"
        // further down as pumps-closed.
        const HttpAnswer stored = gw.gateway.call(QStringLiteral("GET"), QStringLiteral("/api/palette-templates/pumps"));
        QCOMPARE(stored.status, 200);
        QVERIFY(stored.body.contains("{{Speed}}") && stored.body.contains("{{PumpSpeed}}"));
        // The root gets an id of its own in the template. The view's root is called "root", and
        // keeping that would carry an id of the project into the library.
        QCOMPARE(stored.json().value("screens").toArray().at(0).toObject()["root"].toObject()["id"].toString(),
                 QStringLiteral("template-root"));
        QImage picture;
        QVERIFY(picture.loadFromData(gw.gateway.call(QStringLiteral("GET"), QStringLiteral("/api/palette-templates/pumps/thumbnail")).body,
                                     "PNG"));
        QCOMPARE(picture.size(), QSize(192, 112));
        // The source is compared along with the id, so an entry of the same id from elsewhere,
        // such as this project's own templates, does not count.
        const auto listed = [this](const QString &id) {
            for (const palettetemplate::Entry &entry : window->componentPalette()->templates())
                if (entry.id == id && entry.source == palettetemplate::Source::Company)
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(listed(QStringLiteral("pumps")), 30000);
        // The entry is in the palette while its picture is still held on the worker. Together with
        // the null picture next, this shows that the list does not wait for the pictures; the
        // picture follows once the worker is let go.
        QTRY_VERIFY_WITH_TIMEOUT(picturesDecoding.reached() > 0, 30000);
        QVERIFY(window->componentPalette()->templateThumbnail(QStringLiteral("company"), QStringLiteral("pumps")).isNull());
        picturesDecoding.letAllGo();
        QTRY_COMPARE_WITH_TIMEOUT(
            window->componentPalette()->templateThumbnail(QStringLiteral("company"), QStringLiteral("pumps")).size(),
            QSize(192, 112), 30000);
        // One stored without a picture is sketched from its components, on a worker too.
        {
            WorkerStepHold sketching("sketching a template");
            // Built from the stored template: picture and source are taken out, and name and id
            // changed in both places that hold them. So it differs from one saved by the dialog in
            // little more than the missing picture.
            QJsonObject bare = stored.json();
            bare.insert(QStringLiteral("name"), QStringLiteral("Bare pumps"));
            QJsonObject about = bare.value(QStringLiteral("template")).toObject();
            for (const char *key : {"thumbnail", "source"})
                about.remove(QLatin1String(key));
            about.insert(QStringLiteral("kind"), QStringLiteral("component"));
            about.insert(QStringLiteral("id"), QStringLiteral("bare-pumps"));
            bare.insert(QStringLiteral("id"), QStringLiteral("bare-pumps"));
            bare.insert(QStringLiteral("template"), about);
            // Posted to the gateway directly, past the window. The palette does not learn of it
            // that way, so it is refreshed by hand afterwards.
            const HttpAnswer saved = gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/palette-templates"), bare);
            QVERIFY2(saved.status >= 200 && saved.status < 300, saved.body.constData());
            const QString id = QStringLiteral("bare-pumps");
            window->refreshPaletteTemplates();
            QTRY_VERIFY_WITH_TIMEOUT(listed(id), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(sketching.reached() > 0, 30000);
            QVERIFY(window->componentPalette()->templateThumbnail(QStringLiteral("company"), id).isNull());
            sketching.letAllGo();
            QTRY_COMPARE_WITH_TIMEOUT(window->componentPalette()->templateThumbnail(QStringLiteral("company"), id).size(),
                                      QSize(192, 112), 30000);
        }

        // The same name again: the gateway's refusal, then Replace.
        dialog = companyDialog(QStringLiteral("Pumps"));
        auto *save = dialog->findChild<QPushButton *>("saveTemplateSave");
        save->click();
        // The dialog stays open on the refusal, and its button changes its meaning: the first
        // click asks for a new template, the second, now reading "Replace", sends the same with
        // overwriting allowed.
        QTRY_COMPARE_WITH_TIMEOUT(save->text(), QStringLiteral("Replace"), 30000);
        const QString refused = dialog->findChild<QLabel *>("saveTemplateError")->text();
        QVERIFY2(refused.contains(QStringLiteral("already exists"))
                     && refused.endsWith(QStringLiteral(" Press Replace to overwrite it, or change the name.")),
                 qPrintable(refused));
        save->click();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 30000);

        // A dialog closed before the answer: the template is stored all the same, and the palette shows it.
        dialog = companyDialog(QStringLiteral("Pumps closed"));
        dialog->findChild<QPushButton *>("saveTemplateSave")->click();
        // Deleted right after the click, before the event loop can bring the answer. The save
        // therefore has to hold what it needs apart from the dialog, and its ending must not touch
        // the dialog.
        delete dialog.data();
        QTRY_VERIFY_WITH_TIMEOUT(listed(QStringLiteral("pumps-closed")), 30000);
        QVERIFY(status->seen(QStringLiteral("Saved \"Pumps closed\" as a company template.")));
    }

    // The insert and save template dialogs hold what the project they were opened in gave them:
    // another project opening closes them unasked, so none of it goes into that one.
    void templateDialogsCloseWhenAnotherProjectOpens()
    {
        const QVariantMap tank{{"id", "t1"}, {"type", "label"}, {"props", QVariantMap{{"meta", QVariantMap{{"name", "Tank"}}}}}};
        QVERIFY(putView({{"name", "Tanks"}, {"root", QVariantMap{{"id", "root"}, {"type", "coordinate"}, {"children", QVariantList{tank}}}}}));
        const auto project = [this](const QString &name) {
            return gw.gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/") + name).body;
        };
        // Both projects as they were before a dialog opened. At the end each must still have the
        // same bytes, as three dialogs full of typed values go without storing anything.
        const QByteArray plantBefore = stored(), childBefore = project(QStringLiteral("Child"));
        emit window->projectBrowser()->screenSaveAsTemplateRequested(QStringLiteral("Tanks"));
        QPointer<SaveSelectionTemplateDialog> save = window->findChild<SaveSelectionTemplateDialog *>();
        QVERIFY(save);
        palettetemplate::Entry entry;
        entry.id = QStringLiteral("tank-badge");
        entry.name = QStringLiteral("Tank badge");
        entry.kind = QStringLiteral("component");
        entry.source = palettetemplate::Source::Company;
        // The path {{Tank}} is a placeholder, so inserting has to ask for a tag path first and
        // opens its dialog. A badge without one, as in the tests above, is put in at once.
        const QJsonObject badge{{"id", "badge"}, {"type", "label"},
                                {"props", QJsonObject{{"value", QJsonObject{{"type", "tag"}, {"path", "{{Tank}}"}}}}}};
        window->insertTemplateDocument(
            entry,
            {{"name", entry.name},
             {"screens", QJsonArray{QJsonObject{{"name", entry.name},
                                                {"root", QJsonObject{{"id", "root"}, {"type", "coordinate"},
                                                                     {"children", QJsonArray{badge}}}}}}}},
            false);
        QPointer<InsertTemplateDialog> insert = window->findChild<InsertTemplateDialog *>();
        QVERIFY(insert);
        // The gateway's screen templates are inserted into the project open: a route typed for this one.
        const QString screens = gw.gateway.dataDir() + QStringLiteral("/templates/screens");
        QVERIFY(QDir().mkpath(screens));
        QFile held(screens + QStringLiteral("/tank-screen.json"));
        QVERIFY(held.open(QIODevice::WriteOnly));
        held.write(QJsonDocument(QJsonObject{
                                     {"name", "Tank screen"},
                                     {"screens", QJsonArray{QJsonObject{{"name", "Tank screen"},
                                                                        {"root", QJsonObject{{"id", "r"}, {"type", "coordinate"},
                                                                                             {"children", QJsonArray{}}}}}}}})
                       .toJson());
        // Closed here so that the bytes are on disk when the gateway reads the folder. The guard
        // after it removes the file through the same object, which still knows its path.
        held.close();
        const auto removeHeld = qScopeGuard([&held] { held.remove(); });
        window->findChild<QAction *>(QStringLiteral("insertScreenTemplateAction"))->trigger();
        QPointer<InsertScreenTemplateDialog> screen;
        QTRY_VERIFY_WITH_TIMEOUT((screen = window->findChild<InsertScreenTemplateDialog *>()) && screen->isVisible(), 30000);
        // Typed values would make them ask before going; nothing may be asked.
        insert->findChild<QLineEdit *>(QStringLiteral("insertTemplatePath_Tank"))->setText(QStringLiteral("[default]Tank/Level"));
        save->findChild<QLineEdit *>(QStringLiteral("saveTemplateName"))->setText(QStringLiteral("Tank set"));
        QTest::keyClicks(screen->findChild<QLineEdit *>(QStringLiteral("insertTemplateRoute")), QStringLiteral("/tanks"));
        // Stands ready with no answer queued. It notes each box that comes up, so the check for an
        // empty list proves that no dialog asked about its typed values.
        ModalDriver driver;
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);

        QVERIFY(windowtest::switchedTo(window.get(), QStringLiteral("Child")));
        // All three pointers turn null when the dialogs are destroyed. The switch of project alone
        // brings it about; the test closes none of them.
        QTRY_VERIFY_WITH_TIMEOUT(!save && !insert && !screen, 30000);
        QVERIFY2(driver.boxes.isEmpty(), qPrintable(driver.boxes.join(QLatin1Char('|'))));
        QTRY_COMPARE_WITH_TIMEOUT(complete.size(), 1, 60000);
        QVERIFY(waitForStandIn(window.get()));
        QVERIFY(!window->isWindowModified());
        QVERIFY(listEntry(QJsonArray::fromVariantList(window->bridge()->listLibraryItems()), "Tank set").isEmpty());
        QCOMPARE(project(QStringLiteral("Child")), childBefore);
        QCOMPARE(stored(), plantBefore);
        QVERIFY(windowtest::switchedTo(window.get(), QStringLiteral("Plant")));
        QTRY_COMPARE_WITH_TIMEOUT(complete.size(), 2, 60000);
        QVERIFY(waitForStandIn(window.get()));
    }

    void scriptsAreCreatedOnceAndTriggersChangeOnlyWhenDifferent()
    {
        QVERIFY(window->createProjectScript(QStringLiteral("tools")));
        QVERIFY(savedNow());
        // The body a new project script starts with. It is compared in full, since this is the
        // text the user finds on opening the script.
        QCOMPARE(listEntry(plant().value("projectScripts").toArray(), "tools").value("body").toString(),
                 QStringLiteral("def main():\n    pass\n"));
        // The space at the end is trimmed before comparing, and the message names the script that
        // is there. An empty answer means that the name can be used.
        QCOMPARE(window->projectScriptNameProblem(QStringLiteral("tools ")),
                 QStringLiteral("A project script named \"tools\" already exists. Nothing was created. Pick a different "
                                "one, or open the existing item to edit it."));
        // The gateway keeps it as a file named after it: "Tools" beside "tools" would fail every save.
        QCOMPARE(window->projectScriptNameProblem(QStringLiteral("Tools")),
                 QStringLiteral("A project script named \"tools\" already exists. Nothing was created. Pick a different "
                                "one, or open the existing item to edit it."));
        // The second argument is the script's present name. A script may change the case of its
        // own name, since the clash would be with itself.
        QCOMPARE(window->projectScriptNameProblem(QStringLiteral("Tools"), QStringLiteral("tools")), QString());
        ModalDriver driver;
        driver.then(ModalDriver::press(QStringLiteral("OK")));
        QVERIFY(!window->createProjectScript(QStringLiteral("tools ")));
        // The refusal is told without waiting: answered where the test runs.
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 30000);
        // The driver notes a box as its title, a colon and its text, so the part before the first
        // colon is the title.
        QCOMPARE(driver.boxes.value(0).section(QLatin1Char(':'), 0, 0), QStringLiteral("New project script"));
        QCOMPARE(driver.loopLevels, QList<int>{QThread::currentThread()->loopLevel()});

        // A timer whose dialog gave no interval is still created, without trigger fields.
        QVERIFY(window->createEventScript(QStringLiteral("timer"), QStringLiteral("tick"), false, {}, 0));
        QVERIFY(savedNow());
        // Read again after the save. The interval was given as 0 and no tag was named, and both
        // keys are left out instead of being stored as 0 and an empty text.
        QJsonObject tick = listEntry(plant().value("scripts").toArray(), "tick");
        QCOMPARE(tick.value("body").toString(), QStringLiteral("import ostrel\n\n# Runs on a timer interval\n"));
        QVERIFY(!tick.contains("intervalSeconds") && !tick.contains("triggerTag"));
        QVERIFY(window->setScriptTrigger(QStringLiteral("tick"), {}, 5));
        QVERIFY(savedNow());
        QCOMPARE(listEntry(plant().value("scripts").toArray(), "tick").value("intervalSeconds").toInt(), 5);
        const QByteArray before = stored();
        // The same interval once more: the call returns false and changes nothing, so no save is
        // started. The return value says whether there was a change, not whether the trigger is
        // valid.
        QVERIFY(!window->setScriptTrigger(QStringLiteral("tick"), {}, 5));
        QVERIFY(!window->isWindowModified());
        QCOMPARE(stored(), before);
        // With the third argument true the script is made as a graph: its kind is "node" and it
        // has a graph object. The timer above, made with false, got a text body.
        QVERIFY(window->createEventScript(QStringLiteral("tagChange"), QStringLiteral("flow"), true, kTagPath, 0));
        QVERIFY(savedNow());
        const QJsonObject flow = listEntry(plant().value("scripts").toArray(), "flow");
        QCOMPARE(flow.value("kind").toString(), QStringLiteral("node"));
        QCOMPARE(flow.value("triggerTag").toString(), kTagPath);
        QVERIFY(flow.value("graph").isObject());
    }

    // A trigger set in the script page's panel whose save the bridge refuses on the spot (the
    // project open was never read from the gateway) leaves the refusal in the status bar, not
    // "Saved script ... trigger.", and is refused once, not asked again.
    void aTriggerSaveRefusedOnTheSpotIsNotSaidSaved()
    {
        TessanBridge *bridge = window->bridge();
        // Address, token and user are read before the bridge is pointed elsewhere, as the way back
        // needs them and the bridge holds the new ones from then on.
        const QString base = bridge->baseUrl();
        const QString token = window->session()->token();
        const QString user = window->session()->username();
        // Child is listed but was never read from the gateway: its saves are refused on the spot.
        bridge->configureGateway(base, token, QStringLiteral("Child"), user);
        // Points the bridge back to "Plant" and closes the boxes that report the failed save, so
        // that none stands over the window in later tests.
        const auto restore = [&] {
            bridge->configureGateway(base, token, QStringLiteral("Plant"), user);
            for (auto *box : window->findChildren<QMessageBox *>(QStringLiteral("saveFailedBox")))
                box->close();
        };
        auto back = qScopeGuard(restore);
        // The script goes into the bridge's own copy and so gives the editor something to open,
        // although nothing can be saved in this state.
        QVERIFY(bridge->upsertScript({{"name", "lone"}, {"type", "timer"}, {"kind", "script"}, {"body", "pass\n"},
                                      {"intervalSeconds", 5}}));
        window->openScript(false, QStringLiteral("lone"));
        auto *editor = window->findChild<ScriptEditorWidget *>();
        QVERIFY(editor);
        QCOMPARE(editor->shownName(), QStringLiteral("lone"));
        auto *interval = editor->triggerPanel()->findChild<QSpinBox *>(QStringLiteral("scriptTriggerInterval"));
        QVERIFY(interval);
        QSignalSpy refused(bridge, &TessanBridge::projectScreensSaveFailed);
        status->messages.clear();
        // Changing the value of the spin box is the edit. The refusal comes before setValue()
        // returns, so exactly one is expected on the next line with no wait.
        interval->setValue(9);
        QCOMPARE(refused.size(), 1);
        QCOMPARE(refused[0][0].toString(),
                 QStringLiteral("Cannot save: project 'Child' was not loaded from the gateway. Please fetch it first."));
        // The new interval stays in the bridge although it was not saved. The refusal concerns the
        // save and does not take the edit back.
        QCOMPARE(listEntry(QJsonArray::fromVariantList(bridge->listScripts()), "lone").value("intervalSeconds").toInt(), 9);
        QVERIFY2(!status->seen(QStringLiteral("Saved script \"lone\" trigger.")), qPrintable(status->messages.join('|')));
        QCOMPARE(window->statusBar()->currentMessage(), refused[0][0].toString());
        // Takes the script out of the editor before the bridge changes project again, so the
        // trigger panel holds nothing of "lone" when "Plant" is saved.
        editor->clearEditor();
        // The guard is dismissed and its work done here, since the save below has to go to
        // "Plant". Leaving it to the end of the function would have it refused like the one
        // before.
        back.dismiss();
        restore();
        window->saveProject();
        QVERIFY(savedNow());
    }

    void renamedTagsAreFollowedAndSavesHandOff()
    {
        // Replaces the children of "Main" with one label bound to [DEFAULT]Tank/Level, so exactly
        // one place in that view refers to the tag renamed below.
        QVariantMap main = view(QStringLiteral("Main"));
        QVariantMap root = main.value("root").toMap();
        QVariantMap gauge = labelComponent("g1", "Level");
        gauge.insert("bindings", QVariantMap{{"value", QVariantMap{{"type", "tag"}, {"path", "[DEFAULT]Tank/Level"}}}});
        root.insert("children", QVariantList{gauge});
        main.insert("root", root);
        QVERIFY(putView(main));
        const QByteArray before = stored();
        // No component uses [DEFAULT]Other. The message says so, and with no reference to update
        // the project is neither marked as changed nor saved.
        window->onTagRenamed(QStringLiteral("[DEFAULT]Other"), QStringLiteral("[DEFAULT]Else"));
        QVERIFY(status->seen(QStringLiteral("Tag renamed: [DEFAULT]Other → [DEFAULT]Else (no project references)")));
        QVERIFY(!window->isWindowModified());
        QCOMPARE(stored(), before);
        // Renames a folder of tags, so paths that begin with it are changed and keep the rest:
        // [DEFAULT]Tank/Level becomes [DEFAULT]Vessel/Level. That one binding is the "1 updated
        // reference(s)" in the message.
        window->onTagPrefixRenamed(QStringLiteral("[DEFAULT]Tank"), QStringLiteral("[DEFAULT]Vessel"), false);
        QVERIFY(status->seen(QStringLiteral("Renamed — saving 1 updated reference(s)…")));
        QVERIFY(savedNow());
        QVERIFY(stored().contains("[DEFAULT]Vessel/Level"));

        // Rendering waits for the save; a second answer of the bridge runs nothing again.
        int renders = 0;
        // Hands over what is to run when the save has ended. It belongs to this one save: the
        // plain save after it ends through the same bridge and must not run it again.
        window->saveReportingThen([&renders] { ++renders; });
        QTRY_COMPARE_WITH_TIMEOUT(renders, 1, 30000);
        window->saveProject();
        QVERIFY(savedNow());
        QCOMPARE(renders, 1);
    }

    void assetsAreReplacedOnlyByCompleteCopies()
    {
        const QString assets = projectAssetsDir(QStringLiteral("Plant"));
        QVERIFY(!assets.isEmpty());
        // writeBytes() makes no folder, so this relies on the asset folder being there once
        // projectAssetsDir() has returned its path.
        QVERIFY(writeBytes(assets + QStringLiteral("/logo.png"), "old logo"));
        // A logo that cannot be copied leaves the one in the folder alone, and the kit does not name it.
        window->applyBrandKit({{"logo", "logo.png"}, {"color", "#123456"}}, true, true, QStringLiteral("daylight"), {},
                              scratch.filePath(QStringLiteral("missing.png")));
        QTRY_VERIFY_WITH_TIMEOUT(status->seen(QStringLiteral("Could not copy missing.png into the project's assets. The brand "
                                                             "kit keeps its old logo.")),
                                 20000);
        // The kit is still saved without its logo: the colour arrives on the gateway while the key
        // "logo" is absent, so a failed copy does not cost the user the other settings.
        QVERIFY(savedNow());
        QFile logo(assets + QStringLiteral("/logo.png"));
        QVERIFY(logo.open(QIODevice::ReadOnly));
        QCOMPARE(logo.readAll(), QByteArray("old logo"));
        logo.close();
        QCOMPARE(plant().value("brandKit").toObject().value("color").toString(), QStringLiteral("#123456"));
        QVERIFY(!plant().value("brandKit").toObject().contains("logo"));
        // Hidden files are listed as well, so a partial copy left under a temporary name would be
        // found. The old logo has to be the only file.
        QCOMPARE(QDir(assets).entryList(QDir::Files | QDir::Hidden), QStringList{"logo.png"});

        // Documents: one from elsewhere is copied first; one in the folder is sent as it is.
        const QString outside = scratch.filePath(QStringLiteral("manual.pdf"));
        QVERIFY(writeBytes(outside, "%PDF-1.4 manual"));
        window->uploadDocuments({outside, assets + QStringLiteral("/logo.png")});
        QTRY_VERIFY_WITH_TIMEOUT(status->seen(QStringLiteral("Uploading 2 document(s). Use the file name in a Document Viewer.")),
                                 20000);
        QTRY_VERIFY_WITH_TIMEOUT(status->seen(QStringLiteral("Documents uploaded.")), 20000);
        // Fetched from the gateway, not read from the folder, so the copy and the upload are both
        // behind it.
        const QByteArray pdf =
            gw.gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant/assets/manual.pdf")).body;
        QCOMPARE(pdf, QByteArray("%PDF-1.4 manual"));
        QCOMPARE(gw.gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant/assets/logo.png")).body,
                 QByteArray("old logo"));
    }

    // Each picture picked as the logo is kept under a name of its own: undoing the kit's step names
    // the old picture again, on the gateway too, and picking a picture again adds no file.
    void undoingALogoChangeBringsTheOldLogoBack()
    {
        // Paints a small picture in one colour, saves it and reads the file back, giving its path
        // and its bytes. Comparing bytes later tells which picture the gateway serves, whatever
        // name it was stored under. If the file cannot be read the bytes are empty, which is
        // checked before they are used.
        const auto picture = [this](const QString &name, const QColor &colour) {
            QImage image(8, 8, QImage::Format_RGB32);
            image.fill(colour);
            const QString path = scratch.filePath(name);
            image.save(path, "PNG");
            QFile file(path);
            return std::pair{path, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray()};
        };
        const auto [first, firstBytes] = picture(QStringLiteral("first.png"), Qt::red);
        const auto [second, secondBytes] = picture(QStringLiteral("second.png"), Qt::blue);
        QVERIFY(!firstBytes.isEmpty() && !secondBytes.isEmpty() && firstBytes != secondBytes);
        // Goes the way a reader of the project would: takes the logo's name from the kit in the
        // bridge and fetches that file from the gateway. So an undo has to change the name, and
        // the file of that name must still be there.
        const auto logoShown = [this] {
            const QString logo = window->bridge()->latestProjectScreens().value("brandKit").toMap().value("logo").toString();
            return gw.gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant/assets/") + logo).body;
        };
        const QString saving = QStringLiteral("Saving brand kit…");
        // Counts the "Saving" messages first and waits for one more. The copy runs on a worker,
        // and until it is done the window has nothing to save: savedNow() alone would return true
        // at once, before the kit was stored.
        const auto pick = [&](const QString &file) {
            const qsizetype before = status->messages.count(saving);
            window->applyBrandKit({{"logo", "brand-logo.png"}, {"color", "#0F6E6E"}}, true, true, QStringLiteral("daylight"), {},
                                  file);
            return QTest::qWaitFor([&] { return status->messages.count(saving) > before; }, 30000) && savedNow();
        };
        QVERIFY(pick(first));
        QCOMPARE(logoShown(), firstBytes);
        QVERIFY(pick(second));
        QCOMPARE(logoShown(), secondBytes);
        undoStack()->undo();
        // With no upload in between, the old picture has to be on the gateway still. Had the
        // second pick overwritten the first under one name, the old name would bring the new
        // picture.
        QCOMPARE(logoShown(), firstBytes);
        undoStack()->redo();
        QCOMPARE(logoShown(), secondBytes);
        window->saveProject();
        QVERIFY(savedNow());
        const QString storedLogo = plant().value("brandKit").toObject().value("logo").toString();
        QCOMPARE(gw.gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant/assets/") + storedLogo).body,
                 secondBytes);
        const QDir assets(projectAssetsDir(QStringLiteral("Plant")));
        // The names of the logo files after two pictures. Picking the first again has to find its
        // file there: the list stays the same and the first picture's bytes are served.
        const QStringList logos = assets.entryList({QStringLiteral("brand-logo*")}, QDir::Files);
        QVERIFY(pick(first));
        QCOMPARE(logoShown(), firstBytes);
        QCOMPARE(assets.entryList({QStringLiteral("brand-logo*")}, QDir::Files), logos);
    }

    // A document named like one the project already holds is asked about before it replaces it;
    // the same bytes again replace nothing and ask nothing.
    void aDocumentOverAnotherOfTheSameNameIsAskedAbout()
    {
        const QString assets = projectAssetsDir(QStringLiteral("Plant"));
        const QString inFolder = assets + QStringLiteral("/guide.pdf");
        const QString outside = scratch.filePath(QStringLiteral("guide.pdf"));
        QVERIFY(writeBytes(inFolder, "%PDF-1.4 the project's guide"));
        const auto onGateway = [this] {
            return gw.gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant/assets/guide.pdf")).body;
        };
        const auto inAssets = [&inFolder] {
            QFile file(inFolder);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        // Empties the recorded messages, starts the upload and waits for the text that should end
        // it. Several calls expect the same text, so one left by an earlier call would end the
        // wait too soon.
        const auto added = [this](const QStringList &files, const QString &said) {
            status->messages.clear();
            window->uploadDocuments(files);
            return QTest::qWaitFor([&] { return status->seen(said); }, 30000);
        };
        const QString uploaded = QStringLiteral("Documents uploaded.");
        // The file lies in the asset folder already, so nothing is copied and it is sent as it is.
        // It puts on the gateway the guide that the later steps try to replace.
        QVERIFY(added({inFolder}, uploaded));
        ModalDriver driver;
        QVERIFY(writeBytes(outside, "%PDF-1.4 the project's guide"));
        QVERIFY(added({outside}, uploaded));
        QVERIFY2(driver.boxes.isEmpty(), qPrintable(driver.boxes.join(QLatin1Char('|'))));

        QVERIFY(writeBytes(outside, "%PDF-1.4 another guide"));
        QString defaultButton;
        // Answered as Enter would: with the default button.
        driver.then([&defaultButton](QWidget *box) {
            auto *message = qobject_cast<QMessageBox *>(box);
            // A widget that is no message box, or one without a default button, is turned down.
            // The text of the button then stays empty and the comparison below fails, instead of
            // the test using a null pointer.
            if (!message || !message->defaultButton())
                return ModalDriver::reject()(box);
            defaultButton = message->defaultButton()->text();
            message->defaultButton()->click();
        });
        QVERIFY(added({outside}, QStringLiteral("Nothing was added: the project keeps its own guide.pdf.")));
        QCOMPARE(driver.boxes.size(), 1);
        // Title and text are in one string. The file's name stands in a paragraph of its own,
        // which the blank lines around it show.
        QVERIFY2(driver.boxes.first().startsWith(QStringLiteral("Replace document?: ")) && driver.boxes.first().contains("\n\nguide.pdf\n\n"),
                 qPrintable(driver.boxes.first()));
        QCOMPARE(defaultButton, QStringLiteral("Cancel"));
        // Folder and gateway are both checked, as a refused replacement could still have changed
        // the copy in the project's folder.
        QCOMPARE(inAssets(), QByteArray("%PDF-1.4 the project's guide"));
        QCOMPARE(onGateway(), QByteArray("%PDF-1.4 the project's guide"));

        // Cancel with another chosen beside it: that one goes, and the kept one is named.
        const QString cover = scratch.filePath(QStringLiteral("guide-cover.pdf"));
        QVERIFY(writeBytes(cover, "%PDF-1.4 cover"));
        driver.then(ModalDriver::press(QStringLiteral("Cancel")));
        // Cancelling applies to the document that was asked about. The cover chosen beside it is
        // uploaded, and the closing message counts and names the one kept back.
        QVERIFY(added({outside, cover}, QStringLiteral("1 document(s) not uploaded: guide.pdf (the project keeps its own)")));
        QCOMPARE(onGateway(), QByteArray("%PDF-1.4 the project's guide"));
        QCOMPARE(gw.gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant/assets/guide-cover.pdf")).body,
                 QByteArray("%PDF-1.4 cover"));

        // Replace: the asked one goes with the new one chosen beside it.
        const QString beside = scratch.filePath(QStringLiteral("guide-notes.pdf"));
        QVERIFY(writeBytes(beside, "%PDF-1.4 notes"));
        driver.then(ModalDriver::press(QStringLiteral("Replace")));
        QVERIFY(added({outside, beside}, uploaded));
        QVERIFY(status->seen(QStringLiteral("Uploading 2 document(s). Use the file name in a Document Viewer.")));
        // Now that Replace was pressed, the new bytes are in the folder and on the gateway, and
        // the second document has gone along in the same upload of two.
        QCOMPARE(inAssets(), QByteArray("%PDF-1.4 another guide"));
        QCOMPARE(onGateway(), QByteArray("%PDF-1.4 another guide"));
        QCOMPARE(gw.gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant/assets/guide-notes.pdf")).body,
                 QByteArray("%PDF-1.4 notes"));
    }

    // A child project's component may use a class its parent defines: the inspector offers it and
    // does not warn about it.
    void aChildsInspectorKnowsItsParentsClasses()
    {
        // Adds "card" to the classes the project has, as setting the field replaces the whole map
        // and would otherwise drop those set by an earlier test.
        QVariantMap classes = window->bridge()->latestProjectScreens().value("styleClasses").toMap();
        classes.insert("card", QVariantMap{{"color", "#1f5fff"}});
        window->bridge()->setActiveProjectField("styleClasses", classes);
        window->saveProject();
        QVERIFY(savedNow());
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        QVERIFY(windowtest::switchedTo(window.get(), QStringLiteral("Child")));
        // The tests after this one work in Plant, whatever this one finds.
        auto backToPlant = qScopeGuard([this] {
            // This spy is made inside the guard, before the switch, so the load it waits for is
            // the one the guard itself starts and not an earlier one.
            QSignalSpy loaded(window.get(), &TessanMainWindow::loadingComplete);
            if (windowtest::switchedTo(window.get(), QStringLiteral("Plant")) && loaded.wait(60000))
                waitForStandIn(window.get());
        });
        QVERIFY(complete.wait(60000));
        QVERIFY(waitForStandIn(window.get()));
        PropertyEditor *inspector = window->propertyInspector();
        // Puts a component into the inspector without storing it in a view. Its class "card" is
        // defined in "Plant" alone, which the open project "Child" takes its classes from.
        inspector->populateFromJson("l", QVariantMap{{"id", "l"}, {"type", "label"}, {"props", QVariantMap{{"styleClass", "card"}}}});
        inspector->setInspectorCategory("style");
        QComboBox *combo = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((combo = inspector->findChild<QComboBox *>("inspectorStyleClass")), 30000);
        QVERIFY(combo->findText("card") >= 0);
        auto *warning = inspector->findChild<QLabel *>("inspectorStyleClassWarning");
        QVERIFY(warning);
        // isHidden() tells whether the label itself was hidden. isVisible() would also be false if
        // some parent were not on screen, and so would pass for a warning that is really set.
        QVERIFY2(warning->isHidden(), qPrintable(warning->text()));
        // On the good path the way back is made here with its results checked; the guard, which
        // checks nothing, is for a failure further up.
        backToPlant.dismiss();
        QVERIFY(windowtest::switchedTo(window.get(), QStringLiteral("Plant")));
        QVERIFY(complete.wait(60000));
        QVERIFY(waitForStandIn(window.get()));
    }

    // An own kit the dialog showed in its normal form is stored in that form by an OK without a change.
    void anOwnKitIsStoredAsItWasShown()
    {
        // Stored in a form the dialog does not show: lower-case colour with a space behind it, a
        // header style in another form, and no density. The map "shown" below has the form that an
        // OK has to store.
        window->bridge()->setActiveProjectField("brandKit", QVariantMap{{"color", "#1e88e5 "}, {"headerStyle", "Brand"}});
        window->saveProject();
        QVERIFY(savedNow());
        const QVariantMap model = window->bridge()->latestProjectScreens();
        const QVariantMap shown{{"color", "#1E88E5"}, {"headerStyle", "light"}, {"density", "standard"}};
        // The design language and the keyboard setting are handed back as the project has them, so
        // the kit is the one thing that can differ.
        window->applyBrandKit(shown, true, false, model.value("designLanguage").toString(),
                              model.value("onScreenKeyboard").toString(), {}, {});
        QVERIFY(savedNow());
        QCOMPARE(plant().value("brandKit").toObject().toVariantMap(), shown);
        // Stored so, the next such OK is no edit.
        const int steps = undoStack()->count();
        window->applyBrandKit(shown, true, false, model.value("designLanguage").toString(),
                              model.value("onScreenKeyboard").toString(), {}, {});
        QVERIFY(savedNow());
        QCOMPARE(undoStack()->count(), steps);
    }

    // The logo is copied on a worker and sent before the kit is stored: a project opened
    // meanwhile does not get the kit, nor the one left a kit it no longer shows.
    void aBrandKitGoesOnlyIntoTheProjectItWasMadeFor()
    {
        const QString logo = scratch.filePath(QStringLiteral("late-logo.png"));
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::green);
        QVERIFY(image.save(logo));
        // The bytes of both projects are taken from a saved state, so a later difference can come
        // from the brand kit alone.
        QVERIFY(savedNow());
        const auto project = [this](const QString &name) {
            return gw.gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/") + name).body;
        };
        const QByteArray plantBefore = stored(), childBefore = project(QStringLiteral("Child"));
        const QString saving = QStringLiteral("Saving brand kit…");
        const qsizetype savingBefore = status->messages.count(saving);
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        // A question the kit would raise in the wrong project is turned down rather than waited on.
        ModalDriver driver;
        {
            // Keeps the thread pool's workers busy, so the copy of the logo cannot begin before
            // the switch. The hold ends with this block, and it must: what comes after it waits
            // for work that may need a worker.
            PoolHold pool;
            pool.hold();
            window->applyBrandKit({{"logo", "late-logo.png"}, {"color", "#654321"}}, true, true, QStringLiteral("daylight"), {},
                                  logo);
            QVERIFY(windowtest::switchedTo(window.get(), QStringLiteral("Child")));
        }
        QVERIFY(complete.wait(60000));
        QVERIFY(waitForStandIn(window.get()));
        // Three endings stop the wait: the kit is dropped, a save of it is announced, or the
        // project is marked as changed. The last two are the wrong ones, and this way they fail at
        // the next check and not after 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(log->contains(QStringLiteral("Brand kit dropped")) || status->messages.count(saving) > savingBefore
                                     || window->isWindowModified(),
                                 30000);
        QVERIFY(log->contains(QStringLiteral("Brand kit dropped: another project opened while its logo was sent:")));
        QVERIFY(savedNow());
        // Neither project may have changed: "Child" was open when the logo was ready, and "Plant"
        // is the one that the kit was made for.
        QCOMPARE(project(QStringLiteral("Child")), childBefore);
        QCOMPARE(stored(), plantBefore);
        QVERIFY(windowtest::switchedTo(window.get(), QStringLiteral("Plant")));
        QVERIFY(complete.wait(60000));
        QVERIFY(waitForStandIn(window.get()));
        // Not left reading as if the logo were still on its way.
        QVERIFY2(status->seen(QStringLiteral("The brand kit was not saved: another project was opened while its logo was sent.")),
                 qPrintable(status->messages.join(QLatin1Char('|'))));
    }

    // Documents of which not one got into the asset folder: the status says why, not that none is sent.
    void aFailedDocumentsCopySaysWhy_data()
    {
        QTest::addColumn<bool>("workerFails");
        QTest::addColumn<QString>("said");
        const QString gone = scratch.filePath(QStringLiteral("gone.pdf"));
        QTest::newRow("the file cannot be read") << false << QStringLiteral("Cannot read %1: No such file or directory").arg(gone);
        QTest::newRow("the copy itself fails")
            << true << QStringLiteral("Could not copy the documents into the project's assets: disk on fire");
    }
    void aFailedDocumentsCopySaysWhy()
    {
        QFETCH(bool, workerFails);
        QFETCH(QString, said);
        // The hook is called with the name of each step that runs off the GUI thread. It throws
        // for the copying of documents alone, so other work on the workers goes on as usual during
        // the test.
        if (workerFails)
            setOffThreadFaultForTests([](const char *what) {
                if (qstrcmp(what, "copying documents into the project's assets") == 0)
                    throw std::runtime_error("disk on fire");
            });
        // Stands outside the if, so it clears the hook in both rows, also when a check fails. A
        // fault left in place would break the document tests that follow.
        const auto noFault = qScopeGuard([] { setOffThreadFaultForTests({}); });
        status->messages.clear();
        // The file exists in neither row. In the second the fault comes first, so its text is
        // reported and not that of the missing file.
        window->uploadDocuments({scratch.filePath(QStringLiteral("gone.pdf"))});
        QTRY_VERIFY2_WITH_TIMEOUT(status->seen(said), qPrintable(status->messages.join(QLatin1Char('|'))), 30000);
        QVERIFY2(status->messages.filter(QStringLiteral("Uploading")).isEmpty(), qPrintable(status->messages.join(QLatin1Char('|'))));
    }

    // Documents copied into the folder that no upload could be queued for, the window's gateway
    // address being unusable: the status says they were not sent, not that none is being sent.
    void documentsInTheFolderButNotSentSaySo()
    {
        const QString document = scratch.filePath(QStringLiteral("unsent.pdf"));
        QVERIFY(writeBytes(document, "%PDF-1.4 unsent"));
        // A second window of its own, with an address no request can be made to. It shares the
        // asset folder with the main window but has its own status bar, hence its own recorder.
        TessanMainWindow offline(gw.developerToken, connectionFor(QStringLiteral("/"), QStringLiteral("Plant")),
                                 QStringLiteral("Plant"), QString());
        StatusRecorder said(&offline);
        offline.uploadDocuments({document});
        const QString notSent =
            QStringLiteral("The documents are in the project's assets but were not uploaded: Kestor connection is not configured.");
        QTRY_VERIFY2_WITH_TIMEOUT(said.seen(notSent), qPrintable(said.messages.join(QLatin1Char('|'))), 30000);
        QVERIFY2(said.messages.filter(QStringLiteral("Uploading")).isEmpty(), qPrintable(said.messages.join(QLatin1Char('|'))));
        // The copy has been made although nothing was sent. That is what the message claims, so
        // the test looks in the folder instead of trusting the text.
        QVERIFY(QFile::exists(QDir(projectAssetsPath(QStringLiteral("Plant"))).filePath(QStringLiteral("unsent.pdf"))));
    }

    // Documents the gateway refuses, or that never reached the asset folder beside others that did,
    // are named with why when the uploads end; "Documents uploaded." is for all of them taken.
    void refusedDocumentsAreNamed_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("said");
        QTest::addColumn<QString>("tail"); // how the status ends
        const QString gone = scratch.filePath(QStringLiteral("gone.pdf"));
        // Two documents, of which the second is fine. The limit in the message is 16777216 bytes,
        // which is 16 times 1024 times 1024; the test writes one byte more.
        QTest::newRow("too large") << QStringList{"big.png", "fine.pdf"} << "fine.pdf"
                                   << "1 document(s) not uploaded: big.png (HTTP 413: Asset exceeds the 16777216 byte limit)"
                                   << ")";
        QTest::newRow("type not allowed")
            << QStringList{"notes.txt", "also-fine.pdf"} << "also-fine.pdf"
            << "1 document(s) not uploaded: notes.txt (HTTP 415: File type not allowed for project assets. Allowed: "
            << ")";
        QTest::newRow("one not copied") << QStringList{"gone.pdf", "kept.pdf"} << "kept.pdf"
                                        << QStringLiteral("1 document(s) not uploaded: Cannot read %1: No such file or directory")
                                               .arg(gone)
                                        << "directory";
        // Names from gone000.pdf to gone499.pdf, padded to three digits. With 500 failures the
        // message may not list them all: it ends in "and 490 more", so 10 are named before that.
        QStringList many;
        for (int i = 0; i < 500; ++i)
            many << QStringLiteral("gone%1.pdf").arg(i, 3, 10, QLatin1Char('0'));
        QTest::newRow("hundreds not copied")
            << (many << QStringLiteral("kept.pdf")) << "kept.pdf"
            << QStringLiteral("500 document(s) not uploaded: Cannot read %1: No such file or directory; Cannot read ")
                   .arg(scratch.filePath(QStringLiteral("gone000.pdf")))
            << "; \u2026and 490 more";
    }
    void refusedDocumentsAreNamed()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, sent);
        QFETCH(QString, said);
        QFETCH(QString, tail);
        QStringList paths;
        for (const QString &name : std::as_const(files)) {
            const QString path = scratch.filePath(name);
            paths << path;
            // Files whose names begin with "gone" are not written, which makes them the ones that
            // cannot be copied. The others get their own name as content, so the last check can
            // tell whose bytes the gateway holds.
            if (name == QLatin1String("big.png"))
                QVERIFY(writeBytes(path, QByteArray(16 * 1024 * 1024 + 1, 'x')));
            else if (!name.startsWith(QLatin1String("gone")))
                QVERIFY(writeBytes(path, "%PDF-1.4 " + name.toUtf8()));
        }
        status->messages.clear();
        window->uploadDocuments(paths);
        // The message that ends the uploads, whether for success or for failures. Other messages,
        // such as the one that announces the upload, are passed over; an empty text means that
        // there is no ending yet.
        const auto closing = [this] {
            for (const QString &m : std::as_const(status->messages))
                if (m == QLatin1String("Documents uploaded.") || m.contains(QLatin1String("not uploaded")))
                    return m;
            return QString();
        };
        QTRY_VERIFY2_WITH_TIMEOUT(!closing().isEmpty(), qPrintable(status->messages.join(QLatin1Char('|'))), 60000);
        QVERIFY2(closing().startsWith(said), qPrintable(closing().left(300)));
        QVERIFY2(closing().endsWith(tail), qPrintable(closing().right(300)));
        VERIFY_SHOWN_CUT(closing(), 1, 600);
        QVERIFY(!status->seen(QStringLiteral("Documents uploaded.")));
        // The good document has arrived in each row, so one that is refused or cannot be read does
        // not stop those beside it.
        QCOMPARE(gw.gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant/assets/") + sent).body,
                 "%PDF-1.4 " + sent.toUtf8());
    }

    void documentsAreCopiedOffTheGuiThread()
    {
        // A pipe gives its bytes only once a writer comes: the writer waits for the event loop to
        // run after the call, which it could not if the copy held the GUI thread.
        const QString pipe = scratch.filePath(QStringLiteral("slow.pdf"));
        // A named pipe in place of a file. Reading from it blocks until another thread opens it
        // for writing, so the copy hangs for as long as the test likes without a large file or a
        // slow disk.
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        QSemaphore loopRan;
        bool writerWaitedInVain = false;
        std::thread writer([&] {
            // Waits at most 60 seconds for the event loop and then writes all the same. Were the
            // GUI thread blocked by the copy, this frees it, and the test fails at the flag
            // instead of hanging.
            writerWaitedInVain = !loopRan.tryAcquire(1, 60000);
            QFile out(pipe);
            if (out.open(QIODevice::WriteOnly))
                out.write("%PDF-1.4 from a pipe");
        });
        QTimer tick;
        // Runs on the GUI thread at each turn of its event loop. Releasing only when no permit is
        // there keeps them from piling up; the writer needs one.
        connect(&tick, &QTimer::timeout, this, [&] {
            if (loopRan.available() == 0)
                loopRan.release();
        });
        status->messages.clear();
        // A timer of 0 fires as soon as the event loop runs, not before. Started ahead of the
        // call, it can give its first permit only once uploadDocuments() has returned to the loop.
        tick.start(0);
        window->uploadDocuments({pipe});
        QTRY_VERIFY_WITH_TIMEOUT(status->seen(QStringLiteral("Documents uploaded.")), 90000);
        tick.stop();
        // The flag is a plain bool written by the other thread. Joining first makes its value
        // final and visible here.
        writer.join();
        QVERIFY(!writerWaitedInVain);
        QCOMPARE(status->messages.value(0), QStringLiteral("Copying 1 document(s)…"));
        QCOMPARE(gw.gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant/assets/slow.pdf")).body,
                 QByteArray("%PDF-1.4 from a pipe"));
    }

    // The project's asset folder is made by the worker that copies into it, not on the GUI thread
    // (it may sit on a share): while the workers are held the call has returned and no folder is there.
    void assetFolderIsMadeOffTheGuiThread()
    {
        // The root set by init() comes back at the end, also after a failed check, as this test
        // puts its own in place of it.
        const QString previous = reportAssetsRoot();
        const auto restore = qScopeGuard([previous] { setReportAssetsRoot(previous); });
        // A root that nothing has used yet, so neither it nor the project's folder below it exists
        // when the call is made.
        const QString root = scratch.filePath(QStringLiteral("fresh-assets"));
        setReportAssetsRoot(root);
        const QString document = scratch.filePath(QStringLiteral("held.pdf"));
        QVERIFY(writeBytes(document, "%PDF-1.4 held"));
        const QString folder = root + QStringLiteral("/Plant/assets");
        status->messages.clear();
        {
            // Held before the upload is asked for, so the worker that would make the folder cannot
            // start while the block lasts. Leaving the block frees the pool, and the upload then
            // runs to its end.
            PoolHold pool;
            pool.hold();
            window->uploadDocuments({document});
            bool ticked = false;
            // Shows that the call has returned and the event loop has run meanwhile. The check
            // that follows then covers what the GUI thread did in the call and in the first turn
            // of the loop after it.
            QTimer::singleShot(0, this, [&ticked] { ticked = true; });
            QTRY_VERIFY_WITH_TIMEOUT(ticked, 30000);
            QVERIFY(!QFileInfo::exists(folder));
        }
        QTRY_VERIFY_WITH_TIMEOUT(status->seen(QStringLiteral("Documents uploaded.")), 30000);
        // The folder is there now with the document in it, so the work was put off to the worker
        // and not left out.
        QVERIFY(QFileInfo(folder + QStringLiteral("/held.pdf")).isFile());
        QCOMPARE(gw.gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant/assets/held.pdf")).body,
                 QByteArray("%PDF-1.4 held"));
    }
};

TESSAN_TEST(TestProjectCommandsRoad)

} // namespace projectcommandsroad
#include "TestProjectCommandsRoad.moc"
