#include "clients/CountingProxy.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <memory>

namespace ostrel::tessan::test {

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
        if (line.startsWith(prefix))
            ++n;
    return n;
}

void CountingProxy::reset()
{
    m_requests.clear();
    m_bytesBack = 0;
}

// Request lines follow a blank line (or open the stream); the clients here send no bodies
// that hold one, so a line after "\r\n\r\n" that starts with a method is a request.
void CountingProxy::scanRequests(QByteArray &pending, const QByteArray &incoming)
{
    pending += incoming;
    qsizetype start = 0;
    while (true) {
        const qsizetype end = pending.indexOf("\r\n", start);
        if (end < 0)
            break;
        const QByteArray line = pending.mid(start, end - start);
        for (const char *method : {"GET ", "POST ", "PUT ", "PATCH ", "DELETE "})
            if (line.startsWith(method)) {
                const qsizetype version = line.lastIndexOf(" HTTP/");
                m_requests << QString::fromLatin1(version > 0 ? line.left(version) : line);
            }
        start = end + 2;
    }
    pending.remove(0, start);
}

void CountingProxy::onConnection()
{
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        auto *upstream = new QTcpSocket(client);
        auto pending = std::make_shared<QByteArray>();
        auto early = std::make_shared<QByteArray>();
        connect(upstream, &QTcpSocket::connected, client, [upstream, early] {
            upstream->write(*early);
            early->clear();
        });
        connect(client, &QTcpSocket::readyRead, upstream, [this, client, upstream, pending, early] {
            const QByteArray data = client->readAll();
            scanRequests(*pending, data);
            if (upstream->state() == QAbstractSocket::ConnectedState)
                upstream->write(data);
            else
                *early += data;
        });
        connect(upstream, &QTcpSocket::readyRead, client, [this, client, upstream] {
            const QByteArray data = upstream->readAll();
            m_bytesBack += data.size();
            client->write(data);
        });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        upstream->connectToHost(QHostAddress::LocalHost, m_gatewayPort);
    }
}

} // namespace ostrel::tessan::test
