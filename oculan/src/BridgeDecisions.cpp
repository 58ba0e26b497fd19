/*
 * Decides whether a download or a browser permission is allowed, and gives the reason when it is
 * not. Both decisions compare origins with the pinned gateway URL through isGatewayOrigin;
 * permissions then also depend on the camera and microphone switches passed in. The caller must
 * combine the view's switches with the machine lock beforehand, as the lock is not read here.
 * claimOnce lets one of several handlers act on a shared object.
 */
#include "BridgeDecisions.h"

#include "BridgeChecks.h"

#include <QObject>
#include <QVariant>

namespace ostrel::oculan {

// Both the page and the source must belong to the gateway: a gateway page cannot save from
// elsewhere, nor another page from the gateway. The downloads switch is not looked at.
DownloadSourceCheck checkDownloadSource(const QUrl &downloadUrl, const QUrl &pageUrl, const QUrl &pinnedUrl)
{
    const QString gateway = originOf(pinnedUrl);
    if (!isGatewayOrigin(pageUrl, pinnedUrl))
        return {false, QStringLiteral("Oculan saves downloads only from the gateway it opened (%1), not from %2.")
                           .arg(gateway, urlForLog(pageUrl))};
    const QString scheme = downloadUrl.scheme().toLower();
    QUrl source;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        source = downloadUrl;
    } else if (scheme == QLatin1String("blob")) {
        // blob:<origin of the creating page>/<id>
        source = QUrl(downloadUrl.path(), QUrl::TolerantMode);
    } else {
        return {false, QStringLiteral("Oculan saves downloads from the gateway only, not %1: downloads.")
                           .arg(scheme.isEmpty() ? QStringLiteral("unnamed") : oneLineText(scheme, 20))};
    }
    if (isGatewayOrigin(source, pinnedUrl))
        return {true, {}};
    // Empty for a source such as "blob:null/id", whose inner part has no host.
    const QString origin = originOf(source);
    return {false, QStringLiteral("The download comes from %1, not from the gateway (%2).")
                       .arg(origin.isEmpty() ? QStringLiteral("an unknown origin") : oneLineText(origin, 120), gateway)};
}

PermissionDecision permissionDecision(PermissionKind kind, const QString &permissionName, const QUrl &origin,
                                      const QUrl &pinnedUrl, const OculanBridgeSettings &effective)
{
    // Names the accepted kinds instead of excluding Other, so a kind added to the enum is refused
    // until it is listed here.
    if (kind != PermissionKind::Camera && kind != PermissionKind::Microphone && kind != PermissionKind::CameraAndMicrophone)
        return {false, QStringLiteral("Oculan does not let screens use %1.")
                           .arg(permissionName.trimmed().isEmpty() ? QStringLiteral("this browser permission")
                                                                   : oneLineText(permissionName, 40))};
    if (!isGatewayOrigin(origin, pinnedUrl))
        return {false,
                QStringLiteral("Only the gateway Oculan opened (%1) may use the camera or microphone, not %2.")
                    .arg(originOf(pinnedUrl),
                         oneLineText(origin.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                                                     QUrl::RemoveFragment),
                                     120))};
    // A request for both devices needs both switches. If both are off, the camera's message is the
    // one returned. The row pointer is never null for these constants.
    if ((kind == PermissionKind::Camera || kind == PermissionKind::CameraAndMicrophone) &&
        !bridgeSwitch(effective, OculanBridgeAction::Camera))
        return {false, bridgeActionInfo(OculanBridgeAction::Camera)->offMessage};
    if ((kind == PermissionKind::Microphone || kind == PermissionKind::CameraAndMicrophone) &&
        !bridgeSwitch(effective, OculanBridgeAction::Microphone))
        return {false, bridgeActionInfo(OculanBridgeAction::Microphone)->offMessage};
    return {true, {}};
}

// Looks at the switches alone, not at the origin. False for another kind means only that no switch
// governs it, not that it is granted.
bool mediaKindTurnedOff(PermissionKind kind, const OculanBridgeSettings &effective)
{
    const bool cameraOff = !bridgeSwitch(effective, OculanBridgeAction::Camera);
    const bool microphoneOff = !bridgeSwitch(effective, OculanBridgeAction::Microphone);
    switch (kind) {
    case PermissionKind::Camera:
        return cameraOff;
    case PermissionKind::Microphone:
        return microphoneOff;
    case PermissionKind::CameraAndMicrophone:
        return cameraOff || microphoneOff;
    default:
        return false;
    }
}

bool claimOnce(QObject *object)
{
    if (!object)
        return false;
    if (object->property("ostrelOculanClaimed").toBool())
        return false;
    // The mark lives on the object and goes with it. setProperty returns false when it adds a
    // dynamic property, so its result cannot serve as the answer. Testing and setting are two
    // steps, so callers have to share the object's thread.
    object->setProperty("ostrelOculanClaimed", true);
    return true;
}

} // namespace ostrel::oculan
