/*
 * Declares the action numbers that tie everything here together: each value is both a row of the
 * bridgeActions table and a position in the switch array. The same switch type serves as a view's
 * settings, as what the lock allows and as the two combined.
 */
#pragma once
// The nine page actions, the per-view switches and the machine-wide lock.
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

class QJsonObject;
class QJsonValue;
class QProcessEnvironment;

namespace ostrel::oculan {

enum class OculanBridgeAction : int {
    Print = 0,
    PrintToPdf = 1,
    FullScreen = 2,
    Exit = 3,
    OpenExternalUrl = 4,
    SaveFile = 5,
    Downloads = 6,
    Camera = 7,
    Microphone = 8,
};
// Goes with the enum, the table rows and the initialiser of the switch array; a new action changes
// all four.
inline constexpr int kBridgeActionCount = 9;

struct BridgeActionInfo {
    OculanBridgeAction action;
    QString name;
    QString label;
    QString offMessage;
    // False in the table for downloads, camera and microphone, true for the other six.
    bool screenAction;
};

const QList<BridgeActionInfo> &bridgeActions();
std::optional<OculanBridgeAction> findBridgeAction(const QString &name);
const BridgeActionInfo *bridgeActionInfo(OculanBridgeAction action);

struct OculanBridgeSettings {
    // Everything is on by default. An entry left out of this list would start as false, so it
    // needs one true per action.
    std::array<bool, kBridgeActionCount> on{true, true, true, true, true, true, true, true, true};
    bool operator==(const OculanBridgeSettings &) const = default;
};

bool bridgeSwitch(const OculanBridgeSettings &settings, OculanBridgeAction action);
void setBridgeSwitch(OculanBridgeSettings &settings, OculanBridgeAction action, bool on);
OculanBridgeSettings bridgeSettingsFromJson(const QJsonValue &value);
QJsonObject bridgeSettingsToJson(const OculanBridgeSettings &settings);
OculanBridgeSettings effectiveBridgeSettings(const OculanBridgeSettings &settings, const OculanBridgeSettings &allowed);

struct OculanBridgeLock {
    // True means the action is permitted, not that it is locked.
    OculanBridgeSettings allowed;
    QStringList unknownNames;
};

OculanBridgeLock oculanBridgeLock(const QProcessEnvironment &environment);
OculanBridgeSettings currentBridgeLock();
QString describeBridgeLock(const OculanBridgeLock &lock);

} // namespace ostrel::oculan

Q_DECLARE_METATYPE(ostrel::oculan::OculanBridgeSettings)
