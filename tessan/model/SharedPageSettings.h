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
    // The two anonymous-access switches as the project held them (absent ones missing). The
    // gateway refuses anonymous access unless a switch is stored true, so a switch not stored
    // as a boolean goes back as it was until the user sets it.
    QVariantMap storedSwitches;

    // The fields; how the switches were stored does not count.
    friend bool operator==(const SharedPageSettings &a, const SharedPageSettings &b);
};

SharedPageSettings sharedSettingsFromJson(const QVariantMap &settings);
QVariantMap sharedSettingsToJson(const SharedPageSettings &settings);

} // namespace ostrel::tessan
