#pragma once
// Decisions on what the browser engine asks for: downloads and permissions.
#include "BridgeActions.h"

#include <QString>
#include <QUrl>

class QObject;

namespace ostrel::oculan {

enum class PermissionKind : int { Camera = 0, Microphone = 1, CameraAndMicrophone = 2, Other = 3 };

struct DownloadSourceCheck {
    bool ok = false;
    QString message;
};

struct PermissionDecision {
    bool granted = false;
    QString reason;
};

DownloadSourceCheck checkDownloadSource(const QUrl &downloadUrl, const QUrl &pageUrl, const QUrl &pinnedUrl);
PermissionDecision permissionDecision(PermissionKind kind, const QString &permissionName, const QUrl &origin,
                                      const QUrl &pinnedUrl, const OculanBridgeSettings &effective);
bool mediaKindTurnedOff(PermissionKind kind, const OculanBridgeSettings &effective);
// True for the first caller only: several windows see one profile-wide event.
bool claimOnce(QObject *object);

} // namespace ostrel::oculan
