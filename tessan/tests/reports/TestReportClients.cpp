// The report designer's gateway clients against the real gateway: rendering, the
// asset sync that sends each picture once and never over a newer one, and the run
// history with the download of an artefact.
#include "TessanTestRegistry.h"
#include "ShownCut.h"

#include "HeldThreadPool.h"
#include "ModalDriver.h"
#include "ReportGateway.h"
#include "ReportTestSupport.h"

#include "clients/CountingProxy.h"
#include "clients/ReportAssetClient.h"
#include "clients/TagWebSocketClient.h"
#include "model/OffThread.h"
#include "ondira/SseReplayServer.h"
#include "reports/ReportBindingEngine.h"
#include "reports/ReportEditorWidget.h"
#include "reports/ReportLayoutCanvas.h"
#include "reports/ReportRenderClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include <sys/stat.h>

namespace reportclients {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using namespace reporttest;
using windowtest::ModalDriver;

namespace {

void writePicture(const QString &path, Qt::GlobalColor colour)
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(colour);
    QVERIFY(image.save(path, "PNG"));
}

// A runs list as the gateway sends it, of `count` runs named by `prefix` and their place.
QByteArray runsList(const QString &prefix, int count)
{
    QJsonArray runs;
    for (int i = 0; i < count; ++i)
        runs << QJsonObject{{QStringLiteral("id"), QStringLiteral("%1-%2").arg(prefix).arg(i)},
                            {QStringLiteral("startedAt"), QStringLiteral("2026-12-01T06:00:00.000Z")},
                            {QStringLiteral("trigger"), QStringLiteral("schedule")},
                            {QStringLiteral("user"), QStringLiteral("system")},
                            {QStringLiteral("status"), QStringLiteral("success")},
                            {QStringLiteral("durationMs"), 1234}};
    return QJsonDocument(runs).toJson(QJsonDocument::Compact);
}

// The report project with [DEFAULT]Line/Rate, a tag that is not public to anonymous clients.
QJsonObject privateTagProject()
{
    QJsonObject project = reportsProject();
    QJsonArray providers = project.value(QStringLiteral("providers")).toArray();
    QJsonObject provider = providers.at(0).toObject();
    QJsonArray tags = provider.value(QStringLiteral("tags")).toArray();
    tags.append(QJsonObject{{QStringLiteral("path"), QStringLiteral("Line/Rate")},
                            {QStringLiteral("dataType"), QStringLiteral("double")},
                            {QStringLiteral("initialValue"), 1.5},
                            {QStringLiteral("publicRead"), false}});
    provider.insert(QStringLiteral("tags"), tags);
    providers.replace(0, provider);
    project.insert(QStringLiteral("providers"), providers);
    return project;
}

// A report whose label shows [DEFAULT]Line/Rate live, in an editor of its own.
struct LiveRateEditor {
    ReportEditorWidget editor;
    const QString field = QStringLiteral("{ds.rate.value}");

    LiveRateEditor()
    {
        ReportData report = namedReport(QStringLiteral("Live"), QStringLiteral("live-id"));
        ReportDataSource rate;
        rate.name = QStringLiteral("rate");
        rate.type = QStringLiteral("tag");
        rate.definition = QStringLiteral("[DEFAULT]Line/Rate");
        report.dataSources = {rate};
        ReportShape label = shapeOf(QStringLiteral("rate-label"), QStringLiteral("label"), 10, 10);
        label.properties.insert(QStringLiteral("text"), field);
        report.layout.bands[1].shapes = {label};
        editor.setModule(moduleOf({report}));
    }
    ReportLayoutCanvas *canvas() const { return editor.layoutCanvas(); }
    QString shown() const { return canvas()->bindingEngine()->resolveText(field); }
};

int writeRate(const GatewayFixture &gateway, double value)
{
    return gateway.call(QStringLiteral("POST"), QStringLiteral("/api/tags/%5BDEFAULT%5DLine%2FRate"), {{QStringLiteral("value"), value}})
        .status;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// No request of the editor's is still on its way.
bool allAnswered(const QObject &editor)
{
    for (QNetworkReply *reply : editor.findChildren<QNetworkReply *>())
        if (reply->isRunning())
            return false;
    return true;
}

} // namespace

class TestReportClients : public QObject
{
    Q_OBJECT

    std::unique_ptr<GatewayFixture> gateway;

    QStringList gatewayAssets() const
    {
        QStringList names;
        for (const QJsonValue &v : QJsonDocument::fromJson(gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant/assets")).body).array())
            names << v.toString();
        return names;
    }

    // One run of the shift report on the gateway, for a run history to list.
    bool renderedARun() const
    {
        ReportRenderClient client;
        client.setBaseUrl(gateway->baseUrl());
        client.setToken(gateway->token());
        QSignalSpy finished(&client, &ReportRenderClient::renderFinished);
        client.render(QStringLiteral("Plant"), QStringLiteral("Shift report"), {}, QStringLiteral("pdf"));
        return finished.wait(60000);
    }

private slots:
    void initTestCase()
    {
        gateway = std::make_unique<GatewayFixture>(reportsProject());
        QVERIFY(gateway->start());
    }

    void rendering()
    {
        CountingProxy proxy(gateway->port());
        ReportRenderClient client;
        client.setBaseUrl(proxy.baseUrl() + QStringLiteral("/"));
        client.setToken(gateway->token());
        QSignalSpy finished(&client, &ReportRenderClient::renderFinished);
        QSignalSpy failed(&client, &ReportRenderClient::renderFailed);
        const quint64 first = client.render(QStringLiteral("Plant"), QStringLiteral("Shift report"),
                                            QJsonObject{{QStringLiteral("site"), QStringLiteral("East")}}, QStringLiteral("pdf"));
        QVERIFY(finished.wait(60000));
        // Each answer carries the number its render() gave.
        QCOMPARE(finished.at(0).at(0).toULongLong(), first);
        QVERIFY(finished.at(0).at(1).toByteArray().startsWith("%PDF"));
        // One slash between base and route, the name's blank encoded inside its segment.
        QCOMPARE(proxy.requests().last(), QStringLiteral("POST /api/reports/Plant/Shift%20report/render"));

        // The gateway's own reason, not the transport's.
        const quint64 gone = client.render(QStringLiteral("Plant"), QStringLiteral("Gone"), {}, QString());
        QVERIFY(failed.wait(30000));
        QCOMPARE(failed.at(0).at(0).toULongLong(), gone);
        QVERIFY(gone != first);
        QCOMPARE(failed.at(0).at(1).toInt(), 404);
        QVERIFY2(!failed.at(0).at(2).toString().isEmpty() && !failed.at(0).at(2).toString().contains(QStringLiteral("Error transferring")),
                 qPrintable(failed.at(0).at(2).toString()));
        // A report in a folder: the "/" goes inside its segment, and the gateway renders it.
        client.render(QStringLiteral("Plant"), QStringLiteral("Shift/Daily"), {}, QString());
        QVERIFY(finished.wait(60000));
        QVERIFY(finished.at(1).at(1).toByteArray().startsWith("%PDF"));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(proxy.requests().last(), QStringLiteral("POST /api/reports/Plant/Shift%2FDaily/render"));

        // No gateway at all: status 0 and the network's own words.
        ReportRenderClient nowhere;
        nowhere.setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(freePort()));
        QSignalSpy refused(&nowhere, &ReportRenderClient::renderFailed);
        nowhere.render(QStringLiteral("Plant"), QStringLiteral("Shift report"), {}, QStringLiteral("csv"));
        QVERIFY(refused.wait(30000));
        QCOMPARE(refused.at(0).at(1).toInt(), 0);
        QVERIFY(!refused.at(0).at(2).toString().isEmpty());
    }

    // A refusal's reason is the gateway's text: it is told as 20 lines of 500 characters at most,
    // whether the body said why or only the status line, which the transport's text carries.
    void aRefusalsReasonIsCut_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QByteArray>("statusText");
        QTest::newRow("one long line") << QString(200000, u'r') << QByteArray();
        QTest::newRow("many lines") << QStringLiteral("why\n").repeated(10000) << QByteArray();
        QTest::newRow("only the status line") << QString() << QByteArray(8000, 's');
    }
    void aRefusalsReasonIsCut()
    {
        QFETCH(QString, reason);
        QFETCH(QByteArray, statusText);
        ostrel::test::SseReplayServer peer;
        CountingProxy proxy(gateway->port());
        ReportRenderClient client;
        if (statusText.isEmpty()) {
            peer.next.status = 500;
            peer.next.contentType = "application/json";
            peer.next.pieceBytes = 64 * 1024;
            peer.next.body = QJsonDocument(QJsonObject{{QStringLiteral("error"), reason}}).toJson(QJsonDocument::Compact);
            client.setBaseUrl(peer.baseUrl());
        } else {
            proxy.answerNextRequestTo(QStringLiteral("POST /api/reports/Plant/"), 500, QByteArray("{}"), statusText);
            client.setBaseUrl(proxy.baseUrl() + QStringLiteral("/"));
            client.setToken(gateway->token());
        }
        QSignalSpy failed(&client, &ReportRenderClient::renderFailed);
        client.render(QStringLiteral("Plant"), QStringLiteral("Shift report"), {}, QStringLiteral("pdf"));
        QVERIFY(failed.wait(30000));
        const QString told = failed.at(0).at(2).toString();
        // The gateway's own words up to the cut mark.
        const QString said = statusText.isEmpty() ? reason : QString::fromLatin1(statusText);
        const QString kept = told.left(told.indexOf(QChar(0x2026)));
        // The body's reason starts the text; a status line comes after Qt's own words.
        QVERIFY2(kept.size() > 20 && (statusText.isEmpty() ? said.startsWith(kept) : kept.contains(said.left(20))),
                 qPrintable(told.left(200)));
        VERIFY_SHOWN_CUT(told, 21, 501);
    }

    // A refused upload's reason is the gateway's text, told and kept for the render's question:
    // 20 lines of 500 characters at most.
    void aRefusedUploadsReasonIsCut_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QByteArray>("statusText");
        QTest::newRow("one long line") << QString(60000, u'r') << QByteArray("Refused");
        QTest::newRow("many lines") << QStringLiteral("why\n").repeated(10000) << QByteArray("Refused");
        QTest::newRow("only the status line") << QString() << QByteArray(8000, 's');
    }
    void aRefusedUploadsReasonIsCut()
    {
        QFETCH(QString, reason);
        QFETCH(QByteArray, statusText);
        QTemporaryDir scratch;
        const QString folder = scratch.filePath(QStringLiteral("Plant/assets"));
        QVERIFY(QDir().mkpath(folder));
        writePicture(QDir(folder).filePath(QStringLiteral("refused.png")), Qt::darkBlue);
        CountingProxy proxy(gateway->port());
        const QJsonObject body = reason.isEmpty() ? QJsonObject() : QJsonObject{{QStringLiteral("error"), reason}};
        proxy.answerNextRequestTo(QStringLiteral("PUT /api/projects/Plant/assets/refused.png"), 500,
                                  QJsonDocument(body).toJson(QJsonDocument::Compact), statusText);
        ReportAssetClient client;
        client.setContext(proxy.baseUrl(), gateway->token(), QStringLiteral("Plant"), folder);
        QSignalSpy failed(&client, &ReportAssetClient::uploadFailed);
        QVERIFY(client.uploadAsset(QStringLiteral("refused.png")));
        QVERIFY(failed.wait(30000));
        const QString told = failed.at(0).at(1).toString();
        QCOMPARE(client.refusedUploads().value(QStringLiteral("refused.png")), told);
        const QString kept = reason.isEmpty() ? QString::fromLatin1(statusText.left(20)) : reason.left(20);
        QVERIFY2(told.contains(kept), qPrintable(told.left(200)));
        VERIFY_SHOWN_CUT(told, 21, 501);
    }

    void assetsAreSentOnce()
    {
        QTemporaryDir scratch;
        const QString folder = scratch.filePath(QStringLiteral("Plant/assets"));
        QVERIFY(QDir().mkpath(folder));
        writePicture(QDir(folder).filePath(QStringLiteral("Logo Plant.PNG")), Qt::red);
        QFile notes(QDir(folder).filePath(QStringLiteral("notes.txt")));
        QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write("x") == 1);
        notes.close();
        // The gateway already has one this folder never sent, and one missing here.
        QTemporaryDir other;
        writePicture(other.filePath(QStringLiteral("shared.png")), Qt::blue);
        writePicture(QDir(folder).filePath(QStringLiteral("shared.png")), Qt::green);
        for (const char *name : {"shared.png", "remote%20one.png"}) {
            const HttpAnswer put = httpCall(QStringLiteral("PUT"),
                                            gateway->baseUrl() + QStringLiteral("/api/projects/Plant/assets/") + QString::fromLatin1(name),
                                            readFile(other.filePath(QStringLiteral("shared.png"))), gateway->token());
            QCOMPARE(put.status, 200);
        }

        CountingProxy proxy(gateway->port());
        ReportAssetClient client;
        QSignalSpy synced(&client, &ReportAssetClient::assetsSynced);
        QSignalSpy settled(&client, &ReportAssetClient::uploadsFinished);
        client.setContext(proxy.baseUrl(), gateway->token(), QStringLiteral("Plant"), folder);
        client.sync();
        QVERIFY(client.hasPendingUploads());
        QVERIFY(synced.wait(30000));
        QTRY_VERIFY_WITH_TIMEOUT(!client.hasPendingUploads(), 30000);
        // The picture went up once under its own name; the text file is no picture; the gateway's
        // shared.png stays as it was; the one missing here came down under its plain name.
        QCOMPARE(proxy.count(QStringLiteral("PUT ")), 1);
        QVERIFY(gatewayAssets().contains(QStringLiteral("Logo Plant.PNG")));
        QCOMPARE(readFile(QDir(folder).filePath(QStringLiteral("remote one.png"))), readFile(other.filePath(QStringLiteral("shared.png"))));
        const HttpAnswer shared = gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant/assets/shared.png"));
        QCOMPARE(shared.body, readFile(other.filePath(QStringLiteral("shared.png"))));

        // A new token, and a client of its own: nothing is sent again.
        ReportAssetClient again;
        again.setContext(proxy.baseUrl(), gateway->token() + QString(), QStringLiteral("Plant"), folder);
        QSignalSpy againSettled(&again, &ReportAssetClient::uploadsFinished);
        again.sync();
        QVERIFY(againSettled.wait(30000));
        QCOMPARE(proxy.count(QStringLiteral("PUT ")), 1);
        // A picture changed here goes up again.
        writePicture(QDir(folder).filePath(QStringLiteral("Logo Plant.PNG")), Qt::yellow);
        again.sync();
        QVERIFY(againSettled.wait(30000));
        QTRY_COMPARE_WITH_TIMEOUT(proxy.count(QStringLiteral("PUT ")), 2, 30000);

        // A refused upload is remembered with the gateway's reason, until it is sent successfully.
        QSignalSpy failed(&again, &ReportAssetClient::uploadFailed);
        QVERIFY(again.uploadAsset(QStringLiteral("notes.txt")));
        QVERIFY(failed.wait(30000));
        QCOMPARE(failed.at(0).at(2).toInt(), 415);
        QVERIFY(again.refusedUploads().contains(QStringLiteral("notes.txt")));
        QVERIFY(!again.uploadAsset(QStringLiteral("../notes.txt")));
        // A file that is not there is found so on a worker: the upload fails with no answer, and nothing is sent.
        const int sentBefore = proxy.count(QStringLiteral("PUT "));
        QVERIFY(again.uploadAsset(QStringLiteral("missing.png")));
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 2, 30000);
        QCOMPARE(failed.at(1).at(0).toString(), QStringLiteral("missing.png"));
        QCOMPARE(failed.at(1).at(2).toInt(), 0);
        QCOMPARE(proxy.count(QStringLiteral("PUT ")), sentBefore);
    }

    // A sync that could not look through the folder sent nothing it should have: that is kept where
    // the uploads are waited for, until a sync gets through.
    void aFailedFolderScanIsKeptUntilOneGetsThrough()
    {
        QTemporaryDir scratch;
        const QString folder = scratch.filePath(QStringLiteral("Plant/assets"));
        QVERIFY(QDir().mkpath(folder));
        writePicture(QDir(folder).filePath(QStringLiteral("scanned.png")), Qt::darkRed);
        ReportAssetClient client;
        QSignalSpy settled(&client, &ReportAssetClient::uploadsFinished);
        client.setContext(gateway->baseUrl(), gateway->token(), QStringLiteral("Plant"), folder);
        setOffThreadFaultForTests([](const char *what) {
            if (qstrcmp(what, "looking through the assets folder") == 0)
                throw std::runtime_error("share gone");
        });
        auto noFault = qScopeGuard([] { setOffThreadFaultForTests({}); });
        client.sync();
        QVERIFY(settled.wait(30000));
        QCOMPARE(client.refusedUploads().value(folder), QStringLiteral("could not look through the folder: share gone"));
        QVERIFY(!gatewayAssets().contains(QStringLiteral("scanned.png")));

        setOffThreadFaultForTests({});
        client.sync();
        QVERIFY(settled.wait(30000));
        QVERIFY(!client.refusedUploads().contains(folder));
        QVERIFY(gatewayAssets().contains(QStringLiteral("scanned.png")));
    }

    // A sync whose listing the gateway refused weighed nothing and sent nothing: kept with the
    // gateway's reason where the uploads are waited for, so a render says its pictures may be
    // missing, until a sync gets through.
    void aRefusedListingIsKeptUntilOneGetsThrough()
    {
        QTemporaryDir scratch;
        const QString folder = scratch.filePath(QStringLiteral("Plant/assets"));
        QVERIFY(QDir().mkpath(folder));
        writePicture(QDir(folder).filePath(QStringLiteral("unlisted.png")), Qt::darkCyan);
        CountingProxy proxy(gateway->port());
        proxy.answerNextRequestTo(QStringLiteral("GET /api/projects/Plant/assets"), 503,
                                  QByteArrayLiteral(R"({"error":"assets store offline"})"));
        ReportAssetClient client;
        QSignalSpy settled(&client, &ReportAssetClient::uploadsFinished);
        client.setContext(proxy.baseUrl(), gateway->token(), QStringLiteral("Plant"), folder);
        client.sync();
        QVERIFY(settled.wait(30000));
        QVERIFY(!client.hasPendingUploads());
        const QString kept = client.refusedUploads().value(folder);
        QVERIFY2(kept.contains(QStringLiteral("assets store offline")), qPrintable(kept));
        QVERIFY(!gatewayAssets().contains(QStringLiteral("unlisted.png")));

        client.sync();
        QTRY_VERIFY_WITH_TIMEOUT(gatewayAssets().contains(QStringLiteral("unlisted.png")), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!client.hasPendingUploads(), 30000);
        QVERIFY(!client.refusedUploads().contains(folder));
    }

    // A listing that is no list of names says nothing of what the gateway has: read as empty, the
    // gateway's newer picture would be sent over with this folder's old copy. Nothing is sent,
    // and the render is told, until a listing gets through.
    void aListingOfAnotherShapeSendsNothing()
    {
        QTemporaryDir scratch;
        const QString folder = scratch.filePath(QStringLiteral("Plant/assets"));
        QVERIFY(QDir().mkpath(folder));
        writePicture(QDir(folder).filePath(QStringLiteral("unweighed.png")), Qt::darkGreen);
        QTemporaryDir other;
        writePicture(other.filePath(QStringLiteral("newer.png")), Qt::darkBlue);
        const QByteArray newer = readFile(other.filePath(QStringLiteral("newer.png")));
        QCOMPARE(httpCall(QStringLiteral("PUT"), gateway->baseUrl() + QStringLiteral("/api/projects/Plant/assets/unweighed.png"),
                          newer, gateway->token())
                     .status,
                 200);
        CountingProxy proxy(gateway->port());
        proxy.replaceNextAnswerTo(QStringLiteral("GET /api/projects/Plant/assets"), 200,
                                  QByteArrayLiteral(R"({"assets":["unweighed.png"]})"));
        ReportAssetClient client;
        QSignalSpy settled(&client, &ReportAssetClient::uploadsFinished);
        client.setContext(proxy.baseUrl(), gateway->token(), QStringLiteral("Plant"), folder);
        client.sync();
        QVERIFY(settled.wait(30000));
        QVERIFY(!client.hasPendingUploads());
        QCOMPARE(proxy.count(QStringLiteral("PUT ")), 0);
        QCOMPARE(gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant/assets/unweighed.png")).body, newer);
        QVERIFY(client.refusedUploads().contains(folder));

        // The gateway's own list: its picture stays, and nothing is left to tell.
        client.sync();
        QVERIFY(settled.wait(30000));
        QTRY_VERIFY_WITH_TIMEOUT(!client.hasPendingUploads(), 30000);
        QCOMPARE(proxy.count(QStringLiteral("PUT ")), 0);
        QVERIFY(!client.refusedUploads().contains(folder));
    }

    // A listing of a thousand assets missing here fetches them a few at a time: each download may
    // hold a reply of up to the cap until it is written, so only a handful are asked for at once.
    // All of them still come, and the sync ends once.
    void downloadsWaitTheirTurn()
    {
        constexpr int kListed = 1000;
        QTemporaryDir scratch;
        const QString folder = scratch.filePath(QStringLiteral("Plant/assets"));
        QVERIFY(QDir().mkpath(folder));
        ReportAssetClient client;
        auto *network = client.findChild<QNetworkAccessManager *>();
        QVERIFY(network);
        QJsonArray names;
        for (int i = 0; i < kListed; ++i)
            names.append(QStringLiteral("a%1.png").arg(i));
        const QByteArray listing = QJsonDocument(names).toJson(QJsonDocument::Compact);
        int fetched = 0;
        int mostInFlight = 0;
        QTcpServer peer;
        QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
        connect(&peer, &QTcpServer::newConnection, &peer, [&] {
            QTcpSocket *socket = peer.nextPendingConnection();
            auto head = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, socket, [&, socket, head] {
                head->append(socket->readAll());
                if (!head->contains("\r\n\r\n"))
                    return;
                QByteArray body = listing;
                if (!head->startsWith("GET /api/projects/Plant/assets ")) {
                    int live = 0;
                    for (const QNetworkReply *reply : network->findChildren<QNetworkReply *>())
                        live += reply->isFinished() ? 0 : 1;
                    mostInFlight = std::max(mostInFlight, live);
                    ++fetched;
                    body = "x";
                }
                socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size())
                              + "\r\n\r\n" + body);
                socket->disconnectFromHost();
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        });
        client.setContext(QStringLiteral("http://127.0.0.1:%1").arg(peer.serverPort()), QString(), QStringLiteral("Plant"), folder);
        QSignalSpy synced(&client, &ReportAssetClient::assetsSynced);
        client.sync();
        QVERIFY(synced.wait(120000));
        QCOMPARE(fetched, kListed);
        QVERIFY2(mostInFlight >= 1 && mostInFlight <= ReportAssetClient::kMaxDownloadsInFlight,
                 qPrintable(QString::number(mostInFlight)));
        QCOMPARE(readFile(QDir(folder).filePath(QStringLiteral("a%1.png").arg(kListed - 1))), QByteArray("x"));
        QCOMPARE(synced.size(), 1);
        // What came is recorded (written on a worker) before the folder goes.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(QDir(folder).filePath(ReportAssetClient::kManifestName)), 30000);
    }

    // A sync whose folder scan comes back after the client moved to another folder is counted off
    // once, even when what waits for the uploads throws as it hears they are done.
    void aStaleScanIsCountedOffOnce()
    {
        QTemporaryDir scratch;
        const QString folder = scratch.filePath(QStringLiteral("Plant/assets"));
        const QString moved = scratch.filePath(QStringLiteral("Plant/moved"));
        QVERIFY(QDir().mkpath(folder) && QDir().mkpath(moved));
        ReportAssetClient client;
        QSignalSpy settled(&client, &ReportAssetClient::uploadsFinished);
        connect(&client, &ReportAssetClient::uploadsFinished, &client, [] { throw std::runtime_error("listener gone wrong"); });
        client.setContext(gateway->baseUrl(), gateway->token(), QStringLiteral("Plant"), folder);
        QSemaphore scanning;
        QSemaphore go;
        setOffThreadFaultForTests([&](const char *what) {
            if (qstrcmp(what, "looking through the assets folder") == 0) {
                scanning.release();
                go.tryAcquire(1, 30000);
            }
        });
        auto noFault = qScopeGuard([&go] {
            go.release();
            setOffThreadFaultForTests({});
        });
        client.sync();
        QTRY_VERIFY_WITH_TIMEOUT(scanning.available() == 1, 30000);
        client.setContext(gateway->baseUrl(), gateway->token(), QStringLiteral("Plant"), moved);
        go.release();
        QVERIFY(settled.wait(30000));
        QCoreApplication::processEvents();
        QCOMPARE(client.outstanding(), 0);
        QCOMPARE(settled.size(), 1);
    }

    // A listing waits for the upload record; given a context with no folder meanwhile, it is
    // counted off at once, inside the call. A listener that throws then is logged, escaped, and
    // neither leaves the call nor keeps the sync counted.
    void aStepWaitingForTheRecordThatThrowsStaysInside()
    {
        QTemporaryDir scratch;
        const QString folder = scratch.filePath(QStringLiteral("Plant/assets"));
        QVERIFY(QDir().mkpath(folder));
        ReportAssetClient client;
        QSignalSpy settled(&client, &ReportAssetClient::uploadsFinished);
        connect(&client, &ReportAssetClient::uploadsFinished, &client,
                [] { throw std::runtime_error("listener\ngone wrong"); });
        QSemaphore reading;
        QSemaphore go;
        setOffThreadFaultForTests([&](const char *what) {
            if (qstrcmp(what, "reading the upload record") == 0) {
                reading.release();
                go.tryAcquire(1, 30000);
            }
        });
        auto noFault = qScopeGuard([&go] {
            go.release(10);
            setOffThreadFaultForTests({});
        });
        client.setContext(gateway->baseUrl(), gateway->token(), QStringLiteral("Plant"), folder);
        QTRY_VERIFY_WITH_TIMEOUT(reading.available() == 1, 30000);
        client.sync();
        auto *network = client.findChild<QNetworkAccessManager *>();
        QVERIFY(network && !network->findChildren<QNetworkReply *>().isEmpty());
        // The listing has come and waits for the record.
        QTRY_VERIFY_WITH_TIMEOUT(network->findChildren<QNetworkReply *>().isEmpty(), 30000);
        QCOMPARE(client.outstanding(), 1);
        QTest::ignoreMessage(QtWarningMsg, "[ReportAssetClient] A step waiting for the upload record failed: "
                                           "listener\\ngone wrong");
        client.setContext(gateway->baseUrl(), gateway->token(), QStringLiteral("Plant"), QString());
        QCOMPARE(settled.size(), 1);
        QCOMPARE(client.outstanding(), 0);
    }

    // An upload looks at its file on a worker, not on the GUI thread: while the workers are held the
    // call has returned and nothing has looked yet, so a file that comes only then is the one sent.
    void uploadsLookAtTheirFileOffTheGuiThread()
    {
        QTemporaryDir scratch;
        const QString folder = scratch.filePath(QStringLiteral("Plant/assets"));
        QVERIFY(QDir().mkpath(folder));
        ReportAssetClient client;
        client.setContext(gateway->baseUrl(), gateway->token(), QStringLiteral("Plant"), folder);
        QSignalSpy uploaded(&client, &ReportAssetClient::uploaded);
        QSignalSpy failed(&client, &ReportAssetClient::uploadFailed);
        {
            PoolHold pool;
            pool.hold();
            QVERIFY(client.uploadAsset(QStringLiteral("late.png")));
            bool ticked = false;
            QTimer::singleShot(0, &client, [&ticked] { ticked = true; });
            QTRY_VERIFY_WITH_TIMEOUT(ticked, 30000);
            writePicture(QDir(folder).filePath(QStringLiteral("late.png")), Qt::magenta);
        }
        QTRY_COMPARE_WITH_TIMEOUT(uploaded.size() + failed.size(), 1, 30000);
        QCOMPARE(uploaded.size(), 1);
        QCOMPARE(gateway->call(QStringLiteral("GET"), QStringLiteral("/api/projects/Plant/assets/late.png")).body,
                 readFile(QDir(folder).filePath(QStringLiteral("late.png"))));
    }

    // The upload record lives in the asset folder, which may be slow to answer (a share). Here it is
    // a pipe that gives a record only once a writer comes, and each writer comes only after the
    // call that would have read it on the GUI thread has returned.
    void uploadRecordIsKeptOffTheGuiThread()
    {
        QTemporaryDir scratch;
        const QString folder = scratch.filePath(QStringLiteral("Plant/assets"));
        QVERIFY(QDir().mkpath(folder));
        writePicture(QDir(folder).filePath(QStringLiteral("piped.png")), Qt::cyan);
        const QString record = QDir(folder).filePath(ReportAssetClient::kManifestName);
        QCOMPARE(::mkfifo(QFile::encodeName(record).constData(), 0600), 0);
        QSemaphore turns;
        int inVain = 0;
        std::thread writer([&] {
            // One turn for the read at the new context, one for the merge before the write.
            for (int turn = 0; turn < 2; ++turn) {
                if (!turns.tryAcquire(1, 30000))
                    ++inVain;
                QFile out(record);
                if (out.open(QIODevice::WriteOnly))
                    out.write(R"({"version": 1, "gateways": {}})");
            }
        });
        const auto joined = qScopeGuard([&] {
            turns.release(2);
            if (writer.joinable())
                writer.join();
        });
        ReportAssetClient client;
        QSignalSpy settled(&client, &ReportAssetClient::uploadsFinished);
        client.setContext(gateway->baseUrl(), gateway->token(), QStringLiteral("Plant"), folder);
        bool ticked = false;
        QTimer::singleShot(0, [&ticked] { ticked = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ticked, 30000);
        turns.release();
        QVERIFY(client.uploadAsset(QStringLiteral("piped.png")));
        QVERIFY(settled.wait(30000));
        turns.release();
        // The save puts a plain file in the pipe's place that names what was sent.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(record).isFile() && readFile(record).contains("\"piped.png\""), 30000);
        writer.join();
        QCOMPARE(inVain, 0);
    }

    void runHistoryAndDownload()
    {
        ReportRenderClient client;
        client.setBaseUrl(gateway->baseUrl());
        client.setToken(gateway->token());
        QSignalSpy finished(&client, &ReportRenderClient::renderFinished);
        client.render(QStringLiteral("Plant"), QStringLiteral("Shift report"), {}, QStringLiteral("pdf"));
        QVERIFY(finished.wait(60000));
        const QByteArray rendered = finished.at(0).at(1).toByteArray();

        CountingProxy proxy(gateway->port());
        ReportEditorWidget editor;
        editor.resize(900, 600);
        editor.show();
        editor.setModule(reportingConfigFromJson(reportsProject().value(QStringLiteral("projects")).toArray().at(0).toObject()
                                                     .value(QStringLiteral("reporting")).toObject()));
        auto *runs = child<QTableWidget>(&editor, "reportRunHistoryTable");
        auto *download = child<QPushButton>(&editor, "reportRunHistoryDownload");
        editor.setKestorContext(proxy.baseUrl(), gateway->token(), QStringLiteral("Plant"));
        // A second refresh at once aborts the first (before it leaves, as a rule): the newer one fills the table.
        editor.refreshRunHistory();
        QTRY_VERIFY_WITH_TIMEOUT(runs->rowCount() >= 1, 30000);
        QVERIFY(proxy.count(QStringLiteral("GET /api/reports/Plant/Shift%20report/runs")) >= 1);
        QCOMPARE(runs->item(0, 3)->text(), QStringLiteral("success"));
        QCOMPARE(runs->item(0, 3)->foreground().color(), QColor(QStringLiteral("#17955a")));
        QVERIFY(runs->item(0, 4)->text().endsWith(QStringLiteral(" s")));
        QVERIFY(!runs->item(0, 0)->data(Qt::UserRole).toString().isEmpty());
        QVERIFY(!download->isEnabled());
        runs->selectRow(0);
        QVERIFY(download->isEnabled());

        // Download proposes a plain file name, and writes the artefact as the gateway keeps it.
        QTemporaryDir scratch;
        const QString target = scratch.filePath(QStringLiteral("run.pdf"));
        ModalDriver modal;
        QString proposed;
        modal.then([&proposed, target](QWidget *widget) {
            if (auto *name = widget->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                proposed = name->text();
            ModalDriver::pick(target)(widget);
        });
        download->click();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(target), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(readFile(target).startsWith("%PDF"), 30000);
        QCOMPARE(readFile(target).size(), rendered.size());
        QVERIFY2(proposed.startsWith(QStringLiteral("Shift_report_")) && QFileInfo(proposed).fileName() == proposed,
                 qPrintable(proposed));

        const QString runId = runs->item(0, 0)->data(Qt::UserRole).toString();
        // A run the gateway does not have: the box opens after the reply has been handled, not inside its handler.
        runs->item(0, 0)->setData(Qt::UserRole, QStringLiteral("no-such-run"));
        modal.then(ModalDriver::pick(scratch.filePath(QStringLiteral("none.pdf")))).then(ModalDriver::press());
        // The download goes out once the file is chosen, without waiting: its answer is held until
        // the test is listening for it.
        const QString missingDownload = QStringLiteral("GET /api/reports/Plant/Shift%20report/runs/no-such-run/download");
        const int missingAskedBefore = proxy.count(missingDownload);
        proxy.holdNextReplyTo(missingDownload);
        download->click();
        QNetworkReply *asked = nullptr;
        const auto sent = [&editor, &asked] {
            for (QNetworkReply *reply : editor.findChildren<QNetworkReply *>())
                if (reply->isRunning() && reply->url().path().endsWith(QStringLiteral("/no-such-run/download")))
                    asked = reply;
            return asked != nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(sent(), 30000);
        // The reply runs before its request reaches the relay; released earlier, the hold set
        // when the request arrives would keep the answer until the client gives up.
        QTRY_VERIFY_WITH_TIMEOUT(proxy.count(missingDownload) > missingAskedBefore, 30000);
        std::optional<qsizetype> boxesInside;
        connect(asked, &QNetworkReply::finished, &editor, [&] { boxesInside = modal.boxes.size(); });
        const qsizetype boxesBefore = modal.boxes.size();
        proxy.holdReplies(false);
        QTRY_VERIFY_WITH_TIMEOUT(boxesInside.has_value(), 30000);
        QCOMPARE(*boxesInside, boxesBefore);
        QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), 30000);
        QVERIFY2(modal.boxes.last().startsWith(QStringLiteral("Download failed: ")), qPrintable(modal.boxes.last()));
        // It gives the gateway's reason, not the transfer's.
        QCOMPARE(modal.boxes.last(), QStringLiteral("Download failed: Run not found: no-such-run"));
        // Without a reason, the transfer's text says the status line as it came: shown cut.
        const QByteArray statusLine(8000, 's');
        proxy.answerNextRequestTo(QStringLiteral("GET /api/reports/Plant/Shift%20report/runs/no-such-run/download"), 500,
                                  QByteArray("{}"), statusLine);
        modal.then(ModalDriver::pick(scratch.filePath(QStringLiteral("cut.pdf")))).then(ModalDriver::press());
        const qsizetype boxesBeforeCut = modal.boxes.size();
        download->click();
        QTRY_VERIFY_WITH_TIMEOUT(modal.drained() && modal.boxes.size() > boxesBeforeCut, 30000);
        QVERIFY2(modal.boxes.last().startsWith(QStringLiteral("Download failed: ")) &&
                     modal.boxes.last().contains(QString::fromLatin1(statusLine.left(20))),
                 qPrintable(modal.boxes.last().left(200)));
        VERIFY_SHOWN_CUT(modal.boxes.last(), 21, 530);

        // A file that cannot be written: the box says so from the answer, answered where the test
        // runs rather than in a loop of its own.
        const QString unwritable = windowtest::unwritableFolder(scratch.path());
        if (!unwritable.isEmpty()) {
            runs->item(0, 0)->setData(Qt::UserRole, runId);
            const QString file = QDir(unwritable).filePath(QStringLiteral("run.pdf"));
            ModalDriver failed;
            failed.then(ModalDriver::pick(file)).then(ModalDriver::press());
            download->click();
            QTRY_VERIFY_WITH_TIMEOUT(failed.drained(), 30000);
            QVERIFY2(failed.boxes.value(0).startsWith(QStringLiteral("Download failed: Could not write to ")),
                     qPrintable(failed.boxes.join('|')));
            QCOMPARE(failed.loopLevels.value(1), QThread::currentThread()->loopLevel());
            QVERIFY(!QFile::exists(file));
        }

        // Another report: its table starts empty before its own answer, so no run id of the
        // first report goes out under the second's name.
        editor.setCurrentReportIndex(1);
        QCOMPARE(runs->rowCount(), 0);
        QVERIFY(!download->isEnabled());
    }

    // The gateway keeps a run under the name its report had then: the runs still listed after a
    // rename are downloaded from there, not refused without a word.
    void aRenamedReportsListedRunsAreDownloaded()
    {
        QVERIFY(renderedARun());

        CountingProxy proxy(gateway->port());
        ReportEditorWidget editor;
        editor.resize(900, 600);
        editor.show();
        editor.setModule(reportingConfigFromJson(reportsProject().value(QStringLiteral("projects")).toArray().at(0).toObject()
                                                     .value(QStringLiteral("reporting")).toObject()));
        auto *runs = child<QTableWidget>(&editor, "reportRunHistoryTable");
        editor.setKestorContext(proxy.baseUrl(), gateway->token(), QStringLiteral("Plant"));
        QTRY_VERIFY_WITH_TIMEOUT(runs->rowCount() >= 1, 30000);
        const QString runId = runs->item(0, 0)->data(Qt::UserRole).toString();
        ModalDriver modal;
        modal.then(ModalDriver::type(QStringLiteral("Shift summary")));
        child<QPushButton>(&editor, "reportRenameButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(modal.drained(), 30000);
        QCOMPARE(editor.currentReport().name, QStringLiteral("Shift summary"));

        QTemporaryDir scratch;
        const QString target = scratch.filePath(QStringLiteral("run.pdf"));
        QString proposed;
        modal.then([&proposed, target](QWidget *widget) {
            if (auto *name = widget->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                proposed = name->text();
            ModalDriver::pick(target)(widget);
        });
        runs->selectRow(0);
        child<QPushButton>(&editor, "reportRunHistoryDownload")->click();
        QTRY_VERIFY_WITH_TIMEOUT(readFile(target).startsWith("%PDF"), 30000);
        QVERIFY(proxy.count(QStringLiteral("GET /api/reports/Plant/Shift%20report/runs/%1/download").arg(runId)) == 1);
        // The file is named after the report as it is called now.
        QVERIFY2(proposed.startsWith(QStringLiteral("Shift_summary_")), qPrintable(proposed));
    }

    // Another project opened holds a report of that name (and id: a copy): the first project's
    // runs are not left under it when its own list cannot be read.
    void anotherProjectsRunsAreNotLeftUnderItsReport()
    {
        CountingProxy proxy(gateway->port());
        ReportEditorWidget editor;
        editor.resize(900, 600);
        editor.show();
        const ReportConfig module = reportingConfigFromJson(reportsProject().value(QStringLiteral("projects")).toArray().at(0)
                                                                .toObject().value(QStringLiteral("reporting")).toObject());
        editor.setModule(module);
        auto *runs = child<QTableWidget>(&editor, "reportRunHistoryTable");
        auto *download = child<QPushButton>(&editor, "reportRunHistoryDownload");
        QVERIFY(renderedARun());
        editor.setKestorContext(proxy.baseUrl(), gateway->token(), QStringLiteral("Plant"));
        QTRY_VERIFY_WITH_TIMEOUT(runs->rowCount() >= 1, 30000);
        runs->selectRow(0);
        QVERIFY(download->isEnabled());

        const QString copyRuns = QStringLiteral("GET /api/reports/Copy/Shift%20report/runs");
        // Asked when the project's context comes and again when its reports are loaded.
        for (int i = 0; i < 2; ++i)
            proxy.answerNextRequestTo(copyRuns, 503, QByteArrayLiteral("{\"error\":\"busy\"}"));
        editor.setKestorContext(proxy.baseUrl(), gateway->token(), QStringLiteral("Copy"));
        editor.setModule(module);
        QTRY_VERIFY_WITH_TIMEOUT(proxy.count(copyRuns) >= 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(allAnswered(editor), 30000);
        QCOMPARE(runs->rowCount(), 0);
        QVERIFY(!download->isEnabled());
    }

    // Signed in again as another user whom the gateway refuses the runs: the former user's runs
    // are not left listed, nor their Download open.
    void anotherUsersRefusedRunsLeaveNoneListed_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("not signed in") << 401;
        QTest::newRow("not allowed") << 403;
    }
    void anotherUsersRefusedRunsLeaveNoneListed()
    {
        QFETCH(int, status);
        CountingProxy proxy(gateway->port());
        ReportEditorWidget editor;
        editor.resize(900, 600);
        editor.show();
        editor.setModule(reportingConfigFromJson(reportsProject().value(QStringLiteral("projects")).toArray().at(0).toObject()
                                                     .value(QStringLiteral("reporting")).toObject()));
        auto *runs = child<QTableWidget>(&editor, "reportRunHistoryTable");
        auto *download = child<QPushButton>(&editor, "reportRunHistoryDownload");
        QVERIFY(renderedARun());
        editor.setKestorContext(proxy.baseUrl(), gateway->token(), QStringLiteral("Plant"));
        QTRY_VERIFY_WITH_TIMEOUT(runs->rowCount() >= 1, 30000);
        runs->selectRow(0);
        QVERIFY(download->isEnabled());

        const QString plantRuns = QStringLiteral("GET /api/reports/Plant/Shift%20report/runs");
        const int before = proxy.count(plantRuns);
        proxy.answerNextRequestTo(plantRuns, status, QByteArrayLiteral("{\"error\":\"refused\"}"));
        editor.setKestorContext(proxy.baseUrl(), QStringLiteral("token-of-another-user"), QStringLiteral("Plant"));
        QTRY_VERIFY_WITH_TIMEOUT(proxy.count(plantRuns) > before, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(allAnswered(editor), 30000);
        QCOMPARE(runs->rowCount(), 0);
        QVERIFY(!download->isEnabled());
    }

    // The layout's preview signs in as the session, so a tag closed to anonymous clients shows its
    // value; a token that comes later signs its connection in, and another gateway gets a connection
    // of its own, the former one's values gone at once.
    void livePreviewShowsATagClosedToAnonymousClients()
    {
        GatewayFixture first(privateTagProject());
        GatewayFixture second(privateTagProject());
        QVERIFY(first.start());
        QVERIFY(second.start());
        LiveRateEditor live;
        QVERIFY(live.canvas()->currentReport());
        // Before the sign-in the window has no token yet.
        live.editor.setLiveGatewayUrls({first.baseUrl()}, QString());
        live.editor.setLiveGatewayUrls({first.baseUrl()}, first.token());
        QCOMPARE(writeRate(first, 61.5), 200);
        QTRY_COMPARE_WITH_TIMEOUT(live.shown(), QStringLiteral("61.5"), 20000);

        live.editor.setLiveGatewayUrls({second.baseUrl()}, second.token());
        QCOMPARE(live.shown(), QStringLiteral("[[DEFAULT]Line/Rate]"));
        QCOMPARE(writeRate(second, 7.25), 200);
        QTRY_COMPARE_WITH_TIMEOUT(live.shown(), QStringLiteral("7.25"), 20000);
    }

    // A refreshed token signs the preview's connection in again: the connection stays, and so do
    // the values shown meanwhile. A refused token is said (the window asks for a fresh one), and
    // the fresh one starts the connection again.
    void livePreviewTakesARefreshedTokenOnItsConnection()
    {
        GatewayFixture gateway(privateTagProject());
        QVERIFY(gateway.start());
        LiveRateEditor live;
        live.editor.setLiveGatewayUrls({gateway.baseUrl()}, gateway.token());
        QCOMPARE(writeRate(gateway, 61.5), 200);
        QTRY_COMPARE_WITH_TIMEOUT(live.shown(), QStringLiteral("61.5"), 20000);
        const QPointer<TagWebSocketClient> client = live.canvas()->tagSubscriber()->client();
        QVERIFY(client && client->isAuthenticated());
        QSignalSpy lost(client, &TagWebSocketClient::disconnected);
        QSignalSpy signedIn(client, &TagWebSocketClient::authSucceeded);
        QSignalSpy refused(live.canvas(), &ReportLayoutCanvas::liveTokenRefused);

        // Each sign-in over the REST route gives another token, as a refresh does.
        PasswordSessionTokens session(gateway.baseUrl(), gateway.token());
        session.requestRefresh();
        QVERIFY(!session.accessToken().isEmpty() && session.accessToken() != gateway.token());
        live.editor.setLiveGatewayUrls({gateway.baseUrl()}, session.accessToken());
        QVERIFY(client);
        QCOMPARE(live.canvas()->tagSubscriber()->client(), client.data());
        QCOMPARE(live.shown(), QStringLiteral("61.5"));
        QTRY_COMPARE_WITH_TIMEOUT(signedIn.count(), 1, 20000);
        QCOMPARE(writeRate(gateway, 62.5), 200);
        QTRY_COMPARE_WITH_TIMEOUT(live.shown(), QStringLiteral("62.5"), 20000);
        QCOMPARE(lost.count(), 0);

        live.editor.setLiveGatewayUrls({gateway.baseUrl()}, QStringLiteral("not-a-token"));
        QTRY_COMPARE_WITH_TIMEOUT(refused.count(), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 20000);
        live.editor.setLiveGatewayUrls({gateway.baseUrl()}, gateway.token());
        QVERIFY(client);
        QCOMPARE(live.canvas()->tagSubscriber()->client(), client.data());
        QCOMPARE(writeRate(gateway, 63.5), 200);
        QTRY_COMPARE_WITH_TIMEOUT(live.shown(), QStringLiteral("63.5"), 30000);
        QCOMPARE(refused.count(), 1);
    }

    // The list is read on a worker: while the workers are held nothing of it shows, and once
    // another report is chosen it is dropped for that report's own list. A list longer than a
    // plant keeps shows its newest runs and says how many more there are.
    void runHistoryIsReadOffTheGuiThreadAndCut()
    {
        ostrel::test::SseReplayServer peer;
        peer.next.contentType = "application/json";
        peer.next.pieceBytes = 64 * 1024;
        peer.next.body = runsList(QStringLiteral("shift"), 250);
        ReportEditorWidget editor;
        editor.setModule(moduleOf({namedReport(QStringLiteral("Shift report")), namedReport(QStringLiteral("Other"))}));
        auto *runs = child<QTableWidget>(&editor, "reportRunHistoryTable");
        QVERIFY(runs);
        int arrived = 0;
        for (QNetworkAccessManager *network : editor.findChildren<QNetworkAccessManager *>())
            connect(network, &QNetworkAccessManager::finished, &editor, [&arrived](QNetworkReply *) { ++arrived; });
        {
            PoolHold pool;
            pool.hold();
            editor.setKestorContext(peer.baseUrl(), QString(), QStringLiteral("Plant"));
            QTRY_VERIFY_WITH_TIMEOUT(arrived >= 1, 30000);
            bool ticked = false;
            QTimer::singleShot(0, &editor, [&ticked] { ticked = true; });
            QTRY_VERIFY_WITH_TIMEOUT(ticked, 30000);
            QCOMPARE(runs->rowCount(), 0);
            peer.next.body = runsList(QStringLiteral("other"), 1);
            const int before = arrived;
            editor.setCurrentReportIndex(1);
            QTRY_VERIFY_WITH_TIMEOUT(arrived > before, 30000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(runs->rowCount(), 1, 30000);
        QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(runs->rowCount(), 1);
        QCOMPARE(runs->item(0, 0)->data(Qt::UserRole).toString(), QStringLiteral("other-0"));
        QCOMPARE(runs->item(0, 4)->text(), QStringLiteral("1.2 s"));
        auto *cut = child<QLabel>(&editor, "reportRunHistoryCut");
        QVERIFY(cut && cut->isHidden());

        peer.next.body = runsList(QStringLiteral("shift"), 250);
        editor.setCurrentReportIndex(0);
        QTRY_COMPARE_WITH_TIMEOUT(runs->rowCount(), 200, 30000);
        QCOMPARE(runs->item(199, 0)->data(Qt::UserRole).toString(), QStringLiteral("shift-199"));
        QVERIFY(!cut->isHidden());
        QCOMPARE(cut->text(), QStringLiteral("The newest 200 runs are shown; 50 more are not."));
    }
};

TESSAN_TEST(TestReportClients)

} // namespace reportclients
#include "TestReportClients.moc"
