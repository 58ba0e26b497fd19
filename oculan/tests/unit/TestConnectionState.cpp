/*
 * Drives the connection state machine by hand, with no network or real clock: probe results and
 * page outcomes go in as calls, time goes in as ticks, and the state, texts, progress and due
 * probes are checked against exact values. The tests follow one cycle, in which a probe result
 * sets a pause or starts a page load, ticks run that time down, and a tick that returns true asks
 * for the next probe. The last tests check plain decisions: the dock's status number, and whether
 * the Hub is shown after the shell ends.
 */
#include "TestRegistry.h"

#include "GatewayConnectionState.h"
#include "LaunchLoop.h"

#include <QTest>

namespace connectionstate {

using namespace ostrel::oculan;
using ostrel::shell::GatewayHealth;
using State = GatewayConnectionState::State;

namespace {

// Ticks of 100 ms, as the shell's timer gives them, until a probe is due; returns the time waited.
qint64 msUntilProbe(GatewayConnectionState &s, qint64 limitMs = 120000)
{
    // The tick that makes the probe due is counted too, so a 1 s pause returns exactly 1000 after
    // ten ticks.
    qint64 waited = 0;
    while (waited < limitMs) {
        waited += 100;
        if (s.tick(100))
            return waited;
    }
    // No probe fell due within the limit. Tests also use this as an expected result, to show that
    // a state stays quiet for a given time.
    return -1;
}

} // namespace

// Qt Test runs each private slot as a test of its own, and each one builds its own state objects,
// so no back-off carries over between them.
class TestConnectionState : public QObject
{
    Q_OBJECT

private slots:
    void offlineGatewayIsProbedWithGrowingPauses()
    {
        GatewayConnectionState s(QStringLiteral("https://gw:8443"));
        QCOMPARE(s.text(), QStringLiteral("Starting…"));
        QVERIFY(s.tick(100)); // the first probe goes out on the first tick
        QList<qint64> pauses;
        // A new Offline result is needed in each round, since it is the result that moves the
        // pause to its next length.
        for (int i = 0; i < 8; ++i) {
            s.onProbeResult(GatewayHealth::Offline);
            pauses << msUntilProbe(s);
        }
        // The pause doubles up to 8 s, then goes to 15 s and stays at 30 s however many failures
        // follow.
        QCOMPARE(pauses, (QList<qint64>{1000, 2000, 4000, 8000, 15000, 30000, 30000, 30000}));
        s.onProbeResult(GatewayHealth::Offline);
        QCOMPARE(s.text(), QStringLiteral("Waiting for https://gw:8443 — retrying in 30 s"));
        QCOMPARE(s.progress(), 0.0);
        // 150 ticks of 100 ms are 15 s of the 30 s pause, hence half the progress and 15 s left in
        // the text.
        for (int i = 0; i < 150; ++i)
            s.tick(100);
        QCOMPARE(s.progress(), 0.5);
        QCOMPARE(s.text(), QStringLiteral("Waiting for https://gw:8443 — retrying in 15 s"));
    }

    void startingGatewayIsProbedEverySecondAndResetsTheBackOff()
    {
        GatewayConnectionState s(QStringLiteral("https://gw"));
        // Two Offline results bring the pause to 2 s, so the 1 s pauses below show that Starting
        // has really dropped the back-off.
        s.onProbeResult(GatewayHealth::Offline);
        s.onProbeResult(GatewayHealth::Offline);
        QCOMPARE(s.onProbeResult(GatewayHealth::Starting), State::GatewayStarting);
        QCOMPARE(s.text(), QStringLiteral("Gateway is starting up…"));
        QCOMPARE(msUntilProbe(s), 1000);
        // No result was given since the last due probe: the one-second rhythm goes on by itself.
        QCOMPARE(msUntilProbe(s), 1000);
        s.onProbeResult(GatewayHealth::Offline);
        QCOMPARE(msUntilProbe(s), 1000);
        s.onProbeResult(GatewayHealth::Checking); // no answer yet changes nothing
        QCOMPARE(s.state(), State::Retrying);
    }

    void onlineGatewayShowsThePageOnLoadOrAfterTenSeconds()
    {
        GatewayConnectionState s(QStringLiteral("https://gw"));
        QCOMPARE(s.onProbeResult(GatewayHealth::Online), State::Loading);
        // 99 ticks reach 9.9 s with no probe asked for and the page still loading; the single tick
        // after them completes the ten seconds.
        QCOMPARE(msUntilProbe(s, 9900), -1);
        QCOMPARE(s.state(), State::Loading);
        s.tick(100);
        QCOMPARE(s.state(), State::Connected);
        // Once connected, even 100 s in one tick asks for no probe, and the progress is -1 rather
        // than a share of a wait.
        QVERIFY(!s.tick(100000));
        QCOMPARE(s.progress(), -1.0);
        GatewayConnectionState loaded(QStringLiteral("https://gw"));
        loaded.onProbeResult(GatewayHealth::Online);
        QCOMPARE(loaded.onPageLoaded(true), State::Connected);
        QCOMPARE(loaded.reset(), State::Waiting); // a crashed render process: probe again on the next tick
        QVERIFY(loaded.tick(100));
    }

    void failingPageBacksOffInsteadOfReloadingInAStorm()
    {
        GatewayConnectionState s(QStringLiteral("https://gw"));
        QList<qint64> pauses;
        // Each round has the gateway online but its page failing. The Online result must not reset
        // the page's back-off, or every pause would be 1 s.
        for (int i = 0; i < 9; ++i) {
            s.onProbeResult(GatewayHealth::Online);
            s.onPageLoaded(false, QStringLiteral("The gateway's certificate is not trusted."));
            pauses << msUntilProbe(s);
        }
        // Page failures have their own scale: doubling up to 32 s, then held at 60 s, where an
        // offline gateway's pauses stop at 30 s.
        QCOMPARE(pauses, (QList<qint64>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
        s.onProbeResult(GatewayHealth::Online);
        s.onPageLoaded(false, QStringLiteral("The gateway answered HTTP 500."));
        QCOMPARE(s.statusText(),
                 QStringLiteral("Waiting for https://gw — retrying in 60 s\nThe gateway answered HTTP 500."));
        s.onProbeResult(GatewayHealth::Online);
        s.onPageLoaded(true);
        QCOMPARE(s.statusText(), QStringLiteral("Connected"));
        s.onProbeResult(GatewayHealth::Online);
        s.onPageLoaded(false, QStringLiteral("again"));
        QCOMPARE(msUntilProbe(s), 1000); // a good load starts the pauses over
        // A reason given with a probe result goes on the second line as well, just like one from a
        // failed page.
        s.onProbeResult(GatewayHealth::Offline, QStringLiteral("The gateway's certificate is not trusted."));
        QVERIFY(s.statusText().endsWith(QLatin1String("\nThe gateway's certificate is not trusted.")));
    }

    void refusedPageIsSaidWithItsReasonNotAsAWait()
    {
        GatewayConnectionState s(QStringLiteral("https://gw"));
        s.onProbeResult(GatewayHealth::Online);
        // The refusal comes first without words and its reason is set afterwards; the text must
        // take up the late reason without another refusal.
        s.onPageRefused(QString());
        s.setRefusalReason(QStringLiteral("Frontend build not found"));
        const QString said = QStringLiteral("The gateway is online, but it has no HMI to show\nFrontend build not found");
        QCOMPARE(s.statusText(), said);
        QCOMPARE(s.progress(), 0.0); // no bar filling towards a retry
        // The gateway itself answers, so the dock shows the same number as for an online one.
        QCOMPARE(dockStatusOf(s.state()), 1);
        // Asked again now and then; the reason stays on screen while it is.
        for (int i = 0; i < 600 && !s.tick(100); ++i) {
            QVERIFY(!s.statusText().contains(QLatin1String("retrying")));
        }
        s.onProbeResult(GatewayHealth::Online);
        // An Online answer alone does not lift the refusal; only the outcome of the page does,
        // here the good load further down.
        QCOMPARE(s.statusText(), said);
        QCOMPARE(s.progress(), 0.0);
        s.onPageRefused(s.refusal());
        QCOMPARE(s.statusText(), said);
        s.onProbeResult(GatewayHealth::Online);
        s.onPageLoaded(true);
        QCOMPARE(s.statusText(), QStringLiteral("Connected"));
        QVERIFY(!s.isRefused());
    }

    // Probe results and states share one numbering: 0 while nothing is known, 1 online, 2
    // starting, 3 offline.
    void dockStatusFollowsHealthAndState()
    {
        QCOMPARE(dockStatusOf(GatewayHealth::Online), 1);
        QCOMPARE(dockStatusOf(GatewayHealth::Starting), 2);
        QCOMPARE(dockStatusOf(GatewayHealth::Offline), 3);
        QCOMPARE(dockStatusOf(GatewayHealth::Checking), 0);
        QCOMPARE(dockStatusOf(State::Starting), 0);
        QCOMPARE(dockStatusOf(State::Retrying), 3);
        QCOMPARE(dockStatusOf(State::GatewayStarting), 2);
        QCOMPARE(dockStatusOf(State::Loading), 1);
    }

    // The rows fix the order of precedence: an exit mark or the program's end rules out the Hub,
    // then a hub return shows it in any mode, and with none of these only a windowed view leads
    // back to it.
    void launchLoopDecidesFromTheChosenMode_data()
    {
        QTest::addColumn<bool>("exitMark");
        QTest::addColumn<bool>("hubReturn");
        // The mode travels as an int and is cast back in the test.
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("ending");
        QTest::addColumn<bool>("showHub");
        QTest::newRow("screen exit, windowed") << true << false << int(OculanViewMode::Windowed) << false << false;
        QTest::newRow("exit beats hub return") << true << true << int(OculanViewMode::Kiosk) << false << false;
        QTest::newRow("hub return") << false << true << int(OculanViewMode::Kiosk) << false << true;
        QTest::newRow("windowed closed") << false << false << int(OculanViewMode::Windowed) << false << true;
        QTest::newRow("kiosk closed") << false << false << int(OculanViewMode::Kiosk) << false << false;
        QTest::newRow("windowed closed as the program ends") << false << false << int(OculanViewMode::Windowed) << true << false;
        QTest::newRow("program's end beats hub return") << false << true << int(OculanViewMode::Kiosk) << true << false;
    }

    void launchLoopDecidesFromTheChosenMode()
    {
        QFETCH(bool, exitMark);
        QFETCH(bool, hubReturn);
        QFETCH(int, mode);
        QFETCH(bool, ending);
        QTEST(decideAfterShell(exitMark, hubReturn, OculanViewMode(mode), ending) == AfterShell::ShowHub, "showHub");
    }
};

UIKIT_TEST(TestConnectionState)

} // namespace connectionstate
#include "TestConnectionState.moc"
