/*
 * Fetches the certificate a TLS server presents, without judging it. A run pairs one socket with
 * one timer; whichever comes first of a finished handshake, a socket error or the timeout goes to
 * finish(), which tears the run down and queues the answer. A serial ties that answer to its run,
 * so a later start() or cancel() silences it. describeProbeFailure() turns a failure into text for
 * the user.
 */
#include "ostrel/trust/CertificateProbe.h"

#include <QSslSocket>
#include <QTimer>

#include <algorithm>

namespace ostrel::tessan {

struct CertificateProbe::Private {
    // Set only while a probe is in flight; isRunning() and finish() both take a null pointer as
    // idle.
    std::unique_ptr<QSslSocket> socket;
    QTimer timer;
    // Splits a timeout in two: false means no TCP connection came up, true means the handshake
    // stalled after it did.
    bool connected = false;
    quint64 serial = 0;  // of the probe whose answer may still be told
};

CertificateProbe::CertificateProbe(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->timer.setSingleShot(true);
    connect(&d->timer, &QTimer::timeout, this, [this] {
        finish(QSslCertificate(), d->connected ? Failure::HandshakeTimedOut : Failure::NoAnswer);
    });
}

CertificateProbe::~CertificateProbe()
{
    // The socket has no parent, so cancel() hands it to the event loop; the unique_ptr would
    // delete it on the spot.
    cancel();
}

bool CertificateProbe::isRunning() const
{
    return d->socket != nullptr;
}

void CertificateProbe::cancel()
{
    // Raised even with no socket left, because finish() may already have queued an answer that
    // must now be dropped.
    ++d->serial;
    d->timer.stop();
    if (auto socket = std::move(d->socket)) {
        // Comes before abort(), whose own signals would otherwise reach this object.
        socket->disconnect(this);
        socket->abort();
        // Deleting a socket from inside its own signal is unsafe; let the loop do it.
        socket.release()->deleteLater();
    }
}

void CertificateProbe::start(const QString &host, quint16 port, int timeoutMs)
{
    // A probe still running ends here without emitting finished().
    cancel();
    d->connected = false;
    d->socket = std::make_unique<QSslSocket>();
    QSslSocket *socket = d->socket.get();
    // Only the certificate is wanted here; whether to trust it is the pin rule's decision.
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    connect(socket, &QSslSocket::connected, this, [this] { d->connected = true; });
    connect(socket, &QSslSocket::encrypted, this, [this, socket] { finish(socket->peerCertificate(), Failure::None); });
    connect(socket, &QSslSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
        switch (error) {
        case QAbstractSocket::HostNotFoundError:
            return finish(QSslCertificate(), Failure::HostNotFound);
        case QAbstractSocket::ConnectionRefusedError:
            return finish(QSslCertificate(), Failure::Refused);
        case QAbstractSocket::SocketTimeoutError:
            return finish(QSslCertificate(), d->connected ? Failure::HandshakeTimedOut : Failure::NoAnswer);
        case QAbstractSocket::SslHandshakeFailedError:
        case QAbstractSocket::SslInternalError:
        case QAbstractSocket::SslInvalidUserDataError:
            return finish(QSslCertificate(), Failure::NotTls, socket->errorString());
        // A close after TCP came up counts as a peer that does not speak TLS; before that it is a
        // plain network failure.
        case QAbstractSocket::RemoteHostClosedError:
            if (d->connected)
                return finish(QSslCertificate(), Failure::NotTls, socket->errorString());
            [[fallthrough]];
        default:
            return finish(QSslCertificate(), Failure::Network, socket->errorString());
        }
    });
    // One budget covers lookup, connection and handshake. Started before connecting, so an error
    // raised during that call can still stop it.
    d->timer.start(timeoutMs);
    socket->connectToHostEncrypted(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void CertificateProbe::finish(const QSslCertificate &certificate, Failure failure, const QString &detail)
{
    if (!d->socket)
        return;
    // Must precede the copy of the serial, since it raises it. From a fresh object, start() makes
    // it 1 and this makes it 2; the answer carries 2, and another start() makes it 3, so the
    // answer is dropped.
    cancel();
    // Told from the event loop, not from inside the socket's own signal: a receiver may ask
    // the user (a nested event loop) while the socket it came from is deleted.
    const quint64 serial = d->serial;
    QMetaObject::invokeMethod(
        this,
        [this, serial, certificate, failure, detail] {
            if (serial == d->serial)
                emit finished(certificate, failure, detail);
        },
        Qt::QueuedConnection);
}

QString describeProbeFailure(CertificateProbe::Failure failure, const QString &host, quint16 port, int timeoutMs,
                             const QString &detail)
{
    // Rounded down to whole seconds but at least 1: 4500 ms shows as 4, 300 ms as 1.
    const int seconds = std::max(1, timeoutMs / 1000);
    switch (failure) {
    case CertificateProbe::Failure::None:
        return {};
    case CertificateProbe::Failure::HostNotFound:
        return QObject::tr("No computer named \"%1\" was found. Check the name, or enter the gateway's IP address.")
            .arg(host);
    case CertificateProbe::Failure::Refused:
        return QObject::tr("Nothing answers on port %2 of %1. Check the port (a gateway's HTTPS port is 8443 unless "
                           "it was changed) and that the gateway is running.")
            .arg(host)
            .arg(port);
    case CertificateProbe::Failure::NoAnswer:
        return QObject::tr("%1 did not answer on port %2 within %3 s. Check the address, and that no firewall "
                           "blocks the port.")
            .arg(host)
            .arg(port)
            .arg(seconds);
    case CertificateProbe::Failure::HandshakeTimedOut:
        return QObject::tr("The TLS handshake with %1:%2 timed out after %3 s: something accepted the connection but "
                           "did not answer as an HTTPS server.")
            .arg(host)
            .arg(port)
            .arg(seconds);
    case CertificateProbe::Failure::NotTls:
        return QObject::tr("%1:%2 answered, but not over HTTPS. If this gateway serves plain HTTP on that port, enter "
                           "http://%1:%2 to connect without encryption.")
            .arg(host)
            .arg(port);
    case CertificateProbe::Failure::Network:
        // The detail is filled in last, so a "%1" inside it is not taken for a placeholder.
        return QObject::tr("Could not reach %1:%2 (%3).").arg(host).arg(port).arg(detail);
    }
    return {};
}

} // namespace ostrel::tessan
