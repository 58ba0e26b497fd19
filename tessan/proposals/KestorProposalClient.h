/*
 * Declares the network implementation of ProposalApi, which the panel uses only through that
 * interface. One access manager carries the requests, and the base URL and current token are put
 * on each as it is built. Results arrive later through the callback given to each call.
 */
#pragma once

#include "proposals/ProposalApi.h"

#include <QNetworkAccessManager>
#include <QObject>

class QNetworkReply;
class QNetworkRequest;
class QThreadPool;

namespace ostrel::tessan::proposals {

// The gateway's proposal routes over REST.
class KestorProposalClient : public QObject, public ProposalApi
{
    Q_OBJECT
public:
    // Thirty seconds; a request that exceeds it is aborted and reaches the caller as a failure.
    static constexpr int kTimeoutMs = 30000;

    KestorProposalClient(const QString &baseUrl, const QString &token, QObject *parent = nullptr);
    ~KestorProposalClient() override;

    void setToken(const QString &token);

    void list(const QString &state, std::function<void(bool, ListResult, QString)> done) override;
    void get(qint64 id, std::function<void(bool, Detail, QString)> done) override;
    void approve(qint64 id, bool dryRun, const QString &password, std::function<void(Reply)> done) override;
    void reject(qint64 id, const QString &reason, std::function<void(Reply)> done) override;
    void restore(qint64 id, bool dryRun, std::function<void(Reply)> done) override;
    void proposeOldValue(qint64 id, std::function<void(Reply)> done) override;

    // Where answers are read: one queue for lists and details, one for decisions.
    static QThreadPool *replyQueueFor(const QByteArray &verb);

signals:
    // The session was refused with a 401; a mistyped signing password does not raise it.
    void authExpired();

private:
    QNetworkRequest makeRequest(const QString &path) const;
    void postJson(const QString &path, const QJsonObject &body, std::function<void(Reply)> done);
    void postJsonWithPassword(const QString &path, const QJsonObject &body, std::function<void(Reply)> done);
    // Takes over the reply, deleting it once it has finished.
    void watchPost(QNetworkReply *reply, std::function<void(Reply)> done);

    QNetworkAccessManager network;
    QString baseUrl;
    QString token;
};

} // namespace ostrel::tessan::proposals
