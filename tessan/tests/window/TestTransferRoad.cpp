// Views out to files and back in, against the real gateway: an export another
// program reads, one into a folder that refuses it, an import with renames, and
// files refused before the project changes (too large, too new, another kind).
// Then the Help menu: the gateway's installers and its manual.
#include "HeldThreadPool.h"
#include "ModalDriver.h"
#include "ShownCut.h"
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WebPageSupport.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "bridge/ProjectDocument.h"
#include "bridge/TessanBridge.h"
#include "editor/ExternalEditor.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QScopeGuard>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUndoStack>

#include <cstdio>
#include <memory>

namespace transferroad {

using namespace ostrel::tessan;
using namespace windowtest;

namespace {

// Builds the smallest view these tests import: a name and an empty 640 by 480 coordinate root. The
// caller gives the root's id, so two views in one file can be told apart by id as well as by name,
// as "root-x" and "root-y" are in importRenamesWhatExists.
QJsonObject screen(const QString &name, const QString &rootId)
{
    return QJsonObject{{"name", name},
                       {"root", QJsonObject{{"id", rootId}, {"type", "coordinate"}, {"width", 640}, {"height", 480},
                                            {"children", QJsonArray{}}}}};
}

// True only when the file opened and write took all the bytes. WriteOnly empties a file that
// already exists, so a path can be used again. The QFile closes as the function returns, so what
// it buffered is on disk before the caller hands the path to an import.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Keeps the order of the "screens" array, so comparing the result with a list checks the order of
// the views as well as their names. A project without that key gives an empty list, and an entry
// without a name gives an empty string.
QStringList screenNames(const QJsonObject &project)
{
    QStringList names;
    for (const QJsonValue &entry : project.value("screens").toArray())
        names << entry.toObject().value("name").toString();
    return names;
}

// Checks every view of the "Export screens" dialog and accepts it.
ModalDriver::Handler chooseAllScreens()
{
    // Gives back a handler instead of acting at once: the dialog does not exist yet when a test
    // queues its answers. The rows are ticked before Ok is clicked, because the click is what
    // accepts the dialog with the choice as it then stands.
    return [](QWidget *dialog) {
        auto *list = dialog->findChild<QListWidget *>(QStringLiteral("exportScreensList"));
        for (int row = 0; row < list->count(); ++row)
            list->item(row)->setCheckState(Qt::Checked);
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    };
}

} // namespace

// The test methods share one gateway, one window and the project "Plant", and Qt Test runs them in
// the order they are declared. Plant starts with the views Main and Pumps, and the tests before
// importRenamesWhatExists put that pair back when they change it. That one leaves Main_2 and New
// behind, so a test that expects exactly Main and Pumps has to stand above it.
class TestTransferRoad : public QObject
{
    Q_OBJECT

    RoadGateway gw;
    StandInPage page;
    // No blank in the path: the desktop's URL opener is started from a command line.
    QTemporaryDir scratch{QDir::tempPath() + QStringLiteral("/tessan-transfer-XXXXXX")};
    // Held by pointer so that recording starts in initTestCase, before the window is built, and
    // ends in cleanupTestCase, after the window is gone.
    std::unique_ptr<LogCapture> log;
    // Destroyed by hand in cleanupTestCase, while the gateway it talks to is still there. Members
    // are destroyed in reverse order, so even without that the window would go before gw.
    std::unique_ptr<TessanMainWindow> window;
    // Made for the window and to be used only while the window lives. The tests do not clear its
    // messages between them, so a text that an earlier test already caused is found again; a test
    // that waits for a repeat has to count, as anExternalSaveIsOneUndoStep does.
    StatusRecorder *status = nullptr;

    // The gateway's answer as raw bytes, not as parsed JSON: comparing two of them shows a change
    // in any field of the project, also one the test does not know about.
    QByteArray stored() const { return gw.gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant")).body; }
    // Looks an action up by its object name, so the tests trigger the same action objects the
    // window holds without depending on menu texts or their positions.
    QAction *action(const char *name) const { return window->findChild<QAction *>(QString::fromLatin1(name)); }
    // Waits up to 20 seconds and runs the event loop meanwhile. Both conditions count: a window
    // that no longer shows as modified may still have its save in flight, and a test that then
    // read the gateway could get the old project. It starts no save itself, so where no
    // saveProject call comes before it, the change under test has to bring about its own.
    bool savedNow() { return QTest::qWaitFor([this] { return !window->isWindowModified() && !window->bridge()->saveInFlight(); }, 20000); }
    // Gives the first recorded message with this prefix, or a null string when there is none, so
    // callers test isEmpty(). A prefix is enough where the rest of the message varies, such as the
    // path after "Exported 2 screen(s) to".
    QString statusStartingWith(const QString &prefix) const
    {
        for (const QString &message : status->messages)
            if (message.startsWith(prefix))
                return message;
        return {};
    }
    // Imports a file that must be refused: the box's text, and the project untouched.
    QString refusedImport(const QString &path)
    {
        // Taken before the import is triggered, as the yardstick for the comparison at the end. A
        // caller must have its own changes saved by now, since a window still modified for another
        // reason would be reported as changed by the import.
        const QByteArray before = stored();
        ModalDriver driver;
        // Queued before the action is triggered, in the order the dialogs come up: first the file
        // picker, then the message box of the refusal.
        driver.then(ModalDriver::pick(path)).then(ModalDriver::press(QStringLiteral("OK")));
        action("actionImportScreens")->trigger();
        // An empty queue only says that the last answer was given, so the wait also asks that no
        // modal widget is left. The results in parentheses match no real box, so a caller's
        // QCOMPARE fails and its output tells which step went wrong.
        if (!QTest::qWaitFor([&driver] { return driver.drained() && !QApplication::activeModalWidget(); }, 30000))
            return QStringLiteral("(no refusal)");
        // Looks at both sides: the modified flag catches views that reached the open project, the
        // stored bytes catch a change that was already saved and so cleared the flag.
        if (window->isWindowModified() || stored() != before)
            return QStringLiteral("(project changed)");
        // The driver records message boxes as "title: text" and does not count the file picker
        // among them, so the refusal is at index 0. With no box recorded, value(0) gives an empty
        // string instead of failing on the index.
        return driver.boxes.value(0);
    }

    // Opens a project script in an outside editor that only writes down the file it was
    // handed, and gives that file's path.
    void openInRecordingEditor(const QString &name, const QString &tag, QString &path)
    {
        // The tag keeps the files of one call apart from those of another. With the same name
        // twice, the file left by the first call would end the second call's wait at once, and the
        // path read from it would be the wrong script's.
        const QString handed = scratch.filePath(QStringLiteral("handed%1.txt").arg(tag));
        const QString program = scratch.filePath(QStringLiteral("editor%1.sh").arg(tag));
        // The script writes to a ".part" file and then renames it, so the wait for the final name
        // cannot see a half-written path. QString::arg replaces each of the three %1 markers with
        // the target path and leaves '%s' alone for the shell's printf.
        QVERIFY(writeFile(program, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" > '%1.part' && mv '%1.part' '%1'\n")
                                       .arg(handed)
                                       .toUtf8()));
        QVERIFY(QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        // The editor path is a setting that outlives this call. The guard puts the former value
        // back on each way out, including the early return that a failed QVERIFY or a timed-out
        // wait makes. It does so after the wait, so the setting still names the recording script
        // while the editor is being started.
        const QString previous = externalEditorPath();
        setExternalEditorPath(program);
        const auto restore = qScopeGuard([previous] { setExternalEditorPath(previous); });
        window->openScriptExternally(true, name);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(handed), 30000);
        QFile named(handed);
        QVERIFY(named.open(QIODevice::ReadOnly));
        // The path comes back through a reference because the QVERIFY macros return without a
        // value and so need a void function. Trimming takes off the newline printf added. After a
        // failure above, path stays as it was, which is why callers check
        // QTest::currentTestFailed() before they use it.
        path = QString::fromUtf8(named.readAll()).trimmed();
    }

private slots:
    void initTestCase()
    {
        // Started first so that what the window logs while it opens is recorded as well.
        log = std::make_unique<LogCapture>();
        QVERIFY(scratch.isValid());
        QVERIFY(gw.start());
        qputenv("OSTREL_TESSAN_DESIGNER_URL", page.path().toLocal8Bit());
        window = std::make_unique<TessanMainWindow>(gw.developerToken, connectionFor(gw.baseUrl(), QStringLiteral("Plant")),
                                                    QStringLiteral("Plant"), QString());
        status = new StatusRecorder(window.get());
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        window->showMaximized();
        QVERIFY(complete.wait(90000));
        QVERIFY(waitForStandIn(window.get()));
        // Saves once up front, so the tests start from an unmodified window and from a project
        // that this window has already written. Comparisons of the stored bytes then do not pick
        // up differences that a first save might bring.
        window->saveProject();
        QVERIFY(savedNow());
    }

    void cleanupTestCase()
    {
        // The window goes first: the log still records what it writes while closing, and the
        // recorder behind status must not be used after this. Should initTestCase have stopped
        // early, both pointers are null and reset() does nothing.
        window.reset();
        log.reset();
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
    }

    void exportedScreensAreReadableJson()
    {
        const QString path = scratch.filePath(QStringLiteral("plant-screens.json"));
        ModalDriver driver;
        driver.then(chooseAllScreens()).then(ModalDriver::pick(path));
        action("actionExportScreens")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!statusStartingWith(QStringLiteral("Exported 2 screen(s) to")).isEmpty(), 20000);
        // The choice and the file dialog are answered where the test runs, not in loops of their own.
        QCOMPARE(driver.loopLevels, QList<int>(2, QThread::currentThread()->loopLevel()));
        // Python's json.tool is a reader that shares no code with Qt. It ends with exit code 0
        // only if it could parse the file, so the export is checked by something other than the
        // library that wrote it. If python3 cannot be started, waitForFinished gives false and the
        // test fails here.
        QProcess tool;
        tool.start(QStringLiteral("python3"), {QStringLiteral("-m"), QStringLiteral("json.tool"), path});
        QVERIFY(tool.waitForFinished(30000));
        QCOMPARE(tool.exitCode(), 0);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject document = QJsonDocument::fromJson(file.readAll()).object();
        // Schema 5 is the number the import tests put into their own files, and
        // refusedFilesChangeNothing uses 6 as the first one that is too new. When the schema is
        // raised, these values have to move together.
        QCOMPARE(document.value("schemaVersion").toInt(), 5);
        QCOMPARE(screenNames(document), (QStringList{"Main", "Pumps"}));

        // The helper gives an empty string where no folder refuses writes. QSKIP then ends the
        // method as skipped, though the readable export above has already been checked by that
        // point.
        const QString folder = unwritableFolder(scratch.path());
        if (folder.isEmpty())
            QSKIP("no folder here refuses writes");
        // The same driver serves the second export. The first one opened no message box, so the
        // refusal is still boxes.value(0) below.
        driver.then(chooseAllScreens()).then(ModalDriver::pick(folder + QStringLiteral("/screens.json")))
            .then(ModalDriver::press(QStringLiteral("OK")));
        action("actionExportScreens")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), 20000);
        // Compared by its beginning only, because the reason after the last colon is the system's
        // own text. The check after it makes sure the refused export left no file behind.
        QVERIFY2(driver.boxes.value(0).startsWith(QStringLiteral("Export screens: Cannot write %1/screens.json: ").arg(folder)),
                 qPrintable(driver.boxes.value(0)));
        QVERIFY(!QFile::exists(folder + QStringLiteral("/screens.json")));
    }

    // A chosen view renamed while the dialog is open is exported under its new name; one deleted
    // meanwhile is said to be left out, and no empty view is written for it.
    void exportedScreensFollowWhatHappenedMeanwhile_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QStringList>("exported");
        QTest::addColumn<QStringList>("boxes");
        // In the renamed row Tanks stands where Pumps stood and no box is expected. In the deleted
        // row one view is left and one box names the missing one.
        QTest::newRow("renamed") << false << QStringList{"Main", "Tanks"} << QStringList{};
        QTest::newRow("deleted") << true << QStringList{"Main"}
                                 << QStringList{"Export screens: No longer in the project, so not exported: Pumps"};
    }

    void exportedScreensFollowWhatHappenedMeanwhile()
    {
        QFETCH(bool, deleted);
        QFETCH(QStringList, exported);
        QFETCH(QStringList, boxes);
        // Read from the gateway before anything changes: index 1 is Pumps, the second view after
        // Main. A rename keeps the root's id, so finding the same id under the name Tanks in the
        // export shows that it is the chosen view and not another one.
        const QString pumpsRoot = gw.project(QStringLiteral("Plant")).value("screens").toArray().at(1).toObject()
                                      .value("root").toObject().value("id").toString();
        const QString path = scratch.filePath(QStringLiteral("meanwhile-%1.json").arg(QTest::currentDataTag()));
        ModalDriver driver;
        // Runs while the export dialog is open, which is how the change gets between listing the
        // views and exporting them. The project is changed first, then all rows are ticked and
        // accepted, Pumps among them. A QVERIFY that fails in here leaves only the handler, so the
        // dialog would stay unanswered and the waits below would run out.
        driver.then([this, deleted](QWidget *dialog) {
            if (deleted)
                QVERIFY(window->removeView(QStringLiteral("Pumps")));
            else
                QVERIFY(window->renameView(QStringLiteral("Pumps"), QStringLiteral("Tanks")));
            chooseAllScreens()(dialog);
        });
        // The box about the missing view comes before the file picker, so its answer has to be
        // queued between the two. In the renamed row no box comes, and a spare OK in the queue
        // would be spent on the picker.
        if (deleted)
            driver.then(ModalDriver::press(QStringLiteral("OK")));
        driver.then(ModalDriver::pick(path));
        action("actionExportScreens")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 20000);
        // The path carries the row's tag, so a message from the other row cannot end this wait.
        // For the deleted row the prefix is "Exported 1 screen(s) to" followed by the path of
        // meanwhile-deleted.json.
        QTRY_VERIFY_WITH_TIMEOUT(!statusStartingWith(QStringLiteral("Exported %1 screen(s) to %2").arg(exported.size()).arg(path)).isEmpty(),
                                 20000);
        QCOMPARE(driver.boxes, boxes);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject document = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(screenNames(document), exported);
        if (!deleted)
            QCOMPARE(document.value("screens").toArray().at(1).toObject().value("root").toObject().value("id").toString(),
                     pumpsRoot);
        // Put back as it was for the tests that follow.
        if (deleted)
            window->findChild<QUndoStack *>()->undo();
        else
            QVERIFY(window->renameView(QStringLiteral("Tanks"), QStringLiteral("Pumps")));
        // Undoing or renaming back changes the open project; the gateway's copy follows with this
        // save. The last comparison proves it, as the tests below rely on Main and Pumps being
        // stored.
        window->saveProject();
        QVERIFY(savedNow());
        QCOMPARE(screenNames(gw.project(QStringLiteral("Plant"))), (QStringList{"Main", "Pumps"}));
    }

    // Properties of a view renamed while they are open go to it under its new name; for one deleted
    // meanwhile nothing is saved, and the engineer is told why.
    void viewPropertiesFollowWhatHappenedMeanwhile_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("renamed") << false << QStringList{};
        QTest::newRow("deleted") << true
                                 << QStringList{"View properties: View \"Pumps\" was removed or renamed while its "
                                                "properties were open; nothing was changed."};
    }
    void viewPropertiesFollowWhatHappenedMeanwhile()
    {
        QFETCH(bool, deleted);
        QFETCH(QStringList, boxes);
        // Tells three cases apart: the title, an invalid QVariant when the view has no title, and
        // the text in parentheses when no view has that name. Without the third, a view that is
        // gone would look like one whose title was never set.
        const auto titleOf = [this](const QString &name) -> QVariant {
            for (const QVariant &s : window->bridge()->listScreens())
                if (s.toMap().value(QStringLiteral("name")).toString() == name)
                    return s.toMap().value(QStringLiteral("popupDefaults")).toMap().value(QStringLiteral("title"));
            return QStringLiteral("(no such view)");
        };
        auto *undo = window->findChild<QUndoStack *>();
        const int steps = undo->index();
        ModalDriver driver;
        // The view is changed under the open dialog, then the title is typed and Save clicked, so
        // the dialog still knows the view as Pumps when it saves. In the renamed row the title has
        // to arrive at Tanks; in the deleted row Save brings up a box, which the extra OK below
        // answers.
        driver.then([this, deleted](QWidget *dialog) {
            if (deleted)
                QVERIFY(window->removeView(QStringLiteral("Pumps")));
            else
                QVERIFY(window->renameView(QStringLiteral("Pumps"), QStringLiteral("Tanks")));
            dialog->findChild<QLineEdit *>(QStringLiteral("popupTitle"))->setText(QStringLiteral("Pump station"));
            dialog->findChild<QPushButton *>(QStringLiteral("viewPropertiesSave"))->click();
        });
        if (deleted)
            driver.then(ModalDriver::press(QStringLiteral("OK")));
        window->editViewProperties(QStringLiteral("Pumps"));
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 20000);
        QCOMPARE(driver.boxes, boxes);
        // One level is recorded for each dialog or box: one in the renamed row and two in the
        // deleted row. All must equal the loop level of the test itself. A dialog run with exec()
        // would start an event loop of its own and be answered one level deeper.
        QCOMPARE(driver.loopLevels, QList<int>(boxes.size() + 1, QThread::currentThread()->loopLevel()));
        QCOMPARE(titleOf(QStringLiteral("Pumps")), QVariant(QStringLiteral("(no such view)")));
        if (!deleted)
            QCOMPARE(titleOf(QStringLiteral("Tanks")), QVariant(QStringLiteral("Pump station")));
        // The removal or rename, and the properties when they were applied: each its own step.
        QCOMPARE(undo->index(), steps + (deleted ? 1 : 2));
        // Put back as it was for the tests that follow.
        while (undo->index() > steps)
            undo->undo();
        // An invalid QVariant here means that Pumps exists again and has no title. If the undo
        // steps had not brought the view back, titleOf would give the text in parentheses and the
        // comparison would fail.
        QCOMPARE(titleOf(QStringLiteral("Pumps")), QVariant());
        window->saveProject();
        QVERIFY(savedNow());
        QCOMPARE(screenNames(gw.project(QStringLiteral("Plant"))), (QStringList{"Main", "Pumps"}));
    }

    // A reload while the dialog is open brings another designer's popup defaults: Save keeps them
    // and lays over them only the members changed in the dialog, and asks before replacing one that
    // both changed.
    void viewPropertiesSaveOnlyWhatTheDialogChanged()
    {
        const auto pumps = [this] {
            for (const QVariant &s : window->bridge()->listScreens())
                if (s.toMap().value(QStringLiteral("name")).toString() == QLatin1String("Pumps"))
                    return s.toMap();
            return QVariantMap{};
        };
        // Plays the reload: takes the view as it is now, replaces its popup defaults as a whole
        // and stores it through the bridge, past the open dialog. A member left out of defaults is
        // therefore gone from the project afterwards.
        const auto reloadWith = [this, pumps](const QVariantMap &defaults) {
            QVariantMap view = pumps();
            view.insert(QStringLiteral("popupDefaults"), defaults);
            window->bridge()->upsertScreen(view);
        };
        auto *undo = window->findChild<QUndoStack *>();
        const int steps = undo->index();
        ModalDriver driver;
        // The dialog changes only the title, and the reload brings width 640 and modal but no
        // title. No member was changed on both sides, so Save has to put the three together
        // without asking.
        driver.then([this, reloadWith](QWidget *dialog) {
            dialog->findChild<QLineEdit *>(QStringLiteral("popupTitle"))->setText(QStringLiteral("Pump station"));
            reloadWith({{"width", 640}, {"modal", true}});
            // The click is queued, not made directly: it runs from the event loop after this
            // handler has returned, so Save does not run inside the driver's own call and a box it
            // opens can be answered as a separate step.
            QMetaObject::invokeMethod(dialog->findChild<QPushButton *>(QStringLiteral("viewPropertiesSave")), "click",
                                      Qt::QueuedConnection);
        });
        window->editViewProperties(QStringLiteral("Pumps"));
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 20000);
        QVERIFY(driver.boxes.isEmpty());
        QCOMPARE(pumps().value(QStringLiteral("popupDefaults")).toMap(),
                 (QVariantMap{{"title", "Pump station"}, {"width", 640}, {"modal", true}}));

        // Both changed the width: Replace stores the dialog's.
        driver.then([reloadWith](QWidget *dialog) {
            // The dialog opened with width 640 and sets 800, while the reload stores 500, so both
            // sides moved away from the same starting value. The height of 300 comes from the
            // reload alone, and the title is the same on both sides. Width is thus the one member
            // to ask about.
            dialog->findChild<QSpinBox *>(QStringLiteral("popupWidth"))->setValue(800);
            reloadWith({{"title", "Pump station"}, {"width", 500}, {"height", 300}, {"modal", true}});
            QMetaObject::invokeMethod(dialog->findChild<QPushButton *>(QStringLiteral("viewPropertiesSave")), "click",
                                      Qt::QueuedConnection);
        })
            .then(ModalDriver::press(QStringLiteral("Replace")));
        window->editViewProperties(QStringLiteral("Pumps"));
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 20000);
        QCOMPARE(driver.boxes.size(), 1);
        // The names in conflict stand in a paragraph of their own, so the blank lines around
        // "width" prove that height, title and modal are not listed with it. After Replace the
        // width is the dialog's 800, and the height stays the reload's 300.
        QVERIFY2(driver.boxes.first().contains(QStringLiteral("\n\nwidth\n\n")), qPrintable(driver.boxes.first()));
        QCOMPARE(pumps().value(QStringLiteral("popupDefaults")).toMap(),
                 (QVariantMap{{"title", "Pump station"}, {"width", 800}, {"height", 300}, {"modal", true}}));
        // Put back as it was for the tests that follow.
        while (undo->index() > steps)
            undo->undo();
        // The reloads wrote their defaults straight through the bridge, so the undo loop is not
        // relied on to take them back. The key is removed from the view itself, which leaves Pumps
        // without popup defaults as the tests after this one find it.
        window->bridge()->upsertScreen([&] {
            QVariantMap view = pumps();
            view.remove(QStringLiteral("popupDefaults"));
            return view;
        }());
        window->saveProject();
        QVERIFY(savedNow());
    }

    // The gateway stores each view as a file named after it and refuses two whose names differ only
    // in case: such a view comes in renamed, and the project is saved.
    void aViewNamedInAnotherCaseIsRenamed()
    {
        const QString path = scratch.filePath(QStringLiteral("other-case.json"));
        QVERIFY(writeFile(path, QJsonDocument(QJsonObject{{"schemaVersion", 5}, {"screens", QJsonArray{screen("main", "root-case")}}})
                                    .toJson()));
        // The list in before comes from the gateway, so a save still in flight has to finish
        // first.
        QVERIFY(savedNow());
        const QStringList before = screenNames(gw.project(QStringLiteral("Plant")));
        QVERIFY(before.contains(QStringLiteral("Main")));
        ModalDriver driver;
        // Only the picker is answered. "main" and "Main" are different strings, so this is no
        // question about an existing name, and a box asking one would show up in driver.boxes and
        // fail the check below.
        driver.then(ModalDriver::pick(path));
        action("actionImportScreens")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(status->seen(QStringLiteral("Imported 1 screen (1 renamed).")), 20000);
        QVERIFY(savedNow());
        QVERIFY2(driver.boxes.isEmpty(), qPrintable(driver.boxes.join(QLatin1Char('\n'))));
        // "main" meets the project's "Main", which differs only in case, and becomes "main_2". It
        // is added after the views that were there and becomes the one shown. No saveProject call
        // was made, so the import has to have stored it by itself, and the undo below likewise.
        QCOMPARE(screenNames(gw.project(QStringLiteral("Plant"))), before + QStringList{QStringLiteral("main_2")});
        QCOMPARE(window->currentViewName(), QStringLiteral("main_2"));
        // Taken back, the project is as it was, on the gateway too.
        action("actionUndo")->trigger();
        QVERIFY(savedNow());
        QCOMPARE(screenNames(gw.project(QStringLiteral("Plant"))), before);
    }

    // Named queries are stored by name too: one that differs from the project's only in case is
    // refused in a box and nothing changes, asked about or not.
    void aQueryNamedInAnotherCaseIsRefused()
    {
        const auto queries = [](const QStringList &names) {
            QJsonArray list;
            for (const QString &name : names)
                list.append(QJsonObject{{"name", name}, {"sql", "select 1"}});
            return QString::fromUtf8(QJsonDocument(QJsonObject{{"schemaVersion", 5}, {"namedQueries", list}}).toJson());
        };
        // Adds to the queries the project already has and writes the whole list back, because the
        // field is set as one value: a list with just the new query would drop the others.
        QVariantList held = window->bridge()->latestProjectScreens().value(QStringLiteral("namedQueries")).toList();
        held.append(QVariantMap{{"name", "Level probe"}, {"sql", "select 1"}});
        window->bridge()->setActiveProjectField(QStringLiteral("namedQueries"), held);
        window->bridge()->saveProjectScreens();
        QVERIFY(savedNow());
        const auto refusal = [](const char *imported, const char *other) {
            return QStringLiteral("Paste named queries: Nothing was imported: \"%1\" and \"%2\" differ only in case — the "
                                  "gateway stores each named query as a file named after it and cannot keep both. Rename one "
                                  "and import again.")
                .arg(QLatin1String(imported), QLatin1String(other));
        };
        // The middle list holds the answers given before the final refusal. In the first case
        // "level probe" clashes with the project's "Level probe" and is refused at once. In the
        // second, "Level probe" matches exactly and is asked about, and after Overwrite the
        // paste's own second entry still clashes with its first, so the two names appear in the
        // other order.
        const QList<std::tuple<QStringList, QStringList, QString>> cases{
            {{"level probe"}, {}, refusal("level probe", "Level probe")},
            // The exact namesake asks first; overwriting it would still bring in its twin.
            {{"Level probe", "level probe"}, {QStringLiteral("Overwrite")}, refusal("Level probe", "level probe")},
        };
        for (const auto &[names, answers, shown] : cases) {
            const QByteArray before = stored();
            ModalDriver driver;
            for (const QString &answer : answers)
                driver.then(ModalDriver::press(answer));
            driver.then(ModalDriver::press(QStringLiteral("OK")));
            QApplication::clipboard()->setText(queries(names));
            action("actionImportClipboard_namedQueries")->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 30000);
            // One box for each question answered plus the refusal: one in the first case and two
            // in the second. The refusal comes last, and even after Overwrite was chosen the
            // stored project is the same byte for byte.
            QCOMPARE(driver.boxes.size(), answers.size() + 1);
            QCOMPARE(driver.boxes.last(), shown);
            QVERIFY(!window->isWindowModified());
            QCOMPARE(stored(), before);
        }
    }

    // The gateway stores each alarm pipeline as a file named after its id: a hand-made one without
    // an id, or with one the project holds in another case, comes in under a fresh id and is saved.
    void pipelinesComeInUnderIdsTheGatewayStores()
    {
        const auto pipelines = [](const QJsonArray &list) {
            return QString::fromUtf8(QJsonDocument(QJsonObject{{"schemaVersion", 5}, {"pipelines", list}}).toJson());
        };
        // The id "flood" is not taken yet and is kept as written. It has to be stored before the
        // second paste, whose "FLOOD" is meant to clash with it.
        QApplication::clipboard()->setText(pipelines({QJsonObject{{"name", "Cased one"}, {"id", "flood"}, {"nodes", QJsonArray{}}}}));
        action("actionImportClipboard_pipelines")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(status->seen(QStringLiteral("Imported 1 alarm pipeline.")), 30000);
        QVERIFY(savedNow());
        // Two ways to get a new id in one paste: "FLOOD" differs from "flood" only in case and
        // becomes "FLOOD-2", and the second pipeline has no id at all. Both count, which makes the
        // "2 given a new internal id" in the message.
        QApplication::clipboard()->setText(pipelines({QJsonObject{{"name", "Cased two"}, {"id", "FLOOD"}, {"nodes", QJsonArray{}}},
                                                      QJsonObject{{"name", "Hand made"}, {"nodes", QJsonArray{}}}}));
        action("actionImportClipboard_pipelines")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(status->seen(QStringLiteral("Imported 2 alarm pipelines (2 given a new internal id).")), 30000);
        QVERIFY(savedNow());
        // Looked up by name, so the check does not depend on the order in which the gateway
        // returns the pipelines. The exact id made for "Hand made" cannot be known beforehand, so
        // only its length is compared.
        QHash<QString, QString> ids;
        const QJsonObject section = gw.project(QStringLiteral("Plant")).value("alarmPipelines").toObject();
        for (const QJsonValue &entry : section.value("pipelines").toArray())
            ids.insert(entry.toObject().value("name").toString(), entry.toObject().value("id").toString());
        QCOMPARE(ids.value("Cased one"), QStringLiteral("flood"));
        QCOMPARE(ids.value("Cased two"), QStringLiteral("FLOOD-2"));
        QVERIFY2(ids.value("Hand made").size() == 36, qPrintable(ids.value("Hand made")));
        QVERIFY(log->contains(QStringLiteral("[TessanMainWindow] Import reassigned id — Cased two: FLOOD → FLOOD-2")));
    }

    void importRenamesWhatExists()
    {
        const QString path = scratch.filePath(QStringLiteral("incoming.json"));
        // One view whose name exists and one whose name does not. Answering Rename turns Main into
        // Main_2 and leaves New alone, hence "2 screens (1 renamed)".
        const QJsonObject file{{"schemaVersion", 5}, {"screens", QJsonArray{screen("Main", "root-x"), screen("New", "root-y")}}};
        QVERIFY(writeFile(path, QJsonDocument(file).toJson()));
        ModalDriver driver;
        driver.then(ModalDriver::pick(path)).then(ModalDriver::press(QStringLiteral("Rename")));
        action("actionImportScreens")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(status->seen(QStringLiteral("Imported 2 screens (1 renamed).")), 20000);
        // A recorded box is its title, a colon and its text, so the part before the first colon is
        // the title.
        QCOMPARE(driver.boxes.value(0).section(QLatin1Char(':'), 0, 0), QStringLiteral("Screen name collisions"));
        QVERIFY(savedNow());
        // Both views follow the old ones in the order of the file, and the last one imported is
        // the one shown. They are not taken back, so the tests from here on find four views in
        // Plant.
        QCOMPARE(screenNames(gw.project(QStringLiteral("Plant"))), (QStringList{"Main", "Pumps", "Main_2", "New"}));
        QCOMPARE(window->currentViewName(), QStringLiteral("New"));
        QVERIFY(log->contains(QStringLiteral("[TessanMainWindow] Imported screens from")));
    }

    // The boxes an import opens once its source was read open without waiting; the answer is
    // taken when the box closes, at the depth the test itself runs.
    void importBoxesOpenWithoutWaiting_data()
    {
        QTest::addColumn<QString>("source");   // a screen file's text, or "paste:" and the clipboard's
        QTest::addColumn<QString>("earlier");  // pasted first, without a question
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("outcome");
        const auto text = [](const QJsonObject &object) { return QString::fromUtf8(QJsonDocument(object).toJson()); };
        const QString query = text({{"schemaVersion", 5},
                                    {"namedQueries", QJsonArray{QJsonObject{{"name", "Depth check"}, {"sql", "select 1"}}}}});
        // An empty outcome means that no status message is awaited. "[1]" is valid JSON, so this
        // row gets past the parser and is refused for what it contains.
        QTest::newRow("screen file refused") << QStringLiteral("[1]") << QString() << QStringLiteral("OK")
                                             << QStringLiteral("Import screen") << QString();
        QTest::newRow("screen names collide")
            << text({{"schemaVersion", 5}, {"screens", QJsonArray{screen("Main", "root-depth")}}}) << QString()
            << QStringLiteral("Cancel") << QStringLiteral("Screen name collisions") << QStringLiteral("Import canceled.");
        QTest::newRow("paste refused") << QStringLiteral("paste:[1,2]") << QString() << QStringLiteral("OK")
                                       << QStringLiteral("Paste named queries") << QString();
        // The same text is pasted twice: the first time it is new and goes in without a question,
        // the second time its name is there already and the box comes up.
        QTest::newRow("pasted names collide") << QStringLiteral("paste:") + query << query << QStringLiteral("Cancel")
                                              << QStringLiteral("Named queries already exist")
                                              << QStringLiteral("Import canceled — nothing changed.");
    }

    void importBoxesOpenWithoutWaiting()
    {
        QFETCH(QString, source);
        QFETCH(QString, earlier);
        QFETCH(QString, button);
        QFETCH(QString, box);
        QFETCH(QString, outcome);
        if (!earlier.isEmpty()) {
            QApplication::clipboard()->setText(earlier);
            action("actionImportClipboard_namedQueries")->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(savedNow() && status->seen(QStringLiteral("Imported 1 named query.")), 30000);
        }
        // Taken after the earlier paste was saved. Taken before it, the snapshot would lack the
        // query that paste adds, and the comparison at the end would fail.
        const QByteArray before = stored();
        ModalDriver driver;
        driver.then(ModalDriver::press(button));
        if (source.startsWith(QLatin1String("paste:"))) {
            // The marker "paste:" is six characters long; what follows it is the clipboard text.
            QApplication::clipboard()->setText(source.mid(6));
            action("actionImportClipboard_namedQueries")->trigger();
        } else {
            const QString path = scratch.filePath(QStringLiteral("depth.json"));
            QVERIFY(writeFile(path, source.toUtf8()));
            // Called with the path directly instead of through the action, so no file picker comes
            // up. The box under test is then the only modal, which is why one answer, one box and
            // one loop level are expected.
            window->importScreensFromFile(path);
        }
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 30000);
        QCOMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes.value(0).section(QLatin1Char(':'), 0, 0), box);
        QCOMPARE(driver.loopLevels, QList<int>{QThread::currentThread()->loopLevel()});
        if (!outcome.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(status->seen(outcome), 30000);
        // Holds for the refused rows and for the cancelled ones: neither the open project nor the
        // stored one may have changed.
        QVERIFY(!window->isWindowModified());
        QCOMPARE(stored(), before);
    }

    // The screen and resource readers quote what they refuse (a screen's name, the keys they found):
    // however long, the box shows 20 lines of 500 characters of it at most.
    void aRefusedFileIsShownCut_data()
    {
        QTest::addColumn<QString>("source"); // a screen file's text, or "paste:" and the clipboard's
        QTest::addColumn<QString>("opening");
        const auto text = [](const QJsonObject &object) {
            return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
        };
        // Breaks both limits at once: a first line of 100000 characters, then 5000 more lines.
        // Cutting only long lines, or only the number of lines, would still leave a box far too
        // large.
        const QString hostile = QString(100000, u'h') + QStringLiteral("\nline").repeated(5000);
        QTest::newRow("screen file")
            << text({{"schemaVersion", 5}, {"screens", QJsonArray{QJsonObject{{"name", hostile}}}}})
            << QStringLiteral("Import screen: Refusing to import — the file failed validation:\n\nEntry 1 (\"hhh");
        // Here the overlong text is a key of the object rather than a value, since the refusal
        // lists the keys it found.
        QTest::newRow("named queries pasted")
            << QStringLiteral("paste:") + text({{hostile, 1}})
            << QStringLiteral("Paste named queries: The clipboard's JSON object has no \"name\" field");
    }
    void aRefusedFileIsShownCut()
    {
        QFETCH(QString, source);
        QFETCH(QString, opening);
        const QByteArray before = stored();
        ModalDriver driver;
        driver.then(ModalDriver::press());
        if (source.startsWith(QLatin1String("paste:"))) {
            QApplication::clipboard()->setText(source.mid(6));
            action("actionImportClipboard_namedQueries")->trigger();
        } else {
            const QString path = scratch.filePath(QStringLiteral("hostile.json"));
            QVERIFY(writeFile(path, source.toUtf8()));
            window->importScreensFromFile(path);
        }
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 30000);
        QCOMPARE(driver.boxes.size(), 1);
        const QString shown = driver.boxes.first();
        // On failure just the first 200 characters are printed, so a box that was not cut does not
        // flood the test output.
        QVERIFY2(shown.startsWith(opening), qPrintable(shown.left(200)));
        // The limits are a little wider than the 20 lines of 500 characters allowed for the quoted
        // part, as the recorded text also holds the box's title and its own words.
        VERIFY_SHOWN_CUT(shown, 21, 600);
        QVERIFY(!window->isWindowModified());
        QCOMPARE(stored(), before);
    }

    // An import's box deleted unanswered still ends its turn: the next import in line asks.
    void aBoxGoneUnansweredEndsItsTurn()
    {
        const QString path = scratch.filePath(QStringLiteral("gone.json"));
        QVERIFY(writeFile(path, QByteArrayLiteral("[1]")));
        ModalDriver driver;
        // The first box is destroyed without a button being pressed, the second is answered in the
        // usual way. Both answers are queued now, since the driver hands them out in the order the
        // boxes appear.
        driver.then([](QWidget *box) { box->deleteLater(); }).then(ModalDriver::press());
        window->importScreensFromFile(path);
        QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), 1, 30000);
        // The second import must not begin while the first box is still up. If the deleted box had
        // kept its turn, the second import would wait behind it, no box would come, and the wait
        // after it would run out.
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 30000);
        window->importScreensFromFile(path);
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 30000);
        QCOMPARE(driver.boxes.size(), 2);
        QCOMPARE(driver.boxes.value(1).section(QLatin1Char(':'), 0, 0), QStringLiteral("Import screen"));
    }

    void refusedFilesChangeNothing()
    {
        // One byte over the limit: refused before it is read.
        const QString large = scratch.filePath(QStringLiteral("large.json"));
        {
            // The inner block closes the file before the import looks at it. 33554433 is 32 × 1024
            // × 1024 plus 1, and resize gives the file that length without writing the content.
            // The message says 32 MB for both size and limit because the extra byte is lost in
            // rounding.
            QFile file(large);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(33554433));
        }
        QCOMPARE(refusedImport(large),
                 QStringLiteral("Import screen: large.json is 32 MB, over the 32 MB import limit — this is almost certainly "
                                "not a Ostrel JSON export."));

        const QString newer = scratch.filePath(QStringLiteral("newer.json"));
        QVERIFY(writeFile(newer, QJsonDocument(QJsonObject{{"schemaVersion", 6}, {"screens", QJsonArray{screen("Later", "r")}}})
                                     .toJson()));
        QCOMPARE(refusedImport(newer),
                 QStringLiteral("Import screen: The file was exported by a NEWER version of Ostrel (schema 6; this build "
                                "understands up to 5). Importing it here would silently drop the fields this build does not "
                                "know about. Upgrade Ostrel, or re-export from a build at or below schema 5."));

        // A view that shows itself is drawn without end: refused whole, naming the loop.
        const QString loop = scratch.filePath(QStringLiteral("loop.json"));
        // Qt's JSON objects are values, so the root is copied out, changed and put back. Its one
        // child embeds the view "Solo", which is also the name of the view holding it, and that
        // makes the loop "Solo → Solo" in the message.
        QJsonObject solo = screen("Solo", "root-solo");
        QJsonObject soloRoot = solo.value("root").toObject();
        soloRoot.insert("children", QJsonArray{QJsonObject{{"id", "embed-solo"}, {"type", "embedded-view"}, {"x", 0}, {"y", 0},
                                                           {"width", 200}, {"height", 100},
                                                           {"props", QJsonObject{{"viewName", "Solo"}}}}});
        solo.insert("root", soloRoot);
        QVERIFY(writeFile(loop, QJsonDocument(QJsonObject{{"schemaVersion", 5}, {"screens", QJsonArray{solo}}}).toJson()));
        QCOMPARE(refusedImport(loop),
                 QStringLiteral("Import screen: Refusing to import — \"Solo\" would show itself (Solo → Solo): a view cannot "
                                "be embedded in itself.\n\nNothing was imported."));

        // The schema is the current one and the array is empty, so neither version nor content can
        // be the reason: the "tags" key alone marks the file as another kind of export.
        const QString tags = scratch.filePath(QStringLiteral("tags.json"));
        QVERIFY(writeFile(tags, QJsonDocument(QJsonObject{{"schemaVersion", 5}, {"tags", QJsonArray{}}}).toJson()));
        QCOMPARE(refusedImport(tags),
                 QStringLiteral("Import screen: This file's top-level \"tags\" key is a tags export, not a screen export. "
                                "Import Screen from JSON only reads a single screen object or a {\"screens\": [...]} file."));
    }

    // A component the canvas and the browser page cannot draw or align is refused at import as at
    // Paste JSON, the message naming the field.
    void malformedComponentFilesAreRefused()
    {
        const QString prefix = QStringLiteral("Import screen: Refusing to import — the file failed validation:\n\n");
        // Entries and children are counted from 1: the bad label in the second file is child 1 of
        // the group that is child 2 of the second screen. A file holding a single screen object is
        // reported as entry 1 too. In the last file each of the 70 characters is replaced by a
        // piece that opens an object and an array, which makes 140 levels from the groups alone,
        // over the limit of 126.
        const QList<std::pair<QByteArray, QString>> files{
            {R"({"name":"Odd","root":{"type":"coordinate","width":"1280","children":[]}})",
             QStringLiteral("Entry 1 (\"Odd\"): in \"root\": \"width\" is present but is not a number.")},
            {R"({"screens":[{"name":"Fine","root":{"type":"coordinate","children":[]}},)"
             R"({"name":"Odd","root":{"type":"coordinate","children":[{"type":"label","x":10},{"type":"group",)"
             R"("children":[{"type":"label","props":"text"}]}]}}]})",
             QStringLiteral("Entry 2 (\"Odd\"): in \"root\": Child 2: Child 1: \"props\" is present but is not an object.")},
            {R"({"name":"Odd","root":{"type":"coordinate","children":[{"type":"label","messageHandlers":{}}]}})",
             QStringLiteral("Entry 1 (\"Odd\"): in \"root\": Child 1: \"messageHandlers\" is present but is not an array.")},
            // Taken in, it would keep every later save of the project from being stored.
            {QByteArrayLiteral(R"({"name":"Odd","root":{"type":"coordinate","children":[)")
                 + QByteArray(70, '{').replace("{", R"({"type":"group","children":[)")
                 + QByteArray(70, '|').replace("|", "]}") + "]}}",
             QStringLiteral("Entry 1 (\"Odd\"): it nests more than 126 levels deep, which a project cannot hold.")},
        };
        for (qsizetype i = 0; i < files.size(); ++i) {
            const QString path = scratch.filePath(QStringLiteral("malformed-%1.json").arg(i));
            QVERIFY(writeFile(path, files.at(i).first));
            QCOMPARE(refusedImport(path), prefix + files.at(i).second);
        }
    }

    // The file is read on a worker: a project opened meanwhile does not get its views.
    void importGoesOnlyIntoTheProjectItWasAskedIn()
    {
        const QString path = scratch.filePath(QStringLiteral("late.json"));
        QVERIFY(writeFile(path, QJsonDocument(screen("Latecomer", "root-late")).toJson()));
        QVERIFY(savedNow());
        // Both projects are recorded, because two things could go wrong: the views could land in
        // Child, or the import could still change Plant.
        const QByteArray plant = stored(), child = gw.gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/Child")).body;
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        {
            PoolHold pool;
            ModalDriver driver;
            // The pool is held just before the file is chosen, so the read started by that choice
            // cannot finish. PoolHold lives until the end of the block, which puts the switch to
            // Child ahead of the end of the read.
            driver.then([&pool, path](QWidget *dialog) {
                pool.hold();
                ModalDriver::pick(path)(dialog);
            });
            action("actionImportScreens")->trigger();
            // The file is asked for without waiting: chosen once the picker is up.
            QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 30000);
            QVERIFY(windowtest::switchedTo(window.get(), QStringLiteral("Child")));
        }
        QVERIFY(complete.wait(60000));
        QTRY_VERIFY_WITH_TIMEOUT(log->contains(QStringLiteral("Screen import dropped")) || window->isWindowModified()
                                     || !statusStartingWith(QStringLiteral("Imported")).isEmpty(),
                                 30000);
        QVERIFY(log->contains(QStringLiteral("Screen import dropped")));
        // The open project is searched as well as the stored one, since a view taken in but not
        // yet saved would show only here.
        QVERIFY(!screenNames(QJsonObject::fromVariantMap(window->bridge()->latestProjectScreens())).contains("Latecomer"));
        QCOMPARE(gw.gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/Child")).body, child);
        QCOMPARE(stored(), plant);
        // Later tests expect Plant to be open, so this one goes back and waits for the page as
        // initTestCase did.
        QVERIFY(windowtest::switchedTo(window.get(), QStringLiteral("Plant")));
        QVERIFY(complete.wait(60000));
        QVERIFY(waitForStandIn(window.get()));
    }

    // The other resource kinds too, from a file and from the clipboard: each is asked for in one
    // project, the other opens while the source is read, and neither changes.
    void resourceImportsGoOnlyIntoTheProjectTheyWereAskedIn()
    {
        // The key serves three ends: the member of the imported file, the last part of the
        // action's name and the name of the file on disk. The second member is the wording with
        // which the log message begins.
        struct Case {
            const char *key;
            const char *what;
            bool fromFile;
            QJsonObject document;
        };
        const QList<Case> cases{
            {"namedQueries", "Named queries", true,
             {{"namedQueries", QJsonArray{QJsonObject{{"name", "Late query"}, {"sql", "select 1"}}}}}},
            {"pipelines", "Alarm pipelines", true, {{"pipelines", QJsonArray{QJsonObject{{"name", "Late pipeline"}, {"nodes", QJsonArray{}}}}}}},
            {"reports", "Reports", true, {{"reports", QJsonArray{QJsonObject{{"name", "Late report"}}}}}},
            {"scripts", "Event scripts", true,
             {{"scripts", QJsonArray{QJsonObject{{"name", "Late script"}, {"type", "startup"}, {"body", "pass"}}}}}},
            {"projectScripts", "Project scripts", true, {{"projectScripts", QJsonArray{QJsonObject{{"name", "late"}, {"body", "x = 1"}}}}}},
            {"reports", "Reports", false, {{"reports", QJsonArray{QJsonObject{{"name", "Late pasted report"}}}}}},
        };
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        const auto project = [this](const QString &name) {
            return gw.gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/") + name).body;
        };
        for (const Case &c : cases) {
            const QString key = QString::fromLatin1(c.key);
            QVERIFY(savedNow());
            // Each round asks in the project where the previous one ended, so the direction
            // alternates between Plant and Child. With six cases the last round ends in Plant; the
            // block after the loop matters when the number of cases is odd.
            const QString from = window->bridge()->activeProjectName();
            const QString to = from == QLatin1String("Plant") ? QStringLiteral("Child") : QStringLiteral("Plant");
            const QByteArray askedIn = project(from), other = project(to);
            // The case is const, so the schema number is added to a copy.
            QJsonObject document = c.document;
            document.insert("schemaVersion", 5);
            const QByteArray json = QJsonDocument(document).toJson();
            // Outlives the read: a question the import asks in the wrong project is turned down.
            ModalDriver driver;
            {
                PoolHold pool;
                if (c.fromFile) {
                    const QString path = scratch.filePath(QStringLiteral("late-%1.json").arg(key));
                    QVERIFY(writeFile(path, json));
                    driver.then([&pool, path](QWidget *dialog) {
                        pool.hold();
                        ModalDriver::pick(path)(dialog);
                    });
                    action(qPrintable(QStringLiteral("actionImportFile_") + key))->trigger();
                    // The file is asked for without waiting: chosen once the picker is up.
                    QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 30000);
                } else {
                    QApplication::clipboard()->setText(QString::fromUtf8(json));
                    // A paste has no picker to hook into, so the pool is held directly before the
                    // action is triggered.
                    pool.hold();
                    action(qPrintable(QStringLiteral("actionImportClipboard_") + key))->trigger();
                }
                QVERIFY(windowtest::switchedTo(window.get(), to));
            }
            QVERIFY(complete.wait(60000));
            QVERIFY(waitForStandIn(window.get()));
            // Ends in "file" or "clipboard", so the two rounds for reports look for different
            // lines and the earlier one cannot stand in for the later.
            const QString dropped = QStringLiteral("%1 import dropped: the project switched while the %2 was read:")
                                        .arg(QString::fromLatin1(c.what), c.fromFile ? QStringLiteral("file") : QStringLiteral("clipboard"));
            QTRY_VERIFY_WITH_TIMEOUT(log->contains(dropped) || window->isWindowModified()
                                         || !statusStartingWith(QStringLiteral("Imported 1")).isEmpty(),
                                     30000);
            QVERIFY2(log->contains(dropped), qPrintable(dropped));
            QVERIFY2(driver.boxes.isEmpty(), qPrintable(driver.boxes.join(QLatin1Char('\n'))));
            QVERIFY(savedNow());
            QCOMPARE(project(to), other);
            QCOMPARE(project(from), askedIn);
        }
        if (window->bridge()->activeProjectName() != QLatin1String("Plant")) {
            QVERIFY(windowtest::switchedTo(window.get(), QStringLiteral("Plant")));
            QVERIFY(complete.wait(60000));
            QVERIFY(waitForStandIn(window.get()));
        }
    }

    // A script handed to an outside editor belongs to the project it came from: saved there after
    // another project opened, it does not land in that project's script of the same name.
    void anExternalSaveGoesOnlyIntoTheProjectItCameFrom()
    {
        const auto project = [this](const QString &name) {
            return gw.gateway.call(QStringLiteral("GET"), QStringLiteral("/api/projects/") + name).body;
        };
        // Child is not open, so its script is sent straight to the gateway. Dividing the status by
        // 100 accepts any 2xx answer. Both projects then have a script called "helpers" with
        // different bodies, which would make a save that landed in the wrong one visible.
        QJsonObject child = gw.project(QStringLiteral("Child"));
        child.insert("projectScripts", QJsonArray{QJsonObject{{"name", "helpers"}, {"body", "child = 1\n"}}});
        QCOMPARE(gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Child"), child).status / 100, 2);
        QVERIFY(window->bridge()->upsertProjectScript({{"name", "helpers"}, {"body", "plant = 1\n"}}));
        window->bridge()->saveProjectScreens();
        QVERIFY(savedNow());

        window->openScript(true, QStringLiteral("helpers"));
        QString path;
        openInRecordingEditor(QStringLiteral("helpers"), QString(), path);
        // A failed check inside the helper returns only from the helper. Without this, the test
        // would go on with an empty path.
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(path.endsWith(QLatin1String(".py")), qPrintable(path));

        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        QVERIFY(windowtest::switchedTo(window.get(), QStringLiteral("Child")));
        QVERIFY(complete.wait(60000));
        QVERIFY(waitForStandIn(window.get()));
        QVERIFY(savedNow());
        // Recorded after the switch has settled and before the file is touched, so whatever
        // differs later comes from the outside save.
        const QByteArray plant = stored(), before = project(QStringLiteral("Child"));
        // Saved as editors do: a new file renamed over the old.
        QVERIFY(writeFile(path + QStringLiteral(".new"), "from outside\n"));
        // std::rename replaces a file that exists here, while QFile::rename refuses to. The
        // watched path therefore gets a new file in one step, without a moment in which it is
        // missing or half written.
        QCOMPARE(std::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(), QFile::encodeName(path).constData()), 0);
        // Waits for either result, dropped or saved, so a wrong save ends the wait at once instead
        // of using up the 30 seconds. The check after it decides which of the two it was.
        QTRY_VERIFY_WITH_TIMEOUT(log->contains(QStringLiteral("External save dropped"))
                                     || status->seen(QStringLiteral("Project script \"helpers\" saved from external editor.")),
                                 30000);
        QVERIFY(log->contains(QStringLiteral("External save dropped")));
        QVERIFY(savedNow());
        QCOMPARE(project(QStringLiteral("Child")), before);
        QCOMPARE(stored(), plant);
        QVERIFY(windowtest::switchedTo(window.get(), QStringLiteral("Plant")));
        QVERIFY(complete.wait(60000));
        QVERIFY(waitForStandIn(window.get()));
    }

    // A save in the outside editor is one step of the scripts' history, as a typed edit is undone:
    // undone, the script and the gateway's copy have the text from before; redone, the outside text.
    void anExternalSaveIsOneUndoStep()
    {
        // Collects the script's body from the open document and then from the gateway, so two
        // equal entries mean that both agree. A side without the script adds nothing, and the
        // shorter list fails the comparison.
        const auto bodies = [this] {
            QStringList out;
            for (const QJsonObject &project : {activeProjectObject(window->bridge()->document(), window->bridge()->activeProjectName()),
                                               gw.project(QStringLiteral("Plant"))})
                for (const QJsonValue &entry : project.value("projectScripts").toArray())
                    if (entry.toObject().value("name").toString() == QLatin1String("undoable"))
                        out << entry.toObject().value("body").toString();
            return out;
        };
        QVERIFY(window->bridge()->upsertProjectScript({{"name", "undoable"}, {"body", "before = 1\n"}}));
        window->bridge()->saveProjectScreens();
        QVERIFY(savedNow());
        QString path;
        // The tag gives this test its own recording files. The previous test left handed.txt
        // behind, and without a tag the wait for that name would be met before the new editor had
        // run.
        openInRecordingEditor(QStringLiteral("undoable"), QStringLiteral("-undoable"), path);
        if (QTest::currentTestFailed())
            return;

        // Asked for by name, since scripts have a history of their own; the tests above that take
        // back view changes use the stack found without a name.
        auto *stack = window->findChild<QUndoStack *>(QStringLiteral("scriptUndoStack"));
        QVERIFY(stack);
        const int steps = stack->index();
        const QString saved = QStringLiteral("Project script \"undoable\" saved from external editor.");
        // Counts how often the message is there already, so the wait below asks for one more and
        // not just for its presence.
        const qsizetype seen = status->messages.count(saved);
        QVERIFY(writeFile(path + QStringLiteral(".new"), "outside = 2\n"));
        QCOMPARE(std::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(), QFile::encodeName(path).constData()), 0);
        QTRY_VERIFY_WITH_TIMEOUT(status->messages.count(saved) > seen, 30000);
        QVERIFY(savedNow());
        QCOMPARE(bodies(), (QStringList{"outside = 2\n", "outside = 2\n"}));
        QCOMPARE(stack->index(), steps + 1);
        QCOMPARE(stack->undoText(), QStringLiteral("External save of project script \"undoable\""));
        // No saveProject call follows the undo or the redo: the gateway's copy has to follow each
        // of them without one, and savedNow waits until it has.
        stack->undo();
        QVERIFY(savedNow());
        QCOMPARE(bodies(), (QStringList{"before = 1\n", "before = 1\n"}));
        stack->redo();
        QVERIFY(savedNow());
        QCOMPARE(bodies(), (QStringList{"outside = 2\n", "outside = 2\n"}));
    }

    void updateCheckComparesTheHostedInstaller()
    {
        // The version the application reports as its own, which the second box repeats as "you
        // have 2.4.0".
        QCoreApplication::setApplicationVersion(QStringLiteral("2.4.0"));
        ModalDriver driver;
        driver.then(ModalDriver::press(QStringLiteral("OK")));
        action("actionCheckUpdates")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), 20000);
        QCOMPARE(driver.boxes.value(0), QStringLiteral("Check for updates: Kestor does not have a Tessan installer available "
                                                       "to compare against (nothing hosted for \"linux\")."));

        const QString folder = gw.gateway.dataDir() + QStringLiteral("/downloads/tessan/linux");
        QVERIFY(QDir().mkpath(folder));
        // The version is written with a Windows line end. The message expected below has "2.5.0"
        // followed directly by a space, so the line end must have been taken off on the way.
        QVERIFY(writeFile(folder + QStringLiteral("/version.txt"), "2.5.0\r\n"));
        QVERIFY(writeFile(folder + QStringLiteral("/ostrel-tessan-2.5.0-x86_64.tar.gz"), QByteArray(4096, 'i')));
        driver.then(ModalDriver::press(QStringLiteral("OK")));
        action("actionCheckUpdates")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), 20000);
        // The same driver goes on recording, so the first answer stays at index 0 and this one is
        // at index 1.
        QCOMPARE(driver.boxes.value(1), QStringLiteral("Check for updates: A newer version of Ostrel Tessan is available: 2.5.0 "
                                                       "(you have 2.4.0).\n\nDownload it from the KestorHub Downloads section."));
        QVERIFY(status->seen(QStringLiteral("Checking Kestor for a newer Tessan build…")));
        // Shown from the gateway's answer, each box is answered where the test runs, not in a loop of its own.
        QCOMPARE(driver.loopLevels, QList<int>(2, QThread::currentThread()->loopLevel()));
    }

    // With no outside editor to be found its setup is asked for first, where the test runs, not in a
    // loop of its own; cancelled, nothing opens.
    void externalEditorSetupWaitsForNothing()
    {
        // Both the setting and PATH are shared with the rest of the process. The guard restores
        // them even when a check below returns early; otherwise later tests would find no
        // programs.
        const QString previous = externalEditorPath();
        const QByteArray path = qgetenv("PATH");
        const auto restore = qScopeGuard([previous, path] {
            setExternalEditorPath(previous);
            qputenv("PATH", path);
        });
        setExternalEditorPath(QString());
        // Points at a folder that is not created, so the search along PATH finds no editor.
        // Together with the empty setting this leaves the setup dialog as the next step.
        qputenv("PATH", scratch.filePath(QStringLiteral("no-editor")).toLocal8Bit());
        QString shown;
        ModalDriver driver;
        driver.then([&shown](QWidget *dialog) {
            shown = QString::fromLatin1(dialog->metaObject()->className());
            ModalDriver::reject()(dialog);
        });
        window->openScriptExternally(true, QStringLiteral("never opened"));
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 20000);
        QCOMPARE(shown, QStringLiteral("ostrel::tessan::ExternalEditorSetupDialog"));
        QCOMPARE(driver.loopLevels, QList<int>{QThread::currentThread()->loopLevel()});
    }

    // The About box is shown where the test runs, not in a loop of its own, and asked for again
    // while up it comes forward instead of stacking.
    void aboutWaitsForNothingAndIsShownOnce()
    {
        // Starts at -1, which findChildren cannot give, so a handler that did not run is told
        // apart from one that found no box.
        int shown = -1;
        ModalDriver driver;
        // Asks for the About box a second time while the first is open and counts the boxes before
        // closing it. Counted after the OK, a second box could no longer be told from one already
        // on its way out.
        driver.then([&](QWidget *modal) {
            action("actionAbout")->trigger();
            shown = int(window->findChildren<QMessageBox *>(QStringLiteral("aboutBox")).size());
            ModalDriver::press(QStringLiteral("OK"))(modal);
        });
        action("actionAbout")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), 20000);
        QCOMPARE(driver.loopLevels, QList<int>{QThread::currentThread()->loopLevel()});
        QVERIFY2(driver.boxes.value(0).startsWith(QStringLiteral("About Ostrel Tessan: <h3>Ostrel Tessan</h3><p>Version ")),
                 qPrintable(driver.boxes.value(0)));
        QCOMPARE(shown, 1);
        // The closed box has to be destroyed, not just hidden, or a later look by name would still
        // find it. The wait gives the deletion time to happen on a later turn of the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(!window->findChild<QMessageBox *>(QStringLiteral("aboutBox")), 20000);
    }

    void fileDialogsOpenInTheLastFolder()
    {
        // The first dialog opens in Documents, the next in the folder chosen in it.
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // The folder may be missing on a test machine, and a dialog cannot open in one that does
        // not exist.
        QVERIFY(QDir().mkpath(documents));
        // Earlier tests chose files as well, so a folder may already be remembered. Clearing the
        // group makes the first dialog here start as if none had been used.
        QSettings(QStringLiteral("Ostrel"), QStringLiteral("OstrelTessan")).remove(QStringLiteral("fileDialogs"));
        const QString folder = scratch.filePath(QStringLiteral("exports"));
        QVERIFY(QDir().mkpath(folder));
        QStringList opened;
        // Wraps another handler: notes the folder a file dialog opened in, then passes the dialog
        // on. The note has to come first, as picking a file may move the dialog to another folder
        // or close it.
        const auto openedIn = [&opened](const ModalDriver::Handler &then) {
            return [&opened, then](QWidget *dialog) {
                if (auto *files = qobject_cast<QFileDialog *>(dialog))
                    opened << files->directory().absolutePath();
                then(dialog);
            };
        };
        ModalDriver driver;
        driver.then(chooseAllScreens()).then(openedIn(ModalDriver::pick(folder + QStringLiteral("/all.json"))));
        action("actionExportScreens")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder + QStringLiteral("/all.json")), 20000);
        // The import's picker is turned down, since only the folder it opened in matters. The
        // export chose a file in "exports", so this dialog has to start there although it belongs
        // to another action.
        driver.then(openedIn(ModalDriver::reject()));
        action("actionImportScreens")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 20000);
        QCOMPARE(opened, (QStringList{QDir(documents).absolutePath(), QDir(folder).absolutePath()}));
    }

    void pullAsksWithTheCautiousAnswerDrawnAsPrimary()
    {
        // Makes an unsaved edit through the page, so that the pull has something to lose and asks
        // first.
        pageRun(window.get(), QStringLiteral("standIn.edit('Main', 'note', 'not pulled over'); true"));
        QTRY_VERIFY_WITH_TIMEOUT(window->isWindowModified(), 30000);
        QString primary;
        QString defaultButton;
        ModalDriver driver;
        // The texts of all buttons marked primary are joined, so a second one next to Cancel would
        // make the string longer and fail the comparison. The default button is checked
        // separately, because the look of a button and its reaction to Enter are set apart from
        // each other.
        driver.then([&](QWidget *widget) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            for (QAbstractButton *button : box->buttons())
                if (button->property("variant").toString() == QLatin1String("primary"))
                    primary += button->text();
            defaultButton = box->defaultButton()->text();
            box->reject();
        });
        action("actionPull")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), 20000);
        QCOMPARE(defaultButton, QStringLiteral("Cancel"));
        QCOMPARE(primary, QStringLiteral("Cancel"));
        // Still modified after the refusal, so the pull did not replace the edit. It is then
        // saved, and the next test starts from an unmodified window.
        QVERIFY(window->isWindowModified());
        window->saveProject();
        QVERIFY(savedNow());
    }

    void documentationWithoutABrowserSaysSo()
    {
        // No browser anywhere: the manual's address is given instead of nothing happening.
        const QByteArray path = qgetenv("PATH");
        const QString empty = scratch.filePath(QStringLiteral("no-browser"));
        QVERIFY(QDir().mkpath(empty));
        qputenv("PATH", empty.toLocal8Bit());
        qunsetenv("BROWSER");
        qunsetenv("DEFAULT_BROWSER");
        // PATH is put back right after the action and before the check, which returns when it
        // fails. The message is looked for without waiting, so it has to be there by the time
        // trigger() returns.
        action("actionDocumentation")->trigger();
        qputenv("PATH", path);
        QVERIFY2(status->seen(QStringLiteral("Could not open %1/manual/ — no web browser was found.").arg(gw.baseUrl())),
                 qPrintable(status->messages.join('|')));
    }

    void documentationOpensTheGatewaysManual()
    {
        // A stand-in for the desktop's URL opener, first on PATH.
        const QString bin = scratch.filePath(QStringLiteral("bin"));
        const QString received = scratch.filePath(QStringLiteral("opened.txt"));
        QVERIFY(QDir().mkpath(bin));
        const QString script = bin + QStringLiteral("/xdg-open");
        // Writes the address it was given to a ".part" file and renames it, as the recording
        // editor does, so the wait below cannot read an incomplete one.
        QVERIFY(writeFile(script, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" > '%1.part' && mv '%1.part' '%1'\n")
                                      .arg(received)
                                      .toUtf8()));
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("PATH", (bin + QLatin1Char(':') + qEnvironmentVariable("PATH")).toLocal8Bit());
        action("actionDocumentation")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(received), 20000);
        QFile file(received);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The address is the running gateway's own plus "/manual/", so the manual comes from the
        // gateway the window is connected to. Trimming removes the newline printf wrote.
        QCOMPARE(QString::fromUtf8(file.readAll()).trimmed(), gw.baseUrl() + QStringLiteral("/manual/"));
    }
};

// Registers the class with the test runner. The class is declared in a source file and uses
// Q_OBJECT, so the generated .moc file has to be included after it, or its signals and slots would
// lack their definitions.
TESSAN_TEST(TestTransferRoad)

} // namespace transferroad
#include "TestTransferRoad.moc"
