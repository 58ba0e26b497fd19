/*
 * Signs a user in through the browser and a short-lived listener on the loopback address. start()
 * binds the listener, arms the timeout and opens the login address; the redirect then passes
 * through onNewConnection, onSocketReadyRead and handleLoopbackRequest, which checks it before
 * redeemCode trades its code for tokens. m_finished marks the attempt as settled, so that a late
 * timeout or reply does not report a second outcome. Answered sockets outlive the listener until
 * their page is written.
 */
#include "session/OidcLoginFlow.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/trust/KestorTlsTrust.h"

#include <QDesktopServices>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <utility>

namespace ostrel::tessan {

namespace {
constexpr qint64 kMaxRedeemReply = 1024 * 1024;
QString generalFailure()
{
    return QStringLiteral("SSO sign-in failed — contact your administrator.");
}

// 32 random bytes, base64url without padding: what the gateway echoes back.
QString randomState()
{
    // The fill works in 32-bit words, 32 / 4 = 8 of them, so the size must stay a multiple of four
    // or the last bytes would remain uninitialized.
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}
} // namespace

OidcLoginFlow::OidcLoginFlow(QObject *parent)
    : QObject(parent)
{
}

OidcLoginFlow::~OidcLoginFlow() = default;

quint16 OidcLoginFlow::port() const
{
    return m_listener ? m_listener->serverPort() : 0;
}

int OidcLoginFlow::openConnections() const
{
    int count = 0;
    // A deleted socket leaves a null entry until the next accept clears it, so the list's size
    // alone would count too many.
    for (const QPointer<QTcpSocket> &socket : m_connections)
        count += socket && socket->state() != QAbstractSocket::UnconnectedState;
    return count;
}

void OidcLoginFlow::start(const QString &baseUrl)
{
    // A flow started again leaves nothing of the last attempt listening.
    releaseListenerAndTimer();
    m_baseUrl = baseUrl;
    // Cleared before listening, because fail() stays silent while this is true and a bind error on
    // a second attempt would go unreported.
    m_finished = false;
    m_state = randomState();
    m_listener = new QTcpServer(this);
    connect(m_listener, &QTcpServer::newConnection, this, &OidcLoginFlow::onNewConnection);
    // Port 0 lets the system pick a free port; the login address below reads the chosen one back,
    // so it can only be built after this succeeds.
    if (!m_listener->listen(QHostAddress::LocalHost, 0)) {
        qWarning().noquote() << "[OidcLoginFlow] Failed to bind loopback listener:" << m_listener->errorString();
        fail(QStringLiteral("Could not open a local port for SSO sign-in."));
        return;
    }
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        KestorTlsTrust::attach(m_network);
    }
    m_timeoutTimer = new QTimer(this);
    m_timeoutTimer->setSingleShot(true);
    connect(m_timeoutTimer, &QTimer::timeout, this, [this] {
        if (!m_finished)
            fail(QStringLiteral("Timed out waiting for browser sign-in."));
    });
    // Covers the wait for the browser only. Once a code arrives this timer is stopped and the
    // redeem request runs under its own kRedeemMs.
    m_timeoutTimer->start(kWaitMs);
    m_loginUrl = QStringLiteral("%1/api/auth/oidc/login?client=tessan&tessanPort=%2&tessanState=%3")
                     .arg(m_baseUrl)
                     .arg(m_listener->serverPort())
                     .arg(m_state);
    QDesktopServices::openUrl(QUrl(m_loginUrl));
}

void OidcLoginFlow::onNewConnection()
{
    while (m_listener && m_listener->hasPendingConnections()) {
        QTcpSocket *socket = m_listener->nextPendingConnection();
        // Taken over from the listener, which would otherwise delete the socket along with itself
        // while an answer is still being written.
        socket->setParent(this);
        // Nothing past the request line is needed before it is answered.
        socket->setReadBufferSize(kMaxRequestLine + 2);
        // Entries of deleted sockets go first, so the bound counts existing sockets and
        // takeFirst() below cannot return null.
        m_connections.removeAll(nullptr);
        // At the bound the oldest goes: connections held open cannot shut out the browser's redirect.
        if (m_connections.size() >= kMaxConnections) {
            QTcpSocket *oldest = m_connections.takeFirst();
            oldest->abort();
            oldest->deleteLater();
        }
        m_connections.append(socket);
        // Runs from the accept and is not restarted by incoming data, so a trickle of bytes does
        // not prolong a connection. As the socket's child it goes when the socket goes.
        auto *deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        deadline->start(m_connectionMs);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onSocketReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void OidcLoginFlow::onSocketReadyRead(QTcpSocket *socket)
{
    // One answer per connection: whatever follows the request line, such as the headers, is read
    // and dropped.
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
    }
    // A line may arrive in pieces, so an incomplete one within the limit waits for the next
    // readyRead. The read buffer is two bytes larger than kMaxRequestLine; at exactly 8192 the
    // count could not exceed the limit and the 414 would not be sent.
    if (!socket->canReadLine()) {
        // A request line longer than this is not a redirect of ours.
        if (socket->bytesAvailable() > kMaxRequestLine) {
            socket->setProperty("answered", true);
            writeHttpResponse(socket, 414, QStringLiteral("URI Too Long"),
                              QStringLiteral("<html><body>Request too long.</body></html>"));
        }
        return;
    }
    const QByteArray raw = socket->readLine(kMaxRequestLine + 2);
    // Set before the request is handled: a valid redirect releases the listener at once, and
    // closeUnansweredConnections() would abort this socket without the mark, losing the page.
    socket->setProperty("answered", true);
    // A line cut off by the length limit comes back without its newline.
    if (!raw.endsWith('\n')) {
        writeHttpResponse(socket, 414, QStringLiteral("URI Too Long"),
                          QStringLiteral("<html><body>Request too long.</body></html>"));
        return;
    }
    handleLoopbackRequest(socket, QString::fromUtf8(raw).trimmed());
}

void OidcLoginFlow::handleLoopbackRequest(QTcpSocket *socket, const QString &line)
{
    const auto notFound = [socket] {
        writeHttpResponse(socket, 404, QStringLiteral("Not Found"), QStringLiteral("<html><body>Not found.</body></html>"));
    };
    const QStringList parts = line.split(QLatin1Char(' '));
    if (parts.size() < 2 || m_finished || !m_listener)
        return notFound();
    // For "GET /sso?code=abc&state=xyz HTTP/1.1" the second part is the path with its query; the
    // prefix makes it a full URL that QUrl can split.
    const QUrl url(QStringLiteral("http://127.0.0.1") + parts.at(1));
    // Other requests a browser may make by itself, such as one for an icon, get a 404 and leave
    // the sign-in waiting.
    if (url.path() != QLatin1String("/sso"))
        return notFound();
    const QUrlQuery query(url);
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    const QString error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
    if (code.isEmpty() && error.isEmpty())
        return notFound();
    // Only the redirect the gateway built for this sign-in carries our state.
    if (query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) != m_state) {
        qWarning("[OidcLoginFlow] Ignoring a loopback redirect without this sign-in's state");
        // Answered without fail(), so a stray request does not end the sign-in and the real
        // redirect can still arrive.
        return notFound();
    }
    if (error.isEmpty()) {
        writeHttpResponse(socket, 200, QStringLiteral("OK"),
                          QStringLiteral("<html><body>Signed in — you can close this tab.</body></html>"));
        if (m_timeoutTimer)
            m_timeoutTimer->stop();
        // No second redirect is accepted while the code is being redeemed. m_finished stays false,
        // as onRedeemFinished() would otherwise discard the answer.
        releaseListenerAndTimer();
        redeemCode(code);
        return;
    }
    writeHttpResponse(socket, 200, QStringLiteral("OK"),
                      QStringLiteral("<html><body><h3>Sign-in failed</h3><p>You can close this tab and return to Ostrel "
                                     "Tessan.</p></body></html>"));
    if (error == QLatin1String("access_denied"))
        fail(QStringLiteral("Sign-in was canceled or refused."));
    else if (error == QLatin1String("not_authorized"))
        fail(QStringLiteral("Your account has no Ostrel role assigned."));
    else
        fail(generalFailure());
}

void OidcLoginFlow::writeHttpResponse(QTcpSocket *socket, int status, const QString &reason, const QString &body)
{
    // Encoded first because Content-Length counts bytes, not characters: the dash in "Signed in —"
    // takes three in UTF-8.
    const QByteArray bytes = body.toUtf8();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason.toUtf8() + "\r\n";
    head += "Content-Type: text/html; charset=utf-8\r\n";
    head += "Content-Length: " + QByteArray::number(bytes.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    socket->write(bytes);
    socket->flush();
    // Closes only after the pending bytes are written; the disconnected signal then deletes the
    // socket.
    socket->disconnectFromHost();
}

void OidcLoginFlow::redeemCode(const QString &code)
{
    if (!m_network)
        return fail(generalFailure());
    QNetworkRequest request(QUrl(m_baseUrl + QStringLiteral("/api/auth/oidc/redeem")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = m_network->post(
        request, QJsonDocument(QJsonObject{{QStringLiteral("code"), code}}).toJson(QJsonDocument::Compact));
    kestornet::capReply(reply, kMaxRedeemReply);
    auto *guard = new QTimer(this);
    guard->setSingleShot(true);
    // Aborting makes the reply finish with an error, so a timeout takes the same path as any other
    // failed redeem.
    connect(guard, &QTimer::timeout, reply, &QNetworkReply::abort);
    guard->start(kRedeemMs);
    connect(reply, &QNetworkReply::finished, this, [this, reply, guard] {
        guard->deleteLater();
        onRedeemFinished(reply);
    });
}

void OidcLoginFlow::onRedeemFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    // cancel() may have come while the request was under way; its answer is then dropped without a
    // signal.
    if (m_finished)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Both checks count: a reply broken off after its headers still carries status 200.
    if (reply->error() != QNetworkReply::NoError || status != 200)
        return fail(generalFailure());
    const QJsonDocument doc = QJsonDocument::fromJson(reply->read(kMaxRedeemReply));
    if (!doc.isObject())
        return fail(generalFailure());
    const QJsonObject o = doc.object();
    const QString token = o.value(QStringLiteral("token")).toString();
    if (token.isEmpty())
        return fail(generalFailure());
    // Settled and released before the signal, so a slot may call start() again without this
    // attempt undoing the new one.
    m_finished = true;
    releaseListenerAndTimer();
    emit succeeded(token, o.value(QStringLiteral("refreshToken")).toString(), o.value(QStringLiteral("username")).toString(),
                   o.value(QStringLiteral("role")).toString());
}

void OidcLoginFlow::releaseListenerAndTimer()
{
    // Can be called repeatedly, as the pointers are cleared. Deletion is deferred because the call
    // may come from the timer's own timeout.
    if (m_timeoutTimer) {
        m_timeoutTimer->stop();
        m_timeoutTimer->deleteLater();
        m_timeoutTimer = nullptr;
    }
    if (m_listener) {
        m_listener->close();
        m_listener->deleteLater();
        m_listener = nullptr;
    }
    closeUnansweredConnections();
}

// An answered connection closes once its page is out; one still waiting has nothing more to get.
void OidcLoginFlow::closeUnansweredConnections()
{
    // The list is swapped out so that answered sockets can be put back into m_connections during
    // the loop.
    const QList<QPointer<QTcpSocket>> open = std::exchange(m_connections, {});
    for (const QPointer<QTcpSocket> &socket : open) {
        if (!socket)
            continue;
        if (socket->property("answered").toBool()) {
            m_connections.append(socket);
            continue;
        }
        socket->abort();
        socket->deleteLater();
    }
}

void OidcLoginFlow::fail(const QString &message)
{
    if (m_finished)
        return;
    m_finished = true;
    releaseListenerAndTimer();
    emit failed(message);
}

void OidcLoginFlow::cancel()
{
    // Ends the attempt silently: neither succeeded nor failed follows a cancel, so the caller must
    // update its own state.
    m_finished = true;
    releaseListenerAndTimer();
}

} // namespace ostrel::tessan
