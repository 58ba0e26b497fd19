/*
 * Holds the known style properties as one ordered list, and works out which value a component
 * shows when its style map leaves a key unset. A default is looked up in two layers: a small map
 * that depends on the component's type or on its being the root, then the general list. The test
 * for a changed value builds on that lookup, so a new type default also changes what counts as
 * modified. The lists are function-local statics, built on first use and handed out by reference
 * or pointer.
 */
#include "inspector/StyleCatalogue.h"

#include <QHash>

namespace ostrel::tessan::inspector {

namespace {

// The order here is the order on screen. Entries of one group must stay next to each other,
// because the style dialog opens a new section whenever the group name changes from one entry to
// the next.
QList<StylePropertySpec> buildStyleProperties()
{
    using K = StylePropertyKind;
    const QStringList lengthUnits{QStringLiteral("px"), QStringLiteral("em"), QStringLiteral("rem"), QStringLiteral("%")};
    const QStringList lineUnits = lengthUnits + QStringList{QStringLiteral("auto")};
    const auto list = [](std::initializer_list<const char *> items) {
        QStringList out;
        for (const char *item : items)
            out << QString::fromLatin1(item);
        return out;
    };
    // The default is wrapped as a text even when it is "", so a known key without a default gives
    // a valid but empty variant, while an unknown key gives an invalid one in defaultStyleValue.
    const auto entry = [](const char *key, const char *label, const char *group, const char *def, K kind,
                          QStringList options = {}, QStringList units = {}) {
        return StylePropertySpec{QString::fromLatin1(key), QString::fromLatin1(label), QString::fromLatin1(group),
                                 QVariant(QString::fromLatin1(def)), kind, std::move(options), std::move(units)};
    };
    return {
        entry("color", "Color", "Text", "#a9b7c6", K::Color),
        entry("fontSize", "Font Size", "Text", "14px", K::Length, {}, lengthUnits),
        entry("fontWeight", "Font Weight", "Text", "normal", K::Choice,
              list({"normal", "bold", "100", "200", "300", "400", "500", "600", "700", "800", "900"})),
        entry("fontStyle", "Font Style", "Text", "normal", K::Choice, list({"normal", "italic", "oblique"})),
        entry("textAlign", "Text Align", "Text", "left", K::Choice, list({"left", "center", "right", "justify"})),
        entry("lineHeight", "Line Height", "Text", "", K::Length, {}, lineUnits),
        entry("letterSpacing", "Letter Spacing", "Text", "", K::Length, {}, lengthUnits),
        entry("textTransform", "Text Transform", "Text", "none", K::Choice,
              list({"none", "uppercase", "lowercase", "capitalize"})),
        entry("textDecoration", "Text Decoration", "Text", "none", K::Choice,
              list({"none", "underline", "line-through", "overline"})),
        entry("backgroundColor", "Background Color", "Background", "", K::Color),
        entry("opacity", "Opacity", "Background", "", K::Number),
        entry("borderWidth", "Border Width", "Border", "", K::Length, {}, lengthUnits),
        entry("borderStyle", "Border Style", "Border", "none", K::Choice, list({"none", "solid", "dashed", "dotted", "double"})),
        entry("borderColor", "Border Color", "Border", "", K::Color),
        entry("borderRadius", "Border Radius", "Border", "", K::Radius),
        entry("margin", "Margin", "Spacing", "", K::Box),
        entry("padding", "Padding", "Spacing", "", K::Box),
        entry("overflow", "Overflow", "Layout", "hidden", K::Choice, list({"visible", "hidden", "scroll", "auto"})),
        entry("display", "Display", "Layout", "block", K::Choice, list({"block", "inline-block", "flex", "grid", "none"})),
        entry("zIndex", "Z Index", "Layout", "", K::Number),
        entry("boxShadow", "Box Shadow", "Effects", "", K::Text),
        entry("--ostrel-c-radius-input", "Input Radius", "Look", "", K::Text),
        entry("--ostrel-c-radius-container", "Container Radius", "Look", "", K::Text),
        entry("--ostrel-c-radius-button", "Button Radius", "Look", "", K::Text),
        entry("--ostrel-c-font-value", "Value Font", "Look", "", K::Text),
        entry("--ostrel-c-value-numeric", "Value Figures", "Look", "", K::Text),
        entry("--ostrel-c-hairline", "Hairline", "Look", "", K::Text),
        entry("--ostrel-c-focus-ring", "Focus Ring", "Look", "", K::Text),
        entry("--ostrel-c-shadow-button", "Button Shadow", "Look", "", K::Text),
        entry("--ostrel-c-button-bg", "Button Face", "Look", "", K::Text),
        entry("--ostrel-c-button-fg", "Button Text", "Look", "", K::Text),
    };
}

} // namespace

const QList<StylePropertySpec> &styleProperties()
{
    // Callers keep pointers to these entries, as the dialog's rows do, so the list must not change
    // once built.
    static const QList<StylePropertySpec> properties = buildStyleProperties();
    return properties;
}

// A linear scan with an exact, case-sensitive match; the pointer leads into the static list and is
// null for an unknown key.
const StylePropertySpec *findStyleProperty(const QString &key)
{
    for (const StylePropertySpec &spec : styleProperties())
        if (spec.key == key)
            return &spec;
    return nullptr;
}

// Gives only the keys whose default depends on the component. A "label" gets overflow, color and a
// fontSize of "14px"; a "flex-row" gets an empty map, which leaves its keys to the general list.
QVariantMap defaultStyleFor(const QVariantMap &component, bool isRoot)
{
    // The root is settled before its type is read, so a type default such as the 18px of
    // "value-display" cannot reach it.
    if (isRoot)
        return {{QStringLiteral("backgroundColor"), QStringLiteral("#D8D8D8")}, {QStringLiteral("overflow"), QStringLiteral("hidden")}};
    const QString type = component.value(QStringLiteral("type")).toString();
    QVariantMap style;
    if (type != QLatin1String("flex-row") && type != QLatin1String("flex-column") && type != QLatin1String("tab"))
        style.insert(QStringLiteral("overflow"), QStringLiteral("hidden"));
    // An empty text means the type has no font size of its own, and then no color is set either.
    const QString fontSize = type == QLatin1String("label")           ? QStringLiteral("14px")
                             : type == QLatin1String("value-display") ? QStringLiteral("18px")
                             : type == QLatin1String("icon")          ? QStringLiteral("32px")
                                                                      : QString();
    if (!fontSize.isEmpty()) {
        style.insert(QStringLiteral("color"), QStringLiteral("#a9b7c6"));
        style.insert(QStringLiteral("fontSize"), fontSize);
    }
    return style;
}

QVariant defaultStyleValue(const QVariantMap &component, bool isRoot, const QString &key)
{
    // The component's own default must win over the list: an "icon" answers "32px" for fontSize,
    // though the list says "14px".
    const QVariantMap defaults = defaultStyleFor(component, isRoot);
    const auto it = defaults.constFind(key);
    if (it != defaults.constEnd())
        return it.value();
    if (const StylePropertySpec *spec = findStyleProperty(key))
        return spec->defaultValue;
    return {};
}

// The comparison is of texts, not of meaning. On a "label", " 14px " equals the default after
// trimming, but "14" differs from "14px" and a color in other letter case differs too.
bool differsFromStyleDefault(const QVariantMap &component, bool isRoot, const QString &key, const QVariant &value)
{
    const QString text = value.toString().trimmed();
    // Checked before the default is looked up, since a cleared field would otherwise differ from a
    // default such as "14px" and be marked as modified.
    if (text.isEmpty())
        return false;
    return defaultStyleValue(component, isRoot, key).toString().trimmed() != text;
}

const QList<StyleGroupSpec> &componentStyleGroups(const QString &type)
{
    static const QHash<QString, QList<StyleGroupSpec>> groups{
        {QStringLiteral("tab"),
         {StyleGroupSpec{QStringLiteral("menuStyle"), QStringLiteral("Tab Menu"), {}},
          StyleGroupSpec{QStringLiteral("tabStyle"),
                         QStringLiteral("Tab States"),
                         {{QStringLiteral("active"), QStringLiteral("Active Tab")},
                          {QStringLiteral("inactive"), QStringLiteral("Inactive Tab")},
                          {QStringLiteral("disabled"), QStringLiteral("Disabled Tab")}}},
          StyleGroupSpec{QStringLiteral("contentStyle"), QStringLiteral("Content Area"), {}}}}};
    // The function returns a reference, so the empty answer needs an object that outlives the
    // call.
    static const QList<StyleGroupSpec> none;
    const auto it = groups.constFind(type);
    return it == groups.constEnd() ? none : it.value();
}

} // namespace ostrel::tessan::inspector
