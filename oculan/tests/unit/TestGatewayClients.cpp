#include "HeldThreadPool.h"
#include "KioskFixture.h"
#include "TestRegistry.h"

#include "BootScreen.h"
#include "GatewayClients.h"
#include "ProjectLogo.h"
#include "ViewEditDialog.h"
#include "ostrel/trust/KestorTlsTrust.h"
#include "ostrel/trust/PinStore.h"
#include "ostrel/theme/OstrelTheme.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>
#include <QThreadPool>
#include <QTimer>

#include <memory>
#include <thread>

namespace gatewayclients {

using namespace ostrel::oculan;
using ostrel::shell::GatewayHealth;

namespace {

// Answers with a status and headers and then a body that never ends: a trickle that keeps the
// line just busy enough, or a flood (that turns to a trickle after 64 MiB, so an unbounded
// reader cannot take the machine's memory). Paths given a whole answer get that instead.
class EndlessAnswer : public QObject
{
public:
    explicit EndlessAnswer(bool flood, QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain")
        : m_flood(flood)
        , m_head(std::move(head))
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (socket->property("answered").toBool())
                        return;
                    const QByteArray request = socket->property("request").toByteArray() + socket->readAll();
                    socket->setProperty("request", request);
                    if (!request.contains("\r\n\r\n"))
                        return;
                    const QByteArray path = request.split(' ').value(1);
                    for (const auto &[wholePath, whole] : std::as_const(m_whole)) {
                        if (path == wholePath) {
                            socket->write(whole);
                            socket->disconnectFromHost();
                            return;
                        }
                    }
                    socket->setProperty("answered", true);
                    socket->write(m_head + "\r\nConnection: close\r\n\r\n");
                });
                m_sockets.append(socket);
            }
        });
        connect(&m_feed, &QTimer::timeout, this, [this] {
            const bool flooding = m_flood && m_sent < (qint64(64) << 20);
            for (QTcpSocket *socket : std::as_const(m_sockets)) {
                if (!socket || !socket->property("answered").toBool() || socket->bytesToWrite() > (1 << 20))
                    continue;
                m_sent += socket->write(flooding ? QByteArray(64 * 1024, 'x') : QByteArray("x"));
            }
            m_feed.setInterval(flooding ? 0 : 200);
        });
        m_feed.start(flood ? 0 : 200);
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }
    void answerWhole(const QByteArray &path, const QByteArray &json)
    {
        answerRaw(path, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            QByteArray::number(json.size()) + "\r\nConnection: close\r\n\r\n" + json);
    }
    void answerRaw(const QByteArray &path, const QByteArray &answer) { m_whole.append({path, answer}); }

private:
    QTcpServer m_server;
    QTimer m_feed;
    QList<QPointer<QTcpSocket>> m_sockets;
    QList<std::pair<QByteArray, QByteArray>> m_whole;
    bool m_flood = false;
    QByteArray m_head;
    qint64 m_sent = 0;
};

// Short enough that a test never waits out the product's own limits, long enough for a
// loopback answer to start.
constexpr int kTestDeadlineMs = 300;
// Longer than any test waits: only the body cap can end the exchange.
constexpr int kNoDeadlineMs = 10 * 60 * 1000;

QByteArray pictureBytes(const QSize &size, const char *format)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The bytes as a gzip member, as an .svgz file holds them.
QByteArray gzipped(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    crc = ~crc;
    // qCompress gives a length, a zlib header, the deflate stream and a checksum: the stream alone is kept.
    const QByteArray zlib = qCompress(bytes, 9);
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff", 10);
    out += zlib.mid(6, zlib.size() - 10);
    for (const quint32 v : {crc, quint32(bytes.size())}) {
        for (int k = 0; k < 4; ++k)
            out += char((v >> (8 * k)) & 0xff);
    }
    return out;
}

const QByteArray kSvgLogo = R"(<svg xmlns="http://www.w3.org/2000/svg" width="90" height="30"><rect width="90" height="30" fill="#1a6"/></svg>)";

// An SVG logo that draws the pictures at the given addresses; "@FILE@" stands for a picture on this machine.
QByteArray svgDrawing(const QList<QByteArray> &hrefs, const QByteArray &attribute = "xlink:href")
{
    QByteArray svg = R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="90" height="30">)"
                     R"(<defs><rect id="r" width="90" height="30" fill="#1a6"/></defs><use xlink:href="#r"/>)";
    for (const QByteArray &href : hrefs)
        svg += "<image width=\"30\" height=\"30\" " + attribute + "=\"" + href + "\"/>";
    return svg + "</svg>";
}

QByteArray dataUrl(const QByteArray &type, const QByteArray &bytes)
{
    return "data:" + type + ";base64," + bytes.toBase64();
}

QByteArray greyPng(const QSize &size)
{
    QImage image(size, QImage::Format_Grayscale8);
    image.fill(128);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

class TestGatewayClients : public QObject
{
    Q_OBJECT

private slots:
    void projectDocumentGivesBrandAndKioskSettings_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("brandKit");
        QTest::addColumn<int>("theme");
        QTest::addColumn<QString>("logo");
        QTest::addColumn<bool>("arrow");
        QTest::addColumn<QString>("problem");
        QTest::newRow("full") << QByteArray(R"({"brandKit": {"chromeTheme": " Night ", "logo": "plant logo.svg"}, "oculan": {"showExitArrow": false}})")
                              << true << 1 << "plant logo.svg" << false << QString();
        QTest::newRow("folder in logo") << QByteArray(R"({"brandKit": {"logo": "../secrets.png"}})") << true << -1 << QString() << true << QString();
        QTest::newRow("dot first") << QByteArray(R"({"brandKit": {"logo": ".hidden.png"}})") << true << -1 << QString() << true << QString();
        QTest::newRow("bitmap") << QByteArray(R"({"brandKit": {"logo": "logo.bmp", "chromeTheme": 3}})") << true << -1 << QString() << true << QString();
        QTest::newRow("arrow text") << QByteArray(R"({"oculan": {"showExitArrow": "no"}})") << false << -1 << QString() << true
                                    << "\"oculan.showExitArrow\" is not true or false";
        QTest::newRow("oculan null") << QByteArray(R"({"oculan": null})") << false << -1 << QString() << true
                                     << "\"oculan\" is null, not an object";
        QTest::newRow("not json") << QByteArray("<html>") << false << -1 << QString() << true
                                  << "the project document is not a JSON object";
    }

    void projectDocumentGivesBrandAndKioskSettings()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, problem);
        const ProjectBrand brand = parseProjectBrand(body);
        const OculanProjectSettings settings = parseOculanProjectSettings(body);
        QTEST(brand.hasBrandKit, "brandKit");
        QTEST(brand.chromeTheme ? int(*brand.chromeTheme) : -1, "theme");
        QTEST(brand.logo, "logo");
        QTEST(settings.showExitArrow, "arrow");
        QCOMPARE(settings.problem, problem);
        QCOMPARE(settings.problemContent.isEmpty(), problem.isEmpty());
    }

    // The document is read again every minute: bad kiosk settings are warned about once, and
    // again only when their content changes or they come back after good ones.
    void badKioskSettingsAreWarnedAboutOncePerContent()
    {
        KioskGateway gateway;
        gateway.setProjects(R"([{"name": "Bad", "oculan": {"showExitArrow": "no"}},
                                {"name": "Other", "oculan": {"showExitArrow": "off"}},
                                {"name": "Good", "oculan": {"showExitArrow": false}}])");
        QVERIFY(gateway.start());
        ProjectBrandClient brand;
        QSignalSpy settings(&brand, &ProjectBrandClient::oculanSettingsResolved);
        const QString warning =
            QStringLiteral("[Oculan] Ignoring the project's exit arrow setting (\"oculan.showExitArrow\" is not true or false); "
                           "showing the exit arrow.");
        QTest::failOnWarning(QRegularExpression(QStringLiteral("exit arrow setting")));
        const struct {
            const char *project;
            bool warned;
        } reads[] = {{"Bad", true}, {"Bad", false}, {"Bad", false}, {"Other", true}, {"Good", false}, {"Other", true}};
        for (const auto &read : reads) {
            if (read.warned)
                QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
            const qsizetype before = settings.size();
            brand.fetch(gateway.httpUrl(), QString::fromLatin1(read.project), false);
            QVERIFY(waitFor([&] { return !brand.isPending(); }, 30000));
            QCOMPARE(settings.size(), before + 1);
        }
    }

    // A logo of a megabyte may unpack to gigabytes: only the kinds its name allows are read, a
    // raster one only up to a size far above any slot, and an SVG only as written.
    void logoIsTakenOnlyWithinWhatALogoNeeds_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("usable");
        QTest::newRow("png") << pictureBytes({300, 100}, "PNG") << true;
        QTest::newRow("jpeg") << pictureBytes({300, 100}, "JPEG") << true;
        QTest::newRow("svg") << kSvgLogo << true;
        QTest::newRow("png at the side limit") << pictureBytes({4096, 8}, "PNG") << true;
        QTest::newRow("png wider than any slot") << pictureBytes({4097, 8}, "PNG") << false;
        QTest::newRow("png higher than any slot") << pictureBytes({8, 30000}, "PNG") << false;
        QTest::newRow("tiff") << pictureBytes({300, 100}, "TIFF") << false;
        QTest::newRow("compressed svg") << gzipped(kSvgLogo) << false;
        QTest::newRow("neither") << QByteArray("not a picture") << false;
        QTest::newRow("svg with its picture inside") << svgDrawing({dataUrl("image/png", pictureBytes({30, 30}, "PNG"))}) << true;
        // The renderer reads any other address as a file of this machine, a pipe there for good.
        QTest::newRow("svg drawing a file of this machine") << svgDrawing({"@FILE@"}) << false;
        QTest::newRow("svg drawing a file, plain href") << svgDrawing({"@FILE@"}, "href") << false;
        QTest::newRow("svg drawing a resource") << svgDrawing({":/oculan/brand/ostrel-oculan.png"}) << false;
        QTest::newRow("svg holding a picture past the bound") << svgDrawing({dataUrl("image/png", pictureBytes({4097, 8}, "PNG"))}) << false;
        const QByteArray large = dataUrl("image/png", greyPng({4096, 4096}));
        QTest::newRow("svg holding one large picture") << svgDrawing({large}) << true;
        QTest::newRow("svg holding pictures past the bound together") << svgDrawing({large, large}) << false;
        QTest::newRow("svg holding a picture of another kind") << svgDrawing({dataUrl("image/tiff", pictureBytes({30, 30}, "TIFF"))}) << false;
    }

    void logoIsTakenOnlyWithinWhatALogoNeeds()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, usable);
        QVERIFY(!bytes.isEmpty());
        QTemporaryDir here;
        const QString file = here.filePath(QStringLiteral("picture.png"));
        QVERIFY(QImage::fromData(pictureBytes({30, 30}, "PNG")).save(file));
        bytes.replace("@FILE@", QFile::encodeName(file));
        QVERIFY(bytes.size() <= kMaxLogoBytes);
        // Decoded as the shell has it decoded for the boot screen, the gateway's logo and the
        // cached one alike.
        const DecodedLogo logo = decodeLogoLater(bytes, kBootLogoSize).result();
        QCOMPARE(!logo.isNull(), usable);
        StartupScreen boot;
        QCOMPARE(boot.showProjectLogo(logo), usable);
        QCOMPARE(boot.showsProjectLogo(), usable);
    }

    void probeCountsATlsAnswerOnlyWithThePinnedCertificate()
    {
        KioskGateway gateway;
        QVERIFY(gateway.start());
        GatewayProbeClient probe;
        QSignalSpy results(&probe, &GatewayProbeClient::result);
        QSignalSpy untrusted(&probe, &GatewayProbeClient::untrustedCertificate);
        probe.probeReady(QUrl(QStringLiteral("https://")));
        QCOMPARE(results.size(), 1);
        QCOMPARE(results[0][0].value<GatewayHealth>(), GatewayHealth::Offline);

        probe.probeReady(gateway.httpUrl());
        QVERIFY(results.wait(30000));
        QCOMPARE(results.last()[0].value<GatewayHealth>(), GatewayHealth::Online);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[KestorTlsTrust\\] Rejecting TLS connection to")));
        probe.probeReady(gateway.httpsUrl());
        QVERIFY(results.wait(30000));
        QCOMPARE(results.last()[0].value<GatewayHealth>(), GatewayHealth::Offline);
        QCOMPARE(untrusted.size(), 1);
        const QSslCertificate certificate = untrusted[0][0].value<QSslCertificate>();
        QVERIFY(!certificate.isNull());

        ostrel::tessan::KestorTlsTrust::pin(gateway.httpsUrl(), certificate);
        probe.probeReady(gateway.httpsUrl());
        QVERIFY(results.wait(30000));
        QCOMPARE(results.last()[0].value<GatewayHealth>(), GatewayHealth::Online);
        QCOMPARE(untrusted.size(), 1);
    }

    // A pinned certificate counts as the gateway only when the pin rule lets the request through:
    // a privately issued one sent with its authority's does; one the rule refuses (not valid yet)
    // is no live gateway, and no untrusted certificate either, since trusting it again changes nothing.
    void probeTakesAPinnedCertificateByThePinRule_data()
    {
        QTest::addColumn<bool>("issued");
        QTest::addColumn<bool>("online");
        QTest::newRow("privately issued chain") << true << true;
        QTest::newRow("pinned, not valid yet") << false << false;
    }

    void probeTakesAPinnedCertificateByThePinRule()
    {
        QFETCH(bool, issued);
        QFETCH(bool, online);
        QTemporaryDir dir;
        const TestCertificate authority = makeCertificate(dir, QStringLiteral("authority"), QStringLiteral("Plant CA"));
        const TestCertificate served =
            issued ? makeIssuedCertificate(dir, QStringLiteral("gateway"), authority)
                   : makeCertificate(dir, QStringLiteral("gateway"), QStringLiteral("127.0.0.1"),
                                     {QStringLiteral("-not_before"), QStringLiteral("20990101000000Z"),
                                      QStringLiteral("-not_after"), QStringLiteral("21000101000000Z")});
        QVERIFY(!served.certificate.isNull());
        KioskGateway gateway;
        gateway.serve(served);
        QVERIFY(gateway.start());
        ostrel::tessan::KestorTlsTrust::pin(gateway.httpsUrl(), served.certificate);

        GatewayProbeClient probe;
        QSignalSpy results(&probe, &GatewayProbeClient::result);
        QSignalSpy untrusted(&probe, &GatewayProbeClient::untrustedCertificate);
        if (!online)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[KestorTlsTrust\\] Rejecting TLS connection to")));
        probe.probeReady(gateway.httpsUrl());
        QVERIFY(results.wait(30000));
        QCOMPARE(results.last()[0].value<GatewayHealth>(), online ? GatewayHealth::Online : GatewayHealth::Offline);
        QCOMPARE(untrusted.size(), 0);
    }

    // The kiosk's first request to a gateway whose certificate is pinned checks the pin though the
    // settings holding it answer late: it waits for them, within the wait, and goes on. When they
    // do not answer at all, the request is refused, never sent unchecked.
    void firstRequestWaitsForThePinsAndNeverGoesUnchecked_data()
    {
        QTest::addColumn<bool>("stuck");
        QTest::newRow("pins read late") << false;
        QTest::newRow("pins never read") << true;
    }

    void firstRequestWaitsForThePinsAndNeverGoesUnchecked()
    {
        QFETCH(bool, stuck);
        namespace Trust = ostrel::tessan::KestorTlsTrust;
        KioskGateway gateway;
        gateway.setProjects(QByteArrayLiteral("[{\"name\":\"Line 1\",\"screenCount\":1}]"));
        QVERIFY(gateway.start());
        const QUrl url = gateway.httpsUrl();
        const QSslCertificate certificate = Trust::probeCertificate(url.host(), quint16(url.port()), 30000);
        QVERIFY(!certificate.isNull());
        Trust::pin(url, certificate);
        auto reached = std::make_shared<QSemaphore>(0);
        auto gate = std::make_shared<QSemaphore>(0);
        const auto restore = qScopeGuard([gate] {
            gate->release(1000);
            Trust::setPinStoreForTest({});
        });
        Trust::setPinStoreForTest(
            [reached, gate] {
                reached->release();
                gate->acquire();
                gate->release();
                return ostrel::tessan::settingsStore();
            },
            stuck ? 500 : 120000);
        std::thread late;
        if (stuck) {
            QTest::ignoreMessage(QtWarningMsg, "[KestorTlsTrust] The certificate pins did not come within 0.5 s; deciding "
                                               "on the pins read before, trusting none not read.");
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[KestorTlsTrust\\] Rejecting TLS connection to")));
        } else {
            // Let go only once the read is under way on the pins' worker.
            late = std::thread([reached, gate] {
                reached->acquire();
                gate->release();
            });
        }
        ProjectListClient list;
        QSignalSpy listed(&list, &ProjectListClient::succeeded);
        QSignalSpy failed(&list, &ProjectListClient::failed);
        list.fetch(url);
        QVERIFY(waitFor([&] { return listed.size() + failed.size() > 0; }, 60000));
        if (late.joinable())
            late.join();
        QCOMPARE(listed.size(), stuck ? 0 : 1);
        QCOMPARE(failed.size(), stuck ? 1 : 0);
        if (!stuck)
            QCOMPARE(listed[0][0].value<QList<ProjectSummary>>().value(0).name, QStringLiteral("Line 1"));
    }

    void probeEndsWhenTheAnswerNeverDoes_data()
    {
        QTest::addColumn<bool>("flood");
        QTest::newRow("trickle ended by the deadline") << false;
        QTest::newRow("flood ended by the body cap") << true;
    }

    void probeEndsWhenTheAnswerNeverDoes()
    {
        QFETCH(bool, flood);
        EndlessAnswer answer(flood);
        QVERIFY(answer.listen());
        GatewayProbeClient probe;
        probe.setDeadline(flood ? kNoDeadlineMs : kTestDeadlineMs);
        QSignalSpy results(&probe, &GatewayProbeClient::result);
        probe.probeReady(answer.url());
        QVERIFY(probe.isBusy());
        QVERIFY(results.wait(30000));
        QCOMPARE(results.size(), 1);
        // The probe goes by the status that came; the endless body changes nothing about it.
        QCOMPARE(results[0][0].value<GatewayHealth>(), GatewayHealth::Online);
        QVERIFY(!probe.isBusy());
        // Free again: the next probe is really sent.
        probe.probeReady(answer.url());
        QVERIFY(probe.isBusy());
    }

    // A pending page check or project read sends nothing new, so a trickling answer must end too,
    // with what the answer said so far and nothing taken from half a body.
    void pageCheckAndProjectReadEndWhenTheAnswerNeverDoes_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("status");
        QTest::newRow("page check") << "page" << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/html") << 200;
        QTest::newRow("page check refused")
            << "page" << QByteArray("HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain") << 503;
        QTest::newRow("project document") << "document" << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json") << 0;
        QTest::newRow("project logo") << "logo" << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: image/png") << 0;
        QTest::newRow("project list") << "list" << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json") << 0;
    }

    void pageCheckAndProjectReadEndWhenTheAnswerNeverDoes()
    {
        QFETCH(QString, what);
        QFETCH(QByteArray, head);
        QFETCH(int, status);
        EndlessAnswer answer(false, head);
        if (what == QLatin1String("logo"))
            answer.answerWhole("/api/projects/Line%201", R"({"brandKit": {"logo": "logo.png"}})");
        QVERIFY(answer.listen());
        if (what == QLatin1String("page")) {
            QTest::failOnWarning(QRegularExpression(QStringLiteral("device not open")));
            HmiPageClient check;
            check.setDeadline(kTestDeadlineMs);
            QSignalSpy checked(&check, &HmiPageClient::result);
            check.check(answer.url());
            QVERIFY(check.isBusy());
            QVERIFY(checked.wait(30000));
            QCOMPARE(checked.size(), 1);
            QCOMPARE(checked[0][0].toInt(), status);
            const QString reason = checked[0][1].toString();
            // A refusal is named even when its words never finished; any other answer has none.
            QCOMPARE(reason.isEmpty(), !isHmiRefusal(status));
            QVERIFY2(!reason.contains(QLatin1Char('\n')) && reason.size() <= 160, qPrintable(reason));
            QVERIFY(!check.isBusy());
            return;
        }
        if (what == QLatin1String("list")) {
            // The edit dialog shows "Loading projects…" until the list ends, one way or the other.
            ProjectListClient list;
            list.setDeadline(kTestDeadlineMs);
            QSignalSpy failed(&list, &ProjectListClient::failed);
            QSignalSpy listed(&list, &ProjectListClient::succeeded);
            list.fetch(answer.url());
            QVERIFY(list.isPending());
            QVERIFY(failed.wait(30000));
            QCOMPARE(failed.size(), 1);
            QCOMPARE(listed.size(), 0);
            QVERIFY(!list.isPending());
            return;
        }
        ProjectBrandClient brand;
        brand.setDeadline(kTestDeadlineMs);
        QSignalSpy failed(&brand, &ProjectBrandClient::failed);
        QSignalSpy resolved(&brand, &ProjectBrandClient::brandResolved);
        QSignalSpy settings(&brand, &ProjectBrandClient::oculanSettingsResolved);
        QSignalSpy logo(&brand, &ProjectBrandClient::logoLoaded);
        brand.fetch(answer.url(), QStringLiteral("Line 1"), true);
        QVERIFY(brand.isPending());
        if (what == QLatin1String("document")) {
            QVERIFY(failed.wait(30000));
            // Half a document is no document: no brand and no kiosk settings come of it.
            QCOMPARE(resolved.size(), 0);
            QCOMPARE(settings.size(), 0);
        } else {
            QVERIFY(waitFor([&] { return !brand.isPending(); }, 30000));
            QCOMPARE(resolved.size(), 1);
            QCOMPARE(resolved[0][0].value<ProjectBrand>().logo, QStringLiteral("logo.png"));
            // A logo that never finished is dropped, not shown in part.
            QCOMPARE(failed.size(), 0);
        }
        QCOMPARE(logo.size(), 0);
        QVERIFY(!brand.isPending());
    }

    // What a gateway says when it refuses the list is its own text: the edit dialog shows it as
    // written and cut short, never as markup.
    void projectListRefusalShowsAsWritten_data()
    {
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("markup") << QByteArray("<b>Call</b> <a href=x>the control room</a>");
        QTest::newRow("long") << QByteArray(6000, 'w');
    }

    void projectListRefusalShowsAsWritten()
    {
        QFETCH(QByteArray, reason);
        EndlessAnswer answer(false);
        answer.answerRaw("/api/projects", "HTTP/1.1 500 " + reason + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        QVERIFY(answer.listen());
        ViewEditDialog dialog(OculanView{});
        dialog.gatewayField()->setText(answer.url().toString());
        dialog.loadProjects();
        QVERIFY(waitFor([&] { return dialog.projectArea()->currentIndex() == 3; }, 30000));
        const QLabel *label = dialog.messageLabel();
        const QString text = label->text();
        const bool markup = label->textFormat() == Qt::RichText ||
                            (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
        const QString shown = markup ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
        QVERIFY2(shown.startsWith(QStringLiteral("Could not reach 127.0.0.1")), qPrintable(shown));
        QVERIFY2(shown.contains(QString::fromLatin1(reason.left(400))), qPrintable(shown));
        QVERIFY2(shown.size() < 1000, qPrintable(QString::number(shown.size())));
    }

    // A list past the cap is cut off and said to be too large, not to have timed out.
    void aProjectListTooLargeIsNamedSo()
    {
        EndlessAnswer answer(false);
        answer.answerRaw("/api/projects", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                                              + QByteArray::number(kMaxProjectListBytes + 1) + "\r\n\r\n[");
        QVERIFY(answer.listen());
        ProjectListClient list;
        QSignalSpy failed(&list, &ProjectListClient::failed);
        list.fetch(answer.url());
        QVERIFY(failed.wait(30000));
        QCOMPARE(failed.last()[0].toString(), QStringLiteral("127.0.0.1 sent a project list too large to show."));
    }

    // A description of megabytes would be laid out on every repaint of its row: it is cut. A name
    // is the project's key in the view and in every URL, so one past the bound is left out, not cut.
    void projectDescriptionIsCutOverlongNameLeftOut()
    {
        const QString longest = QString(kMaxProjectNameChars, QLatin1Char('n'));
        const QString description = QString(4000000, QLatin1Char('d'));
        EndlessAnswer answer(false);
        answer.answerWhole("/api/projects",
                           QJsonDocument(QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Line ") + QString(200000, QLatin1Char('n'))}},
                                                    QJsonObject{{QStringLiteral("name"), longest + QLatin1Char('n')}},
                                                    QJsonObject{{QStringLiteral("name"), QStringLiteral("Line 1")},
                                                                {QStringLiteral("description"), description},
                                                                {QStringLiteral("screenCount"), 2}},
                                                    QJsonObject{{QStringLiteral("name"), longest}}})
                               .toJson(QJsonDocument::Compact));
        QVERIFY(answer.listen());
        ProjectListClient list;
        QSignalSpy listed(&list, &ProjectListClient::succeeded);
        list.fetch(answer.url());
        QVERIFY(listed.wait(30000));
        const auto projects = listed.last()[0].value<QList<ProjectSummary>>();
        QCOMPARE(projects.size(), 2);
        QCOMPARE(projects[0].name, QStringLiteral("Line 1"));
        QCOMPARE(projects[0].description, description.left(kMaxProjectDescriptionChars));
        QCOMPARE(projects[0].screenCount, 2);
        QCOMPARE(projects[1].name, longest);
    }

    // The document, megabytes read again every minute, is parsed on the pool while the kiosk
    // stays live; one still being parsed when the next is asked for is dropped.
    void projectDocumentIsReadOffTheGuiThreadLatestOnly()
    {
        EndlessAnswer answer(false);
        answer.answerWhole("/api/projects/A", R"({"brandKit": {"chromeTheme": "night"}, "oculan": {"showExitArrow": false}})");
        answer.answerWhole("/api/projects/B", R"({"brandKit": {"chromeTheme": "daylight"}})");
        QVERIFY(answer.listen());
        ProjectBrandClient brand;
        QSignalSpy failed(&brand, &ProjectBrandClient::failed);
        QSignalSpy resolved(&brand, &ProjectBrandClient::brandResolved);
        QSignalSpy settings(&brand, &ProjectBrandClient::oculanSettingsResolved);
        auto *manager = brand.findChild<QNetworkAccessManager *>();
        QVERIFY(manager);
        QSignalSpy arrived(manager, &QNetworkAccessManager::finished);
        {
            PoolHold pool(ProjectBrandClient::documentReader());
            pool.hold();
            brand.fetch(answer.url(), QStringLiteral("A"), false);
            QVERIFY(arrived.wait(30000));
            // In, but held on the pool: nothing said yet, and still pending for the shell.
            QCOMPARE(resolved.size(), 0);
            QCOMPARE(settings.size(), 0);
            QVERIFY(brand.isPending());
            brand.fetch(answer.url(), QStringLiteral("B"), false);
            QVERIFY(arrived.wait(30000));
            QCOMPARE(resolved.size(), 0);
        }
        QVERIFY(waitFor([&] { return !brand.isPending(); }, 30000));
        QVERIFY(waitFor([&] { return ProjectBrandClient::documentReader()->activeThreadCount() == 0; }, 30000));
        QCoreApplication::processEvents();
        QCOMPARE(failed.size(), 0);
        QCOMPARE(resolved.size(), 1);
        const ProjectBrand got = resolved[0][0].value<ProjectBrand>();
        QVERIFY(got.chromeTheme);
        QCOMPARE(*got.chromeTheme, ostrel::tessan::OstrelTheme::Daylight);
        QCOMPARE(settings.size(), 1);
        QCOMPARE(settings[0][0].value<OculanProjectSettings>().showExitArrow, true);
    }

    // A gateway's list of thousands is read off the GUI thread and laid out only so far; the
    // project field reaches the rest, typed in or stored with an edited view.
    void aLongProjectListIsReadOffTheGuiThreadAndBounded()
    {
        constexpr int kProjects = 1500;
        const auto nameOf = [](int i) { return QStringLiteral("Project %1").arg(i, 4, 10, QLatin1Char('0')); };
        QJsonArray list;
        for (int i = 0; i < kProjects; ++i)
            list.append(QJsonObject{{QStringLiteral("name"), nameOf(i)}, {QStringLiteral("screenCount"), 1}});
        EndlessAnswer answer(false);
        answer.answerWhole("/api/projects", QJsonDocument(list).toJson(QJsonDocument::Compact));
        QVERIFY(answer.listen());
        const auto listed = [](const ViewEditDialog &dialog) {
            QStringList names;
            for (int i = 0; i < dialog.projectList()->count(); ++i)
                names << dialog.projectList()->item(i)->text();
            return names;
        };
        const auto note = [](qsizetype n) { return QStringLiteral("…and %1 more not shown").arg(n); };
        const qsizetype max = ViewEditDialog::kMaxListedProjects;

        ViewEditDialog dialog(OculanView{});
        dialog.gatewayField()->setText(answer.url().toString());
        {
            PoolHold pool;
            pool.hold();
            auto *manager = dialog.findChild<QNetworkAccessManager *>();
            QVERIFY(manager);
            QSignalSpy arrived(manager, &QNetworkAccessManager::finished);
            dialog.loadProjects();
            QVERIFY(arrived.wait(30000));
            // The answer is in, and read on the pool, which the test holds: the dialog is still live and waiting.
            QCOMPARE(dialog.projectArea()->currentIndex(), 1);
            QCOMPARE(dialog.projectList()->count(), 0);
        }
        QVERIFY(waitFor([&] { return dialog.projectArea()->currentIndex() == 2; }, 30000));
        QStringList names = listed(dialog);
        QCOMPARE(names.size(), max + 1);
        QCOMPARE(names.first(), nameOf(0));
        QCOMPARE(names.at(max - 1), nameOf(int(max) - 1));
        QCOMPARE(names.last(), note(kProjects - max));
        QCOMPARE(dialog.projectList()->item(int(max))->flags(), Qt::NoItemFlags);
        QCOMPARE(dialog.projectArea()->height(), 5 * 46 + 2);

        // Typed: the rows come from the whole list, and the name typed whole is picked.
        struct Typed {
            QString text;
            QStringList first;
            qsizetype rows;
            QString current;
        };
        const QList<Typed> cases{
            {nameOf(1499), {nameOf(1499)}, 1, nameOf(1499)},
            {QStringLiteral("project 14"), {nameOf(1400), nameOf(1401)}, 100, QString()},
            // 0000 to 0999: the first 500 of them, then the note for the rest.
            {QStringLiteral("Project 0"), {nameOf(0)}, max + 1, QString()},
            {QStringLiteral("Nowhere"), {}, 0, QString()},
        };
        for (const Typed &c : cases) {
            dialog.projectField()->clear();
            QTest::keyClicks(dialog.projectField(), c.text);
            names = listed(dialog);
            QVERIFY2(names.size() == c.rows, qPrintable(c.text + QStringLiteral(": ") + QString::number(names.size())));
            QCOMPARE(names.mid(0, c.first.size()), c.first);
            if (c.rows > max)
                QCOMPARE(names.last(), note(1000 - max));
            QListWidgetItem *current = dialog.projectList()->currentItem();
            QCOMPARE(current ? current->text() : QString(), c.current);
            QCOMPARE(dialog.projectField()->text(), c.text);
        }

        // An edited view whose project is past the first rows opens with it picked.
        OculanView stored;
        stored.id = QStringLiteral("v");
        stored.url = answer.url().toString();
        stored.project = nameOf(1234);
        ViewEditDialog edit(stored);
        QVERIFY(waitFor([&] { return edit.projectArea()->currentIndex() == 2; }, 30000));
        QVERIFY(edit.projectList()->currentItem());
        QCOMPARE(edit.projectList()->currentItem()->text(), nameOf(1234));
        QCOMPARE(edit.projectField()->text(), nameOf(1234));
    }

    void projectListAndDocumentComeFromTheGateway()
    {
        KioskGateway gateway;
        ProjectListClient list;
        QSignalSpy failed(&list, &ProjectListClient::failed);
        list.fetch(QUrl());
        QCOMPARE(failed.last()[0].toString(), QStringLiteral("Enter a gateway address first."));
        list.fetch(gateway.httpUrl()); // not started
        QVERIFY(failed.wait(30000));
        QVERIFY2(failed.last()[0].toString().startsWith(QStringLiteral("Could not reach 127.0.0.1")),
                 qPrintable(failed.last()[0].toString()));

        QVERIFY(gateway.start());
        QSignalSpy listed(&list, &ProjectListClient::succeeded);
        list.fetch(gateway.httpUrl());
        QVERIFY(listed.wait(30000) || !failed.isEmpty());
        QCOMPARE(listed.size(), 1);

        ProjectBrandClient brand;
        QSignalSpy brandFailed(&brand, &ProjectBrandClient::failed);
        brand.fetch(gateway.httpUrl(), QString(), true);
        QCOMPARE(brandFailed.size(), 1);
        QSignalSpy resolved(&brand, &ProjectBrandClient::oculanSettingsResolved);
        brand.fetch(gateway.httpUrl(), QStringLiteral("No such project"), true);
        QVERIFY(brand.isPending());
        QVERIFY(brandFailed.wait(30000) || !resolved.isEmpty());
        QVERIFY(!brand.isPending());
    }
};

UIKIT_TEST(TestGatewayClients)

} // namespace gatewayclients
#include "TestGatewayClients.moc"
