#pragma once
// A loopback relay in front of the gateway that counts the HTTP requests passing
// through it by path and the bytes the gateway sends back; tests and benchmarks
// point a client at it to see how many requests an editor makes.
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>

class QTcpSocket;

namespace ostrel::tessan::test {

// The transfer time-out for a client whose answers the relay may hold: a held answer then waits
// for the test to let it go, however long a loaded host takes to get there.
inline constexpr int kHeldReplyTransferTimeoutMs = 120000;

class CountingProxy : public QObject
{
    Q_OBJECT
public:
    explicit CountingProxy(quint16 gatewayPort, QObject *parent = nullptr);
    QString baseUrl() const;
    // Request lines seen so far ("GET /api/tags/browse?path=…"), in order. Where a prefix is asked
    // for below, one ending in '$' matches only the whole line.
    QStringList requests() const { return m_requests; }
    // The body each of those requests carried (empty without one), in the same order.
    QList<QByteArray> bodies() const { return m_bodies; }
    // The body of the last request whose line starts with the prefix; empty when there is none.
    QByteArray lastBody(const QString &prefix) const;
    // How many request lines start with the method and path prefix ("GET /api/tags/search").
    int count(const QString &prefix) const;
    qint64 bytesFromGateway() const { return m_bytesBack; }
    // When each request line arrived and when the gateway's last bytes passed, on the monotonic clock (ms).
    QList<qint64> requestTimes() const { return m_requestTimes; }
    qint64 lastBytesBackAt() const { return m_lastBackAt; }
    void reset();
    // While held, the gateway's answers wait in the relay (a stalled gateway); releasing
    // sends what waited, in order, and lets later answers through.
    void holdReplies(bool hold);
    // Holds the answer to the next request whose line starts with the prefix (one gateway call
    // stalled while the others pass) until holdReplies(false); each call holds one more.
    void holdNextReplyTo(const QString &prefix);
    // Keeps the next request whose line starts with the prefix (and what its connection sends after
    // it) from the gateway until holdReplies(false): the gateway handles it only once let go.
    void holdNextRequestTo(const QString &prefix);
    // Answers the next request whose line starts with the prefix itself, with that status (and
    // the text after it on the status line) and JSON body, and closes its connection; the gateway
    // never sees it.
    void answerNextRequestTo(const QString &prefix, int status, const QByteArray &body,
                             const QByteArray &statusText = "Answered");
    // The same, but the answer waits in the relay until holdReplies(false).
    void answerNextRequestWhenReleased(const QString &prefix, int status, const QByteArray &body,
                                       const QByteArray &statusText = "Answered");
    // Lets the next request whose line starts with the prefix reach the gateway, which handles it,
    // but answers it with that status and body in place of the gateway's answer.
    void replaceNextAnswerTo(const QString &prefix, int status, const QByteArray &body,
                             const QByteArray &statusText = "Replaced");
    // Lets the next request whose line starts with the prefix reach the gateway, which handles it,
    // and cuts the client's connection when the answer comes: a gateway lost right after it acted.
    void dropNextAnswerTo(const QString &prefix);

signals:
    void released();
    // A client's connection through the relay ended, whichever side closed it.
    void connectionClosed();

private:
    void onConnection();
    // What one connection has sent of a request not yet counted.
    struct Stream {
        QByteArray pending;
        qint64 bodyLeft = 0;
    };
    void scanRequests(Stream &stream, const QByteArray &incoming);

    QTcpServer m_server;
    quint16 m_gatewayPort;
    QStringList m_requests;
    QList<QByteArray> m_bodies;
    QList<qint64> m_requestTimes;
    qint64 m_lastBackAt = 0;
    qint64 m_bytesBack = 0;
    bool m_holding = false;
    QStringList m_holdNext;
    QStringList m_holdNextRequest;
    struct OwnAnswer {
        QString prefix;
        QByteArray answer;
        bool whenReleased = false;
    };
    QList<OwnAnswer> m_answerNext;
    QList<OwnAnswer> m_replaceNext;
};

} // namespace ostrel::tessan::test
