/*
 * Hooks a WebSocket's TLS errors to the pin check and either lets the handshake go on or logs the
 * refusal and leaves the errors standing, so that the connection fails.
 */
#include "ostrel/trust/KestorTlsTrust.h"

#include "ostrel/net/LogText.h"

#include <QDebug>
#include <QSslConfiguration>
#include <QWebSocket>

namespace ostrel::tessan::KestorTlsTrust {

void attach(QWebSocket *socket)
{
    if (!socket)
        return;
    // The socket is its own context object, so the connection ends with it and the captured
    // pointer is not used afterwards.
    QObject::connect(socket, &QWebSocket::sslErrors, socket,
                     [socket](const QList<QSslError> &errors) { onWebSocketSslErrors(socket, errors); });
}

void onWebSocketSslErrors(QWebSocket *socket, const QList<QSslError> &errors)
{
    if (!socket)
        return;
    const QUrl url = socket->request().url();
    if (shouldIgnoreSslErrors(url, errors, socket->sslConfiguration().peerCertificate())) {
        socket->ignoreSslErrors(errors);
        return;
    }
    qWarning().noquote() << "[KestorTlsTrust] Rejecting TLS WebSocket to" << logText(url.toString(), kLoggedUrlChars)
                         << "— certificate is not pinned for this server. First error:"
                         << (errors.isEmpty() ? QStringLiteral("(none)") : errors.first().errorString());
}

} // namespace ostrel::tessan::KestorTlsTrust
