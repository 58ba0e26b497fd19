/*
 * Keeps the list of shell test classes, builds test tokens and runs a small HTTP server on the
 * local host. Bytes arriving on a connection go to serve, which gathers them until a request is
 * whole, records it in seen, asks the handler and then sends, delays, holds or withholds the
 * reply. Held replies wait in m_held until releaseHeld.
 */
#include "ShellTests.h"

#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

QList<std::pair<QString, ShellTestFactory>> &shellTests()
{
    // Made on the first call, so the SHELL_TEST registrations, which run during static
    // initialisation in no fixed order across source files, find it ready.
    static QList<std::pair<QString, ShellTestFactory>> tests;
    return tests;
}

namespace ostrel::test {

QString unsignedToken(const QJsonObject &payload)
{
    const auto enc = [](const QByteArray &b) {
        return b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    return QString::fromLatin1(enc(R"({"alg":"HS256","typ":"JWT"})") + '.' +
                               enc(QJsonDocument(payload).toJson(QJsonDocument::Compact)) + '.' + enc("sig"));
}

FixtureHttpServer::FixtureHttpServer(Handler handler, QObject *parent)
    : QTcpServer(parent)
    , m_handler(std::move(handler))
{
    listen(QHostAddress::LocalHost, 0);
    connect(this, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QString FixtureHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(serverPort());
}

void FixtureHttpServer::serve(QTcpSocket *socket)
{
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        socket->setProperty("buffer", buffer);
        return;
    }
    const QByteArray head = buffer.left(headerEnd);
    qsizetype length = 0;
    for (const QByteArray &line : head.split('\n'))
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
    // Four bytes for the blank line: with the header end at 60 and a length of 18, the request is
    // whole at 82 bytes. Without a Content-Length it is whole at the blank line.
    if (buffer.size() < headerEnd + 4 + length) {
        socket->setProperty("buffer", buffer);
        return;
    }
    socket->setProperty("buffer", QByteArray());
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    FixtureRequest request{requestLine.value(0), requestLine.value(1), buffer.mid(headerEnd + 4, length), head};
    seen.append(request);
    const FixtureReply reply = m_handler(request);
    if (reply.silent)
        return;
    // A cut-short reply announces 100 bytes more than it sends and then closes, so a 20-byte body
    // is announced as 120.
    const qsizetype announced = reply.body.size() + (reply.cutShort ? 100 : 0);
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " " + reply.statusText + "\r\nContent-Type: " + reply.contentType +
                     "\r\nContent-Length: " + QByteArray::number(announced) + "\r\nConnection: close\r\n\r\n" +
                     reply.body;
    const auto send = [socket, out] {
        socket->write(out);
        socket->flush();
        socket->disconnectFromHost();
    };
    // Held wins over a delay. The socket may go away meanwhile, so m_held guards it with a
    // QPointer and the timer has it as context.
    if (reply.held)
        m_held.append({socket, send});
    else if (reply.delayMs > 0)
        QTimer::singleShot(reply.delayMs, socket, send);
    else
        send();
}

int FixtureHttpServer::heldOpen() const
{
    return int(std::count_if(m_held.cbegin(), m_held.cend(), [](const auto &held) {
        return held.first && held.first->state() == QAbstractSocket::ConnectedState;
    }));
}

int FixtureHttpServer::releaseHeld()
{
    int answered = 0;
    // The list is emptied before sending, so no reply goes out twice.
    for (const auto &[socket, send] : std::exchange(m_held, {})) {
        if (!socket || socket->state() != QAbstractSocket::ConnectedState)
            continue;
        send();
        ++answered;
    }
    return answered;
}

} // namespace ostrel::test
