#pragma once
// Decides whether to trust an HTTPS gateway without blocking the window: reads
// its certificate, optionally makes sure the server answers as a gateway
// (its health route) before asking anything, asks the user when the
// certificate is not pinned, confirms it with a second handshake and pins it.
#include "ostrel/trust/CertificateProbe.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <memory>

class QWidget;

namespace ostrel::tessan {

class GatewayTrustCheck : public QObject
{
    Q_OBJECT
public:
    enum class Outcome {
        Trusted,      // pinned already, or the user trusted it and it was pinned
        Unchecked,    // the certificate could not be read (only when probe failures are let through)
        PlainHttp,    // the URL is not https: nothing to decide
        Declined,     // the user did not trust it, or it could not be confirmed
        Unreachable,  // the probe failed (message says why)
        NotAGateway,  // it answers, but not as a gateway
    };
    Q_ENUM(Outcome)

    static constexpr int kHealthTimeoutMs = 5000;
    // However it trickles in, a health answer not complete by then counts as none.
    static constexpr int kHealthDeadlineMs = 10000;

    // The dialog that the trust question is shown over.
    explicit GatewayTrustCheck(QWidget *dialogParent);
    ~GatewayTrustCheck() override;

    // requireGateway: ask the health route before asking about the certificate.
    // letProbeFailuresThrough: a failed probe ends in Unchecked instead of Unreachable.
    void start(const QUrl &url, int probeTimeoutMs, bool requireGateway, bool letProbeFailuresThrough = false);
    void cancel();
    bool isRunning() const;
    // The certificate that was read (null until then).
    QSslCertificate certificate() const;

signals:
    void finished(ostrel::tessan::GatewayTrustCheck::Outcome outcome, const QString &message);

private:
    void onProbed(const QSslCertificate &certificate, CertificateProbe::Failure failure, const QString &detail);
    void checkHealth();
    void ask();
    void onConfirmed(const QSslCertificate &certificate);
    void end(Outcome outcome, const QString &message = {});

    struct Private;
    std::unique_ptr<Private> d;
};

// True when a reply to GET /health/ready is the gateway's own: 200 or 503 with
// a JSON object whose "status" is a text.
bool isGatewayHealthReply(int httpStatus, const QByteArray &body);

} // namespace ostrel::tessan
