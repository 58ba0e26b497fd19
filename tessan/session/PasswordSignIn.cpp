/*
 * Signs in with a password and ends sessions, both by posting JSON to the gateway.
 * startPasswordSignIn passes the login request to the password guard, whose callback brings a
 * reply or null; watchSignIn then limits that reply in size and time, and readSignInReply turns it
 * into the outcome given to the caller. The attempt object governs the request: destroying it
 * aborts a running reply and keeps the callback from being called. signOutSession works without an
 * attempt, and its reply deletes itself.
 */
#include "session/PasswordSignIn.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/net/LogText.h"
#include "ostrel/trust/KestorTlsTrust.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QWidget>

#include <memory>

namespace ostrel::tessan {

namespace {
constexpr qint64 kMaxSignInReply = 1024 * 1024;
constexpr int kSignOutTimeoutMs = 10000;
constexpr qint64 kMaxSignOutReply = 64 * 1024;
} // namespace

SignInOutcome readSignInReply(int status, const QByteArray &body, const QString &baseUrl)
{
    SignInOutcome outcome;
    // A reply without an HTTP status attribute converts to 0, meaning that no HTTP response came.
    if (status == 0) {
        outcome.error = QStringLiteral("Could not reach Kestor at %1.").arg(baseUrl);
        return outcome;
    }
    // Decided before the body is parsed, so any error text the gateway sent with a 401 is not
    // shown.
    if (status == 401) {
        outcome.error = QStringLiteral("Invalid username or password.");
        return outcome;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    // The challenge is tried first; any other JSON object is passed on as tokenReply without
    // checking here that it holds a token.
    if (status == 200) {
        if (!doc.isObject())
            outcome.error = QStringLiteral("Malformed response from Kestor.");
        else if (auto challenge = parseMfaChallenge(doc.object()))
            outcome.challenge = std::move(challenge);
        else
            outcome.tokenReply = doc.object();
        return outcome;
    }
    const QString error = doc.isObject() ? doc.object().value(QStringLiteral("error")).toString() : QString();
    // The gateway's own error text is preferred; a 503 with an empty body gives "Unexpected
    // response (503)."
    outcome.error = !error.isEmpty() ? kestornet::shownReplyText(error) : QStringLiteral("Unexpected response (%1).").arg(status);
    return outcome;
}

namespace {

void watchSignIn(QObject *attempt, QNetworkReply *reply, int guardMs, const QString &baseUrl, const QString &username,
                 std::function<void(const SignInOutcome &)> done)
{
    kestornet::capReply(reply, kMaxSignInReply);
    kestornet::abortAfter(reply, guardMs);
    // Shared because the destroyed handler is set up before the finished connection exists;
    // through the pointer it sees the value assigned later.
    auto finished = std::make_shared<QMetaObject::Connection>();
    // The attempt given up: the request ends and its answer, whatever it was, goes nowhere.
    QObject::connect(attempt, &QObject::destroyed, reply, [reply, finished] {
        // abort() emits finished, so without disconnecting first the callback would run for an
        // attempt that is being destroyed.
        QObject::disconnect(*finished);
        reply->abort();
        reply->deleteLater();
    });
    *finished = QObject::connect(reply, &QNetworkReply::finished, attempt, [reply, baseUrl, username, done = std::move(done)] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const SignInOutcome outcome = readSignInReply(status, reply->read(kMaxSignInReply), baseUrl);
        // The diagnostic console shows why a sign-in failed; the password never goes into the log.
        if (!outcome.error.isEmpty())
            qWarning().noquote() << QStringLiteral("[SignIn] Sign-in as %1 at %2 failed (HTTP %3): %4")
                                        .arg(quotedLogText(username, 64), logText(baseUrl, 120))
                                        .arg(status)
                                        .arg(logText(outcome.error));
        done(outcome);
    });
}

} // namespace

bool startPasswordSignIn(QWidget *parent, QNetworkAccessManager *network, const QString &baseUrl,
                         const QString &username, const QString &password, int guardMs,
                         std::function<void(const SignInOutcome &)> done)
{
    // The widget doubles as the attempt, so destroying it gives up the sign-in.
    return startPasswordSignIn(parent, parent, network, baseUrl, username, password, guardMs, std::move(done));
}

bool startPasswordSignIn(QWidget *parent, QObject *attempt, QNetworkAccessManager *network, const QString &baseUrl,
                         const QString &username, const QString &password, int guardMs,
                         std::function<void(const SignInOutcome &)> done)
{
    // False means nothing was started and done will not be called. True means only that the
    // request went to the guard; the outcome comes through done.
    if (!network || !parent || !attempt)
        return false;
    QNetworkRequest request(QUrl(baseUrl + QStringLiteral("/api/auth/login")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("username"), username}, {QStringLiteral("password"), password}})
            .toJson(QJsonDocument::Compact);
    KestorTlsTrust::postWithPasswordGuardLater(
        parent, attempt, network, request, body,
        [attempt, baseUrl, username, guardMs, done = std::move(done)](QNetworkReply *reply) {
            // A null reply means the password was not sent. It is reported as an ordinary error
            // outcome, so callers need no separate path for it.
            if (!reply) {
                SignInOutcome declined;
                declined.error =
                    QStringLiteral("Sign-in canceled — the password was not sent over an unencrypted connection.");
                done(declined);
                return;
            }
            watchSignIn(attempt, reply, guardMs, baseUrl, username, done);
        });
    return true;
}

QNetworkReply *signOutSession(QNetworkAccessManager *network, const QString &baseUrl, const QString &token,
                              const QString &refreshToken)
{
    // Null when there is nothing to end, so callers must check before connecting to the reply.
    // Either token alone is enough: without an access token the header is left out, without a
    // refresh token the body is an empty object.
    if (!network || (token.isEmpty() && refreshToken.isEmpty()))
        return nullptr;
    QNetworkRequest request(QUrl(baseUrl + QStringLiteral("/api/auth/logout")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setTransferTimeout(kSignOutTimeoutMs);
    QJsonObject body;
    if (!refreshToken.isEmpty())
        body.insert(QStringLiteral("refreshToken"), refreshToken);
    QNetworkReply *reply = network->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // Only the status is read: a body that keeps coming would otherwise pile up until the end.
    kestornet::capReply(reply, kMaxSignOutReply);
    // The reply is its own context, so logging and cleanup do not depend on the caller. It deletes
    // itself after finishing, so the returned pointer must not be kept beyond that.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 204 && status != 200)
            qWarning().noquote() << "[Session] Sign-out got no confirmation from the gateway"
                                 << "(HTTP" << status << ")";
        reply->deleteLater();
    });
    return reply;
}

} // namespace ostrel::tessan
