// Browser sign-in: the loopback listener accepts only this sign-in's redirect,
// bounds what it reads, answers the browser and redeems the code once.
#include "ShellTests.h"

#include "session/OidcLoginFlow.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

#include <memory>
#include <vector>

namespace oidcflow {

using namespace ostrel::tessan;
using ostrel::test::FixtureHttpServer;
using ostrel::test::FixtureReply;

namespace {
// Stands in for the system browser: remembers the URL it was asked to open.
class BrowserStandIn : public QObject
{
    Q_OBJECT
public:
    // Holds only the latest URL, so a test reads it right after its own start().
    QUrl opened;
public slots:
    // QDesktopServices calls this by the name given to setUrlHandler(), so it must stay a slot
    // that takes one QUrl.
    void open(const QUrl &url) { opened = url; }
};

// The listener runs on this thread too, so waits keep the event loop turning.
QByteArray exchange(quint16 port, const QByteArray &request)
{
    // Sends raw bytes and returns everything received until the other side closes, or "REFUSED" if
    // no connection came about within three seconds. Raw bytes let a test send requests that are
    // too long or incomplete.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    QElapsedTimer t;
    t.start();
    // A refused connection falls back to the unconnected state, which ends the wait early.
    while (socket.state() != QAbstractSocket::ConnectedState && socket.state() != QAbstractSocket::UnconnectedState &&
           t.elapsed() < 3000)
        QTest::qWait(5);
    if (socket.state() != QAbstractSocket::ConnectedState)
        return "REFUSED";
    socket.write(request);
    QByteArray answer;
    // The timer is not restarted, so connecting and answering share the five seconds. If they run
    // out, the caller gets whatever has arrived so far.
    while (socket.state() != QAbstractSocket::UnconnectedState && t.elapsed() < 5000) {
        QTest::qWait(5);
        answer += socket.readAll();
    }
    return answer + socket.readAll();
}

// The target goes into the request line unchanged, so callers must pass it already
// percent-encoded.
QByteArray get(quint16 port, const QString &target)
{
    return exchange(port, "GET " + target.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}
} // namespace

class TestOidcFlow : public QObject
{
    Q_OBJECT
    BrowserStandIn browser;
    // The code from the gateway's latest request. A test that expects no redemption must clear it
    // first.
    QString redeemed;
    FixtureHttpServer *gateway = nullptr;

private slots:
    void initTestCase()
    {
        // The handler applies to the whole process; without it start() would open the desktop's
        // real browser.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
        // Any code is redeemed except "bad", which gets a 401. The test object is passed as the
        // parent.
        gateway = new FixtureHttpServer([this](const auto &req) -> FixtureReply {
            redeemed = QJsonDocument::fromJson(req.body).object().value("code").toString();
            if (redeemed == QLatin1String("bad"))
                return {401, R"({"error":"Invalid or expired code"})"};
            return {200, R"({"token":"t.e.k","refreshToken":"r","username":"maria","role":"Developer"})"};
        }, this);
    }

    void redirectWithStateSignsIn()
    {
        OidcLoginFlow flow;
        QSignalSpy ok(&flow, &OidcLoginFlow::succeeded);
        QSignalSpy failed(&flow, &OidcLoginFlow::failed);
        flow.start(gateway->baseUrl());
        const quint16 port = flow.port();
        QVERIFY(port > 0);
        const QUrlQuery query(browser.opened);
        QCOMPARE(browser.opened.path(), QStringLiteral("/api/auth/oidc/login"));
        QCOMPARE(query.queryItemValue("client"), QStringLiteral("tessan"));
        // The URL must name the port the flow listens on, or the redirect would not come back to
        // it.
        QCOMPARE(query.queryItemValue("tessanPort").toInt(), int(port));
        const QString state = query.queryItemValue("tessanState");
        QVERIFY(state.size() >= 40);

        // Stray requests get the not-found page and the flow keeps waiting.
        for (const QString &target : {QStringLiteral("/favicon.ico"), QStringLiteral("/sso"), QStringLiteral("/sso?code="),
                                      QStringLiteral("/SSO?code=c&state=") + state, QStringLiteral("/sso?code=c"),
                                      QStringLiteral("/sso?code=c&state=wrong")})
            QVERIFY2(get(port, target).startsWith("HTTP/1.1 404 Not Found"), qPrintable(target));
        // The request never gets its closing blank line: 414 is due on the length of the line
        // alone.
        QVERIFY(exchange(port, "GET /sso?code=" + QByteArray(9000, 'a') + " HTTP/1.1\r\n")
                    .startsWith("HTTP/1.1 414"));
        // None of the turned-away requests may end the sign-in, neither as a success nor as a
        // failure.
        QCOMPARE(ok.size() + failed.size(), 0);

        // A request line in two packets still counts once it is whole.
        QTcpSocket split;
        split.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(split.waitForConnected(3000));
        // The cut falls inside the parameter name, "sta" and "te=", so a listener judging the
        // first piece would see no state. The flush and the pause let that piece arrive by itself.
        split.write("GET /sso?code=the%20code&sta");
        split.flush();
        QTest::qWait(50);
        split.write(("te=" + state + " HTTP/1.1\r\n\r\n").toUtf8());
        QTRY_COMPARE_WITH_TIMEOUT(ok.size(), 1, 30000);
        // The "%20" must be decoded before the code is sent on.
        QCOMPARE(redeemed, QStringLiteral("the code"));
        QCOMPARE(ok[0], (QVariantList{"t.e.k", "r", "maria", "Developer"}));
        QCOMPARE(failed.size(), 0);
        // Even with the right state a second redirect finds the port closed, so no further code
        // can be redeemed.
        QCOMPARE(get(port, QStringLiteral("/sso?code=again&state=") + state), QByteArray("REFUSED"));
    }

    void errorRedirectsFail_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("message");
        // An error wins over a code in the same redirect.
        QTest::newRow("denied, code ignored") << "error=access_denied&code=c" << "Sign-in was canceled or refused.";
        QTest::newRow("no role") << "error=not_authorized" << "Your account has no Ostrel role assigned.";
        QTest::newRow("other") << "error=server_error" << "SSO sign-in failed — contact your administrator.";
        // "bad" is the code the gateway refuses. Its own reason is not shown; the user gets the
        // same general message as for an unknown error.
        QTest::newRow("code not redeemed") << "code=bad" << "SSO sign-in failed — contact your administrator.";
    }
    void errorRedirectsFail()
    {
        QFETCH(QString, query);
        OidcLoginFlow flow;
        QSignalSpy ok(&flow, &OidcLoginFlow::succeeded);
        QSignalSpy failed(&flow, &OidcLoginFlow::failed);
        // Earlier tests leave their code here, which would spoil the check at the end.
        redeemed.clear();
        flow.start(gateway->baseUrl());
        const QString state = QUrlQuery(browser.opened).queryItemValue("tessanState");
        const QByteArray page = get(flow.port(), QStringLiteral("/sso?") + query + QStringLiteral("&state=") + state);
        // The browser gets a normal page even though the sign-in fails; the failure is reported by
        // the signal.
        QVERIFY(page.startsWith("HTTP/1.1 200 OK"));
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 30000);
        QFETCH(QString, message);
        QCOMPARE(failed[0][0].toString(), message);
        QCOMPARE(ok.size(), 0);
        // The "code=bad" row is left out because its code does reach the gateway.
        if (query.startsWith(QLatin1String("error")))
            QCOMPARE(redeemed, QString());
    }

    // Connections held open by another local process: at most a few at a time, the oldest going first,
    // so the browser's redirect still gets through; those still open go when the sign-in ends.
    void idleConnectionsAreBoundedAndEndWithTheSignIn()
    {
        OidcLoginFlow flow;
        // Longer than any wait here: what closes them is the bound and the sign-in's end.
        flow.setConnectionDeadline(600000);
        QSignalSpy ok(&flow, &OidcLoginFlow::succeeded);
        flow.start(gateway->baseUrl());
        const quint16 port = flow.port();
        const QString state = QUrlQuery(browser.opened).queryItemValue("tessanState");
        // With a bound of 8, for example, 12 connections would be opened: the count climbs to 8
        // and stays there while the first four are closed.
        const int extra = 4;
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < OidcLoginFlow::kMaxConnections + extra; ++i) {
            idle.push_back(std::make_unique<QTcpSocket>());
            idle.back()->connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(idle.back()->waitForConnected(3000));
            // Half a request line, and then nothing.
            idle.back()->write("GET /sso?co");
            idle.back()->flush();
            // Up to the bound, this wait makes sure each connection has been taken in before the
            // next one opens, which fixes which of them is the oldest.
            QTRY_COMPARE_WITH_TIMEOUT(flow.openConnections(), std::min(i + 1, int(OidcLoginFlow::kMaxConnections)),
                                      30000);
        }
        for (int i = 0; i < extra; ++i)
            QTRY_COMPARE_WITH_TIMEOUT(idle[i]->state(), QAbstractSocket::UnconnectedState, 30000);
        // The first one past the dropped ones is still open, so no more were closed than needed.
        QCOMPARE(idle[extra]->state(), QAbstractSocket::ConnectedState);

        // The bound is fully used at this point, so the 200 shows that a newcomer is let in rather
        // than turned away.
        QVERIFY(get(port, QStringLiteral("/sso?code=c&state=") + state).startsWith("HTTP/1.1 200 OK"));
        QTRY_COMPARE_WITH_TIMEOUT(ok.size(), 1, 30000);
        for (const auto &socket : idle)
            QTRY_COMPARE_WITH_TIMEOUT(socket->state(), QAbstractSocket::UnconnectedState, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(flow.openConnections(), 0, 30000);
    }

    // A connection that never finishes its request line is closed at its deadline; the flow waits on.
    void aConnectionLeftIdleIsClosedAtItsDeadline()
    {
        OidcLoginFlow flow;
        flow.setConnectionDeadline(200);
        QSignalSpy ok(&flow, &OidcLoginFlow::succeeded);
        QSignalSpy failed(&flow, &OidcLoginFlow::failed);
        flow.start(gateway->baseUrl());
        QTcpSocket silent;
        silent.connectToHost(QHostAddress::LocalHost, flow.port());
        QVERIFY(silent.waitForConnected(3000));
        silent.write("GET /sso?code=");
        silent.flush();
        QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QAbstractSocket::UnconnectedState, 30000);
        // The connection is closed without any answer, as no whole request line ever came.
        QCOMPARE(silent.readAll(), QByteArray());
        QTRY_COMPARE_WITH_TIMEOUT(flow.openConnections(), 0, 30000);
        QCOMPARE(ok.size() + failed.size(), 0);
        // The 404 shows that the flow is still listening after it dropped the silent connection.
        QVERIFY(get(flow.port(), QStringLiteral("/favicon.ico")).startsWith("HTTP/1.1 404 Not Found"));
    }

    void cancelEndsWithoutSignal()
    {
        OidcLoginFlow flow;
        QSignalSpy ok(&flow, &OidcLoginFlow::succeeded);
        QSignalSpy failed(&flow, &OidcLoginFlow::failed);
        // With a deadline this long, only the cancel can be what closes the connection below.
        flow.setConnectionDeadline(600000);
        flow.start(gateway->baseUrl());
        const quint16 port = flow.port();
        // A connection still waiting for its answer is closed with the sign-in.
        QTcpSocket waiting;
        waiting.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(waiting.waitForConnected(3000));
        // A client can be connected before the flow has taken the connection in, so the cancel
        // waits until the flow counts it.
        QTRY_COMPARE_WITH_TIMEOUT(flow.openConnections(), 1, 30000);
        flow.cancel();
        QTRY_COMPARE_WITH_TIMEOUT(waiting.state(), QAbstractSocket::UnconnectedState, 30000);
        // The missing state does not matter here: the connection itself must fail, before any
        // request is read.
        QCOMPARE(get(port, QStringLiteral("/sso?code=c")), QByteArray("REFUSED"));
        // Anything the cancel queued runs before a call queued after it.
        bool turned = false;
        QMetaObject::invokeMethod(this, [&turned] { turned = true; }, Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(turned, 30000);
        QCOMPARE(ok.size() + failed.size(), 0);
    }
};

SHELL_TEST(TestOidcFlow)

} // namespace oidcflow
#include "TestOidcFlow.moc"
