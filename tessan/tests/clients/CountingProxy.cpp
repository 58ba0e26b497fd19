#include "clients/CountingProxy.h"

#include <QDateTime>
#include <QHostAddress>
#include <QTcpSocket>

#include <memory>
#include <utility>

namespace ostrel::tessan::test {

// This file's own helpers, named apart: the test files are compiled together.
namespace countingproxy {

// A connection's answers that wait while the relay holds them, and whether the gateway closed it meanwhile.
struct HeldAnswers {
    QByteArray data;
    bool closed = false;
    // This connection's answers wait whatever the relay as a whole does.
    bool holding = false;
    // The relay answered a request of this connection itself: nothing more passes either way.
    bool answered = false;
    // The gateway's answer to a request of this connection is replaced by this one.
    QByteArray replacement;
    // The gateway's answer to a request of this connection never reaches the client.
    bool dropAnswer = false;
    // What this connection sent from a held request on, kept from the gateway until released.
    bool holdingRequest = false;
    QByteArray request;
};

// A prefix ending in '$' stands for the whole line: "GET /api/projects/A$" is not "GET /api/projects/A/assets".
bool lineMatches(const QString &line, const QString &prefix)
{
    return prefix.endsWith(QLatin1Char('$')) ? line == QStringView(prefix).chopped(1) : line.startsWith(prefix);
}

} // namespace countingproxy

CountingProxy::CountingProxy(quint16 gatewayPort, QObject *parent)
    : QObject(parent)
    , m_gatewayPort(gatewayPort)
{
    connect(&m_server, &QTcpServer::newConnection, this, &CountingProxy::onConnection);
    m_server.listen(QHostAddress::LocalHost, 0);
}

QString CountingProxy::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

int CountingProxy::count(const QString &prefix) const
{
    int n = 0;
    for (const QString &line : m_requests)
        if (countingproxy::lineMatches(line, prefix))
            ++n;
    return n;
}

QByteArray CountingProxy::lastBody(const QString &prefix) const
{
    for (qsizetype i = m_requests.size() - 1; i >= 0; --i)
        if (countingproxy::lineMatches(m_requests.at(i), prefix))
            return m_bodies.value(i);
    return {};
}

void CountingProxy::holdReplies(bool hold)
{
    m_holding = hold;
    if (!hold)
        emit released();
}

void CountingProxy::holdNextReplyTo(const QString &prefix)
{
    m_holdNext << prefix;
}

void CountingProxy::holdNextRequestTo(const QString &prefix)
{
    m_holdNextRequest << prefix;
}

void CountingProxy::answerNextRequestTo(const QString &prefix, int status, const QByteArray &body,
                                        const QByteArray &statusText)
{
    m_answerNext << OwnAnswer{prefix, "HTTP/1.1 " + QByteArray::number(status) + ' ' + statusText
                                        + "\r\nContent-Type: application/json\r\nConnection: close\r\n"
                                          "Content-Length: "
                                        + QByteArray::number(body.size()) + "\r\n\r\n" + body};
}

void CountingProxy::answerNextRequestWhenReleased(const QString &prefix, int status, const QByteArray &body,
                                                  const QByteArray &statusText)
{
    answerNextRequestTo(prefix, status, body, statusText);
    m_answerNext.last().whenReleased = true;
}

void CountingProxy::replaceNextAnswerTo(const QString &prefix, int status, const QByteArray &body,
                                        const QByteArray &statusText)
{
    m_replaceNext << OwnAnswer{prefix, "HTTP/1.1 " + QByteArray::number(status) + ' ' + statusText
                                         + "\r\nContent-Type: application/json\r\nConnection: close\r\n"
                                           "Content-Length: "
                                         + QByteArray::number(body.size()) + "\r\n\r\n" + body};
}

void CountingProxy::dropNextAnswerTo(const QString &prefix)
{
    m_replaceNext << OwnAnswer{prefix, QByteArray()};
}

void CountingProxy::reset()
{
    m_requests.clear();
    m_bodies.clear();
    m_requestTimes.clear();
    m_bytesBack = 0;
    // An answer or hold a test set up and never had asked for must not catch another test's request.
    m_answerNext.clear();
    m_replaceNext.clear();
    m_holdNext.clear();
    m_holdNextRequest.clear();
}

// Each request is its header block, then as many body bytes as its Content-Length says.
void CountingProxy::scanRequests(Stream &stream, const QByteArray &incoming)
{
    stream.pending += incoming;
    while (true) {
        if (stream.bodyLeft > 0) {
            const qint64 skip = qMin<qint64>(stream.bodyLeft, stream.pending.size());
            if (!m_bodies.isEmpty())
                m_bodies.last() += stream.pending.left(skip);
            stream.pending.remove(0, skip);
            stream.bodyLeft -= skip;
            if (stream.bodyLeft > 0)
                return;
        }
        const qsizetype end = stream.pending.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = stream.pending.left(end);
        stream.pending.remove(0, end + 4);
        const QList<QByteArray> lines = head.split('\n');
        const QByteArray line = lines.first().trimmed();
        const qsizetype version = line.lastIndexOf(" HTTP/");
        m_requests << QString::fromLatin1(version > 0 ? line.left(version) : line);
        m_bodies << QByteArray();
        m_requestTimes << QDateTime::currentMSecsSinceEpoch();
        for (const QByteArray &header : lines)
            if (header.toLower().startsWith("content-length:"))
                stream.bodyLeft = header.mid(15).trimmed().toLongLong();
    }
}

void CountingProxy::onConnection()
{
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        auto *upstream = new QTcpSocket(client);
        auto pending = std::make_shared<Stream>();
        auto early = std::make_shared<QByteArray>();
        connect(upstream, &QTcpSocket::connected, client, [upstream, early] {
            upstream->write(*early);
            early->clear();
        });
        auto held = std::make_shared<countingproxy::HeldAnswers>();
        connect(client, &QTcpSocket::readyRead, upstream, [this, client, upstream, pending, early, held] {
            const QByteArray data = client->readAll();
            if (held->answered)
                return;
            const qsizetype seen = m_requests.size();
            scanRequests(*pending, data);
            // The client sends one request at a time on a connection: this one is answered here.
            for (qsizetype i = seen; i < m_requests.size() && !held->answered; ++i)
                for (qsizetype r = 0; r < m_answerNext.size(); ++r)
                    if (countingproxy::lineMatches(m_requests.at(i), m_answerNext.at(r).prefix)) {
                        held->answered = true;
                        const OwnAnswer own = m_answerNext.takeAt(r);
                        if (own.whenReleased) {
                            held->data = own.answer;
                            held->closed = true;
                        } else {
                            client->write(own.answer);
                            client->disconnectFromHost();
                        }
                        break;
                    }
            if (held->answered)
                return;
            for (qsizetype i = seen; i < m_requests.size() && held->replacement.isEmpty() && !held->dropAnswer; ++i)
                for (qsizetype r = 0; r < m_replaceNext.size(); ++r)
                    if (countingproxy::lineMatches(m_requests.at(i), m_replaceNext.at(r).prefix)) {
                        held->replacement = m_replaceNext.takeAt(r).answer;
                        held->dropAnswer = held->replacement.isEmpty();
                        break;
                    }
            // Requests on one connection are answered in turn: what comes back from now on answers this one.
            for (qsizetype i = seen; i < m_requests.size(); ++i)
                for (qsizetype p = 0; p < m_holdNext.size(); ++p)
                    if (countingproxy::lineMatches(m_requests.at(i), m_holdNext.at(p))) {
                        m_holdNext.removeAt(p);
                        held->holding = true;
                        break;
                    }
            for (qsizetype i = seen; i < m_requests.size() && !held->holdingRequest; ++i)
                for (qsizetype p = 0; p < m_holdNextRequest.size(); ++p)
                    if (countingproxy::lineMatches(m_requests.at(i), m_holdNextRequest.at(p))) {
                        m_holdNextRequest.removeAt(p);
                        held->holdingRequest = true;
                        break;
                    }
            if (held->holdingRequest)
                held->request += data;
            else if (upstream->state() == QAbstractSocket::ConnectedState)
                upstream->write(data);
            else
                *early += data;
        });
        connect(upstream, &QTcpSocket::readyRead, client, [this, client, upstream, held] {
            const QByteArray data = upstream->readAll();
            if (held->answered)
                return;
            m_bytesBack += data.size();
            m_lastBackAt = QDateTime::currentMSecsSinceEpoch();
            // The gateway has handled the request: its answer is lost with the connection.
            if (held->dropAnswer) {
                held->answered = true;
                client->abort();
                return;
            }
            // The gateway has handled the request: its answer goes nowhere, the replacement instead.
            if (!held->replacement.isEmpty()) {
                held->answered = true;
                client->write(std::exchange(held->replacement, {}));
                client->disconnectFromHost();
                return;
            }
            if (m_holding || held->holding)
                held->data += data;
            else
                client->write(data);
        });
        connect(this, &CountingProxy::released, client, [client, upstream, early, held] {
            if (std::exchange(held->holdingRequest, false)) {
                if (upstream->state() == QAbstractSocket::ConnectedState)
                    upstream->write(std::exchange(held->request, {}));
                else
                    *early += std::exchange(held->request, {});
            }
            held->holding = false;
            client->write(std::exchange(held->data, {}));
            if (held->closed)
                client->disconnectFromHost();
        });
        connect(client, &QTcpSocket::disconnected, this, &CountingProxy::connectionClosed);
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(upstream, &QTcpSocket::disconnected, client, [this, client, held] {
            if (held->answered)
                return;
            if (m_holding || held->holding)
                held->closed = true;
            else
                client->disconnectFromHost();
        });
        upstream->connectToHost(QHostAddress::LocalHost, m_gatewayPort);
    }
}

} // namespace ostrel::tessan::test
