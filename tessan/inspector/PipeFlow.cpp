#include "inspector/PipeFlow.h"

#include "inspector/InspectorValues.h"

namespace ostrel::tessan::inspector {

// Switches are the texts "true" and "false", not booleans. A key not named here, arrowReverse
// among them, gives "false", so the result is always a valid value.
QVariant flowDefaultValue(const QString &key)
{
    if (key == QLatin1String("flowDensity"))
        return 1;
    if (key == QLatin1String("flowGlow"))
        return QStringLiteral("true");
    if (key == QLatin1String("flowColor") || key == QLatin1String("particleColor"))
        return QStringLiteral("#ffffff");
    return QStringLiteral("false");
}

QStringList flowStyleExtraKeys(const QString &flowStyle)
{
    if (flowStyle == QLatin1String("particles"))
        return {QStringLiteral("particleColor"), QStringLiteral("flowDensity"), QStringLiteral("flowGlow")};
    if (flowStyle == QLatin1String("arrows"))
        return {QStringLiteral("flowColor"), QStringLiteral("arrowReverse")};
    // "dashes", an empty style and an unknown one all end here.
    return {QStringLiteral("flowColor")};
}

const QStringList &pipeBranchKeys()
{
    // Built on the first call and shared afterwards, which is why a reference can be returned.
    static const QStringList keys{QStringLiteral("diameter"),    QStringLiteral("color"),     QStringLiteral("wallColor"),
                                  QStringLiteral("cornerStyle"), QStringLiteral("flowEnabled"), QStringLiteral("flowSpeed"),
                                  QStringLiteral("flowDirection"), QStringLiteral("flowStyle")};
    return keys;
}

const QVariantMap &pipeFallbackDefaults()
{
    static const QVariantMap defaults{
        {QStringLiteral("diameter"), 12},
        {QStringLiteral("color"), QStringLiteral("#8a9dae")},
        {QStringLiteral("wallColor"), QStringLiteral("#2b3138")},
        {QStringLiteral("cornerStyle"), QStringLiteral("round")},
        {QStringLiteral("showFlanges"), QStringLiteral("true")},
        {QStringLiteral("flangeSpacing"), 60},
        {QStringLiteral("flowEnabled"), QStringLiteral("false")},
        {QStringLiteral("flowSpeed"), 40},
        {QStringLiteral("flowDirection"), QStringLiteral("forward")},
        {QStringLiteral("flowStyle"), QStringLiteral("dashes")},
        {QStringLiteral("arrowReverse"), QStringLiteral("false")},
        {QStringLiteral("flowColor"), QStringLiteral("#ffffff")},
        {QStringLiteral("particleColor"), QStringLiteral("#ffffff")},
        {QStringLiteral("flowDensity"), 1},
        {QStringLiteral("flowGlow"), QStringLiteral("true")},
    };
    return defaults;
}

// The list order is part of the result: the two flange keys go between cornerStyle and
// flowEnabled, and only for a mimic.
QStringList pipeFallbackKeys(bool mimic)
{
    QStringList keys{QStringLiteral("diameter"), QStringLiteral("color"), QStringLiteral("wallColor"), QStringLiteral("cornerStyle")};
    if (mimic)
        keys << QStringLiteral("showFlanges") << QStringLiteral("flangeSpacing");
    keys << QStringLiteral("flowEnabled") << QStringLiteral("flowSpeed") << QStringLiteral("flowDirection")
         << QStringLiteral("flowStyle");
    return keys;
}

const QStringList &pipeFlowOnlyKeys()
{
    static const QStringList keys{QStringLiteral("arrowReverse"), QStringLiteral("flowColor"), QStringLiteral("particleColor"),
                                  QStringLiteral("flowDensity"),  QStringLiteral("flowGlow"),  QStringLiteral("branches")};
    return keys;
}

QVariant pipeFallbackShownValue(const QVariantMap &pipeProps, const QString &key)
{
    // A key that is present wins even when its value is empty, unlike in pipeBranchShownValue.
    if (pipeProps.contains(key))
        return pipeProps.value(key);
    const auto it = pipeFallbackDefaults().constFind(key);
    return it != pipeFallbackDefaults().constEnd() ? it.value() : flowDefaultValue(key);
}

QVariant pipeBranchShownValue(const QVariantMap &pipeProps, int branch, const QString &key)
{
    const QVariantList branches = listMember(pipeProps, QStringLiteral("branches"));
    // A branch index out of range gives an empty map, so the values then come from the pipe.
    const QVariantMap own = branch >= 0 && branch < branches.size() ? branches.at(branch).toMap() : QVariantMap();
    const QString flowStyle =
        (own.contains(QStringLiteral("flowStyle")) ? own : pipeProps).value(QStringLiteral("flowStyle")).toString();
    // A key the branch holds hides the pipe's value even when it is empty. With style "arrows", a
    // branch flowColor of "" shows "#ffffff" although the pipe has "#ff0000"; an empty
    // particleColor stays empty, as it is no extra key of that style.
    QVariant value = own.contains(key) ? own.value(key) : pipeProps.value(key);
    const bool empty = !value.isValid() || value.isNull() || value.toString().isEmpty();
    if (empty && flowStyleExtraKeys(flowStyle).contains(key))
        value = flowDefaultValue(key);
    return value;
}

} // namespace ostrel::tessan::inspector
