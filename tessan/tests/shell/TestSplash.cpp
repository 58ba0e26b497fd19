// Splash states only move forward and dismiss once; the loading coordinator
// completes once, only after a fetch whose screens are ready.
#include "ShellTests.h"

#include "app/SplashScreen.h"
#include "app/StartUp.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace splash {

using namespace ostrel::tessan;

namespace {

// A timer of the test's own with the given delay, started after the timers under test: once it
// has fired, so has every one of theirs with that delay or less.
bool timersOfPassed(int delayMs)
{
    bool fired = false;
    QTimer::singleShot(delayMs, Qt::PreciseTimer, [&fired] { fired = true; });
    return QTest::qWaitFor([&fired] { return fired; }, 30000);
}

} // namespace

class TestSplash : public QObject
{
    Q_OBJECT
private slots:
    void movesForwardAndDismissesOnce()
    {
        SplashScreen splash;
        splash.show();
        QSignalSpy dismissed(&splash, &SplashScreen::dismissed);
        splash.transition(SplashScreen::Connecting);
        QCOMPARE(splash.statusText(), QStringLiteral("Connecting to Kestor…"));
        splash.setStepReady();
        QCOMPARE(splash.statusText(), QStringLiteral("Ready"));
        QCOMPARE(splash.progress(), 100);
        splash.setStepFetchingScreens();
        QCOMPARE(splash.statusText(), QStringLiteral("Ready"));
        splash.setStepReady();
        QTRY_COMPARE_WITH_TIMEOUT(dismissed.size(), 1, 30000);
        splash.transition(SplashScreen::Dismissed);
        // A second dismissal the second "Ready" scheduled would come with the first one's delay.
        QVERIFY(timersOfPassed(SplashScreen::kDismissDelayMs));
        QCOMPARE(dismissed.size(), 1);
        QVERIFY(!splash.isVisible());
        QCOMPARE(splash.findChild<QWidget *>("splashVersion")->property("text").toString(), QStringLiteral("v2026.25"));
    }

    void coordinatorCompletesOnceAfterReadyScreens()
    {
        TessanLoadingCoordinator c;
        QSignalSpy complete(&c, &TessanLoadingCoordinator::loadingComplete);
        QSignalSpy offline(&c, &TessanLoadingCoordinator::offlineFallback);
        QSignalSpy ready(&c, &TessanLoadingCoordinator::designerReady);
        // The window is shown on designerReady: it comes before completion, once per ready page.
        connect(&c, &TessanLoadingCoordinator::loadingComplete, this, [&ready] { QCOMPARE(ready.size(), 1); });
        c.markDesignerReady(0); // before any fetch: nothing
        c.beginFetching();
        c.markDesignerReady(0); // screens not ready: not remembered
        QVERIFY(timersOfPassed(0));
        c.markScreensReady();
        QVERIFY(timersOfPassed(0));
        QCOMPARE(complete.size(), 0);
        QCOMPARE(ready.size(), 0);
        c.markDesignerReady(10);
        QCOMPARE(ready.size(), 1);
        c.scheduleCompletion(30);
        QTRY_COMPARE_WITH_TIMEOUT(complete.size(), 1, 30000);
        QVERIFY(timersOfPassed(30));
        QCOMPARE(complete.size(), 1);
        QVERIFY(!c.fetching());
        c.beginFetching();
        c.fallBackOffline();
        QCOMPARE(offline.size(), 1);
        QVERIFY(c.screensReady());
    }

    void aFetchCompletedByThePageLoadAloneStillShowsTheWindowFirst()
    {
        // The page loaded, its bridge reports ready only after the load's completion (a loaded
        // host): the window is shown behind the splash before it goes, once.
        TessanLoadingCoordinator c;
        QSignalSpy complete(&c, &TessanLoadingCoordinator::loadingComplete);
        QSignalSpy ready(&c, &TessanLoadingCoordinator::designerReady);
        int readyAtCompletion = -1;
        connect(&c, &TessanLoadingCoordinator::loadingComplete, this,
                [&] { readyAtCompletion = int(ready.size()); });
        c.beginFetching();
        c.markScreensReady();
        c.scheduleCompletion(0);
        QTRY_COMPARE_WITH_TIMEOUT(complete.size(), 1, 30000);
        QCOMPARE(readyAtCompletion, 1);
        c.markDesignerReady(0);
        QVERIFY(timersOfPassed(0));
        QCOMPARE(ready.size(), 1);
        QCOMPARE(complete.size(), 1);
    }

    void aCompletionLeftFromOneFetchNeverEndsTheNext()
    {
        // The page's ready message and its load both schedule a completion; the first one
        // ends the fetch, and a new fetch starts at once (a project switch).
        TessanLoadingCoordinator c;
        QSignalSpy complete(&c, &TessanLoadingCoordinator::loadingComplete);
        connect(&c, &TessanLoadingCoordinator::loadingComplete, &c, [&c] {
            if (!c.fetching())
                c.beginFetching();
        });
        c.beginFetching();
        c.markScreensReady();
        c.markDesignerReady(0);
        c.scheduleCompletion(0);
        bool bothFired = false;
        QTimer::singleShot(0, &c, [&bothFired] { bothFired = true; }); // runs after the two above
        QTRY_VERIFY_WITH_TIMEOUT(bothFired, 30000);
        QCOMPARE(complete.size(), 1);
        QVERIFY(c.fetching());
        QVERIFY(!c.screensReady());
    }

    void stallThreshold()
    {
        QVERIFY(!isGuiStall(200));
        QVERIFY(isGuiStall(201));
    }
};

SHELL_TEST(TestSplash)

} // namespace splash
#include "TestSplash.moc"
