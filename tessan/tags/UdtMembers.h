#pragma once
// UDT member values as the UDT dialogs type and show them, the check of an
// imported definition, the instance's JSON and the merge of instance overrides.
#include "clients/KestorTagClient.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace ostrel::tessan {

// "bool", "int32", "int64", "float", "double", "string", "expression".
const QStringList &scalarMemberTypes();
// The scalar types followed by "udt".
const QStringList &udtMemberTypeNames();

// The default text of a member of that type as a typed value (integers as 64 bits).
bool parseMemberDefault(const QString &type, const QString &text, QVariant &value, QString &error);
QString defaultValueText(const QVariant &value);

bool udtDefinitionFromJson(const QJsonObject &object, UdtDefinition &definition, QString &error);
QJsonObject udtInstanceJson(const QString &path, const QString &udtType, const QJsonObject &overrides);

// Bounds of every walk through nested definitions: the gateway stores any chain of them, and a
// diamond (two members of the next type, level after level) has 2^n paths.
inline constexpr int kMaxUdtNesting = 32;          // nested levels followed below the definition
inline constexpr int kMaxUdtMembersWalked = 20000; // members visited in one walk, nested ones included

// One tag an instance holds: its path below the instance, its member type and units.
struct UdtMemberTag {
    QString path, type, units;
};
// The tags an instance of `udtType` holds, nested UDT members followed; a definition met again
// on its own branch is not (the gateway's list is not trusted to be a tree). At most `limit`,
// within the walk's bounds above.
QList<UdtMemberTag> udtMemberTags(const QList<UdtDefinition> &known, const QString &udtType, int limit = 200);

struct OverrideRow {
    QString memberPath, memberType, text;
};
// An empty text clears the member's "default" (and its entry once nothing else is
// left in it); a text that shows the stored "default" leaves it as stored; every other
// member and entry is carried over.
bool mergeOverrides(const QJsonObject &current, const QList<OverrideRow> &rows, QJsonObject &merged, QString &error);

} // namespace ostrel::tessan
