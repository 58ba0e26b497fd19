#include "session/TokenClaims.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace ostrel::tessan {

namespace {
// A payload larger than this is not a token the gateway issued.
constexpr qsizetype kMaxPayloadChars = 64 * 1024;
} // namespace

std::optional<QJsonObject> tokenPayload(const QString &token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() < 2 || parts.at(1).size() > kMaxPayloadChars)
        return std::nullopt;
    QString b64 = parts.at(1);
    b64.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    while (b64.size() % 4 != 0)
        b64.append(QLatin1Char('='));
    const auto decoded = QByteArray::fromBase64Encoding(b64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(*decoded);
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

qint64 jwtExpiry(const QString &token)
{
    const auto payload = tokenPayload(token);
    if (!payload)
        return 0;
    const QJsonValue exp = payload->value(QStringLiteral("exp"));
    if (!exp.isDouble())
        return 0;
    const double value = exp.toDouble();
    if (!(value > -9.0e15 && value < 9.0e15))
        return 0;
    return static_cast<qint64>(value);
}

QString jwtSubject(const QString &token)
{
    const auto payload = tokenPayload(token);
    if (!payload)
        return {};
    const QJsonValue username = payload->value(QStringLiteral("username"));
    if (username.isString() && !username.toString().isEmpty())
        return username.toString();
    return payload->value(QStringLiteral("sub")).toVariant().toString();
}

QString jwtRole(const QString &token)
{
    const auto payload = tokenPayload(token);
    return payload ? payload->value(QStringLiteral("role")).toVariant().toString() : QString();
}

CapabilitySet capabilitiesFromToken(const QString &token)
{
    CapabilitySet set;
    if (token.isEmpty())
        return set;
    const auto payload = tokenPayload(token);
    if (!payload)
        return set;
    const QJsonValue caps = payload->value(QStringLiteral("caps"));
    if (!caps.isArray())
        return set;
    set.hasCapsClaim = true;
    for (const QJsonValue &v : caps.toArray()) {
        const QString name = v.toString();
        if (!name.isEmpty())
            set.names.insert(name);
    }
    return set;
}

bool isSsoToken(const QString &token)
{
    const auto payload = tokenPayload(token);
    return payload && payload->value(QStringLiteral("authSource")).toString() == QLatin1String("oidc");
}

bool isDesignerRole(const QString &role)
{
    return role == QLatin1String("Admin") || role == QLatin1String("Developer");
}

QString designerRoleRequiredMessage()
{
    return QStringLiteral("Admin or Developer role required for designer access.");
}

} // namespace ostrel::tessan
