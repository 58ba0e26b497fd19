/*
 * Reads a login reply for a second-factor request and gives nothing when there is none or when a
 * needed field is missing.
 */
#include "session/MfaChallenge.h"

namespace ostrel::tessan {

std::optional<MfaChallenge> parseMfaChallenge(const QJsonObject &reply)
{
    if (reply.value(QStringLiteral("mfaRequired")) != QJsonValue(true))
        return std::nullopt;
    MfaChallenge c;
    c.challenge = reply.value(QStringLiteral("mfaChallenge")).toString();
    if (c.challenge.isEmpty())
        return std::nullopt;
    c.enroll = reply.value(QStringLiteral("mfaMethod")).toString() == QLatin1String("enroll");
    c.username = reply.value(QStringLiteral("username")).toString();
    c.expiresInSeconds = reply.value(QStringLiteral("expiresInSeconds")).toInt(0);
    c.secret = reply.value(QStringLiteral("secret")).toString();
    c.otpauthUri = reply.value(QStringLiteral("otpauthUri")).toString();
    // Enrolling needs both fields: "enroll" with a secret but no otpauthUri gives nullopt, while
    // other methods pass without either.
    if (c.enroll && (c.secret.isEmpty() || c.otpauthUri.isEmpty()))
        return std::nullopt;
    return c;
}

} // namespace ostrel::tessan
