/*
 * Builds one map from a property path to the editor that path gets: a list of choices, a number
 * with bounds, decimals and step, or a free text with a hint. Three small makers fill the specs,
 * and the map is built on the first call of propertyOptionCatalogue and only read from then on.
 * Lookup tries the whole path, then its last segment, and hands out a pointer into that shared
 * map. Choice texts stay in their packed form until splitChoice, or a caller that splits them the
 * same way, takes them apart.
 */
#include "inspector/PropertyOptionCatalogue.h"

namespace ostrel::tessan::inspector {

namespace {

// Keeps the options in the order written and does not split them, so "Down|down" is stored whole.
// Bounds, decimals and hint keep the struct's defaults.
PropertyOptionSpec choice(std::initializer_list<const char *> options)
{
    PropertyOptionSpec spec;
    spec.kind = Choice;
    spec.step = 1.0;
    for (const char *option : options)
        spec.options << QString::fromUtf8(option);
    return spec;
}

PropertyOptionSpec number(double min, double max, int decimals, double step)
{
    PropertyOptionSpec spec;
    spec.kind = Number;
    spec.min = min;
    spec.max = max;
    spec.decimals = decimals;
    spec.step = step;
    return spec;
}

PropertyOptionSpec hinted(const char *hint)
{
    PropertyOptionSpec spec;
    spec.kind = Text;
    spec.hint = QString::fromUtf8(hint);
    return spec;
}

QMap<QString, PropertyOptionSpec> buildCatalogue()
{
    // With auto this is a std::initializer_list whose array lives as long as the variable, so both
    // font weight entries below can read it and offer the same eleven weights.
    const auto weights = {"normal", "bold", "100", "200", "300", "400", "500", "600", "700", "800", "900"};
    QMap<QString, PropertyOptionSpec> c;
    c.insert(QStringLiteral("direction"), choice({"row", "row-reverse", "column", "column-reverse"}));
    c.insert(QStringLiteral("wrap"), choice({"nowrap", "wrap", "wrap-reverse"}));
    c.insert(QStringLiteral("justify"),
             choice({"flex-start", "center", "flex-end", "space-between", "space-around", "space-evenly"}));
    c.insert(QStringLiteral("alignItems"), choice({"flex-start", "center", "flex-end", "stretch", "baseline"}));
    c.insert(QStringLiteral("alignContent"),
             choice({"flex-start", "center", "flex-end", "stretch", "space-between", "space-around"}));
    c.insert(QStringLiteral("style.overflow"), choice({"visible", "hidden", "scroll", "auto"}));
    c.insert(QStringLiteral("style.fontWeight"), choice(weights));
    c.insert(QStringLiteral("style.fontStyle"), choice({"normal", "italic", "oblique"}));
    // Offers "justify", which the plain "textAlign" entry below does not. The two stay apart
    // because a lookup tries the full path before the last segment.
    c.insert(QStringLiteral("style.textAlign"), choice({"left", "center", "right", "justify"}));
    c.insert(QStringLiteral("style.textTransform"), choice({"none", "uppercase", "lowercase", "capitalize"}));
    c.insert(QStringLiteral("style.textDecoration"), choice({"none", "underline", "line-through", "overline"}));
    c.insert(QStringLiteral("style.borderStyle"), choice({"none", "solid", "dashed", "dotted", "double"}));
    c.insert(QStringLiteral("style.display"), choice({"block", "inline-block", "flex", "grid", "none"}));
    c.insert(QStringLiteral("viewMode"), choice({"Percent|percent", "Fixed|fixed", "Proportional (stretch, fixed text)|proportional",
                                                 "Fit to width (scroll vertically)|fit-width"}));
    c.insert(QStringLiteral("scalePercent"), hinted("100, 125, or 16:9"));
    // Two decimals go with the step of 0.05: with one decimal, neighbouring steps such as 0.10 and
    // 0.15 could not be told apart.
    c.insert(QStringLiteral("fixedScale"), number(0.05, 10, 2, 0.05));
    c.insert(QStringLiteral("menuType"), choice({"modern", "classic", "pill"}));
    c.insert(QStringLiteral("tabLocation"), choice({"top", "left", "right", "bottom"}));
    c.insert(QStringLiteral("tabAlign"), choice({"flex-start", "center", "flex-end"}));
    c.insert(QStringLiteral("tabGap"), number(0, 48, 0, 1));
    c.insert(QStringLiteral("meta.tooltip.location"),
             choice({"mouse", "screen-top", "screen-bottom", "screen-left", "screen-right"}));
    c.insert(QStringLiteral("loading.mode"), choice({"non-blocking", "blocking"}));
    c.insert(QStringLiteral("confirm.display"), choice({"Popover|popover", "Dialog|dialog"}));
    c.insert(QStringLiteral("confirm.style"), choice({"Default|default", "Warning|warning", "Danger|danger"}));
    c.insert(QStringLiteral("inputBehavior"), choice({"replace", "merge"}));
    c.insert(QStringLiteral("lineStyle"), choice({"solid", "dashed", "dotted", "step"}));
    c.insert(QStringLiteral("showLegend"), choice({"true", "false"}));
    c.insert(QStringLiteral("legendPosition"), choice({"bottom", "top"}));
    c.insert(QStringLiteral("showGrid"), choice({"true", "false"}));
    c.insert(QStringLiteral("fontWeight"), choice(weights));
    c.insert(QStringLiteral("textAlign"), choice({"left", "center", "right"}));
    c.insert(QStringLiteral("cornerStyle"), choice({"round", "miter"}));
    c.insert(QStringLiteral("flowEnabled"), choice({"false", "true"}));
    c.insert(QStringLiteral("flowDirection"), choice({"forward", "reverse"}));
    c.insert(QStringLiteral("flowStyle"), choice({"dashes", "dots", "stream", "arrows", "particles"}));
    c.insert(QStringLiteral("arrowReverse"), choice({"false", "true"}));
    c.insert(QStringLiteral("flowGlow"), choice({"false", "true"}));
    c.insert(QStringLiteral("flowDensity"), number(0.1, 5, 2, 0.25));
    c.insert(QStringLiteral("arrowStart"), choice({"none", "out", "in"}));
    c.insert(QStringLiteral("arrowEnd"), choice({"none", "out", "in"}));
    c.insert(QStringLiteral("showFlanges"), choice({"true", "false"}));
    c.insert(QStringLiteral("symbolStyle"), choice({"Simple|simple", "P&ID|pnid", "Mimic|mimic"}));
    c.insert(QStringLiteral("showAgitator"), choice({"false", "true"}));
    c.insert(QStringLiteral("showFeet"), choice({"true", "false"}));
    c.insert(QStringLiteral("orientation"), choice({"Right|right", "Down|down", "Left|left", "Up|up"}));
    c.insert(QStringLiteral("animate"), choice({"true", "false"}));
    c.insert(QStringLiteral("ports"), choice({"3-Way|3", "4-Way|4"}));
    return c;
}

} // namespace

const QMap<QString, PropertyOptionSpec> &propertyOptionCatalogue()
{
    // A local static is built once, on first use, even if several threads arrive together. As the
    // map is const, the entry pointers that findPropertyOption returns stay valid until the
    // program's statics are destroyed.
    static const QMap<QString, PropertyOptionSpec> catalogue = buildCatalogue();
    return catalogue;
}

const PropertyOptionSpec *findPropertyOption(const QString &path)
{
    // Bound by reference on purpose: a copy would die at the end of this function and leave the
    // returned pointer dangling.
    const auto &catalogue = propertyOptionCatalogue();
    auto it = catalogue.constFind(path);
    if (it != catalogue.constEnd())
        return &it.value();
    // Only the last segment is tried, not the longer tails: "a.viewMode" finds "viewMode", but
    // "a.style.overflow" asks for "overflow", which has no entry, and gives null.
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // Without a dot the last segment is the whole path, which has just failed.
    if (dot < 0)
        return nullptr;
    it = catalogue.constFind(path.mid(dot + 1));
    return it == catalogue.constEnd() ? nullptr : &it.value();
}

std::pair<QString, QString> splitChoice(const QString &choice)
{
    // Empty parts are kept so that the count tells the form: "P&ID|pnid" gives two parts, "row"
    // gives one and "a|b|c" three, and the last two come back whole as both label and value.
    const QStringList parts = choice.split(QLatin1Char('|'), Qt::KeepEmptyParts);
    if (parts.size() == 2)
        return {parts.at(0), parts.at(1)};
    return {choice, choice};
}

} // namespace ostrel::tessan::inspector
