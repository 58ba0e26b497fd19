#include "ostrel/trust/GatewayTrustCheck.h"

#include "ostrel/net/GatewayAddress.h"
#include "ostrel/net/GatewayReplies.h"
#include "ostrel/net/LogText.h"
#include "ostrel/trust/KestorTlsTrust.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QWidget>

namespace ostrel::tessan {

namespace {
constexpr qint64 kMaxHealthReply = 16 * 1024;
} // namespace

struct GatewayTrustCheck::Private {
    QPointer<QWidget> parent;
    QUrl url;
    int timeoutMs = 4000;
    bool requireGateway = false;
    bool letThrough = false;
    bool running = false;
    CertificateProbe probe;
    CertificateProbe confirm;
    QSslCertificate certificate;
    QNetworkAccessManager *network = nullptr;
    QPointer<QNetworkReply> health;
    // The trust question while it is open; each start's answer counts only for that start.
    QPointer<QMessageBox> question;
    quint64 attempt = 0;
};

GatewayTrustCheck::GatewayTrustCheck(QWidget *dialogParent)
    : QObject(dialogParent)
    , d(std::make_unique<Private>())
{
    d->parent = dialogParent;
    d->network = new QNetworkAccessManager(this);
    connect(&d->probe, &CertificateProbe::finished, this, &GatewayTrustCheck::onProbed);
    connect(&d->confirm, &CertificateProbe::finished, this,
            [this](const QSslCertificate &presented, CertificateProbe::Failure, const QString &) { onConfirmed(presented); });
}

GatewayTrustCheck::~GatewayTrustCheck()
{
    cancel();
}

bool GatewayTrustCheck::isRunning() const
{
    return d->running;
}

QSslCertificate GatewayTrustCheck::certificate() const
{
    return d->certificate;
}

void GatewayTrustCheck::cancel()
{
    d->running = false;
    ++d->attempt;
    // A question whose check is over has nothing left to decide.
    if (QMessageBox *box = d->question) {
        d->question = nullptr;
        box->disconnect(this);
        box->close();
    }
    d->probe.cancel();
    d->confirm.cancel();
    if (QNetworkReply *reply = d->health) {
        d->health = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void GatewayTrustCheck::start(const QUrl &url, int probeTimeoutMs, bool requireGateway, bool letProbeFailuresThrough)
{
    cancel();
    d->url = url;
    d->timeoutMs = probeTimeoutMs;
    d->requireGateway = requireGateway;
    d->letThrough = letProbeFailuresThrough;
    d->certificate = QSslCertificate();
    d->running = true;
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        // Reported from the event loop, as every other outcome is.
        QMetaObject::invokeMethod(this, [this] { end(Outcome::PlainHttp); }, Qt::QueuedConnection);
        return;
    }
    d->probe.start(url.host(QUrl::FullyDecoded), quint16(url.port(443)), probeTimeoutMs);
}

void GatewayTrustCheck::onProbed(const QSslCertificate &certificate, CertificateProbe::Failure failure,
                                 const QString &detail)
{
    if (!d->running)
        return;
    if (certificate.isNull()) {
        const QString message =
            describeProbeFailure(failure, hostText(d->url), quint16(d->url.port(443)), d->timeoutMs, detail);
        if (d->letThrough) {
            qWarning().noquote() << "[KestorTlsTrust] Certificate probe of" << logText(d->url.toString(), KestorTlsTrust::kLoggedUrlChars)
                                 << "failed — deferring to the connect flow.";
            return end(Outcome::Unchecked, message);
        }
        return end(Outcome::Unreachable, message);
    }
    d->certificate = certificate;
    if (d->requireGateway)
        return checkHealth();
    ask();
}

void GatewayTrustCheck::checkHealth()
{
    QUrl url = d->url;
    url.setPath(QStringLiteral("/health/ready"));
    QNetworkRequest request(url);
    request.setTransferTimeout(kHealthTimeoutMs);
    QNetworkReply *reply = d->network->get(request);
    reply->setReadBufferSize(kMaxHealthReply + 1);
    kestornet::abortAfter(reply, kHealthDeadlineMs);
    d->health = reply;
    const QString expected = KestorTlsTrust::fingerprint(d->certificate);
    // This one request may pass the certificate that was just read, and no other:
    // nothing is sent but the health question, and nothing is trusted by it.
    // Judged as every request is: by the server's own certificate, which an authority's certificate
    // named by an error does not replace.
    connect(reply, &QNetworkReply::sslErrors, this, [reply, expected](const QList<QSslError> &errors) {
        for (const QSslError &e : errors) {
            if (!KestorTlsTrust::isOverridable(e.error()))
                return;
        }
        const QSslCertificate judged =
            KestorTlsTrust::judgedCertificate(errors, reply->sslConfiguration().peerCertificate());
        if (!judged.isNull() && KestorTlsTrust::fingerprint(judged) == expected)
            reply->ignoreSslErrors(errors);
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        if (d->health != reply || !d->running)
            return;
        d->health = nullptr;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QString where = QStringLiteral("%1:%2").arg(hostText(d->url)).arg(d->url.port(443));
        // An answer still trickling in at the deadline is no answer either.
        const bool late = kestornet::replyPastDeadline(reply);
        if (status == 0 || late) {
            const QString why = late ? tr("it did not answer within %1 s").arg(kHealthDeadlineMs / 1000)
                                : reply->error() == QNetworkReply::OperationCanceledError
                                    ? tr("it did not answer within %1 s").arg(kHealthTimeoutMs / 1000)
                                    : reply->errorString();
            return end(Outcome::Unreachable, tr("%1 accepted a secure connection but did not answer a request (%2).")
                                                 .arg(where, why));
        }
        if (!isGatewayHealthReply(status, reply->read(kMaxHealthReply)))
            return end(Outcome::NotAGateway,
                       tr("%1 answers HTTPS, but it is not an Ostrel gateway (HTTP %2 from the gateway health check). "
                          "Check the address and the port.")
                           .arg(where)
                           .arg(status));
        ask();
    });
}

void GatewayTrustCheck::ask()
{
    if (KestorTlsTrust::isPinned(d->url, d->certificate))
        return end(Outcome::Trusted);
    // Asked without a loop of its own: the reply or probe that brought the certificate returns
    // first, and the answer arrives only while this check, and this start of it, are there.
    const quint64 attempt = d->attempt;
    d->question = KestorTlsTrust::confirmTrustLater(d->parent, this, d->url, d->certificate, [this, attempt](bool trusted) {
        if (attempt != d->attempt || !d->running)
            return;
        d->question = nullptr;
        if (!trusted)
            return end(Outcome::Declined, tr("Connection canceled — the server certificate was not trusted."));
        // Pin only what the server presents now: a certificate swapped while the
        // question was open is never stored on the strength of the old one.
        d->confirm.start(d->url.host(QUrl::FullyDecoded), quint16(d->url.port(443)), KestorTlsTrust::kConfirmTimeoutMs);
    });
}

void GatewayTrustCheck::onConfirmed(const QSslCertificate &presented)
{
    if (!d->running)
        return;
    if (presented.isNull() || KestorTlsTrust::fingerprint(presented) != KestorTlsTrust::fingerprint(d->certificate)) {
        KestorTlsTrust::refuseUnconfirmedLater(d->parent, d->url);
        return end(Outcome::Declined, tr("Connection canceled — the server certificate was not trusted."));
    }
    KestorTlsTrust::pin(d->url, d->certificate);
    end(Outcome::Trusted);
}

void GatewayTrustCheck::end(Outcome outcome, const QString &message)
{
    if (!d->running)
        return;
    d->running = false;
    emit finished(outcome, message);
}

bool isGatewayHealthReply(int httpStatus, const QByteArray &body)
{
    if (httpStatus != 200 && httpStatus != 503)
        return false;
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    return doc.isObject() && doc.object().value(QStringLiteral("status")).isString();
}

} // namespace ostrel::tessan
