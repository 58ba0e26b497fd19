// Two designers on one project against one gateway: each hears of the other's save
// through the gateway's project notice, a save over it asks one question that names
// who saved and when, Save anyway tells the other designer, Reload keeps the edits it
// drops in the recovery store. The gateway lists both sessions with user and project.
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WindowFixture.h"

#include "LaptopRoad.h"

#include "app/TessanMainWindow.h"
#include "app/WindowRules.h"
#include "bridge/TessanBridge.h"
#include "notifications/NotificationEditorWidget.h"
#include "session/KestorConnectionStore.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QTimeZone>
#include <QJsonDocument>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>
#include <QWebEnginePage>
#include <QTest>

#include <algorithm>
#include <memory>

namespace twodesignersroad {

using namespace ostrel::tessan;
using namespace windowtest;

namespace {

QJsonObject twoDesignersScreen(const QJsonObject &project, const QString &name)
{
    for (const QJsonValue &screen : project.value(QStringLiteral("screens")).toArray())
        if (screen.toObject().value(QStringLiteral("name")).toString() == name)
            return screen.toObject();
    return {};
}

} // namespace

class TestTwoDesignersRoad : public QObject
{
    Q_OBJECT

    RoadGateway gw;
    StandInPage page;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<TessanMainWindow> a; // the Developer "dev"
    std::unique_ptr<TessanMainWindow> b; // the administrator
    StatusRecorder *statusA = nullptr;
    StatusRecorder *statusB = nullptr;
    QString eveToken; // a third designer's, saving straight to the gateway

    std::unique_ptr<TessanMainWindow> open(const QString &token, StatusRecorder **status)
    {
        auto window = std::make_unique<TessanMainWindow>(token, connectionFor(gw.baseUrl(), QStringLiteral("Plant")),
                                                         QStringLiteral("Plant"), QString());
        *status = new StatusRecorder(window.get());
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        window->showMaximized();
        if (!complete.wait(90000) || !waitForStandIn(window.get()))
            return nullptr;
        return window;
    }

    static void edit(TessanMainWindow *window, const QString &view, const QString &key, const QString &value)
    {
        pageRun(window, QStringLiteral("standIn.edit('%1', '%2', '%3'); true").arg(view, key, value));
    }

    static bool seenStarting(const StatusRecorder *status, const QString &start)
    {
        return std::any_of(status->messages.cbegin(), status->messages.cend(),
                           [&start](const QString &m) { return m.startsWith(start); });
    }

    // Each copy fetched comes with a fresh canvas page: the one for the last copy has said it is ready.
    static bool pageFollowsLastFetch(const StatusRecorder *status)
    {
        const auto lastStarting = [status](const QString &start) {
            for (qsizetype i = status->messages.size() - 1; i >= 0; --i)
                if (status->messages.at(i).startsWith(start))
                    return i;
            return qsizetype(-1);
        };
        const qsizetype fetched = lastStarting(QStringLiteral("Fetched "));
        return fetched >= 0 && lastStarting(QStringLiteral("Designer ready")) > fetched;
    }

    void saveWithKeys(TessanMainWindow *window)
    {
        ostrel::test::activate(window);
        QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), 20000);
        ostrel::test::pressKeys({QStringLiteral("ctrl+s")});
    }

    // A's save-conflict questions that are up.
    QList<QMessageBox *> questionsUp() const
    {
        QList<QMessageBox *> up;
        for (QMessageBox *box : a->findChildren<QMessageBox *>(QStringLiteral("gatewayChangeQuestion")))
            if (box->isVisible())
                up.append(box);
        return up;
    }

private slots:
    void initTestCase()
    {
        log = std::make_unique<LogCapture>();
        QVERIFY(gw.start());
        qputenv("OSTREL_TESSAN_DESIGNER_URL", page.path().toLocal8Bit());
        a = open(gw.developerToken, &statusA);
        QVERIFY(a);
        b = open(gw.adminToken(), &statusB);
        QVERIFY(b);
        // Opening Plant changed nothing: its old routes go out with the first real save.
        QVERIFY(!a->isWindowModified());
        QVERIFY(!b->isWindowModified());
    }

    void cleanupTestCase()
    {
        DialogAnswerer discard({QStringLiteral("Discard"), QStringLiteral("Discard")});
        a.reset();
        b.reset();
        log.reset();
    }

    void theGatewayListsBothSessionsWithUserAndProject()
    {
        QJsonArray sessions;
        const auto listed = [&] {
            sessions = gw.gateway.call(QStringLiteral("GET"), QStringLiteral("/api/sessions")).json().value("sessions").toArray();
            return std::any_of(sessions.cbegin(), sessions.cend(), [](const QJsonValue &s) {
                const QJsonObject o = s.toObject();
                return o.value("client") == QLatin1String("tessan") && o.value("username") == QLatin1String("dev") &&
                       o.value("project") == QLatin1String("Plant");
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(listed(), 30000);
        // The other user's sockets never join dev's session, though the process shares its id.
        QVERIFY(std::any_of(sessions.cbegin(), sessions.cend(), [](const QJsonValue &s) {
            return s.toObject().value("username") == QLatin1String("admin") &&
                   s.toObject().value("project") == QLatin1String("Plant");
        }));
        QTRY_VERIFY_WITH_TIMEOUT(log->contains(QStringLiteral("[TagWS] Authenticated as: dev")), 30000);
    }

    void overwriteAsksOnceAndTellsTheOther()
    {
        edit(a.get(), QStringLiteral("Main"), QStringLiteral("note"), QStringLiteral("from A"));
        QTRY_VERIFY_WITH_TIMEOUT(a->isWindowModified(), 30000);
        // B changes a title and saves: A hears who did, and keeps its edit.
        edit(b.get(), QStringLiteral("Pumps"), QStringLiteral("title"), QStringLiteral("Title by B"));
        QTRY_VERIFY2_WITH_TIMEOUT(b->isWindowModified(), qPrintable(statusB->messages.join('|')), 30000);
        b->saveProject();
        QTRY_VERIFY_WITH_TIMEOUT(!b->isWindowModified(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(a->bridge()->projectChangedOnGateway(), 30000);
        QCOMPARE(a->bridge()->gatewayChange().savedBy, QStringLiteral("admin"));
        QVERIFY(a->bridge()->gatewayChange().savedAt.isValid());
        QVERIFY2(seenStarting(statusA, QStringLiteral("Project \"Plant\" was saved on the gateway by admin at ")),
                 qPrintable(statusA->messages.join('|')));
        // B's own save is no news to B.
        QVERIFY(!b->bridge()->projectChangedOnGateway());
        QVERIFY(!seenStarting(statusB, QStringLiteral("Project \"Plant\" was saved on the gateway")));

        // Ctrl+S on A: one question, naming the save (pictured while it is open); Cancel keeps
        // everything as it was.
        {
            QStringList boxes;
            // The watcher's looks, and how many it had made when it answered the first box: every box
            // this save puts up is open before the first look finds one.
            int looks = 0;
            int looksAtFirst = -1;
            QTimer watcher;
            connect(&watcher, &QTimer::timeout, this, [&boxes, &looks, &looksAtFirst] {
                const auto looked = qScopeGuard([&looks] { ++looks; });
                auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                if (!box || !box->isVisible())
                    return;
                boxes << box->windowTitle() + QLatin1Char('|') + box->text();
                if (boxes.size() == 1) {
                    ostrel::test::screenshotBothThemes(QStringLiteral("tessan-gateway-change-question"));
                    looksAtFirst = looks;
                }
                box->reject();
            });
            watcher.start(50);
            saveWithKeys(a.get());
            QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, 30000);
            QVERIFY2(boxes.first().startsWith(QStringLiteral("Project changed on the gateway|Project \"Plant\" was saved "
                                                             "on the gateway by admin at ")),
                     qPrintable(boxes.first()));
            QVERIFY(!boxes.first().contains(QStringLiteral("source-control")));
            // The status line says it once.
            QVERIFY(seenStarting(statusA, QStringLiteral("Not saved: project 'Plant' was saved on the gateway by admin at ")));
            QVERIFY(!statusA->messages.join('|').contains(QStringLiteral("Save failed: Not saved")));
            // No second box follows: the watcher looks once more after answering the first.
            QTRY_VERIFY_WITH_TIMEOUT(looks > looksAtFirst + 1, 30000);
            QCOMPARE(boxes.size(), 1);
        }
        QVERIFY(a->isWindowModified());
        QCOMPARE(twoDesignersScreen(gw.project(QStringLiteral("Plant")), QStringLiteral("Pumps")).value("title").toString(),
                 QStringLiteral("Title by B"));

        // Save anyway: A's copy goes out, and B (with nothing unsaved) takes it from the gateway.
        const int bFetches = statusB->messages.count(QStringLiteral("Fetched 2 screen(s) from Kestor."));
        QSignalSpy bPageLoaded(canvasPage(b.get()), &QWebEnginePage::loadFinished);
        {
            DialogAnswerer answerer({QStringLiteral("Save anyway")});
            saveWithKeys(a.get());
            QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 30000);
            QTRY_VERIFY_WITH_TIMEOUT(!a->isWindowModified(), 30000);
        }
        QCOMPARE(twoDesignersScreen(gw.project(QStringLiteral("Plant")), QStringLiteral("Main")).value("note").toString(),
                 QStringLiteral("from A"));
        QVERIFY(log->contains(QStringLiteral("[TessanMainWindow] Overwriting the gateway's copy of project Plant changed by admin")));
        QTRY_VERIFY_WITH_TIMEOUT(seenStarting(statusB, QStringLiteral("Project \"Plant\" was saved on the gateway by dev")), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(statusB->messages.count(QStringLiteral("Fetched 2 screen(s) from Kestor.")), bFetches + 1, 30000);
        // The reloaded project comes with a fresh canvas page.
        QTRY_VERIFY_WITH_TIMEOUT(!bPageLoaded.isEmpty(), 60000);
        QVERIFY(waitForStandIn(b.get()));
        QTRY_COMPARE_WITH_TIMEOUT(twoDesignersScreen(pageModelProject(b.get()), QStringLiteral("Main")).value("note").toString(),
                                  QStringLiteral("from A"), 30000);
        QVERIFY(!a->bridge()->projectChangedOnGateway());
    }

    void reloadKeepsTheDroppedEdits()
    {
        QVERIFY(waitForStandIn(b.get()));
        edit(b.get(), QStringLiteral("Main"), QStringLiteral("note"), QStringLiteral("from B, kept"));
        QTRY_VERIFY_WITH_TIMEOUT(b->isWindowModified(), 30000);
        edit(a.get(), QStringLiteral("Pumps"), QStringLiteral("title"), QStringLiteral("Title by A"));
        QTRY_VERIFY_WITH_TIMEOUT(a->isWindowModified(), 30000);
        saveWithKeys(a.get());
        QTRY_VERIFY_WITH_TIMEOUT(!a->isWindowModified(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(b->bridge()->projectChangedOnGateway(), 30000);
        QCOMPARE(b->bridge()->gatewayChange().savedBy, QStringLiteral("dev"));

        QSignalSpy bPageLoaded(canvasPage(b.get()), &QWebEnginePage::loadFinished);
        {
            DialogAnswerer answerer({QStringLiteral("Reload from gateway")});
            saveWithKeys(b.get());
            QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 30000);
            QVERIFY(answerer.seen.first().text.contains(QStringLiteral("by dev at ")));
            QVERIFY(answerer.seen.first().text.contains(
                QStringLiteral("your unsaved edits are kept as a recovery snapshot first")));
        }
        QTRY_VERIFY_WITH_TIMEOUT(seenStarting(statusB, QStringLiteral("Reloaded \"Plant\" from the gateway.")), 30000);
        QVERIFY(!b->isWindowModified());
        QCOMPARE(twoDesignersScreen(pageModelProject(b.get()), QStringLiteral("Pumps")).value("title").toString(),
                 QStringLiteral("Title by A"));
        // B's edit waits in the recovery store, offered when Plant opens next.
        QTRY_VERIFY_WITH_TIMEOUT(log->contains(QStringLiteral("[TessanMainWindow] Kept the unsaved edits of project Plant")),
                                 30000);
        const QString key = gatewayKey(gw.baseUrl());
        const auto fileBytes = [](const QString &path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const auto holds = [](const QString &path, const QByteArray &text) {
            return QJsonDocument::fromVariant(CrashRecoveryStore::loadFrom(path).payload).toJson().contains(text);
        };
        QTRY_COMPARE_WITH_TIMEOUT(keptSnapshotPaths(key, QStringLiteral("Plant")).size(), 1, 30000);
        const QString firstKept = keptSnapshotPaths(key, QStringLiteral("Plant")).first();
        QVERIFY(holds(firstKept, "from B, kept"));
        // Nothing on the gateway carries it: it was B's choice to drop it there.
        QCOMPARE(twoDesignersScreen(gw.project(QStringLiteral("Plant")), QStringLiteral("Main")).value("note").toString(),
                 QStringLiteral("from A"));
        // B opened Plant after A: its own snapshots go to the second designer's file.
        const QString bOwn = CrashRecoveryStore::sessionSnapshotPath(key, QStringLiteral("Plant"), 1);
        // A has nothing unsaved and takes each save of B; the cases after this one edit A's fresh page.
        const auto saveBAndLetATakeIt = [&] {
            const int aFetches = statusA->messages.count(QStringLiteral("Fetched 2 screen(s) from Kestor."));
            QSignalSpy aPageLoaded(canvasPage(a.get()), &QWebEnginePage::loadFinished);
            b->saveProject();
            return QTest::qWaitFor([&] { return !b->isWindowModified(); }, 30000) &&
                   QTest::qWaitFor([&] {
                       return statusA->messages.count(QStringLiteral("Fetched 2 screen(s) from Kestor.")) > aFetches;
                   }, 30000) &&
                   QTest::qWaitFor([&] { return !aPageLoaded.isEmpty(); }, 60000) && waitForStandIn(a.get());
        };
        const QByteArray firstKeptBytes = fileBytes(firstKept);
        QTRY_VERIFY_WITH_TIMEOUT(!bPageLoaded.isEmpty(), 60000);
        QVERIFY(waitForStandIn(b.get()));
        b->setRecoveryDelays(50, 100);
        edit(b.get(), QStringLiteral("Main"), QStringLiteral("later"), QStringLiteral("after reload"));
        QTRY_VERIFY_WITH_TIMEOUT(b->isWindowModified(), 30000);
        // Snapshots go on after the reload, in B's own file; the kept one stays as it was.
        QTRY_VERIFY_WITH_TIMEOUT(holds(bOwn, "after reload"), 30000);
        QCOMPARE(fileBytes(firstKept), firstKeptBytes);

        // B's notification settings edited, then a second reload: the edits made since the first go
        // to a snapshot of their own and the first one's stay. The notification settings, which no
        // reload drops, stay in B's own snapshot only, so their save takes them from every one.
        auto *notificationsB = b->findChild<NotificationEditorWidget *>();
        QTRY_VERIFY_WITH_TIMEOUT(!notificationsB->isBusy(), 30000);
        notificationsB->findChild<QCheckBox *>(QStringLiteral("notifyEditor_enabled"))->click();
        QVERIFY(notificationsB->hasUnsavedChanges());
        edit(a.get(), QStringLiteral("Pumps"), QStringLiteral("title"), QStringLiteral("Second title by A"));
        QTRY_VERIFY_WITH_TIMEOUT(a->isWindowModified(), 30000);
        saveWithKeys(a.get());
        QTRY_VERIFY_WITH_TIMEOUT(!a->isWindowModified(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(b->bridge()->projectChangedOnGateway(), 30000);
        const int kept = log->count(QStringLiteral("[TessanMainWindow] Kept the unsaved edits of project Plant"));
        QSignalSpy bPageReloaded(canvasPage(b.get()), &QWebEnginePage::loadFinished);
        {
            DialogAnswerer answerer({QStringLiteral("Reload from gateway")});
            saveWithKeys(b.get());
            QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 30000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(log->count(QStringLiteral("[TessanMainWindow] Kept the unsaved edits of project Plant")),
                                  kept + 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!bPageReloaded.isEmpty(), 60000);
        QVERIFY(waitForStandIn(b.get()));
        QVERIFY(!b->isWindowModified());
        QCOMPARE(keptSnapshotPaths(key, QStringLiteral("Plant")).size(), 2);
        const QString secondKept = keptSnapshotPaths(key, QStringLiteral("Plant")).first();
        QVERIFY(secondKept != firstKept);
        QVERIFY(holds(secondKept, "after reload"));
        QCOMPARE(fileBytes(firstKept), firstKeptBytes);
        QVERIFY(!QJsonDocument::fromJson(fileBytes(secondKept)).object().contains(QStringLiteral("notificationSettings")));
        QTRY_VERIFY_WITH_TIMEOUT(CrashRecoveryStore::loadFrom(bOwn).payload.isEmpty() &&
                                     !CrashRecoveryStore::loadFrom(bOwn).notificationSettings.isEmpty(),
                                 30000);
        QSignalSpy notificationsSaved(notificationsB, &NotificationEditorWidget::saveFinished);
        notificationsB->save();
        QTRY_COMPARE_WITH_TIMEOUT(notificationsSaved.size(), 1, 30000);
        QVERIFY(notificationsSaved.first().first().toBool());
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(bOwn), 30000);
        edit(b.get(), QStringLiteral("Main"), QStringLiteral("later"), QStringLiteral("B still typing"));
        QTRY_VERIFY_WITH_TIMEOUT(holds(bOwn, "B still typing"), 30000);
        const QByteArray bOwnBytes = fileBytes(bOwn);

        // A third designer opening Plant beside A and B is offered every reload's kept edits, newest
        // first (the next one after a Discard), and not B's own snapshot, which B still writes; its
        // own go to a file of its own, and its Discard on closing takes only that.
        {
            StatusRecorder *statusC = nullptr;
            DialogAnswerer answers({QStringLiteral("Discard"), QStringLiteral("Restore")});
            // A session of its own: closing the window ends it.
            std::unique_ptr<TessanMainWindow> c = open(gw.signIn(QStringLiteral("dev")), &statusC);
            QVERIFY(c);
            QTRY_COMPARE_WITH_TIMEOUT(answers.seen.size(), 2, 30000);
            for (const auto &seen : answers.seen)
                QCOMPARE(seen.title, QStringLiteral("Recover unsaved changes"));
            QTRY_VERIFY_WITH_TIMEOUT(c->isWindowModified(), 30000);
            QTRY_COMPARE_WITH_TIMEOUT(
                twoDesignersScreen(pageModelProject(c.get()), QStringLiteral("Main")).value("note").toString(),
                QStringLiteral("from B, kept"), 30000);
            QVERIFY(twoDesignersScreen(pageModelProject(c.get()), QStringLiteral("Main")).value("later").toString().isEmpty());
            QVERIFY(!c->findChild<NotificationEditorWidget *>()->hasUnsavedChanges());
            QVERIFY(keptSnapshotPaths(key, QStringLiteral("Plant")).isEmpty());
            const QString cOwn = CrashRecoveryStore::sessionSnapshotPath(key, QStringLiteral("Plant"), 2);
            c->writeRecoverySnapshot();
            QTRY_VERIFY_WITH_TIMEOUT(holds(cOwn, "from B, kept"), 30000);
            QCOMPARE(fileBytes(bOwn), bOwnBytes);
            DialogAnswerer discard({QStringLiteral("Discard")});
            c->close();
            QTRY_VERIFY_WITH_TIMEOUT(!c->isVisible(), 30000);
            QCOMPARE(discard.seen.size(), 1);
            c.reset();
            QCOMPARE(answers.seen.size(), 2);
            QVERIFY(!QFileInfo::exists(cOwn));
            QCOMPARE(fileBytes(bOwn), bOwnBytes);
        }

        // Offered and answered, the kept snapshots stay away: B's later snapshots and their discard
        // by a save leave nothing for the next opening to ask about.
        QVERIFY(saveBAndLetATakeIt());
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(bOwn), 30000);
        QVERIFY(keptSnapshotPaths(key, QStringLiteral("Plant")).isEmpty());
        QVERIFY(!QFileInfo::exists(CrashRecoveryStore::snapshotPath(key, QStringLiteral("Plant"))));
        ostrel::test::screenshotBothThemes(QStringLiteral("tessan-two-designers"));
    }

    // The question is opened, not waited on: the event loop runs on beneath it, a save asked for
    // meanwhile sends nothing and stacks no second box, and the edit made under it is in what
    // the answer keeps or writes.
    void theQuestionWaitsForItsAnswerWithoutHoldingTheWindow_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("cancel") << QStringLiteral("Cancel");
        QTest::newRow("save anyway") << QStringLiteral("Save anyway");
        QTest::newRow("reload") << QStringLiteral("Reload from gateway");
    }
    void theQuestionWaitsForItsAnswerWithoutHoldingTheWindow()
    {
        QFETCH(QString, answer);
        const QString fromB = QStringLiteral("B, ") + answer;
        const QString fromA = QStringLiteral("A, ") + answer;
        // A edits first, so B's save is a change A has to answer, not one it just takes.
        QVERIFY(waitForStandIn(a.get()));
        edit(a.get(), QStringLiteral("Main"), QStringLiteral("note"), fromA);
        QTRY_VERIFY_WITH_TIMEOUT(a->isWindowModified(), 30000);
        QVERIFY(waitForStandIn(b.get()));
        edit(b.get(), QStringLiteral("Main"), QStringLiteral("note"), fromB);
        QTRY_VERIFY_WITH_TIMEOUT(b->isWindowModified(), 30000);
        b->saveProject();
        QTRY_VERIFY_WITH_TIMEOUT(!b->isWindowModified(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(a->bridge()->projectChangedOnGateway(), 30000);

        // A box still up at the deadline is closed and counted, so one that waits fails the row.
        int closedAtDeadline = 0;
        QTimer deadline;
        deadline.setSingleShot(true);
        connect(&deadline, &QTimer::timeout, this, [this, &closedAtDeadline] {
            for (QMessageBox *box : questionsUp()) {
                ++closedAtDeadline;
                box->reject();
            }
        });
        deadline.start(60000);
        const auto questions = [this] { return questionsUp().size(); };
        QSignalSpy refused(a->bridge(), &TessanBridge::projectSaveBlockedByGatewayChange);
        a->saveProject();
        QVERIFY2(closedAtDeadline == 0, "the save waited for the question's answer");
        QTRY_COMPARE_WITH_TIMEOUT(questions(), 1, 30000);
        QVERIFY(a->isWindowModified());
        // Under the question: one more edit, and a second save that meets the same change.
        edit(a.get(), QStringLiteral("Main"), QStringLiteral("under"), fromA);
        QTRY_COMPARE_WITH_TIMEOUT(twoDesignersScreen(pageModelProject(a.get()), QStringLiteral("Main")).value("under").toString(),
                                  fromA, 30000);
        const int before = refused.size();
        a->saveProject();
        QTRY_VERIFY_WITH_TIMEOUT(refused.size() > before, 30000);
        QCOMPARE(questions(), 1);
        QVERIFY2(closedAtDeadline == 0, "the second save waited for the question's answer");
        // Only the saves could wait; the answer below may take its own time on a loaded host.
        deadline.stop();
        QCOMPARE(twoDesignersScreen(gw.project(QStringLiteral("Plant")), QStringLiteral("Main")).value("note").toString(), fromB);

        const int bFetches = statusB->messages.count(QStringLiteral("Fetched 2 screen(s) from Kestor."));
        QSignalSpy aPageLoaded(canvasPage(a.get()), &QWebEnginePage::loadFinished);
        QSignalSpy bPageLoaded(canvasPage(b.get()), &QWebEnginePage::loadFinished);
        {
            DialogAnswerer answerer({answer});
            QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 30000);
            QTRY_COMPARE_WITH_TIMEOUT(questions(), 0, 30000);
            QCOMPARE(answerer.seen.first().title, QStringLiteral("Project changed on the gateway"));
            QCOMPARE(answerer.seen.first().defaultButton, QStringLiteral("Cancel"));
        }
        QCOMPARE(closedAtDeadline, 0);
        const QJsonObject stored = twoDesignersScreen(gw.project(QStringLiteral("Plant")), QStringLiteral("Main"));
        if (answer == QLatin1String("Cancel")) {
            QVERIFY(a->isWindowModified());
            QVERIFY(a->bridge()->projectChangedOnGateway());
            QCOMPARE(stored.value("note").toString(), fromB);
            // Left as it was, the next save asks again: the row after this one answers it.
        } else if (answer == QLatin1String("Save anyway")) {
            QTRY_VERIFY_WITH_TIMEOUT(!a->isWindowModified(), 30000);
            const QJsonObject written = twoDesignersScreen(gw.project(QStringLiteral("Plant")), QStringLiteral("Main"));
            QCOMPARE(written.value("note").toString(), fromA);
            QCOMPARE(written.value("under").toString(), fromA);
            QVERIFY(!a->bridge()->projectChangedOnGateway());
            // B had nothing unsaved and takes A's copy.
            QTRY_COMPARE_WITH_TIMEOUT(statusB->messages.count(QStringLiteral("Fetched 2 screen(s) from Kestor.")),
                                      bFetches + 1, 30000);
            QTRY_VERIFY_WITH_TIMEOUT(!bPageLoaded.isEmpty(), 60000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!aPageLoaded.isEmpty(), 60000);
            QVERIFY(waitForStandIn(a.get()));
            QVERIFY(!a->isWindowModified());
            QTRY_COMPARE_WITH_TIMEOUT(twoDesignersScreen(pageModelProject(a.get()), QStringLiteral("Main")).value("note").toString(),
                                      fromB, 30000);
            QCOMPARE(stored.value("note").toString(), fromB);
            // The edits dropped, the one made under the question too, wait in the recovery store.
            QTRY_VERIFY_WITH_TIMEOUT(
                QJsonDocument::fromVariant(newestKeptSnapshot(gatewayKey(gw.baseUrl()), QStringLiteral("Plant")).payload)
                    .toJson()
                    .contains(fromA.toUtf8()),
                30000);
        }
    }

    // A third designer saves while A's question is up: Save anyway is taken only on a question that
    // names that newest save. A save refused under the question puts it in the question's text;
    // Save anyway pressed on the older text asks again, naming it.
    void theQuestionNamesTheNewestChangeBeforeOverwrite_data()
    {
        QTest::addColumn<bool>("savedAgain");
        QTest::newRow("saved again under it") << true;
        QTest::newRow("answered at once") << false;
    }
    void theQuestionNamesTheNewestChangeBeforeOverwrite()
    {
        QFETCH(bool, savedAgain);
        if (eveToken.isEmpty()) {
            QCOMPARE(gw.gateway
                         .call(QStringLiteral("POST"), QStringLiteral("/api/config/users"),
                               {{"username", "eve"}, {"password", "correct horse"}, {"role", "Developer"}})
                         .status,
                     200);
            eveToken = gw.signIn(QStringLiteral("eve"));
            QVERIFY(!eveToken.isEmpty());
        }
        const QString fromA = QStringLiteral("A over eve, ") + QString::fromLatin1(QTest::currentDataTag());
        QVERIFY(waitForStandIn(a.get()));
        edit(a.get(), QStringLiteral("Main"), QStringLiteral("note"), fromA);
        QTRY_VERIFY_WITH_TIMEOUT(a->isWindowModified(), 30000);
        QVERIFY(waitForStandIn(b.get()));
        edit(b.get(), QStringLiteral("Pumps"), QStringLiteral("title"), fromA + QStringLiteral(" (B)"));
        QTRY_VERIFY_WITH_TIMEOUT(b->isWindowModified(), 30000);
        b->saveProject();
        QTRY_VERIFY_WITH_TIMEOUT(!b->isWindowModified(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(a->bridge()->gatewayChange().savedBy, QStringLiteral("admin"), 30000);

        const auto question = [this]() -> QMessageBox * {
            const QList<QMessageBox *> up = questionsUp();
            return up.isEmpty() ? nullptr : up.first();
        };
        a->saveProject();
        QTRY_VERIFY_WITH_TIMEOUT(question(), 30000);
        QVERIFY2(question()->text().contains(QStringLiteral("saved on the gateway by admin at ")), qPrintable(question()->text()));

        // eve saves the project as the gateway holds it now, with a title of her own.
        QJsonObject project = gw.project(QStringLiteral("Plant"));
        QJsonArray screens = project.value(QStringLiteral("screens")).toArray();
        for (qsizetype i = 0; i < screens.size(); ++i)
            if (screens.at(i).toObject().value(QStringLiteral("name")).toString() == QLatin1String("Pumps")) {
                QJsonObject pumps = screens.at(i).toObject();
                pumps.insert(QStringLiteral("title"), fromA + QStringLiteral(" (eve)"));
                screens.replace(i, pumps);
            }
        project.insert(QStringLiteral("screens"), screens);
        QCOMPARE(ostrel::tessan::test::httpCall(QStringLiteral("POST"), gw.baseUrl() + QStringLiteral("/api/projects/Plant"),
                                                QJsonDocument(project).toJson(QJsonDocument::Compact), eveToken)
                     .status,
                 200);
        QTRY_COMPARE_WITH_TIMEOUT(a->bridge()->gatewayChange().savedBy, QStringLiteral("eve"), 30000);
        if (savedAgain) {
            QSignalSpy refused(a->bridge(), &TessanBridge::projectSaveBlockedByGatewayChange);
            a->saveProject();
            QTRY_COMPARE_WITH_TIMEOUT(refused.size(), 1, 30000);
        }
        QVERIFY(question());

        {
            DialogAnswerer answerer({QStringLiteral("Save anyway"), QStringLiteral("Save anyway")});
            QTRY_VERIFY_WITH_TIMEOUT(!a->isWindowModified(), 60000);
            QVERIFY(!answerer.seen.isEmpty());
            QVERIFY2(answerer.seen.last().text.contains(QStringLiteral("saved on the gateway by eve at ")),
                     qPrintable(answerer.seen.last().text));
            // Refused under it, the question already named eve's save; answered at once, it named
            // admin's and was asked again.
            QCOMPARE(answerer.seen.size(), savedAgain ? 1 : 2);
            if (!savedAgain)
                QVERIFY(answerer.seen.first().text.contains(QStringLiteral("saved on the gateway by admin at ")));
        }
        QCOMPARE(twoDesignersScreen(gw.project(QStringLiteral("Plant")), QStringLiteral("Main")).value("note").toString(), fromA);
        QVERIFY(log->contains(QStringLiteral("[TessanMainWindow] Overwriting the gateway's copy of project Plant changed by eve")));
        QVERIFY(!a->bridge()->projectChangedOnGateway());
        // B has nothing unsaved and takes A's copy; the next row edits it again, on the page that
        // came with that copy (an edit sent to the page it replaces is lost).
        QTRY_COMPARE_WITH_TIMEOUT(twoDesignersScreen(pageModelProject(b.get()), QStringLiteral("Main")).value("note").toString(),
                                  fromA, 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(pageFollowsLastFetch(statusB), qPrintable(statusB->messages.join('|')), 60000);
        QVERIFY(waitForStandIn(b.get()));
    }

    // A second change that reads as the first did (a second restore, a second save by the same user
    // in the same minute, one with no time) is still a change the question did not name: Save anyway
    // asks again. The name is the gateway's: the question shows it as it stands, the log escaped.
    void aSecondChangeThatReadsTheSameIsAskedAbout_data()
    {
        QTest::addColumn<bool>("bySourceControl");
        QTest::addColumn<QString>("who");
        QTest::addColumn<QDateTime>("firstAt");
        QTest::addColumn<QDateTime>("secondAt");
        const QDateTime at(QDate(2026, 3, 2), QTime(10, 5, 7, 250), QTimeZone::UTC);
        QTest::newRow("two restores") << true << QString() << QDateTime() << QDateTime();
        QTest::newRow("two saves in one minute") << false << QStringLiteral("<b>eve</b>") << at << at.addMSecs(1);
        QTest::newRow("two saves with no time")
            << false << QStringLiteral("eve\n[TessanMainWindow] forged") << QDateTime() << QDateTime();
    }
    void aSecondChangeThatReadsTheSameIsAskedAbout()
    {
        QFETCH(bool, bySourceControl);
        QFETCH(QString, who);
        QFETCH(QDateTime, firstAt);
        QFETCH(QDateTime, secondAt);
        const QString fromA = QStringLiteral("A over the second change, ") + QString::fromLatin1(QTest::currentDataTag());
        // As the bridge tells of a change another made while A holds edits.
        const auto changeOnGateway = [this, bySourceControl, who](const QDateTime &at) {
            if (bySourceControl)
                emit a->bridge()->projectTreeChangedOnGateway();
            else
                emit a->bridge()->projectSavedOnGateway(who, at);
        };
        QVERIFY(waitForStandIn(a.get()));
        edit(a.get(), QStringLiteral("Main"), QStringLiteral("note"), fromA);
        QTRY_VERIFY_WITH_TIMEOUT(a->isWindowModified(), 30000);
        changeOnGateway(firstAt);
        QVERIFY(a->bridge()->projectChangedOnGateway());

        const auto question = [this]() -> QMessageBox * {
            const QList<QMessageBox *> up = questionsUp();
            return up.isEmpty() ? nullptr : up.first();
        };
        a->saveProject();
        QTRY_VERIFY_WITH_TIMEOUT(question(), 30000);
        if (!who.isEmpty()) {
            auto *label = question()->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
            QVERIFY(label);
            QCOMPARE(label->textFormat(), Qt::PlainText);
            QVERIFY2(label->text().contains(QStringLiteral("saved on the gateway by ") + who), qPrintable(label->text()));
        }
        changeOnGateway(secondAt);

        {
            DialogAnswerer answerer({QStringLiteral("Save anyway"), QStringLiteral("Save anyway")});
            QTRY_VERIFY_WITH_TIMEOUT(!a->isWindowModified(), 60000);
            QCOMPARE(answerer.seen.size(), 2);
            QCOMPARE(answerer.seen.at(1).text, answerer.seen.at(0).text);
        }
        QCOMPARE(twoDesignersScreen(gw.project(QStringLiteral("Plant")), QStringLiteral("Main")).value("note").toString(), fromA);
        QVERIFY(!a->bridge()->projectChangedOnGateway());
        if (who.contains(QLatin1Char('\n')))
            QVERIFY(log->contains(QStringLiteral("changed by eve\\n[TessanMainWindow] forged")));
        QTRY_COMPARE_WITH_TIMEOUT(twoDesignersScreen(pageModelProject(b.get()), QStringLiteral("Main")).value("note").toString(),
                                  fromA, 60000);
    }

private:
    static QJsonObject pageModelProject(TessanMainWindow *window)
    {
        return QJsonObject::fromVariantMap(window->bridge()->latestProjectScreens());
    }
};

TESSAN_TEST(TestTwoDesignersRoad)

} // namespace twodesignersroad
#include "TestTwoDesignersRoad.moc"
