#include "ScriptingTestSupport.h"
#include "TessanTestRegistry.h"

#include "bridge/TessanBridge.h"
#include "editor/ExternalEditor.h"
#include "editor/PrivateEditFolder.h"
#include "model/OffThread.h"
#include "scripting/ScriptRecords.h"
#include "scripting/TessanScriptEditorManager.h"

#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <new>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace externalscriptediting {

using namespace ostrel::tessan;

namespace {

QString bodyOf(const TessanBridge &bridge, bool isProject, const QString &name)
{
    return findScriptRecord(bridge.latestProjectScreens(), isProject, name).value(QStringLiteral("body")).toString();
}

// Starts the editor on one script and waits until it has the file.
QString openIn(TessanScriptEditorManager &manager, const scriptingtest::RenameSavingEditor &editor, bool isProject,
               const QString &name)
{
    setExternalEditorPath(editor.program());
    const qsizetype before = editor.openedFiles().size();
    if (isProject)
        manager.openProjectScriptExternally(name);
    else
        manager.openScriptExternally(name);
    if (!QTest::qWaitFor([&] { return editor.openedFiles().size() > before; }, 20000))
        return {};
    return editor.openedFiles().last();
}

} // namespace

class TestExternalScriptEditing : public QObject
{
    Q_OBJECT
private slots:
    // The read looks at what it opened, so a pipe swapped in after any earlier look
    // is never waited on.
    void aPipeInTheFilesPlaceIsNeverWaitedOn()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("Pump.py")));
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        QString text = QStringLiteral("kept");
        bool plain = true;
        bool read = true;
        QSemaphore returned;
        std::thread reader([&] {
            read = editor::readExternalFile(QString::fromLocal8Bit(path), &text, &plain);
            returned.release();
        });
        const bool inTime = returned.tryAcquire(1, 20000);
        if (!inTime) {
            // A writer coming and going lets a read stuck in its open go on.
            const int writer = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        reader.join();
        QVERIFY2(inTime, "the read waited on the pipe");
        QVERIFY(!read);
        QVERIFY(!plain);
        QCOMPARE(text, QStringLiteral("kept"));
    }

    // An outside editor's line ends, whichever it writes, come back as line breaks.
    void lineEndsOfEveryKindComeBackAsLineBreaks_data()
    {
        QTest::addColumn<QByteArray>("saved");
        QTest::newRow("unix") << QByteArray("a = 1\nb = 2\n");
        QTest::newRow("windows") << QByteArray("a = 1\r\nb = 2\r\n");
        QTest::newRow("old mac") << QByteArray("a = 1\rb = 2\r");
        QTest::newRow("mixed") << QByteArray("a = 1\r\nb = 2\r");
    }

    void lineEndsOfEveryKindComeBackAsLineBreaks()
    {
        QFETCH(QByteArray, saved);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile file(dir.filePath(QStringLiteral("Pump.py")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(saved), saved.size());
        file.close();
        QString text;
        QVERIFY(editor::readExternalFile(file.fileName(), &text));
        QCOMPARE(text, QStringLiteral("a = 1\nb = 2\n"));
    }

    void savesComeBackAndFilesArePrivate()
    {
        TessanBridge bridge;
        QVERIFY(bridge.upsertScript({{"name", "Pump A/1"}, {"type", "startup"}, {"body", "x = 1\n"}}));
        auto manager = std::make_unique<TessanScriptEditorManager>(&bridge);
        QStringList statuses;
        connect(manager.get(), &TessanScriptEditorManager::statusRequested, this,
                [&statuses](const QString &s) { statuses << s; });
        QSignalSpy saved(manager.get(), &TessanScriptEditorManager::scriptSavedExternally);
        const scriptingtest::RenameSavingEditor editor({"x = 2\n", "x = 3\n"});
        const QString path = openIn(*manager, editor, false, QStringLiteral("Pump A/1"));
        QVERIFY(!path.isEmpty());
        QCOMPARE(path, manager->temporaryPath(false, QStringLiteral("Pump A/1")));
        QVERIFY2(QFileInfo(path).fileName().startsWith(QStringLiteral("ostrel_Pump_A_1_")), qPrintable(path));
        QVERIFY(path.endsWith(QStringLiteral(".py")));
        QCOMPARE(scriptingtest::fileText(path), QStringLiteral("x = 1\n"));
        QVERIFY(scriptingtest::ownerOnly(path));
        const QString folder = QFileInfo(path).absolutePath();
        QCOMPARE(folder, manager->folderPath());
        QVERIFY(scriptingtest::ownerOnly(folder));
        QCOMPARE(statuses.last(), QStringLiteral("Opened script \"Pump A/1\" in external editor."));

        const quint64 saves = bridge.saveRequests();
        editor.go(0);
        QVERIFY(saved.wait(20000));
        QCOMPARE(saved.last(), (QList<QVariant>{false, QStringLiteral("Pump A/1")}));
        QCOMPARE(bodyOf(bridge, false, QStringLiteral("Pump A/1")), QStringLiteral("x = 2\n"));
        QCOMPARE(bridge.saveRequests(), saves + 1);
        // This bridge holds no project fetched from a gateway, so it refuses the save on the spot and
        // says why: no "saved from external editor" goes over that.
        QCOMPARE(statuses.last(), QStringLiteral("Opened script \"Pump A/1\" in external editor."));
        // The editor replaced the file: the watch still follows it.
        editor.go(1);
        QVERIFY(saved.wait(20000));
        QCOMPARE(bodyOf(bridge, false, QStringLiteral("Pump A/1")), QStringLiteral("x = 3\n"));

        manager.reset();
        QVERIFY(!QFile::exists(path));
        QVERIFY(!QFileInfo::exists(folder));
    }

    // An editor that keeps the first file open while it saves by renames; a change of the file's mode alone.
    void eachSaveIsTakenOnceWhileTheOldFileIsHeld()
    {
        TessanBridge bridge;
        QVERIFY(bridge.upsertScript({{"name", "Pump"}, {"body", "x = 1\n"}}));
        TessanScriptEditorManager manager(&bridge);
        QSignalSpy saved(&manager, &TessanScriptEditorManager::scriptSavedExternally);
        const scriptingtest::RenameSavingEditor editor({"x = 2\n", "x = 3\n"});
        const QString path = openIn(manager, editor, false, QStringLiteral("Pump"));
        QVERIFY(!path.isEmpty());
        QFile held(path);
        QVERIFY(held.open(QIODevice::ReadOnly));
        const quint64 saves = bridge.saveRequests();
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        editor.go(0);
        QVERIFY(saved.wait(20000));
        QCOMPARE(bodyOf(bridge, false, QStringLiteral("Pump")), QStringLiteral("x = 2\n"));
        editor.go(1);
        QTRY_COMPARE_WITH_TIMEOUT(bodyOf(bridge, false, QStringLiteral("Pump")), QStringLiteral("x = 3\n"), 20000);
        held.close();
        QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 2, 20000);
        QCOMPARE(bridge.saveRequests(), saves + 2);
    }

    // A save is read on a worker: the notice of the file's change is handled without the script
    // taking the new text yet; a pipe put in the file's place is never opened, and the editor's
    // next save over it still comes back.
    void savesAreReadOffTheGuiThread()
    {
        TessanBridge bridge;
        QVERIFY(bridge.upsertScript({{"name", "Pump"}, {"body", "x = 1\n"}}));
        TessanScriptEditorManager manager(&bridge);
        QSignalSpy saved(&manager, &TessanScriptEditorManager::scriptSavedExternally);
        const scriptingtest::RenameSavingEditor editor({"x = 2\n", "x = 3\n"});
        const QString path = openIn(manager, editor, false, QStringLiteral("Pump"));
        QVERIFY(!path.isEmpty());
        auto *watcher = manager.findChild<QFileSystemWatcher *>();
        QVERIFY(watcher);
        // Right after the manager's own handler of each notice, within it: how many saves had come back.
        QList<qsizetype> savedWhenTold;
        scriptingtest::PipeAfterNotice pipe(watcher, [&] { savedWhenTold << saved.size(); });
        editor.go(0);
        QVERIFY(saved.wait(20000));
        QCOMPARE(savedWhenTold.value(0, -1), 0);
        QCOMPARE(bodyOf(bridge, false, QStringLiteral("Pump")), QStringLiteral("x = 2\n"));

        QTRY_VERIFY_WITH_TIMEOUT(watcher->files().contains(path), 20000);
        QVERIFY(pipe.place(path, "x = 9\n"));
        QVERIFY(pipe.writerCame());
        editor.go(1);
        QVERIFY(saved.wait(20000));
        QCOMPARE(bodyOf(bridge, false, QStringLiteral("Pump")), QStringLiteral("x = 3\n"));
    }

    // Another designer's text came with a reload, or the text was typed in the designer: the file
    // open outside takes it, whole, unless the editor saved there since the file was written; that
    // save is kept, said so, and comes back.
    void newTextReachesTheFileUnlessSavedThere()
    {
        struct Case {
            const char *what;
            bool typed;             // typed in the designer rather than brought by a reload
            const char *savedThere; // written by the editor just before the new text came, not yet told
            const char *file;       // what the file then holds
            const char *status;     // the last status line, or none
        };
        const Case cases[] = {
            {"reload, untouched", false, nullptr, "x = 2\n", nullptr},
            {"reload, saved there", false, "x = 5\n", "x = 5\n",
             "Script \"Pump\" was reloaded from the gateway after a save in the external editor. That save is kept "
             "and is written over the gateway's copy."},
            {"typed, untouched", true, nullptr, "x = 2\n", nullptr},
            {"typed, saved there", true, "x = 5\n", "x = 5\n",
             "Script \"Pump\" was saved in the designer after a save in the external editor. That save is kept and "
             "is written over what was typed in the designer."},
        };
        for (const Case &c : cases) {
            TessanBridge bridge;
            QVERIFY(bridge.upsertScript({{"name", "Pump"}, {"body", "x = 1\n"}}));
            TessanScriptEditorManager manager(&bridge);
            QStringList statuses;
            connect(&manager, &TessanScriptEditorManager::statusRequested, this,
                    [&statuses](const QString &s) { statuses << s; });
            QSignalSpy saved(&manager, &TessanScriptEditorManager::scriptSavedExternally);
            const scriptingtest::RenameSavingEditor editor({"x = 3\n"});
            const QString path = openIn(manager, editor, false, QStringLiteral("Pump"));
            QVERIFY2(!path.isEmpty(), c.what);
            if (c.savedThere) {
                QFile file(path);
                QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), c.what);
                QVERIFY2(file.write(c.savedThere) == qint64(qstrlen(c.savedThere)), c.what);
            }
            const qsizetype said = statuses.size();
            QVERIFY(bridge.upsertScript({{"name", "Pump"}, {"body", "x = 2\n"}}));
            if (c.typed)
                manager.followDesignerEdit(false, QStringLiteral("Pump"));
            else
                manager.followReload();
            if (c.savedThere) {
                QVERIFY2(saved.wait(30000), c.what);
                QCOMPARE(bodyOf(bridge, false, QStringLiteral("Pump")), QString::fromLatin1(c.savedThere));
            } else {
                QTRY_COMPARE_WITH_TIMEOUT(scriptingtest::fileText(path), QString::fromLatin1(c.file), 30000);
                QCOMPARE(bodyOf(bridge, false, QStringLiteral("Pump")), QStringLiteral("x = 2\n"));
            }
            QCOMPARE(scriptingtest::fileText(path), QString::fromLatin1(c.file));
            QVERIFY2(scriptingtest::ownerOnly(path), c.what);
            if (c.status)
                QVERIFY2(statuses.mid(said).contains(QString::fromUtf8(c.status)), qPrintable(statuses.join('\n')));
            else
                QVERIFY2(statuses.size() == said, qPrintable(statuses.join('\n')));
            // The watch still follows the file: the editor's next save comes back.
            const qsizetype before = saved.size();
            editor.go(0);
            QTRY_VERIFY_WITH_TIMEOUT(saved.size() > before, 30000);
            QCOMPARE(bodyOf(bridge, false, QStringLiteral("Pump")), QStringLiteral("x = 3\n"));
        }
    }

    // The file deleted under the editor (a clean-up of the temporary folder, a slip): said, and the
    // editor's next save, which makes it again, still comes back.
    void aDeletedFileStillBringsTheNextSaveBack()
    {
        TessanBridge bridge;
        QVERIFY(bridge.upsertScript({{"name", "Pump"}, {"body", "x = 1\n"}}));
        TessanScriptEditorManager manager(&bridge);
        QStringList statuses;
        connect(&manager, &TessanScriptEditorManager::statusRequested, this,
                [&statuses](const QString &s) { statuses << s; });
        QSignalSpy saved(&manager, &TessanScriptEditorManager::scriptSavedExternally);
        const scriptingtest::RenameSavingEditor editor({"x = 2\n"});
        const QString path = openIn(manager, editor, false, QStringLiteral("Pump"));
        QVERIFY(!path.isEmpty());
        QVERIFY(QFile::remove(path));
        const QString said = QStringLiteral("The external editor's file of script \"Pump\" was deleted. Save it again "
                                            "there to bring your text back here.");
        QTRY_VERIFY_WITH_TIMEOUT(statuses.contains(said), 20000);
        editor.go(0);
        QVERIFY(saved.wait(20000));
        QCOMPARE(bodyOf(bridge, false, QStringLiteral("Pump")), QStringLiteral("x = 2\n"));
    }

    // Deleted while still held open elsewhere: the watch is left on the old file, which no save
    // reaches. The deletion is still followed, and the editor's next save comes back.
    void aDeletedFileHeldOpenStillBringsTheNextSaveBack()
    {
        TessanBridge bridge;
        QVERIFY(bridge.upsertScript({{"name", "Pump"}, {"body", "x = 1\n"}}));
        TessanScriptEditorManager manager(&bridge);
        const scriptingtest::RenameSavingEditor editor({"x = 2\n"});
        const QString path = openIn(manager, editor, false, QStringLiteral("Pump"));
        QVERIFY(!path.isEmpty());
        auto *watcher = manager.findChild<QFileSystemWatcher *>();
        QVERIFY(watcher);
        QFile held(path);
        QVERIFY(held.open(QIODevice::ReadOnly));
        QVERIFY(QFile::remove(path));
        QTRY_VERIFY_WITH_TIMEOUT(watcher->directories().contains(QFileInfo(path).absolutePath()), 20000);
        editor.go(0);
        QTRY_COMPARE_WITH_TIMEOUT(bodyOf(bridge, false, QStringLiteral("Pump")), QStringLiteral("x = 2\n"), 20000);
    }

    // Written again by the designer while a deletion is followed (opened outside once more): the
    // follow ends, and the editor's saves come back through the file's own watch.
    void aFollowEndsWhenTheDesignerWritesTheFileAgain()
    {
        TessanBridge bridge;
        QVERIFY(bridge.upsertScript({{"name", "Pump"}, {"body", "x = 1\n"}}));
        TessanScriptEditorManager manager(&bridge);
        QSignalSpy saved(&manager, &TessanScriptEditorManager::scriptSavedExternally);
        const scriptingtest::RenameSavingEditor editor({"x = 2\n"});
        const QString path = openIn(manager, editor, false, QStringLiteral("Pump"));
        QVERIFY(!path.isEmpty());
        auto *watcher = manager.findChild<QFileSystemWatcher *>();
        QVERIFY(watcher);
        QVERIFY(QFile::remove(path));
        QTRY_VERIFY_WITH_TIMEOUT(watcher->directories().contains(QFileInfo(path).absolutePath()), 20000);
        const scriptingtest::RenameSavingEditor again;
        QCOMPARE(openIn(manager, again, false, QStringLiteral("Pump")), path);
        QTRY_VERIFY_WITH_TIMEOUT(watcher->directories().isEmpty(), 20000);
        QVERIFY(watcher->files().contains(path));
        editor.go(0);
        QVERIFY(saved.wait(20000));
        QCOMPARE(bodyOf(bridge, false, QStringLiteral("Pump")), QStringLiteral("x = 2\n"));
    }

    // The file's folder went with it (a clean-up of the temporary folder): no save can come back,
    // and the status line says to open the script outside again instead of asking for one.
    void aFileWhoseFolderWentAsksToOpenItAgain()
    {
        TessanBridge bridge;
        QVERIFY(bridge.upsertScript({{"name", "Pump"}, {"body", "x = 1\n"}}));
        TessanScriptEditorManager manager(&bridge);
        QStringList statuses;
        connect(&manager, &TessanScriptEditorManager::statusRequested, this,
                [&statuses](const QString &s) { statuses << s; });
        const scriptingtest::RenameSavingEditor editor;
        const QString path = openIn(manager, editor, false, QStringLiteral("Pump"));
        QVERIFY(!path.isEmpty());
        QVERIFY(QDir(QFileInfo(path).absolutePath()).removeRecursively());
        const QString said = QStringLiteral("The external editor's file of script \"Pump\" was deleted, and its saves "
                                            "can no longer be followed. Open it in the external editor again.");
        QTRY_VERIFY_WITH_TIMEOUT(statuses.contains(said), 20000);
        QVERIFY(!statuses.join('\n').contains(QStringLiteral("Save it again")));
    }

    // The editor saves by rename right after the worker found the file gone, before what it found is
    // used: that save still comes back.
    void aFileMadeAgainBeforeItsDeletionIsUsedComesBack()
    {
        TessanBridge bridge;
        QVERIFY(bridge.upsertScript({{"name", "Pump"}, {"body", "x = 1\n"}}));
        TessanScriptEditorManager manager(&bridge);
        QSignalSpy saved(&manager, &TessanScriptEditorManager::scriptSavedExternally);
        const scriptingtest::RenameSavingEditor editor;
        const QString path = openIn(manager, editor, false, QStringLiteral("Pump"));
        QVERIFY(!path.isEmpty());
        auto *watcher = manager.findChild<QFileSystemWatcher *>();
        QVERIFY(watcher);
        const scriptingtest::RemadeBeforeItsReadIsUsed remade(watcher, path, "x = 2\n");
        QVERIFY(QFile::remove(path));
        QVERIFY(saved.wait(20000));
        QVERIFY(remade.remade());
        QCOMPARE(bodyOf(bridge, false, QStringLiteral("Pump")), QStringLiteral("x = 2\n"));
    }

    // A read that fails on the worker leaves the file watched but is not tried again at once: a
    // lasting fault (no memory for the read) would read in a loop. The editor's next save comes back.
    void aReadThatFailsIsNotTriedAgainAtOnce()
    {
        TessanBridge bridge;
        QVERIFY(bridge.upsertScript({{"name", "Pump"}, {"body", "x = 1\n"}}));
        TessanScriptEditorManager manager(&bridge);
        const scriptingtest::RenameSavingEditor editor({"x = 2\n", "x = 3\n"});
        const QString path = openIn(manager, editor, false, QStringLiteral("Pump"));
        QVERIFY(!path.isEmpty());
        std::atomic<int> reads = 0;
        setOffThreadFaultForTests([&reads](const char *what) {
            if (std::string_view(what) == "reading back an external editor's file") {
                ++reads;
                throw std::bad_alloc();
            }
        });
        const auto noFault = qScopeGuard([] { setOffThreadFaultForTests({}); });
        editor.go(0);
        QTRY_VERIFY_WITH_TIMEOUT(reads.load() > 0, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!scriptingtest::externalReadsPending(&manager), 20000);
        setOffThreadFaultForTests({});
        editor.go(1);
        QTRY_COMPARE_WITH_TIMEOUT(bodyOf(bridge, false, QStringLiteral("Pump")), QStringLiteral("x = 3\n"), 20000);
    }

    // Once another project is open, a save of a file handed out before is dropped: its deletion or a
    // refusal asks for no save there, and says the save was not applied.
    void aFileFromAnEarlierProjectAsksForNoSave()
    {
        TessanBridge bridge;
        QVERIFY(bridge.upsertScript({{"name", "Pump"}, {"body", "x = 1\n"}}));
        TessanScriptEditorManager manager(&bridge);
        QStringList statuses;
        connect(&manager, &TessanScriptEditorManager::statusRequested, this,
                [&statuses](const QString &s) { statuses << s; });
        const QString huge = QStringLiteral("# %1\n").arg(QString(8 * 1024 * 1024, QLatin1Char('x')));
        const scriptingtest::RenameSavingEditor editor({huge});
        const QString path = openIn(manager, editor, false, QStringLiteral("Pump"));
        QVERIFY(!path.isEmpty());
        auto *watcher = manager.findChild<QFileSystemWatcher *>();
        QVERIFY(watcher);
        manager.projectOpened();
        const qsizetype said = statuses.size();
        QVERIFY(QFile::remove(path));
        // The deletion is taken once its folder is followed: a save before would be another case.
        QTRY_VERIFY_WITH_TIMEOUT(watcher->directories().contains(QFileInfo(path).absolutePath()), 20000);
        editor.go(0);
        const QString dropped =
            QStringLiteral("Script \"Pump\" belongs to a project no longer open — the external save was not applied.");
        QTRY_VERIFY_WITH_TIMEOUT(statuses.contains(dropped), 20000);
        for (const QString &status : statuses.mid(said))
            QVERIFY2(status == dropped, qPrintable(status));
    }

    // A save past the size bound is refused and said so; the script keeps its text, and the editor's
    // next save, smaller again, comes back.
    void aSaveTooLargeIsRefusedAndSaid()
    {
        TessanBridge bridge;
        QVERIFY(bridge.upsertScript({{"name", "Pump"}, {"body", "x = 1\n"}}));
        TessanScriptEditorManager manager(&bridge);
        QStringList statuses;
        connect(&manager, &TessanScriptEditorManager::statusRequested, this,
                [&statuses](const QString &s) { statuses << s; });
        QSignalSpy saved(&manager, &TessanScriptEditorManager::scriptSavedExternally);
        const QString huge = QStringLiteral("# %1\n").arg(QString(8 * 1024 * 1024, QLatin1Char('x')));
        const scriptingtest::RenameSavingEditor editor({huge, "x = 2\n"});
        const QString path = openIn(manager, editor, false, QStringLiteral("Pump"));
        QVERIFY(!path.isEmpty());
        editor.go(0);
        const QString said = QStringLiteral("Script \"Pump\" was not saved from the external editor: the file is "
                                            "larger than 8 MiB.");
        QTRY_VERIFY_WITH_TIMEOUT(statuses.contains(said), 20000);
        QCOMPARE(bodyOf(bridge, false, QStringLiteral("Pump")), QStringLiteral("x = 1\n"));
        QCOMPARE(saved.size(), 0);
        editor.go(1);
        QVERIFY(saved.wait(20000));
        QCOMPARE(bodyOf(bridge, false, QStringLiteral("Pump")), QStringLiteral("x = 2\n"));
    }

    // Bytes saved in another encoding are refused and said so, the script keeping its text; any
    // UTF-8 text, NULs and line separators included, comes back exactly.
    void onlyUtf8SavesAreTaken()
    {
        TessanBridge bridge;
        QVERIFY(bridge.upsertScript({{"name", "Pump"}, {"body", "t = 'C'\n"}}));
        TessanScriptEditorManager manager(&bridge);
        QStringList statuses;
        connect(&manager, &TessanScriptEditorManager::statusRequested, this,
                [&statuses](const QString &s) { statuses << s; });
        QSignalSpy saved(&manager, &TessanScriptEditorManager::scriptSavedExternally);
        const QString odd = QStringLiteral("t = '20 \u00b0C \U0001F525'\n# a\u2028b\u0000c\n");
        const scriptingtest::RenameSavingEditor editor({odd});
        const QString path = openIn(manager, editor, false, QStringLiteral("Pump"));
        QVERIFY(!path.isEmpty());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write("t = '20 \xb0""C'\n"), qint64(12));
        file.close();
        const QString said = QStringLiteral("Script \"Pump\" was not saved from the external editor: the file is not "
                                            "UTF-8 text. Save it there as UTF-8.");
        QTRY_VERIFY_WITH_TIMEOUT(statuses.contains(said), 20000);
        QCOMPARE(bodyOf(bridge, false, QStringLiteral("Pump")), QStringLiteral("t = 'C'\n"));
        QCOMPARE(saved.size(), 0);
        editor.go(0);
        QVERIFY(saved.wait(20000));
        QCOMPARE(bodyOf(bridge, false, QStringLiteral("Pump")), odd);
    }

    // The script took another text the file was not given (typed in the designer, a reload whose
    // file could not be written): a notice with the file's old text in it writes nothing back.
    void aNoticeOfTheFilesOwnTextIsNoSave()
    {
        TessanBridge bridge;
        QVERIFY(bridge.upsertScript({{"name", "Pump"}, {"body", "x = 1\n"}}));
        TessanScriptEditorManager manager(&bridge);
        QSignalSpy saved(&manager, &TessanScriptEditorManager::scriptSavedExternally);
        const scriptingtest::RenameSavingEditor editor({"x = 3\n"});
        const QString path = openIn(manager, editor, false, QStringLiteral("Pump"));
        QVERIFY(!path.isEmpty());
        auto *watcher = manager.findChild<QFileSystemWatcher *>();
        QVERIFY(watcher);
        QSignalSpy told(watcher, &QFileSystemWatcher::fileChanged);
        QVERIFY(bridge.upsertScript({{"name", "Pump"}, {"body", "x = 2\n"}}));
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QVERIFY(told.wait(30000));
        // Read one after the other: the mode change's read is done before the save's.
        editor.go(0);
        QVERIFY(saved.wait(30000));
        QCOMPARE(bodyOf(bridge, false, QStringLiteral("Pump")), QStringLiteral("x = 3\n"));
        QCOMPARE(saved.size(), 1);
    }

    void scriptsNeverShareAFile()
    {
        TessanBridge bridge;
        for (const char *name : {"Pump A/1", "Pump_A_1", "proj_helpers"})
            QVERIFY(bridge.upsertScript({{"name", name}, {"body", name}}));
        QVERIFY(bridge.upsertProjectScript({{"name", "helpers"}, {"body", "def f(): pass\n"}}));
        TessanScriptEditorManager manager(&bridge);
        const scriptingtest::RenameSavingEditor editor;
        QStringList paths;
        for (const char *name : {"Pump A/1", "Pump_A_1", "proj_helpers"})
            paths << openIn(manager, editor, false, QString::fromLatin1(name));
        paths << openIn(manager, editor, true, QStringLiteral("helpers"));
        QCOMPARE(QSet<QString>(paths.begin(), paths.end()).size(), 4);
        QCOMPARE(scriptingtest::fileText(paths.at(1)), QStringLiteral("Pump_A_1"));
        QVERIFY(QFileInfo(paths.at(3)).fileName().startsWith(QStringLiteral("ostrel_proj_helpers_")));
        QCOMPARE(scriptingtest::fileText(paths.at(3)), QStringLiteral("def f(): pass\n"));
        // Opening a script that is open already writes its file again from the document.
        QVERIFY(bridge.upsertScript({{"name", "Pump_A_1"}, {"body", "newer"}}));
        QCOMPARE(openIn(manager, editor, false, QStringLiteral("Pump_A_1")), paths.at(1));
        QCOMPARE(scriptingtest::fileText(paths.at(1)), QStringLiteral("newer"));
    }

    // A rename the bridge refused leaves the watch with the script under its old name.
    void renameAndDeleteCarryTheWatch()
    {
        TessanBridge bridge;
        QVERIFY(bridge.upsertScript({{"name", "Pump"}, {"body", "old"}}));
        QVERIFY(bridge.upsertScript({{"name", "Taken"}, {"body", "keep me"}}));
        TessanScriptEditorManager manager(&bridge);
        QSignalSpy saved(&manager, &TessanScriptEditorManager::scriptSavedExternally);
        const scriptingtest::RenameSavingEditor editor({"first", "second"});
        const QString path = openIn(manager, editor, false, QStringLiteral("Pump"));
        QVERIFY(!path.isEmpty());

        QVERIFY(!manager.renameScript(QStringLiteral("Pump"), QStringLiteral("Taken")));
        QCOMPARE(manager.temporaryPath(false, QStringLiteral("Pump")), path);
        editor.go(0);
        QVERIFY(saved.wait(20000));
        QCOMPARE(bodyOf(bridge, false, QStringLiteral("Pump")), QStringLiteral("first"));
        QCOMPARE(bodyOf(bridge, false, QStringLiteral("Taken")), QStringLiteral("keep me"));

        // The caller saves, once the step that takes it back is recorded.
        quint64 saves = bridge.saveRequests();
        QVERIFY(manager.renameScript(QStringLiteral("Pump"), QStringLiteral("Pump 2")));
        QCOMPARE(bridge.saveRequests(), saves);
        QCOMPARE(manager.temporaryPath(false, QStringLiteral("Pump 2")), path);
        editor.go(1);
        QVERIFY(saved.wait(20000));
        QCOMPARE(saved.last().at(1).toString(), QStringLiteral("Pump 2"));
        QCOMPARE(bodyOf(bridge, false, QStringLiteral("Pump 2")), QStringLiteral("second"));

        // Opened again under the new name: a file of that name, and the old one goes.
        const scriptingtest::RenameSavingEditor again;
        const QString renamedPath = openIn(manager, again, false, QStringLiteral("Pump 2"));
        QVERIFY(renamedPath != path);
        QVERIFY(!QFile::exists(path));
        QCOMPARE(scriptingtest::fileText(renamedPath), QStringLiteral("second"));

        saves = bridge.saveRequests();
        manager.deleteScript(QStringLiteral("Pump 2"));
        QVERIFY(!QFile::exists(renamedPath));
        QVERIFY(findScriptRecord(bridge.latestProjectScreens(), false, QStringLiteral("Pump 2")).isEmpty());
        QCOMPARE(bridge.saveRequests(), saves);
        QCOMPARE(manager.temporaryPath(false, QStringLiteral("Pump 2")), QString());
    }

    // The delete ends the watch; taking it back (the record returns, as an undo brings it) watches the
    // file the user's editor still holds again, and taking it again ends it once more.
    void aDeleteTakenBackWatchesTheEditorsFileAgain()
    {
        TessanBridge bridge;
        const QVariantMap pump{{"name", "Pump"}, {"body", "old"}};
        QVERIFY(bridge.upsertScript(pump));
        TessanScriptEditorManager manager(&bridge);
        QStringList statuses;
        connect(&manager, &TessanScriptEditorManager::statusRequested, this,
                [&statuses](const QString &s) { statuses << s; });
        QSignalSpy saved(&manager, &TessanScriptEditorManager::scriptSavedExternally);
        const scriptingtest::RenameSavingEditor editor({"after undo", "saved while gone"});
        const QString path = openIn(manager, editor, false, QStringLiteral("Pump"));
        QVERIFY(!path.isEmpty());

        manager.deleteScript(QStringLiteral("Pump"));
        QVERIFY(!QFile::exists(path));
        // Still gone (a redo): nothing is watched again.
        manager.followPresence(false, QStringLiteral("Pump"));
        QVERIFY(manager.temporaryPath(false, QStringLiteral("Pump")).isEmpty());

        QVERIFY(bridge.upsertScript(pump));
        manager.followPresence(false, QStringLiteral("Pump"));
        QCOMPARE(manager.temporaryPath(false, QStringLiteral("Pump")), path);
        QCOMPARE(scriptingtest::fileText(path), QStringLiteral("old"));
        QVERIFY(scriptingtest::ownerOnly(path));
        QCOMPARE(statuses.last(), QStringLiteral("Script \"Pump\" is back; saves in the external editor come into it again."));
        editor.go(0);
        QVERIFY(saved.wait(20000));
        QCOMPARE(bodyOf(bridge, false, QStringLiteral("Pump")), QStringLiteral("after undo"));

        // Saved in the editor while the script was gone: brought in when the script comes back.
        manager.deleteScript(QStringLiteral("Pump"));
        QVERIFY(!QFile::exists(path));
        editor.go(1);
        QTRY_COMPARE_WITH_TIMEOUT(scriptingtest::fileText(path), QStringLiteral("saved while gone"), 20000);
        QVERIFY(bridge.upsertScript(pump));
        manager.followPresence(false, QStringLiteral("Pump"));
        QVERIFY(saved.wait(20000));
        QCOMPARE(bodyOf(bridge, false, QStringLiteral("Pump")), QStringLiteral("saved while gone"));
        QCOMPARE(manager.temporaryPath(false, QStringLiteral("Pump")), path);

        QVERIFY(bridge.deleteScript(QStringLiteral("Pump")));
        manager.followPresence(false, QStringLiteral("Pump"));
        QVERIFY(manager.temporaryPath(false, QStringLiteral("Pump")).isEmpty());
        QVERIFY(!QFile::exists(path));

        // Another project opened meanwhile: a script of that name there is another one.
        QVERIFY(bridge.upsertScript(pump));
        manager.projectOpened();
        manager.followPresence(false, QStringLiteral("Pump"));
        QVERIFY(manager.temporaryPath(false, QStringLiteral("Pump")).isEmpty());
    }
};

TESSAN_TEST(TestExternalScriptEditing)

} // namespace externalscriptediting
#include "TestExternalScriptEditing.moc"
