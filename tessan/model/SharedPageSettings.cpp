#include "model/SharedPageSettings.h"

#include <QSet>

namespace ostrel::tessan {

namespace {

const char *const kSharedKeys[] = {"cornerPriority", "dockTop",           "dockBottom",
                                   "dockLeft",       "dockRight",         "updateMode",
                                   "allowAnonymousScriptRun", "allowAnonymousAlarmAck", "showScanButton"};

} // namespace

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
    QVariantMap out = settings.other;
    out.insert(QStringLiteral("cornerPriority"), settings.cornerPriority);
    out.insert(QStringLiteral("dockTop"), dockSlotToJson(settings.dockTop));
    out.insert(QStringLiteral("dockBottom"), dockSlotToJson(settings.dockBottom));
    out.insert(QStringLiteral("dockLeft"), dockSlotToJson(settings.dockLeft));
    out.insert(QStringLiteral("dockRight"), dockSlotToJson(settings.dockRight));
    out.insert(QStringLiteral("updateMode"), settings.updateMode);
    out.insert(QStringLiteral("allowAnonymousScriptRun"), settings.allowAnonymousScriptRun);
    out.insert(QStringLiteral("allowAnonymousAlarmAck"), settings.allowAnonymousAlarmAck);
    out.insert(QStringLiteral("showScanButton"), settings.showScanButton);
    return out;
}

} // namespace ostrel::tessan
