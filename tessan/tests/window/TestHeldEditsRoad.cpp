// Edits an editor still holds behind its save timer when another engineer's save reaches the
// designer: they count as unsaved edits, so the designer asks before anything of that save is
// written over, and what this designer typed is kept even when it takes the gateway's copy. The
// script editor follows a reload, and a rename or delete of its script undone or redone.
#include "LaptopRoad.h"
#include "NodeGraphTestSupport.h"
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "app/WindowRules.h"
#include "bridge/TessanBridge.h"
#include "browser/ProjectBrowserPanel.h"
#include "editor/ExternalEditor.h"
#include "model/ResourceKinds.h"
#include "namedqueries/NamedQueryEditorWidget.h"
#include "pipelines/PipelineEditorWidget.h"
#include "scriptgraph/NodeScriptPanel.h"
#include "scriptgraph/ScriptGraphEditorWidget.h"
#include "scripting/ScriptEditorWidget.h"
#include "scripting/ScriptRecords.h"
#include "session/KestorConnectionStore.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUndoStack>
#include <QWebEngineView>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace heldeditsroad {

using namespace ostrel::tessan;
using namespace windowtest;
using ostrel::tessan::test::HttpAnswer;
using nodegraphtest::node;

namespace {

constexpr int kHeldWaitMs = 30000;
// Long enough that an edit stays held until the test lets it go.
constexpr int kHeldForMs = 10 * 60 * 1000;

QJsonObject entry(const QJsonArray &list, const QString &key, const QString &value)
{
    for (const QJsonValue &item : list)
        if (item.toObject().value(key).toString() == value)
            return item.toObject();
    return {};
}

QJsonArray pipelinesOf(const QJsonObject &project)
{
    return project.value(QStringLiteral("alarmPipelines")).toObject().value(QStringLiteral("pipelines")).toArray();
}

// What A changes in a project, read back from any copy of it.
QString markOfA(const QString &editor, const QJsonObject &project)
{
    if (editor == QLatin1String("pipeline")) {
        QStringList ids;
        for (const QJsonValue &n : entry(pipelinesOf(project), QStringLiteral("id"), QStringLiteral("first"))
                                       .value(QStringLiteral("nodes"))
                                       .toArray())
            ids << n.toObject().value(QStringLiteral("id")).toString();
        return ids.join(QLatin1Char(','));
    }
    if (editor == QLatin1String("named query"))
        return entry(project.value(QStringLiteral("namedQueries")).toArray(), QStringLiteral("name"), QStringLiteral("First"))
            .value(QStringLiteral("sql"))
            .toString();
    if (editor == QLatin1String("node script"))
        return QString::number(entry(project.value(QStringLiteral("scripts")).toArray(), QStringLiteral("name"),
                                     QStringLiteral("flow"))
                                   .value(QStringLiteral("graph"))
                                   .toObject()
                                   .value(QStringLiteral("nodes"))
                                   .toArray()
                                   .size());
    if (editor == QLatin1String("script trigger"))
        return QString::number(
            entry(project.value(QStringLiteral("scripts")).toArray(), QStringLiteral("name"), QStringLiteral("timed"))
                .value(QStringLiteral("intervalSeconds"))
                .toInt());
    return entry(project.value(QStringLiteral("projectScripts")).toArray(), QStringLiteral("name"), QStringLiteral("first"))
        .value(QStringLiteral("body"))
        .toString();
}

// What B changes: another pipeline, another query, the same script's body.
QString markOfB(const QString &editor, const QJsonObject &project)
{
    if (editor == QLatin1String("pipeline"))
        return entry(pipelinesOf(project), QStringLiteral("id"), QStringLiteral("second")).value(QStringLiteral("name")).toString();
    if (editor == QLatin1String("named query"))
        return entry(project.value(QStringLiteral("namedQueries")).toArray(), QStringLiteral("name"), QStringLiteral("Second"))
            .value(QStringLiteral("sql"))
            .toString();
    return markOfA(editor, project);
}

QString fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Written whole at once, as an outside editor's save.
bool saveOutside(const QString &path, const QString &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) == text.toUtf8().size();
}

QJsonObject withMarkOfB(const QString &editor, QJsonObject project, const QString &mark)
{
    const auto replaced = [](QJsonArray list, const QString &key, const QString &name, const QString &field,
                             const QString &value) {
        for (int i = 0; i < list.size(); ++i) {
            QJsonObject item = list.at(i).toObject();
            if (item.value(key).toString() == name) {
                item.insert(field, value);
                list.replace(i, item);
            }
        }
        return list;
    };
    if (editor == QLatin1String("pipeline")) {
        QJsonObject section = project.value(QStringLiteral("alarmPipelines")).toObject();
        section.insert(QStringLiteral("pipelines"), replaced(section.value(QStringLiteral("pipelines")).toArray(),
                                                             QStringLiteral("id"), QStringLiteral("second"),
                                                             QStringLiteral("name"), mark));
        project.insert(QStringLiteral("alarmPipelines"), section);
    } else if (editor == QLatin1String("named query")) {
        project.insert(QStringLiteral("namedQueries"),
                       replaced(project.value(QStringLiteral("namedQueries")).toArray(), QStringLiteral("name"),
                                QStringLiteral("Second"), QStringLiteral("sql"), mark));
    } else {
        project.insert(QStringLiteral("projectScripts"),
                       replaced(project.value(QStringLiteral("projectScripts")).toArray(), QStringLiteral("name"),
                                QStringLiteral("first"), QStringLiteral("body"), mark));
    }
    return project;
}

// Runs `closing` as a close reaches the watched window, before the window's own handling.
class CloseWatch : public QObject
{
public:
    CloseWatch(QWidget *watched, std::function<void()> closing)
        : m_closing(std::move(closing))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close)
            m_closing();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_closing;
};

} // namespace

class TestHeldEditsRoad : public QObject
{
    Q_OBJECT

    RoadGateway gw;
    StandInPage page;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<TessanMainWindow> window;

    QJsonObject heldByA() const { return QJsonObject::fromVariantMap(window->bridge()->latestProjectScreens()); }

    // Nothing of A's waits to be saved or is on its way.
    bool saveSettled() const
    {
        TessanBridge *bridge = window->bridge();
        return QTest::qWaitFor([bridge] { return !bridge->dirty() && !bridge->saveInFlight(); }, kHeldWaitMs);
    }

    // The gateway's entry of a project or event script; empty when it has none.
    QJsonObject storedScript(bool isProject, const QString &name) const
    {
        return entry(gw.project(QStringLiteral("Plant"))
                         .value(isProject ? QStringLiteral("projectScripts") : QStringLiteral("scripts"))
                         .toArray(),
                     QStringLiteral("name"), name);
    }

    // Hands the script to the outside editor, a program that notes the file it was handed: that
    // file's path, or none.
    QString handToOutsideEditor(bool isProject, const QString &name)
    {
        QTemporaryDir scratch;
        const QString received = scratch.filePath(QStringLiteral("opened.txt"));
        QFile program(scratch.filePath(QStringLiteral("editor.sh")));
        if (!scratch.isValid() || !program.open(QIODevice::WriteOnly))
            return {};
        program.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" > '%1.part' && mv '%1.part' '%1'\n")
                          .arg(received)
                          .toUtf8());
        program.close();
        program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString previous = externalEditorPath();
        setExternalEditorPath(program.fileName());
        const auto restore = qScopeGuard([previous] { setExternalEditorPath(previous); });
        window->openScriptExternally(isProject, name);
        if (!QTest::qWaitFor([&received] { return QFile::exists(received); }, kHeldWaitMs))
            return {};
        QFile opened(received);
        return opened.open(QIODevice::ReadOnly) ? QString::fromUtf8(opened.readAll()).trimmed() : QString();
    }

    // Closes the window and presses Cancel in the question that comes: its text, or none when none came.
    QString closeAndCancel()
    {
        DialogAnswerer answerer({QStringLiteral("Cancel")});
        window->close();
        if (!QTest::qWaitFor([&answerer] { return answerer.seen.size() == 1; }, kHeldWaitMs))
            return {};
        return answerer.seen.first().text;
    }

    // Opens the first pipeline, query or project script.
    void openEditor(const QString &editor)
    {
        if (editor == QLatin1String("pipeline"))
            window->openPipeline(QStringLiteral("First"));
        else if (editor == QLatin1String("named query"))
            window->openNamedQueryEditor(QStringLiteral("First"));
        else if (editor == QLatin1String("node script"))
            window->openScript(false, QStringLiteral("flow"));
        else if (editor == QLatin1String("script trigger"))
            window->openScript(false, QStringLiteral("timed"));
        else
            window->openScript(true, QStringLiteral("first"));
    }

    // Makes A's edit in the open editor: a node deleted, the query's text, the script's body, a
    // node added to the node script (markA: how many it then holds) or the interval of a trigger.
    bool editIn(const QString &editor, const QString &markA)
    {
        if (editor == QLatin1String("pipeline")) {
            auto *pipelines = window->findChild<PipelineEditorWidget *>();
            if (!QTest::qWaitFor([pipelines] { return pipelines->isVisible(); }, kHeldWaitMs))
                return false;
            pipelines->focusNode(QStringLiteral("x"));
            pipelines->deleteSelection();
        } else if (editor == QLatin1String("named query")) {
            auto *queries = window->findChild<NamedQueryEditorWidget *>();
            if (!QTest::qWaitFor([queries] { return queries->isVisible() && queries->currentQueryName() == QLatin1String("First"); },
                                 kHeldWaitMs))
                return false;
            queries->findChild<QPlainTextEdit *>(QStringLiteral("namedQuerySql"))->setPlainText(markA);
        } else {
            auto *scripts = window->findChild<ScriptEditorWidget *>();
            if (!QTest::qWaitFor([scripts] { return scripts->isVisible(); }, kHeldWaitMs))
                return false;
            if (editor == QLatin1String("node script"))
                return scripts->nodeScriptPanel()->editor()->addNodeOfKind(QStringLiteral("log")) != nullptr;
            if (editor == QLatin1String("script trigger")) {
                auto *interval = scripts->findChild<QSpinBox *>(QStringLiteral("scriptTriggerInterval"));
                if (!interval || !interval->isVisibleTo(scripts))
                    return false;
                interval->setValue(markA.toInt());
                return true;
            }
            scripts->textEditor()->setPlainText(markA);
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        log = std::make_unique<LogCapture>();
        QVERIFY(gw.start());
        QJsonObject plant = gw.project(QStringLiteral("Plant"));
        const QJsonArray nodes{node("s", "start", 0, 0), node("x", "log", 260, 0, {{"message", "Level high"}}),
                               node("e", "end", 520, 0)};
        plant.insert("alarmPipelines",
                     QJsonObject{{"enabled", true},
                                 {"pipelines", QJsonArray{QJsonObject{{"id", "first"}, {"name", "First"}, {"nodes", nodes},
                                                                      {"edges", QJsonArray()}},
                                                          QJsonObject{{"id", "second"}, {"name", "Second"},
                                                                      {"nodes", QJsonArray{node("s2", "start", 0, 0)}},
                                                                      {"edges", QJsonArray()}}}}});
        plant.insert("namedQueries", QJsonArray{QJsonObject{{"name", "First"}, {"sql", "select 1"}},
                                                QJsonObject{{"name", "Second"}, {"sql", "select 2"}}});
        plant.insert("projectScripts", QJsonArray{QJsonObject{{"name", "first"}, {"body", "value = 1\n"}}});
        plant.insert("scripts", QJsonArray{QJsonObject{{"name", "flow"}, {"type", "timer"}, {"intervalSeconds", 5},
                                                       {"kind", "node"}, {"graph", QJsonObject{{"nodes", QJsonArray()}}}},
                                           QJsonObject{{"name", "timed"}, {"type", "timer"}, {"intervalSeconds", 5},
                                                       {"body", "value = 1\n"}}});
        const HttpAnswer seeded = gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"), plant);
        QVERIFY2(seeded.status / 100 == 2, seeded.body.constData());
        window = openStandInWindow(gw, page);
        QVERIFY(window);
    }

    void cleanupTestCase()
    {
        DialogAnswerer discard({QStringLiteral("Discard"), QStringLiteral("Discard")});
        window.reset();
        log.reset();
    }

    // A holds an edit behind its editor's timer; B saves from elsewhere. B's save stays on the
    // gateway, A is asked, and A's edit waits in the recovery store when A takes B's copy.
    void aHeldEditMeetsAnotherSave_data()
    {
        QTest::addColumn<QString>("editor");
        QTest::addColumn<QString>("timerName");
        QTest::addColumn<QString>("markA");
        QTest::addColumn<QString>("markB");
        QTest::newRow("pipeline") << "pipeline" << "pipelineSaveTimer" << "s,e" << "Second by B";
        QTest::newRow("named query") << "named query" << "namedQuerySaveTimer" << "select 'A'" << "select 'B'";
        QTest::newRow("script body") << "script" << "scriptEditorCommitTimer" << "value = 'A'\n" << "value = 'B'\n";
    }
    void aHeldEditMeetsAnotherSave()
    {
        QFETCH(QString, editor);
        QFETCH(QString, timerName);
        QFETCH(QString, markA);
        QFETCH(QString, markB);
        TessanBridge *bridge = window->bridge();
        QTRY_VERIFY_WITH_TIMEOUT(!bridge->dirty() && !bridge->saveInFlight() && !bridge->projectChangedOnGateway(),
                                 kHeldWaitMs);
        const QString markABefore = markOfA(editor, gw.project(QStringLiteral("Plant")));
        QVERIFY(markABefore != markA);

        openEditor(editor);
        auto *timer = window->findChild<QTimer *>(timerName);
        QVERIFY(timer);
        const int interval = timer->interval();
        timer->setInterval(kHeldForMs);
        auto restore = qScopeGuard([timer, interval] { timer->setInterval(interval); });

        QVERIFY(editIn(editor, markA));
        // Held: the script editor keeps the typing to itself; the others put it into the project
        // at once and hold only its save.
        QVERIFY(timer->isActive());
        QCOMPARE(bridge->dirty(), editor != QLatin1String("script"));

        // B saves over the REST API as another user.
        const int kept = log->count(QStringLiteral("[TessanMainWindow] Kept the unsaved edits of project Plant"));
        const quint64 savesBefore = bridge->saveRequests();
        DialogAnswerer answerer({QStringLiteral("Reload from gateway")});
        const QJsonObject byB = withMarkOfB(editor, gw.project(QStringLiteral("Plant")), markB);
        const HttpAnswer saved = gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"), byB);
        QVERIFY2(saved.status / 100 == 2, saved.body.constData());
        QTRY_VERIFY_WITH_TIMEOUT(bridge->projectChangedOnGateway(), kHeldWaitMs);
        // The held edit is in the project, unsaved: nothing went to the gateway and nobody was asked yet.
        QVERIFY(!timer->isActive());
        QVERIFY(bridge->dirty());
        QCOMPARE(markOfA(editor, heldByA()), markA);
        QCOMPARE(bridge->saveRequests(), savesBefore);
        QVERIFY(answerer.seen.isEmpty());
        // A saves: the designer asks, and A takes B's copy.
        window->saveProject();
        QTRY_VERIFY_WITH_TIMEOUT(!bridge->saveInFlight(), kHeldWaitMs);
        const QJsonObject onGateway = gw.project(QStringLiteral("Plant"));
        QCOMPARE(markOfB(editor, onGateway), markB);
        if (editor != QLatin1String("script"))
            QCOMPARE(markOfA(editor, onGateway), markABefore);
        // A save refused on the spot goes up without a trip to the gateway: the question may
        // come after the look at the gateway's copy.
        QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, kHeldWaitMs);
        QVERIFY2(answerer.seen.first().text.startsWith(QStringLiteral("Project \"Plant\" was saved on the gateway by admin")),
                 qPrintable(answerer.seen.first().text));
        QTRY_VERIFY_WITH_TIMEOUT(!bridge->dirty() && markOfB(editor, heldByA()) == markB, kHeldWaitMs);
        // A's edit waits for the next opening of the project.
        QTRY_COMPARE_WITH_TIMEOUT(log->count(QStringLiteral("[TessanMainWindow] Kept the unsaved edits of project Plant")),
                                  kept + 1, kHeldWaitMs);
        const RecoverySnapshot snapshot = newestKeptSnapshot(gatewayKey(gw.baseUrl()), QStringLiteral("Plant"));
        QVERIFY(snapshot.present);
        QCOMPARE(markOfA(editor, QJsonObject::fromVariantMap(snapshot.payload)), markA);
    }

    // A edits while the copy B saved is on its way: the edit counts as unsaved, so the copy is not
    // taken over it, and the save that follows asks instead of writing A's whole section, B's
    // change undone with it, over B's save.
    void anEditWhileAReloadTravelsIsNoSaveOverIt_data()
    {
        QTest::addColumn<QString>("editor");
        QTest::addColumn<QString>("timerName");
        QTest::addColumn<QString>("markA");
        QTest::addColumn<QString>("markB");
        QTest::newRow("pipeline") << "pipeline" << "pipelineSaveTimer" << "s,e" << "Second by B, while A edits";
        QTest::newRow("named query") << "named query" << "namedQuerySaveTimer" << "select 'A, while it reloads'"
                                     << "select 'B, while A types'";
    }
    void anEditWhileAReloadTravelsIsNoSaveOverIt()
    {
        QFETCH(QString, editor);
        QFETCH(QString, timerName);
        QFETCH(QString, markA);
        QFETCH(QString, markB);
        TessanBridge *bridge = window->bridge();
        QTRY_VERIFY_WITH_TIMEOUT(!bridge->dirty() && !bridge->saveInFlight() && !bridge->projectChangedOnGateway(),
                                 kHeldWaitMs);
        discardRecoverySnapshots(gatewayKey(gw.baseUrl()), QStringLiteral("Plant"));
        const QString markABefore = markOfA(editor, gw.project(QStringLiteral("Plant")));
        QVERIFY(markABefore != markA);
        openEditor(editor);
        if (editor == QLatin1String("pipeline")) {
            auto *pipelines = window->findChild<PipelineEditorWidget *>();
            QTRY_VERIFY_WITH_TIMEOUT(pipelines->isVisible(), kHeldWaitMs);
        } else {
            auto *queries = window->findChild<NamedQueryEditorWidget *>();
            QTRY_VERIFY_WITH_TIMEOUT(queries->isVisible() && queries->currentQueryName() == QLatin1String("First"),
                                     kHeldWaitMs);
        }
        auto *timer = window->findChild<QTimer *>(timerName);
        QVERIFY(timer);
        const int interval = timer->interval();
        timer->setInterval(kHeldForMs);
        auto restore = qScopeGuard([timer, interval] { timer->setInterval(interval); });

        // A edits once the designer has sent for B's copy.
        bool edited = false;
        const QMetaObject::Connection editing =
            connect(window->statusBar(), &QStatusBar::messageChanged, this, [&](const QString &message) {
                if (edited || !message.startsWith(QStringLiteral("Fetching project screens from")))
                    return;
                edited = editIn(editor, markA);
            });
        auto stopEditing = qScopeGuard([editing] { disconnect(editing); });
        QSignalSpy fetched(bridge, &TessanBridge::projectScreensFetched);
        QSignalSpy refused(bridge, &TessanBridge::projectScreensFetchFailed);
        const HttpAnswer saved = gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"),
                                                 withMarkOfB(editor, gw.project(QStringLiteral("Plant")), markB));
        QVERIFY2(saved.status / 100 == 2, saved.body.constData());
        QTRY_VERIFY_WITH_TIMEOUT(!fetched.isEmpty() || !refused.isEmpty(), kHeldWaitMs);
        QVERIFY(edited);
        // Refused: A's edit stays in the project, unsaved.
        QVERIFY(fetched.isEmpty());
        QVERIFY2(refused.first().first().toString().startsWith(QStringLiteral("Not reloaded: the project was edited")),
                 qPrintable(refused.first().first().toString()));
        QVERIFY(bridge->dirty());
        QCOMPARE(markOfA(editor, heldByA()), markA);

        // A saves: the designer asks, and A takes B's copy, keeping A's edit for later.
        const int kept = log->count(QStringLiteral("[TessanMainWindow] Kept the unsaved edits of project Plant"));
        DialogAnswerer answerer({QStringLiteral("Reload from gateway")});
        window->saveProject();
        QTRY_VERIFY_WITH_TIMEOUT(!answerer.seen.isEmpty() && !bridge->saveInFlight(), kHeldWaitMs);
        QCOMPARE(answerer.seen.size(), 1);
        QVERIFY2(answerer.seen.first().text.startsWith(QStringLiteral("Project \"Plant\" was saved on the gateway by admin")),
                 qPrintable(answerer.seen.first().text));
        const QJsonObject onGateway = gw.project(QStringLiteral("Plant"));
        QCOMPARE(markOfB(editor, onGateway), markB);
        QCOMPARE(markOfA(editor, onGateway), markABefore);
        QTRY_VERIFY_WITH_TIMEOUT(!bridge->dirty() && markOfB(editor, heldByA()) == markB, kHeldWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(log->count(QStringLiteral("[TessanMainWindow] Kept the unsaved edits of project Plant")),
                                  kept + 1, kHeldWaitMs);
        const RecoverySnapshot snapshot = newestKeptSnapshot(gatewayKey(gw.baseUrl()), QStringLiteral("Plant"));
        QVERIFY(snapshot.present);
        QCOMPARE(markOfA(editor, QJsonObject::fromVariantMap(snapshot.payload)), markA);
    }

    // A typed script goes to the gateway after the pause, and the status says it was saved.
    void aTypedScriptIsSavedAndSaysSo()
    {
        TessanBridge *bridge = window->bridge();
        QTRY_VERIFY_WITH_TIMEOUT(!bridge->dirty() && !bridge->saveInFlight() && !bridge->projectChangedOnGateway(),
                                 kHeldWaitMs);
        window->openScript(true, QStringLiteral("first"));
        auto *scripts = window->findChild<ScriptEditorWidget *>();
        QTRY_VERIFY_WITH_TIMEOUT(scripts->isVisible(), kHeldWaitMs);
        const quint64 savesBefore = bridge->saveRequests();
        scripts->textEditor()->setPlainText(QStringLiteral("value = 'saved'\n"));
        QTRY_COMPARE_WITH_TIMEOUT(bridge->saveRequests(), savesBefore + 1, kHeldWaitMs);
        QVERIFY2(window->statusBar()->currentMessage().startsWith(QStringLiteral("Saved ")),
                 qPrintable(window->statusBar()->currentMessage()));
        QTRY_VERIFY_WITH_TIMEOUT(!bridge->dirty() && !bridge->saveInFlight(), kHeldWaitMs);
        QCOMPARE(markOfA(QStringLiteral("script"), gw.project(QStringLiteral("Plant"))), QStringLiteral("value = 'saved'\n"));
    }

    // With another engineer's save waiting for an answer, typing in an editor that saves by its own
    // timer asks nothing and sends nothing at each pause: the edit goes into the project, and the
    // engineer's save asks once.
    void typingAfterAnotherSaveAsksOnlyOnSave_data()
    {
        QTest::addColumn<QString>("editor");
        QTest::addColumn<QString>("timerName");
        QTest::addColumn<QString>("markA");
        QTest::newRow("pipeline") << "pipeline" << "pipelineSaveTimer" << "s,e";
        QTest::newRow("named query") << "named query" << "namedQuerySaveTimer" << "select 'typed'";
        QTest::newRow("script body") << "script" << "scriptEditorCommitTimer" << "value = 'typed'\n";
        // The empty graph opens with its start node; A adds a second.
        QTest::newRow("node script") << "node script" << "nodeScriptCommitTimer" << "2";
        // The panel hands each edit over at once, on no timer.
        QTest::newRow("script trigger") << "script trigger" << QString() << "7";
    }
    void typingAfterAnotherSaveAsksOnlyOnSave()
    {
        QFETCH(QString, editor);
        QFETCH(QString, timerName);
        QFETCH(QString, markA);
        TessanBridge *bridge = window->bridge();
        QTRY_VERIFY_WITH_TIMEOUT(!bridge->dirty() && !bridge->saveInFlight() && !bridge->projectChangedOnGateway(),
                                 kHeldWaitMs);
        // Unsaved here when B saves, so the designer does not simply reload. A note of each row's
        // own: writing what the project holds already is no edit.
        bridge->setSharedPageSettings({{QStringLiteral("note"), QStringLiteral("unsaved here, %1").arg(editor)}});
        QTRY_VERIFY_WITH_TIMEOUT(bridge->dirty(), kHeldWaitMs);
        QJsonObject byB = gw.project(QStringLiteral("Plant"));
        byB.insert(QStringLiteral("description"), QStringLiteral("Saved at the other desk, %1").arg(editor));
        const HttpAnswer saved = gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"), byB);
        QVERIFY2(saved.status / 100 == 2, saved.body.constData());
        QTRY_VERIFY_WITH_TIMEOUT(bridge->projectChangedOnGateway(), kHeldWaitMs);

        openEditor(editor);
        auto *timer = timerName.isEmpty() ? nullptr : window->findChild<QTimer *>(timerName);
        QVERIFY(timer || timerName.isEmpty());
        const quint64 savesBefore = bridge->saveRequests();
        {
            // Anything asked while typing is seen here (and cancelled).
            DialogAnswerer answerer({QStringLiteral("Cancel"), QStringLiteral("Cancel")});
            QVERIFY(editIn(editor, markA));
            // The editor's own timer lets the edit go into the project.
            QTRY_COMPARE_WITH_TIMEOUT(markOfA(editor, heldByA()), markA, kHeldWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(!timer || !timer->isActive(), kHeldWaitMs);
            QVERIFY2(answerer.seen.isEmpty(), qPrintable(answerer.seen.value(0).text));
            QCOMPARE(bridge->saveRequests(), savesBefore);
            QVERIFY(bridge->dirty());
            QVERIFY2(!window->statusBar()->currentMessage().startsWith(QStringLiteral("Saved ")),
                     qPrintable(window->statusBar()->currentMessage()));
        }
        // The engineer's save asks once, and Save anyway sends the typed edit.
        DialogAnswerer answerer({QStringLiteral("Save anyway")});
        window->saveProject();
        QTRY_VERIFY_WITH_TIMEOUT(!bridge->dirty() && !bridge->saveInFlight(), kHeldWaitMs);
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(markOfA(editor, gw.project(QStringLiteral("Plant"))), markA);
    }

    // A pull while an edit is held asks first, as it does for any unsaved edit, and sends nothing:
    // Cancel keeps the edit unsaved, Replace shows the gateway's copy.
    void aPullAsksAboutAHeldEdit_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("cancel") << "Cancel";
        QTest::newRow("replace") << "Replace";
    }
    void aPullAsksAboutAHeldEdit()
    {
        QFETCH(QString, answer);
        TessanBridge *bridge = window->bridge();
        QTRY_VERIFY_WITH_TIMEOUT(!bridge->dirty() && !bridge->saveInFlight() && !bridge->projectChangedOnGateway(),
                                 kHeldWaitMs);
        const QString onGatewayBefore = markOfA(QStringLiteral("named query"), gw.project(QStringLiteral("Plant")));
        window->openNamedQueryEditor(QStringLiteral("First"));
        auto *queries = window->findChild<NamedQueryEditorWidget *>();
        QTRY_VERIFY_WITH_TIMEOUT(queries->isVisible() && queries->currentQueryName() == QLatin1String("First"), kHeldWaitMs);
        auto *sql = queries->findChild<QPlainTextEdit *>(QStringLiteral("namedQuerySql"));
        QCOMPARE(sql->toPlainText(), onGatewayBefore);
        auto *timer = window->findChild<QTimer *>(QStringLiteral("namedQuerySaveTimer"));
        const int interval = timer->interval();
        timer->setInterval(kHeldForMs);
        auto restore = qScopeGuard([timer, interval] { timer->setInterval(interval); });
        const QString pulled = QStringLiteral("select 'pulled over, then %1'").arg(answer);
        sql->setPlainText(pulled);
        QVERIFY(timer->isActive());
        const quint64 savesBefore = bridge->saveRequests();
        QSignalSpy fetched(bridge, &TessanBridge::projectScreensFetched);
        {
            DialogAnswerer answerer({answer});
            window->findChild<QAction *>(QStringLiteral("actionPull"))->trigger();
            QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, kHeldWaitMs);
            // Asked where the test runs, not in a loop of its own.
            QCOMPARE(answerer.seen.first().loopLevel, QThread::currentThread()->loopLevel());
            QVERIFY2(answerer.seen.first().text.startsWith(QStringLiteral("The project has unsaved changes")),
                     qPrintable(answerer.seen.first().text));
        }
        QCOMPARE(bridge->saveRequests(), savesBefore);
        if (answer == QLatin1String("Cancel")) {
            QVERIFY(!timer->isActive());
            QVERIFY(bridge->dirty());
            QCOMPARE(markOfA(QStringLiteral("named query"), heldByA()), pulled);
            QCOMPARE(sql->toPlainText(), pulled);
            // Left as it was found: the edit goes when this designer saves.
            window->saveProject();
            QTRY_VERIFY_WITH_TIMEOUT(!bridge->dirty() && !bridge->saveInFlight(), kHeldWaitMs);
            QCOMPARE(markOfA(QStringLiteral("named query"), gw.project(QStringLiteral("Plant"))), pulled);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(fetched.count() > 0 && !bridge->dirty(), kHeldWaitMs);
        QCOMPARE(bridge->saveRequests(), savesBefore);
        QVERIFY(!bridge->saveInFlight());
        QCOMPARE(markOfA(QStringLiteral("named query"), gw.project(QStringLiteral("Plant"))), onGatewayBefore);
        QCOMPARE(markOfA(QStringLiteral("named query"), heldByA()), onGatewayBefore);
        QTRY_COMPARE_WITH_TIMEOUT(sql->toPlainText(), onGatewayBefore, kHeldWaitMs);
    }

    // The project loaded again from the gateway under the shown script: another engineer's save,
    // and a pull that drops typing held, show the gateway's copy and the next pause writes on that
    // copy; typing that came in while the copy was on its way stays in the project unsaved until A
    // saves; a script the gateway no longer holds closes.
    void aReloadShowsTheGatewaysScript_data()
    {
        QTest::addColumn<QString>("route");
        QTest::newRow("another save") << "another save";
        QTest::newRow("pull over typing held") << "pull";
        QTest::newRow("typed while it reloads") << "typed while";
        QTest::newRow("removed by another save") << "removed";
    }
    void aReloadShowsTheGatewaysScript()
    {
        QFETCH(QString, route);
        const QString script = QStringLiteral("script");
        TessanBridge *bridge = window->bridge();
        QTRY_VERIFY_WITH_TIMEOUT(!bridge->dirty() && !bridge->saveInFlight() && !bridge->projectChangedOnGateway(),
                                 kHeldWaitMs);
        discardRecoverySnapshots(gatewayKey(gw.baseUrl()), QStringLiteral("Plant"));
        auto *scripts = window->findChild<ScriptEditorWidget *>();
        QSignalSpy fetched(bridge, &TessanBridge::projectScreensFetched);
        QSignalSpy said(window->statusBar(), &QStatusBar::messageChanged);
        // B saves over the REST API as another user.
        const auto saveAsB = [this](const QJsonObject &project) {
            const HttpAnswer saved = gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"), project);
            return saved.status / 100 == 2;
        };
        const auto saidSo = [&said](const QString &part) {
            for (const QList<QVariant> &args : std::as_const(said))
                if (args.first().toString().contains(part))
                    return true;
            return false;
        };
        if (route == QLatin1String("removed")) {
            QJsonObject plant = gw.project(QStringLiteral("Plant"));
            QJsonArray list = plant.value(QStringLiteral("projectScripts")).toArray();
            list.append(QJsonObject{{"name", "spare"}, {"body", "spare = 1\n"}});
            plant.insert(QStringLiteral("projectScripts"), list);
            QVERIFY(saveAsB(plant));
            QTRY_VERIFY_WITH_TIMEOUT(
                !findScriptRecord(bridge->latestProjectScreens(), true, QStringLiteral("spare")).isEmpty(), kHeldWaitMs);
            window->openScript(true, QStringLiteral("spare"));
            QTRY_VERIFY_WITH_TIMEOUT(scripts->isVisible() && scripts->shownName() == QLatin1String("spare"), kHeldWaitMs);
            QVERIFY(!bridge->dirty());
            fetched.clear();
            plant = gw.project(QStringLiteral("Plant"));
            list = QJsonArray();
            for (const QJsonValue &kept : plant.value(QStringLiteral("projectScripts")).toArray())
                if (kept.toObject().value(QStringLiteral("name")).toString() != QLatin1String("spare"))
                    list.append(kept);
            plant.insert(QStringLiteral("projectScripts"), list);
            QVERIFY(saveAsB(plant));
            QTRY_VERIFY_WITH_TIMEOUT(!fetched.isEmpty(), kHeldWaitMs);
            QVERIFY(!scripts->isShowing());
            QVERIFY(saidSo(QStringLiteral("Project script \"spare\" is no longer in the project reloaded from the gateway")));
            return;
        }

        window->openScript(true, QStringLiteral("first"));
        QTRY_VERIFY_WITH_TIMEOUT(scripts->isVisible() && scripts->shownName() == QLatin1String("first"), kHeldWaitMs);
        QTimer *timer = scripts->commitTimer();
        const int interval = timer->interval();
        timer->setInterval(kHeldForMs);
        auto restore = qScopeGuard([timer, interval] { timer->setInterval(interval); });
        const QString byB = QStringLiteral("value = 'B, %1'\n").arg(route);
        const QString typed = QStringLiteral("value = 'typed by A, %1'\n").arg(route);
        if (route == QLatin1String("another save")) {
            QVERIFY(saveAsB(withMarkOfB(script, gw.project(QStringLiteral("Plant")), byB)));
            QTRY_VERIFY_WITH_TIMEOUT(!fetched.isEmpty(), kHeldWaitMs);
        } else if (route == QLatin1String("pull")) {
            scripts->textEditor()->setPlainText(typed);
            QVERIFY(timer->isActive());
            {
                DialogAnswerer answerer({QStringLiteral("Replace")});
                window->findChild<QAction *>(QStringLiteral("actionPull"))->trigger();
                QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, kHeldWaitMs);
            }
            QTRY_VERIFY_WITH_TIMEOUT(!fetched.isEmpty() && !bridge->dirty(), kHeldWaitMs);
        } else {
            // A types as the designer starts to fetch B's copy.
            bool typedOnce = false;
            const QMetaObject::Connection typing =
                connect(window->statusBar(), &QStatusBar::messageChanged, this, [&](const QString &message) {
                    if (typedOnce || !message.endsWith(QStringLiteral("— reloading…")))
                        return;
                    typedOnce = true;
                    scripts->textEditor()->setPlainText(typed);
                });
            QVERIFY(saveAsB(withMarkOfB(script, gw.project(QStringLiteral("Plant")), byB)));
            QTRY_VERIFY_WITH_TIMEOUT(!fetched.isEmpty(), kHeldWaitMs);
            disconnect(typing);
            QVERIFY(typedOnce);
            // Kept, in B's copy and unsaved, and A is told.
            QCOMPARE(scripts->textEditor()->toPlainText(), typed);
            QVERIFY(!timer->isActive());
            QVERIFY(bridge->dirty());
            QCOMPARE(markOfA(script, heldByA()), typed);
            QCOMPARE(markOfA(script, gw.project(QStringLiteral("Plant"))), byB);
            QVERIFY(saidSo(QStringLiteral("Your text is kept, not saved yet")));
            window->saveProject();
            QTRY_VERIFY_WITH_TIMEOUT(!bridge->dirty() && !bridge->saveInFlight(), kHeldWaitMs);
            QCOMPARE(markOfA(script, gw.project(QStringLiteral("Plant"))), typed);
            return;
        }
        // The gateway's copy is shown, and the next pause writes on it.
        const QString onGateway = markOfA(script, gw.project(QStringLiteral("Plant")));
        QCOMPARE(onGateway, route == QLatin1String("pull") ? markOfA(script, heldByA()) : byB);
        QVERIFY(onGateway != typed);
        QCOMPARE(scripts->textEditor()->toPlainText(), onGateway);
        QVERIFY(!timer->isActive());
        if (route == QLatin1String("another save"))
            QVERIFY(saidSo(QStringLiteral("Project script \"first\" reloaded from the gateway.")));
        timer->setInterval(interval);
        scripts->textEditor()->moveCursor(QTextCursor::End);
        scripts->textEditor()->insertPlainText(QStringLiteral("# after\n"));
        QTRY_COMPARE_WITH_TIMEOUT(markOfA(script, gw.project(QStringLiteral("Plant"))), onGateway + QStringLiteral("# after\n"),
                                  kHeldWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!bridge->dirty() && !bridge->saveInFlight(), kHeldWaitMs);
    }

    // Another engineer's save reloaded while the script is open in the outside editor: its file takes
    // the gateway's copy, so a save there writes on that copy and not on the one it replaced.
    void aReloadReachesTheOutsideEditorsFile()
    {
        const QString name = QStringLiteral("first");
        TessanBridge *bridge = window->bridge();
        QTRY_VERIFY_WITH_TIMEOUT(!bridge->dirty() && !bridge->saveInFlight() && !bridge->projectChangedOnGateway(),
                                 kHeldWaitMs);
        discardRecoverySnapshots(gatewayKey(gw.baseUrl()), QStringLiteral("Plant"));
        const auto body = [this, &name] { return storedScript(true, name).value(QStringLiteral("body")).toString(); };
        const QString handed = handToOutsideEditor(true, name);
        QVERIFY(!handed.isEmpty());
        QCOMPARE(fileText(handed), body());

        QSignalSpy fetched(bridge, &TessanBridge::projectScreensFetched);
        const QString byB = QStringLiteral("value = 'B, while open outside'\n");
        const HttpAnswer saved = gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"),
                                                 withMarkOfB(QStringLiteral("script"), gw.project(QStringLiteral("Plant")), byB));
        QVERIFY2(saved.status / 100 == 2, saved.body.constData());
        QTRY_VERIFY_WITH_TIMEOUT(!fetched.isEmpty(), kHeldWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(fileText(handed), byB, kHeldWaitMs);

        const QString outside = byB + QStringLiteral("# and A's line\n");
        QVERIFY(saveOutside(handed, outside));
        QTRY_COMPARE_WITH_TIMEOUT(body(), outside, kHeldWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!bridge->dirty() && !bridge->saveInFlight(), kHeldWaitMs);
    }

    // Typed in the designer while the script is open in the outside editor: at the pause's save or
    // the save command the file takes the typed text, so a save there writes on it and not on the
    // text it replaced. Saved there first, the file keeps that save, the status line says so, and
    // it comes in over the typing.
    void typingReachesTheOutsideEditorsFile_data()
    {
        QTest::addColumn<bool>("pause");
        QTest::addColumn<bool>("savedOutsideFirst");
        QTest::newRow("pause after typing") << true << false;
        QTest::newRow("save command") << false << false;
        QTest::newRow("saved outside first") << false << true;
    }
    void typingReachesTheOutsideEditorsFile()
    {
        QFETCH(bool, pause);
        QFETCH(bool, savedOutsideFirst);
        const QString name = QStringLiteral("first");
        TessanBridge *bridge = window->bridge();
        QTRY_VERIFY_WITH_TIMEOUT(!bridge->dirty() && !bridge->saveInFlight() && !bridge->projectChangedOnGateway(),
                                 kHeldWaitMs);
        const auto body = [this, &name] { return storedScript(true, name).value(QStringLiteral("body")).toString(); };
        auto *scripts = window->findChild<ScriptEditorWidget *>();
        window->openScript(true, name);
        QTRY_VERIFY_WITH_TIMEOUT(scripts->isVisible() && scripts->shownName() == name, kHeldWaitMs);
        const QString handed = handToOutsideEditor(true, name);
        QVERIFY(!handed.isEmpty());
        QCOMPARE(fileText(handed), body());
        QTimer *timer = scripts->commitTimer();
        const int interval = timer->interval();
        if (!pause)
            timer->setInterval(kHeldForMs);
        auto restore = qScopeGuard([timer, interval] { timer->setInterval(interval); });
        QSignalSpy said(window->statusBar(), &QStatusBar::messageChanged);

        const QString typed =
            QStringLiteral("value = 'typed in the designer, %1'\n").arg(QString::fromUtf8(QTest::currentDataTag()));
        scripts->textEditor()->setPlainText(typed);
        if (savedOutsideFirst) {
            // Saved there before the designer's save, its notice not yet taken.
            const QString outside = QStringLiteral("value = 'saved outside first'\n");
            QVERIFY(saveOutside(handed, outside));
            window->saveProject();
            const QString kept = QStringLiteral("Project script \"first\" was saved in the designer after a save in "
                                                "the external editor. That save is kept and is written over what was "
                                                "typed in the designer.");
            QTRY_VERIFY_WITH_TIMEOUT(std::any_of(said.cbegin(), said.cend(),
                                                 [&kept](const QList<QVariant> &args) { return args.first() == kept; }),
                                     kHeldWaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(body(), outside, kHeldWaitMs);
            QVERIFY(saveSettled());
            QCOMPARE(fileText(handed), outside);
            QTRY_COMPARE_WITH_TIMEOUT(scripts->textEditor()->toPlainText(), outside, kHeldWaitMs);
            return;
        }
        if (!pause)
            window->saveProject();
        QTRY_COMPARE_WITH_TIMEOUT(body(), typed, kHeldWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(fileText(handed), typed, kHeldWaitMs);
        QVERIFY(saveSettled());
        // The outside editor's next save writes on the typed text.
        const QString outside = typed + QStringLiteral("# and a line added outside\n");
        QVERIFY(saveOutside(handed, outside));
        QTRY_COMPARE_WITH_TIMEOUT(body(), outside, kHeldWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(scripts->textEditor()->toPlainText(), outside, kHeldWaitMs);
        QVERIFY(saveSettled());
    }

    // A script renamed in the project browser, the rename undone and done again from there: the
    // editor and the outside editor's file follow the name the project holds, so what is typed or
    // saved outside afterwards lands in the script. A delete done again closes the script reopened.
    void aReplayedRenameOrDeleteMovesTheEditor_data()
    {
        QTest::addColumn<bool>("isProject");
        QTest::addColumn<QString>("name");
        QTest::newRow("project script") << true << "first";
        QTest::newRow("script") << false << "timed";
    }
    void aReplayedRenameOrDeleteMovesTheEditor()
    {
        QFETCH(bool, isProject);
        QFETCH(QString, name);
        const QString renamed = name + QStringLiteral("_renamed");
        const auto settled = [this] { return saveSettled(); };
        QVERIFY(settled());
        const auto stored = [this, isProject](const QString &script) { return storedScript(isProject, script); };
        QVERIFY(!stored(name).isEmpty());
        auto *scripts = window->findChild<ScriptEditorWidget *>();
        window->openScript(isProject, name);
        QTRY_VERIFY_WITH_TIMEOUT(scripts->isVisible() && scripts->shownName() == name, kHeldWaitMs);

        const QString handed = handToOutsideEditor(isProject, name);
        QVERIFY(QFile::exists(handed));

        ProjectBrowserPanel *browser = window->projectBrowser();
        // Undo or Redo with the focus in the browser, not in the script's text.
        const auto stepFromTheBrowser = [this, browser](const char *name) {
            if (auto *tree = browser->findChild<QAbstractItemView *>())
                tree->setFocus(Qt::OtherFocusReason);
            auto *action = window->findChild<QAction *>(QString::fromLatin1(name));
            if (!QTest::qWaitFor([action] { return action->isEnabled(); }, kHeldWaitMs))
                return false;
            action->trigger();
            return true;
        };
        if (isProject)
            emit browser->projectScriptRenameRequested(name, renamed);
        else
            emit browser->scriptRenameRequested(name, renamed);
        QTRY_VERIFY_WITH_TIMEOUT(!stored(renamed).isEmpty() && scripts->shownName() == renamed, kHeldWaitMs);
        QVERIFY(settled());

        QVERIFY(stepFromTheBrowser("actionUndo"));
        QTRY_VERIFY_WITH_TIMEOUT(!stored(name).isEmpty() && stored(renamed).isEmpty(), kHeldWaitMs);
        QCOMPARE(scripts->shownName(), name);
        QVERIFY(settled());
        const QString typed = QStringLiteral("value = 'typed after the undo'\n");
        scripts->textEditor()->setPlainText(typed);
        QTRY_COMPARE_WITH_TIMEOUT(stored(name).value(QStringLiteral("body")).toString(), typed, kHeldWaitMs);
        QCOMPARE(scripts->shownName(), name);
        QVERIFY(settled());

        QVERIFY(stepFromTheBrowser("actionRedo"));
        QTRY_VERIFY_WITH_TIMEOUT(!stored(renamed).isEmpty() && stored(name).isEmpty(), kHeldWaitMs);
        QCOMPARE(scripts->shownName(), renamed);
        QVERIFY(settled());
        const QString typedAgain = QStringLiteral("value = 'typed after the redo'\n");
        scripts->textEditor()->setPlainText(typedAgain);
        QTRY_COMPARE_WITH_TIMEOUT(stored(renamed).value(QStringLiteral("body")).toString(), typedAgain, kHeldWaitMs);
        QCOMPARE(scripts->shownName(), renamed);
        QVERIFY(settled());

        // Taken back once more, then saved outside: the file followed every turn.
        QVERIFY(stepFromTheBrowser("actionUndo"));
        QTRY_VERIFY_WITH_TIMEOUT(!stored(name).isEmpty() && scripts->shownName() == name, kHeldWaitMs);
        QVERIFY(settled());
        const QString outside = QStringLiteral("value = 'saved outside after the undo'\n");
        QVERIFY(saveOutside(handed, outside));
        QTRY_COMPARE_WITH_TIMEOUT(stored(name).value(QStringLiteral("body")).toString(), outside, kHeldWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(scripts->textEditor()->toPlainText(), outside, kHeldWaitMs);
        QVERIFY(settled());

        // Deleted, brought back and opened again, then deleted again by Redo.
        if (isProject)
            emit browser->projectScriptDeleteRequested(name);
        else
            emit browser->scriptDeleteRequested(name);
        QTRY_VERIFY_WITH_TIMEOUT(stored(name).isEmpty() && !scripts->isShowing(), kHeldWaitMs);
        QVERIFY(settled());
        QVERIFY(stepFromTheBrowser("actionUndo"));
        QTRY_VERIFY_WITH_TIMEOUT(!stored(name).isEmpty(), kHeldWaitMs);
        QVERIFY(settled());
        window->openScript(isProject, name);
        QTRY_VERIFY_WITH_TIMEOUT(scripts->isVisible() && scripts->shownName() == name, kHeldWaitMs);
        QVERIFY(stepFromTheBrowser("actionRedo"));
        QTRY_VERIFY_WITH_TIMEOUT(stored(name).isEmpty(), kHeldWaitMs);
        QVERIFY(!scripts->isShowing());
        QVERIFY(settled());
        QVERIFY(stepFromTheBrowser("actionUndo"));
        QTRY_VERIFY_WITH_TIMEOUT(!stored(name).isEmpty(), kHeldWaitMs);
        QVERIFY(settled());
    }

    // A rename or delete from the project browser is one step and one save, sent once the step is
    // recorded; a rename to a name in use says so and records and sends nothing.
    void aScriptRenameOrDeleteIsOneSaveAfterItsStep_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("newName");
        QTest::addColumn<QStringList>("namesAfter");
        QTest::newRow("renamed") << "rename" << "aside_c" << QStringList{"aside_b", "aside_c"};
        QTest::newRow("name in use") << "rename" << "aside_b" << QStringList{"aside_a", "aside_b"};
        QTest::newRow("name in use, spaced") << "rename" << " aside_b " << QStringList{"aside_a", "aside_b"};
        QTest::newRow("deleted") << "delete" << QString() << QStringList{"aside_b"};
    }
    void aScriptRenameOrDeleteIsOneSaveAfterItsStep()
    {
        QFETCH(QString, change);
        QFETCH(QString, newName);
        QFETCH(QStringList, namesAfter);
        TessanBridge *bridge = window->bridge();
        QVERIFY(saveSettled());
        const auto asides = [](const QJsonObject &project) {
            QStringList names;
            for (const QJsonValue &script : project.value(QStringLiteral("scripts")).toArray())
                if (const QString name = script.toObject().value(QStringLiteral("name")).toString();
                    name.startsWith(QLatin1String("aside_")))
                    names << name;
            names.sort();
            return names;
        };
        // Two scripts of B's, as each row starts.
        QJsonObject plant = gw.project(QStringLiteral("Plant"));
        if (asides(plant) != QStringList{"aside_a", "aside_b"}) {
            QJsonArray scripts;
            for (const QJsonValue &script : plant.value(QStringLiteral("scripts")).toArray())
                if (!script.toObject().value(QStringLiteral("name")).toString().startsWith(QLatin1String("aside_")))
                    scripts.append(script);
            for (const char *name : {"aside_a", "aside_b"})
                scripts.append(QJsonObject{{"name", name}, {"type", "timer"}, {"intervalSeconds", 5}, {"body", "pass\n"}});
            plant.insert(QStringLiteral("scripts"), scripts);
            const HttpAnswer saved = gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"), plant);
            QVERIFY2(saved.status / 100 == 2, saved.body.constData());
            QTRY_COMPARE_WITH_TIMEOUT(asides(heldByA()), (QStringList{"aside_a", "aside_b"}), kHeldWaitMs);
            QVERIFY(saveSettled());
        }
        auto *steps = window->findChild<QUndoStack *>(QStringLiteral("scriptUndoStack"));
        QVERIFY(steps);
        const int stepsBefore = steps->count();
        const quint64 savesBefore = bridge->saveRequests();
        // The saves asked for by the time the step is recorded.
        std::optional<quint64> savesAtTheStep;
        const QMetaObject::Connection stepped = connect(steps, &QUndoStack::indexChanged, this, [&] {
            if (!savesAtTheStep)
                savesAtTheStep = bridge->saveRequests();
        });
        auto stopWatching = qScopeGuard([stepped] { disconnect(stepped); });
        ProjectBrowserPanel *browser = window->projectBrowser();
        if (change == QLatin1String("delete"))
            emit browser->scriptDeleteRequested(QStringLiteral("aside_a"));
        else
            emit browser->scriptRenameRequested(QStringLiteral("aside_a"), newName);
        const bool refused = namesAfter.contains(QStringLiteral("aside_a"));
        QCOMPARE(steps->count(), stepsBefore + (refused ? 0 : 1));
        if (refused) {
            QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("A script named \"aside_b\" already exists."));
            QCOMPARE(bridge->saveRequests(), savesBefore);
            QVERIFY(!bridge->dirty());
            QCOMPARE(asides(heldByA()), namesAfter);
            return;
        }
        QCOMPARE(savesAtTheStep, std::optional<quint64>(savesBefore));
        QCOMPARE(bridge->saveRequests(), savesBefore + 1);
        QVERIFY(saveSettled());
        QCOMPARE(bridge->saveRequests(), savesBefore + 1);
        QCOMPARE(asides(gw.project(QStringLiteral("Plant"))), namesAfter);
    }

    // A new script opened and the step undone from the browser: the editor closes it rather than
    // stay on a name the project no longer holds; doing it again reopens nothing.
    void anUndoneNewScriptClosesTheEditor_data()
    {
        QTest::addColumn<bool>("isProject");
        QTest::newRow("project script") << true;
        QTest::newRow("script") << false;
    }
    void anUndoneNewScriptClosesTheEditor()
    {
        QFETCH(bool, isProject);
        const QString name = isProject ? QStringLiteral("made_new") : QStringLiteral("made_new_event");
        const auto settled = [this] { return saveSettled(); };
        QVERIFY(settled());
        const auto stored = [this, isProject](const QString &script) { return storedScript(isProject, script); };
        QVERIFY(isProject ? window->createProjectScript(name)
                          : window->createEventScript(QStringLiteral("timer"), name, false, QString(), 10));
        QTRY_VERIFY_WITH_TIMEOUT(!stored(name).isEmpty(), kHeldWaitMs);
        QVERIFY(settled());
        auto *scripts = window->findChild<ScriptEditorWidget *>();
        window->openScript(isProject, name);
        QTRY_VERIFY_WITH_TIMEOUT(scripts->isVisible() && scripts->shownName() == name, kHeldWaitMs);

        ProjectBrowserPanel *browser = window->projectBrowser();
        const auto stepFromTheBrowser = [this, browser](const char *action) {
            if (auto *tree = browser->findChild<QAbstractItemView *>())
                tree->setFocus(Qt::OtherFocusReason);
            auto *step = window->findChild<QAction *>(QString::fromLatin1(action));
            if (!QTest::qWaitFor([step] { return step->isEnabled(); }, kHeldWaitMs))
                return false;
            step->trigger();
            return true;
        };
        QVERIFY(stepFromTheBrowser("actionUndo"));
        QTRY_VERIFY_WITH_TIMEOUT(stored(name).isEmpty(), kHeldWaitMs);
        QVERIFY(!scripts->isShowing());
        QVERIFY(settled());
        QVERIFY(stepFromTheBrowser("actionRedo"));
        QTRY_VERIFY_WITH_TIMEOUT(!stored(name).isEmpty(), kHeldWaitMs);
        QVERIFY(!scripts->isShowing());
        QVERIFY(settled());
        // Left as it was found.
        QVERIFY(stepFromTheBrowser("actionUndo"));
        QTRY_VERIFY_WITH_TIMEOUT(stored(name).isEmpty(), kHeldWaitMs);
        QVERIFY(settled());
    }

    // Project scripts pasted over the shown one: the editor shows the imported body, and the next
    // pause writes on it.
    void anImportShowsTheScriptItReplaced()
    {
        const auto settled = [this] { return saveSettled(); };
        QVERIFY(settled());
        const auto stored = [this] {
            return storedScript(true, QStringLiteral("first")).value(QStringLiteral("body")).toString();
        };
        auto *scripts = window->findChild<ScriptEditorWidget *>();
        window->openScript(true, QStringLiteral("first"));
        QTRY_VERIFY_WITH_TIMEOUT(scripts->isVisible() && scripts->shownName() == QLatin1String("first"), kHeldWaitMs);
        const QString imported = QStringLiteral("value = 'imported'\n");
        QVERIFY(scripts->textEditor()->toPlainText() != imported);
        const QJsonObject document{{"schemaVersion", 5},
                                   {"projectScripts", QJsonArray{QJsonObject{{"name", "first"}, {"body", imported}}}}};
        QApplication::clipboard()->setText(QString::fromUtf8(QJsonDocument(document).toJson()));
        {
            DialogAnswerer answerer({QStringLiteral("Overwrite")});
            window->findChild<QAction *>(QStringLiteral("actionImportClipboard_projectScripts"))->trigger();
            QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, kHeldWaitMs);
        }
        QTRY_COMPARE_WITH_TIMEOUT(stored(), imported, kHeldWaitMs);
        QVERIFY(settled());
        QCOMPARE(scripts->textEditor()->toPlainText(), imported);
        scripts->textEditor()->moveCursor(QTextCursor::End);
        scripts->textEditor()->insertPlainText(QStringLiteral("# after\n"));
        QTRY_COMPARE_WITH_TIMEOUT(stored(), imported + QStringLiteral("# after\n"), kHeldWaitMs);
        QVERIFY(settled());
    }

    // An import's undo and redo put the other body in place, or take the script away: the shown
    // script follows each turn, and the next pause writes on what the project holds.
    void anImportsUndoAndRedoAreFollowedByTheEditor_data()
    {
        QTest::addColumn<bool>("replaces");
        QTest::newRow("import replacing the shown script") << true;
        QTest::newRow("import adding the shown script") << false;
    }
    void anImportsUndoAndRedoAreFollowedByTheEditor()
    {
        QFETCH(bool, replaces);
        TessanBridge *bridge = window->bridge();
        const auto settled = [bridge] {
            return QTest::qWaitFor([bridge] { return !bridge->dirty() && !bridge->saveInFlight(); }, kHeldWaitMs);
        };
        QVERIFY(settled());
        const QString name = replaces ? QStringLiteral("first") : QStringLiteral("pasted");
        const auto stored = [this, name] {
            return entry(gw.project(QStringLiteral("Plant")).value(QStringLiteral("projectScripts")).toArray(),
                         QStringLiteral("name"), name)
                .value(QStringLiteral("body"))
                .toString();
        };
        const QString before = stored();
        QCOMPARE(before.isEmpty(), !replaces);
        const QString imported = QStringLiteral("value = 'imported, then undone'\n");
        QVERIFY(before != imported);
        auto *scripts = window->findChild<ScriptEditorWidget *>();
        const QJsonObject document{{"schemaVersion", 5},
                                   {"projectScripts", QJsonArray{QJsonObject{{"name", name}, {"body", imported}}}}};
        QApplication::clipboard()->setText(QString::fromUtf8(QJsonDocument(document).toJson()));
        {
            DialogAnswerer answerer({QStringLiteral("Overwrite")});
            window->findChild<QAction *>(QStringLiteral("actionImportClipboard_projectScripts"))->trigger();
            QTRY_COMPARE_WITH_TIMEOUT(stored(), imported, kHeldWaitMs);
            QCOMPARE(answerer.seen.size(), replaces ? 1 : 0);
        }
        QVERIFY(settled());
        window->openScript(true, name);
        QTRY_VERIFY_WITH_TIMEOUT(scripts->isVisible() && scripts->shownName() == name, kHeldWaitMs);
        QCOMPARE(scripts->textEditor()->toPlainText(), imported);
        // Undo or Redo with the focus in the browser, not in the script's text.
        ProjectBrowserPanel *browser = window->projectBrowser();
        const auto step = [this, browser](const char *action) {
            if (auto *tree = browser->findChild<QAbstractItemView *>())
                tree->setFocus(Qt::OtherFocusReason);
            auto *command = window->findChild<QAction *>(QString::fromLatin1(action));
            if (!QTest::qWaitFor([command] { return command->isEnabled(); }, kHeldWaitMs))
                return false;
            command->trigger();
            return true;
        };

        QVERIFY(step("actionUndo"));
        QTRY_COMPARE_WITH_TIMEOUT(stored(), before, kHeldWaitMs);
        QVERIFY(settled());
        if (!replaces) {
            // Gone with the undo: nothing is left on the page to write back.
            QVERIFY(!scripts->isShowing());
            QVERIFY(step("actionRedo"));
            QTRY_COMPARE_WITH_TIMEOUT(stored(), imported, kHeldWaitMs);
            QVERIFY(settled());
            QVERIFY(step("actionUndo"));
            QTRY_COMPARE_WITH_TIMEOUT(stored(), QString(), kHeldWaitMs);
            QVERIFY(settled());
            return;
        }
        QCOMPARE(scripts->shownName(), name);
        QCOMPARE(scripts->textEditor()->toPlainText(), before);
        QVERIFY(step("actionRedo"));
        QTRY_COMPARE_WITH_TIMEOUT(stored(), imported, kHeldWaitMs);
        QVERIFY(settled());
        QCOMPARE(scripts->textEditor()->toPlainText(), imported);
        QVERIFY(step("actionUndo"));
        QTRY_COMPARE_WITH_TIMEOUT(stored(), before, kHeldWaitMs);
        QVERIFY(settled());
        QCOMPARE(scripts->textEditor()->toPlainText(), before);
        scripts->textEditor()->moveCursor(QTextCursor::End);
        scripts->textEditor()->insertPlainText(QStringLiteral("# after the undo\n"));
        QTRY_COMPARE_WITH_TIMEOUT(stored(), before + QStringLiteral("# after the undo\n"), kHeldWaitMs);
        QVERIFY(settled());
    }

    // A recovery snapshot restored while a script is shown: the editor shows the restored body,
    // and the next pause writes on it.
    void aRestoredSnapshotShowsItsScript()
    {
        const auto settled = [this] { return saveSettled(); };
        QVERIFY(settled());
        const auto stored = [this] {
            return storedScript(true, QStringLiteral("first")).value(QStringLiteral("body")).toString();
        };
        auto *scripts = window->findChild<ScriptEditorWidget *>();
        window->openScript(true, QStringLiteral("first"));
        QTRY_VERIFY_WITH_TIMEOUT(scripts->isVisible() && scripts->shownName() == QLatin1String("first"), kHeldWaitMs);
        const QString recovered = QStringLiteral("value = 'recovered'\n");
        QVERIFY(stored() != recovered);
        const QVariantList kept{QVariantMap{{QStringLiteral("name"), QStringLiteral("first")},
                                            {QStringLiteral("body"), recovered}}};
        QVERIFY(CrashRecoveryStore::save(gatewayKey(gw.baseUrl()), QStringLiteral("Plant"),
                                         {{QStringLiteral("projectScripts"), kept}}));
        {
            DialogAnswerer answerer({QStringLiteral("Restore")});
            window->bootstrapFromEnvironment(QStringLiteral("Plant"));
            QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, kHeldWaitMs);
            QCOMPARE(answerer.seen.first().title, QStringLiteral("Recover unsaved changes"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(window->restoredFromRecovery(), kHeldWaitMs);
        QCOMPARE(scripts->shownName(), QStringLiteral("first"));
        QCOMPARE(scripts->textEditor()->toPlainText(), recovered);
        scripts->textEditor()->moveCursor(QTextCursor::End);
        scripts->textEditor()->insertPlainText(QStringLiteral("# after\n"));
        QTRY_COMPARE_WITH_TIMEOUT(stored(), recovered + QStringLiteral("# after\n"), kHeldWaitMs);
        QVERIFY(settled());
    }

    // Copy JSON of a script takes what its editor still holds.
    void aCopyTakesAHeldScriptEdit()
    {
        TessanBridge *bridge = window->bridge();
        QTRY_VERIFY_WITH_TIMEOUT(!bridge->dirty() && !bridge->saveInFlight(), kHeldWaitMs);
        window->openScript(true, QStringLiteral("first"));
        auto *scripts = window->findChild<ScriptEditorWidget *>();
        QTRY_VERIFY_WITH_TIMEOUT(scripts->isVisible(), kHeldWaitMs);
        QTimer *timer = scripts->commitTimer();
        const int interval = timer->interval();
        timer->setInterval(kHeldForMs);
        auto restore = qScopeGuard([timer, interval] { timer->setInterval(interval); });
        const QString typed = QStringLiteral("value = 'just typed'\n");
        scripts->textEditor()->setPlainText(typed);
        QVERIFY(timer->isActive());
        window->copyResourceJson(int(resourceportability::ResourceKind::ProjectScripts), QStringLiteral("first"));
        const QJsonObject copied = QJsonDocument::fromJson(QApplication::clipboard()->text().toUtf8()).object();
        QCOMPARE(copied.value(QStringLiteral("body")).toString(), typed);
        QVERIFY(!timer->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(!bridge->dirty() && !bridge->saveInFlight(), kHeldWaitMs);
    }

    // Save and Save all by their keys with a script edit held: the edit reaches the gateway in one
    // save, with no second one queued behind it.
    void aSaveCommandIsOneSave_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::newRow("save") << "ctrl+s";
        QTest::newRow("save all") << "ctrl+shift+s";
    }
    void aSaveCommandIsOneSave()
    {
        QFETCH(QString, keys);
        TessanBridge *bridge = window->bridge();
        QTRY_VERIFY_WITH_TIMEOUT(!bridge->dirty() && !bridge->saveInFlight(), kHeldWaitMs);
        window->openScript(true, QStringLiteral("first"));
        auto *scripts = window->findChild<ScriptEditorWidget *>();
        QTRY_VERIFY_WITH_TIMEOUT(scripts->isVisible(), kHeldWaitMs);
        QTimer *timer = scripts->commitTimer();
        const int interval = timer->interval();
        timer->setInterval(kHeldForMs);
        auto restore = qScopeGuard([timer, interval] { timer->setInterval(interval); });
        const QString typed = QStringLiteral("value = 'held, then %1'\n").arg(keys);
        scripts->textEditor()->setPlainText(typed);
        QVERIFY(timer->isActive());
        ostrel::test::activate(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get(), 30000));
        scripts->textEditor()->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(scripts->textEditor()->hasFocus(), kHeldWaitMs);
        QSignalSpy saved(bridge, &TessanBridge::projectScreensSaved);
        const quint64 savesBefore = bridge->saveRequests();
        ostrel::test::pressKeys({keys});
        QTRY_VERIFY_WITH_TIMEOUT(!saved.isEmpty() && !bridge->saveInFlight() && !bridge->dirty(), kHeldWaitMs);
        QCOMPARE(markOfA(QStringLiteral("script"), gw.project(QStringLiteral("Plant"))), typed);
        QCOMPARE(bridge->saveRequests(), savesBefore + 1);
        QCOMPARE(saved.count(), 1);
    }

    // Save and Save all by their keys while an interval is still being typed (not yet confirmed,
    // its field keeping the focus): what is typed is in what the command saves.
    void aTriggerBeingTypedIsSaved_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::newRow("save") << "ctrl+s";
        QTest::newRow("save all") << "ctrl+shift+s";
    }
    void aTriggerBeingTypedIsSaved()
    {
        QFETCH(QString, keys);
        TessanBridge *bridge = window->bridge();
        QTRY_VERIFY_WITH_TIMEOUT(!bridge->dirty() && !bridge->saveInFlight() && !bridge->projectChangedOnGateway(),
                                 kHeldWaitMs);
        window->openScript(false, QStringLiteral("timed"));
        auto *scripts = window->findChild<ScriptEditorWidget *>();
        auto *interval = scripts->findChild<QSpinBox *>(QStringLiteral("scriptTriggerInterval"));
        QTRY_VERIFY_WITH_TIMEOUT(interval->isVisible(), kHeldWaitMs);
        const QString typed = QString::number(interval->value() + 7);
        ostrel::test::activate(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get(), 30000));
        interval->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(interval->hasFocus(), kHeldWaitMs);
        interval->selectAll();
        QTest::keyClicks(interval, typed);
        QCOMPARE(interval->text(), typed);
        ostrel::test::pressKeys({keys});
        QTRY_COMPARE_WITH_TIMEOUT(storedScript(false, QStringLiteral("timed")).value("intervalSeconds").toInt(),
                                  typed.toInt(), kHeldWaitMs);
        QVERIFY(saveSettled());
        QVERIFY(interval->hasFocus());
    }

    // Closing the window while an interval is still being typed (its field keeps the focus): the
    // value goes into the project unsaved, so the close asks about it instead of dropping it.
    void aCloseAsksAboutATriggerBeingTyped()
    {
        TessanBridge *bridge = window->bridge();
        QTRY_VERIFY_WITH_TIMEOUT(!bridge->dirty() && !bridge->saveInFlight() && !bridge->projectChangedOnGateway(),
                                 kHeldWaitMs);
        discardRecoverySnapshots(gatewayKey(gw.baseUrl()), QStringLiteral("Plant"));
        window->openScript(false, QStringLiteral("timed"));
        auto *scripts = window->findChild<ScriptEditorWidget *>();
        auto *interval = scripts->findChild<QSpinBox *>(QStringLiteral("scriptTriggerInterval"));
        QTRY_VERIFY_WITH_TIMEOUT(interval->isVisible(), kHeldWaitMs);
        const int onGatewayBefore = storedScript(false, QStringLiteral("timed")).value("intervalSeconds").toInt();
        const QString typed = QString::number(interval->value() + 11);
        ostrel::test::activate(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get(), 30000));
        interval->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(interval->hasFocus(), kHeldWaitMs);
        interval->selectAll();
        QTest::keyClicks(interval, typed);
        QCOMPARE(interval->text(), typed);
        QVERIFY(!bridge->dirty());
        const quint64 savesBefore = bridge->saveRequests();
        const QString asked = closeAndCancel();
        QVERIFY2(asked.startsWith(QStringLiteral("The project has unsaved changes")), qPrintable(asked));
        QVERIFY(window->isVisible());
        QVERIFY(bridge->dirty());
        QCOMPARE(bridge->saveRequests(), savesBefore);
        QCOMPARE(findScriptRecord(bridge->latestProjectScreens(), false, QStringLiteral("timed"))
                     .value(QStringLiteral("intervalSeconds"))
                     .toInt(),
                 typed.toInt());
        QCOMPARE(storedScript(false, QStringLiteral("timed")).value("intervalSeconds").toInt(), onGatewayBefore);
        // Left as it was found: the value goes when this designer saves.
        window->saveProject();
        QTRY_VERIFY_WITH_TIMEOUT(!bridge->dirty() && !bridge->saveInFlight(), kHeldWaitMs);
        QCOMPARE(storedScript(false, QStringLiteral("timed")).value("intervalSeconds").toInt(), typed.toInt());
    }

    // A named query's description or a parameter's default value still being typed (its field
    // keeps the focus, nothing confirmed it): Save by its key sends it, and a close asks about it
    // instead of dropping it.
    void aQueryFieldBeingTypedIsSaved_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("route");
        QTest::newRow("description, save") << "description" << "save";
        QTest::newRow("description, close") << "description" << "close";
        QTest::newRow("parameter, save") << "parameter" << "save";
        QTest::newRow("parameter, close") << "parameter" << "close";
        QTest::newRow("description, reload") << "description" << "reload";
        QTest::newRow("parameter, reload") << "parameter" << "reload";
    }
    void aQueryFieldBeingTypedIsSaved()
    {
        QFETCH(QString, field);
        QFETCH(QString, route);
        TessanBridge *bridge = window->bridge();
        QTRY_VERIFY_WITH_TIMEOUT(!bridge->dirty() && !bridge->saveInFlight() && !bridge->projectChangedOnGateway(),
                                 kHeldWaitMs);
        discardRecoverySnapshots(gatewayKey(gw.baseUrl()), QStringLiteral("Plant"));
        window->openNamedQueryEditor(QStringLiteral("First"));
        auto *queries = window->findChild<NamedQueryEditorWidget *>();
        QTRY_VERIFY_WITH_TIMEOUT(queries->isVisible() && queries->currentQueryName() == QLatin1String("First"), kHeldWaitMs);
        const auto first = [](const QJsonObject &project) {
            return entry(project.value(QStringLiteral("namedQueries")).toArray(), QStringLiteral("name"), QStringLiteral("First"));
        };
        // What the field holds, read from a copy of the project.
        const auto markOf = [&](const QJsonObject &project) {
            const QJsonObject query = first(project);
            if (field == QLatin1String("description"))
                return query.value(QStringLiteral("description")).toString();
            const QJsonArray parameters = query.value(QStringLiteral("parameters")).toArray();
            return parameters.isEmpty() ? QString()
                                        : parameters.last().toObject().value(QStringLiteral("defaultValue")).toString();
        };
        auto *parameters = queries->findChild<QTableWidget *>(QStringLiteral("namedQueryParameters"));
        if (field == QLatin1String("parameter")) {
            queries->findChild<QPushButton *>(QStringLiteral("namedQueryAddParameter"))->click();
            window->saveProject();
            QVERIFY(saveSettled());
            QVERIFY(!first(gw.project(QStringLiteral("Plant"))).value(QStringLiteral("parameters")).toArray().isEmpty());
        }
        const QString onGatewayBefore = markOf(gw.project(QStringLiteral("Plant")));
        const QString typed = QStringLiteral("typed, then %1").arg(route);
        ostrel::test::activate(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get(), 30000));
        QWidget *typing = nullptr;
        if (field == QLatin1String("description")) {
            typing = queries->findChild<QLineEdit *>(QStringLiteral("namedQueryDescription"));
            typing->setFocus(Qt::OtherFocusReason);
            QTRY_VERIFY_WITH_TIMEOUT(typing->hasFocus(), kHeldWaitMs);
            QTest::keyClick(typing, Qt::Key_A, Qt::ControlModifier);
        } else {
            const int row = parameters->rowCount() - 1;
            parameters->setFocus(Qt::OtherFocusReason);
            parameters->setCurrentCell(row, 2);
            parameters->editItem(parameters->item(row, 2));
            QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QLineEdit *>(QApplication::focusWidget()), kHeldWaitMs);
            typing = QApplication::focusWidget();
        }
        QTest::keyClicks(typing, typed);
        QCOMPARE(qobject_cast<QLineEdit *>(typing)->text(), typed);
        QVERIFY(!bridge->dirty());
        if (route == QLatin1String("save")) {
            ostrel::test::pressKeys({QStringLiteral("ctrl+s")});
            QTRY_COMPARE_WITH_TIMEOUT(markOf(gw.project(QStringLiteral("Plant"))), typed, kHeldWaitMs);
            QVERIFY(saveSettled());
            QVERIFY(typing->hasFocus());
            return;
        }
        if (route == QLatin1String("reload")) {
            // B saves: the typing counts as an unsaved edit, so the fresh copy is not taken over it.
            const QPointer<QLineEdit> stillOpen = qobject_cast<QLineEdit *>(typing);
            QSignalSpy said(window->statusBar(), &QStatusBar::messageChanged);
            QJsonObject byB = gw.project(QStringLiteral("Plant"));
            byB.insert(QStringLiteral("description"), QStringLiteral("Saved at the other desk, A typing a %1").arg(field));
            const HttpAnswer saved = gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"), byB);
            QVERIFY2(saved.status / 100 == 2, saved.body.constData());
            QTRY_VERIFY_WITH_TIMEOUT(bridge->projectChangedOnGateway(), kHeldWaitMs);
            QVERIFY(bridge->dirty());
            QCOMPARE(markOf(heldByA()), typed);
            QCOMPARE(markOf(gw.project(QStringLiteral("Plant"))), onGatewayBefore);
            QVERIFY(stillOpen);
            QCOMPARE(stillOpen->text(), typed);
            const bool kept = std::ranges::any_of(said, [](const QList<QVariant> &args) {
                return args.first().toString().contains(QStringLiteral("Your unsaved edits are kept"));
            });
            QVERIFY(kept);
            // Left as it was found: the engineer's save asks once and sends the typing.
            DialogAnswerer answerer({QStringLiteral("Save anyway")});
            window->saveProject();
            QTRY_VERIFY_WITH_TIMEOUT(!bridge->dirty() && !bridge->saveInFlight(), kHeldWaitMs);
            QCOMPARE(answerer.seen.size(), 1);
            QCOMPARE(markOf(gw.project(QStringLiteral("Plant"))), typed);
            return;
        }
        const quint64 savesBefore = bridge->saveRequests();
        const QString asked = closeAndCancel();
        QVERIFY2(asked.startsWith(QStringLiteral("The project has unsaved changes")), qPrintable(asked));
        QVERIFY(window->isVisible());
        QVERIFY(bridge->dirty());
        QCOMPARE(bridge->saveRequests(), savesBefore);
        QCOMPARE(markOf(heldByA()), typed);
        QCOMPARE(markOf(gw.project(QStringLiteral("Plant"))), onGatewayBefore);
        // Left as it was found: the text goes when this designer saves.
        window->saveProject();
        QVERIFY(saveSettled());
        QCOMPARE(markOf(gw.project(QStringLiteral("Plant"))), typed);
    }

    // Switching projects while a script edit is held asks first and sends nothing before the
    // answer: Save sends it, Discard leaves the gateway's copy, Cancel keeps it unsaved here, still
    // shown in the editor.
    void aSwitchAsksAboutAHeldScriptEdit_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("save") << "Save";
        QTest::newRow("discard") << "Discard";
        QTest::newRow("cancel") << "Cancel";
    }
    void aSwitchAsksAboutAHeldScriptEdit()
    {
        QFETCH(QString, answer);
        const QString script = QStringLiteral("script");
        TessanBridge *bridge = window->bridge();
        QTRY_VERIFY_WITH_TIMEOUT(!bridge->dirty() && !bridge->saveInFlight(), kHeldWaitMs);
        // The edit kept from another engineer's save would be offered on reopening Plant; not this case's matter.
        discardRecoverySnapshots(gatewayKey(gw.baseUrl()), QStringLiteral("Plant"));
        const QString onGatewayBefore = markOfA(script, gw.project(QStringLiteral("Plant")));
        window->openScript(true, QStringLiteral("first"));
        auto *scripts = window->findChild<ScriptEditorWidget *>();
        QTRY_VERIFY_WITH_TIMEOUT(scripts->isVisible(), kHeldWaitMs);
        QTimer *timer = scripts->commitTimer();
        const int interval = timer->interval();
        timer->setInterval(kHeldForMs);
        auto restore = qScopeGuard([timer, interval] { timer->setInterval(interval); });
        const QString typed = QStringLiteral("value = 'held, then %1'\n").arg(answer);
        scripts->textEditor()->setPlainText(typed);
        QVERIFY(timer->isActive());
        QVERIFY(!bridge->dirty());
        const quint64 savesBefore = bridge->saveRequests();
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        bool switched = false;
        {
            DialogAnswerer answerer({answer});
            switched = windowtest::switchedTo(window.get(), QStringLiteral("Child"));
            QCOMPARE(answerer.seen.size(), 1);
            QVERIFY2(answerer.seen.first().text.startsWith(QStringLiteral("The current project has unsaved changes")),
                     qPrintable(answerer.seen.first().text));
        }
        QVERIFY(!timer->isActive());
        if (answer == QLatin1String("Cancel")) {
            QVERIFY(!switched);
            QCOMPARE(bridge->saveRequests(), savesBefore);
            QVERIFY(bridge->dirty());
            QCOMPARE(markOfA(script, heldByA()), typed);
            QCOMPARE(markOfA(script, gw.project(QStringLiteral("Plant"))), onGatewayBefore);
            QCOMPARE(scripts->shownName(), QStringLiteral("first"));
            QCOMPARE(scripts->textEditor()->toPlainText(), typed);
            // Left as it was found: the edit goes when this designer saves.
            window->saveProject();
            QTRY_VERIFY_WITH_TIMEOUT(!bridge->dirty() && !bridge->saveInFlight(), kHeldWaitMs);
            QCOMPARE(markOfA(script, gw.project(QStringLiteral("Plant"))), typed);
            return;
        }
        QVERIFY(switched);
        QVERIFY(complete.wait(60000));
        if (answer == QLatin1String("Discard"))
            QCOMPARE(bridge->saveRequests(), savesBefore);
        QCOMPARE(window->projectName(), QStringLiteral("Child"));
        QCOMPARE(markOfA(script, gw.project(QStringLiteral("Plant"))),
                 answer == QLatin1String("Save") ? typed : onGatewayBefore);
        QVERIFY(windowtest::switchedTo(window.get(), QStringLiteral("Plant")));
        QVERIFY(complete.wait(60000));
    }

    // Closing the window while a script edit is held asks first and sends nothing before the
    // answer: Save sends it once, Discard sends nothing of it (not even as the window goes), Cancel
    // keeps the window open with the edit unsaved and still shown in the editor.
    void aCloseAsksAboutAHeldScriptEdit_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("save") << "Save";
        QTest::newRow("discard") << "Discard";
        QTest::newRow("cancel") << "Cancel";
    }
    void aCloseAsksAboutAHeldScriptEdit()
    {
        QFETCH(QString, answer);
        const QString script = QStringLiteral("script");
        if (!window) {
            // The last row closed it, and its sign-out ended that session: open anew with one of its own.
            window = openStandInWindow(gw, page, gw.signIn(QStringLiteral("dev")));
            QVERIFY(window);
        }
        TessanBridge *bridge = window->bridge();
        QTRY_VERIFY_WITH_TIMEOUT(!bridge->dirty() && !bridge->saveInFlight(), kHeldWaitMs);
        discardRecoverySnapshots(gatewayKey(gw.baseUrl()), QStringLiteral("Plant"));
        const QString onGatewayBefore = markOfA(script, gw.project(QStringLiteral("Plant")));
        window->openScript(true, QStringLiteral("first"));
        auto *scripts = window->findChild<ScriptEditorWidget *>();
        QTRY_VERIFY_WITH_TIMEOUT(scripts->isVisible(), kHeldWaitMs);
        // The window may be gone by the end of the case, and its timer with it.
        QPointer<QTimer> timer = scripts->commitTimer();
        const int interval = timer->interval();
        timer->setInterval(kHeldForMs);
        auto restore = qScopeGuard([timer, interval] {
            if (timer)
                timer->setInterval(interval);
        });
        const QString typed = QStringLiteral("value = 'held, then closed with %1'\n").arg(answer);
        QVERIFY(onGatewayBefore != typed);
        scripts->textEditor()->setPlainText(typed);
        QVERIFY(timer->isActive());
        QVERIFY(!bridge->dirty());
        const quint64 savesBefore = bridge->saveRequests();
        {
            DialogAnswerer answerer({answer});
            window->close();
            // Asked without waiting: answered once it is up.
            QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, kHeldWaitMs);
            QVERIFY2(answerer.seen.first().text.startsWith(QStringLiteral("The project has unsaved changes")),
                     qPrintable(answerer.seen.first().text));
        }
        QVERIFY(!timer->isActive());
        if (answer == QLatin1String("Cancel")) {
            QVERIFY(window->isVisible());
            QCOMPARE(bridge->saveRequests(), savesBefore);
            QVERIFY(bridge->dirty());
            QCOMPARE(markOfA(script, heldByA()), typed);
            QCOMPARE(markOfA(script, gw.project(QStringLiteral("Plant"))), onGatewayBefore);
            QCOMPARE(scripts->shownName(), QStringLiteral("first"));
            QCOMPARE(scripts->textEditor()->toPlainText(), typed);
            // Left as it was found: the edit goes when this designer saves.
            window->saveProject();
            QTRY_VERIFY_WITH_TIMEOUT(!bridge->dirty() && !bridge->saveInFlight(), kHeldWaitMs);
            QCOMPARE(markOfA(script, gw.project(QStringLiteral("Plant"))), typed);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible() && !bridge->saveInFlight(), kHeldWaitMs);
        QCOMPARE(bridge->saveRequests(), answer == QLatin1String("Save") ? savesBefore + 1 : savesBefore);
        // Whatever the window would still send goes as it is destroyed.
        window.reset();
        QCOMPARE(markOfA(script, gw.project(QStringLiteral("Plant"))),
                 answer == QLatin1String("Save") ? typed : onGatewayBefore);
    }

    // Close, Save: an edit typed while that save is on its way is held by the editor's timer; the
    // window goes only once the gateway holds it too.
    void anEditTypedWhileTheCloseSavesGoesBeforeTheWindow()
    {
        const QString script = QStringLiteral("script");
        if (!window) {
            window = openStandInWindow(gw, page, gw.signIn(QStringLiteral("dev")));
            QVERIFY(window);
        }
        TessanBridge *bridge = window->bridge();
        QTRY_VERIFY_WITH_TIMEOUT(!bridge->dirty() && !bridge->saveInFlight(), kHeldWaitMs);
        discardRecoverySnapshots(gatewayKey(gw.baseUrl()), QStringLiteral("Plant"));
        window->openScript(true, QStringLiteral("first"));
        auto *scripts = window->findChild<ScriptEditorWidget *>();
        QTRY_VERIFY_WITH_TIMEOUT(scripts->isVisible(), kHeldWaitMs);
        QPointer<QTimer> timer = scripts->commitTimer();
        const int interval = timer->interval();
        timer->setInterval(kHeldForMs);
        auto restore = qScopeGuard([timer, interval] {
            if (timer)
                timer->setInterval(interval);
        });
        bridge->setSharedPageSettings({{QStringLiteral("note"), QStringLiteral("unsaved before the close")}});
        QTRY_VERIFY_WITH_TIMEOUT(bridge->dirty(), kHeldWaitMs);
        const QString typed = QStringLiteral("value = 'typed while the close saved'\n");
        QVERIFY(markOfA(script, gw.project(QStringLiteral("Plant"))) != typed);
        // Typed as the close's save goes out.
        bool typedOnce = false;
        const QMetaObject::Connection typing =
            connect(bridge, &TessanBridge::statusRequested, this, [&](const QString &message) {
                if (typedOnce || !message.startsWith(QStringLiteral("Saving Project Snapshot")))
                    return;
                typedOnce = true;
                scripts->textEditor()->setPlainText(typed);
            });
        {
            DialogAnswerer answerer({QStringLiteral("Save")});
            window->close();
            QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, kHeldWaitMs);
        }
        QTRY_VERIFY_WITH_TIMEOUT(typedOnce, kHeldWaitMs);
        disconnect(typing);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), kHeldWaitMs);
        QVERIFY(!bridge->dirty());
        QCOMPARE(markOfA(script, gw.project(QStringLiteral("Plant"))), typed);
        window.reset();
    }

    // Close, Save: a canvas edit the page still holds (a drag under way) as that save goes out is
    // asked for before the window goes, and saved with it. Made once the save is through, as the
    // close it queued comes, no answer settled it: the close asks again.
    void aCanvasEditWhileTheCloseSavesGoesBeforeTheWindow_data()
    {
        QTest::addColumn<bool>("atTheClose");
        QTest::newRow("as the save goes out") << false;
        QTest::newRow("as the close after the save comes") << true;
    }

    void aCanvasEditWhileTheCloseSavesGoesBeforeTheWindow()
    {
        QFETCH(bool, atTheClose);
        if (!window) {
            window = openStandInWindow(gw, page, gw.signIn(QStringLiteral("dev")));
            QVERIFY(window);
        }
        TessanBridge *bridge = window->bridge();
        QTRY_VERIFY_WITH_TIMEOUT(!bridge->dirty() && !bridge->saveInFlight(), kHeldWaitMs);
        discardRecoverySnapshots(gatewayKey(gw.baseUrl()), QStringLiteral("Plant"));
        const QString view = bridge->listScreens().value(0).toMap().value(QStringLiteral("name")).toString();
        QVERIFY(!view.isEmpty());
        // Each row's own: the gateway keeps the one before.
        const QString row = QString::fromUtf8(QTest::currentDataTag());
        bridge->setSharedPageSettings({{QStringLiteral("note"), QStringLiteral("unsaved before the canvas edit, ") + row}});
        QTRY_VERIFY_WITH_TIMEOUT(bridge->dirty(), kHeldWaitMs);
        const QString moved = QStringLiteral("moved while the close saved, ") + row;
        const auto jsString = [](const QString &text) {
            return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
        };
        QVERIFY(pageRun(window.get(), QStringLiteral("standIn.holdEdit(%1, 'note', %2); true").arg(jsString(view), jsString(moved)))
                    .toBool());
        auto *webView = window->findChild<QWebEngineView *>();
        QVERIFY(webView && webView->focusProxy());
        const auto noteOnGateway = [&] {
            for (const QJsonValue &screen : gw.project(QStringLiteral("Plant")).value(QStringLiteral("screens")).toArray())
                if (screen.toObject().value(QStringLiteral("name")).toString() == view)
                    return screen.toObject().value(QStringLiteral("note")).toString();
            return QString();
        };
        QVERIFY(noteOnGateway() != moved);
        // A key reaches the canvas as the close's save goes out, or once it is through, before
        // the close it queued; the page holds what it made.
        bool pressed = false;
        // The close question's Save answered: from then on a close is the one the save queued.
        bool answered = false;
        const QMetaObject::Connection answering =
            connect(window->statusBar(), &QStatusBar::messageChanged, this, [&](const QString &message) {
                answered = answered || message == QStringLiteral("Saving before exit…");
            });
        const QMetaObject::Connection pressing =
            connect(bridge, &TessanBridge::statusRequested, this, [&](const QString &message) {
                if (atTheClose || pressed || !message.startsWith(QStringLiteral("Saving Project Snapshot")))
                    return;
                pressed = true;
                QTest::keyClick(webView->focusProxy(), Qt::Key_Right);
            });
        CloseWatch closing(window.get(), [&] {
            if (!atTheClose || pressed || !answered || bridge->dirty() || bridge->saveInFlight())
                return;
            pressed = true;
            QTest::keyClick(webView->focusProxy(), Qt::Key_Right);
        });
        {
            DialogAnswerer answerer(atTheClose ? QStringList{QStringLiteral("Save"), QStringLiteral("Save")}
                                               : QStringList{QStringLiteral("Save")});
            window->close();
            QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, kHeldWaitMs);
            if (atTheClose)
                QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 2, kHeldWaitMs);
        }
        QTRY_VERIFY_WITH_TIMEOUT(pressed, kHeldWaitMs);
        disconnect(pressing);
        disconnect(answering);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), kHeldWaitMs);
        QVERIFY(!bridge->dirty());
        QCOMPARE(noteOnGateway(), moved);
        window.reset();
    }
};

TESSAN_TEST(TestHeldEditsRoad)

} // namespace heldeditsroad
#include "TestHeldEditsRoad.moc"
