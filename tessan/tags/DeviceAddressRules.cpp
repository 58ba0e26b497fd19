/*
 * Interprets device addresses and device type names as text, yielding tag data types and
 * slash-separated tag paths. One parser recognizes Modbus addresses with an optional type suffix;
 * the typed-address check and the path builder both rely on it, so a change to what it accepts
 * shifts both. The mapping of device type names stands apart and uses its own table. The functions
 * keep no state between calls beyond constant lookup tables built on first use.
 */
#include "tags/DeviceAddressRules.h"

#include <QCoreApplication>
#include <QHash>

namespace ostrel::tessan {

// Splits at the first colon, so " hr100:INT16 " gives base address "hr100", with its case kept,
// and suffix "int16". Until the whole area has passed, parts stays at its defaults, which is what
// a rejected text returns.
ModbusAddressParts parseModbusAddress(const QString &text)
{
    ModbusAddressParts parts;
    const QString t = text.trimmed();
    const qsizetype colon = t.indexOf(QLatin1Char(':'));
    const QString area = colon < 0 ? t : t.left(colon);
    const QString head = area.left(2).toUpper();
    qsizetype numberAt = 0;
    bool bit = false;
    if (head == QLatin1String("HR") || head == QLatin1String("IR")) {
        numberAt = 2;
    } else if (head == QLatin1String("DI")) {
        numberAt = 2;
        // Marks a one-bit area, which the type check later limits to bool.
        bit = true;
    } else if (area.startsWith(QLatin1Char('C'), Qt::CaseInsensitive)) {
        numberAt = 1;
        bit = true;
    } else {
        return parts;
    }
    const QString number = area.mid(numberAt);
    if (number.isEmpty())
        return parts;
    // Digits alone may follow the prefix. This keeps ordinary names that begin with C, such as
    // "Counter1", from being taken for coils.
    for (QChar c : number)
        if (!c.isDigit())
            return parts;
    parts.isModbus = true;
    parts.baseAddress = area;
    parts.isBit = bit;
    if (colon >= 0) {
        // Set even when nothing follows the colon, so "HR100:" counts as typed and then fails
        // validation for its empty suffix.
        parts.hasSuffix = true;
        parts.typeSuffix = t.mid(colon + 1).toLower();
    }
    return parts;
}

// An address that isn't Modbus, or has no suffix, passes without a type; the caller gets a type
// only from a recognized suffix, as "HR100:float64" gives "double".
TypedAddressCheck validateTypedAddress(const QString &text)
{
    const ModbusAddressParts p = parseModbusAddress(text);
    if (!p.isModbus || !p.hasSuffix)
        return {true, std::nullopt, {}};
    static const QHash<QString, QString> suffixes{
        {QStringLiteral("int16"), QStringLiteral("int")},   {QStringLiteral("uint16"), QStringLiteral("int")},
        {QStringLiteral("int32"), QStringLiteral("int")},   {QStringLiteral("uint32"), QStringLiteral("int")},
        {QStringLiteral("int64"), QStringLiteral("int")},   {QStringLiteral("uint64"), QStringLiteral("int")},
        {QStringLiteral("float32"), QStringLiteral("float")}, {QStringLiteral("float64"), QStringLiteral("double")},
        {QStringLiteral("bool"), QStringLiteral("bool")}};
    const auto it = suffixes.constFind(p.typeSuffix);
    if (it == suffixes.constEnd())
        return {false, std::nullopt,
                QCoreApplication::translate("DeviceTagImport", "unknown type '%1' (use int16, uint16, int32, uint32, int64, "
                                                               "uint64, float32, float64, or bool on C/DI)")
                    .arg(p.typeSuffix)};
    if (p.isBit && *it != QLatin1String("bool"))
        return {false, std::nullopt,
                QCoreApplication::translate("DeviceTagImport", "coils and discrete inputs are bool; '%1' is not allowed")
                    .arg(p.typeSuffix)};
    if (!p.isBit && *it == QLatin1String("bool"))
        return {false, std::nullopt,
                QCoreApplication::translate("DeviceTagImport", "bool is only valid on C and DI addresses")};
    return {true, *it, {}};
}

// Gives no value for empty, UDT or unlisted types. "Array<Array<INT>>" is peeled to "Array<INT>",
// then "INT", and yields "int".
std::optional<QString> tagDataTypeForDeviceType(const QString &deviceType)
{
    QString t = deviceType.trimmed();
    // Nested arrays resolve to their innermost element type; bounded by the text's length.
    while (t.startsWith(QLatin1String("Array<"), Qt::CaseInsensitive) && t.endsWith(QLatin1Char('>')))
        t = t.mid(6, t.size() - 7).trimmed();
    if (t.isEmpty() || t.startsWith(QLatin1String("UDT"), Qt::CaseInsensitive))
        return std::nullopt;
    // Keys must be lower case, because the lookup lowers the device's name first.
    static const QHash<QString, QString> types = [] {
        QHash<QString, QString> map;
        for (const char *name : {"bool", "boolean"})
            map.insert(QLatin1String(name), QStringLiteral("bool"));
        for (const char *name : {"i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64", "sint", "int", "dint", "lint", "usint",
                                 "uint", "udint", "ulint", "int16", "uint16", "int32", "uint32", "int64", "uint64"})
            map.insert(QLatin1String(name), QStringLiteral("int"));
        for (const char *name : {"f32", "float", "real", "float32"})
            map.insert(QLatin1String(name), QStringLiteral("float"));
        for (const char *name : {"f64", "double", "lreal", "float64"})
            map.insert(QLatin1String(name), QStringLiteral("double"));
        map.insert(QStringLiteral("string"), QStringLiteral("string"));
        return map;
    }();
    const auto it = types.constFind(t.toLower());
    if (it == types.constEnd())
        return std::nullopt;
    return *it;
}

// "Program:Main.Motor[2].Speed" becomes "Motor_2/Speed". A Modbus type suffix is dropped, so
// "HR100:int16" and "HR100:float32" share the path "HR100".
QString tagPathFromAddress(const QString &address)
{
    QString a = address;
    if (const ModbusAddressParts p = parseModbusAddress(address); p.isModbus)
        a = p.baseAddress;
    if (a.startsWith(QLatin1String("Program:"))) {
        const qsizetype dot = a.indexOf(QLatin1Char('.'), 1);
        // Drops the program's name too; without a dot the text stays whole and "Program:Main"
        // becomes "Program_Main".
        if (dot >= 0)
            a = a.mid(dot + 1);
    }
    QString out;
    out.reserve(a.size());
    for (QChar c : a) {
        if (c == QLatin1Char('.') || c == QLatin1Char('/'))
            out += QLatin1Char('/');
        else if (c == QLatin1Char(':') || c == QLatin1Char('['))
            out += QLatin1Char('_');
        else if (c != QLatin1Char(']'))
            out += c;
    }
    // One pass turns "///" into "//", hence the loop. Runs must be collapsed before the ends are
    // trimmed, since each trim removes just one slash.
    while (out.contains(QLatin1String("//")))
        out.replace(QLatin1String("//"), QLatin1String("/"));
    if (out.startsWith(QLatin1Char('/')))
        out.remove(0, 1);
    if (out.endsWith(QLatin1Char('/')))
        out.chop(1);
    return out;
}

} // namespace ostrel::tessan
