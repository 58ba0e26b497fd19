// The connection editor: address checks, no silent fall-back to plain HTTP when
// the user typed https, the verification call, and Edit mode's result.
#include "ShellTests.h"
#include "TestSupport.h"

#include "start/KestorConnectionEditDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

using namespace ostrel::tessan;
using ostrel::test::FixtureHttpServer;
using ostrel::test::FixtureReply;

namespace {
struct Editor {
    KestorConnectionEditDialog dialog;
    explicit Editor(const std::optional<KestorConnection> &c = std::nullopt)
        : dialog(c)
    {
        dialog.show();
    }
    template<typename T>
    T *child(const char *name)
    {
        return dialog.findChild<T *>(QString::fromLatin1(name));
    }
    QLabel *error() { return child<QLabel>("kestorConnectionEdit_error"); }
    void verify(const QString &host, int port = 8443)
    {
        child<QLineEdit>("kestorConnectionEdit_host")->setText(host);
        child<QSpinBox>("kestorConnectionEdit_port")->setValue(port);
        child<QPushButton>("kestorConnectionEdit_verify")->click();
    }
};
} // namespace

class TestConnectionEditor : public QObject
{
    Q_OBJECT
private slots:
    void unusableAddresses_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("message");
        const QString unusable =
            QStringLiteral("That is not a usable Kestor address. Enter a host, \"host:port\", or a full URL.");
        QTest::newRow("empty") << "   " << "Host is required.";
        QTest::newRow("bare ipv6") << "::1" << unusable;
        QTest::newRow("port 0") << "10.0.0.5:0" << unusable;
        QTest::newRow("port too big") << "10.0.0.5:70000" << unusable;
    }
    void unusableAddresses()
    {
        Editor e;
        QFETCH(QString, host);
        e.verify(host);
        QVERIFY(e.error()->isVisible());
        QFETCH(QString, message);
        QCOMPARE(e.error()->text(), message);
        QVERIFY(!e.child<QPushButton>("kestorConnectionEdit_save")->isEnabled());
    }

    void typedHttpsNeverFallsBackToPlainHttp()
    {
        const quint16 port = freeTcpPort(); // nothing listens there
        Editor e;
        e.verify(QStringLiteral("https://127.0.0.1:%1").arg(port));
        QVERIFY(e.error()->isVisible());
        QVERIFY2(e.error()->text().startsWith(QStringLiteral("Could not reach Kestor at https://127.0.0.1:%1.\n").arg(port)),
                 qPrintable(e.error()->text()));
        QVERIFY(!e.child<QPushButton>("kestorConnectionEdit_save")->isEnabled());
        QCOMPARE(e.child<QPushButton>("kestorConnectionEdit_verify")->text(), QStringLiteral("Verify connection →"));
    }

    void verifiedGatewaySuggestsItsName_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("name");
        QTest::newRow("no scheme: plain HTTP after the TLS probe") << "127.0.0.1" << 200
                                                                  << QByteArray(R"({"name":"  Plant A "})") << "Plant A";
        QTest::newRow("http typed, 404 still reached") << "http://127.0.0.1" << 404 << QByteArray("{}") << "127.0.0.1";
        QTest::newRow("blank name") << "http://localhost" << 401 << QByteArray(R"({"name":"  "})") << "localhost";
    }
    void verifiedGatewaySuggestsItsName()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        FixtureHttpServer gw([&](const auto &) { return FixtureReply{status, body}; });
        Editor e;
        QFETCH(QString, typed);
        e.verify(typed, gw.serverPort());
        auto *save = e.child<QPushButton>("kestorConnectionEdit_save");
        QTRY_VERIFY_WITH_TIMEOUT(save->isEnabled(), 10000);
        QCOMPARE(gw.seen.last().target, QByteArray("/api/status"));
        QFETCH(QString, name);
        QCOMPARE(e.child<QLineEdit>("kestorConnectionEdit_name")->text(), name);
        const QString host = typed.contains(QLatin1String("localhost")) ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1");
        QCOMPARE(e.dialog.baseUrl(), QStringLiteral("http://%1:%2").arg(host).arg(gw.serverPort()));
        save->click();
        QCOMPARE(e.dialog.result(), int(QDialog::Accepted));
        const KestorConnection c = e.dialog.connection();
        QCOMPARE(c.url, e.dialog.baseUrl());
        QCOMPARE(c.id.size(), 36);
        QVERIFY(c.id != e.dialog.connection().id); // Add mode makes a fresh id per call
    }

    void editModeKeepsIdAndNormalisesUrl()
    {
        Editor e(KestorConnection{QStringLiteral("id-1"), QStringLiteral("Old"), QStringLiteral("https://a:8443"),
                                  QStringLiteral("P")});
        auto *name = e.child<QLineEdit>("kestorConnectionEdit_name");
        auto *url = e.child<QLineEdit>("kestorConnectionEdit_url");
        auto *save = e.child<QPushButton>("kestorConnectionEdit_save");
        name->setText(QStringLiteral("  "));
        save->click();
        QCOMPARE(e.error()->text(), QStringLiteral("Name is required."));
        name->setText(QStringLiteral(" New "));
        url->clear();
        save->click();
        QCOMPARE(e.error()->text(), QStringLiteral("Kestor URL is required."));
        url->setText(QStringLiteral("10.0.0.5:0"));
        save->click();
        QVERIFY(e.error()->text().contains(QStringLiteral("full https:// URL")));
        url->setText(QStringLiteral("10.0.0.5:9443/some/path"));
        e.child<QLineEdit>("kestorConnectionEdit_project")->clear();
        save->click();
        QCOMPARE(e.dialog.result(), int(QDialog::Accepted));
        const KestorConnection c = e.dialog.connection();
        QCOMPARE(c.id, QStringLiteral("id-1"));
        QCOMPARE(c.name, QStringLiteral("New"));
        QCOMPARE(c.url, QStringLiteral("https://10.0.0.5:9443"));
        QCOMPARE(c.project, QString());
    }
};

SHELL_TEST(TestConnectionEditor)
#include "TestConnectionEditor.moc"
