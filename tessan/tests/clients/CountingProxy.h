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

class CountingProxy : public QObject
{
    Q_OBJECT
public:
    explicit CountingProxy(quint16 gatewayPort, QObject *parent = nullptr);
    QString baseUrl() const;
    // Request lines seen so far ("GET /api/tags/browse?path=…"), in order.
    QStringList requests() const { return m_requests; }
    // How many request lines start with the method and path prefix ("GET /api/tags/search").
    int count(const QString &prefix) const;
    qint64 bytesFromGateway() const { return m_bytesBack; }
    void reset();

private:
    void onConnection();
    void scanRequests(QByteArray &pending, const QByteArray &incoming);

    QTcpServer m_server;
    quint16 m_gatewayPort;
    QStringList m_requests;
    qint64 m_bytesBack = 0;
};

} // namespace ostrel::tessan::test
