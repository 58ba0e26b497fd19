// The connection editor: address checks, no silent fall-back to plain HTTP when
// the user typed https, the verification call, and Edit mode's result.
#include "ShellTests.h"
#include "ShownBoxes.h"
#include "TestSupport.h"

#include "start/KestorConnectionEditDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

namespace connectioneditor {

using namespace ostrel::tessan;
using ostrel::test::FixtureHttpServer;
using ostrel::test::FixtureReply;

namespace {
// The dialog under test, shown without a loop of its own so that the test goes on driving it. With
// no connection given it is in Add mode, with one in Edit mode.
struct Editor {
    KestorConnectionEditDialog dialog;
    explicit Editor(const std::optional<KestorConnection> &c = std::nullopt)
        : dialog(c)
    {
        dialog.show();
    }
    // Looks a widget up by object name and type. It gives null when none fits, and the callers use
    // the result unchecked, so renaming a widget in the dialog breaks these tests.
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
// Answers each request on the given routes with 200 and a body that never ends, one byte at a
// time, so the line is never silent for long; other routes get the gateway's health answer.
class TricklingServer
{
public:
    // Build this before the server listens, so that the signal is connected when the first client
    // comes.
    TricklingServer(QTcpServer *server, QList<QByteArray> trickled)
        : m_server(server)
        , m_trickled(std::move(trickled))
    {
        // A QSslServer emits this signal once the TLS handshake is done, but newConnection before
        // it, so the same code serves plain and encrypted sockets.
        QObject::connect(server, &QTcpServer::pendingConnectionAvailable, server, [this] {
            while (QTcpSocket *socket = m_server->nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
        });
        QObject::connect(&m_feed, &QTimer::timeout, server, [this] {
            for (const QPointer<QTcpSocket> &socket : std::as_const(m_feeding))
                if (socket)
                    socket->write(" ");
        });
        // One space every 200 ms makes about 50 over a 10 s check: enough to keep an inactivity
        // time-out from firing, while the JSON begun with "{" never becomes complete.
        m_feed.start(200);
    }

private:
    void answer(QTcpSocket *socket)
    {
        const QByteArray head = socket->readAll();
        // The second word of the request line: "GET /health/ready HTTP/1.1" gives "/health/ready".
        const QByteArray target = head.split(' ').value(1);
        if (!m_trickled.contains(target)) {
            // The length of 18 is that of the body below, so the client knows the answer is
            // complete although the connection stays open.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 18\r\n\r\n"
                          R"({"status":"ready"})");
            return;
        }
        // Without a Content-Length the body lasts until the connection closes, and this server
        // does not close it. The client has the status 200 at once but never a finished reply.
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n{");
        m_feeding << socket;
    }

    QTcpServer *m_server;
    QList<QByteArray> m_trickled;
    QList<QPointer<QTcpSocket>> m_feeding;
    QTimer m_feed;
};

} // namespace

// Qt Test runs the private slots as tests, and a slot whose name ends in _data supplies the rows
// for the one it is named after. Each run builds its own Editor and servers, so nothing typed or
// answered in one row carries over to the next.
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
        // Blanks alone count as no host at all and get a message of their own.
        QTest::newRow("empty") << "   " << "Host is required.";
        QTest::newRow("bare ipv6") << "::1" << unusable;
        // Ports 0 and 70000 lie on either side of the usable range, 1 to 65535.
        QTest::newRow("port 0") << "10.0.0.5:0" << unusable;
        QTest::newRow("port too big") << "10.0.0.5:70000" << unusable;
    }
    void unusableAddresses()
    {
        Editor e;
        QFETCH(QString, host);
        e.verify(host);
        // Checked straight after the click with no waiting: an unusable address must be refused
        // before anything goes out on the network.
        QVERIFY(e.error()->isVisible());
        QFETCH(QString, message);
        QCOMPARE(e.error()->text(), message);
        QVERIFY(!e.child<QPushButton>("kestorConnectionEdit_save")->isEnabled());
    }

    // The ports are known only once the servers run, so the rows hold markers that the test fills
    // in: %1 for the closed port, %2 for the web server and %3 for the plain server.
    void failuresAreNamedAndNeverSwitchScheme_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("said");
        QTest::newRow("nothing listens, https typed") << "https://127.0.0.1:%1" << "Nothing answers on port %1 of 127.0.0.1.";
        QTest::newRow("nothing listens, no scheme") << "127.0.0.1:%1" << "Nothing answers on port %1 of 127.0.0.1.";
        QTest::newRow("plain HTTP server, no scheme")
            << "127.0.0.1:%3" << "127.0.0.1:%3 answered, but not over HTTPS. If this gateway serves plain HTTP on that "
                                 "port, enter http://127.0.0.1:%3";
        // The expected text stops inside the bracket because it is compared as a beginning; what
        // follows the status code is left open.
        QTest::newRow("http typed, not a gateway")
            << "http://127.0.0.1:%2" << "127.0.0.1:%2 answers HTTP, but it is not an Ostrel gateway (HTTP 404";
    }
    void failuresAreNamedAndNeverSwitchScheme()
    {
        const quint16 closed = freeTcpPort(); // nothing listens there
        // Gives a 404 page for whatever is asked, the health route included, so it is reached over
        // HTTP but does not pass for a gateway.
        FixtureHttpServer web([](const auto &) { return FixtureReply{404, "<html>not here</html>", "text/html"}; });
        // A plain HTTP server answers a TLS hello with an HTTP error at once, as the gateway's HTTP port does.
        QTcpServer plain;
        QVERIFY(plain.listen(QHostAddress::LocalHost));
        connect(&plain, &QTcpServer::newConnection, &plain, [&plain] {
            while (QTcpSocket *socket = plain.nextPendingConnection()) {
                // Whatever bytes come, a TLS hello among them, get a plain HTTP error and the
                // connection is closed.
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        QFETCH(QString, typed);
        QFETCH(QString, said);
        const auto fill = [&](QString text) {
            return text.replace(QStringLiteral("%1"), QString::number(closed))
                .replace(QStringLiteral("%2"), QString::number(web.serverPort()))
                .replace(QStringLiteral("%3"), QString::number(plain.serverPort()));
        };
        typed = fill(typed);
        said = fill(said);
        Editor e;
        e.verify(typed);
        // The 30 s are a ceiling for slow machines; the wait ends as soon as the error shows.
        QTRY_VERIFY_WITH_TIMEOUT(e.error()->isVisible(), 30000);
        QVERIFY2(e.error()->text().startsWith(said), qPrintable(e.error()->text()));
        // This is Qt's own wording for an aborted request, which tells the user nothing about the
        // address.
        QVERIFY(!e.error()->text().contains(QStringLiteral("Operation canceled")));
        QVERIFY(!e.child<QPushButton>("kestorConnectionEdit_save")->isEnabled());
        // The button has its resting text again, so the check is over and can be repeated.
        QCOMPARE(e.child<QPushButton>("kestorConnectionEdit_verify")->text(), QStringLiteral("Verify connection →"));
        // The plain HTTP server never got a request it was not meant to: no /api/status behind the user's back.
        for (const auto &request : web.seen)
            QVERIFY(request.target != QByteArray("/api/status"));
    }

    void verifyKeepsTheWindowLiveAndCancelStopsIt()
    {
        // A port that accepts connections and then says nothing: the handshake would wait its full time.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QList<QTcpSocket *> accepted;
        // The sockets are kept and never written to, so that the end of the test can ask the
        // server's side whether the connection was dropped.
        connect(&silent, &QTcpServer::newConnection, &silent, [&] {
            while (QTcpSocket *s = silent.nextPendingConnection())
                accepted << s;
        });
        Editor e;
        QElapsedTimer clicked;
        clicked.start();
        e.verify(QStringLiteral("127.0.0.1"), silent.serverPort());
        // The click returns at once (the old probe held the window for its 4 s time-out)...
        QVERIFY2(clicked.elapsed() < KestorConnectionEditDialog::kProbeMs / 2, qPrintable(QString::number(clicked.elapsed())));
        // Cancel is to interrupt a check under way, so the test first makes sure that one is
        // running.
        QVERIFY(e.dialog.isVerifying());
        QCOMPARE(e.child<QPushButton>("kestorConnectionEdit_verify")->text(), QStringLiteral("Checking…"));
        // ...the server sees the connection while the dialog is still live...
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, 30000);
        // ...and Cancel ends both the dialog and the check at once.
        e.child<QPushButton>("kestorConnectionEdit_cancel")->click();
        QCOMPARE(e.dialog.result(), int(QDialog::Rejected));
        QVERIFY(!e.dialog.isVisible());
        QVERIFY(!e.dialog.isVerifying());
        // A closed dialog alone would not show that the check stopped; the server seeing the
        // connection end does.
        QTRY_COMPARE_WITH_TIMEOUT(accepted.first()->state(), QAbstractSocket::UnconnectedState, 30000);
    }

    // A server that keeps the line just busy enough that its silence never times out: the check
    // ends at its deadline as unanswered, and Verify can be pressed again.
    void aTricklingAnswerEndsTheCheck_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QList<QByteArray>>("trickled");
        QTest::addColumn<QString>("said");
        // The health answer starts but does not finish, so the gateway is not confirmed and the
        // check fails at its deadline.
        QTest::newRow("http, health check") << false << QList<QByteArray>{"/health/ready"}
                                            << "127.0.0.1 did not answer on port %1 within 10 s.";
        // Here the health route answers in full and only the status route trickles. The empty text
        // marks the row that is expected to succeed.
        QTest::newRow("http, status") << false << QList<QByteArray>{"/api/status"} << QString();
        // The handshake succeeds before the answer stalls, so the message must tell this apart
        // from a port that does not answer.
        QTest::newRow("https, health check")
            << true << QList<QByteArray>{"/health/ready"}
            << "127.0.0.1:%1 accepted a secure connection but did not answer a request (it did not answer within 10 s).";
    }
    void aTricklingAnswerEndsTheCheck()
    {
        QFETCH(bool, tls);
        QFETCH(QList<QByteArray>, trickled);
        QFETCH(QString, said);
        QTemporaryDir dir;
        std::unique_ptr<QTcpServer> server;
        if (tls) {
            const TestCertificate cert = makeCertificate(dir, QStringLiteral("gw"), QStringLiteral("127.0.0.1"));
            auto ssl = std::make_unique<QSslServer>();
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setLocalCertificate(cert.certificate);
            config.setPrivateKey(cert.key);
            // The server asks the client for no certificate; the client's own check of the server
            // is not affected by this.
            config.setPeerVerifyMode(QSslSocket::VerifyNone);
            ssl->setSslConfiguration(config);
            server = std::move(ssl);
        } else {
            server = std::make_unique<QTcpServer>();
        }
        TricklingServer trickle(server.get(), trickled);
        QVERIFY(server->listen(QHostAddress::LocalHost));
        // The certificate is trusted when asked.
        DialogAnswerer trust({QStringLiteral("Trust && Connect")});
        Editor e;
        // The encrypted rows type no scheme, which the dialog takes as https; the plain ones have
        // to spell out http.
        e.verify(tls ? QStringLiteral("127.0.0.1") : QStringLiteral("http://127.0.0.1"), server->serverPort());
        auto *save = e.child<QPushButton>("kestorConnectionEdit_save");
        // Waits for the end of the check whatever its outcome, with room beyond the 10 s named in
        // the messages.
        QTRY_VERIFY_WITH_TIMEOUT(!e.dialog.isVerifying(), 30000);
        QCOMPARE(e.child<QPushButton>("kestorConnectionEdit_verify")->text(), QStringLiteral("Verify connection →"));
        if (said.isEmpty()) {
            // The status route's answer began with a status: the gateway was reached, and named by its host.
            QVERIFY(save->isEnabled());
            QCOMPARE(e.child<QLineEdit>("kestorConnectionEdit_name")->text(), QStringLiteral("127.0.0.1"));
            return;
        }
        QVERIFY(e.error()->isVisible());
        // The port is put in only now, since the system chose it when the server began to listen.
        said.replace(QStringLiteral("%1"), QString::number(server->serverPort()));
        QVERIFY2(e.error()->text().startsWith(said), qPrintable(e.error()->text()));
        QVERIFY(!save->isEnabled());
    }

    void verifiedGatewaySuggestsItsName_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("name");
        QTest::newRow("http typed") << "http://127.0.0.1" << 200 << QByteArray(R"({"name":"  Plant A "})") << "Plant A";
        // An error status on the status route does not undo the passed health check; with no name
        // to read, the host stands in for it.
        QTest::newRow("http typed, 404 still reached") << "http://127.0.0.1" << 404 << QByteArray("{}") << "127.0.0.1";
        // A name of blanks is no name either, and the host is suggested as it was typed, here
        // localhost and not its number.
        QTest::newRow("blank name") << "http://localhost" << 401 << QByteArray(R"({"name":"  "})") << "localhost";
        // The gateway's name may hold anything: the field and the card show one line.
        QTest::newRow("name over lines") << "http://127.0.0.1" << 200 << QByteArray(R"({"name":" Plant A \r\nB\nC\nD"})")
                                         << "Plant A";
        QTest::newRow("name over a line separator")
            << "http://127.0.0.1" << 200 << QByteArray(R"({"name":"Plant A\u2028B"})") << "Plant A";
        // A name of 20000 characters is cut to its first 200.
        QTest::newRow("very long name") << "http://127.0.0.1" << 200
                                        << QByteArray("{\"name\":\"" + QByteArray(20000, 'x') + "\"}")
                                        << QString(200, QLatin1Char('x'));
    }
    void verifiedGatewaySuggestsItsName()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // The health route says ready whatever the row holds, so the row's status and body reach
        // the dialog through the status request.
        FixtureHttpServer gw([&](const ostrel::test::FixtureRequest &request) {
            if (request.target == "/health/ready")
                return FixtureReply{200, R"({"status":"ready"})"};
            return FixtureReply{status, body};
        });
        Editor e;
        QFETCH(QString, typed);
        e.verify(typed, gw.serverPort());
        auto *save = e.child<QPushButton>("kestorConnectionEdit_save");
        QTRY_VERIFY_WITH_TIMEOUT(save->isEnabled(), 30000);
        // The name comes from the status route, asked after the health check; a request added
        // after it would fail this line.
        QCOMPARE(gw.seen.last().target, QByteArray("/api/status"));
        QFETCH(QString, name);
        QCOMPARE(e.child<QLineEdit>("kestorConnectionEdit_name")->text(), name);
        const QString host = typed.contains(QLatin1String("localhost")) ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1");
        QCOMPARE(e.dialog.baseUrl(), QStringLiteral("http://%1:%2").arg(host).arg(gw.serverPort()));
        // The name is where the user types next, and Enter saves.
        QCOMPARE(e.dialog.focusWidget(), e.child<QLineEdit>("kestorConnectionEdit_name"));
        QVERIFY(save->isDefault());
        save->click();
        QCOMPARE(e.dialog.result(), int(QDialog::Accepted));
        const KestorConnection c = e.dialog.connection();
        QCOMPARE(c.url, e.dialog.baseUrl());
        QCOMPARE(c.id.size(), 36);
        // Whoever adds a connection should therefore call connection() once and keep the result,
        // or the ids will differ.
        QVERIFY(c.id != e.dialog.connection().id); // Add mode makes a fresh id per call
    }

    // Cancel with an edited connection asks over the dialog without a loop of its own, once
    // however often it comes; Keep editing keeps the edit, Discard closes.
    void discardQuestionWaitsForNothing()
    {
        // An existing connection, so that changing its name below leaves something to discard.
        Editor e(KestorConnection{QStringLiteral("id-1"), QStringLiteral("Old"), QStringLiteral("https://a:8443"),
                                  QStringLiteral("P")});
        QVERIFY(QTest::qWaitForWindowExposed(&e.dialog, 30000));
        auto *name = e.child<QLineEdit>("kestorConnectionEdit_name");
        auto *cancel = e.child<QPushButton>("kestorConnectionEdit_cancel");
        name->setText(QStringLiteral("New"));
        // Looked up afresh at each use, because the second question is a new box and not the first
        // one shown again.
        const auto question = [&e] { return tessantest::shownBox(&e.dialog, QStringLiteral("discardConnectionBox")); };
        cancel->click();
        // Turns null when the box is deleted, which the wait further down relies on.
        QPointer<QMessageBox> box = question();
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Discard your changes?"));
        // A second request to close while the question is open must not stack another box on it.
        e.dialog.reject();
        QCOMPARE(e.dialog.findChildren<QMessageBox *>(QStringLiteral("discardConnectionBox")).size(), 1);
        tessantest::pressButton(box, QStringLiteral("Keep editing"));
        QVERIFY(e.dialog.isVisible());
        QCOMPARE(name->text(), QStringLiteral("New"));
        // The answered box is deleted a little later; waiting for that keeps the next lookup from
        // finding the old one.
        QTRY_VERIFY_WITH_TIMEOUT(!box, 30000);
        // Escape must ask the same question as the Cancel button, since the edit is still unsaved.
        QTest::keyClick(&e.dialog, Qt::Key_Escape);
        box = question();
        QVERIFY(box);
        tessantest::pressButton(box, QStringLiteral("Discard"));
        QVERIFY(!e.dialog.isVisible());
        QCOMPARE(e.dialog.result(), int(QDialog::Rejected));
    }

    void editModeKeepsIdAndNormalisesUrl()
    {
        Editor e(KestorConnection{QStringLiteral("id-1"), QStringLiteral("Old"), QStringLiteral("https://a:8443"),
                                  QStringLiteral("P")});
        auto *name = e.child<QLineEdit>("kestorConnectionEdit_name");
        auto *url = e.child<QLineEdit>("kestorConnectionEdit_url");
        auto *save = e.child<QPushButton>("kestorConnectionEdit_save");
        // The refused saves below leave the dialog open with its fields, so one Editor goes
        // through them in turn: blank name, empty URL, then a URL with an unusable port.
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
        // Unlike the name and the URL, the project may be empty.
        e.child<QLineEdit>("kestorConnectionEdit_project")->clear();
        save->click();
        QCOMPARE(e.dialog.result(), int(QDialog::Accepted));
        const KestorConnection c = e.dialog.connection();
        // The id has to survive the edit, as it ties the result to the saved entry.
        QCOMPARE(c.id, QStringLiteral("id-1"));
        QCOMPARE(c.name, QStringLiteral("New"));
        QCOMPARE(c.url, QStringLiteral("https://10.0.0.5:9443"));
        QCOMPARE(c.project, QString());
    }
};

// Adds the class name and a function creating the object to shellTests() before main runs; without
// this line the class compiles but is not in that list.
SHELL_TEST(TestConnectionEditor)

} // namespace connectioneditor
#include "TestConnectionEditor.moc"
