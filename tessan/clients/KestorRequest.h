#pragma once

#include "ostrel/net/GatewayReplies.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>

#include <functional>
#include <memory>

class QJsonObject;
class QNetworkAccessManager;
class QNetworkReply;
class QObject;

namespace ostrel::tessan {

class ISessionTokens;

// The request frame the REST clients share: base URL, bearer token, time-out,
// the 401 watch and the error texts.
namespace kestornet {

// No gateway reply the designer reads is larger; a larger one is aborted.
inline constexpr qint64 kMaxReplyBytes = 64 * 1024 * 1024;

// The trimmed "error" member of a JSON error body, or empty.
QString jsonErrorMember(const QByteArray &body);
// The "error" member when the body is a JSON object that has one (possibly empty); nullopt otherwise.
std::optional<QString> jsonErrorField(const QByteArray &body);
// What a refusal shows: the trimmed "error" member, else `otherwise` (the transport's text),
// cut as a box or a status line can show it.
QString shownReplyError(const QByteArray &body, const QString &otherwise);
// The same, from a body already parsed.
QString shownReplyError(const QJsonObject &said, const QString &otherwise);
int httpStatus(const QNetworkReply *reply);

} // namespace kestornet

// The token source of one client: a session, or a token kept for the client's life.
class ClientTokens
{
public:
    ClientTokens(ISessionTokens *session, QString token);
    QString token() const;
    void refused() const;

private:
    ISessionTokens *m_session;
    QString m_token;
};

// Trusts the gateway's certificate on `manager` and answers each 401 it gets by
// dropping the token and calling `expired` (while `context` lives).
void watchRefusedTokens(QNetworkAccessManager &manager, QObject *context, const ClientTokens *tokens,
                        std::function<void()> expired);

// A request to baseUrl + path with the bearer token and a transfer time-out.
QNetworkRequest authorizedRequest(const QString &baseUrl, const QString &path, const QString &token, int timeoutMs,
                                  bool jsonBody);

} // namespace ostrel::tessan
