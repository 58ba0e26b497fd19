/*
 * Runs one gateway process in a temporary folder and sends it JSON requests that block the test
 * until they finish or time out. Construction picks two ports and writes a stub page, writeProject
 * puts the ports into the project file, and start launches the process on that folder and waits
 * for its ready line. Call them in that order, since start neither writes nor checks the project
 * file. commissionAdmin reads a file from the same folder, so it comes after start.
 */
#pragma once
// The real gateway for the designer's road tests: plain HTTP for the test's own
// set-up calls, HTTPS for the designer, in a data folder of its own.
#include "TestSupport.h"

#include "support/BuildPaths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

namespace ostrel::test {

// The status stays 0 when no HTTP status came back, as on a refused connection, and the body is
// empty when the answer holds no JSON object.
struct RoadReply {
    int status = 0;
    QJsonObject body;
};

class RoadGateway
{
public:
    RoadGateway()
        : port(freeTcpPort())
        , httpsPort(freeTcpPort())
    {
        QDir(dir.path()).mkpath(QStringLiteral("dist"));
        QFile index(dir.filePath(QStringLiteral("dist/index.html")));
        index.open(QIODevice::WriteOnly);
        index.write("<!doctype html><title>HMI</title>");
    }
    ~RoadGateway() { stop(); }

    void writeProject(const QJsonObject &extra = {})
    {
        QJsonObject project = extra;
        // Set after extra is copied, so a "kestor" member in extra is replaced whole and the ports
        // are this object's.
        project["kestor"] = QJsonObject{{"bindAddress", "127.0.0.1"}, {"port", int(port)}, {"httpsPort", int(httpsPort)}};
        QFile f(dir.filePath(QStringLiteral("ostrel_project.json")));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(QJsonDocument(project).toJson());
    }

    bool start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Blanked so that values set on the machine running the tests do not reach the gateway.
        for (const char *name : {"OSTREL_LOG_PATH", "OSTREL_PROJECT", "OSTREL_WEB_DIST", "OSTREL_ESIGNATURE_HMAC_KEY"})
            env.insert(QString::fromLatin1(name), QString());
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        QByteArray output;
        killWithTestProcess(process);
        process.start(QString::fromStdString(ostrel::test::kestorBinary()),
                      {QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--web-dist"),
                       dir.filePath(QStringLiteral("dist"))});
        QElapsedTimer t;
        t.start();
        // Waits in steps of at most 200 ms, so an early exit is noticed long before the 60 s are
        // up.
        while (t.elapsed() < 60000) {
            if (process.waitForReadyRead(200))
                output += process.readAll();
            // Searched in all the output so far, since the words may arrive split over two reads,
            // say "gate O" and then "PEN".
            if (output.contains("gate OPEN"))
                return true;
            if (process.state() == QProcess::NotRunning)
                break;
        }
        qWarning("gateway did not start:\n%s", output.constData());
        return false;
    }

    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QString httpsUrl() const { return QStringLiteral("https://127.0.0.1:%1").arg(httpsPort); }

    RoadReply send(const QByteArray &verb, const QString &path, const QJsonObject &body = {}, const QString &token = {},
               const QByteArray &header = {}, const QByteArray &headerValue = {})
    {
        QNetworkAccessManager manager;
        // The path goes in last, so an escape such as %20 in it is not taken for a place marker.
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        if (!header.isEmpty())
            request.setRawHeader(header, headerValue);
        QNetworkReply *reply = manager.sendCustomRequest(request, verb, QJsonDocument(body).toJson());
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Ends the wait after 15 s if the reply has not finished by then.
        QTimer::singleShot(15000, &loop, &QEventLoop::quit);
        loop.exec();
        RoadReply r{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                QJsonDocument::fromJson(reply->readAll()).object()};
        delete reply;
        return r;
    }

    QString signIn(const QString &user, const QString &password)
    {
        return send("POST", QStringLiteral("/api/auth/login"), {{"username", user}, {"password", password}})
            .body.value("token")
            .toString();
    }

    // The first administrator, through the commissioning token the gateway wrote on its first start.
    QString commissionAdmin(const QString &user, const QString &password)
    {
        QFile firstBoot(dir.filePath(QStringLiteral("ostrel_first_boot.txt")));
        if (!firstBoot.open(QIODevice::ReadOnly))
            return {};
        QByteArray commissioningToken;
        // The token line is four spaces and 64 characters, 68 in all; if several lines fit, the
        // last one counts.
        for (const QByteArray &line : firstBoot.readAll().split('\n'))
            if (line.size() == 68 && line.startsWith("    "))
                commissioningToken = line.mid(4);
        if (send("POST", QStringLiteral("/api/commissioning/admin"), {{"username", user}, {"password", password}}, {},
                 "X-Ostrel-Commissioning-Token", commissioningToken)
                .status != 201)
            return {};
        return signIn(user, password);
    }

    quint16 port;
    quint16 httpsPort;
    // Removed with its content on destruction; the destructor's stop() runs before that, while the
    // folder still exists.
    QTemporaryDir dir;
    QProcess process;
};


} // namespace ostrel::test
