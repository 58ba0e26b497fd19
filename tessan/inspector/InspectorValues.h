#pragma once

#include <QColor>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

// The inspector's value rules: typing a text, comparing values, naming
// properties, reading schemas, colours and the small fixed tables.
namespace ostrel::tessan::inspector {

// What one value may build: thousands of imported rows, or nesting near the parser's limit,
// would freeze the panel on every rebuild. The rows left out keep their values.
inline constexpr int kShownElements = 100;
inline constexpr int kRowBudget = 1000;
inline constexpr int kShownDepth = 12;

// "true"/"false", a quoted text, a finite number (int32 when whole and in range, else double), else the text.
QVariant inferTypedValue(const QString &text);
// An integer a 32-bit spin box would show clamped or wrapped.
bool outsideInt32(const QVariant &value);
// Whether a number row may be a spin box: one a schema declares ("type": "number") keeps the sides
// the schema bounds and is a box only when its value fits the others; any other only when the box
// can hold it (an integer within 32 bits, a decimal within the box's own limits).
bool numberFitsBox(const QVariant &value, const QVariantMap &entry);
// Equal as JSON values: numbers by value whatever their C++ type, "42" never equal to 42.
bool jsonEqual(const QVariant &a, const QVariant &b);
// An absent old value is matched only by an empty text.
bool valuesEquivalent(const QVariant &oldValue, const QVariant &newValue);
// Whether two values build the same rows: the same members, list lengths and value types, and the
// same flow style and view mode (which pick rows). Values that differ otherwise are refreshed in place.
bool sameRowShape(const QVariant &a, const QVariant &b);
// Whether the entry lists name their entries alike, by name and id: the heads of pens, tabs and
// layouts, and the axes a pen may take. The rows alone are refreshed in place; these are built with the lists.
bool sameEntryNames(const QVariantMap &props, const QVariantMap &other);
// Whether each list entry the key path goes through is the same entry in both: the same id, or
// without ids a name kept or one renamed in place (not another entry's name moved there).
bool sameEntriesOnPath(const QVariantMap &before, const QVariantMap &after, const QStringList &segments);
// The message of a layouts entry's rule the value breaks ("name", "minWidth"); empty when it is acceptable.
QString validateLayoutField(const QVariantList &layouts, int index, const QString &field, const QVariant &value);

// A layout's width rounded half away from zero: an int where one holds it, else the rounded number.
QVariant roundedWidth(double width);

// The label of a property key on rows, tool tips and undo texts.
QString propertyDisplayName(const QString &key);
// props.meta.name trimmed, else the type, else "component".
QString componentDisplayName(const QVariantMap &component);

QVariantMap findSchemaEntry(const QVariantList &entries, const QString &key);
// Invalid for a dotted key or a key no entry declares.
QVariant schemaDefaultFor(const QVariantList &entries, const QString &key);

// The short text of a binding on its chip.
QString bindingSummary(const QVariantMap &binding);
// The four viewport settings of a screen root.
bool isPageViewProp(const QString &path);
// The props keys the Props section builds no row for: other sections show them, or nothing does.
// A page keeps its "PARAMS" out of them too.
bool isHiddenFromPropsRows(const QString &key, bool pageMode);
// The colour of a property path's last segment ends in one of the colour keys.
bool isColorKey(const QString &path);
bool isIconKey(const QString &path);

// "#rrggbbaa" is read with the alpha last; anything else by Qt's colour names and hex forms.
QColor colorFromText(const QString &text);
// "#rrggbb", or "#rrggbbaa" when translucent; empty for an invalid colour.
QString colorToText(const QColor &color);
// Decimals needed to show the number (10 at most).
int decimalsOf(double number);

// The member as a list when it is one, else empty: a text read as a list would be its characters.
QVariantList listMember(const QVariantMap &map, const QString &key);

// The trend pen colours, in the order new pens take them.
const QStringList &defaultPenColors();
// The first of base, base_1, base_2, … (with the separator given) the map does not hold.
QString uniqueKey(const QVariantMap &map, const QString &base, const QString &separator = QStringLiteral("_"));
// The first "pen-<n>" not used by any pen, counting up from the list length plus one.
QString freePenId(const QVariantList &pens);
// The last segment of a tag path after its last "/".
QString tagPathLeaf(const QString &tagPath);
// The components' ids, sorted case-sensitively.
QStringList sortedComponentIds(const QVariantList &components);

} // namespace ostrel::tessan::inspector
