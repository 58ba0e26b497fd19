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
// The URL's host as an address is written: fully decoded, an IPv6 address in brackets, so a port
// joined to it by ":" cannot be read as part of it.
QString hostText(const QUrl &url);
// The host as hostText writes it, then ":" and the port when the URL names one.
QString addressText(const QUrl &url);

} // namespace ostrel::tessan
