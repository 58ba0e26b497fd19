#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <functional>

// The gateway's change proposals as the designer reads and decides them.
namespace ostrel::tessan::proposals {

struct Summary {
    qint64 id = 0;
    QString kind;
    QString target;
    QString newValue;
    QString proposer;
    QString surface;
    QString created;
    QString expires;
    QString state;
    QString approver;
    QString reason;
    bool contentWithheld = false;
};

struct Detail {
    Summary summary;
    QString rationale;
    QString diff;
    QString baseHash;
    QJsonValue newValueJson;
    QJsonObject current;
    QJsonObject result;
    bool hasCurrent = false;
    bool newFile = false;
    bool canApprove = false;
    bool canReject = false;
    bool canRestore = false;
    bool canProposeOldValue = false;
    bool requiresSignature = false;
    bool tagWritesEnabled = false;
};

struct ListResult {
    QList<Summary> proposals;
    int pendingCount = 0;
};

// A decision's outcome; success when httpStatus is 200..299.
struct Reply {
    // The error of a decision the engineer kept from going out (a password over plain HTTP).
    static constexpr QLatin1StringView kPlainHttpDeclined{"PLAIN_HTTP_DECLINED"};

    int httpStatus = 0;
    QString error;
    QString message;
    QJsonObject body;
};

class ProposalApi
{
public:
    virtual ~ProposalApi() = default;
    // An empty state lists every state.
    virtual void list(const QString &state, std::function<void(bool ok, ListResult, QString error)> done) = 0;
    virtual void get(qint64 id, std::function<void(bool ok, Detail, QString error)> done) = 0;
    virtual void approve(qint64 id, bool dryRun, const QString &password, std::function<void(Reply)> done) = 0;
    virtual void reject(qint64 id, const QString &reason, std::function<void(Reply)> done) = 0;
    virtual void restore(qint64 id, bool dryRun, std::function<void(Reply)> done) = 0;
    virtual void proposeOldValue(qint64 id, std::function<void(Reply)> done) = 0;
};

// The display text of a proposed or current value.
QString jsonValueText(const QJsonValue &value);
Summary parseSummary(const QJsonObject &object);
bool parseDetail(const QByteArray &body, Detail &out);
// The list asks for this many rows; the rows past them in an answer are not read.
inline constexpr qsizetype kProposalListLimit = 100;
bool parseListResult(const QByteArray &body, ListResult &out);
Reply parseReply(int status, const QByteArray &body);

} // namespace ostrel::tessan::proposals
