#pragma once
// Reads a server's certificate without blocking: the TLS handshake runs on the
// event loop, so the window stays live and the user can cancel at any moment.
#include <QObject>
#include <QSslCertificate>
#include <QString>

#include <memory>

namespace ostrel::tessan {

class CertificateProbe : public QObject
{
    Q_OBJECT
public:
    enum class Failure {
        None,
        HostNotFound,      // the name does not resolve
        Refused,           // nothing listens on the port
        NoAnswer,          // no TCP connection within the time
        HandshakeTimedOut, // connected, but no TLS answer within the time
        NotTls,            // connected, but the server does not speak TLS
        Network,           // any other socket error (detail says which)
    };
    Q_ENUM(Failure)

    explicit CertificateProbe(QObject *parent = nullptr);
    ~CertificateProbe() override;

    // Starts a probe; a running one is cancelled first.
    void start(const QString &host, quint16 port, int timeoutMs);
    // Stops the probe; finished() is not emitted for it.
    void cancel();
    bool isRunning() const;

signals:
    // Exactly once per probe that was not cancelled, from the event loop: the certificate,
    // or a null one and why.
    void finished(const QSslCertificate &certificate, ostrel::tessan::CertificateProbe::Failure failure,
                  const QString &detail);

private:
    void finish(const QSslCertificate &certificate, Failure failure, const QString &detail = {});
    struct Private;
    std::unique_ptr<Private> d;
};

// What a failed probe means, in the user's terms; host and port as typed.
QString describeProbeFailure(CertificateProbe::Failure failure, const QString &host, quint16 port, int timeoutMs,
                             const QString &detail = {});

} // namespace ostrel::tessan
