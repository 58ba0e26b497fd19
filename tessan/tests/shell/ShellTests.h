#pragma once
// Shared helpers of the designer shell tests: the class registry, unsigned
// test tokens, and a small HTTP fixture standing in for one gateway route set.
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>

#include <functional>
#include <utility>

using ShellTestFactory = std::function<QObject *()>;
QList<std::pair<QString, ShellTestFactory>> &shellTests();

#define SHELL_TEST(Class)                                                                              \
    static const bool Class##_registered = [] {                                                        \
        shellTests().append({QStringLiteral(#Class), [] { return static_cast<QObject *>(new Class); }}); \
        return true;                                                                                   \
    }();

namespace ostrel::test {

// header.payload.signature with the given payload; the signature is not checked by the designer.
QString unsignedToken(const QJsonObject &payload);

struct FixtureReply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    // Never answered (the connection stays open), or cut off in the middle of the body.
    bool silent = false;
    bool cutShort = false;
    // Answered this long after the request arrived (a reply still on its way).
    int delayMs = 0;
    // Answered only when the test calls releaseHeld().
    bool held = false;
    // The status line's text after the code.
    QByteArray statusText = "X";
};

struct FixtureRequest {
    QByteArray method;
    QByteArray target;
    QByteArray body;
    // The request line and headers as received.
    QByteArray head;
};

// Answers each HTTP/1.1 request with the handler's reply; records what it saw.
class FixtureHttpServer : public QTcpServer
{
public:
    using Handler = std::function<FixtureReply(const FixtureRequest &)>;
    explicit FixtureHttpServer(Handler handler, QObject *parent = nullptr);
    QString baseUrl() const;
    QList<FixtureRequest> seen;
    // Held replies whose connection the client has not closed.
    int heldOpen() const;
    // Answers every held reply whose connection is still open; returns how many were answered.
    int releaseHeld();

private:
    void serve(class QTcpSocket *socket);
    Handler m_handler;
    QList<std::pair<QPointer<class QTcpSocket>, std::function<void()>>> m_held;
};

} // namespace ostrel::test
