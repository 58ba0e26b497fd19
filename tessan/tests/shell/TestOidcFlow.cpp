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
    QUrl opened;
public slots:
    void open(const QUrl &url) { opened = url; }
};

// The listener runs on this thread too, so waits keep the event loop turning.
QByteArray exchange(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    QElapsedTimer t;
    t.start();
    while (socket.state() != QAbstractSocket::ConnectedState && socket.state() != QAbstractSocket::UnconnectedState &&
           t.elapsed() < 3000)
        QTest::qWait(5);
    if (socket.state() != QAbstractSocket::ConnectedState)
        return "REFUSED";
    socket.write(request);
    QByteArray answer;
    while (socket.state() != QAbstractSocket::UnconnectedState && t.elapsed() < 5000) {
        QTest::qWait(5);
        answer += socket.readAll();
    }
    return answer + socket.readAll();
}

QByteArray get(quint16 port, const QString &target)
{
    return exchange(port, "GET " + target.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}
} // namespace

class TestOidcFlow : public QObject
{
    Q_OBJECT
    BrowserStandIn browser;
    QString redeemed;
    FixtureHttpServer *gateway = nullptr;

private slots:
    void initTestCase()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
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
        QCOMPARE(query.queryItemValue("tessanPort").toInt(), int(port));
        const QString state = query.queryItemValue("tessanState");
        QVERIFY(state.size() >= 40);

        // Stray requests get the not-found page and the flow keeps waiting.
        for (const QString &target : {QStringLiteral("/favicon.ico"), QStringLiteral("/sso"), QStringLiteral("/sso?code="),
                                      QStringLiteral("/SSO?code=c&state=") + state, QStringLiteral("/sso?code=c"),
                                      QStringLiteral("/sso?code=c&state=wrong")})
            QVERIFY2(get(port, target).startsWith("HTTP/1.1 404 Not Found"), qPrintable(target));
        QVERIFY(exchange(port, "GET /sso?code=" + QByteArray(9000, 'a') + " HTTP/1.1\r\n")
                    .startsWith("HTTP/1.1 414"));
        QCOMPARE(ok.size() + failed.size(), 0);

        // A request line in two packets still counts once it is whole.
        QTcpSocket split;
        split.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(split.waitForConnected(3000));
        split.write("GET /sso?code=the%20code&sta");
        split.flush();
        QTest::qWait(50);
        split.write(("te=" + state + " HTTP/1.1\r\n\r\n").toUtf8());
        QTRY_COMPARE_WITH_TIMEOUT(ok.size(), 1, 30000);
        QCOMPARE(redeemed, QStringLiteral("the code"));
        QCOMPARE(ok[0], (QVariantList{"t.e.k", "r", "maria", "Developer"}));
        QCOMPARE(failed.size(), 0);
        QCOMPARE(get(port, QStringLiteral("/sso?code=again&state=") + state), QByteArray("REFUSED"));
    }

    void errorRedirectsFail_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("message");
        QTest::newRow("denied, code ignored") << "error=access_denied&code=c" << "Sign-in was canceled or refused.";
        QTest::newRow("no role") << "error=not_authorized" << "Your account has no Ostrel role assigned.";
        QTest::newRow("other") << "error=server_error" << "SSO sign-in failed — contact your administrator.";
        QTest::newRow("code not redeemed") << "code=bad" << "SSO sign-in failed — contact your administrator.";
    }
    void errorRedirectsFail()
    {
        QFETCH(QString, query);
        OidcLoginFlow flow;
        QSignalSpy ok(&flow, &OidcLoginFlow::succeeded);
        QSignalSpy failed(&flow, &OidcLoginFlow::failed);
        redeemed.clear();
        flow.start(gateway->baseUrl());
        const QString state = QUrlQuery(browser.opened).queryItemValue("tessanState");
        const QByteArray page = get(flow.port(), QStringLiteral("/sso?") + query + QStringLiteral("&state=") + state);
        QVERIFY(page.startsWith("HTTP/1.1 200 OK"));
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 30000);
        QFETCH(QString, message);
        QCOMPARE(failed[0][0].toString(), message);
        QCOMPARE(ok.size(), 0);
        if (query.startsWith(QLatin1String("error")))
            QCOMPARE(redeemed, QString());
    }

    void cancelEndsWithoutSignal()
    {
        OidcLoginFlow flow;
        QSignalSpy ok(&flow, &OidcLoginFlow::succeeded);
        QSignalSpy failed(&flow, &OidcLoginFlow::failed);
        flow.start(gateway->baseUrl());
        const quint16 port = flow.port();
        flow.cancel();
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
