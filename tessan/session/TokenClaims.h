#pragma once
// What the designer reads from an access token without verifying it: the
// gateway verifies every token it receives, the designer only schedules
// timers, shows the user name and switches features with these.
#include "model/CapabilitySet.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace ostrel::tessan {

std::optional<QJsonObject> tokenPayload(const QString &token);
qint64 jwtExpiry(const QString &token);
// The one rule for the shown user name: "username", then "sub".
QString jwtSubject(const QString &token);
QString jwtRole(const QString &token);
CapabilitySet capabilitiesFromToken(const QString &token);
bool isSsoToken(const QString &token);

// Designer access: the gateway roles Admin and Developer (shown as Designer).
bool isDesignerRole(const QString &role);
QString designerRoleRequiredMessage();

} // namespace ostrel::tessan
