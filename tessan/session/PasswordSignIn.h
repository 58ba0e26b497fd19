#pragma once
// The password sign-in exchange both sign-in screens share: the login request
// with its guard and the reading of the answer. The screens keep their controls.
#include "session/MfaChallenge.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QObject;
class QWidget;

namespace ostrel::tessan {

struct SignInOutcome {
    QString error;                         // not empty: the text to show; the sign-in is over
    QJsonObject tokenReply;                // the token reply when no second step is due
    std::optional<MfaChallenge> challenge; // the second step to run before the tokens come
};

// The login answer by the shared rules; status 0 means no HTTP answer.
SignInOutcome readSignInReply(int status, const QByteArray &body, const QString &baseUrl);

// Posts the credentials to <baseUrl>/api/auth/login through the plain-HTTP password
// guard, whose question opens over parent without waiting; the request is aborted after
// guardMs. done runs once, in parent's context, and
// not at all once parent has gone or closed while asked; a declined question ends it with
// "Sign-in canceled — ..." as the error, nothing sent. False (nothing started) without a
// network manager or a parent.
bool startPasswordSignIn(QWidget *parent, QNetworkAccessManager *network, const QString &baseUrl,
                         const QString &username, const QString &password, int guardMs,
                         std::function<void(const SignInOutcome &)> done);
// As above, with the attempt bound to `attempt` rather than to `parent`: deleting it aborts the
// request and `done` is not called.
bool startPasswordSignIn(QWidget *parent, QObject *attempt, QNetworkAccessManager *network, const QString &baseUrl,
                         const QString &username, const QString &password, int guardMs,
                         std::function<void(const SignInOutcome &)> done);

// Ends a session on the gateway (its access and refresh tokens). The reply (owned by
// the network manager, gone once it finished) for a caller that wants to wait for it;
// null when nothing was sent.
QNetworkReply *signOutSession(QNetworkAccessManager *network, const QString &baseUrl, const QString &token,
                              const QString &refreshToken);

} // namespace ostrel::tessan
