#include "ostrel/net/GatewayReplies.h"

#include "ostrel/net/TextCut.h"

#include <QChildEvent>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <chrono>

namespace ostrel::tessan::kestornet {

namespace {

constexpr char kLastMoved[] = "ostrelLastMovedMs";
constexpr char kTooLarge[] = "ostrelTooLarge";
constexpr char kPastDeadline[] = "ostrelPastDeadline";
constexpr char kTransferTimerFired[] = "ostrelTransferTimerFired";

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

// Qt gives up on a silent transfer with a timer it makes as a child of the reply, and ends it
// as an abort ("Operation canceled"). That timer going off is the sure sign of a time-out:
// progress heard here may come after Qt last restarted it, so its stamp alone can say the
// transfer moved just now.
class TransferTimerWatch : public QObject
{
public:
    explicit TransferTimerWatch(QNetworkReply *reply)
        : QObject(reply)
        , m_reply(reply)
    {
        reply->installEventFilter(this);
        hook();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A child is announced before it is whole: it is looked at on the next turn.
        if (watched == m_reply && event->type() == QEvent::ChildAdded)
            QMetaObject::invokeMethod(this, [this] { hook(); }, Qt::QueuedConnection);
        return false;
    }

private:
    void hook()
    {
        const int timeoutMs = m_reply->request().transferTimeout();
        if (timeoutMs <= 0)
            return;
        for (QTimer *timer : m_reply->findChildren<QTimer *>(Qt::FindDirectChildrenOnly)) {
            if (timer->interval() != timeoutMs || m_hooked.contains(timer))
                continue;
            m_hooked.append(timer);
            // Direct, so it is noted before Qt's own (queued) abort ends the reply.
            connect(timer, &QTimer::timeout, this, [this] {
                if (!m_reply->isFinished())
                    m_reply->setProperty(kTransferTimerFired, true);
            });
        }
    }

    QNetworkReply *m_reply;
    QList<QPointer<QTimer>> m_hooked;
};

} // namespace

QString encodeSegment(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toPercentEncoding());
}

void capReply(QNetworkReply *reply, qint64 maxBytes)
{
    reply->setReadBufferSize(maxBytes + 1);
    reply->setProperty(kLastMoved, steadyMs());
    new TransferTimerWatch(reply);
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

void abortAfter(QNetworkReply *reply, int deadlineMs)
{
    QTimer::singleShot(deadlineMs, reply, [reply, deadlineMs] {
        if (reply->isFinished())
            return;
        reply->setProperty(kPastDeadline, deadlineMs);
        reply->abort();
    });
}

bool replyPastDeadline(const QNetworkReply *reply)
{
    return reply->property(kPastDeadline).toInt() > 0;
}

bool replyTooLarge(const QNetworkReply *reply)
{
    return reply->property(kTooLarge).toBool();
}

bool replyTimedOut(const QNetworkReply *reply)
{
    // A deadline may end a reply that has been silent for nearly its time-out.
    if (replyPastDeadline(reply))
        return false;
    const auto error = reply->error();
    if (error != QNetworkReply::OperationCanceledError && error != QNetworkReply::TimeoutError)
        return false;
    const int timeoutMs = reply->request().transferTimeout();
    const QVariant lastMoved = reply->property(kLastMoved);
    if (timeoutMs <= 0 || !lastMoved.isValid() || reply->property(kTooLarge).toBool())
        return false;
    if (reply->property(kTransferTimerFired).toBool())
        return true;
    // Qt's timer is coarse; any other abort of our own comes well before the time-out.
    return steadyMs() - lastMoved.toLongLong() >= timeoutMs * 9 / 10;
}

QString replyErrorText(const QNetworkReply *reply)
{
    if (replyTimedOut(reply))
        return QStringLiteral("timed out after %1 s").arg(reply->request().transferTimeout() / 1000.0);
    if (replyPastDeadline(reply))
        return QStringLiteral("the answer was not complete after %1 s").arg(reply->property(kPastDeadline).toInt() / 1000.0);
    return reply->errorString();
}

QString shownReplyText(const QString &text)
{
    constexpr qsizetype kMaxLines = 20;
    constexpr qsizetype kMaxLineChars = 500;
    const QStringList lines = text.split(QLatin1Char('\n'));
    QStringList shown;
    for (const QString &line : lines.mid(0, kMaxLines))
        shown << cutWithEllipsis(line, kMaxLineChars);
    if (lines.size() > kMaxLines)
        shown << QString(QChar(0x2026));
    return shown.join(QLatin1Char('\n'));
}

QString shownTypedValue(const QString &text)
{
    constexpr qsizetype kMaxChars = 200;
    const qsizetype end = firstLineEnd(text);
    if (end > kMaxChars)
        return text.left(characterCutAt(text, kMaxChars)) + QChar(0x2026);
    return end == text.size() ? text : text.left(end) + QChar(0x2026);
}

} // namespace ostrel::tessan::kestornet
