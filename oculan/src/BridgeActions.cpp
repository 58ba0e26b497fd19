/*
 * Keeps one table of the actions a page can ask for and works out which of them are on. A saved
 * view's JSON becomes the per-view switches, an environment variable becomes the machine-wide
 * lock, and effectiveBridgeSettings joins the two so that the lock can only take away. Parsing,
 * writing and describing all walk the same table, so each action's name is spelled in one place. A
 * missing setting leaves an action on, while a switch value or lock name that makes no sense turns
 * actions off.
 */
#include "BridgeActions.h"

#include <QDebug>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcessEnvironment>

namespace ostrel::oculan {

const QList<BridgeActionInfo> &bridgeActions()
{
    // Rows must stay in the order of the enum's values, because bridgeActionInfo uses the value as
    // the row index. The table is built on the first call and lives until the program ends, so
    // references and pointers into it stay good.
    static const QList<BridgeActionInfo> table{
        {OculanBridgeAction::Print, QStringLiteral("print"), QStringLiteral("Print the screen"),
         QStringLiteral("Printing is turned off for this Oculan view."), true},
        {OculanBridgeAction::PrintToPdf, QStringLiteral("printToPdf"), QStringLiteral("Save the screen as a PDF"),
         QStringLiteral("Saving a PDF is turned off for this Oculan view."), true},
        {OculanBridgeAction::FullScreen, QStringLiteral("fullScreen"),
         QStringLiteral("Switch between full screen and a window"),
         QStringLiteral("Switching full screen is turned off for this Oculan view."), true},
        {OculanBridgeAction::Exit, QStringLiteral("exit"), QStringLiteral("Exit Oculan"),
         QStringLiteral("Exiting Oculan from a screen is turned off for this Oculan view."), true},
        {OculanBridgeAction::OpenExternalUrl, QStringLiteral("openExternalUrl"),
         QStringLiteral("Open web links in the system browser"),
         QStringLiteral("Opening web links is turned off for this Oculan view."), true},
        {OculanBridgeAction::SaveFile, QStringLiteral("saveFile"), QStringLiteral("Save files a screen offers"),
         QStringLiteral("Saving files is turned off for this Oculan view."), true},
        {OculanBridgeAction::Downloads, QStringLiteral("downloads"), QStringLiteral("Save downloads from the gateway"),
         QStringLiteral("Downloads are turned off for this Oculan view."), false},
        {OculanBridgeAction::Camera, QStringLiteral("camera"), QStringLiteral("Use the camera"),
         QStringLiteral("The camera is turned off for this Oculan view."), false},
        {OculanBridgeAction::Microphone, QStringLiteral("microphone"), QStringLiteral("Use the microphone"),
         QStringLiteral("The microphone is turned off for this Oculan view."), false},
    };
    return table;
}

// The match is exact and case-sensitive: "print" is found, "Print" is not. The lock variable is
// read more loosely, ignoring case.
std::optional<OculanBridgeAction> findBridgeAction(const QString &name)
{
    for (const auto &row : bridgeActions()) {
        if (row.name == name)
            return row.action;
    }
    return std::nullopt;
}

const BridgeActionInfo *bridgeActionInfo(OculanBridgeAction action)
{
    const int i = int(action);
    // A number cast to the enum can lie outside the table; such a value gives null, so a caller
    // passing an unchecked action has to test the result.
    if (i < 0 || i >= kBridgeActionCount)
        return nullptr;
    return &bridgeActions().at(i);
}

bool bridgeSwitch(const OculanBridgeSettings &settings, OculanBridgeAction action)
{
    const int i = int(action);
    // A value outside the array reads as off, and setBridgeSwitch ignores it, so neither touches
    // memory past the nine switches.
    return i >= 0 && i < kBridgeActionCount && settings.on[std::size_t(i)];
}

void setBridgeSwitch(OculanBridgeSettings &settings, OculanBridgeAction action, bool on)
{
    const int i = int(action);
    if (i >= 0 && i < kBridgeActionCount)
        settings.on[std::size_t(i)] = on;
}

// Starts from all on and changes only what the JSON mentions. With {"print": 1, "exit": false}
// both end up off, print because 1 is not a bool, and the other seven stay on. Keys that name no
// action are ignored.
OculanBridgeSettings bridgeSettingsFromJson(const QJsonValue &value)
{
    OculanBridgeSettings settings;
    // A view saved without any bridge setting keeps every action on; only a value that is present
    // but not an object turns them all off.
    if (value.isUndefined() || value.isNull())
        return settings;
    if (!value.isObject()) {
        // Unreadable switches never turn an action on.
        qWarning().noquote() << "[OculanBridge] Saved view has an unreadable \"bridge\" setting; every bridge action is off for it.";
        settings.on.fill(false);
        return settings;
    }
    const QJsonObject object = value.toObject();
    for (const auto &row : bridgeActions()) {
        if (!object.contains(row.name))
            continue;
        const QJsonValue v = object.value(row.name);
        if (v.isBool()) {
            setBridgeSwitch(settings, row.action, v.toBool());
        } else {
            qWarning().noquote() << QStringLiteral(
                                        "[OculanBridge] Saved view setting bridge.%1 is not true or false; treating it as off.")
                                        .arg(row.name);
            setBridgeSwitch(settings, row.action, false);
        }
    }
    return settings;
}

// Writes every action, also those that are on, so bridgeSettingsFromJson gives back equal settings
// whatever the defaults are.
QJsonObject bridgeSettingsToJson(const OculanBridgeSettings &settings)
{
    QJsonObject object;
    for (const auto &row : bridgeActions())
        object.insert(row.name, bridgeSwitch(settings, row.action));
    return object;
}

// An action is on only if both sides have it on, so a view cannot switch on what the lock holds
// off.
OculanBridgeSettings effectiveBridgeSettings(const OculanBridgeSettings &settings, const OculanBridgeSettings &allowed)
{
    OculanBridgeSettings out;
    for (int i = 0; i < kBridgeActionCount; ++i)
        out.on[std::size_t(i)] = settings.on[std::size_t(i)] && allowed.on[std::size_t(i)];
    return out;
}

// The variable is a comma-separated list, read without regard to case or surrounding blanks.
// "print, Camera" locks those two; "print,scaner" locks all nine and reports "scaner". Unset,
// blank or only commas locks nothing.
OculanBridgeLock oculanBridgeLock(const QProcessEnvironment &environment)
{
    OculanBridgeLock lock;
    const QString text = environment.value(QStringLiteral("OSTREL_OCULAN_BRIDGE_OFF")).trimmed();
    if (text.isEmpty())
        return lock;
    bool lockAll = false;
    for (const QString &raw : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString part = raw.trimmed();
        if (part.isEmpty())
            continue;
        if (part.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0) {
            // Goes on instead of returning, so unknown names after "all" are still collected for
            // describeBridgeLock.
            lockAll = true;
            continue;
        }
        bool matched = false;
        for (const auto &row : bridgeActions()) {
            if (row.name.compare(part, Qt::CaseInsensitive) == 0) {
                setBridgeSwitch(lock.allowed, row.action, false);
                matched = true;
            }
        }
        if (!matched)
            lock.unknownNames.append(part);
    }
    // A name that is not an action could be a typo of any of them: lock everything.
    if (lockAll || !lock.unknownNames.isEmpty())
        lock.allowed.on.fill(false);
    return lock;
}

// Reads the environment anew on each call and drops the unknown names; use oculanBridgeLock where
// those are to be reported.
OculanBridgeSettings currentBridgeLock()
{
    return oculanBridgeLock(QProcessEnvironment::systemEnvironment()).allowed;
}

QString describeBridgeLock(const OculanBridgeLock &lock)
{
    QStringList locked;
    for (const auto &row : bridgeActions()) {
        if (!bridgeSwitch(lock.allowed, row.action))
            locked.append(row.name);
    }
    // Returning early hides no unknown name, since oculanBridgeLock turns every action off as soon
    // as there is one. An empty text means that nothing is locked.
    if (locked.isEmpty())
        return {};
    QString text = QStringLiteral("OSTREL_OCULAN_BRIDGE_OFF locks these screen actions off on this machine, for every view: %1")
                       .arg(locked.join(QStringLiteral(", ")));
    if (!lock.unknownNames.isEmpty())
        text += QStringLiteral(" (it names unknown actions: %1, so every action is off)")
                    .arg(lock.unknownNames.join(QStringLiteral(", ")));
    return text;
}

} // namespace ostrel::oculan
