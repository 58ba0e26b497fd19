#pragma once
#include <QJsonObject>
#include <QString>

#include <optional>

namespace ostrel::tessan {

// A login reply that asks for a second factor.
struct MfaChallenge {
    QString challenge;
    bool enroll = false;
    QString username;
    qint32 expiresInSeconds = 0;
    QString secret;
    QString otpauthUri;
};

std::optional<MfaChallenge> parseMfaChallenge(const QJsonObject &reply);

} // namespace ostrel::tessan
