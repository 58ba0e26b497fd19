/*
 * Builds the REST clients' requests, reads the error texts of their replies and reacts to refused
 * tokens. A client takes its token from ClientTokens, has authorizedRequest put it into the
 * headers, and calls watchRefusedTokens once on its manager so that a 401 reply to any request
 * sent through it is noticed. The watch keeps a bare pointer to the ClientTokens, which must
 * therefore live as long as the connection. The JSON helpers tolerate bodies that are not JSON and
 * fall back to the text the caller supplies.
 */
#include "clients/KestorRequest.h"

#include "clients/ISessionTokens.h"
#include "ostrel/trust/KestorTlsTrust.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

namespace ostrel::tessan {

namespace kestornet {

std::optional<QString> jsonErrorField(const QByteArray &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject() || !doc.object().contains(QStringLiteral("error")))
        return std::nullopt;
    const QJsonValue error = doc.object().value(QStringLiteral("error"));
    // An error of null or 5 gives an empty string, not nullopt, so callers can tell "present but
    // silent" from "absent".
    return error.isString() ? error.toString() : QString();
}

QString jsonErrorMember(const QByteArray &body)
{
    return jsonErrorField(body).value_or(QString()).trimmed();
}

QString shownReplyError(const QByteArray &body, const QString &otherwise)
{
    return shownReplyError(QJsonDocument::fromJson(body).object(), otherwise);
}

QString shownReplyError(const QJsonObject &said, const QString &otherwise)
{
    const QJsonValue error = said.value(QStringLiteral("error"));
    const QString member = error.isString() ? error.toString().trimmed() : QString();
    return shownReplyText(member.isEmpty() ? otherwise : member);
}

int httpStatus(const QNetworkReply *reply)
{
    // Without an HTTP answer the attribute is unset and this yields 0.
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace kestornet

ClientTokens::ClientTokens(ISessionTokens *session, QString token)
    : m_session(session)
    , m_token(std::move(token))
{
}

QString ClientTokens::token() const
{
    // A session is asked on each call, so a renewed token reaches the next request.
    return m_session ? m_session->accessToken() : m_token;
}

void ClientTokens::refused() const
{
    // A fixed token cannot be renewed, so nothing happens without a session.
    if (m_session)
        m_session->requestRefresh();
}

QNetworkRequest authorizedRequest(const QString &baseUrl, const QString &path, const QString &token, int timeoutMs,
                                  bool jsonBody)
{
    QNetworkRequest request(QUrl(baseUrl + path, QUrl::TolerantMode));
    request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8());
    if (jsonBody)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(timeoutMs);
    return request;
}

void watchRefusedTokens(QNetworkAccessManager &manager, QObject *context, const ClientTokens *tokens,
                        std::function<void()> expired)
{
    KestorTlsTrust::attach(&manager);
    QObject::connect(&manager, &QNetworkAccessManager::finished, context,
                     [tokens, expired = std::move(expired)](QNetworkReply *reply) {
                         if (kestornet::httpStatus(reply) == 401) {
                             // Listeners hear of the expiry before the session is asked for a
                             // refresh.
                             expired();
                             tokens->refused();
                         }
                     });
}

} // namespace ostrel::tessan
