// The script and named-query editors in the running designer, on a real X server
// against the real gateway with its SQLite historian and tags A, B and C: a named query
// written, saved and run on the historian, its schema browsed, and a run that does not
// outlive a failed save; the external editor from the menu and the keyboard; the trigger
// dialog of new message and update scripts.
#include "CanvasRoad.h"
#include "ModalDriver.h"
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "bridge/TessanBridge.h"
#include "browser/ProjectBrowserPanel.h"
#include "clients/TagProject.h"
#include "editor/ExternalEditor.h"
#include "namedqueries/NamedQueryEditorWidget.h"
#include "scripting/ScriptEditorWidget.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTreeWidget>

#include <memory>

namespace scriptingroad {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using namespace canvastest;

namespace {

constexpr int kRoadWaitMs = 30000;

QJsonObject scriptingRoadGateway()
{
    return servingWebDist(historizedTagProject());
}

QJsonArray storedNamedQueries(const GatewayFixture &gateway)
{
    return projectOf(gateway, QStringLiteral("Plant")).value(QStringLiteral("namedQueries")).toArray();
}

QJsonObject storedScript(const GatewayFixture &gateway, const QString &name)
{
    for (const QJsonValue &script : projectOf(gateway, QStringLiteral("Plant")).value(QStringLiteral("scripts")).toArray())
        if (script.toObject().value(QStringLiteral("name")).toString() == name)
            return script.toObject();
    return {};
}

QJsonObject storedQuery(const GatewayFixture &gateway, const QString &name)
{
    for (const QJsonValue &query : storedNamedQueries(gateway))
        if (query.toObject().value(QStringLiteral("name")).toString() == name)
            return query.toObject();
    return {};
}

} // namespace

class TestScriptingRoad : public QObject
{
    Q_OBJECT

    GatewayFixture gw{scriptingRoadGateway()};
    std::unique_ptr<TessanMainWindow> window;

    QAction *action(const char *name) const { return window->findChild<QAction *>(QString::fromLatin1(name)); }
    NamedQueryEditorWidget *queries() const { return window->findChild<NamedQueryEditorWidget *>(); }
    template <typename T>
    T *inQueries(const char *name) const
    {
        return queries()->findChild<T *>(QString::fromLatin1(name));
    }
    QString runStatus() const { return inQueries<QLabel>("namedQueryRunStatus")->text(); }

    // A query made through the menu, with its SQL typed and its save on the gateway.
    void addQuery(const QString &name, const QString &sql)
    {
        windowtest::ModalDriver driver;
        driver.then(windowtest::ModalDriver::type(name));
        action("actionNewNamedQuery")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(queries()->currentQueryName(), name, kRoadWaitMs);
        auto *field = inQueries<QPlainTextEdit>("namedQuerySql");
        field->setFocus();
        QTest::keyClicks(field, sql);
        QTRY_COMPARE_WITH_TIMEOUT(storedQuery(gw, name).value(QStringLiteral("sql")).toString(), sql, kRoadWaitMs);
    }

    void runAndWait()
    {
        inQueries<QLabel>("namedQueryRunStatus")->clear();
        action("actionRunNamedQuery")->trigger();
        QCOMPARE(runStatus(), QStringLiteral("Saving and running…"));
        QTRY_VERIFY_WITH_TIMEOUT(runStatus() != QStringLiteral("Saving and running…"), kRoadWaitMs);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(startPlantGateway(gw));
        window = windowtest::openPlantWindow(gw);
        QVERIFY(window);
        for (int value : {5, 6})
            QVERIFY(writeTag(gw, QStringLiteral("[DEFAULT]A"), value));
    }

    void cleanupTestCase()
    {
        setTheme(OstrelTheme::Daylight);
        window.reset();
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
    }

    void namedQueryRunsOnTheHistorian()
    {
        QVERIFY(queries());
        addQuery(QStringLiteral("Recent A"), QStringLiteral("SELECT tag_path, value FROM tag_history WHERE tag_path = :path"));
        QVERIFY(queries()->isVisible());
        inQueries<QPushButton>("namedQueryAddParameter")->click();
        auto *parameters = inQueries<QTableWidget>("namedQueryParameters");
        parameters->item(0, 0)->setText(QStringLiteral("path"));
        parameters->item(0, 2)->setText(QStringLiteral("[DEFAULT]A"));
        // The schema of the default connection, as the gateway reports it.
        auto *schema = inQueries<QTreeWidget>("namedQuerySchema");
        QTRY_VERIFY_WITH_TIMEOUT(!schema->findItems(QStringLiteral("tag_history"), Qt::MatchExactly).isEmpty(), kRoadWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(
            [this] {
                runAndWait();
                return inQueries<QTableWidget>("namedQueryResults")->rowCount() >= 2;
            }(),
            kRoadWaitMs);
        const int rows = inQueries<QTableWidget>("namedQueryResults")->rowCount();
        QCOMPARE(runStatus(), QStringLiteral("%1 row(s) returned.").arg(rows));
        // The run went out after the save that carries the parameter.
        QCOMPARE(storedQuery(gw, QStringLiteral("Recent A")).value("parameters").toArray().first().toObject().value("name"),
                 QJsonValue(QStringLiteral("path")));
        keepWindowsShot(QStringLiteral("named-query-editor.png"));
    }

    // A run waits for its save; when that fails the run is dropped, not started by a later save.
    void aFailedSaveDropsTheRun()
    {
        addQuery(QStringLiteral("Mark"), QStringLiteral("INSERT INTO tag_history (tag_path, timestamp, value, quality) "
                                                        "VALUES ('[DEFAULT]Marker', 1, 'x', 0)"));
        queries()->findChild<QComboBox *>(QStringLiteral("namedQueryType"))->setCurrentText(QStringLiteral("update"));
        QTRY_COMPARE_WITH_TIMEOUT(storedQuery(gw, QStringLiteral("Mark")).value("queryType").toString(),
                                  QStringLiteral("update"), kRoadWaitMs);
        gw.stop();
        {
            // The window tells of the failed save in a box of its own besides.
            windowtest::ModalDriver driver;
            driver.then(windowtest::ModalDriver::press());
            runAndWait();
            // The box does not hold the window: the run was dropped while it came up.
            QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kRoadWaitMs);
            QVERIFY(driver.boxes.first().startsWith(QStringLiteral("Save failed: ")));
        }
        QVERIFY2(runStatus().startsWith(QStringLiteral("Save failed")), qPrintable(runStatus()));
        QCOMPARE(queries()->lastRunError(), runStatus());
        QVERIFY(gw.start());
        // Two unrelated saves go through; the dropped run never follows them.
        for (int i = 0; i < 2; ++i) {
            QSignalSpy saved(window->bridge(), &TessanBridge::projectScreensSaved);
            action("actionSaveProject")->trigger();
            QVERIFY(saved.wait(kRoadWaitMs));
        }
        addQuery(QStringLiteral("Markers"),
                 QStringLiteral("SELECT COUNT(*) AS n FROM tag_history WHERE tag_path = '[DEFAULT]Marker'"));
        runAndWait();
        QCOMPARE(runStatus(), QStringLiteral("1 row(s) returned."));
        QCOMPARE(inQueries<QTableWidget>("namedQueryResults")->item(0, 0)->text(), QStringLiteral("0"));
    }

    // Queries loaded under the page (an import, an undo, another project) are what its commands
    // act on: Ctrl+Shift+Return runs the one shown.
    void commandsFollowQueriesLoadedUnderThePage()
    {
        QVERIFY(queries()->isVisible());
        QVERIFY(action("actionRunNamedQuery")->isEnabled());
        const QVariant stored = window->bridge()->latestProjectScreens().value(QStringLiteral("namedQueries"));
        window->bridge()->setActiveProjectField(QStringLiteral("namedQueries"), QVariantList());
        QTRY_VERIFY_WITH_TIMEOUT(queries()->currentQueryName().isEmpty(), kRoadWaitMs);
        // Away to the script page and back: nothing to run.
        window->activateWorkspace(QStringLiteral("scripting"));
        window->activateWorkspace(QStringLiteral("named-queries"));
        QTRY_VERIFY_WITH_TIMEOUT(queries()->isVisible(), kRoadWaitMs);
        QVERIFY(!action("actionRunNamedQuery")->isEnabled());
        window->bridge()->setActiveProjectField(QStringLiteral("namedQueries"), stored);
        QTRY_VERIFY_WITH_TIMEOUT(!queries()->currentQueryName().isEmpty(), kRoadWaitMs);

        auto *list = inQueries<QListWidget>("namedQueryList");
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get(), 30000));
        list->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(list->hasFocus(), kRoadWaitMs);
        inQueries<QLabel>("namedQueryRunStatus")->clear();
        QTest::keyClick(list, Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(runStatus(), QStringLiteral("Saving and running…"));
        QTRY_VERIFY_WITH_TIMEOUT(runStatus() != QStringLiteral("Saving and running…"), kRoadWaitMs);
        QVERIFY2(runStatus().endsWith(QStringLiteral("row(s) returned.")), qPrintable(runStatus()));
    }

    // "Open in External Editor" is a File menu entry with its shortcut, for the text script shown
    // on the script page: Ctrl+Shift+E there hands the script, with what was just typed, to the editor.
    void externalEditorFromTheMenuAndKeys()
    {
        QTemporaryDir scratch;
        const QString received = scratch.filePath(QStringLiteral("opened.txt"));
        const QString editorProgram = scratch.filePath(QStringLiteral("editor.sh"));
        QFile program(editorProgram);
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" > '%1.part' && mv '%1.part' '%1'\n")
                          .arg(received)
                          .toUtf8());
        program.close();
        program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString previous = externalEditorPath();
        setExternalEditorPath(editorProgram);
        const auto restore = qScopeGuard([previous] { setExternalEditorPath(previous); });

        QAction *open = action("actionOpenScriptExternally");
        QVERIFY(open);
        QMenu *file = window->menuBar()->findChild<QMenu *>(QStringLiteral("menuFile"));
        QVERIFY(file->actions().contains(open));
        QCOMPARE(open->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+E")));
        QVERIFY(!open->statusTip().isEmpty());

        const QString body = QStringLiteral("def main():\n    pass\n");
        window->bridge()->upsertProjectScript({{QStringLiteral("name"), QStringLiteral("helpers")},
                                               {QStringLiteral("body"), body}});
        window->openScript(true, QStringLiteral("helpers"));
        auto *editor = window->findChild<ScriptEditorWidget *>();
        QTRY_VERIFY_WITH_TIMEOUT(editor->isVisible() && editor->shownName() == QLatin1String("helpers"), kRoadWaitMs);
        QVERIFY(open->isEnabled());
        QPlainTextEdit *text = editor->textEditor();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get(), 30000));
        text->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(text->hasFocus(), kRoadWaitMs);
        text->moveCursor(QTextCursor::End);
        QTest::keyClicks(text, QStringLiteral("# typed"));
        QTest::keyClick(text, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(received), kRoadWaitMs);
        QFile opened(received);
        QVERIFY(opened.open(QIODevice::ReadOnly));
        const QString path = QString::fromUtf8(opened.readAll()).trimmed();
        QVERIFY2(path.endsWith(QLatin1String(".py")), qPrintable(path));
        QFile handed(path);
        QVERIFY(handed.open(QIODevice::ReadOnly | QIODevice::Text));
        QCOMPARE(QString::fromUtf8(handed.readAll()), body + QStringLiteral("# typed"));

        // Elsewhere there is no script to hand over.
        window->activateWorkspace(QStringLiteral("named-queries"));
        QTRY_VERIFY_WITH_TIMEOUT(queries()->isVisible(), kRoadWaitMs);
        QVERIFY(!open->isEnabled());
        window->activateWorkspace(QStringLiteral("scripting"));
        QTRY_VERIFY_WITH_TIMEOUT(editor->isVisible(), kRoadWaitMs);
        QVERIFY(open->isEnabled());
    }

    // A new message or update script asks for its trigger too, where the note says the gateway
    // does not run it yet; cancelling that dialog creates nothing.
    void clientSideScriptsAskTheirTrigger_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("accept");
        QTest::newRow("message") << QStringLiteral("message") << true;
        QTest::newRow("update") << QStringLiteral("update") << true;
        QTest::newRow("update cancelled") << QStringLiteral("update") << false;
    }

    void clientSideScriptsAskTheirTrigger()
    {
        QFETCH(QString, type);
        QFETCH(bool, accept);
        const QString name = QStringLiteral("On_") + QString(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        QString title;
        QString note;
        windowtest::ModalDriver driver;
        driver
            .then([name](QWidget *dialog) {
                auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("newScriptName"));
                if (!field) {
                    qWarning("expected the new script dialog, found %s", dialog->metaObject()->className());
                    return;
                }
                QTest::keyClicks(field, name);
                dialog->findChild<QPushButton *>(QStringLiteral("newScriptCreate"))->click();
            })
            .then([&title, &note, accept](QWidget *dialog) {
                auto *label = dialog->findChild<QLabel *>(QStringLiteral("scriptTriggerNote"));
                if (!label) {
                    qWarning("expected the trigger dialog, found %s", dialog->metaObject()->className());
                    return;
                }
                title = dialog->windowTitle();
                note = label->isVisibleTo(dialog) ? label->text() : QString();
                if (accept)
                    dialog->findChild<QPushButton *>(QStringLiteral("scriptTriggerOk"))->click();
                else
                    static_cast<QDialog *>(dialog)->reject();
            });
        action(qPrintable(QStringLiteral("actionNewScript_") + type))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), kRoadWaitMs);
        // The name and the trigger were asked where the test runs, not in loops of their own.
        QCOMPARE(driver.loopLevels, QList<int>(2, QThread::currentThread()->loopLevel()));
        QCOMPARE(title, QStringLiteral("New script — trigger"));
        QVERIFY2(note.startsWith(QStringLiteral("The gateway does not run %1 scripts yet").arg(type)), qPrintable(note));
        QVariantMap created;
        for (const QVariant &entry : window->bridge()->listScripts())
            if (entry.toMap().value(QStringLiteral("name")).toString() == name)
                created = entry.toMap();
        if (!accept) {
            QVERIFY(created.isEmpty());
            return;
        }
        QCOMPARE(created.value(QStringLiteral("type")).toString(), type);
        QVERIFY(!created.contains(QStringLiteral("triggerTag")));
        QVERIFY(!created.contains(QStringLiteral("intervalSeconds")));
        QTRY_COMPARE_WITH_TIMEOUT(storedScript(gw, name).value(QStringLiteral("type")).toString(), type, kRoadWaitMs);
    }

    // Gateway scripts may sit in folders: a name with "/" is taken by the dialog, created, saved
    // on the gateway, and renamed within its folder from the browser.
    void aScriptInAFolderIsCreatedSavedAndRenamed()
    {
        const QString name = QStringLiteral("Pumps/Start");
        QString error = QStringLiteral("(not read)");
        bool createEnabled = false;
        windowtest::ModalDriver driver;
        driver.then([&](QWidget *dialog) {
            auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("newScriptName"));
            if (!field) {
                qWarning("expected the new script dialog, found %s", dialog->metaObject()->className());
                return;
            }
            QTest::keyClicks(field, name);
            auto *label = dialog->findChild<QLabel *>(QStringLiteral("newScriptError"));
            error = label->isVisibleTo(dialog) ? label->text() : QString();
            createEnabled = dialog->findChild<QPushButton *>(QStringLiteral("newScriptCreate"))->isEnabled();
            QTest::keyClick(field, Qt::Key_Return);
            if (dialog->isVisible())
                static_cast<QDialog *>(dialog)->reject();
        });
        action("actionNewScript_startup")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained() && !QApplication::activeModalWidget(), kRoadWaitMs);
        QCOMPARE(error, QString());
        QVERIFY(createEnabled);
        QTRY_COMPARE_WITH_TIMEOUT(storedScript(gw, name).value(QStringLiteral("type")).toString(),
                                  QStringLiteral("startup"), kRoadWaitMs);

        const QString renamed = QStringLiteral("Pumps/Stop");
        emit window->projectBrowser()->scriptRenameRequested(name, renamed);
        QTRY_VERIFY_WITH_TIMEOUT(!storedScript(gw, renamed).isEmpty() && storedScript(gw, name).isEmpty(), kRoadWaitMs);
        QCOMPARE(storedScript(gw, renamed).value(QStringLiteral("type")).toString(), QStringLiteral("startup"));
    }

    // A component left selected on the canvas is out of reach of the keys of this page: Delete,
    // Ctrl+X and Ctrl+D in the query list neither ask about it nor take it away.
    void canvasCommandsStayOnTheCanvas()
    {
        const QString view = window->bridge()->listScreens().value(0).toMap().value(QStringLiteral("name")).toString();
        QVERIFY(!view.isEmpty());
        window->openScreen(view);
        emit window->bridge()->componentSelectionChanged(QStringLiteral("pump1"), {{QStringLiteral("screenName"), view}});
        QVERIFY(action("actionDelete")->isEnabled());
        window->activateWorkspace(QStringLiteral("named-queries"));
        QTRY_VERIFY_WITH_TIMEOUT(queries()->isVisible(), kRoadWaitMs);
        for (const char *name : {"actionDelete", "actionCut", "actionCopy", "actionDuplicate"})
            QVERIFY2(!action(name)->isEnabled(), name);

        // A dialog the rows before closed at once may have left the window unfocused by the window manager.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get(), kRoadWaitMs));
        auto *list = inQueries<QListWidget>("namedQueryList");
        list->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(list->hasFocus(), kRoadWaitMs);
        const QString shown = queries()->currentQueryName();
        windowtest::ModalDriver driver;
        driver.then(windowtest::ModalDriver::reject());
        for (const auto &[key, modifiers] : {std::pair{Qt::Key_Delete, Qt::KeyboardModifiers{}},
                                             std::pair{Qt::Key_X, Qt::KeyboardModifiers{Qt::ControlModifier}},
                                             std::pair{Qt::Key_D, Qt::KeyboardModifiers{Qt::ControlModifier}}})
            QTest::keyClick(list, key, modifiers);
        QCOMPARE(driver.boxes, QStringList());
        QCOMPARE(queries()->currentQueryName(), shown);
        // Back on the canvas the selection is there to act on.
        window->openScreen(view);
        QVERIFY(action("actionDelete")->isEnabled());
    }
};

TESSAN_TEST(TestScriptingRoad)

} // namespace scriptingroad
#include "TestScriptingRoad.moc"
