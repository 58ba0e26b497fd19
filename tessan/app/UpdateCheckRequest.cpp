/*
 * Fetches the gateway's download information once and passes the resulting answer to a callback.
 * The context owns the network manager, and the manager is the receiver of the finished signal, so
 * both the request and the callback end with the context. The handler releases the reply and the
 * manager itself, then lets updateCheckAnswer judge what arrived.
 */
#include "app/UpdateCheckRequest.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/trust/KestorTlsTrust.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSysInfo>
#include <QUrl>

namespace ostrel::tessan {

void requestUpdateCheck(QObject *context, const QString &base, const QString &token,
                        std::function<void(const UpdateCheckAnswer &)> done)
{
    // One manager per check, so several checks may run at once.
    auto *network = new QNetworkAccessManager(context);
    KestorTlsTrust::attach(network);
    QNetworkRequest request(QUrl(base + QStringLiteral("/api/downloads/info")));
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setTransferTimeout(10000);
    QNetworkReply *reply = network->get(request);
    kestornet::capReply(reply, kMaxUpdateInfoBytes);
    QObject::connect(reply, &QNetworkReply::finished, network, [reply, network, done = std::move(done)] {
        // Deletion waits for the event loop, so the reply can still be read below.
        reply->deleteLater();
        network->deleteLater();
        // Without an HTTP response the attribute is invalid and reads as 0, which
        // updateCheckAnswer needs to recognise an unreachable gateway.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QString transportError = reply->error() == QNetworkReply::NoError ? QString() : kestornet::replyErrorText(reply);
        // Size is judged first, so an oversized answer is named as such and its body is not
        // parsed.
        const UpdateCheckAnswer answer =
            kestornet::replyTooLarge(reply)
                ? UpdateCheckAnswer{true, QCoreApplication::translate("ostrel::tessan::TessanMainWindow",
                                                                      "Can't check for updates — Kestor's answer was too large.")}
                : updateCheckAnswer(transportError, status, reply->read(kMaxUpdateInfoBytes),
                                    updatePlatformKey(QSysInfo::kernelType()),
                                    designerVersionText(QCoreApplication::applicationVersion()));
        done(answer);
    });
}

} // namespace ostrel::tessan
