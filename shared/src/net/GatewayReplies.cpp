#include "ostrel/net/GatewayReplies.h"

#include <QNetworkReply>

namespace ostrel::tessan::kestornet {

QString encodeSegment(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toPercentEncoding());
}

void capReply(QNetworkReply *reply, qint64 maxBytes)
{
    reply->setReadBufferSize(maxBytes + 1);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes](qint64 received, qint64 total) {
        if (received > maxBytes || total > maxBytes)
            reply->abort();
    });
}

} // namespace ostrel::tessan::kestornet
