// Another project opened in the running designer, against the real gateway (through a relay that
// can hold its answers): what the script and named-query editors held for the project going stays
// with it. A run whose save was still on its way never runs in the next project, and completion
// offers the open project's own script modules.
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WindowFixture.h"
#include "WorkerStepHold.h"

#include "app/TessanMainWindow.h"
#include "bridge/TessanBridge.h"
#include "clients/CountingProxy.h"
#include "namedqueries/NamedQueryEditorWidget.h"
#include "reports/RenderReportDialog.h"
#include "reports/ReportEditorWidget.h"
#include "scripting/CodeCompleter.h"
#include "scripting/CompletionSources.h"
#include "scripting/ScriptEditorWidget.h"
#include "start/ReauthDialog.h"

#include <QAction>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkReply>
#include <QPointer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>

#include <memory>

namespace projectswitchroad {

using namespace ostrel::tessan;
using namespace windowtest;
using ostrel::tessan::test::CountingProxy;

constexpr int kWaitMs = 30000;
const QString kNotRendered = QStringLiteral("Not rendered: another project was opened before the render began.");

class TestProjectSwitchRoad : public QObject
{
    Q_OBJECT

    RoadGateway gw;
    StandInPage page;

private slots:
    void initTestCase()
    {
        QVERIFY(gw.start());
        QJsonObject plant = gw.project(QStringLiteral("Plant"));
        plant.insert(QStringLiteral("namedQueries"),
                     QJsonArray{QJsonObject{{"name", "Mark"}, {"queryType", "update"}, {"sql", "DELETE FROM nothing"}}});
        plant.insert(QStringLiteral("projectScripts"),
                     QJsonArray{QJsonObject{{"name", "valves"}, {"body", "def open_all():\n    pass\n"}}});
        const auto seeded = gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"), plant);
        QVERIFY2(seeded.status / 100 == 2, seeded.body.constData());
    }

    // Run asked for in Plant, its save still on its way when Child opens: the save's late answer
    // is news of Plant, and no save of Child sends Plant's query to run in Child.
    void aRunWaitingOnASaveGoesWithItsProject()
    {
        CountingProxy proxy(gw.gateway.port());
        std::unique_ptr<TessanMainWindow> window = openStandInWindow(gw, page, QString(), proxy.baseUrl());
        QVERIFY(window);
        TessanBridge *bridge = window->bridge();
        auto *queries = window->findChild<NamedQueryEditorWidget *>();
        window->openNamedQueryEditor(QStringLiteral("Mark"));
        QTRY_COMPARE_WITH_TIMEOUT(queries->currentQueryName(), QStringLiteral("Mark"), kWaitMs);
        queries->findChild<QPlainTextEdit *>(QStringLiteral("namedQuerySql"))->setPlainText(QStringLiteral("DELETE FROM gone"));
        QTRY_VERIFY_WITH_TIMEOUT(bridge->dirty(), kWaitMs);

        const QString post = QStringLiteral("POST /api/projects/Plant");
        const int posts = proxy.count(post);
        proxy.holdNextReplyTo(post);
        window->findChild<QAction *>(QStringLiteral("actionRunNamedQuery"))->trigger();
        QVERIFY(bridge->saveInFlight());
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(post), posts + 1, kWaitMs);

        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        {
            DialogAnswerer discard({QStringLiteral("Discard")});
            QVERIFY(switchedTo(window.get(), QStringLiteral("Child")));
        }
        QVERIFY(complete.wait(60000));
        QCOMPARE(window->projectName(), QStringLiteral("Child"));
        proxy.holdReplies(false);
        QTRY_VERIFY_WITH_TIMEOUT(!bridge->saveInFlight(), kWaitMs);

        // An edit of Child, saved.
        QVERIFY(bridge->setScreenField(QStringLiteral("Local"), QStringLiteral("note"), QStringLiteral("in Child")));
        QSignalSpy saved(bridge, &TessanBridge::projectScreensSaved);
        window->saveProject();
        QVERIFY(saved.wait(kWaitMs));
        QCOMPARE(saved.first().first().toMap().value(QStringLiteral("projectName")).toString(), QStringLiteral("Child"));
        const auto runsAsked = [queries] {
            int runs = 0;
            for (const QNetworkReply *reply : queries->findChildren<QNetworkReply *>())
                runs += reply->url().path().contains(QLatin1String("/named-queries/"));
            return runs;
        };
        QCOMPARE(runsAsked(), 0);
        // Asked after any run would have been: once its schema is back, a run asked before it has
        // reached the relay too.
        queries->findChild<QTreeWidget *>(QStringLiteral("namedQuerySchema"))->clear();
        window->findChild<QAction *>(QStringLiteral("actionRefreshQuerySchema"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(proxy.count(QStringLiteral("GET /api/config/historian/connections/default/schema")) > 0,
                                 kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(queries->findChildren<QNetworkReply *>().isEmpty(), kWaitMs);
        QCOMPARE(proxy.count(QStringLiteral("POST /api/projects/Child/named-queries")), 0);
        QCOMPARE(proxy.count(QStringLiteral("POST /api/projects/Plant/named-queries")), 0);
        QCOMPARE(queries->findChild<QLabel *>(QStringLiteral("namedQueryRunStatus"))->text(), QString());

        DialogAnswerer discard({QStringLiteral("Discard")});
        window.reset();
    }

    // A render asked for in Plant, its save still on its way when Child opens: it is said not to
    // render, and no save of Child opens Plant's report.
    void aRenderWaitingOnASaveGoesWithItsProject()
    {
        CountingProxy proxy(gw.gateway.port());
        std::unique_ptr<TessanMainWindow> window = openStandInWindow(gw, page, QString(), proxy.baseUrl());
        QVERIFY(window);
        auto *status = new StatusRecorder(window.get());
        TessanBridge *bridge = window->bridge();
        QVERIFY(bridge->setScreenField(QStringLiteral("Main"), QStringLiteral("note"), QStringLiteral("before the render")));
        QTRY_VERIFY_WITH_TIMEOUT(bridge->dirty(), kWaitMs);

        const QString post = QStringLiteral("POST /api/projects/Plant");
        const int posts = proxy.count(post);
        proxy.holdNextReplyTo(post);
        int renders = 0;
        window->saveReportingThen([&renders] { ++renders; });
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(post), posts + 1, kWaitMs);

        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        {
            DialogAnswerer discard({QStringLiteral("Discard")});
            QVERIFY(switchedTo(window.get(), QStringLiteral("Child")));
        }
        QVERIFY(complete.wait(60000));
        QVERIFY(status->seen(kNotRendered));
        // Said once Child has loaded, so the lines of its loading do not cover it.
        QCOMPARE(window->statusBar()->currentMessage(), kNotRendered);
        proxy.holdReplies(false);
        QTRY_VERIFY_WITH_TIMEOUT(!bridge->saveInFlight(), kWaitMs);

        QVERIFY(bridge->setScreenField(QStringLiteral("Local"), QStringLiteral("note"), QStringLiteral("in Child")));
        QSignalSpy saved(bridge, &TessanBridge::projectScreensSaved);
        window->saveProject();
        QVERIFY(saved.wait(kWaitMs));
        QCOMPARE(saved.first().first().toMap().value(QStringLiteral("projectName")).toString(), QStringLiteral("Child"));
        // The wait for the save's answer ends on the next turn of events.
        QTRY_VERIFY_WITH_TIMEOUT(!bridge->saveInFlight() && !window->isWindowModified(), kWaitMs);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(renders, 0);

        DialogAnswerer discard({QStringLiteral("Discard")});
        window.reset();
    }

    // A render in Plant whose save has answered but whose pictures are still being looked
    // through when Child opens: once they are done, no render dialog of Plant's comes up over Child.
    void aRenderWaitingOnPictureUploadsGoesWithItsProject()
    {
        QJsonObject plant = gw.project(QStringLiteral("Plant"));
        plant.insert(QStringLiteral("reporting"), QJsonObject{{"reports", QJsonArray{QJsonObject{{"name", "Shift"}}}}});
        const auto seeded = gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"), plant);
        QVERIFY2(seeded.status / 100 == 2, seeded.body.constData());
        std::unique_ptr<TessanMainWindow> window = openStandInWindow(gw, page);
        QVERIFY(window);
        TessanBridge *bridge = window->bridge();
        auto *reports = window->findChild<ReportEditorWidget *>();
        QVERIFY(reports);
        auto *status = new StatusRecorder(window.get());
        QTRY_VERIFY_WITH_TIMEOUT((window->openReport(QStringLiteral("Shift")), reports->hasCurrentReport()), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!reports->hasPendingAssetUploads(), kWaitMs);
        QVERIFY(bridge->setScreenField(QStringLiteral("Main"), QStringLiteral("note"), QStringLiteral("before the pictures")));
        QTRY_VERIFY_WITH_TIMEOUT(bridge->dirty(), kWaitMs);

        // The look through Plant's picture folder held: its uploads are still to come.
        WorkerStepHold scan("looking through the assets folder");
        reports->syncAssets();
        QTRY_COMPARE_WITH_TIMEOUT(scan.reached(), 1, kWaitMs);
        scan.setHolding(false);
        QVERIFY(reports->hasPendingAssetUploads());
        QSignalSpy saved(bridge, &TessanBridge::projectScreensSaved);
        window->renderActiveReportToFile();
        QVERIFY(saved.wait(kWaitMs));
        // The render now waits on the uploads alone.
        QTRY_VERIFY_WITH_TIMEOUT(!bridge->saveInFlight() && !window->isWindowModified(), kWaitMs);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();

        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        {
            DialogAnswerer discard({QStringLiteral("Discard")});
            QVERIFY(switchedTo(window.get(), QStringLiteral("Child")));
        }
        QVERIFY(complete.wait(60000));
        QCOMPARE(window->projectName(), QStringLiteral("Child"));
        scan.letAllGo();
        QTRY_VERIFY_WITH_TIMEOUT(!reports->hasPendingAssetUploads(), kWaitMs);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(!window->findChild<RenderReportDialog *>());
        // The last line the status bar showed, however long the host took to get here.
        QCOMPARE(status->messages.value(status->messages.size() - 1), kNotRendered);

        DialogAnswerer discard({QStringLiteral("Discard")});
        window.reset();
    }

    // What "ostrel.custom." completes to is the open project's modules: Plant's once it has
    // loaded, Child's once it is open instead, Plant's again on the way back.
    void completionOffersTheOpenProjectsModules()
    {
        std::unique_ptr<TessanMainWindow> window = openStandInWindow(gw, page);
        QVERIFY(window);
        TessanBridge *bridge = window->bridge();
        CodeCompleter *completer = window->findChild<ScriptEditorWidget *>()->completer();
        const auto modules = [bridge] {
            QStringList names;
            for (const QVariant &script : bridge->listProjectScripts())
                names << script.toMap().value(QStringLiteral("name")).toString();
            return names;
        };
        QCOMPARE(modules(), QStringList{QStringLiteral("valves")});
        QCOMPARE(completer->projectScriptNames(), modules());
        QCOMPARE(completion::Sources::instance().projectScriptNames(), modules());

        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        for (const QString &project : {QStringLiteral("Child"), QStringLiteral("Plant")}) {
            QVERIFY(switchedTo(window.get(), project));
            QVERIFY(complete.wait(60000));
            QCOMPARE(window->projectName(), project);
            QCOMPARE(modules().contains(QStringLiteral("valves")), project == QLatin1String("Plant"));
            QCOMPARE(completer->projectScriptNames(), modules());
            QCOMPARE(completion::Sources::instance().projectScriptNames(), modules());
        }
    }

    // A project picked from the list but deleted on the gateway before it opened: the window says
    // it could not be opened, rather than showing it empty with the reason gone from the status
    // line at once. Nothing typed then reaches the project left.
    void aProjectGoneBeforeItOpensIsSaid()
    {
        const auto made = gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Gone?createOnly=true"),
                                          QJsonObject{{"name", "Gone"}, {"screens", QJsonArray()}});
        QVERIFY2(made.status / 100 == 2, made.body.constData());
        std::unique_ptr<TessanMainWindow> window = openStandInWindow(gw, page);
        QVERIFY(window);
        TessanBridge *bridge = window->bridge();
        const QJsonObject plantBefore = gw.project(QStringLiteral("Plant"));
        const auto gone = gw.gateway.call(QStringLiteral("DELETE"), QStringLiteral("/api/projects/Gone"));
        QVERIFY2(gone.status / 100 == 2, gone.body.constData());

        QVERIFY(switchedTo(window.get(), QStringLiteral("Gone")));
        QMessageBox *box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((box = window->findChild<QMessageBox *>(QStringLiteral("openProjectFailedBox")))
                                     && box->isVisible(),
                                 kWaitMs);
        QVERIFY2(box->text().startsWith(QStringLiteral("Could not open project \"Gone\" from Kestor:")),
                 qPrintable(box->text()));
        QVERIFY2(box->text().contains(QStringLiteral("404")), qPrintable(box->text()));
        QCOMPARE(box->textFormat(), Qt::PlainText);
        box->accept();

        bridge->setActiveProjectField(QStringLiteral("description"), QStringLiteral("typed while Gone was shown"));
        QSignalSpy refused(bridge, &TessanBridge::projectScreensSaveFailed);
        window->saveProject();
        QTRY_VERIFY_WITH_TIMEOUT(!refused.isEmpty() && !bridge->saveInFlight(), kWaitMs);
        QCOMPARE(gw.project(QStringLiteral("Plant")), plantBefore);
        DialogAnswerer discard({QStringLiteral("Discard")});
        window.reset();
    }

    // Another project opened while the fetch of the one before is still out: the box speaks of
    // the project opened, once its own fetch has answered, and never of the one before.
    void anOpeningWhileTheOneBeforeLoadsIsSaidOfItself_data()
    {
        QTest::addColumn<int>("beforeAnswer");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<bool>("said");
        QTest::newRow("the one before loads, the one opened is gone") << 0 << QStringLiteral("Gone") << true;
        QTest::newRow("the one before fails, the one opened loads") << 404 << QStringLiteral("Plant") << false;
    }
    void anOpeningWhileTheOneBeforeLoadsIsSaidOfItself()
    {
        QFETCH(int, beforeAnswer);
        QFETCH(QString, opened);
        QFETCH(bool, said);
        gw.gateway.call(QStringLiteral("DELETE"), QStringLiteral("/api/projects/Gone"));
        CountingProxy proxy(gw.gateway.port());
        std::unique_ptr<TessanMainWindow> window = openStandInWindow(gw, page, QString(), proxy.baseUrl());
        QVERIFY(window);
        TessanBridge *bridge = window->bridge();
        bridge->setTransferTimeout(ostrel::tessan::test::kHeldReplyTransferTimeoutMs);
        // What each fetch came to, and of which project.
        QStringList answered;
        QObject watch;
        connect(bridge, &TessanBridge::projectScreensFetched, &watch,
                [&answered, bridge] { answered << bridge->activeProjectName() + QStringLiteral(" loaded"); });
        connect(bridge, &TessanBridge::projectScreensFetchFailed, &watch,
                [&answered, bridge] { answered << bridge->activeProjectName() + QStringLiteral(" failed"); });

        const QString childFetch = QStringLiteral("GET /api/projects/Child$");
        if (beforeAnswer == 0)
            proxy.holdNextReplyTo(childFetch);
        else
            proxy.answerNextRequestWhenReleased(childFetch, beforeAnswer, R"({"error":"Project not found"})");
        QVERIFY(switchedTo(window.get(), QStringLiteral("Child")));
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(childFetch), 1, kWaitMs);
        QVERIFY(switchedTo(window.get(), opened));
        QCOMPARE(window->projectName(), opened);
        proxy.holdReplies(false);
        const QString outcome = opened + (said ? QStringLiteral(" failed") : QStringLiteral(" loaded"));
        QTRY_VERIFY_WITH_TIMEOUT(answered.contains(outcome), 60000);
        QCOMPARE(answered.first(), beforeAnswer == 0 ? QStringLiteral("Child loaded") : QStringLiteral("Child failed"));

        const QPointer<QMessageBox> box = window->findChild<QMessageBox *>(QStringLiteral("openProjectFailedBox"));
        const bool shown = box && box->isVisible();
        QVERIFY2(shown == said, shown ? qPrintable(box->text()) : "no box");
        if (said) {
            QVERIFY2(box->text().startsWith(QStringLiteral("Could not open project \"%1\" from Kestor:").arg(opened)),
                     qPrintable(box->text()));
            QVERIFY2(box->text().contains(QStringLiteral("404")), qPrintable(box->text()));
            box->accept();
        }
        DialogAnswerer discard({QStringLiteral("Discard")});
        window.reset();
    }

    // Opened, left and opened again while its first fetch was out: that fetch failing says so, and the
    // later fetch loading it takes the box away.
    void aBoxOfAnEarlierFetchGoesWhenTheProjectLoads()
    {
        CountingProxy proxy(gw.gateway.port());
        std::unique_ptr<TessanMainWindow> window = openStandInWindow(gw, page, QString(), proxy.baseUrl());
        QVERIFY(window);
        TessanBridge *bridge = window->bridge();
        bridge->setTransferTimeout(ostrel::tessan::test::kHeldReplyTransferTimeoutMs);
        QSignalSpy failed(bridge, &TessanBridge::projectScreensFetchFailed);
        QSignalSpy fetched(bridge, &TessanBridge::projectScreensFetched);
        // After the window's own reaction to the failure: the box it put up.
        bool boxShown = false;
        QObject watch;
        connect(bridge, &TessanBridge::projectScreensFetchFailed, &watch, [&boxShown, &window] {
            const auto *box = window->findChild<QMessageBox *>(QStringLiteral("openProjectFailedBox"));
            boxShown = box && box->isVisible();
        });
        const QString childFetch = QStringLiteral("GET /api/projects/Child$");
        proxy.answerNextRequestWhenReleased(childFetch, 500, R"({"error":"Busy"})");
        QVERIFY(switchedTo(window.get(), QStringLiteral("Child")));
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(childFetch), 1, kWaitMs);
        QVERIFY(switchedTo(window.get(), QStringLiteral("Plant")));
        QVERIFY(switchedTo(window.get(), QStringLiteral("Child")));
        fetched.clear();
        proxy.holdReplies(false);
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 60000);
        QVERIFY(boxShown);
        QTRY_VERIFY_WITH_TIMEOUT(!fetched.isEmpty(), 60000);
        QCOMPARE(bridge->activeProjectName(), QStringLiteral("Child"));
        const QPointer<QMessageBox> box = window->findChild<QMessageBox *>(QStringLiteral("openProjectFailedBox"));
        QVERIFY2(!box || !box->isVisible(), box ? qPrintable(box->text()) : "no box");
        DialogAnswerer discard({QStringLiteral("Discard")});
        window.reset();
    }

    // An opening that failed: a refused token leaves the project to the sign-in, which fetches it
    // and then says what became of it; any other failure is said at once, and a sign-in after it
    // fetches nothing. Only a missing project is said to be perhaps deleted or renamed.
    void aSignInAfterAFailedOpeningFetchesOnlyWhatTheTokenWasRefused_data()
    {
        QTest::addColumn<int>("relayAnswer");
        QTest::addColumn<bool>("saidAtOnce");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("perhapsDeleted");
        QTest::newRow("project gone") << 0 << true << QStringLiteral("404") << true;
        QTest::newRow("gateway fault") << 500 << true << QStringLiteral("500") << false;
        QTest::newRow("token refused") << 401 << false << QStringLiteral("404") << true;
    }
    void aSignInAfterAFailedOpeningFetchesOnlyWhatTheTokenWasRefused()
    {
        QFETCH(int, relayAnswer);
        QFETCH(bool, saidAtOnce);
        QFETCH(QString, reason);
        QFETCH(bool, perhapsDeleted);
        gw.gateway.call(QStringLiteral("DELETE"), QStringLiteral("/api/projects/Gone"));
        CountingProxy proxy(gw.gateway.port());
        std::unique_ptr<TessanMainWindow> window = openStandInWindow(gw, page, QString(), proxy.baseUrl());
        QVERIFY(window);
        TessanBridge *bridge = window->bridge();
        auto *status = new StatusRecorder(window.get());
        QSignalSpy failed(bridge, &TessanBridge::projectScreensFetchFailed);
        int fetches = 0;
        QObject watch;
        connect(bridge, &TessanBridge::statusRequested, &watch, [&fetches](const QString &message) {
            fetches += message.startsWith(QLatin1String("Fetching project screens from"));
        });
        const auto box = [&window] {
            return QPointer<QMessageBox>(window->findChild<QMessageBox *>(QStringLiteral("openProjectFailedBox")));
        };
        const auto checkSaid = [&](const QPointer<QMessageBox> &said) {
            QVERIFY2(said->text().startsWith(QStringLiteral("Could not open project \"Gone\" from Kestor:")),
                     qPrintable(said->text()));
            QVERIFY2(said->text().contains(reason), qPrintable(said->text()));
            QVERIFY2(said->text().contains(QLatin1String("Another designer may have deleted or renamed it.")) ==
                         perhapsDeleted,
                     qPrintable(said->text()));
        };

        if (relayAnswer != 0)
            proxy.answerNextRequestTo(QStringLiteral("GET /api/projects/Gone$"), relayAnswer,
                                      R"({"error":"Answered by the relay"})");
        QVERIFY(switchedTo(window.get(), QStringLiteral("Gone")));
        QVERIFY(failed.wait(kWaitMs));
        QCOMPARE(failed.first().at(1).toInt(), relayAnswer == 0 ? 404 : relayAnswer);
        QPointer<QMessageBox> said = box();
        const bool shown = said && said->isVisible();
        QVERIFY2(shown == saidAtOnce, shown ? qPrintable(said->text()) : "no box");
        if (shown) {
            checkSaid(said);
            if (QTest::currentTestFailed())
                return;
            said->accept();
        }

        const int fetchesBefore = fetches;
        window->findChild<QAction *>(QStringLiteral("actionSignInAgain"))->trigger();
        QPointer<ReauthDialog> prompt;
        QTRY_VERIFY_WITH_TIMEOUT((prompt = window->findChild<ReauthDialog *>()) && prompt->isVisible(), kWaitMs);
        prompt->findChild<QLineEdit *>(QStringLiteral("reauthUsername"))->setText(QStringLiteral("dev"));
        prompt->findChild<QLineEdit *>(QStringLiteral("reauthPassword"))->setText(QStringLiteral("correct horse"));
        prompt->findChild<QPushButton *>(QStringLiteral("reauthSignIn"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(status->seen(QStringLiteral("Signed in — session refreshed.")), kWaitMs);
        // The sign-in's fetch, when there is one, goes out as the prompt's answer is taken.
        QCOMPARE(fetches, fetchesBefore + (saidAtOnce ? 0 : 1));
        if (!saidAtOnce) {
            QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 2, kWaitMs);
            QCOMPARE(failed.at(1).at(1).toInt(), 404);
            said = box();
            QVERIFY2(said && said->isVisible(), "no box after the sign-in's fetch");
            checkSaid(said);
            if (QTest::currentTestFailed())
                return;
            said->accept();
        }
        DialogAnswerer discard({QStringLiteral("Discard")});
        window.reset();
    }
};

TESSAN_TEST(TestProjectSwitchRoad)

} // namespace projectswitchroad
#include "TestProjectSwitchRoad.moc"
