/*
 * Runs a gateway process for the client tests and talks to it over blocking HTTP. The constructor
 * picks a port and writes the project file, start() launches the binary on that directory and
 * reads its output until the gateway reports itself open, and signIn() then creates the
 * administrator and keeps the token that call() sends. Port, directory and the commissioned flag
 * outlive the process, so stop() followed by start() runs the gateway again on the same data
 * without a second commissioning.
 */
#include "clients/GatewayFixture.h"

// By its path: every program that builds this fixture finds it so.
#include "../../../shared/tests/unit/TestProcesses.h"

#include "support/BuildPaths.h"
#include "support/FreePort.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace ostrel::tessan::test {

// A body that is empty, not JSON or a JSON array gives an empty object, so a lookup in it yields
// an undefined value or an empty string.
QJsonObject HttpAnswer::json() const
{
    return QJsonDocument::fromJson(body).object();
}

quint16 freePort()
{
    return quint16(ostrel::test::freeTcpPort());
}

HttpAnswer httpCall(const QString &method, const QString &url, const QByteArray &body, const QString &token,
                    const QByteArray &extraHeader, const QByteArray &extraValue)
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(15000);
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    if (!extraHeader.isEmpty())
        request.setRawHeader(extraHeader, extraValue);
    QNetworkReply *reply = manager.sendCustomRequest(request, method.toLatin1(), body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Bounds the whole call: the transfer time-out ends a reply that stalls for 15 s, but one that
    // keeps trickling would hold the loop longer, so it is left after 20 s in any case.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    // Without an HTTP answer (refused connection, time-out) the attribute is empty and the status
    // is 0.
    HttpAnswer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    delete reply;
    return answer;
}

GatewayFixture::GatewayFixture(QJsonObject project)
    : m_port(freePort())
{
    // The listener is the fixture's; other gateway settings of the project stay.
    QJsonObject kestor = project.value(QStringLiteral("kestor")).toObject();
    kestor.insert(QStringLiteral("bindAddress"), QStringLiteral("127.0.0.1"));
    kestor.insert(QStringLiteral("port"), m_port);
    kestor.insert(QStringLiteral("tlsDisable"), true);
    project.insert(QStringLiteral("kestor"), kestor);
    QFile file(m_dir.filePath(QStringLiteral("ostrel_project.json")));
    file.open(QIODevice::WriteOnly);
    file.write(QJsonDocument(project).toJson());
}

GatewayFixture::~GatewayFixture()
{
    stop();
}

QString GatewayFixture::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

bool GatewayFixture::start()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Passed on as empty, so that values set in the shell that runs the tests do not reach the
    // gateway.
    for (const char *name : {"OSTREL_LOG_PATH", "OSTREL_PROJECT", "OSTREL_WEB_DIST", "OSTREL_ESIGNATURE_HMAC_KEY"})
        env.insert(QString::fromLatin1(name), QString());
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Output of an earlier run holds the ready marker too and would make a restarted gateway look
    // open at once.
    m_output.clear();
    killWithTestProcess(m_process);
    m_process.start(QString::fromStdString(ostrel::test::kestorBinary()), {QStringLiteral("--data-dir"), m_dir.path()});
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 60000) {
        if (m_process.waitForReadyRead(200))
            m_output += m_process.readAll();
        // Searched in all the output so far, since the marker may be split between two reads.
        if (m_output.contains("gate OPEN"))
            return m_commissioned || signIn();
        // A gateway that exits early ends the wait here instead of after 60 s.
        if (m_process.state() == QProcess::NotRunning)
            break;
    }
    qWarning("gateway did not start:\n%s", m_output.right(4000).constData());
    return false;
}

void GatewayFixture::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(20000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QByteArray GatewayFixture::output()
{
    m_output += m_process.readAll();
    return m_output;
}

bool GatewayFixture::signIn()
{
    QFile firstBoot(m_dir.filePath(QStringLiteral("ostrel_first_boot.txt")));
    if (!firstBoot.open(QIODevice::ReadOnly))
        return false;
    QByteArray code;
    // The code's line is four spaces and 64 characters, 68 in all; mid(4) drops the indent.
    // Without such a line the code stays empty and the commissioning call below decides.
    for (const QByteArray &line : firstBoot.readAll().split('\n'))
        if (line.size() == 68 && line.startsWith("    "))
            code = line.mid(4);
    const QByteArray admin = R"({"username":"admin","password":"correct horse"})";
    const HttpAnswer commissioned = httpCall(QStringLiteral("POST"), baseUrl() + QStringLiteral("/api/commissioning/admin"),
                                             admin, {}, "X-Ostrel-Commissioning-Token", code);
    if (commissioned.status != 201) {
        qWarning("commissioning failed: %d %s", commissioned.status, commissioned.body.constData());
        return false;
    }
    // Lets a later start() on this directory return without calling signIn().
    m_commissioned = true;
    const HttpAnswer login = httpCall(QStringLiteral("POST"), baseUrl() + QStringLiteral("/api/auth/login"), admin);
    m_token = login.json().value(QStringLiteral("token")).toString();
    return !m_token.isEmpty();
}

HttpAnswer GatewayFixture::call(const QString &method, const QString &path, const QJsonObject &body) const
{
    // An empty object is sent as no body at all, and httpCall() then sets no content type.
    return httpCall(method, baseUrl() + path, body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(), m_token);
}

void PasswordSessionTokens::requestRefresh()
{
    // Counted before the login, so a failed one counts too; it leaves the token empty.
    ++refreshes;
    const HttpAnswer login = httpCall(QStringLiteral("POST"), m_baseUrl + QStringLiteral("/api/auth/login"),
                                      R"({"username":"admin","password":"correct horse"})");
    m_token = login.json().value(QStringLiteral("token")).toString();
}

} // namespace ostrel::tessan::test
