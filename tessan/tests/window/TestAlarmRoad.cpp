// The road from an alarm to an inbox, built in the designer alone against the real
// gateway with aiosmtpd as its mail server: the notification page saves a contact, a
// roster with an on-call window and a policy; the pipeline page builds Start, Log,
// Notification and End with mouse events and the window's delayed save stores it;
// a tag written over its limit then brings the alarm mail for the contact, the
// gateway's log naming the pipeline's line. After a session refresh a save still works.
#include "CanvasRoad.h"
#include "ModalDriver.h"
#include "ScriptedPrompts.h"
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "session/KestorSession.h"
#include "bridge/TessanBridge.h"
#include "browser/ProjectBrowserPanel.h"
#include "notifications/NotificationEditorWidget.h"
#include "pipelines/PipelineEditorWidget.h"
#include "pipelines/PipelineItems.h"
#include "pipelines/PipelineNodePropertyWidget.h"
#include "pipelines/PipelineScene.h"
#include "support/BuildPaths.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGraphicsView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUndoStack>

#include <memory>

namespace alarmroad {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using namespace canvastest;
using namespace tessantest;

namespace {

// The provider in brackets, then the path. The path has to stay the same as the one
// alarmGatewayProject() gives its tag, since the limit is patched and the value written under this
// name.
const QString kLevelTag = QStringLiteral("[DEFAULT]Tank/Level");

// aiosmtpd on loopback, the gateway tests' own sink: one JSON file per message received.
class MailSink
{
public:
    // Starts the script and returns at once; ready() does the waiting. The port is picked here,
    // before the process exists, because the gateway's project needs the same number.
    MailSink()
        : port(freePort())
    {
        process.setProgram(QStringLiteral("/usr/bin/python3"));
        process.setArguments({QString::fromStdString(ostrel::test::sourceDir()) + QStringLiteral("/kestor/tests/notify/smtp_sink.py"),
                              QStringLiteral("--port"), QString::number(port), QStringLiteral("--out"), folder.path(),
                              QStringLiteral("--seconds"), QStringLiteral("900")});
        process.start();
    }
    ~MailSink()
    {
        // Ended and waited for while the members still exist: the folder the process writes into
        // is deleted with them right after.
        process.kill();
        process.waitForFinished(5000);
    }
    bool ready()
    {
        // Also stops waiting when the process has ended, so a script that cannot start fails at
        // once and not after 20 seconds. The second check for READY then tells the two endings
        // apart. The output is collected across polls, as the word may arrive in pieces, and
        // initTestCase() shows it on failure.
        return QTest::qWaitFor(
            [this] {
                output += process.readAllStandardOutput();
                return output.contains("READY") || process.state() == QProcess::NotRunning;
            },
            20000) &&
               output.contains("READY");
    }
    // Reads the folder anew on each call, so a test can poll it. The order is that of the file
    // names.
    QList<QJsonObject> mails() const
    {
        QList<QJsonObject> out;
        const QDir dir(folder.path());
        for (const QString &name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                out << QJsonDocument::fromJson(file.readAll()).object();
        }
        return out;
    }

    quint16 port;
    QTemporaryDir folder;
    QProcess process;
    QByteArray output;
};

// The plant's tags with one more, Tank/Level, in the first provider, and a mail server on loopback
// at the sink's port. The limit names no pipeline yet: its id is known only after the designer has
// made one, and anAlarmBringsTheMail() adds it.
QJsonObject alarmGatewayProject(quint16 smtpPort)
{
    QJsonObject project = plantTags();
    QJsonArray providers = project.value(QStringLiteral("providers")).toArray();
    QJsonObject provider = providers.at(0).toObject();
    QJsonArray tags = provider.value(QStringLiteral("tags")).toArray();
    // Starts at 0, below the setpoint of 50, so the limit is not passed until a test writes 75.
    tags.append(QJsonObject{{"path", "Tank/Level"},
                            {"type", "memory"},
                            {"dataType", "double"},
                            {"initialValue", 0},
                            {"alarms", QJsonObject{{"hi", QJsonObject{{"enabled", true},
                                                                      {"setpoint", 50},
                                                                      {"priority", "high"},
                                                                      {"message", "Tank level high"}}}}}});
    // Qt hands out JSON values as copies, so each changed level has to be put back into the one
    // above it: tags into provider, provider into providers, providers into project. Leave one out
    // and the new tag is lost.
    provider.insert(QStringLiteral("tags"), tags);
    providers.replace(0, provider);
    project.insert(QStringLiteral("providers"), providers);
    project.insert(QStringLiteral("smtp"), QJsonObject{{"host", "127.0.0.1"},
                                                        {"port", smtpPort},
                                                        {"useTls", false},
                                                        {"fromAddress", "kestor@plant.example"}});
    return project;
}

} // namespace

// The tests share one gateway, one window and one mail sink, and build on each other in the order
// they are declared, which is the order Qt Test runs them in: the policy saved first is chosen in
// the pipeline, and the pipeline's id goes into the tag's limit. A test run alone lacks what the
// earlier ones left behind.
class TestAlarmRoad : public QObject
{
    Q_OBJECT

    MailSink mail;
    // Has to stay below the mail sink: members are initialised in the order of their declaration,
    // and the project needs the port the sink has picked. In reverse order the gateway also goes
    // before its mail server does.
    GatewayFixture gw{alarmGatewayProject(mail.port)};
    std::unique_ptr<TessanMainWindow> window;
    // What call() signs its requests with. The session test replaces it once the window's session
    // has been renewed.
    QString token;
    // Set by the pipeline test, read by the alarm test.
    QString pipelineId;

    NotificationEditorWidget *notifications() { return window->findChild<NotificationEditorWidget *>(); }
    PipelineEditorWidget *pipelines() { return window->findChild<PipelineEditorWidget *>(); }
    QString notifyStatus() { return notifications()->findChild<QLabel *>(QStringLiteral("notifyEditor_status"))->text(); }
    HttpAnswer call(const QString &method, const QString &path, const QJsonObject &body = {})
    {
        // An empty object is sent as no body at all, not as "{}"; a request that needs the braces
        // goes through httpCall() directly.
        return httpCall(method, gw.baseUrl() + path, body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(), token);
    }
    // Clicks Save, waits for the page to be idle and returns its status line. When that takes more
    // than 20 seconds it returns a text no test expects, so the comparison fails and shows it.
    QString saveNotifications()
    {
        notifications()->findChild<QPushButton *>(QStringLiteral("notifyEditor_save"))->click();
        if (!QTest::qWaitFor([this] { return !notifications()->isBusy(); }, 20000))
            return QStringLiteral("(no answer)");
        return notifyStatus();
    }
    QPoint onView(const QPointF &scenePoint) { return pipelines()->view()->mapFromScene(scenePoint); }
    // Draws an edge as a hand would: press on the first port, move, release on the second. Both
    // points are worked out just before the press, as they hold only while the view is neither
    // scrolled nor zoomed.
    void dragPort(PipelineScene *scene, const QString &from, const char *fromPort, const QString &to, const char *toPort)
    {
        QWidget *viewport = pipelines()->view()->viewport();
        const QPoint a = onView(scene->nodeItem(from)->portScenePos(QString::fromLatin1(fromPort)));
        const QPoint b = onView(scene->nodeItem(to)->portScenePos(QString::fromLatin1(toPort)));
        QTest::mousePress(viewport, Qt::LeftButton, {}, a);
        // A stop halfway, so the drag is under way before it reaches the target: from (100, 40) to
        // (300, 80) it passes (200, 60).
        QTest::mouseMove(viewport, (a + b) / 2);
        QTest::mouseMove(viewport, b);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, b);
    }
    // Double-clicks a kind in the Components dock's node list, next to the selected node.
    PipelineNodeItem *addFromPalette(PipelineNodeType kind)
    {
        auto *list = pipelines()->nodeTypePanel()->findChild<QListWidget *>(QStringLiteral("pipelineNodeTypes"));
        // The value of the enum serves as the row, so the list has to show the kinds in the order
        // of the enum.
        QListWidgetItem *item = list->item(int(kind));
        const QPoint at = list->visualItemRect(item).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        // Takes the new node to be the last in the scene's list. The pipeline test compares the
        // kind of the first one it adds, which would show a wrong row or a wrong order.
        return pipelines()->scene()->nodeItems().last();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(mail.ready(), mail.output.constData());
        QVERIFY(gw.start());
        token = gw.token();
        // No pipeline section: the one the designer creates is the one the gateway runs.
        QJsonObject plant = plantProject();
        QVERIFY(!plant.contains(QStringLiteral("alarmPipelines")));
        // Any 2xx answer will do: 200 and 201 both give 2 in whole-number division.
        QCOMPARE(call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"), plant).status / 100, 2);
        // Set before the window is built, and taken back in cleanupTestCase() so that tests after
        // this one do not inherit it.
        qputenv("OSTREL_TESSAN_DESIGNER_URL",
                QByteArray::fromStdString(ostrel::test::sourceDir()) + "/web/designer/dist/index.html");
        window = std::make_unique<TessanMainWindow>(token, windowtest::connectionFor(gw.baseUrl(), QStringLiteral("Plant")),
                                                    QStringLiteral("Plant"), QString());
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        window->showMaximized();
        QVERIFY(QTest::qWaitForWindowActive(window.get(), 30000));
        QVERIFY(complete.wait(90000));
        // The page has fetched its settings from the gateway; edits made before that could be
        // replaced by the answer.
        QTRY_COMPARE_WITH_TIMEOUT(notifyStatus(), QStringLiteral("Loaded."), 20000);
    }

    void cleanupTestCase()
    {
        // Destroyed here and not with the members, so the window goes while the variable is still
        // set and the gateway still there.
        window.reset();
        qunsetenv("OSTREL_TESSAN_DESIGNER_URL");
    }

    void theNotificationPageSavesThePhoneBook()
    {
        window->activateWorkspace(QStringLiteral("twilio"));
        QTRY_VERIFY_WITH_TIMEOUT(notifications()->isVisible(), 30000);
        ScriptedPrompts prompts;
        // The handlers stand in the order the dialogs open, not the order they close. The roster's
        // handler presses the button that opens the entry, and the entry's opens the window, so
        // their handlers come after the roster's although their dialogs are finished first. The
        // policy and its stage follow the same pattern.
        prompts
            .then([](QDialog *contact) {
                typeInto(contact, "notifyContact_id", QStringLiteral("ann"));
                typeInto(contact, "notifyContact_name", QStringLiteral("Ann"));
                typeInto(contact, "notifyContact_email", QStringLiteral("ann@plant.example"));
                press(contact, "notifyContact_ok");
            })
            .then([](QDialog *roster) {
                typeInto(roster, "notifyRoster_id", QStringLiteral("day"));
                press(roster, "notifyRosterEntries_add");
                press(roster, "notifyRoster_ok");
            })
            .then([](QDialog *entry) {
                tick(entry, "notifyEntry_channel_email");
                press(entry, "notifyEntryWindows_add");
                press(entry, "notifyEntry_ok");
            })
            .then([](QDialog *window) {
                // Days 0 to 6 and from 0:00 to 0:00: the alarm mail has to find the contact on
                // call at whatever hour the tests run.
                for (int day = 0; day < 7; ++day)
                    tick(window, QStringLiteral("notifyWindow_day%1").arg(day));
                typeInto(window, "notifyWindow_start", QStringLiteral("0:00"));
                typeInto(window, "notifyWindow_end", QStringLiteral("0:00"));
                press(window, "notifyWindow_ok");
            })
            .then([](QDialog *policy) {
                typeInto(policy, "notifyPolicy_id", QStringLiteral("esc"));
                typeInto(policy, "notifyPolicy_name", QStringLiteral("Escalate"));
                press(policy, "notifyPolicyStages_add");
                press(policy, "notifyPolicy_ok");
            })
            .then([](QDialog *stage) {
                tick(stage, "notifyStage_channel_email");
                press(stage, "notifyStage_ok");
            });
        // Contact, roster, policy: the order of the handlers above. It also matters for the
        // content, since neither the entry nor the stage dialog is told which contact or roster to
        // use; those have to exist by then.
        for (const char *add : {"notifyContacts_add", "notifyRosters_add", "notifyPolicies_add"})
            press(notifications(), QString::fromLatin1(add));
        QVERIFY(prompts.drained());
        tick(notifications(), "notifyEditor_enabled");
        QCOMPARE(saveNotifications(), QStringLiteral("Saved. Takes effect immediately — no restart needed."));
        // Read back from the gateway, so this checks what was stored and not what the page shows.
        const QJsonObject stored = call(QStringLiteral("GET"), QStringLiteral("/api/config/notifications")).json().value("notification").toObject();
        QCOMPARE(stored.value("contacts").toArray().size(), 1);
        QCOMPARE(stored.value("contacts").toArray().first().toObject().value("email").toString(),
                 QStringLiteral("ann@plant.example"));
        QCOMPARE(stored.value("rosters").toArray().first().toObject().value("entries").toArray().first().toObject()
                     .value("windows").toArray().size(), 1);
        QCOMPARE(stored.value("policies").toArray().first().toObject().value("stages").toArray().size(), 1);
        keepScreenshot(windowtest::screenshot(QStringLiteral("window-notifications.png")));
    }

    void thePipelineIsBuiltWithTheMouseAndStored()
    {
        // The name prompt opens without waiting: it is answered once the command has returned.
        windowtest::ModalDriver prompt;
        // Queued before the command is triggered. The driver lives to the end of the test and
        // answers from its timer while the waits below run the event loop.
        prompt.then(windowtest::ModalDriver::type(QStringLiteral("Tank road")));
        window->findChild<QAction *>(QStringLiteral("actionNewPipeline"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(pipelines()->isVisible(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(pipelines()->module().pipelines.size(), 1, 30000);
        // The add is a step of the project's history, saved at once; the edits below go with the timed save.
        QTRY_VERIFY_WITH_TIMEOUT(!window->bridge()->saveInFlight(), 20000);
        // Kept for the alarm test, which names this pipeline in the tag's limit.
        pipelineId = pipelines()->module().pipelines.first().id;
        PipelineScene *scene = pipelines()->scene();
        // A new pipeline comes with two cards, the start first and the end second. Their ids are
        // kept because the drags and the check of the stored project look nodes up by id.
        const QString start = scene->nodeItems().at(0)->nodeId();
        const QString end = scene->nodeItems().at(1)->nodeId();
        // The end card makes room: the new ones go between.
        scene->nodeItems().at(1)->setPos(900, 200);

        // The palette places a new card next to the selected one, so the start card has to be the
        // only one selected.
        scene->clearSelection();
        scene->nodeItems().at(0)->setSelected(true);
        PipelineNodeItem *log = addFromPalette(PipelineNodeType::Log);
        QCOMPARE(log->kind(), PipelineNodeType::Log);
        auto *form = pipelines()->propertyWidget();
        QTRY_VERIFY_WITH_TIMEOUT(form->isVisible(), 30000);
        auto *message = form->findChild<QLineEdit *>(QStringLiteral("pipelineLogMessage"));
        QTest::mouseClick(message, Qt::LeftButton);
        // This text comes back in the gateway's log; the alarm test searches for it word for word.
        QTest::keyClicks(message, QStringLiteral("Routed through Tank road"));
        PipelineNodeItem *notify = addFromPalette(PipelineNodeType::Notification);
        // The policy just saved on the notification page is offered.
        auto *profile = form->findChild<QComboBox *>(QStringLiteral("pipelineProfileChoice"));
        // A hidden box counts as 0, so this waits for two things at once: the box is shown and its
        // one policy has been loaded.
        QTRY_COMPARE_WITH_TIMEOUT(profile->isVisible() ? profile->count() : 0, 1, 20000);
        profile->setCurrentIndex(0);
        // Looks at the node and not at the box: the choice has to reach what is saved.
        QCOMPARE(notify->props().value("profile").toString(), QStringLiteral("esc"));

        // Start to Log, Log to Notification, Notification to End: four nodes in a chain, held by
        // three edges.
        dragPort(scene, start, "out", log->nodeId(), "in");
        dragPort(scene, log->nodeId(), "out", notify->nodeId(), "in");
        dragPort(scene, notify->nodeId(), "out", end, "in");
        QCOMPARE(scene->edgeItems().size(), 3);
        QCOMPARE(pipelines()->undoStack()->undoText(), QStringLiteral("Connect nodes"));
        QCOMPARE(window->findChild<QAction *>(QStringLiteral("actionUndo"))->text(), QStringLiteral("Undo Connect nodes"));
        // Checked only now that the wires are in and the policy is chosen, with the whole pipeline
        // complete.
        for (PipelineNodeItem *n : scene->nodeItems())
            QVERIFY2(!n->hasError(), qPrintable(n->problems().join(' ')));

        // The window's save, 750 ms after the last edit.
        QSignalSpy saved(window->bridge(), &TessanBridge::projectScreensSaved);
        // wait() returns on a signal that comes after the call, so the same spy serves for the
        // second save further down.
        QVERIFY(saved.wait(20000));
        const QJsonObject section = call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant")).json().value("alarmPipelines").toObject();
        QCOMPARE(section.value("enabled").toBool(), true);
        const QJsonObject stored = section.value("pipelines").toArray().first().toObject();
        QCOMPARE(stored.value("id").toString(), pipelineId);
        QCOMPARE(stored.value("name").toString(), QStringLiteral("Tank road"));
        QCOMPARE(stored.value("nodes").toArray().size(), 4);
        QCOMPARE(stored.value("edges").toArray().size(), 3);
        // The project browser lists it, and the page model (what the problems and the recovery read) holds it.
        QVERIFY(window->projectBrowser()->findLeaf(ProjectBrowserPanel::Pipeline, QStringLiteral("Tank road")));
        QCOMPARE(window->bridge()->latestProjectScreens().value(QStringLiteral("alarmPipelines")).toMap()
                     .value(QStringLiteral("pipelines")).toList().size(), 1);
        keepScreenshot(windowtest::screenshot(QStringLiteral("window-alarm-pipeline.png")));

        // An edit still behind the save timer goes with a save asked for at once.
        PipelineNodeItem *endCard = scene->nodeItem(end);
        // A point inside the card, 60 to the right and 14 down from its corner in scene units. The
        // move that follows is in pixels of the view, so how far the card goes in the scene
        // depends on the zoom.
        const QPoint grip = onView(endCard->scenePos() + QPointF(60, 14));
        QTest::mousePress(pipelines()->view()->viewport(), Qt::LeftButton, {}, grip);
        QTest::mouseMove(pipelines()->view()->viewport(), grip + QPoint(30, 40));
        QTest::mouseRelease(pipelines()->view()->viewport(), Qt::LeftButton, {}, grip + QPoint(30, 40));
        auto *timer = window->findChild<QTimer *>(QStringLiteral("pipelineSaveTimer"));
        QVERIFY(timer->isActive());
        const double movedX = endCard->scenePos().x();
        // Shows that the drag took hold. Without it the search at the end could find the card at
        // its old 900, a position the earlier save had already stored, and prove nothing.
        QVERIFY(movedX > 900);
        window->saveProject();
        // The save asked for has taken over the pending one; a timer still running could be what
        // stores the edit and hide that.
        QVERIFY(!timer->isActive());
        QVERIFY(saved.wait(20000));
        const QJsonArray nodes = call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant")).json()
                                     .value("alarmPipelines").toObject().value("pipelines").toArray().first().toObject()
                                     .value("nodes").toArray();
        bool found = false;
        // Compared exactly: the number is stored as it is, without rounding, and a double comes
        // through JSON unchanged.
        for (const QJsonValue &n : nodes)
            found = found || (n.toObject().value("id").toString() == end && n.toObject().value("x").toDouble() == movedX);
        QVERIFY(found);
    }

    void anAlarmBringsTheMail()
    {
        // The tag's limit names the pipeline just built.
        const HttpAnswer routed = call(QStringLiteral("PATCH"), QStringLiteral("/api/config/tags/") + kLevelTag,
                                       QJsonObject{{"alarms", QJsonObject{{"hi", QJsonObject{{"enabled", true},
                                                                                              {"setpoint", 50},
                                                                                              {"priority", "high"},
                                                                                              {"message", "Tank level high"},
                                                                                              {"pipelineId", pipelineId}}}}}});
        QVERIFY2(routed.status / 100 == 2, routed.body.constData());
        // The tag has stood at 0 since the start, so 75 takes it over the setpoint of 50 and
        // raises the alarm.
        QVERIFY(writeTag(gw, kLevelTag, 75.0));
        QTRY_VERIFY_WITH_TIMEOUT(!mail.mails().isEmpty(), 30000);
        const QJsonObject first = mail.mails().first();
        QCOMPARE(first.value("to").toArray().first().toString(), QStringLiteral("ann@plant.example"));
        QVERIFY2(first.value("body").toString().contains(QLatin1String("Tank level high")),
                 qPrintable(first.value("body").toString()));
        // Both texts have to be in the same line: the source of the entry and the message typed
        // into the Log node. Polled, because the line need not be there when the mail arrives.
        const auto logged = [this] {
            const QJsonArray entries =
                call(QStringLiteral("GET"), QStringLiteral("/api/logs?limit=2000")).json().value("entries").toArray();
            for (const QJsonValue &e : entries) {
                const QString line = e.toObject().value("raw").toString();
                if (line.contains(QLatin1String("[AlarmNotification]")) &&
                    line.contains(QLatin1String("pipeline log: Routed through Tank road")))
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(logged(), 20000);
    }

    void aSaveStillWorksAfterTheSessionIsRefreshed()
    {
        const QString first = token;
        // A login of the test's own, for its refresh token only; that is handed to the window's
        // session below.
        const HttpAnswer login = httpCall(QStringLiteral("POST"), gw.baseUrl() + QStringLiteral("/api/auth/login"),
                                          R"({"username":"admin","password":"correct horse"})");
        const QString refresh = login.json().value("refreshToken").toString();
        QVERIFY(!refresh.isEmpty());
        // The session renews itself and hands the new token round; the old one is then signed out.
        QSignalSpy renewed(window->session(), &KestorSession::silentRefreshSucceeded);
        window->session()->setRefreshToken(refresh);
        window->session()->requestSilentRefresh();
        QVERIFY(renewed.wait(30000));
        // The signal carries the new token. It has to be taken over before the old one is signed
        // out, or call() would go on using a dead one.
        token = renewed.first().first().toString();
        QVERIFY(!token.isEmpty() && token != first);
        // Signs out the old token by name; call() would send the new one. From here on, a save
        // that still used the old token would be refused.
        QCOMPARE(httpCall(QStringLiteral("POST"), gw.baseUrl() + QStringLiteral("/api/auth/logout"), "{}", first).status / 100, 2);
        window->activateWorkspace(QStringLiteral("twilio"));
        ScriptedPrompts prompts;
        prompts.then([](QDialog *contact) {
            typeInto(contact, "notifyContact_id", QStringLiteral("bob"));
            typeInto(contact, "notifyContact_email", QStringLiteral("bob@plant.example"));
            press(contact, "notifyContact_ok");
        });
        press(notifications(), QStringLiteral("notifyContacts_add"));
        QCOMPARE(saveNotifications(), QStringLiteral("Saved. Takes effect immediately — no restart needed."));
        // Ann from the first test and Bob from this one.
        QCOMPARE(call(QStringLiteral("GET"), QStringLiteral("/api/config/notifications")).json().value("notification")
                     .toObject().value("contacts").toArray().size(), 2);
    }

    // A close while a save of the notification settings is on its way waits for its answer: the
    // gateway refusing it keeps the window and the edits, with the gateway's reason; nothing is
    // dropped with a window that closed before the answer came.
    void aCloseDuringANotificationSaveWaitsForItsAnswer()
    {
        window->activateWorkspace(QStringLiteral("twilio"));
        QTRY_VERIFY_WITH_TIMEOUT(notifications()->isVisible() && !notifications()->isBusy(), 30000);
        QJsonObject edited = notifications()->settings();
        QJsonArray policies = edited.value(QStringLiteral("policies")).toArray();
        // The stage names a roster that does not exist, which is what makes the gateway refuse the
        // save.
        policies.append(QJsonObject{{"id", "ghost-policy"},
                                    {"name", "Ghost"},
                                    {"minPriority", "medium"},
                                    {"maxRepeats", 0},
                                    {"notifyOnClear", false},
                                    {"stages", QJsonArray{QJsonObject{{"roster", "no-such-roster"},
                                                                      {"channels", QJsonArray()},
                                                                      {"ackTimeoutSec", 300}}}}});
        edited.insert(QStringLiteral("policies"), policies);
        // Puts the settings into the page directly, without going through its dialogs.
        notifications()->restoreEdits(edited);
        QVERIFY(notifications()->hasUnsavedChanges());
        QSignalSpy finished(notifications(), &NotificationEditorWidget::saveFinished);
        // Clicked here and not through saveNotifications(), which would wait for the answer: the
        // close has to come while the save is still on its way.
        notifications()->findChild<QPushButton *>(QStringLiteral("notifyEditor_save"))->click();
        QVERIFY(notifications()->isSaving());
        QStringList statuses;
        // Collects the messages from before the close on, since a later one replaces an earlier
        // one in the status bar.
        const auto watch = connect(window->statusBar(), &QStatusBar::messageChanged, this,
                                   [&statuses](const QString &m) { statuses << m; });
        QVERIFY(!window->close());
        QVERIFY(finished.wait(30000));
        // The lambda holds a reference to the local list, while the connection would last as long
        // as the test object; it has to be cut before the function ends.
        disconnect(watch);
        QCOMPARE(finished.first().first().toBool(), false);
        // The wait is over: the status bar says why the window is still there.
        const qsizetype waited = statuses.indexOf(QStringLiteral("Waiting for the notification settings to be saved…"));
        QVERIFY2(waited >= 0, qPrintable(statuses.join(u'|')));
        // Searches from the waiting message on, so the order is checked too: with that one at 0
        // and this one at 2 it passes, while a missing one gives -1 and fails.
        QVERIFY2(statuses.indexOf(QStringLiteral("The window stayed open: the notification settings were not saved."),
                                  waited) > waited,
                 qPrintable(statuses.join(u'|')));
        QVERIFY2(notifyStatus().startsWith(QStringLiteral("Save failed: ")), qPrintable(notifyStatus()));
        QVERIFY(window->isVisible());
        QVERIFY(notifications()->hasUnsavedChanges());
        QVERIFY(!call(QStringLiteral("GET"), QStringLiteral("/api/config/notifications")).body.contains("ghost-policy"));
        // Leaves the page clean for the next test, which counts on its own edit being the only
        // unsaved one.
        notifications()->discardChanges();
        QVERIFY(!notifications()->hasUnsavedChanges());
    }

    // Last: it closes the window. Settings edited and not yet saved are not dropped with it:
    // Cancel keeps the window and the edits, Save stores them and then closes.
    void closingAsksAboutUnsavedNotificationSettings()
    {
        window->activateWorkspace(QStringLiteral("twilio"));
        QTRY_VERIFY_WITH_TIMEOUT(notifications()->isVisible(), 30000);
        // With a session of the test's own: closing signs the window's out.
        const QString own = httpCall(QStringLiteral("POST"), gw.baseUrl() + QStringLiteral("/api/auth/login"),
                                     R"({"username":"admin","password":"correct horse"})")
                                .json().value("token").toString();
        QVERIFY(!own.isEmpty());
        const auto storedContacts = [this, own] {
            return httpCall(QStringLiteral("GET"), gw.baseUrl() + QStringLiteral("/api/config/notifications"), QByteArray(), own)
                .json().value("notification").toObject().value("contacts").toArray().size();
        };
        // The test compares with this count and not with a fixed number, so it does not depend on
        // how many contacts the earlier tests saved.
        const qsizetype before = storedContacts();
        ScriptedPrompts prompts;
        prompts.then([](QDialog *contact) {
            typeInto(contact, "notifyContact_id", QStringLiteral("cy"));
            typeInto(contact, "notifyContact_email", QStringLiteral("cy@plant.example"));
            press(contact, "notifyContact_ok");
        });
        press(notifications(), QStringLiteral("notifyContacts_add"));
        QVERIFY(prompts.drained());
        {
            DialogAnswerer keep({QStringLiteral("Cancel")});
            QVERIFY(!window->close());
            // Asked without waiting: answered once it is up.
            QTRY_COMPARE_WITH_TIMEOUT(keep.seen.size(), 1, 30000);
            QVERIFY(window->isVisible());
            QCOMPARE(keep.seen.first().text, QStringLiteral("The notification settings have unsaved changes.\n\nSave them to "
                                                            "Kestor before exiting?"));
        }
        QCOMPARE(storedContacts(), before);
        DialogAnswerer save({QStringLiteral("Save"), QStringLiteral("Save")});
        // The close is turned down here as well: the question and the save come first and the
        // window goes by itself afterwards, so its disappearance is waited for.
        QVERIFY(!window->close());
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 30000);
        QCOMPARE(storedContacts(), before + 1);
    }
};

TESSAN_TEST(TestAlarmRoad)

} // namespace alarmroad
#include "TestAlarmRoad.moc"
