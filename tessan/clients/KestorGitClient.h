#pragma once

#include "clients/KestorRequest.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QThreadPool;

namespace ostrel::tessan {

class ISessionTokens;

namespace git {

// What the gateway's project repository answers.
namespace gateway {

struct FileChange {
    QString path;   // repository-relative, forward slashes
    QString change; // "added", "deleted", "renamed", "typechange" or "modified"
    QString oldPath;
};

struct Status {
    QString branch;
    QString head;
    QList<FileChange> uncommitted; // saved on the gateway, not yet committed
    QList<FileChange> outOfBand;   // changed on disk outside the gateway; never committed
};

struct FileDiff {
    QString path;
    QString change;
    bool binary = false;
    QString patch;
};

} // namespace gateway

// The designer's client of the gateway's source control: status, the uncommitted
// diff and commit. Callbacks run once per request on the GUI thread, never after
// the client is gone.
class KestorGitClient : public QObject
{
    Q_OBJECT
public:
    static constexpr int kTimeoutMs = 15000;

    using StatusCallback = std::function<void(bool, gateway::Status, QString)>;
    using DiffCallback = std::function<void(bool, QList<gateway::FileDiff>, QString)>;
    using CommitCallback = std::function<void(bool, QString, QString)>;

    KestorGitClient(const QString &baseUrl, const QString &token, QObject *parent = nullptr);
    // Takes the token from the session on every request and tells it about a 401.
    KestorGitClient(const QString &baseUrl, ISessionTokens *session, QObject *parent = nullptr);
    ~KestorGitClient() override;

    QString baseUrl() const { return m_baseUrl; }

    void fetchStatus(StatusCallback cb);
    void fetchDiff(DiffCallback cb);
    // The message goes as given; the gateway refuses an empty one.
    void commit(const QString &message, CommitCallback cb);

    // Where every git client's answers are read, one after the other in the order they came.
    static QThreadPool *replyQueue();

signals:
    void authExpired();

private:
    struct Answer;
    // `read` runs on a worker and gives what then runs here; `failed` runs instead when it threw.
    void onFinished(QNetworkReply *reply, const char *what, std::function<std::function<void()>(const Answer &)> read,
                    std::function<void(const QString &)> failed);

    QNetworkAccessManager m_manager;
    QString m_baseUrl;
    ClientTokens m_tokens;
};

// The reply readers, lenient as the designer's readers are. parseStatus is empty
// when the body is not an object with "uncommitted", parseFileDiffs when it is not
// an object with a "files" list.
std::optional<gateway::Status> parseStatus(const QByteArray &body);
std::optional<QList<gateway::FileDiff>> parseFileDiffs(const QByteArray &body);

} // namespace git
} // namespace ostrel::tessan
