/*
 * Converts tag groups between JSON and TagGroupDefinition, checks and merges lists of them, and
 * reads pasted or imported list documents. The functions keep no state between calls and hand back
 * new values, so the order of steps lies with the caller. Reading is lenient about wrong types,
 * while bad numbers and names are left for the validation functions to report. A merge matches
 * groups by exact name and carries over the stored name, which the JSON functions neither read nor
 * write.
 */
#include "tags/TagGroupModel.h"

#include <QCoreApplication>
#include <QHash>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>

#include <cmath>
#include <limits>

namespace ostrel::tessan {

namespace {

// A JSON number without a fractional part that fits 32 bits.
std::optional<int> groupWholeNumber(const QJsonValue &value)
{
    // No conversion from text: 1500 and 1500.0 give 1500, while 1500.5 and the string "1500" give
    // no value, so the caller picks the fallback.
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The range is checked before the cast, because converting a double that does not fit an int
    // is undefined behaviour.
    if (!std::isfinite(number) || std::trunc(number) != number || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(number);
}

QString groupText(const char *text)
{
    return QCoreApplication::translate("TagGroups", text);
}

} // namespace

// Never fails: a member that is missing or of the wrong type takes its default. storedName stays
// empty, so a caller that reads the gateway's own list has to set it.
TagGroupDefinition tagGroupFromJson(const QJsonObject &o)
{
    TagGroupDefinition g;
    g.name = o.value(QStringLiteral("name")).toString();
    // Any other text, including a missing mode, leaves the group Direct.
    const QString mode = o.value(QStringLiteral("mode")).toString();
    if (mode == QLatin1String("leased"))
        g.mode = TagGroupMode::Leased;
    else if (mode == QLatin1String("driven"))
        g.mode = TagGroupMode::Driven;
    if (const QJsonValue enabled = o.value(QStringLiteral("enabled")); enabled.isBool())
        g.enabled = enabled.toBool();
    // The fallbacks repeat the defaults of TagGroupDefinition and must change with them. A whole
    // number that is out of bounds, such as a rate of -5, is kept so that validation can report
    // it.
    g.rateMs = groupWholeNumber(o.value(QStringLiteral("rateMs"))).value_or(1000);
    g.slowRateMs = groupWholeNumber(o.value(QStringLiteral("slowRateMs"))).value_or(60000);
    g.drivingExpression = o.value(QStringLiteral("drivingExpression")).toString();
    g.staleMultiplier = groupWholeNumber(o.value(QStringLiteral("staleMultiplier"))).value_or(3);
    const QJsonValue readAfter = o.value(QStringLiteral("readAfterWrite"));
    const QJsonValue optimistic = o.value(QStringLiteral("optimisticWrites"));
    // The two flags default differently: a missing readAfterWrite counts as false, a missing
    // optimisticWrites as true. An object with neither therefore reads as Optimistic. When
    // optimisticWrites is false the result is DeviceConfirm, whatever readAfterWrite says.
    const bool readAfterWrite = readAfter.isBool() && readAfter.toBool();
    const bool optimisticWrites = !optimistic.isBool() || optimistic.toBool();
    if (!optimisticWrites)
        g.writeConfirmation = WriteConfirmation::DeviceConfirm;
    else if (readAfterWrite)
        g.writeConfirmation = WriteConfirmation::ReadBack;
    return g;
}

QJsonObject tagGroupToJson(const TagGroupDefinition &g)
{
    // Indexed by the value of TagGroupMode, so the order must follow the enum and a new mode needs
    // its text here and in tagGroupFromJson.
    static const char *const modes[] = {"direct", "leased", "driven"};
    QJsonObject o{{QStringLiteral("name"), g.name},
                  {QStringLiteral("mode"), QLatin1String(modes[int(g.mode)])},
                  {QStringLiteral("enabled"), g.enabled},
                  {QStringLiteral("rateMs"), g.rateMs},
                  {QStringLiteral("staleMultiplier"), g.staleMultiplier},
                  {QStringLiteral("optimisticWrites"), g.writeConfirmation != WriteConfirmation::DeviceConfirm},
                  {QStringLiteral("readAfterWrite"), g.writeConfirmation != WriteConfirmation::Optimistic}};
    // A Direct group loses its slow rate on the way through JSON: 5000 is not written, and reading
    // the object back gives 60000.
    if (g.mode != TagGroupMode::Direct)
        o.insert(QStringLiteral("slowRateMs"), g.slowRateMs);
    if (g.mode == TagGroupMode::Driven)
        o.insert(QStringLiteral("drivingExpression"), g.drivingExpression);
    return o;
}

QJsonObject tagGroupOverStored(const QJsonObject &stored, const TagGroupDefinition &group)
{
    QJsonObject out = stored;
    // Written only for the modes that use them: a mode without one removes it.
    out.remove(QStringLiteral("slowRateMs"));
    out.remove(QStringLiteral("drivingExpression"));
    // With {"name":"A","slowRateMs":5000,"note":"x"} stored and a Direct group B, the result has
    // the name B, keeps the note and has no slowRateMs.
    const QJsonObject own = tagGroupToJson(group);
    for (auto it = own.begin(); it != own.end(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

namespace {

TagGroupErrors tagGroupErrors(const TagGroupDefinition &g, bool nameTaken)
{
    TagGroupErrors errors;
    // Trimming serves only the test for blank names. Names are compared as they stand, so "A" and
    // "A " are two different names.
    if (g.name.trimmed().isEmpty() || nameTaken)
        errors.insert(TagGroupError::NameInvalid);
    if (g.rateMs <= 0)
        errors.insert(TagGroupError::RateNotPositive);
    if (g.slowRateMs < 0)
        errors.insert(TagGroupError::SlowRateNegative);
    if (g.staleMultiplier < 0)
        errors.insert(TagGroupError::StaleMultiplierNegative);
    return errors;
}

} // namespace

// `otherNames` must leave out the group's own entry, or its name counts as taken.
TagGroupErrors validateTagGroup(const TagGroupDefinition &g, const QStringList &otherNames)
{
    return tagGroupErrors(g, otherNames.contains(g.name));
}

std::optional<InvalidTagGroup> findInvalidTagGroup(const QList<TagGroupDefinition> &groups)
{
    // Each name counted once: a group's name is taken when another group bears it too.
    QHash<QString, qsizetype> uses;
    uses.reserve(groups.size());
    for (const TagGroupDefinition &g : groups)
        ++uses[g.name];
    for (qsizetype i = 0; i < groups.size(); ++i) {
        // The count includes the group itself, hence more than 1. Of two groups with the same name
        // the earlier one is reported, as the search stops at the first invalid group.
        const TagGroupErrors errors = tagGroupErrors(groups.at(i), uses.value(groups.at(i).name) > 1);
        if (!errors.empty())
            return InvalidTagGroup{int(i), groups.at(i).name, errors};
    }
    return std::nullopt;
}

// Gives the shared names in the order of `incoming`, each once however often it occurs there.
QStringList tagGroupCollisions(const QList<TagGroupDefinition> &existing, const QList<TagGroupDefinition> &incoming)
{
    // Looked up by name: a paste or an import of many groups into many compared every pair.
    QSet<QString> taken;
    taken.reserve(existing.size());
    for (const TagGroupDefinition &old : existing)
        taken.insert(old.name);
    QStringList names;
    QSet<QString> named;
    for (const TagGroupDefinition &in : incoming)
        if (taken.contains(in.name) && !named.contains(in.name)) {
            named.insert(in.name);
            names << in.name;
        }
    return names;
}

TagGroupMerge mergeTagGroups(const QList<TagGroupDefinition> &existing, const QList<TagGroupDefinition> &incoming,
                             bool skipExisting)
{
    // The collisions are worked out against the list before the merge and filled in whether or not
    // existing groups are skipped.
    TagGroupMerge merge{existing, tagGroupCollisions(existing, incoming)};
    // Where each name first stands: an incoming group replaces that one, as a search from the front finds it.
    QHash<QString, qsizetype> first;
    first.reserve(merge.groups.size() + incoming.size());
    for (qsizetype i = 0; i < merge.groups.size(); ++i)
        if (!first.contains(merge.groups.at(i).name))
            first.insert(merge.groups.at(i).name, i);
    for (const TagGroupDefinition &in : incoming) {
        const auto it = first.constFind(in.name);
        if (it == first.constEnd()) {
            // The size before the append is the index the new group gets. Recording it makes a
            // repeated incoming name meet the group just added: with two groups B coming into a
            // list without B, the second replaces the first, or is dropped when skipExisting is
            // set. Neither is listed as a collision.
            first.insert(in.name, merge.groups.size());
            merge.groups << in;
        } else if (!skipExisting) {
            // Taken in place of that group, it is still written over what is stored for it.
            const QString storedName = merge.groups.at(*it).storedName;
            // This overwrites the whole record, including storedName, so the old value has to be
            // copied out beforehand.
            merge.groups[*it] = in;
            merge.groups[*it].storedName = storedName;
        }
    }
    return merge;
}

QString tagGroupErrorText(TagGroupError error)
{
    switch (error) {
    case TagGroupError::NameInvalid:
        return groupText("Name must be unique and non-empty");
    case TagGroupError::RateNotPositive:
        return groupText("Rate must be greater than 0 ms");
    case TagGroupError::SlowRateNegative:
        return groupText("Slow rate cannot be negative (0 = do not scan)");
    case TagGroupError::StaleMultiplierNegative:
        return groupText("Stale multiplier cannot be negative (0 = disabled)");
    }
    return {};
}

QStringList tagGroupErrorTexts(const TagGroupErrors &errors)
{
    QStringList texts;
    // The set iterates in ascending enum order, so the texts come out in the same order however
    // the errors were found.
    for (TagGroupError error : errors)
        texts << tagGroupErrorText(error);
    return texts;
}

QString writeConfirmationLabel(WriteConfirmation value)
{
    switch (value) {
    case WriteConfirmation::ReadBack:
        return groupText("Confirm by read-back");
    case WriteConfirmation::DeviceConfirm:
        return groupText("Wait for device confirmation");
    default:
        return groupText("Optimistic (default)");
    }
}

// Every refusal comes back as Invalid with a message to show and no items. The entries of a list
// are not checked here, so they may be something other than objects.
ListDocument parseListDocument(const QString &text, const QString &listKey, const QString &itemKey,
                               const QString &sourceLabel)
{
    const auto invalid = [](const QString &message) { return ListDocument{ListDocumentShape::Invalid, {}, message}; };
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return invalid(groupText("The %1 is empty.").arg(sourceLabel));
    const QByteArray utf8 = trimmed.toUtf8();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
    // Tells a lone value from broken JSON to choose the right message: 42 becomes [42] with one
    // element and counts as bare, while "1, 2" becomes a list of two and is reported as invalid
    // JSON.
    const auto bareValue = [&] {
        // The parser takes only an object or an array at the top; a lone value reads inside one.
        QJsonParseError wrapped;
        const QJsonDocument list = QJsonDocument::fromJson('[' + utf8 + ']', &wrapped);
        return wrapped.error == QJsonParseError::NoError && list.array().size() == 1;
    };
    if (error.error != QJsonParseError::NoError && !bareValue())
        return invalid(groupText("The %1 does not contain valid JSON: %2").arg(sourceLabel, error.errorString()));
    // A bare list has no place for a schema version, so it is accepted without that check.
    if (document.isArray())
        return {ListDocumentShape::BareArray, document.array(), {}};
    if (!document.isObject())
        return invalid(groupText("The %1's JSON is a bare value, not an object or array — expected a '%2' entry or a '%3' list.")
                           .arg(sourceLabel, itemKey, listKey));
    const QJsonObject object = document.object();
    if (const QJsonValue version = object.value(QStringLiteral("schemaVersion")); version.isDouble()) {
        const double number = version.toDouble();
        // Capped before the cast because a larger double, such as 1e300, would not fit a qint64. A
        // number that is not positive and whole becomes 0 and passes the check below; with the
        // limit at 5, version 5 passes and 6 is refused.
        const qint64 whole = std::isfinite(number) && std::trunc(number) == number && number > 0
                                 ? qint64(std::min(number, 9.0e18))
                                 : 0;
        if (whole > kExchangeSchemaVersion)
            return invalid(groupText("The %1 was exported by a NEWER version of Ostrel (schema %2; this build understands up to "
                              "%3). Importing it here would silently drop the fields this build does not know about. "
                              "Upgrade Ostrel, or re-export from a build at or below schema %3.")
                               .arg(sourceLabel)
                               .arg(whole)
                               .arg(kExchangeSchemaVersion));
    }
    // The list key is looked at before the item key, so an object holding both is read as a list,
    // and a list key of the wrong type is an error rather than a single entry.
    if (object.contains(listKey)) {
        const QJsonValue list = object.value(listKey);
        if (!list.isArray())
            return invalid(groupText("The %1's '%2' key is not an array.").arg(sourceLabel, listKey));
        return {ListDocumentShape::WrappedList, list.toArray(), {}};
    }
    // The whole object becomes the only item, so callers can go through `items` the same way for
    // all accepted shapes.
    if (const QJsonValue item = object.value(itemKey); item.isString() && !item.toString().trimmed().isEmpty())
        return {ListDocumentShape::SingleObject, QJsonArray{object}, {}};
    QStringList keys = object.keys();
    std::sort(keys.begin(), keys.end());
    return invalid(groupText("The %1's JSON object has no '%2' field and no '%3' array — found key(s): %4")
                       .arg(sourceLabel, itemKey, listKey,
                            keys.isEmpty() ? groupText("(none)") : keys.join(QStringLiteral(", "))));
}

// From {"a":1,"b":2} to {"a":1,"c":3} the patch is {"b":null,"c":3}; equal objects give an empty
// one. Since null marks a removal, a member newly set to null in `after` looks the same as one
// taken out.
QJsonObject jsonMergePatch(const QJsonObject &before, const QJsonObject &after)
{
    QJsonObject patch;
    for (auto it = after.begin(); it != after.end(); ++it)
        if (!before.contains(it.key()) || before.value(it.key()) != it.value())
            patch.insert(it.key(), it.value());
    for (auto it = before.begin(); it != before.end(); ++it)
        if (!after.contains(it.key()))
            patch.insert(it.key(), QJsonValue::Null);
    return patch;
}

} // namespace ostrel::tessan
