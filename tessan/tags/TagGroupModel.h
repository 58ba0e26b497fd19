#pragma once
// The gateway's tag groups as the designer holds them, their checks and merge,
// and the two JSON helpers of the tag editors: the reader of pasted or
// imported lists and the difference of two objects that a tag save sends.
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <set>

namespace ostrel::tessan {

enum class TagGroupMode { Direct = 0, Leased = 1, Driven = 2 };
enum class WriteConfirmation { Optimistic = 0, ReadBack = 1, DeviceConfirm = 2 };
enum class TagGroupError { NameInvalid = 0, RateNotPositive = 1, SlowRateNegative = 2, StaleMultiplierNegative = 3 };
using TagGroupErrors = std::set<TagGroupError>;

struct TagGroupDefinition {
    QString name;
    TagGroupMode mode = TagGroupMode::Direct;
    bool enabled = true;
    int rateMs = 1000;
    int slowRateMs = 60000; // 0: do not scan
    QString drivingExpression;
    int staleMultiplier = 3; // 0: disabled
    WriteConfirmation writeConfirmation = WriteConfirmation::Optimistic;
    // The name the gateway stores this group under, which a save writes it over; empty for a
    // group not saved yet. Not part of what is written.
    QString storedName;
};

struct InvalidTagGroup {
    int index = 0;
    QString name;
    TagGroupErrors errors;
};

struct TagGroupMerge {
    QList<TagGroupDefinition> groups;
    QStringList collisions;
};

enum class ListDocumentShape { SingleObject = 0, BareArray = 1, WrappedList = 2, Invalid = 3 };

struct ListDocument {
    ListDocumentShape shape = ListDocumentShape::Invalid;
    QJsonArray items;
    QString message;
};

inline constexpr int kExchangeSchemaVersion = 5;

TagGroupDefinition tagGroupFromJson(const QJsonObject &object);
QJsonObject tagGroupToJson(const TagGroupDefinition &group);
// The group as tagGroupToJson writes it, over the object stored for it: members the record does
// not hold are kept as stored.
QJsonObject tagGroupOverStored(const QJsonObject &stored, const TagGroupDefinition &group);
TagGroupErrors validateTagGroup(const TagGroupDefinition &group, const QStringList &otherNames);
std::optional<InvalidTagGroup> findInvalidTagGroup(const QList<TagGroupDefinition> &groups);
QStringList tagGroupCollisions(const QList<TagGroupDefinition> &existing, const QList<TagGroupDefinition> &incoming);
TagGroupMerge mergeTagGroups(const QList<TagGroupDefinition> &existing, const QList<TagGroupDefinition> &incoming,
                             bool skipExisting);
QString tagGroupErrorText(TagGroupError error);
QString writeConfirmationLabel(WriteConfirmation value);
// The texts of every rule the set names, in code order.
QStringList tagGroupErrorTexts(const TagGroupErrors &errors);

// A pasted or imported document: a bare list, an object holding `listKey`, or one
// entry marked by a non-blank `itemKey`; `sourceLabel` is the noun of the messages.
ListDocument parseListDocument(const QString &text, const QString &listKey, const QString &itemKey,
                               const QString &sourceLabel);
// Members of `after` that are new or changed, and members `before` had and `after`
// lacks as null; nested values are sent whole.
QJsonObject jsonMergePatch(const QJsonObject &before, const QJsonObject &after);

} // namespace ostrel::tessan
