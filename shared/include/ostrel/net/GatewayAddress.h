#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace ostrel::tessan {

struct GatewayAddress {
    QString host; // IPv6 in brackets; empty when the text was not usable
    std::optional<int> port;
    std::optional<QString> scheme; // only when the text itself contained "://"
};

int effectivePort(const QUrl &url);
bool sameOrigin(const QUrl &a, const QUrl &b);
// Scheme, host and port only; an empty URL means "not usable".
QUrl normaliseGatewayUrl(const QString &text);
GatewayAddress parseGatewayAddress(const QString &text);

} // namespace ostrel::tessan
