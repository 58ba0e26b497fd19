/*
 * Turns typed text into values, compares values and prepares the names, colours and ids an
 * inspector shows, as free functions that share nothing but constant tables. Typed text goes
 * through inferTypedValue, and valuesEquivalent can then tell whether it differs from the stored
 * value. After a change, sameRowShape, sameEntryNames and sameEntriesOnPath answer whether
 * existing rows still match the data or belong to other entries; they walk nested maps and lists
 * with the key path helpers. Lists and maps are passed by const reference, so a caller's data is
 * left unchanged and results come back as new values.
 */
#include "inspector/InspectorValues.h"

#include "inspector/KeyPaths.h"

#include "inspector/TrimmedDoubleSpin.h"

#include <QHash>
#include <QJsonValue>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace ostrel::tessan::inspector {

QVariant inferTypedValue(const QString &text)
{
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    // Quotes force a text: "42" typed with its quotes becomes the string 42, not the number. The
    // length check keeps a lone quote character, which both starts and ends with a quote, from
    // matching.
    if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
        return text.mid(1, text.size() - 2);
    if (!text.isEmpty()) {
        bool ok = false;
        // Plain C decimals only: "1,000" stays the text the user wrote.
        QLocale c = QLocale::c();
        c.setNumberOptions(QLocale::RejectGroupSeparator);
        const double number = c.toDouble(text, &ok);
        // The parser also accepts words such as "inf" and "nan", which JSON cannot hold as
        // numbers, so they fall through and stay text.
        if (ok && std::isfinite(number)) {
            // Whole numbers become int whatever their spelling: "3.0" and "3" both give 3, "1e3"
            // gives 1000, while "2.5" and "3000000000" stay double. The range is tested before the
            // cast because converting a double beyond int is undefined.
            if (std::floor(number) == number && number >= double(std::numeric_limits<qint32>::min())
                && number <= double(std::numeric_limits<qint32>::max()))
                return int(number);
            return number;
        }
    }
    return text;
}

bool outsideInt32(const QVariant &value)
{
    // Compared in 64 bits, so 2147483648 is seen as one past the limit instead of wrapping. A
    // value that does not convert reads as 0 and counts as inside.
    const qlonglong number = value.toLongLong();
    return number < std::numeric_limits<qint32>::min() || number > std::numeric_limits<qint32>::max();
}

bool numberFitsBox(const QVariant &value, const QVariantMap &entry)
{
    // The declared type decides before the value's own type, so a whole number in a field the
    // schema calls "number" is judged by the decimal rules.
    if (entry.value(QStringLiteral("type")).toString() == QLatin1String("number"))
        return fitsUnboundedSides(value.toDouble(), entry);
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
        return fitsDoubleSpinLimits(value.toDouble(), {});
    return !outsideInt32(value);
}

bool jsonEqual(const QVariant &a, const QVariant &b)
{
    // QVariant's own comparison converts between strings, numbers and booleans.
    return QJsonValue::fromVariant(a) == QJsonValue::fromVariant(b);
}

bool valuesEquivalent(const QVariant &oldValue, const QVariant &newValue)
{
    if (oldValue.isValid())
        return jsonEqual(oldValue, newValue);
    // JSON conversion would turn an absent value into null, which differs from "", so leaving an
    // unset field blank would look like a change without this case. An absent value against 0 or
    // false still counts as different.
    return newValue.typeId() == QMetaType::QString && newValue.toString().isEmpty();
}

namespace {

// Which spin boxes hold a number: past one, its row is a text field. An integer past a billion
// still fits a 32-bit box, not the decimal box a schema's unbounded number gets.
enum class NumberReach { Boxed, PastDecimalBox, PastIntegerBox };

// The inspector's own edits hold int, a project read from JSON holds qlonglong: one integer row.
// Decimals stay apart, they get another spin box. A number crossing what its box holds (32 bits,
// a decimal past the box's default bound) needs the other row, not the box wrapping or clamping it.
std::pair<int, NumberReach> rowKind(const QVariant &value)
{
    // An int 5 and a qlonglong 5 both give {LongLong, Boxed}, so they share a row. 3000000000
    // gives PastIntegerBox, and 5.0 held as a double differs from both by its type.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        if (outsideInt32(value))
            return {QMetaType::LongLong, NumberReach::PastIntegerBox};
        return {QMetaType::LongLong,
                fitsDoubleSpinLimits(value.toDouble(), {}) ? NumberReach::Boxed : NumberReach::PastDecimalBox};
    case QMetaType::Float:
    case QMetaType::Double:
        return {QMetaType::Double,
                fitsDoubleSpinLimits(value.toDouble(), {}) ? NumberReach::Boxed : NumberReach::PastDecimalBox};
    default:
        return {value.typeId(), NumberReach::Boxed};
    }
}

} // namespace

bool sameRowShape(const QVariant &a, const QVariant &b)
{
    // Equal kinds also guarantee that both sides are maps, or both lists, before the branches
    // below convert them.
    if (rowKind(a) != rowKind(b))
        return false;
    if (a.typeId() == QMetaType::QVariantMap) {
        const QVariantMap left = a.toMap();
        const QVariantMap right = b.toMap();
        if (left.size() != right.size())
            return false;
        // QVariantMap iterates in key order, so walking both in step pairs equal keys, and the
        // first mismatch means the members differ. The size check above keeps r from running past
        // its end.
        for (auto l = left.cbegin(), r = right.cbegin(); l != left.cend(); ++l, ++r) {
            if (l.key() != r.key() || !sameRowShape(l.value(), r.value()))
                return false;
            // These two are compared by value although their type is unchanged, since another
            // choice calls for other rows.
            if ((l.key() == QLatin1String("flowStyle") || l.key() == QLatin1String("viewMode")) && !jsonEqual(l.value(), r.value()))
                return false;
        }
        return true;
    }
    if (a.typeId() == QMetaType::QVariantList) {
        const QVariantList left = a.toList();
        const QVariantList right = b.toList();
        if (left.size() != right.size())
            return false;
        for (qsizetype i = 0; i < left.size(); ++i)
            if (!sameRowShape(left.at(i), right.at(i)))
                return false;
        return true;
    }
    // Scalars of one kind match whatever they hold: "a" and "b" have the same shape.
    return true;
}

bool sameEntryNames(const QVariantMap &props, const QVariantMap &other)
{
    static const std::pair<QString, QString> named[] = {{QStringLiteral("pens"), QStringLiteral("label")},
                                                        {QStringLiteral("tabs"), QStringLiteral("name")},
                                                        {QStringLiteral("layouts"), QStringLiteral("name")},
                                                        {QStringLiteral("axes"), QStringLiteral("id")}};
    // Each pair gives a list's key and the field naming its entries. A missing list counts as
    // empty, and a missing field reads as an empty text, so absent and empty names are equal here.
    for (const auto &[key, field] : named) {
        const QVariantList left = listMember(props, key);
        const QVariantList right = listMember(other, key);
        if (left.size() != right.size())
            return false;
        for (qsizetype i = 0; i < left.size(); ++i)
            // Pens swapped under one label are other entries too.
            for (const QString &member : {field, QStringLiteral("id")})
                if (left.at(i).toMap().value(member).toString() != right.at(i).toMap().value(member).toString())
                    return false;
    }
    return true;
}

namespace {

// The index must lie within both lists; sameEntriesOnPath checks that before calling.
bool sameEntry(const QVariantList &before, const QVariantList &after, int index)
{
    const QVariantMap was = before.at(index).toMap();
    const QVariantMap now = after.at(index).toMap();
    // One side having an id is enough to decide by id, so an entry that gains or loses a non-empty
    // id counts as another one.
    if (was.contains(QStringLiteral("id")) || now.contains(QStringLiteral("id")))
        return was.value(QStringLiteral("id")).toString() == now.value(QStringLiteral("id")).toString();
    // The first of the two fields that either side holds settles the answer; "label" is looked at
    // only when neither has "name".
    for (const QString &field : {QStringLiteral("name"), QStringLiteral("label")}) {
        if (!was.contains(field) && !now.contains(field))
            continue;
        const QString old = was.value(field).toString();
        const QString name = now.value(field).toString();
        if (old == name)
            return true;
        const auto named = [&field](const QVariantList &list, const QString &wanted) {
            return std::any_of(list.cbegin(), list.cend(),
                               [&](const QVariant &entry) { return entry.toMap().value(field).toString() == wanted; });
        };
        // With names A, B turning into C, B, index 0 is a rename: C is new and A is gone. With A
        // removed, B moves to index 0 but was already in the old list, so the entry there is a
        // different one.
        return !named(before, name) && !named(after, old);
    }
    // Without id, name or label, the position is the only identity left.
    return true;
}

} // namespace

bool sameEntriesOnPath(const QVariantMap &before, const QVariantMap &after, const QStringList &segments)
{
    // Starts at 1 because the first i segments lead to the container that segment i selects from.
    // For tabs, 2, name, the list is found at i = 1 and "2" is its index; at i = 2 the container
    // is the tab's map and is skipped.
    for (qsizetype i = 1; i < segments.size(); ++i) {
        const QVariant was = valueAtPath(before, segments.mid(0, i));
        if (was.typeId() != QMetaType::QVariantList)
            continue;
        const QVariantList wasList = was.toList();
        const QVariant now = valueAtPath(after, segments.mid(0, i));
        // A member that is no longer a list becomes an empty one, so the index check below reports
        // the entry as changed.
        const QVariantList nowList = now.typeId() == QMetaType::QVariantList ? now.toList() : QVariantList();
        bool ok = false;
        const int index = segments.at(i).toInt(&ok);
        if (!ok || index < 0 || index >= wasList.size() || index >= nowList.size() || !sameEntry(wasList, nowList, index))
            return false;
    }
    return true;
}

QString validateLayoutField(const QVariantList &layouts, int index, const QString &field, const QVariant &value)
{
    if (field == QLatin1String("name")) {
        const QString name = value.toString().trimmed();
        if (name.isEmpty())
            return QStringLiteral("A layout needs a name.");
        // The entry being edited is skipped, so it may keep its name or change only its case.
        // Names are compared trimmed and without case: " Wide" collides with "wide".
        for (int i = 0; i < layouts.size(); ++i) {
            if (i == index)
                continue;
            if (layouts.at(i).toMap().value(QStringLiteral("name")).toString().trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return QStringLiteral("Another layout is already named \"%1\".").arg(name);
        }
        return {};
    }
    if (field == QLatin1String("minWidth")) {
        bool ok = false;
        // A text is trimmed and read with a point as decimal separator, so " 320 " passes whatever
        // the user's locale. Blank or non-numeric text leaves ok false and gets the message.
        const double number = value.typeId() == QMetaType::QString ? QLocale::c().toDouble(value.toString().trimmed(), &ok)
                                                                    : value.toDouble(&ok);
        if (!ok || !std::isfinite(number) || number < 0)
            return QStringLiteral("Minimum width must be 0 or more.");
    }
    return {};
}

QVariant roundedWidth(double width)
{
    // 320.5 becomes the int 321, while 3e9 stays a double. A NaN fails both comparisons below and
    // is returned as a double too.
    const double rounded = std::round(width);
    // Cast to int, one past its range would be undefined.
    if (rounded >= double(std::numeric_limits<int>::min()) && rounded <= double(std::numeric_limits<int>::max()))
        return int(rounded);
    return rounded;
}

QString propertyDisplayName(const QString &key)
{
    static const QHash<QString, QString> fixed{
        {QStringLiteral("label"), QStringLiteral("Text")},
        {QStringLiteral("text"), QStringLiteral("Text")},
        {QStringLiteral("tagPath"), QStringLiteral("Tag Path")},
        {QStringLiteral("backgroundColor"), QStringLiteral("Background Color")},
        {QStringLiteral("viewMode"), QStringLiteral("Viewport Mode")},
        {QStringLiteral("scalePercent"), QStringLiteral("Scale (% or ratio)")},
        {QStringLiteral("fixedScale"), QStringLiteral("Fixed Scale")},
        {QStringLiteral("inputBehavior"), QStringLiteral("Input Behavior")},
        {QStringLiteral("mode"), QStringLiteral("Mode")},
        {QStringLiteral("x"), QStringLiteral("X")},
        {QStringLiteral("y"), QStringLiteral("Y")},
    };
    // Fixed labels come first because splitting the key would give other words: "label" would read
    // "Label" instead of "Text".
    const auto it = fixed.constFind(key);
    if (it != fixed.constEnd())
        return it.value();
    QString out = key;
    out.replace(QLatin1Char('_'), QLatin1Char(' '));
    if (out.isEmpty())
        return out;
    out[0] = out.at(0).toUpper();
    // Splits before capitals and raises the first letter after a space: "fillColor" gives "Fill
    // Color" and "max_value" gives "Max Value". A run of capitals is split letter by letter, so
    // "axisURL" gives "Axis U R L".
    for (qsizetype i = 1; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c.isUpper()) {
            // The insertion moves the capital to i + 1. Without the extra step below, the loop
            // would meet the same capital again and insert spaces without end.
            out.insert(i, QLatin1Char(' '));
            ++i; // on to the character after the capital
        } else if (c.isLower() && out.at(i - 1) == QLatin1Char(' ')) {
            out[i] = c.toUpper();
        }
    }
    return out;
}

QString componentDisplayName(const QVariantMap &component)
{
    // A missing level converts to an empty map, so a component without props or meta ends in an
    // empty name and falls back to its type.
    const QString name = component.value(QStringLiteral("props")).toMap().value(QStringLiteral("meta")).toMap()
                             .value(QStringLiteral("name")).toString().trimmed();
    if (!name.isEmpty())
        return name;
    const QString type = component.value(QStringLiteral("type")).toString();
    return type.isEmpty() ? QStringLiteral("component") : type;
}

QVariantMap findSchemaEntry(const QVariantList &entries, const QString &key)
{
    // An entry without a "key" reads as an empty key, so an empty search would match it. For
    // duplicate keys the first entry wins.
    if (key.isEmpty())
        return {};
    for (const QVariant &entry : entries) {
        const QVariantMap map = entry.toMap();
        if (map.value(QStringLiteral("key")).toString() == key)
            return map;
    }
    return {};
}

QVariant schemaDefaultFor(const QVariantList &entries, const QString &key)
{
    if (key.contains(QLatin1Char('.')))
        return {};
    const QVariantMap entry = findSchemaEntry(entries, key);
    if (entry.isEmpty())
        return {};
    // An entry that declares no default also gives an invalid value, the same answer as for an
    // undeclared key.
    return entry.value(QStringLiteral("default"));
}

QString bindingSummary(const QVariantMap &binding)
{
    const QString type = binding.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("script") || type == QLatin1String("expression"))
        return type;
    // A named query shows its query name even when that is empty; only the path case below falls
    // back to the type.
    if (type == QLatin1String("namedQuery"))
        return binding.value(QStringLiteral("queryName")).toString();
    const QString path = binding.value(QStringLiteral("path")).toString();
    return path.isEmpty() ? type : path;
}

bool isPageViewProp(const QString &path)
{
    return path == QLatin1String("backgroundColor") || path == QLatin1String("viewMode")
        || path == QLatin1String("scalePercent") || path == QLatin1String("fixedScale");
}

bool isHiddenFromPropsRows(const QString &key, bool pageMode)
{
    // The comparison is with the whole key, so a dotted path such as "style.color" is not matched.
    for (const char *hidden : {"meta", "customProps", "style", "SESSION PROPS", "SESSION CUSTOM", "styleClass"})
        if (key == QLatin1String(hidden))
            return true;
    return pageMode && key == QLatin1String("PARAMS");
}

namespace {

QString lastSegment(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? path : path.mid(dot + 1);
}

} // namespace

bool isColorKey(const QString &path)
{
    static const QSet<QString> keys{
        QStringLiteral("backgroundColor"), QStringLiteral("color"), QStringLiteral("fillColor"),
        QStringLiteral("strokeColor"), QStringLiteral("borderColor"), QStringLiteral("textColor"),
        QStringLiteral("iconColor"), QStringLiteral("trackColor"), QStringLiteral("thumbColor"),
        QStringLiteral("activeColor"), QStringLiteral("inactiveColor"), QStringLiteral("highlightColor"),
        QStringLiteral("accentColor"), QStringLiteral("bgColor"), QStringLiteral("wallColor"),
        QStringLiteral("stoppedColor"), QStringLiteral("runningColor"), QStringLiteral("faultColor"),
        QStringLiteral("closedColor"), QStringLiteral("openColor"), QStringLiteral("flowColor"),
        QStringLiteral("particleColor")};
    // Exact and case-sensitive on the last segment: "pens.0.color" matches through "color", while
    // "pointColor" is not in the set and does not.
    return keys.contains(lastSegment(path));
}

bool isIconKey(const QString &path)
{
    static const QSet<QString> keys{QStringLiteral("icon"), QStringLiteral("iconName"), QStringLiteral("tabIcons")};
    return keys.contains(lastSegment(path));
}

QColor colorFromText(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Nine characters are handled here because Qt reads that form with the alpha first.
    // "#ff000080" is meant as red with alpha 128; Qt would take ff as alpha and 80 as blue.
    if (trimmed.startsWith(QLatin1Char('#')) && trimmed.size() == 9) {
        int channels[4] = {};
        for (int i = 0; i < 4; ++i) {
            bool ok = false;
            channels[i] = trimmed.mid(1 + 2 * i, 2).toInt(&ok, 16);
            if (!ok)
                return {};
        }
        return QColor(channels[0], channels[1], channels[2], channels[3]);
    }
    return QColor::fromString(trimmed);
}

QString colorToText(const QColor &color)
{
    if (!color.isValid())
        return {};
    // The plain hex name would drop the alpha. Each channel is padded to two digits, so 10 is
    // written "0a" and colorFromText finds the channels at their fixed places.
    if (color.alpha() < 255)
        return QStringLiteral("#%1%2%3%4")
            .arg(color.red(), 2, 16, QLatin1Char('0'))
            .arg(color.green(), 2, 16, QLatin1Char('0'))
            .arg(color.blue(), 2, 16, QLatin1Char('0'))
            .arg(color.alpha(), 2, 16, QLatin1Char('0'));
    return color.name(QColor::HexRgb).toLower();
}

int decimalsOf(double number)
{
    if (!std::isfinite(number))
        return 0;
    // 2.5 is written "2.5000000000" and trimmed to "2.5", giving 1. For 100 the trimming stops at
    // the point, leaving "100." and 0 decimals, so zeros of the whole part are not touched.
    QString text = QString::number(number, 'f', 10);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    return point < 0 ? 0 : int(text.size() - point - 1);
}

QVariantList listMember(const QVariantMap &map, const QString &key)
{
    const QVariant member = map.value(key);
    return member.typeId() == QMetaType::QVariantList ? member.toList() : QVariantList();
}

const QStringList &defaultPenColors()
{
    static const QStringList colors{QStringLiteral("#4a9eff"), QStringLiteral("#4ade80"), QStringLiteral("#f97316"),
                                    QStringLiteral("#a855f7"), QStringLiteral("#ef4444"), QStringLiteral("#facc15"),
                                    QStringLiteral("#06b6d4"), QStringLiteral("#ec4899")};
    return colors;
}

QString uniqueKey(const QVariantMap &map, const QString &base, const QString &separator)
{
    if (!map.contains(base))
        return base;
    // The map is finite, so a free number is reached: with "a" and "a_1" present, the result for
    // "a" is "a_2".
    for (int n = 1;; ++n) {
        const QString candidate = base + separator + QString::number(n);
        if (!map.contains(candidate))
            return candidate;
    }
}

QString freePenId(const QVariantList &pens)
{
    QSet<QString> taken;
    for (const QVariant &pen : pens)
        taken.insert(pen.toMap().value(QStringLiteral("id")).toString());
    // Gaps below the starting number are not filled: with "pen-1" and "pen-3", the count starts at
    // 3, finds it taken and returns "pen-4".
    for (qsizetype n = pens.size() + 1;; ++n) {
        const QString id = QStringLiteral("pen-%1").arg(n);
        if (!taken.contains(id))
            return id;
    }
}

QString tagPathLeaf(const QString &tagPath)
{
    const qsizetype slash = tagPath.lastIndexOf(QLatin1Char('/'));
    // A path ending in "/" gives an empty leaf.
    return slash < 0 ? tagPath : tagPath.mid(slash + 1);
}

QStringList sortedComponentIds(const QVariantList &components)
{
    QStringList ids;
    ids.reserve(components.size());
    for (const QVariant &component : components)
        ids << component.toMap().value(QStringLiteral("id")).toString();
    // Sorting makes the result independent of component order, so two such lists can be compared
    // directly. Duplicates stay, and a component without an id adds an empty text.
    ids.sort(Qt::CaseSensitive);
    return ids;
}

} // namespace ostrel::tessan::inspector
