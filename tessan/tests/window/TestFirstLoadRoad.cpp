// A designer opened while the gateway was gone: the project never came, the window is usable
// offline, and nothing it makes there is saved over the project the gateway holds.
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "app/WindowRules.h"
#include "bridge/TessanBridge.h"
#include "session/KestorConnectionStore.h"

#include <QJsonArray>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QWindow>

#include <memory>

namespace firstloadroad {

using namespace ostrel::tessan;
using namespace windowtest;

namespace {

QStringList screenNames(const QJsonObject &project)
{
    QStringList names;
    for (const QJsonValue &screen : project.value(QStringLiteral("screens")).toArray())
        names << screen.toObject().value(QStringLiteral("name")).toString();
    return names;
}

} // namespace

class TestFirstLoadRoad : public QObject
{
    Q_OBJECT
    RoadGateway gw;
    StandInPage page;

private slots:
    void initTestCase() { QVERIFY(gw.start()); }

    void cleanupTestCase() { qunsetenv("OSTREL_TESSAN_DESIGNER_URL"); }

    void aProjectNeverLoadedIsNotSavedOver()
    {
        const QStringList held = screenNames(gw.project(QStringLiteral("Plant")));
        QVERIFY2(held.contains(QStringLiteral("Main")), qPrintable(held.join(',')));
        // Gone between the sign-in and the window's fetch, back once the window is up.
        gw.stop();
        qputenv("OSTREL_TESSAN_DESIGNER_URL", page.path().toLocal8Bit());
        auto window = std::make_unique<TessanMainWindow>(gw.developerToken, connectionFor(gw.baseUrl(), QStringLiteral("Plant")),
                                                         QStringLiteral("Plant"), QString());
        // The window's child, gone with it.
        auto *status = new StatusRecorder(window.get());
        QSignalSpy complete(window.get(), &TessanMainWindow::loadingComplete);
        window->showMaximized();
        QVERIFY(complete.wait(90000));
        QVERIFY(waitForStandIn(window.get()));
        QVERIFY2(status->messages.join('|').contains(QStringLiteral("Screen fetch failed")),
                 qPrintable(status->messages.join('|')));
        // Said where it stays, not only in the status line the next steps write over.
        QPointer<QMessageBox> box;
        QTRY_VERIFY_WITH_TIMEOUT((box = window->findChild<QMessageBox *>(QStringLiteral("openProjectFailedBox"))), 30000);
        QVERIFY2(box->text().startsWith(QStringLiteral("Could not open project \"Plant\" from Kestor:\n\nHTTP 0")),
                 qPrintable(box->text()));
        QTRY_VERIFY_WITH_TIMEOUT(box->isVisible(), 30000);
        QTest::keyClick(box, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!box, 30000);
        QVERIFY(gw.gateway.start());

        TessanBridge *bridge = window->bridge();
        QVERIFY(bridge->createScreen(QStringLiteral("Made offline")));
        QSignalSpy saved(bridge, &TessanBridge::projectScreensSaved);
        QSignalSpy failed(bridge, &TessanBridge::projectScreensSaveFailed);
        window->saveProject();
        QTRY_VERIFY_WITH_TIMEOUT(saved.size() + failed.size() > 0, 30000);
        QCOMPARE(screenNames(gw.project(QStringLiteral("Plant"))), held);
        QCOMPARE(saved.size(), 0);
        QCOMPARE(failed.at(0).at(0).toString(),
                 QStringLiteral("Cannot save: project 'Plant' was not loaded from the gateway. Please fetch it first."));
        // What was made offline is still there to be kept by hand.
        QVERIFY(window->isWindowModified());
        // Nor is it kept for the next opening, whose Restore would put it over the fetched project:
        // as when the designer is ended by a signal, or the snapshot timers fire.
        window->writeRecoverySnapshot();
        QVERIFY(TessanMainWindow::finishRecoveryWrites(30000));
        window.reset();
        const QString key = gatewayKey(gw.baseUrl());
        QStringList offered;
        for (const QString &path : CrashRecoveryStore::leftSnapshots(key, QStringLiteral("Plant"), QString())) {
            const RecoverySnapshot snapshot = CrashRecoveryStore::loadFrom(path);
            if (snapshot.present && !snapshot.payload.isEmpty())
                offered << path + u' ' + snapshot.payload.keys().join(',');
        }
        discardRecoverySnapshots(key, QStringLiteral("Plant"));
        QVERIFY2(offered.isEmpty(), qPrintable(offered.join('|')));
    }

    // At a start the window is shown only once its canvas is ready, under the splash that stays on
    // top: a notice opened before then has no window to stand over and may end up behind it.
    void theFirstLoadNoticeWaitsForTheWindow()
    {
        gw.stop();
        qputenv("OSTREL_TESSAN_DESIGNER_URL", page.path().toLocal8Bit());
        auto window = std::make_unique<TessanMainWindow>(gw.developerToken, connectionFor(gw.baseUrl(), QStringLiteral("Plant")),
                                                         QStringLiteral("Plant"), QString());
        QSignalSpy ready(window.get(), &TessanMainWindow::designerReady);
        QVERIFY(ready.wait(90000));
        const auto notice = [&window] { return window->findChild<QMessageBox *>(QStringLiteral("openProjectFailedBox")); };
        QVERIFY(!notice() || !notice()->isVisible());
        window->showMaximized();
        QPointer<QMessageBox> box;
        QTRY_VERIFY_WITH_TIMEOUT((box = notice()) && box->isVisible(), 30000);
        QVERIFY(box->windowHandle());
        QCOMPARE(box->windowHandle()->transientParent(), window->windowHandle());
        QVERIFY2(box->text().startsWith(QStringLiteral("Could not open project \"Plant\" from Kestor:\n\nHTTP 0")),
                 qPrintable(box->text()));
        QTest::keyClick(box, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!box, 30000);
        window.reset();
        QVERIFY(gw.gateway.start());
    }
};

TESSAN_TEST(TestFirstLoadRoad)

} // namespace firstloadroad
#include "TestFirstLoadRoad.moc"
