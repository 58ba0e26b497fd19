#pragma once
// A loopback HTTP peer that answers each request with a status and a body written a
// few bytes at a time, each piece sent before the next is written, then closes (or
// cuts) the connection. What it received is kept.
#include <QByteArray>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <functional>
#include <memory>

namespace ostrel::test {

class SseReplayServer : public QTcpServer
{
public:
    struct Script {
        int status = 200;
        QByteArray contentType = "text/event-stream";
        QByteArray body;
        qsizetype pieceBytes = 1;
        // Leave the connection open after the body (an answer still on its way).
        bool holdOpen = false;
    };

    explicit SseReplayServer(QObject *parent = nullptr)
        : QTcpServer(parent)
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection())
                serve(socket);
        });
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }

    Script next;
    QList<QByteArray> requests;
    QList<QTcpSocket *> open;

private:
    void serve(QTcpSocket *socket)
    {
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            qsizetype length = 0;
            for (const QByteArray &line : buffer->left(headEnd).split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            if (buffer->size() < headEnd + 4 + length)
                return;
            requests << *buffer;
            disconnect(socket, &QTcpSocket::readyRead, socket, nullptr);
            answer(socket, next);
        });
    }

    void answer(QTcpSocket *socket, const Script &script)
    {
        socket->write("HTTP/1.1 " + QByteArray::number(script.status) + " X\r\nContent-Type: " + script.contentType +
                      "\r\nConnection: close\r\n\r\n");
        if (script.body.isEmpty()) {
            if (script.holdOpen)
                open << socket;
            else
                socket->disconnectFromHost();
            return;
        }
        auto offset = std::make_shared<qsizetype>(0);
        auto writeNext = std::make_shared<std::function<void()>>();
        // The connection holds the writer; the writer itself holds no reference to itself.
        *writeNext = [this, socket, script, offset] {
            if (*offset > script.body.size())
                return;
            if (*offset == script.body.size()) {
                ++*offset;
                if (script.holdOpen)
                    open << socket;
                else
                    socket->disconnectFromHost();
                return;
            }
            socket->write(script.body.mid(*offset, script.pieceBytes));
            *offset = std::min(script.body.size(), *offset + script.pieceBytes);
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, [socket, writeNext] {
            if (socket->bytesToWrite() == 0)
                (*writeNext)();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
};

} // namespace ostrel::test
