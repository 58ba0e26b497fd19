/*
 * Turns the gateway's reply about available downloads into one text for the user and a flag that
 * says warning or information. updateCheckAnswer goes down a ladder (transport, HTTP status, JSON
 * shape, availability, version text, comparability, then the comparison itself), so each step can
 * rely on the ones before it. No state is kept: the outcome rests on the arguments and the
 * translation in use.
 */
#include "app/UpdateCheck.h"

#include "ostrel/net/GatewayReplies.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVersionNumber>

namespace ostrel::tessan {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("TessanMainWindow", text);
}

// One leading "v" or "V" and the trailing zero segments are dropped, so "v1.2.0" and "1.2" are the
// same version. Text that starts with no number gives a null version.
QVersionNumber readVersion(QString text)
{
    if (text.startsWith(QLatin1Char('v'), Qt::CaseInsensitive))
        text.remove(0, 1);
    return QVersionNumber::fromString(text).normalized();
}

} // namespace

QString updatePlatformKey(const QString &kernelType)
{
    if (kernelType == QLatin1String("winnt"))
        return QStringLiteral("windows");
    if (kernelType == QLatin1String("linux"))
        return QStringLiteral("linux");
    if (kernelType == QLatin1String("darwin"))
        return QStringLiteral("mac");
    return QStringLiteral("unknown");
}

QString designerVersionText(const QString &applicationVersion)
{
    return applicationVersion.isEmpty() ? tr("(development build)") : applicationVersion;
}

bool isNewerVersion(const QString &remote, const QString &local, bool *comparable)
{
    const QVersionNumber r = readVersion(remote);
    const QVersionNumber l = readVersion(local);
    // A null version compares lower than a numbered one. Without this test a local "(development
    // build)", which reads as null, would count as older than a hosted 1.2.
    const bool both = !r.isNull() && !l.isNull();
    if (comparable)
        *comparable = both;
    return both && r > l;
}

UpdateCheckAnswer updateCheckAnswer(const QString &transportError, int httpStatus, const QByteArray &body,
                                    const QString &platformKey, const QString &localVersionText)
{
    // Both halves are needed: an error that came with an HTTP status, such as 404, goes on to the
    // next test and is reported by its number.
    if (httpStatus == 0 && !transportError.isEmpty())
        return {true, tr("Can't check for updates — could not reach Kestor:\n%1").arg(kestornet::shownReplyText(transportError))};
    if (httpStatus < 200 || httpStatus > 299)
        return {true, tr("Can't check for updates — Kestor returned an error (HTTP %1).").arg(httpStatus)};
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return {true, tr("Can't check for updates — Kestor returned an unexpected response.")};
    // A missing key or a value of another type gives an empty object at each level, so a platform
    // the gateway does not list ends in the "nothing hosted" answer below.
    const QJsonObject entry = document.object().value(QStringLiteral("tessan")).toObject().value(platformKey).toObject();
    if (entry.value(QStringLiteral("available")).toBool() != true)
        return {false, tr("Kestor does not have a Tessan installer available to compare against (nothing hosted for "
                          "\"%1\").")
                           .arg(platformKey)};
    // The gateway's version text is compared whole and shown cut.
    const QString remoteText = entry.value(QStringLiteral("version")).toString();
    const QString remote = kestornet::shownReplyText(remoteText);
    if (remote.isEmpty())
        return {false, tr("Kestor hosts a Tessan installer, but it has no version.txt — can't compare versions.")};
    bool comparable = false;
    const bool newer = isNewerVersion(remoteText, localVersionText, &comparable);
    if (!comparable)
        return {false, tr("Kestor advertises Tessan %1, but this build's version (%2) isn't in a comparable format — "
                          "can't tell if it's newer.")
                           .arg(remote, localVersionText)};
    if (newer)
        return {false, tr("A newer version of Ostrel Tessan is available: %1 (you have %2).\n\nDownload it from the "
                          "KestorHub Downloads section.")
                           .arg(remote, localVersionText)};
    return {false, tr("Ostrel Tessan is up to date (%1).").arg(localVersionText)};
}

} // namespace ostrel::tessan
