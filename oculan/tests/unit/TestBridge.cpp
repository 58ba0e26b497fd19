/*
 * Tests the bridge that takes requests from a web page and passes them to the host window: the
 * order of its checks, its busy flag and throttle, its switches and its log limit. Tests go
 * through a Fixture, whose host only records calls and whose clock is a plain number, so time
 * passes only when a test adds to it; the last test builds a bridge without a host. Most host
 * calls are queued, so a test runs the event loop before it reads the recorded list.
 * finishRequest() ends a printing or saving request and so frees the bridge for the next one.
 */
#include "TestRegistry.h"

#include "OculanBridge.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

namespace bridge {

using namespace ostrel::oculan;

namespace {

const QUrl kPinned(QStringLiteral("https://plant-gw:8443"));

// Writes each call down as one line, such as "save r1 a.csv 1", so order and arguments are
// compared together. A test changes page to pose as another origin, and opens to make the system
// refuse a link.
class RecordingHost : public OculanBridgeHost
{
public:
    // Differs from kPinned in path and query but shares its origin, which is enough for requests
    // to be taken.
    QUrl page = QUrl(QStringLiteral("https://plant-gw:8443/runtime/Line%201?ostrelClient=oculan"));
    bool opens = true;
    QStringList calls;
    QUrl pageUrl() const override { return page; }
    void printScreen(const QString &id) override { calls << QStringLiteral("print ") + id; }
    void printScreenToPdf(const QString &id, const QString &name) override { calls << QStringLiteral("pdf %1 %2").arg(id, name); }
    void setFullScreenMode(int mode) override { calls << QStringLiteral("fullScreen %1").arg(mode); }
    void requestExit() override { calls << QStringLiteral("exit"); }
    bool openExternalUrl(const QUrl &url) override
    {
        calls << QStringLiteral("open ") + url.toString();
        return opens;
    }
    void saveFileAs(const QString &id, const QString &name, const QByteArray &content) override
    {
        calls << QStringLiteral("save %1 %2 %3").arg(id, name, QString::fromUtf8(content));
    }
};

// The host and the clock value are declared before the bridge, so they outlive it: the bridge
// holds a pointer to the host and a clock that reads now through this. For the same reason a
// Fixture must stay where it was built.
struct Fixture {
    RecordingHost host;
    qint64 now = 5000;
    OculanBridge bridge;
    explicit Fixture(const OculanBridgeSettings &settings = {}, const OculanBridgeSettings &lock = {})
        : bridge(kPinned, settings, &host, nullptr, lock)
    {
        bridge.setClock([this] { return now; });
    }
    QVariantMap call(const QString &action, const QVariantMap &args = {}, const QString &id = QStringLiteral("r1"))
    {
        return bridge.call(action, args, QStringLiteral("Overview"), QStringLiteral("button"), id);
    }
};

// Folds an answer into one word, so that success and each kind of refusal can be compared in the
// same way.
QString codeOf(const QVariantMap &answer)
{
    return answer.value(QStringLiteral("ok")).toBool() ? QStringLiteral("ok") : answer.value(QStringLiteral("code")).toString();
}

} // namespace

class TestBridge : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function and data row. The negative lookahead matches any warning
    // that does not begin with [OculanBridge], so a stray Qt warning fails the test.
    void init()
    {
        // Refusals are logged as warnings by design; the answers are what is checked here.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^(?!\\[OculanBridge\\])")));
    }

    void requestsPassTheChecksInOrder_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QVariantMap>("args");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("error");
        const QString gw = QStringLiteral("https://plant-gw:8443/runtime");
        // Both the page and the action are wrong here, and the answer is "origin": the page is
        // checked before the name is looked up. The message also drops the query, so token=1 does
        // not appear in it.
        QTest::newRow("foreign page first") << "Print" << QVariantMap() << "https://evil.example/x?token=1" << "origin"
            << "Oculan takes requests only from the gateway it opened (https://plant-gw:8443), not from https://evil.example/x.";
        QTest::newRow("case matters") << "Print" << QVariantMap() << gw << "unknown"
                                      << "This Oculan does not know the action \"Print\". Update Oculan.";
        // The name exists as a switch, yet a page cannot call it, and the error says so instead of
        // advising an update.
        QTest::newRow("setting, not action") << "camera" << QVariantMap() << gw << "unknown"
                                             << "\"camera\" is a Oculan setting, not a screen action.";
        QTest::newRow("bad mode") << "fullScreen" << QVariantMap{{"mode", "FullScreen"}} << gw << "invalid"
                                  << "\"FullScreen\" is not a full screen mode (toggle, fullScreen or windowed).";
        QTest::newRow("mailto") << "openExternalUrl" << QVariantMap{{"url", "mailto:a@b.c"}} << gw << "invalid"
                                << "Only http and https links can be opened, not mailto: links.";
        QTest::newRow("no file") << "saveFile" << QVariantMap{{"encoding", "text"}, {"content", "x"}} << gw << "invalid"
                                 << "The action has no file name.";
    }

    void requestsPassTheChecksInOrder()
    {
        QFETCH(QString, action);
        QFETCH(QVariantMap, args);
        QFETCH(QString, page);
        Fixture f;
        f.host.page = QUrl(page);
        const QVariantMap answer = f.call(action, args);
        QTEST(codeOf(answer), "code");
        QTEST(answer.value(QStringLiteral("error")).toString(), "error");
        // An accepted action would reach the host only through the event loop, so the empty list
        // proves a refusal only after this.
        QCoreApplication::processEvents();
        QVERIFY(f.host.calls.isEmpty());
    }

    void acceptedActionsReachTheHostAfterTheAnswer()
    {
        Fixture f;
        QCOMPARE(codeOf(f.call(QStringLiteral("printToPdf"), {{"fileName", "Plant.PDF"}})), QStringLiteral("ok"));
        QVERIFY(f.host.calls.isEmpty()); // queued: the page hears the answer before any dialog opens
        QCoreApplication::processEvents();
        QCOMPARE(f.host.calls, QStringList{QStringLiteral("pdf r1 Plant.pdf")});
        // The PDF request is still open, so a different dialog action is refused as well: the busy
        // flag is shared between them.
        QCOMPARE(codeOf(f.call(QStringLiteral("saveFile"), {{"fileName", "a.csv"}, {"encoding", "text"}, {"content", "1"}})),
                 QStringLiteral("busy"));
        QSignalSpy completed(&f.bridge, &OculanBridge::completed);
        // A request that did not succeed also clears the busy flag. The true given as third
        // argument comes out as the third value of the signal.
        f.bridge.finishRequest(QStringLiteral("r1"), false, true, QString());
        QCOMPARE(completed.size(), 1);
        QCOMPARE(completed[0][2].toBool(), true);
        // The clock has not moved since the busy refusal, so a refused request does not start the
        // throttle for its action.
        QCOMPARE(codeOf(f.call(QStringLiteral("saveFile"), {{"fileName", "a.csv"}, {"encoding", "text"}, {"content", "1"}})),
                 QStringLiteral("ok"));
        f.bridge.finishRequest(QStringLiteral("r1"), true, false, QString());
        // Two calls at the same clock time both pass, so this action has no throttle. Without a
        // mode the host gets 0, the toggle; "windowed" gives 2.
        QCOMPARE(codeOf(f.call(QStringLiteral("fullScreen"))), QStringLiteral("ok"));
        QCOMPARE(codeOf(f.call(QStringLiteral("fullScreen"), {{"mode", "windowed"}})), QStringLiteral("ok"));
        QCOMPARE(codeOf(f.call(QStringLiteral("exit"))), QStringLiteral("ok"));
        QCOMPARE(codeOf(f.call(QStringLiteral("openExternalUrl"), {{"url", "https://docs.example.com/m?x=1"}})),
                 QStringLiteral("ok"));
        QCoreApplication::processEvents();
        // The link was asked for last but one and still comes before the save. It is opened during
        // the call, because its answer reports whether the system opened it, while the other
        // actions wait for the event loop.
        QCOMPARE(f.host.calls, (QStringList{QStringLiteral("pdf r1 Plant.pdf"), QStringLiteral("open https://docs.example.com/m?x=1"),
                                            QStringLiteral("save r1 a.csv 1"), QStringLiteral("fullScreen 0"),
                                            QStringLiteral("fullScreen 2"), QStringLiteral("exit")}));
        f.host.opens = false;
        // Moves past the throttle left by the first link, so that the answer tells of the host's
        // refusal.
        f.now += 2000;
        QCOMPARE(f.call(QStringLiteral("openExternalUrl"), {{"url", "https://docs.example.com/"}}).value("error").toString(),
                 QStringLiteral("The system did not open https://docs.example.com/."));
    }

    void repeatedRequestsAreThrottledAndDialogActionsNeedAnId()
    {
        Fixture f;
        // An id of blanks counts as none. The next print passes at the same clock time, so this
        // refusal leaves neither a throttle nor a busy flag behind.
        QCOMPARE(codeOf(f.call(QStringLiteral("print"), {}, QStringLiteral("  "))), QStringLiteral("invalid"));
        QCOMPARE(codeOf(f.call(QStringLiteral("print"))), QStringLiteral("ok"));
        f.bridge.finishRequest(QStringLiteral("r1"), true, false, QString());
        // The print was accepted at 5000. At 5999 the next one is throttled, at 6000 it passes:
        // the wait is 1000 ms, and the refused attempt in between does not start it again.
        f.now += 999;
        QCOMPARE(codeOf(f.call(QStringLiteral("print"))), QStringLiteral("throttled"));
        f.now += 1;
        QCOMPARE(codeOf(f.call(QStringLiteral("print"))), QStringLiteral("ok"));
        // At 7000 the throttle is over, but the print accepted at 6000 was never finished, so the
        // answer changes to "busy".
        f.now += 1000;
        QCOMPARE(codeOf(f.call(QStringLiteral("print"))), QStringLiteral("busy"));
        QCOMPARE(codeOf(f.call(QStringLiteral("exit"))), QStringLiteral("ok")); // never throttled nor busy
    }

    void machineLockOverridesTheViewAndSwitchesApplyLive()
    {
        OculanBridgeSettings lock;
        // The view's own settings leave exit on, so the refusal can come only from the lock.
        setBridgeSwitch(lock, OculanBridgeAction::Exit, false);
        Fixture f({}, lock);
        const QVariantMap exit = f.call(QStringLiteral("exit"));
        QCOMPARE(codeOf(exit), QStringLiteral("disabled"));
        QCOMPARE(exit.value("error").toString(), QStringLiteral("Exiting Oculan from a screen is turned off for this Oculan view."));
        QCOMPARE(f.bridge.capabilities().value(QStringLiteral("exit")).toBool(), false);
        // A locked action stays in the map with the value false, so a page can tell that it is
        // off.
        QCOMPARE(f.bridge.capabilities().size(), 9);

        QSignalSpy changed(&f.bridge, &OculanBridge::capabilitiesChanged);
        QList<OculanBridgeSettings> revoked;
        f.bridge.setMediaRevokedHandler([&revoked](const OculanBridgeSettings &s) { revoked << s; });
        // The signal follows the combined result of view and lock. These settings equal the ones
        // in force, so nothing is announced.
        f.bridge.applySettings({});
        QCOMPARE(changed.size(), 0); // exit stays locked whatever the view says
        OculanBridgeSettings noPrint;
        setBridgeSwitch(noPrint, OculanBridgeAction::Print, false);
        f.bridge.applySettings(noPrint);
        QCOMPARE(changed.size(), 1);
        // Turning print off changes the capabilities but revokes no media; the handler runs once
        // the camera goes off, and it is given the new settings.
        QVERIFY(revoked.isEmpty());
        QCOMPARE(codeOf(f.call(QStringLiteral("print"))), QStringLiteral("disabled"));
        setBridgeSwitch(noPrint, OculanBridgeAction::Camera, false);
        f.bridge.applySettings(noPrint);
        QCOMPARE(revoked.size(), 1);
        QVERIFY(!bridgeSwitch(revoked[0], OculanBridgeAction::Camera));
    }

    void downloadsShareTheSwitchesBusyFlagAndThrottle()
    {
        Fixture f;
        QSignalSpy notices(&f.bridge, &OculanBridge::notice);
        const QUrl blob(QStringLiteral("blob:https://plant-gw:8443/1"));
        QVERIFY(f.bridge.acceptDownload(blob, QStringLiteral("a.csv")));
        QVERIFY(!f.bridge.acceptDownload(blob, QStringLiteral("b.csv")));
        QCOMPARE(notices.last()[0].toString(),
                 QStringLiteral("Download: Oculan is already printing or saving a file. Try again when it finishes."));
        // Closing the prompt clears the busy flag but not the throttle, which still counts from
        // the download accepted at 5000: 5999 is too early.
        f.bridge.downloadPromptClosed();
        QVERIFY(!f.bridge.isBusy());
        f.now += 999;
        QVERIFY(!f.bridge.acceptDownload(blob, QStringLiteral("b.csv")));
        QCOMPARE(notices.last()[0].toString(), QStringLiteral("Download: Oculan just did this. Wait a moment and try again."));
        // At 6000 the throttle has passed, so the foreign address is what refuses the next
        // download.
        f.now += 1;
        QVERIFY(!f.bridge.acceptDownload(QUrl(QStringLiteral("https://other.example/x")), QStringLiteral("x")));
        QCOMPARE(notices.last()[0].toString(),
                 QStringLiteral("Download: The download comes from https://other.example, not from the gateway (https://plant-gw:8443)."));
        f.bridge.downloadFinished(QStringLiteral("a.csv"), false, false, QStringLiteral("disk full"));
        QCOMPARE(notices.last()[0].toString(), QStringLiteral("Download: disk full"));
        // A kind without a switch is refused even for the gateway's own origin, with the name from
        // the second argument in the notice.
        QVERIFY(!f.bridge.decidePermission(PermissionKind::Other, QStringLiteral("Geolocation"), kPinned));
        QCOMPARE(notices.last()[0].toString(), QStringLiteral("Permission: Oculan does not let screens use Geolocation."));
        QVERIFY(f.bridge.decidePermission(PermissionKind::Camera, QStringLiteral("MediaVideoCapture"), kPinned));

        OculanBridgeSettings off;
        setBridgeSwitch(off, OculanBridgeAction::Downloads, false);
        Fixture locked(off);
        QVERIFY(!locked.bridge.acceptDownload(blob, QStringLiteral("a.csv")));
    }

    // A screen asking in a loop: every request is still answered, but the log takes a bounded
    // number of lines a minute of them and says how many it left out once the next minute begins.
    void requestFloodIsAnsweredButBoundedInTheLog()
    {
        // Static because a message handler is a plain function pointer and its lambda can capture
        // nothing; cleared because it would keep the lines of an earlier run.
        static QStringList lines;
        lines.clear();
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            lines << text;
        });
        // A failing QCOMPARE returns from the function early, and the previous handler has to come
        // back then too.
        const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
        Fixture f;
        QSignalSpy notices(&f.bridge, &OculanBridge::notice);
        const int budget = OculanBridge::kLogLinesPerMinute;
        // The two loops make budget + 50 refusals. The log takes the first budget lines, and
        // requestLinesLeftOut() counts the other 50; actions and permissions draw on the same
        // allowance.
        for (int i = 0; i < budget + 40; ++i)
            QCOMPARE(codeOf(f.call(QStringLiteral("Print"))), QStringLiteral("unknown"));
        for (int i = 0; i < 10; ++i)
            QVERIFY(!f.bridge.decidePermission(PermissionKind::Other, QStringLiteral("Geolocation"), kPinned));
        QCOMPARE(notices.size(), 10); // the page still hears each refusal
        QCOMPARE(lines.size(), budget);
        QVERIFY(lines.first().startsWith(QStringLiteral("[OculanBridge] Print from screen \"Overview\"")));
        QCOMPARE(f.bridge.requestLinesLeftOut(), 50);
        // One millisecond before the minute ends the refusals have no lines left, yet a granted
        // camera and an exit are both logged: accepted requests have an allowance of their own.
        f.now += 59999;
        // What the refusals used up leaves the record of what was carried out whole.
        QVERIFY(f.bridge.decidePermission(PermissionKind::Camera, QStringLiteral("MediaVideoCapture"), kPinned));
        QCOMPARE(codeOf(f.call(QStringLiteral("exit"))), QStringLiteral("ok"));
        QCOMPARE(lines.size(), budget + 2);
        QVERIFY(lines.at(budget).contains(QStringLiteral("camera from origin")));
        QVERIFY(lines.at(budget).endsWith(QStringLiteral("granted")));
        QVERIFY(lines.at(budget + 1).startsWith(QStringLiteral("[OculanBridge] exit from screen \"Overview\"")));
        QCOMPARE(f.bridge.requestLinesLeftOut(), 50);
        QCOMPARE(f.bridge.actionLinesLeftOut(), 0);
        // Exactly 60000 ms after the first request a new minute begins. The next refusal writes
        // two lines, the summary of the 50 left out and then its own, and the count returns to
        // zero.
        f.now += 1;
        QCOMPARE(codeOf(f.call(QStringLiteral("Print"))), QStringLiteral("unknown"));
        QCOMPARE(lines.size(), budget + 4);
        QCOMPARE(lines.at(budget + 2), QStringLiteral("[OculanBridge] The page asked for 50 more things than the log takes "
                                                      "(%1 lines a minute); they were answered but left out of the log.")
                                           .arg(budget));
        QVERIFY(lines.at(budget + 3).startsWith(QStringLiteral("[OculanBridge] Print from")));
        QCOMPARE(f.bridge.requestLinesLeftOut(), 0);
    }

    void aBridgeWithoutHostRefusesEverything()
    {
        // With no host there is no page address either, so the origin check refuses before
        // anything could be called on the null pointer. Even a blob download that names the pinned
        // gateway is turned down.
        OculanBridge bridge(kPinned, {}, nullptr, nullptr, {});
        const QVariantMap answer = bridge.call(QStringLiteral("exit"), {}, {}, {}, QStringLiteral("1"));
        QCOMPARE(codeOf(answer), QStringLiteral("origin"));
        QVERIFY(answer.value("error").toString().endsWith(QLatin1String("not from (none).")));
        QVERIFY(!bridge.acceptDownload(QUrl(QStringLiteral("blob:https://plant-gw:8443/1")), QStringLiteral("a")));
    }
};

UIKIT_TEST(TestBridge)

} // namespace bridge
#include "TestBridge.moc"
