/*
 * Checks the gateway address helpers with tables of inputs and expected results. The tests cover
 * the port a URL implies, whether two URLs share an origin, turning typed text into a base URL,
 * splitting typed text into host, port and scheme, and showing a URL as short text. Qt Test runs
 * each test once for every row of the function with the same name and a _data suffix.
 */
#include "TestRegistry.h"

#include "ostrel/net/GatewayAddress.h"

#include <QTest>

namespace addresses {

using namespace ostrel::tessan;

class TestAddresses : public QObject
{
    Q_OBJECT

private slots:
    void effectivePorts()
    {
        // Without a written port the scheme decides, whatever its case; a written port wins, as in
        // the last check.
        QCOMPARE(effectivePort(QUrl(QStringLiteral("https://gw"))), 443);
        QCOMPARE(effectivePort(QUrl(QStringLiteral("HTTPS://gw"))), 443);
        QCOMPARE(effectivePort(QUrl(QStringLiteral("http://gw"))), 80);
        QCOMPARE(effectivePort(QUrl(QStringLiteral("ws://gw"))), 80);
        QCOMPARE(effectivePort(QUrl(QStringLiteral("https://gw:8443"))), 8443);
    }

    void origins_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        // Host case, the path and a spelled-out default port make no difference to the origin.
        QTest::newRow("case and default port") << "https://GW.plant/x" << "https://gw.plant:443/y" << true;
        QTest::newRow("scheme differs") << "http://gw" << "https://gw" << false;
        QTest::newRow("port differs") << "https://gw:8443" << "https://gw" << false;
        // The first URL lacks its closing bracket; an invalid URL must not match even a close
        // look-alike.
        QTest::newRow("invalid") << "http://[::1" << "http://[::1]" << false;
    }

    void origins()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(sameOrigin(QUrl(a), QUrl(b)), same);
    }

    void normalise_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("url");
        // Surrounding blanks, path and query go, and https is assumed when no scheme is typed.
        QTest::newRow("host, port, path, blanks") << "  gw.plant:8080/api/x?y=1 " << "https://gw.plant:8080";
        // A typed http is kept, not raised to https.
        QTest::newRow("user info dropped") << "http://bob:secret@gw:7070/p#f" << "http://gw:7070";
        QTest::newRow("ipv6") << "[::1]:8443" << "https://[::1]:8443";
        QTest::newRow("bare host") << "gw" << "https://gw";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("blank") << "   " << "";
        // Text without a usable host, or with a port above 65535 as in the next row, gives an
        // empty URL instead of a partial one.
        QTest::newRow("no host") << "https://" << "";
        QTest::newRow("bad port") << "gw:99999" << "";
    }

    void normalise()
    {
        QFETCH(QString, text);
        QFETCH(QString, url);
        QCOMPARE(normaliseGatewayUrl(text).toString(), url);
    }

    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");   // -1: none
        QTest::addColumn<QString>("scheme"); // "-": none
        QTest::newRow("bare host") << "gateway.local" << "gateway.local" << -1 << "-";
        QTest::newRow("ipv4 and port") << "10.0.0.5:7070" << "10.0.0.5" << 7070 << "-";
        // The scheme is reported when the text states one; no default is filled in, unlike in
        // normalise.
        QTest::newRow("full url") << "http://gw:7070/x" << "gw" << 7070 << "http";
        QTest::newRow("ipv6") << "[::1]:7070" << "[::1]" << 7070 << "-";
        // A bad port rejects the whole address, so the host comes back empty too.
        QTest::newRow("port zero") << "gw:0" << "" << -1 << "-";
        QTest::newRow("empty") << "  " << "" << -1 << "-";
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, scheme);
        const GatewayAddress a = parseGatewayAddress(text);
        QCOMPARE(a.host, host);
        // Absent optionals are mapped to the table's markers, neither of which can be a real port
        // or scheme.
        QCOMPARE(a.port.value_or(-1), port);
        QCOMPARE(a.scheme.value_or(QStringLiteral("-")), scheme);
    }

    void addressTexts_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("text");
        QTest::newRow("host and port") << "https://gw.plant:8443/x" << "gw.plant:8443";
        QTest::newRow("host alone") << "https://gw.plant" << "gw.plant";
        // QUrl::host() returns an IPv6 host without brackets, so the text needs them back;
        // otherwise the port could not be told from the address.
        QTest::newRow("ipv6 and port") << "https://[fe80::1]:8443" << "[fe80::1]:8443";
        QTest::newRow("ipv6 alone") << "http://[::1]/" << "[::1]";
    }

    void addressTexts()
    {
        QFETCH(QString, url);
        QFETCH(QString, text);
        QCOMPARE(addressText(QUrl(url)), text);
    }
};

UIKIT_TEST(TestAddresses)

} // namespace addresses
#include "TestAddresses.moc"
