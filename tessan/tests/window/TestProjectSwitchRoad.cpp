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

#include <QAction>
#include <QJsonArray>
#include <QLabel>
#include <QNetworkReply>
#include <QPlainTextEdit>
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
};

TESSAN_TEST(TestProjectSwitchRoad)

} // namespace projectswitchroad
#include "TestProjectSwitchRoad.moc"
