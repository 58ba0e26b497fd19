// "Reload from gateway" in the save-conflict question, against the real gateway, when the
// gateway's copy cannot be had: the gateway stopped, or the project deleted there meanwhile.
// The engineer is told the reload failed, the local copy stays as it was, edits and all, and
// the canvas page is not reloaded as if the gateway's copy had come.
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WindowFixture.h"

#include "LaptopRoad.h"
#include "ShownBoxes.h"

#include "app/TessanMainWindow.h"
#include "app/WindowRules.h"
#include "bridge/ProjectDocument.h"
#include "bridge/TessanBridge.h"
#include "clients/CountingProxy.h"

#include <QJsonArray>
#include <QMessageBox>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>

#include <algorithm>
#include <memory>

namespace reloadfailureroad {

using namespace ostrel::tessan;
using namespace windowtest;
using ostrel::tessan::test::CountingProxy;

constexpr int kWaitMs = 30000;

class TestReloadFailureRoad : public QObject
{
    Q_OBJECT

    RoadGateway gw;
    StandInPage page;
    std::unique_ptr<LogCapture> log;

    static void edit(TessanMainWindow *window, const QString &value)
    {
        pageRun(window, QStringLiteral("standIn.edit('Main', 'note', '%1'); true").arg(value));
    }

private slots:
    void initTestCase()
    {
        log = std::make_unique<LogCapture>();
        QVERIFY(gw.start());
        qputenv("OSTREL_TESSAN_DESIGNER_URL", page.path().toLocal8Bit());
    }

    void aReloadThatFailsIsSaidAndKeepsTheCopy_data()
    {
        QTest::addColumn<bool>("projectDeleted");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("question");
        // The gateway stopped after another designer's save was heard.
        QTest::newRow("gateway gone") << false << QStringLiteral("HTTP 0")
                                      << QStringLiteral("Project \"Plant\" was saved on the gateway by admin at ");
        // Deleted there after it was opened: the save is refused as stale, the reload finds nothing,
        // and the question says so rather than speak of a save.
        QTest::newRow("project deleted") << true << QStringLiteral("HTTP 404")
                                         << QStringLiteral("Project \"Plant\" was deleted on the gateway after you "
                                                           "opened it");
    }
    void aReloadThatFailsIsSaidAndKeepsTheCopy()
    {
        QFETCH(bool, projectDeleted);
        QFETCH(QString, reason);
        QFETCH(QString, question);
        // What an earlier case kept is not offered at this opening.
        discardRecoverySnapshots(gatewayKey(gw.baseUrl()), QStringLiteral("Plant"));
        std::unique_ptr<TessanMainWindow> window = openStandInWindow(gw, page);
        QVERIFY(window);
        TessanBridge *bridge = window->bridge();
        const QString note = projectDeleted ? QStringLiteral("kept after delete") : QStringLiteral("kept while gone");
        edit(window.get(), note);
        QTRY_VERIFY_WITH_TIMEOUT(window->isWindowModified(), kWaitMs);
        if (projectDeleted) {
            for (const QString &name : {QStringLiteral("Child"), QStringLiteral("Plant")}) {
                const auto gone = gw.gateway.call(QStringLiteral("DELETE"), QStringLiteral("/api/projects/") + name);
                QVERIFY2(gone.status / 100 == 2, gone.body.constData());
            }
        } else {
            // Another designer saves: this one hears of it and keeps its edit.
            const auto saved = gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"),
                                               gw.project(QStringLiteral("Plant")));
            QVERIFY2(saved.status / 100 == 2, saved.body.constData());
            QTRY_VERIFY_WITH_TIMEOUT(bridge->projectChangedOnGateway(), kWaitMs);
            gw.stop();
        }
        // The next case needs it back, however this one ends.
        const auto restart = qScopeGuard([this, projectDeleted] {
            if (!projectDeleted)
                QVERIFY(gw.restart());
        });
        const QJsonObject before = activeProjectObject(bridge->document(), bridge->activeProjectName());
        // Emitted in the same call that starts the page load: a page load that finishes later is
        // not yet seen when the boxes are.
        QSignalSpy designerLoads(window.get(), &TessanMainWindow::loadingDesigner);
        QSignalSpy pageLoads(canvasPage(window.get()), &QWebEnginePage::loadFinished);
        QSignalSpy fetchFailed(bridge, &TessanBridge::projectScreensFetchFailed);
        {
            DialogAnswerer answerer({QStringLiteral("Reload from gateway"), QStringLiteral("OK")});
            ostrel::test::activate(window.get());
            QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), kWaitMs);
            ostrel::test::pressKeys({QStringLiteral("ctrl+s")});
            QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 2, kWaitMs);
            QCOMPARE(answerer.seen.at(0).title, QStringLiteral("Project changed on the gateway"));
            QVERIFY2(answerer.seen.at(0).text.startsWith(question), qPrintable(answerer.seen.at(0).text));
            QCOMPARE(fetchFailed.size(), 1);
            QCOMPARE(answerer.seen.at(1).title, QStringLiteral("Reload from gateway"));
            QVERIFY2(answerer.seen.at(1).text.startsWith(QStringLiteral("Could not reload project \"Plant\" from Kestor:")),
                     qPrintable(answerer.seen.at(1).text));
            QVERIFY2(answerer.seen.at(1).text.contains(reason), qPrintable(answerer.seen.at(1).text));
        }
        // The copy shown is still the local one, edit and unsaved mark with it, and the next save asks again.
        QVERIFY(window->isWindowModified());
        QVERIFY(bridge->dirty());
        QVERIFY(bridge->projectChangedOnGateway());
        QCOMPARE(activeProjectObject(bridge->document(), bridge->activeProjectName()), before);
        QCOMPARE(designerLoads.size(), 0);
        QCOMPARE(pageLoads.size(), 0);

        if (projectDeleted) {
            // Refused and asked again, the same way; Save anyway makes the project again from this copy.
            const auto *status = new StatusRecorder(window.get());
            DialogAnswerer answerer({QStringLiteral("Save anyway")});
            ostrel::test::pressKeys({QStringLiteral("ctrl+s")});
            QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, kWaitMs);
            QVERIFY2(answerer.seen.at(0).text.startsWith(question), qPrintable(answerer.seen.at(0).text));
            QVERIFY2(status->seen(QStringLiteral("Not saved: project 'Plant' was deleted on the gateway since it was "
                                                 "opened.")),
                     qPrintable(status->messages.join(u'\n')));
            QTRY_VERIFY_WITH_TIMEOUT(!window->isWindowModified(), kWaitMs);
            // There was no copy there to write over.
            QVERIFY(log->contains(QStringLiteral("[TessanMainWindow] Project Plant was deleted on the gateway; making "
                                                 "it again from this copy")));
            QVERIFY(!log->contains(QStringLiteral("[TessanMainWindow] Overwriting the gateway's copy of project Plant")));
            const QJsonArray screens = gw.project(QStringLiteral("Plant")).value(QStringLiteral("screens")).toArray();
            QVERIFY(std::any_of(screens.cbegin(), screens.cend(), [&note](const QJsonValue &screen) {
                return screen.toObject().value(QStringLiteral("note")).toString() == note;
            }));
        }

        DialogAnswerer discard({QStringLiteral("Discard")});
        window.reset();
    }

    // A pull's failure still up when a reload fails (the reload asked by a save not started from
    // the keys, which that box holds off): each failure is said in a box of its own.
    void aReloadFailureIsItsOwnBoxBesideAPulls()
    {
        discardRecoverySnapshots(gatewayKey(gw.baseUrl()), QStringLiteral("Plant"));
        std::unique_ptr<TessanMainWindow> window = openStandInWindow(gw, page);
        QVERIFY(window);
        TessanBridge *bridge = window->bridge();
        edit(window.get(), QStringLiteral("kept beside a pull"));
        QTRY_VERIFY_WITH_TIMEOUT(window->isWindowModified(), kWaitMs);
        const auto saved = gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"),
                                           gw.project(QStringLiteral("Plant")));
        QVERIFY2(saved.status / 100 == 2, saved.body.constData());
        QTRY_VERIFY_WITH_TIMEOUT(bridge->projectChangedOnGateway(), kWaitMs);
        gw.stop();
        const auto restart = qScopeGuard([this] { QVERIFY(gw.restart()); });
        const auto shownBox = [&window](const QString &name) { return tessantest::shownBox(window.get(), name); };
        const auto click = [](QMessageBox *box, const QString &text) {
            if (!box)
                return false;
            tessantest::pressButton(box, text);
            return true;
        };

        window->pullProject();
        QTRY_VERIFY_WITH_TIMEOUT(shownBox(QStringLiteral("pullQuestion")), kWaitMs);
        QVERIFY(click(shownBox(QStringLiteral("pullQuestion")), QStringLiteral("Replace")));
        QTRY_VERIFY_WITH_TIMEOUT(shownBox(QStringLiteral("pullFailedBox")), kWaitMs);
        window->saveProject();
        QTRY_VERIFY_WITH_TIMEOUT(shownBox(QStringLiteral("gatewayChangeQuestion")), kWaitMs);
        QVERIFY(click(shownBox(QStringLiteral("gatewayChangeQuestion")), QStringLiteral("Reload from gateway")));
        QTRY_VERIFY_WITH_TIMEOUT(shownBox(QStringLiteral("reloadFailedBox")), kWaitMs);
        QMessageBox *reloadBox = shownBox(QStringLiteral("reloadFailedBox"));
        QCOMPARE(reloadBox->windowTitle(), QStringLiteral("Reload from gateway"));
        QVERIFY2(reloadBox->text().startsWith(QStringLiteral("Could not reload project \"Plant\" from Kestor:")),
                 qPrintable(reloadBox->text()));
        QMessageBox *pullBox = shownBox(QStringLiteral("pullFailedBox"));
        QVERIFY(pullBox);
        QCOMPARE(pullBox->windowTitle(), QStringLiteral("Pull from Kestor"));
        QVERIFY2(pullBox->text().startsWith(QStringLiteral("Could not pull the project from Kestor:")),
                 qPrintable(pullBox->text()));
        reloadBox->accept();
        pullBox->accept();

        DialogAnswerer discard({QStringLiteral("Discard")});
        window.reset();
    }

    // A reload or a pull still on its way when another project opens: that opening's fetch is
    // neither, so its failure is said as an opening's and the window finishes loading.
    void anOpeningAfterAReloadStillOutIsSaidAsAnOpening_data()
    {
        QTest::addColumn<bool>("reload");
        QTest::newRow("reload") << true;
        QTest::newRow("pull") << false;
    }
    void anOpeningAfterAReloadStillOutIsSaidAsAnOpening()
    {
        QFETCH(bool, reload);
        gw.gateway.call(QStringLiteral("DELETE"), QStringLiteral("/api/projects/Gone"));
        CountingProxy proxy(gw.gateway.port());
        // What the reload kept is of this relay's connection: no later opening offers it.
        const QString key = gatewayKey(proxy.baseUrl());
        auto keptGo = qScopeGuard([key] { discardRecoverySnapshots(key, QStringLiteral("Plant")); });
        std::unique_ptr<TessanMainWindow> window = openStandInWindow(gw, page, QString(), proxy.baseUrl());
        QVERIFY(window);
        TessanBridge *bridge = window->bridge();
        bridge->setTransferTimeout(ostrel::tessan::test::kHeldReplyTransferTimeoutMs);
        const QString plantFetch = QStringLiteral("GET /api/projects/Plant$");
        const int fetches = proxy.count(plantFetch);
        if (reload) {
            edit(window.get(), QStringLiteral("kept over a reload"));
            QTRY_VERIFY_WITH_TIMEOUT(window->isWindowModified(), kWaitMs);
            const auto saved = gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"),
                                               gw.project(QStringLiteral("Plant")));
            QVERIFY2(saved.status / 100 == 2, saved.body.constData());
            QTRY_VERIFY_WITH_TIMEOUT(bridge->projectChangedOnGateway(), kWaitMs);
            proxy.holdNextReplyTo(plantFetch);
            DialogAnswerer answerer({QStringLiteral("Reload from gateway")});
            window->saveProject();
            QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, kWaitMs);
        } else {
            proxy.holdNextReplyTo(plantFetch);
            window->pullProject();
        }
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(plantFetch), fetches + 1, kWaitMs);

        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        {
            DialogAnswerer discard({QStringLiteral("Discard")});
            QVERIFY(switchedTo(window.get(), QStringLiteral("Gone")));
        }
        // The boxes up, by objectName: the opening's alone.
        const auto shown = [&window] {
            QStringList names;
            for (const QMessageBox *box : window->findChildren<QMessageBox *>())
                if (box->isVisible())
                    names << box->objectName();
            return names;
        };
        QTRY_COMPARE_WITH_TIMEOUT(shown(), QStringList{QStringLiteral("openProjectFailedBox")}, kWaitMs);
        const QPointer<QMessageBox> box = window->findChild<QMessageBox *>(QStringLiteral("openProjectFailedBox"));
        QVERIFY2(box->text().startsWith(QStringLiteral("Could not open project \"Gone\" from Kestor:")),
                 qPrintable(box->text()));
        QTRY_VERIFY_WITH_TIMEOUT(!complete.isEmpty(), 60000);
        box->accept();
        proxy.holdReplies(false);

        DialogAnswerer discard({QStringLiteral("Discard")});
        window.reset();
    }
};

TESSAN_TEST(TestReloadFailureRoad)

} // namespace reloadfailureroad
#include "TestReloadFailureRoad.moc"
