/*
 * Reads one kind of resource out of a project's JSON, checks entries offered for import, and
 * merges them into the project's own. existingResources turns both storage forms, a map keyed by
 * name or an array of named objects, into one list of entries, and the merge and the selection
 * work on that list. The merge matches by exact name, looks for names the gateway could not store
 * side by side, gives clashing ids new values, and only then turns the list back into the stored
 * form. It leaves the project untouched and hands back the new value for the caller to store.
 * Checks return an empty string when nothing is wrong, else the first problem as text. The last
 * part sets the trigger fields of event scripts.
 */
#include "model/ResourceExchange.h"

#include "model/AlarmPipeline.h"
#include "model/GraphChecks.h"
#include "model/JsonOverlay.h"
#include "model/StoredNameFold.h"
#include "ostrel/net/GatewayReplies.h"

#include <QHash>
#include <QJsonArray>
#include <QSet>

#include <cmath>

namespace ostrel::tessan::resourceportability {

namespace {

// Reads each byte as one Latin-1 character, so the key names passed in must stay plain ASCII; a
// UTF-8 letter beyond it would come out as two characters and match no key.
QString latin(const char *text)
{
    return QString::fromLatin1(text);
}

// The value under the kind's project key (and nested key).
QJsonValue kindSection(const ResourceKindInfo &info, const QJsonObject &project)
{
    // A missing key or a value of another type ends up as an undefined value or an empty object,
    // which callers read as a section without entries.
    const QJsonValue value = project.value(latin(info.projectKey));
    if (!info.listKey)
        return value;
    return value.toObject().value(latin(info.listKey));
}

// The pipeline with each Jump node's target (the key the gateway reads) moved to its new id.
QJsonValue withJumpTargets(const QJsonValue &pipeline, const QHash<QString, QString> &newIds)
{
    // Qt's JSON containers are values, so each level here is a copy. A new target has to be
    // written back from props to node to nodes to object, or the change is lost.
    QJsonObject object = pipeline.toObject();
    QJsonArray nodes = object.value(QStringLiteral("nodes")).toArray();
    bool changed = false;
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        QJsonObject node = nodes.at(i).toObject();
        if (node.value(QStringLiteral("type")).toString() != QLatin1String("jump"))
            continue;
        QJsonObject props = node.value(QStringLiteral("props")).toObject();
        const QString key = pipelineNodeJumpTargetKey(props);
        if (key.isEmpty())
            continue;
        // The lookup is exact, so a jump whose target differs from an old id only in case is left
        // alone.
        const auto found = newIds.constFind(props.value(key).toString());
        if (found != newIds.cend()) {
            props.insert(key, *found);
            node.insert(QStringLiteral("props"), props);
            nodes[i] = node;
            changed = true;
        }
    }
    // Returning the input itself keeps a value that is not an object as it was, instead of turning
    // it into an empty object.
    if (!changed)
        return pipeline;
    object.insert(QStringLiteral("nodes"), nodes);
    return object;
}

// True for 3 and 3.0, which are the same JSON number, and false for 3.5, for text and for anything
// outside the signed 64-bit range.
bool isWholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // 2^63: the first value a 64-bit integer cannot hold.
    constexpr double limit = 9223372036854775808.0;
    // The range is open at the top and closed at the bottom because -2^63 fits a 64-bit integer
    // and 2^63 does not.
    return std::isfinite(number) && number >= -limit && number < limit && std::trunc(number) == number;
}

// Number takes any JSON number, while WholeNumber narrows it through isWholeNumber. The return
// after the switch is reached only by a value that is none of the enumerators.
bool matchesType(const QJsonValue &value, FieldType type)
{
    switch (type) {
    case FieldType::Text:
        return value.isString();
    case FieldType::Number:
        return value.isDouble();
    case FieldType::WholeNumber:
        return isWholeNumber(value);
    case FieldType::Boolean:
        return value.isBool();
    case FieldType::Array:
        return value.isArray();
    case FieldType::Object:
        return value.isObject();
    }
    return false;
}

// The words complete the sentence "\"%1\" must be %2" in fieldSpecProblem, so each noun carries
// its own article.
QString typeNoun(FieldType type)
{
    switch (type) {
    case FieldType::Text:
        return QStringLiteral("a string");
    case FieldType::Number:
        return QStringLiteral("a number");
    case FieldType::WholeNumber:
        return QStringLiteral("a whole number");
    case FieldType::Boolean:
        return QStringLiteral("true or false");
    case FieldType::Array:
        return QStringLiteral("an array");
    case FieldType::Object:
        return QStringLiteral("an object");
    }
    return {};
}

// Fields are optional unless the third argument says otherwise.
FieldSpec spec(const char *name, FieldType type, bool required = false)
{
    return {latin(name), type, required};
}

// The checks of one kind after the common name checks, the first failing one wins.
QString kindProblem(ResourceKind kind, const QJsonObject &o)
{
    using enum FieldType;
    // Each step stores its result in p and returns it when it is not empty. The field types are
    // checked first because the later steps read fields with toString and toArray, which turn a
    // wrong type into an empty value.
    QString p;
    switch (kind) {
    case ResourceKind::NamedQueries:
        if (!(p = fieldSpecProblem(o, {spec("sql", Text, true), spec("description", Text), spec("database", Text),
                                       spec("queryType", Text), spec("parameters", Array)}))
                 .isEmpty())
            return p;
        if (!(p = enumFieldProblem(o, QStringLiteral("queryType"), {QStringLiteral("select"), QStringLiteral("update")}))
                 .isEmpty())
            return p;
        // A query without parameters passes: the absent list reads as an empty array and there is
        // nothing to check.
        return listItemsProblem(o, QStringLiteral("parameters"),
                                {spec("name", Text, true), spec("type", Text), spec("defaultValue", Text)});
    case ResourceKind::AlarmPipelines:
        if (!(p = fieldSpecProblem(o, {spec("id", Text), spec("nodes", Array, true), spec("edges", Array)})).isEmpty())
            return p;
        if (!(p = listItemsProblem(o, QStringLiteral("nodes"),
                                   {spec("id", Text, true), spec("type", Text, true), spec("x", Number), spec("y", Number),
                                    spec("props", Object)}))
                 .isEmpty())
            return p;
        // With no specs, each edge only has to be an object.
        return listItemsProblem(o, QStringLiteral("edges"), {});
    case ResourceKind::Reports:
        if (!(p = fieldSpecProblem(o, {spec("id", Text), spec("description", Text), spec("format", Text),
                                       spec("pageSize", Text), spec("orientation", Text), spec("parameters", Array),
                                       spec("dataSources", Array), spec("schedules", Array), spec("distribution", Object),
                                       spec("layout", Object)}))
                 .isEmpty())
            return p;
        if (!(p = listItemsProblem(o, QStringLiteral("parameters"), {spec("name", Text, true)})).isEmpty())
            return p;
        if (!(p = listItemsProblem(o, QStringLiteral("dataSources"), {spec("name", Text, true)})).isEmpty())
            return p;
        return listItemsProblem(o, QStringLiteral("schedules"), {});
    case ResourceKind::EventScripts:
        if (!(p = fieldSpecProblem(o, {spec("type", Text, true), spec("kind", Text), spec("body", Text),
                                       spec("scriptPath", Text), spec("graph", Object), spec("enabled", Boolean),
                                       spec("triggerTag", Text), spec("intervalSeconds", WholeNumber)}))
                 .isEmpty())
            return p;
        if (!(p = enumFieldProblem(o, QStringLiteral("type"), scriptTriggerTypes())).isEmpty())
            return p;
        if (!(p = enumFieldProblem(o, QStringLiteral("kind"), {QStringLiteral("script"), QStringLiteral("node")})).isEmpty())
            return p;
        // An absent kind reads as an empty string and so counts as a text script. The graph only
        // has to be present here, since its type was checked above.
        if (o.value(QStringLiteral("kind")).toString() == QLatin1String("node"))
            return o.contains(QStringLiteral("graph")) ? QString() : QStringLiteral("a node script needs a \"graph\" object");
        // Presence is enough: an empty body passes for an event script, unlike for a project
        // script below.
        return o.contains(QStringLiteral("body")) || o.contains(QStringLiteral("scriptPath"))
                   ? QString()
                   : QStringLiteral("a text script needs a \"body\"");
    case ResourceKind::ProjectScripts:
        if (!(p = fieldSpecProblem(o, {spec("body", Text, true)})).isEmpty())
            return p;
        // Trimmed first, so a body of nothing but spaces and line breaks counts as empty too.
        if (o.value(QStringLiteral("body")).toString().trimmed().isEmpty())
            return QStringLiteral("\"body\" is empty — the gateway skips an empty project script");
        return {};
    // Style classes get their own check in resourceEntryProblem, which returns before it would
    // call this function.
    case ResourceKind::StyleClasses:
        break;
    }
    return {};
}

} // namespace

QList<ResourceEntry> existingResources(ResourceKind kind, const QJsonObject &project)
{
    // The order of the result is the order of the stored section, and mergeImportedResources uses
    // positions in it as the identity of an entry.
    const ResourceKindInfo &info = resourceKindInfo(kind);
    const QJsonValue section = kindSection(info, project);
    QList<ResourceEntry> entries;
    if (info.entriesFormMap) {
        const QJsonObject map = section.toObject();
        for (auto it = map.begin(); it != map.end(); ++it)
            entries << ResourceEntry{it.key(), it.value()};
        return entries;
    }
    for (const QJsonValue &element : section.toArray()) {
        // An element without a text name stays in the list under an empty name. Dropping it here
        // would delete it from the project when the merge writes the list back.
        const QJsonValue name = element.toObject().value(QStringLiteral("name"));
        entries << ResourceEntry{name.isString() ? name.toString() : QString(), element};
    }
    return entries;
}

QJsonObject exportDocument(ResourceKind kind, const QList<ResourceEntry> &entries)
{
    const ResourceKindInfo &info = resourceKindInfo(kind);
    QJsonObject document;
    // In map form the name lives only in the key, so two entries of the same name leave just the
    // last one. In list form the name must already be inside the value, because entry.name is not
    // written.
    if (info.entriesFormMap) {
        QJsonObject map;
        for (const ResourceEntry &entry : entries)
            map.insert(entry.name, entry.value);
        document.insert(latin(info.exportKey), map);
    } else {
        QJsonArray list;
        for (const ResourceEntry &entry : entries)
            list.append(entry.value);
        document.insert(latin(info.exportKey), list);
    }
    stampSchemaVersion(document);
    return document;
}

QList<ResourceEntry> selectResources(ResourceKind kind, const QJsonObject &document, const QStringList &names)
{
    // The document is looked up under projectKey and listKey, just as a project is. The result
    // follows the document's order, not that of names, and a name that is not found is passed over
    // silently.
    QList<ResourceEntry> out;
    for (const ResourceEntry &entry : existingResources(kind, document))
        if (names.contains(entry.name))
            out << entry;
    return out;
}

QString fieldSpecProblem(const QJsonObject &object, const QList<FieldSpec> &specs)
{
    // Specs are tried in their given order, and fields that no spec mentions are ignored.
    for (const FieldSpec &s : specs) {
        // A field that is present must have the right type even when it is optional, so an
        // explicit null is refused: "description": null gives "description" must be a string.
        if (object.contains(s.name)) {
            if (!matchesType(object.value(s.name), s.type))
                return QStringLiteral("\"%1\" must be %2").arg(s.name, typeNoun(s.type));
        } else if (s.required) {
            return QStringLiteral("missing \"%1\"").arg(s.name);
        }
    }
    return {};
}

QString listItemsProblem(const QJsonObject &object, const QString &field, const QList<FieldSpec> &specs)
{
    // A missing field or one that is not an array reads as an empty list and passes, so the caller
    // has to check the field's own type first.
    const QJsonArray items = object.value(field).toArray();
    for (qsizetype i = 0; i < items.size(); ++i) {
        // Items are counted from 1 for the reader: if the second parameter has no name, the text
        // is "parameters" item 2: missing "name".
        const QString number = QString::number(i + 1);
        if (!items.at(i).isObject())
            return QStringLiteral("\"%1\" item %2 is not an object").arg(field, number);
        const QString problem = fieldSpecProblem(items.at(i).toObject(), specs);
        if (!problem.isEmpty())
            return QStringLiteral("\"%1\" item %2: %3").arg(field, number, problem);
    }
    return {};
}

QString enumFieldProblem(const QJsonObject &object, const QString &key, const QStringList &allowed)
{
    // An absent field passes; whether it is required is for fieldSpecProblem to say. The
    // comparison is case-sensitive, so "Select" is not "select".
    if (!object.contains(key))
        return {};
    const QString text = object.value(key).toString();
    if (allowed.contains(text))
        return {};
    // The three texts go in with one arg call, so a "%3" inside the imported text stays as it is
    // and is not taken for a placeholder.
    return QStringLiteral("\"%1\" is \"%2\" — expected one of: %3").arg(key, text, allowed.join(QStringLiteral(", ")));
}

QString resourceEntryProblem(ResourceKind kind, const ResourceEntry &entry)
{
    // Style classes are checked before the object and name tests because their name is the entry's
    // own, not a "name" field inside the value.
    if (kind == ResourceKind::StyleClasses)
        return styleClassProblem(entry.name, entry.value);
    if (!entry.value.isObject())
        return QStringLiteral("is not a JSON object");
    const QJsonObject object = entry.value.toObject();
    const QJsonValue name = object.value(QStringLiteral("name"));
    if (!name.isString() || name.toString().trimmed().isEmpty())
        return QStringLiteral("missing a non-empty \"name\"");
    // The merge compares names exactly, so "Pump " would be added beside "Pump" instead of
    // replacing it.
    if (name.toString() != name.toString().trimmed())
        return QStringLiteral("\"name\" has leading or trailing spaces");
    return kindProblem(kind, object);
}

MergeOutcome mergeImportedResources(ResourceKind kind, const QJsonObject &project, const QList<ResourceEntry> &imported,
                                    bool skipExisting)
{
    const ResourceKindInfo &info = resourceKindInfo(kind);
    MergeOutcome outcome;
    outcome.projectKey = latin(info.projectKey);
    // The merge works on this copy. Entries are only replaced in place or appended, so the
    // positions kept in the sets below stay valid to the end.
    QList<ResourceEntry> working = existingResources(kind, project);
    // Positions this import wrote. The name and id checks start from these, so entries the import
    // did not touch are never renumbered.
    QList<qsizetype> touched;
    // Replacements with the id of the pipeline they replace, and those of them whose file left
    // the id out.
    QSet<qsizetype> carriesOldId;
    QSet<qsizetype> idFilledIn;
    for (const ResourceEntry &entry : imported) {
        qsizetype found = -1;
        // The search also covers entries added earlier in this loop. If a file holds "Pump" twice
        // and the project has none, the first is added and the second replaces it, or is skipped
        // when skipExisting is set.
        for (qsizetype i = 0; i < working.size(); ++i)
            if (working.at(i).name == entry.name) {
                found = i;
                break;
            }
        if (found >= 0) {
            if (skipExisting) {
                ++outcome.skipped;
                continue;
            }
            ResourceEntry replacement = entry;
            // Alarms and jumps point at a pipeline by its id: one replaced by a hand-made pipeline
            // without an id keeps the id it had.
            if (kind == ResourceKind::AlarmPipelines && replacement.value.isObject()) {
                QJsonObject object = replacement.value.toObject();
                const QString oldId = working.at(found).value.toObject().value(QStringLiteral("id")).toString();
                const QString newId = object.value(QStringLiteral("id")).toString();
                // For example, the project's "Pump" has the id "p7" and the file's "Pump" has
                // none: the replacement gets "p7", so whatever points at "p7" still finds it.
                if (newId.isEmpty() && !oldId.isEmpty()) {
                    object.insert(QStringLiteral("id"), oldId);
                    replacement.value = object;
                    idFilledIn << found;
                    carriesOldId << found;
                } else if (!oldId.isEmpty() && storedNameFold(newId) == storedNameFold(oldId)) {
                    carriesOldId << found;
                }
            }
            working[found] = replacement;
            touched << found;
            ++outcome.replaced;
            outcome.replacedNames << entry.name;
        } else {
            working << entry;
            touched << working.size() - 1;
            ++outcome.added;
        }
    }

    // The gateway stores each of these by its name, as a file on a folder that may not tell case
    // apart, and refuses a project holding "Depth" beside "depth".
    const bool storedByName = kind == ResourceKind::NamedQueries || kind == ResourceKind::Reports
                              || kind == ResourceKind::EventScripts || kind == ResourceKind::ProjectScripts;
    if (storedByName) {
        // Built after all entries are in, so it finds a clash within the import as well as one
        // with the project. Two project entries that clash with each other but were not touched do
        // not set caseClash.
        QHash<QString, QList<qsizetype>> byFolded;
        for (qsizetype i = 0; i < working.size(); ++i)
            byFolded[storedNameFold(working.at(i).name)] << i;
        for (qsizetype position : std::as_const(touched)) {
            const QString &name = working.at(position).name;
            for (qsizetype i : byFolded.value(storedNameFold(name)))
                if (working.at(i).name != name) {
                    // Finding a clash does not end the merge: value is still filled in, so the
                    // caller has to look at caseClash before using it.
                    outcome.caseClash = QStringLiteral("\"%1\" and \"%2\" differ only in case — the gateway stores each %3 "
                                                       "as a file named after it and cannot keep both. Rename one and import again.")
                                            .arg(kestornet::shownTypedValue(name),
                                                 kestornet::shownTypedValue(working.at(i).name), latin(info.singular));
                    break;
                }
            if (!outcome.caseClash.isEmpty())
                break;
        }
    }

    if (info.entriesCarryUniqueIds) {
        // The gateway stores each alarm pipeline as a file named after its id: it needs one, and
        // keeps ids that differ only in case as one file.
        const bool storedById = kind == ResourceKind::AlarmPipelines;
        // Both lambdas below read working as it is at the time of the call, so ids given out
        // earlier in the loop already count as taken.
        const auto idAt = [&working](qsizetype i) { return working.at(i).value.toObject().value(QStringLiteral("id")).toString(); };
        const auto keyOf = [storedById](const QString &id) { return storedById ? storedNameFold(id) : id; };
        // What points at a replaced pipeline reaches it by its id, so one that keeps that id holds
        // it whatever the file order: the file's other pipelines yield to it.
        QSet<qsizetype> yielding(touched.cbegin(), touched.cend());
        yielding.subtract(carriesOldId);
        const auto takenElsewhere = [&](const QString &id, qsizetype self, bool othersYield) {
            const QString key = keyOf(id);
            // With othersYield set, entries in yielding are passed over. Say the file adds "B"
            // with id "p1" and replaces the project's "A", which has "p1" too: "B" finds "p1"
            // taken and becomes "p1-2", while "A" ignores "B" and keeps "p1".
            for (qsizetype i = 0; i < working.size(); ++i)
                if (i != self && !(othersYield && yielding.contains(i)) && keyOf(idAt(i)) == key)
                    return true;
            return false;
        };
        // Old id → new id of this import's own renumbered pipelines; an id the import also keeps
        // for another, or gives two new ones, could mean either and is left as it is.
        QHash<QString, QString> newIds;
        QSet<QString> unclear;
        QSet<QString> kept;
        // When two added pipelines share an id that nobody else has, the earlier one is renumbered
        // and the later one, visited when the id is free again, keeps it.
        for (qsizetype position : std::as_const(touched)) {
            const QString id = idAt(position);
            QString fresh;
            if (id.isEmpty()) {
                // Only pipelines need an id. A value that is not an object is left out, since
                // adding an id would replace it with an object holding nothing else.
                if (!storedById || !working.at(position).value.isObject())
                    continue;
                fresh = freshUuid();
            } else if (!takenElsewhere(id, position, carriesOldId.contains(position))) {
                // An id the file left out is not one a jump in it can mean.
                if (!idFilledIn.contains(position))
                    kept << id;
                continue;
            } else {
                // Counts up from 2 until the id is free among all entries, yielding ones included:
                // with "p1" and "p1-2" taken, the result is "p1-3". The list is finite, so the
                // loop ends.
                for (int m = 2;; ++m) {
                    fresh = QStringLiteral("%1-%2").arg(id, QString::number(m));
                    if (!takenElsewhere(fresh, position, false))
                        break;
                }
            }
            QJsonObject object = working.at(position).value.toObject();
            object.insert(QStringLiteral("id"), fresh);
            working[position].value = object;
            outcome.idNotes << QStringLiteral("%1: %2 → %3")
                                   .arg(working.at(position).name, id.isEmpty() ? QStringLiteral("(none)") : id, fresh);
            // Neither case gives a mapping: no jump in the file can refer to an id the file did
            // not contain.
            if (id.isEmpty() || idFilledIn.contains(position))
                continue;
            // Two pipelines of the file with id "p1", beside a project pipeline that keeps "p1",
            // become "p1-2" and "p1-3". A jump to "p1" could mean either, so the mapping is
            // dropped after the loop.
            if (newIds.contains(id))
                unclear << id;
            newIds.insert(id, fresh);
        }
        // Both removals wait for the end of the loop, because a later entry can still keep an id
        // or use it a second time.
        for (const QString &id : std::as_const(unclear))
            newIds.remove(id);
        for (const QString &id : std::as_const(kept))
            newIds.remove(id);
        // A file comes from one project, so a jump in it means the file's own pipeline with that
        // id: it follows it to the new id even where a project pipeline has the old one. A jump
        // to an id no renumbered pipeline of the file had is left alone.
        if (storedById && !newIds.isEmpty())
            for (qsizetype position : std::as_const(touched))
                working[position].value = withJumpTargets(working.at(position).value, newIds);
    }

    if (info.entriesFormMap) {
        QJsonObject map;
        for (const ResourceEntry &entry : std::as_const(working))
            map.insert(entry.name, entry.value);
        outcome.value = map;
        return outcome;
    }
    QJsonArray list;
    for (const ResourceEntry &entry : std::as_const(working))
        list.append(entry.value);
    if (info.listKey) {
        // Starts from the project's present section so that the other keys beside the list survive
        // when the caller stores value under projectKey.
        QJsonObject section = project.value(outcome.projectKey).toObject();
        section.insert(latin(info.listKey), list);
        outcome.value = section;
    } else {
        outcome.value = list;
    }
    return outcome;
}

QStringList collidingNames(const QList<ResourceEntry> &entries, const QStringList &existingNames)
{
    // Names come out in the order of entries, each once, even when several entries share a name.
    QStringList out;
    for (const ResourceEntry &entry : entries)
        if (existingNames.contains(entry.name) && !out.contains(entry.name))
            out << entry.name;
    return out;
}

QStringList entryNames(const QList<ResourceEntry> &entries)
{
    // One name per entry in the same order, with repeats and empty names kept.
    QStringList names;
    for (const ResourceEntry &entry : entries)
        names << entry.name;
    return names;
}

const QStringList &scriptTriggerTypes()
{
    // The import check for event scripts accepts exactly these types, so a new trigger type has to
    // be added here before scripts using it can be imported. It should get a text in
    // eventScriptTemplate as well.
    static const QStringList types{QStringLiteral("startup"), QStringLiteral("shutdown"), QStringLiteral("tagChange"),
                                   QStringLiteral("scheduled"), QStringLiteral("timer"),    QStringLiteral("message"),
                                   QStringLiteral("update")};
    return types;
}

QString eventScriptTemplate(const QString &type)
{
    static const QHash<QString, QString> templates{
        {QStringLiteral("startup"), QStringLiteral("import ostrel\n\n# Runs once at gateway startup\n")},
        {QStringLiteral("shutdown"), QStringLiteral("import ostrel\n\n# Runs once at gateway shutdown\n")},
        {QStringLiteral("tagChange"),
         QStringLiteral("import ostrel\n\n# event_tag — full path of the tag that triggered this script\nvalue = "
                        "ostrel.read_tag(event_tag)\n")},
        {QStringLiteral("scheduled"), QStringLiteral("import ostrel\n\n# Runs on a configured schedule\n")},
        {QStringLiteral("timer"), QStringLiteral("import ostrel\n\n# Runs on a timer interval\n")},
        {QStringLiteral("message"), QStringLiteral("import ostrel\n\n# Runs when a message event is received\n")},
        {QStringLiteral("update"), QStringLiteral("import ostrel\n\n# Runs on an update event\n")}};
    // An unknown type gets the bare import line instead of an empty script.
    return templates.value(type, QStringLiteral("import ostrel\n"));
}

QString applyScriptTrigger(QVariantMap &script, const QString &triggerTag, int intervalSeconds)
{
    const QString type = script.value(QStringLiteral("type")).toString();
    // Checked before anything is written, so a refused trigger leaves the script as it was.
    const QString problem = scriptTriggerProblem(type, triggerTag, intervalSeconds);
    if (!problem.isEmpty())
        return problem;
    switch (triggerCategory(type)) {
    case TriggerCategory::TagTrigger:
        // A script keeps only the field of its own trigger: setting a tag removes a leftover
        // interval, and setting an interval removes a leftover tag. The tag is stored without
        // surrounding spaces, so " Tank/Level " becomes "Tank/Level".
        script.insert(QStringLiteral("triggerTag"), triggerTag.trimmed());
        script.remove(QStringLiteral("intervalSeconds"));
        break;
    case TriggerCategory::IntervalTrigger:
        script.insert(QStringLiteral("intervalSeconds"), intervalSeconds);
        script.remove(QStringLiteral("triggerTag"));
        break;
    // The remaining categories have neither field to set, and any such field already in the script
    // stays.
    default:
        break;
    }
    return {};
}

TriggerUpdate setScriptTriggerByName(const QVariantList &scripts, const QString &name, const QString &triggerTag,
                                     int intervalSeconds, const std::function<void(const QVariantMap &)> &commit)
{
    // The first script with the name decides the result; later ones of the same name are not
    // looked at.
    for (const QVariant &entry : scripts) {
        const QVariantMap script = entry.toMap();
        if (script.value(QStringLiteral("name")).toString() != name)
            continue;
        // The change is made on a copy, as the list is read-only here. The caller receives the
        // whole changed script through commit and has to store it itself.
        QVariantMap changed = script;
        if (!applyScriptTrigger(changed, triggerTag, intervalSeconds).isEmpty())
            return TriggerUpdate::Refused;
        // Compares the whole map after the update, so removing a leftover field of the other
        // trigger counts as a change even when the tag or interval itself is the same. Nothing is
        // committed when the maps are equal.
        if (changed == script)
            return TriggerUpdate::Unchanged;
        // An empty commit is allowed: the result is still Changed, which tells the caller what a
        // real call would do.
        if (commit)
            commit(changed);
        return TriggerUpdate::Changed;
    }
    return TriggerUpdate::NoSuchScript;
}

} // namespace ostrel::tessan::resourceportability
