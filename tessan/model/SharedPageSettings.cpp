/*
 * Converts the project's shared page settings between the stored map and a typed struct, so that
 * keys the struct does not model survive a load and save. Reading lays the keys that are present
 * over the struct's defaults, puts unrecognised ones in `other` and keeps the raw form of the two
 * anonymous switches beside their bool values. Writing goes the other way: it starts from `other`,
 * lays the typed fields over it, and consults the raw switches to decide how each one is written.
 */
#include "model/SharedPageSettings.h"

#include <QSet>

#include <tuple>

namespace ostrel::tessan {

namespace {

// A key missing from this list lands in `other`, so a new field belongs here too; otherwise its
// raw value would also take part in operator==.
const char *const kSharedKeys[] = {"cornerPriority", "dockTop",           "dockBottom",
                                   "dockLeft",       "dockRight",         "updateMode",
                                   "allowAnonymousScriptRun", "allowAnonymousAlarmAck", "showScanButton"};
const char *const kAnonymousSwitches[] = {"allowAnonymousScriptRun", "allowAnonymousAlarmAck"};

// The tuple holds references, so the settings must outlive it. A field left out of the tie is
// invisible to operator==.
auto sharedFields(const SharedPageSettings &s)
{
    return std::tie(s.cornerPriority, s.dockTop, s.dockBottom, s.dockLeft, s.dockRight, s.updateMode,
                    s.allowAnonymousScriptRun, s.allowAnonymousAlarmAck, s.showScanButton, s.other);
}

// A switch the user left as it read is written as stored: absent stays absent, so a save
// never turns on anonymous access the gateway refused.
void putSwitch(QVariantMap &out, const QVariantMap &stored, const char *key, bool value)
{
    const QString name = QLatin1String(key);
    const auto it = stored.constFind(name);
    // An absent switch reads as true, matching the struct's default.
    const bool asRead = it == stored.constEnd() || it->toBool();
    // With nothing stored, true writes no key and false writes false. A stored null reads as
    // false, so false puts the null back while true replaces it.
    if (value == asRead && !(it != stored.constEnd() && it->typeId() == QMetaType::Bool)) {
        if (it == stored.constEnd())
            out.remove(name);
        else
            out.insert(name, *it);
        return;
    }
    out.insert(name, value);
}

} // namespace

bool operator==(const SharedPageSettings &a, const SharedPageSettings &b)
{
    return sharedFields(a) == sharedFields(b);
}

SharedPageSettings sharedSettingsFromJson(const QVariantMap &settings)
{
    SharedPageSettings out;
    const auto text = [&settings](const char *key, QString &field) {
        const auto it = settings.constFind(QLatin1String(key));
        if (it != settings.constEnd())
            field = it->toString();
    };
    const auto flag = [&settings](const char *key, bool &field) {
        const auto it = settings.constFind(QLatin1String(key));
        if (it != settings.constEnd())
            field = it->toBool();
    };
    const auto slot = [&settings](const char *key) {
        return PageDockSlot::fromVariantMap(settings.value(QLatin1String(key)).toMap());
    };
    text("cornerPriority", out.cornerPriority);
    out.dockTop = slot("dockTop");
    out.dockBottom = slot("dockBottom");
    out.dockLeft = slot("dockLeft");
    out.dockRight = slot("dockRight");
    text("updateMode", out.updateMode);
    flag("allowAnonymousScriptRun", out.allowAnonymousScriptRun);
    flag("allowAnonymousAlarmAck", out.allowAnonymousAlarmAck);
    flag("showScanButton", out.showScanButton);
    // toBool() turns a stored null into plain false, and an absent key leaves the default true.
    // The raw variants keep those cases apart for putSwitch.
    for (const char *key : kAnonymousSwitches)
        if (const auto it = settings.constFind(QLatin1String(key)); it != settings.constEnd())
            out.storedSwitches.insert(it.key(), *it);
    QSet<QString> known;
    for (const char *key : kSharedKeys)
        known.insert(QLatin1String(key));
    for (auto it = settings.constBegin(); it != settings.constEnd(); ++it)
        if (!known.contains(it.key()))
            out.other.insert(it.key(), it.value());
    return out;
}

QVariantMap sharedSettingsToJson(const SharedPageSettings &settings)
{
    // Starting from the unknown members means a typed field wins if both hold the same key.
    QVariantMap out = settings.other;
    out.insert(QStringLiteral("cornerPriority"), settings.cornerPriority);
    out.insert(QStringLiteral("dockTop"), dockSlotToJson(settings.dockTop));
    out.insert(QStringLiteral("dockBottom"), dockSlotToJson(settings.dockBottom));
    out.insert(QStringLiteral("dockLeft"), dockSlotToJson(settings.dockLeft));
    out.insert(QStringLiteral("dockRight"), dockSlotToJson(settings.dockRight));
    out.insert(QStringLiteral("updateMode"), settings.updateMode);
    putSwitch(out, settings.storedSwitches, "allowAnonymousScriptRun", settings.allowAnonymousScriptRun);
    putSwitch(out, settings.storedSwitches, "allowAnonymousAlarmAck", settings.allowAnonymousAlarmAck);
    out.insert(QStringLiteral("showScanButton"), settings.showScanButton);
    return out;
}

} // namespace ostrel::tessan
