#pragma once
// Browser sign-in: a one-shot loopback listener receives the gateway's
// redirect with a one-time code, which is then redeemed for tokens.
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

    explicit OidcLoginFlow(QObject *parent = nullptr);
    ~OidcLoginFlow() override;

    void start(const QString &baseUrl);
    void cancel();

    // The login address the browser is sent to (valid after start).
    QString loginUrl() const { return m_loginUrl; }
    quint16 port() const;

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

    QString m_baseUrl;
    QString m_state;
    QString m_loginUrl;
    QPointer<QTcpServer> m_listener;
    QPointer<QTimer> m_timeoutTimer;
    QNetworkAccessManager *m_network = nullptr;
    bool m_finished = false;
};

} // namespace ostrel::tessan
