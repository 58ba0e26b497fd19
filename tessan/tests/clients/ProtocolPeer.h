#pragma once
// A /ws/tags peer of our own, for the order of messages and the notices the gateway cannot show.
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

namespace ostrel::tessan::test {

class ProtocolPeer : public QObject
{
public:
    ProtocolPeer()
        : m_server(QStringLiteral("peer"), QWebSocketServer::NonSecureMode)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
            QWebSocket *socket = m_server.nextPendingConnection();
            socket->setParent(this);
            ++connections;
            lastRequestUrl = socket->requestUrl();
            m_socket = socket;
            connect(socket, &QWebSocket::textMessageReceived, this,
                    [this](const QString &text) { received << QJsonDocument::fromJson(text.toUtf8()).object(); });
            connect(socket, &QWebSocket::pong, this, [this] { ++pongs; });
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/ws/tags").arg(m_server.serverPort())); }
    void send(const QJsonObject &message) { m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson())); }
    void drop() { m_socket->close(); }
    // The client answers a ping behind whatever it sent before: once `pongs` counts the answer,
    // every message sent ahead of it is in `received`.
    void ping() { m_socket->ping(); }
    QStringList summary() const
    {
        QStringList out;
        for (const QJsonObject &m : received)
            out << m.value(QStringLiteral("type")).toString() + QLatin1Char(' ') + m.value(QStringLiteral("id")).toString();
        return out;
    }

    QList<QJsonObject> received;
    QUrl lastRequestUrl;
    int connections = 0;
    int pongs = 0;

private:
    QWebSocketServer m_server;
    QWebSocket *m_socket = nullptr;
};


} // namespace ostrel::tessan::test
