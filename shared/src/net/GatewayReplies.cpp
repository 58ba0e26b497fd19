#include "ostrel/net/GatewayReplies.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>
#include <QVariant>

#include <chrono>

namespace ostrel::tessan::kestornet {

namespace {

constexpr char kLastMoved[] = "ostrelLastMovedMs";
constexpr char kTooLarge[] = "ostrelTooLarge";

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Qt reports progress once more as a transfer ends, aborted or not; that is no data moving.
void noteMoved(QNetworkReply *reply)
{
    if (reply->error() == QNetworkReply::NoError && !reply->isFinished())
        reply->setProperty(kLastMoved, steadyMs());
}

} // namespace

QString encodeSegment(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toPercentEncoding());
}

void capReply(QNetworkReply *reply, qint64 maxBytes)
{
    reply->setReadBufferSize(maxBytes + 1);
    reply->setProperty(kLastMoved, steadyMs());
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes](qint64 received, qint64 total) {
        noteMoved(reply);
        if (received > maxBytes || total > maxBytes) {
            reply->setProperty(kTooLarge, true);
            reply->abort();
        }
    });
    // A whole answer may come in one read and be finished before its progress is heard:
    // its announced length is known first.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBytes] {
        bool known = false;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && announced > maxBytes && !reply->isFinished()) {
            reply->setProperty(kTooLarge, true);
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply,
                     [reply](qint64, qint64) { noteMoved(reply); });
}

bool replyTooLarge(const QNetworkReply *reply)
{
    return reply->property(kTooLarge).toBool();
}

bool replyTimedOut(const QNetworkReply *reply)
{
    const auto error = reply->error();
    if (error != QNetworkReply::OperationCanceledError && error != QNetworkReply::TimeoutError)
        return false;
    const int timeoutMs = reply->request().transferTimeout();
    const QVariant lastMoved = reply->property(kLastMoved);
    if (timeoutMs <= 0 || !lastMoved.isValid() || reply->property(kTooLarge).toBool())
        return false;
    // Qt's timer is coarse; an abort of our own comes well before the time-out.
    return steadyMs() - lastMoved.toLongLong() >= timeoutMs * 9 / 10;
}

QString replyErrorText(const QNetworkReply *reply)
{
    if (replyTimedOut(reply))
        return QStringLiteral("timed out after %1 s").arg(reply->request().transferTimeout() / 1000.0);
    return reply->errorString();
}

QString shownReplyText(const QString &text)
{
    constexpr qsizetype kMaxLines = 20;
    constexpr qsizetype kMaxLineChars = 500;
    const QStringList lines = text.split(QLatin1Char('\n'));
    QStringList shown;
    for (const QString &line : lines.mid(0, kMaxLines))
        shown << (line.size() > kMaxLineChars ? line.left(kMaxLineChars) + QChar(0x2026) : line);
    if (lines.size() > kMaxLines)
        shown << QString(QChar(0x2026));
    return shown.join(QLatin1Char('\n'));
}

} // namespace ostrel::tessan::kestornet
