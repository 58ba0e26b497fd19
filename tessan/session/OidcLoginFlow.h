#pragma once
// Browser sign-in: a one-shot loopback listener receives the gateway's
// redirect with a one-time code, which is then redeemed for tokens.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QTcpServer;
class QTcpSocket;
class QTimer;

namespace ostrel::tessan {

class OidcLoginFlow : public QObject
{
    Q_OBJECT
public:
    static constexpr int kWaitMs = 120000;
    static constexpr int kRedeemMs = 10000;
    static constexpr qint64 kMaxRequestLine = 8 * 1024;
    // Any local process can connect: connections are few, short-lived and read only so far.
    static constexpr int kMaxConnections = 16;
    static constexpr int kConnectionMs = 10000;

    explicit OidcLoginFlow(QObject *parent = nullptr);
    ~OidcLoginFlow() override;

    void start(const QString &baseUrl);
    void cancel();

    // The login address the browser is sent to (valid after start).
    QString loginUrl() const { return m_loginUrl; }
    quint16 port() const;
    // How long one loopback connection may stay open, from its accept (tests shorten it).
    void setConnectionDeadline(int ms) { m_connectionMs = ms; }
    // Loopback connections still open.
    int openConnections() const;

signals:
    void succeeded(const QString &token, const QString &refreshToken, const QString &username, const QString &role);
    void failed(const QString &userMessage);

private:
    void onNewConnection();
    void onSocketReadyRead(QTcpSocket *socket);
    void handleLoopbackRequest(QTcpSocket *socket, const QString &line);
    static void writeHttpResponse(QTcpSocket *socket, int status, const QString &reason, const QString &body);
    void redeemCode(const QString &code);
    void onRedeemFinished(QNetworkReply *reply);
    void fail(const QString &message);
    void releaseListenerAndTimer();
    void closeUnansweredConnections();

    QString m_baseUrl;
    QString m_state;
    QString m_loginUrl;
    QPointer<QTcpServer> m_listener;
    QPointer<QTimer> m_timeoutTimer;
    // In the order they were accepted.
    QList<QPointer<QTcpSocket>> m_connections;
    int m_connectionMs = kConnectionMs;
    QNetworkAccessManager *m_network = nullptr;
    bool m_finished = false;
};

} // namespace ostrel::tessan
