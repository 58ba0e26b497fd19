/*
 * Flattens nested UDT definitions into the tag paths an instance holds, and turns member defaults
 * into typed values, display text and JSON. mergeOverrides joins both conversions: it renders a
 * stored default with defaultValueText to see whether a row was changed, and hands changed text to
 * parseMemberDefault. The functions that return bool write their result reference on success alone
 * and set the error text otherwise, so the caller's earlier value survives a refusal.
 */
#include "tags/UdtMembers.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QLocale>

#include <cmath>

namespace ostrel::tessan {

namespace {

QString udtText(const char *text)
{
    return QCoreApplication::translate("UdtEditor", text);
}

// The first of two definitions with the same name wins. The pointer leads into the caller's list
// and holds as long as that list is alive and unchanged.
const UdtDefinition *definitionCalled(const QList<UdtDefinition> &known, const QString &name)
{
    for (const UdtDefinition &d : known)
        if (d.name == name)
            return &d;
    return nullptr;
}

// Walks depth first in member order. `branch` holds the definition names from the outermost one
// down to the current one; each is pushed before the recursive call and popped after it, so two
// sibling members may share a type while a type inside itself is skipped. A member "pump" of a
// type holding a float "speed" gives the path "pump/speed".
void collectMemberTags(const QList<UdtDefinition> &known, const UdtDefinition &definition, const QString &prefix,
                       QStringList &branch, int limit, int &walked, QList<UdtMemberTag> &out)
{
    for (const UdtMemberDef &m : definition.members) {
        // Two bounds are needed because nested members count as walked but add no tag themselves:
        // a deep diamond without scalar members would leave `out` empty and never reach `limit`.
        // Both are shared by the whole recursion, so each level stops once one is met.
        if (out.size() >= limit || walked >= kMaxUdtMembersWalked)
            return;
        ++walked;
        const QString path = prefix.isEmpty() ? m.name : prefix + QLatin1Char('/') + m.name;
        if (m.type != QLatin1String("udt")) {
            out.append(UdtMemberTag{path, m.type, m.units});
            continue;
        }
        const UdtDefinition *nested = definitionCalled(known, m.udtRef);
        // `branch` already holds the outermost name, so sizes 1 to 32 let a level be added and the
        // 32nd nested level is the last. An unknown reference or a repeated type is passed over
        // without a message, and the walk goes on with the next member.
        if (nested && branch.size() <= kMaxUdtNesting && !branch.contains(nested->name)) {
            branch << nested->name;
            collectMemberTags(known, *nested, path, branch, limit, walked, out);
            branch.removeLast();
        }
    }
}

} // namespace

QList<UdtMemberTag> udtMemberTags(const QList<UdtDefinition> &known, const QString &udtType, int limit)
{
    QList<UdtMemberTag> out;
    const UdtDefinition *definition = definitionCalled(known, udtType);
    // An unknown type gives the same empty list as a definition without members.
    if (!definition)
        return out;
    QStringList branch{definition->name};
    int walked = 0;
    collectMemberTags(known, *definition, QString(), branch, limit, walked, out);
    return out;
}

const QStringList &scalarMemberTypes()
{
    static const QStringList types{QStringLiteral("bool"),  QStringLiteral("int32"),  QStringLiteral("int64"),
                                   QStringLiteral("float"), QStringLiteral("double"), QStringLiteral("string"),
                                   QStringLiteral("expression")};
    return types;
}

const QStringList &udtMemberTypeNames()
{
    // Taking the scalar list through its function makes sure it is built before it is copied here.
    static const QStringList types = scalarMemberTypes() + QStringList{QStringLiteral("udt")};
    return types;
}

// Empty text stands for the type's zero value: false, 0 or 0.0. Numbers are read in the C locale,
// so "2.5" means the same whatever language the user works in. "expression" and "udt" reach the
// last lines and are refused.
bool parseMemberDefault(const QString &type, const QString &text, QVariant &value, QString &error)
{
    const QString t = text.trimmed();
    const QLocale c = QLocale::c();
    if (type == QLatin1String("string")) {
        // The untrimmed text is kept, as blanks around a string may be part of its value.
        value = text;
        return true;
    }
    if (type == QLatin1String("bool")) {
        const QString lower = t.toLower();
        if (t.isEmpty() || lower == QLatin1String("false") || lower == QLatin1String("0")) {
            value = false;
            return true;
        }
        if (lower == QLatin1String("true") || lower == QLatin1String("1")) {
            value = true;
            return true;
        }
        error = udtText("'%1' is not a bool (use true or false).").arg(text);
        return false;
    }
    if (type == QLatin1String("int32") || type == QLatin1String("int64")) {
        qint64 integer = 0;
        if (!t.isEmpty()) {
            bool ok = false;
            integer = c.toLongLong(t, &ok);
            if (!ok) {
                // Gives whole numbers in other notations a second chance: "1e3" is no integer text
                // but reads as 1000.0 and passes, while "2.5" fails against its truncated 2. The
                // bound lies below 2^63, about 9.22e18, so the cast that follows stays in range.
                const double real = c.toDouble(t, &ok);
                if (!ok || !std::isfinite(real) || std::trunc(real) != real || std::fabs(real) >= 9.0e18) {
                    error = udtText("'%1' is not a whole number.").arg(text);
                    return false;
                }
                integer = qint64(real);
            }
        }
        // Tested after both ways of reading, so "3e9" is refused for int32 just as "3000000000"
        // is.
        if (type == QLatin1String("int32") && (integer < -2147483648LL || integer > 2147483647LL)) {
            error = udtText("'%1' is out of range for int32.").arg(text);
            return false;
        }
        value = QVariant::fromValue<qint64>(integer);
        return true;
    }
    if (type == QLatin1String("float") || type == QLatin1String("double")) {
        double real = 0.0;
        if (!t.isEmpty()) {
            bool ok = false;
            real = c.toDouble(t, &ok);
            if (!ok || !std::isfinite(real)) {
                error = udtText("'%1' is not a number.").arg(text);
                return false;
            }
        }
        value = real;
        return true;
    }
    error = udtText("Type '%1' has no default value.").arg(type);
    return false;
}

// Writes the shortest digits that read back as the same double, so 0.1 shows as "0.1" and 5.0 as
// "5". mergeOverrides compares against this text, so a change of format here changes which rows
// count as untouched.
QString defaultValueText(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return {};
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double:
    case QMetaType::Float:
        return QLocale::c().toString(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    default:
        return value.toString();
    }
}

bool udtDefinitionFromJson(const QJsonObject &object, UdtDefinition &definition, QString &error)
{
    UdtDefinition d;
    d.name = object.value(QStringLiteral("name")).toString().trimmed();
    if (d.name.isEmpty()) {
        error = udtText("The UDT definition has no name.");
        return false;
    }
    // Read as no members, a list damaged into another shape would take every member away from the
    // definition it overwrites.
    // Left out or null, there are none: the gateway reads its own project file's entries so.
    const QJsonValue members = object.value(QStringLiteral("members"));
    if (!members.isUndefined() && !members.isNull() && !members.isArray()) {
        error = udtText("The members of '%1' are not a JSON array.").arg(d.name);
        return false;
    }
    // toString() would turn a number or an object into empty text and drop it silently, so another
    // type is refused first.
    if (const QJsonValue description = object.value(QStringLiteral("description"));
        !description.isUndefined() && !description.isNull() && !description.isString()) {
        error = udtText("The description of '%1' is not text.").arg(d.name);
        return false;
    }
    d.description = object.value(QStringLiteral("description")).toString();
    for (const QJsonValue &v : members.toArray()) {
        if (!v.isObject()) {
            error = udtText("A member of '%1' is not a JSON object.").arg(d.name);
            return false;
        }
        const UdtMemberDef member = udtMemberFromJson(v.toObject());
        if (member.name.trimmed().isEmpty()) {
            error = udtText("A member of '%1' has no name.").arg(d.name);
            return false;
        }
        if (!udtMemberTypeNames().contains(member.type)) {
            error = udtText("Member '%1.%2' has an unrecognized type '%3' — expected one of: %4.")
                        .arg(d.name, member.name, member.type, udtMemberTypeNames().join(QStringLiteral(", ")));
            return false;
        }
        // The reference must be named but is not looked up; udtMemberTags skips one it cannot
        // find.
        if (member.type == QLatin1String("udt") && member.udtRef.trimmed().isEmpty()) {
            error = udtText("Member '%1.%2' is type 'udt' but names no udtRef.").arg(d.name, member.name);
            return false;
        }
        d.members << member;
    }
    // Assigned last, so a definition refused halfway through its members never replaces the
    // caller's.
    definition = d;
    return true;
}

QJsonObject udtInstanceJson(const QString &path, const QString &udtType, const QJsonObject &overrides)
{
    return {{QStringLiteral("path"), path}, {QStringLiteral("udtType"), udtType}, {QStringLiteral("overrides"), overrides}};
}

bool mergeOverrides(const QJsonObject &current, const QList<OverrideRow> &rows, QJsonObject &merged, QString &error)
{
    QJsonObject out = current;
    for (const OverrideRow &row : rows) {
        QJsonObject entry = out.value(row.memberPath).toObject();
        // Comes before the parse: blank text removes the override, where parseMemberDefault would
        // make it a zero.
        if (row.text.trimmed().isEmpty()) {
            if (!out.contains(row.memberPath))
                continue;
            // Other keys of the entry stay. One that held nothing but its default is removed
            // whole.
            entry.remove(QStringLiteral("default"));
            if (entry.isEmpty())
                out.remove(row.memberPath);
            else
                out.insert(row.memberPath, entry);
            continue;
        }
        // Shown as stored and left so: the stored value stays (a 5 for a float, a "12" for an int32).
        if (const QJsonValue stored = entry.value(QStringLiteral("default"));
            !stored.isUndefined() && !stored.isNull() && row.text == defaultValueText(stored.toVariant()))
            continue;
        QVariant value;
        QString problem;
        if (!parseMemberDefault(row.memberType, row.text, value, problem)) {
            error = QStringLiteral("%1: %2").arg(row.memberPath, problem);
            return false;
        }
        entry.insert(QStringLiteral("default"), QJsonValue::fromVariant(value));
        out.insert(row.memberPath, entry);
    }
    merged = out;
    return true;
}

} // namespace ostrel::tessan
