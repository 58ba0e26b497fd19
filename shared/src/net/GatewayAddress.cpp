/*
 * Turns typed gateway addresses into URLs or separate host, port and scheme fields, and compares
 * and prints such URLs. Both parsers trim the text and share one helper that assumes https when no
 * scheme is given. Blank or unparsable text, or text without a host, gives a default-constructed
 * result.
 */
#include "ostrel/net/GatewayAddress.h"

namespace ostrel::tessan {

namespace {

QUrl parseWithDefaultScheme(const QString &trimmed, bool *hadScheme)
{
    const bool has = trimmed.contains(QLatin1String("://"));
    if (hadScheme)
        *hadScheme = has;
    return QUrl(has ? trimmed : QStringLiteral("https://") + trimmed, QUrl::StrictMode);
}

} // namespace

int effectivePort(const QUrl &url)
{
    const int port = url.port();
    if (port >= 0)
        return port;
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    if (!a.isValid() || !b.isValid())
        return false;
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host(QUrl::FullyDecoded).compare(b.host(QUrl::FullyDecoded), Qt::CaseInsensitive) == 0
        && effectivePort(a) == effectivePort(b);
}

QUrl normaliseGatewayUrl(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    const QUrl parsed = parseWithDefaultScheme(trimmed, nullptr);
    if (!parsed.isValid() || parsed.host(QUrl::FullyDecoded).isEmpty())
        return {};
    // Only scheme, host and an explicit port are copied, so any path, query or user name in the
    // text is dropped.
    QUrl out;
    out.setScheme(parsed.scheme());
    out.setHost(parsed.host(QUrl::FullyDecoded), QUrl::DecodedMode);
    if (parsed.port() >= 0)
        out.setPort(parsed.port());
    return out;
}

GatewayAddress parseGatewayAddress(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    bool hadScheme = false;
    const QUrl url = parseWithDefaultScheme(trimmed, &hadScheme);
    if (!url.isValid() || url.host(QUrl::FullyDecoded).isEmpty())
        return {};
    if (url.port() == 0)
        return {};
    GatewayAddress out;
    out.host = hostText(url);
    if (url.port() > 0)
        out.port = url.port();
    if (hadScheme)
        out.scheme = url.scheme();
    return out;
}

QString hostText(const QUrl &url)
{
    const QString host = url.host(QUrl::FullyDecoded);
    // QUrl gives an IPv6 host without its brackets. They are put back so that a port can follow:
    // "::1" with port 8443 prints as "[::1]:8443".
    return host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
}

QString addressText(const QUrl &url)
{
    return url.port() >= 0 ? QStringLiteral("%1:%2").arg(hostText(url)).arg(url.port()) : hostText(url);
}

} // namespace ostrel::tessan
