#include "ostrel/trust/KestorTlsTrust.h"

#include "ostrel/trust/PinStore.h"

#include "ostrel/net/GatewayAddress.h"
#include "ostrel/net/GatewayReplies.h"
#include "ostrel/net/LogText.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/UiFactories.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QWidget>
#include <QUrl>

#include <functional>
#include <memory>
#include <utility>

namespace ostrel::tessan::KestorTlsTrust {

namespace {

QString hostPort(const QUrl &url)
{
    return QStringLiteral("%1:%2").arg(hostText(url)).arg(url.port(443));
}

bool isHttps(const QUrl &url) { return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0; }

} // namespace

void attach(QNetworkAccessManager *manager)
{
    if (!manager)
        return;
    QObject::connect(manager, &QNetworkAccessManager::sslErrors, manager,
                     [](QNetworkReply *reply, const QList<QSslError> &errors) { onSslErrors(reply, errors); });
}

bool isOverridable(QSslError::SslError error)
{
    switch (error) {
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
    case QSslError::HostNameMismatch:
        return true;
    default:
        return false;
    }
}

QSslCertificate judgedCertificate(const QList<QSslError> &errors, const QSslCertificate &presented)
{
    if (!presented.isNull())
        return presented;
    for (const QSslError &e : errors) {
        if (!e.certificate().isNull())
            return e.certificate();
    }
    return QSslCertificate();
}

bool shouldIgnoreSslErrors(const QUrl &url, const QList<QSslError> &errors)
{
    return shouldIgnoreSslErrors(url, errors, judgedCertificate(errors, QSslCertificate()));
}

bool shouldIgnoreSslErrors(const QUrl &url, const QList<QSslError> &errors, const QSslCertificate &presented)
{
    if (errors.isEmpty())
        return false;
    for (const QSslError &e : errors) {
        if (!isOverridable(e.error()))
            return false;
    }
    // Only the server's own certificate: any other member of the chain is the sender's to append,
    // a pinned one too. Not known is not pinned.
    return isPinned(url, presented);
}

void onSslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    if (!reply)
        return;
    // The pin is of the server's own certificate, as the probe reads it; an error may name the
    // authority's certificate from the chain instead.
    if (shouldIgnoreSslErrors(reply->url(), errors, reply->sslConfiguration().peerCertificate())) {
        reply->ignoreSslErrors(errors);
        return;
    }
    // The URL may carry the gateway's own text (a redirect, a browsed path): cut short.
    qWarning().noquote() << "[KestorTlsTrust] Rejecting TLS connection to" << logText(reply->url().toString(), kLoggedUrlChars)
                         << "— certificate is not pinned for this server (connect via the"
                         << "Kestor Hub once to trust it). First error:"
                         << (errors.isEmpty() ? QStringLiteral("(none)") : errors.first().errorString());
}

QString settingsKey(const QUrl &url)
{
    return QStringLiteral("tlsTrust/%1:%2").arg(url.host(QUrl::FullyDecoded).toLower()).arg(url.port(443));
}

QString fingerprint(const QSslCertificate &certificate)
{
    if (certificate.isNull())
        return QString();
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

bool isWellFormedFingerprint(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^(?:[0-9A-F]{2}:){31}[0-9A-F]{2}$"));
    return re.match(text).hasMatch();
}

StoredPin storedPin(const QUrl &url)
{
    // Read off this thread, as every read of the pins: the store may be on a stuck disk.
    return readStoredPin(settingsKey(url));
}

QString pinnedFingerprint(const QUrl &url)
{
    const StoredPin p = storedPin(url);
    return p.wellFormed ? p.value : QString();
}

bool isPinned(const QUrl &url, const QSslCertificate &certificate)
{
    if (certificate.isNull())
        return false;
    const QString stored = pinnedFingerprint(url);
    return !stored.isEmpty() && stored == fingerprint(certificate);
}

void pin(const QUrl &url, const QSslCertificate &certificate)
{
    if (certificate.isNull())
        return;
    const QString fp = fingerprint(certificate);
    writeStoredPin(settingsKey(url), fp);
    qInfo().noquote() << "[KestorTlsTrust] Pinned certificate for" << hostPort(url) << "fingerprint" << fp;
}

QSslCertificate probeCertificate(const QString &host, quint16 port, int timeoutMs)
{
    QSslSocket socket;
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.connectToHostEncrypted(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    QSslCertificate cert;
    if (socket.waitForEncrypted(timeoutMs))
        cert = socket.peerCertificate();
    socket.abort();
    return cert;
}

QString describeCertificate(const QSslCertificate &certificate)
{
    // The names are the presenter's to choose: one line each, so none can break the summary
    // into lines of its own and push the fingerprint out of sight or stand in for it.
    auto names = [](const QStringList &list) {
        return list.isEmpty() ? QStringLiteral("(none)") : logText(list.join(QStringLiteral(", ")));
    };
    return QStringLiteral("Subject:  %1\nIssuer:   %2\nValid:    %3 — %4\n\nSHA-256 fingerprint:\n%5")
        .arg(names(certificate.subjectInfo(QSslCertificate::CommonName)),
             names(certificate.issuerInfo(QSslCertificate::CommonName)),
             certificate.effectiveDate().toString(Qt::ISODate), certificate.expiryDate().toString(Qt::ISODate),
             fingerprint(certificate));
}

QList<QSslError> unpinnableErrors(const QSslCertificate &certificate, const QString &host)
{
    QList<QSslError> out;
    if (certificate.isNull())
        return out;
    const auto errors = QSslCertificate::verify({certificate}, host);
    for (const QSslError &e : errors) {
        if (!isOverridable(e.error()))
            out.append(e);
    }
    return out;
}

namespace {

QMessageBox *trustQuestion(QWidget *parent, const QUrl &url, const QSslCertificate &certificate,
                           const StoredPin &previous)
{
    auto *box = new QMessageBox(parent);
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Cancel);
    box->button(QMessageBox::Yes)->setText(QObject::tr("Trust && Connect"));
    // Enter presses the cautious Cancel; the risky button is pressed with a click or Space.
    ui::markDefaultAsPrimary(*box);
    if (!previous.present) {
        box->setIcon(QMessageBox::Question);
        box->setWindowTitle(QObject::tr("Trust Kestor server?"));
        box->setText(QObject::tr("The Kestor server at %1 presented a certificate that is not signed by a trusted "
                                 "authority (Kestor generates a self-signed certificate by default).\n\nVerify the "
                                 "fingerprint below against the server's startup log before trusting it.")
                         .arg(hostPort(url)));
    } else {
        // A stored entry that is not a fingerprint is shown as it is: it was
        // trusted once and must not quietly turn into a first use.
        const QString shown =
            previous.value.isEmpty() ? QObject::tr("(unreadable entry)") : kestornet::shownReplyText(previous.value);
        box->setIcon(QMessageBox::Warning);
        box->setWindowTitle(QObject::tr("Kestor server certificate CHANGED"));
        box->setText(QObject::tr("WARNING: the certificate presented by %1 does NOT match the one previously trusted "
                                 "on this machine.\n\nThis happens legitimately when the server's certificate was "
                                 "regenerated or replaced — but it is also what a man-in-the-middle attack looks like. "
                                 "Do not trust it unless you can explain the change.\n\nPreviously pinned "
                                 "fingerprint:\n%2")
                         .arg(hostPort(url), shown));
    }
    // The certificate's names are the server's to choose.
    box->setInformativeText(kestornet::shownReplyText(describeCertificate(certificate)));
    box->setTextFormat(Qt::PlainText);
    return box;
}

bool askToTrust(QWidget *parent, const QUrl &url, const QSslCertificate &certificate, const StoredPin &previous)
{
    const std::unique_ptr<QMessageBox> box(trustQuestion(parent, url, certificate, previous));
    return box->exec() == QMessageBox::Yes;
}

QMessageBox *refusal(QWidget *parent, const QString &title, const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    return box;
}

void refuse(QWidget *parent, const QString &title, const QString &text)
{
    const std::unique_ptr<QMessageBox> box(refusal(parent, title, text));
    box->exec();
}

// Opened window-modal without a loop of its own; it deletes itself once closed.
QMessageBox *openLater(QMessageBox *box)
{
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return box;
}

// The kit's notice, a box of its own for every refusal.
QMessageBox *refuseLater(QWidget *parent, const QString &title, const QString &text)
{
    QPointer<QMessageBox> own;
    return ui::showNotice(own, parent, QMessageBox::Critical, title, text, QStringLiteral("kestorTrustRefusal"));
}

// The window a question was asked over: once it is closed or deleted, what it asked for is over.
class AskedOver
{
public:
    explicit AskedOver(QWidget *window)
        : m_window(window)
        , m_shown(window && window->isVisible())
    {
    }
    bool gone() const { return m_shown && (!m_window || !m_window->isVisible()); }

private:
    QPointer<QWidget> m_window;
    bool m_shown;
};

// `answer` runs once: with the box when it closes, or with none, from the event loop, when it is
// deleted unanswered along with the window it was asked over. Not at all once `context` has gone.
void whenAnswered(QMessageBox *box, QObject *context, std::function<void(QMessageBox *)> answer)
{
    auto pending = std::make_shared<std::function<void(QMessageBox *)>>(std::move(answer));
    const auto take = [pending] { return std::exchange(*pending, nullptr); };
    QObject::connect(box, &QDialog::finished, context, [box, take] {
        if (const auto answer = take())
            answer(box);
    });
    // The context may be that window itself, its children deleted first: the answer is posted
    // to it, and dropped with it.
    QObject::connect(box, &QObject::destroyed, context, [context, pending, take] {
        if (!*pending)
            return;
        QMetaObject::invokeMethod(
            context,
            [take] {
                if (const auto answer = take())
                    answer(nullptr);
            },
            Qt::QueuedConnection);
    });
}

// A copy of a request body that holds a password, zeroed however it is dropped.
class HeldSecret
{
public:
    explicit HeldSecret(const QByteArray &bytes)
        : m_bytes(bytes.constData(), bytes.size())
    {
    }
    ~HeldSecret() { wipe(); }
    HeldSecret(const HeldSecret &) = delete;
    HeldSecret &operator=(const HeldSecret &) = delete;
    const QByteArray &bytes() const { return m_bytes; }
    void wipe() { m_bytes.fill('\0'); }

private:
    QByteArray m_bytes;
};

bool unusable(const QUrl &url, const QSslCertificate &certificate, QString *title, QString *text)
{
    const QList<QSslError> fatal = unpinnableErrors(certificate, url.host(QUrl::FullyDecoded));
    if (fatal.isEmpty())
        return false;
    qWarning().noquote() << "[KestorTlsTrust] Certificate of" << hostPort(url)
                         << "cannot be pinned:" << fatal.first().errorString();
    *title = QObject::tr("Kestor server certificate not usable");
    *text = QObject::tr("The certificate presented by %1 cannot be trusted: %2")
                .arg(hostPort(url), fatal.first().errorString());
    return true;
}

enum class Before { Trusted, Refused, Ask };

// What comes before the trust question, waiting or not: nothing to ask for plain HTTP, a pinned
// certificate or a failed probe (the connect flow judges that one), a refusal for a certificate
// no pin may override (its title and text filled in), else the question.
Before beforeAsking(const QUrl &url, const QSslCertificate &certificate, QString *title, QString *text)
{
    if (!isHttps(url))
        return Before::Trusted;
    if (certificate.isNull()) {
        qWarning().noquote() << "[KestorTlsTrust] Certificate probe of" << logText(url.toString(), kLoggedUrlChars)
                             << "failed — deferring to the connect flow.";
        return Before::Trusted;
    }
    if (isPinned(url, certificate))
        return Before::Trusted;
    return unusable(url, certificate, title, text) ? Before::Refused : Before::Ask;
}

QString unconfirmedText(const QUrl &url)
{
    qWarning().noquote() << "[KestorTlsTrust] Certificate of" << hostPort(url)
                         << "could not be confirmed by a new handshake — not pinned.";
    return QObject::tr("The server at %1 did not present the certificate you accepted when it was checked "
                       "again, so it was not trusted. Try connecting again.")
        .arg(hostPort(url));
}

} // namespace

bool confirmTrust(QWidget *parent, const QUrl &url, const QSslCertificate &certificate)
{
    QString title;
    QString text;
    switch (beforeAsking(url, certificate, &title, &text)) {
    case Before::Trusted:
        return true;
    case Before::Refused:
        refuse(parent, title, text);
        return false;
    case Before::Ask:
        break;
    }
    return askToTrust(parent, url, certificate, storedPin(url));
}

QMessageBox *confirmTrustLater(QWidget *parent, QObject *context, const QUrl &url, const QSslCertificate &certificate,
                               std::function<void(bool trusted)> answered)
{
    QString title;
    QString text;
    const Before before = beforeAsking(url, certificate, &title, &text);
    if (before == Before::Trusted) {
        QMetaObject::invokeMethod(context, [answered = std::move(answered)] { answered(true); }, Qt::QueuedConnection);
        return nullptr;
    }
    const bool refused = before == Before::Refused;
    QMessageBox *box = refused ? refuseLater(parent, title, text)
                               : openLater(trustQuestion(parent, url, certificate, storedPin(url)));
    const AskedOver asked(parent);
    whenAnswered(box, context, [refused, asked, answered = std::move(answered)](QMessageBox *closed) {
        // A Yes given after the window asked over has closed trusts nothing: what it asked for is over.
        const bool yes = closed && closed->standardButton(closed->clickedButton()) == QMessageBox::Yes;
        answered(!refused && yes && !asked.gone());
    });
    return box;
}

void refuseUnconfirmed(QWidget *parent, const QUrl &url)
{
    refuse(parent, QObject::tr("Kestor server certificate not confirmed"), unconfirmedText(url));
}

QMessageBox *refuseUnconfirmedLater(QWidget *parent, const QUrl &url)
{
    return refuseLater(parent, QObject::tr("Kestor server certificate not confirmed"), unconfirmedText(url));
}

bool ensureTrusted(QWidget *parent, const QUrl &url, const QSslCertificate &certificate)
{
    if (!confirmTrust(parent, url, certificate))
        return false;
    if (!isHttps(url) || certificate.isNull() || isPinned(url, certificate))
        return true;
    const QString host = url.host(QUrl::FullyDecoded);

    // Pin only what the server presents now: a certificate swapped while the
    // dialog was open is never stored on the strength of the old one.
    const QSslCertificate presented = probeCertificate(host, quint16(url.port(443)), kConfirmTimeoutMs);
    if (presented.isNull() || fingerprint(presented) != fingerprint(certificate)) {
        refuseUnconfirmed(parent, url);
        return false;
    }
    pin(url, certificate);
    return true;
}

bool probeAndEnsureTrusted(QWidget *parent, const QUrl &url)
{
    if (!isHttps(url))
        return true;
    const QSslCertificate cert = probeCertificate(url.host(QUrl::FullyDecoded), quint16(url.port(443)), 5000);
    return ensureTrusted(parent, url, cert);
}

bool isLoopbackHost(const QString &host)
{
    QString h = host.trimmed();
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']')))
        h = h.mid(1, h.size() - 2);
    if (h.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
        || h.endsWith(QLatin1String(".localhost"), Qt::CaseInsensitive))
        return true;
    QHostAddress address;
    if (!address.setAddress(h))
        return false;
    return address.isLoopback();
}

bool isPlainHttpToRemote(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0
        && !isLoopbackHost(url.host(QUrl::FullyDecoded));
}

namespace {

QMessageBox *plainHttpQuestion(QWidget *parent, const QUrl &url)
{
    const QString shown = addressText(url);
    auto *box = new QMessageBox(parent);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QObject::tr("Send password without encryption?"));
    box->setText(QObject::tr("%1 is connected over plain HTTP. Your username and password will cross the network in "
                             "clear text, and anyone who can see that traffic can read them.")
                     .arg(shown));
    box->setInformativeText(QObject::tr("Continue only on a network you trust, or ask the gateway's administrator to "
                                        "turn on HTTPS."));
    box->setTextFormat(Qt::PlainText);
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Cancel);
    box->button(QMessageBox::Yes)->setText(QObject::tr("Send password anyway"));
    ui::markDefaultAsPrimary(*box);
    return box;
}

} // namespace

bool confirmPlainHttpPassword(QWidget *parent, const QUrl &url)
{
    if (!isPlainHttpToRemote(url))
        return true;
    const std::unique_ptr<QMessageBox> box(plainHttpQuestion(parent, url));
    return box->exec() == QMessageBox::Yes;
}

QNetworkReply *postWithPasswordGuard(QWidget *parent, QNetworkAccessManager *manager, const QNetworkRequest &request,
                                     const QByteArray &body)
{
    if (!manager || !confirmPlainHttpPassword(parent, request.url()))
        return nullptr;
    return manager->post(request, body);
}

QMessageBox *postWithPasswordGuardLater(QWidget *parent, QObject *context, QNetworkAccessManager *manager,
                                        const QNetworkRequest &request, const QByteArray &body,
                                        std::function<void(QNetworkReply *reply)> answered)
{
    if (!context)
        return nullptr;
    // The password waits here only as long as the question is up, and is zeroed on every way out.
    auto held = std::make_shared<HeldSecret>(body);
    QPointer<QNetworkAccessManager> network(manager);
    auto post = [held, network, request, answered = std::move(answered)](bool send) {
        QNetworkReply *reply = send && network ? network->post(request, held->bytes()) : nullptr;
        held->wipe();
        answered(reply);
    };
    if (!manager || !isPlainHttpToRemote(request.url())) {
        QMetaObject::invokeMethod(context, [post, send = manager != nullptr] { post(send); }, Qt::QueuedConnection);
        return nullptr;
    }
    QMessageBox *box = openLater(plainHttpQuestion(parent, request.url()));
    const AskedOver asked(parent);
    whenAnswered(box, context, [asked, post](QMessageBox *closed) {
        // Asked over a window that has closed or gone since: declined, so the caller's request ends.
        post(closed && !asked.gone() && closed->standardButton(closed->clickedButton()) == QMessageBox::Yes);
    });
    return box;
}

} // namespace ostrel::tessan::KestorTlsTrust
