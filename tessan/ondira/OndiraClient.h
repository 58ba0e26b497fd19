#pragma once

#include "ondira/OndiraApi.h"

#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>

#include <memory>

class QNetworkReply;

namespace ostrel::tessan::ondira {

// The gateway's assistant routes: streamed chats, designer assist and summaries.
class OndiraClient : public QObject, public OndiraApi
{
    Q_OBJECT
public:
    static constexpr int kChatTimeoutMs = 180000;
    static constexpr int kRequestTimeoutMs = 120000;
    // Of a refused answer only this much is read for its error and message.
    static constexpr qsizetype kMaxErrorBodyBytes = 64 * 1024;

    OndiraClient(const QString &baseUrl, const QString &token, QObject *parent = nullptr);
    ~OndiraClient() override;

    // Requests already sent keep the old token.
    void setToken(const QString &token);
    // Ends every open stream and request; each reports error "CANCELLED" with status 0.
    void cancelAll();

    qint64 chatStream(const QJsonArray &messages, const QJsonObject &context, ChatHandlers handlers) override;
    void cancel(qint64 requestId) override;
    void assist(const AssistRequest &request, std::function<void(AssistResult)> done) override;
    void summary(const SummaryRequest &request, std::function<void(SummaryResult)> done) override;

signals:
    void authExpired();

private:
    struct ChatStream;
    struct Pending {
        QPointer<QNetworkReply> reply;
        // Set by cancelAll, so its abort is told from a transfer time-out.
        bool aborted = false;
    };

    QNetworkRequest makeRequest(const QString &path, int timeoutMs) const;
    // Told the status, whether cancelAll ended it, and the reply to read.
    using Answered = std::function<void(int status, bool cancelled, QNetworkReply *reply)>;
    void postTracked(const QString &path, const QJsonObject &body, qint64 maxReplyBytes, Answered answered);
    void readStream(qint64 id);
    void endStream(qint64 id);

    QNetworkAccessManager network;
    QString baseUrl;
    QString token;
    qint64 nextRequestId = 1;
    QHash<qint64, std::shared_ptr<ChatStream>> streams;
    QHash<qint64, Pending> pending;
};

// The JSON bodies and answers, apart from the transport.
QJsonObject assistRequestBody(const AssistRequest &request);
AssistResult parseAssistAnswer(int status, const QByteArray &body);
SummaryResult parseSummaryAnswer(int status, const QByteArray &body);
ChatStreamEvent parseChatEvent(const QString &name, const QByteArray &data);

} // namespace ostrel::tessan::ondira
