#pragma once
// A saved view: gateway, project, how to show it and its page-action switches.
#include "BridgeActions.h"

#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QUrl>

#include <optional>

class QProcessEnvironment;

namespace ostrel::oculan {

enum class OculanViewMode : int { Kiosk = 0, Windowed = 1 };

struct OculanViewModeInfo {
    OculanViewMode mode;
    QString name;
    QString label;
    QString description;
};

const QList<OculanViewModeInfo> &oculanViewModes();
OculanViewMode oculanViewModeFromName(const QString &name);
QString oculanViewModeName(OculanViewMode mode);
const OculanViewModeInfo &oculanViewModeInfo(OculanViewMode mode);

struct OculanView {
    QString id;
    QString name;
    QString url;
    QString project;
    OculanViewMode mode = OculanViewMode::Kiosk;
    bool autoLaunch = false;
    int autoLaunchDelaySeconds = 5;
    bool startupScreen = false;
    bool runtimeLanding = false;
    OculanBridgeSettings bridge;
    // The object as the store held it: what this kiosk does not know (a newer kiosk's members and
    // switches) is written back as it was, so saving here neither drops it nor turns a switch on.
    QJsonObject stored;
};

OculanView oculanViewFromJson(const QJsonObject &object);
QJsonObject oculanViewToJson(const OculanView &view);
bool isTruthy(const QString &text);
std::optional<OculanView> oculanSettingsFromEnvironment(const QProcessEnvironment &environment);
QUrl runtimeUrl(const OculanView &view);
// An address as typed, without any user name or password in it, for the screen and the log;
// it works on text that is not a usable address too.
QString addressWithoutUserInfo(const QString &address);
// A view's or its project's name as far as any line shows it. A project's name comes from the
// gateway, and either may be of any length in the store file; laid out whole on every repaint,
// megabytes of it hold the GUI thread. The stored name stays whole.
inline constexpr int kMaxShownNameChars = 1024;
QString shownName(const QString &name);

} // namespace ostrel::oculan

Q_DECLARE_METATYPE(ostrel::oculan::OculanView)
