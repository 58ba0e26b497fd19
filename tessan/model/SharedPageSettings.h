#pragma once

#include "model/PageDockSlot.h"

#include <QString>
#include <QVariantMap>

namespace ostrel::tessan {

// The project's "sharedPageSettings": the dock slots pages may use instead of
// their own, the corner priority pages inherit, and project-wide HMI options.
// Members the designer does not know are held in `other` and written back.
struct SharedPageSettings {
    // "left-right" or "top-bottom".
    QString cornerPriority = QStringLiteral("top-bottom");
    PageDockSlot dockTop;
    PageDockSlot dockBottom;
    PageDockSlot dockLeft;
    PageDockSlot dockRight;
    // "auto" or "notify".
    QString updateMode = QStringLiteral("auto");
    bool allowAnonymousScriptRun = true;
    bool allowAnonymousAlarmAck = true;
    bool showScanButton = true;
    QVariantMap other;

    friend bool operator==(const SharedPageSettings &, const SharedPageSettings &) = default;
};

SharedPageSettings sharedSettingsFromJson(const QVariantMap &settings);
QVariantMap sharedSettingsToJson(const SharedPageSettings &settings);

} // namespace ostrel::tessan
