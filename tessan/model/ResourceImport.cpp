/*
 * Turns the text of an export file or of the clipboard into named entries, or into one sentence
 * that tells the user why it was refused. File text is read under a size limit and clipboard text
 * is measured against one; parseResourceImport then sorts the text into entries by shape alone,
 * and importEntryProblems judges what those entries hold. No project is changed here. Refusals
 * travel as values: a result with ok unset and an error text, or a non-empty string from the
 * functions that look for a problem. The state shared between calls is a few constant tables and
 * patterns built on first use.
 */
#include "model/ResourceImport.h"

#include "model/ScreenImport.h"
#include "ostrel/net/GatewayReplies.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <algorithm>

namespace ostrel::tessan::resourceportability {

namespace {

QString keyList(QStringList keys)
{
    // The list is taken by value and sorted, so a message reads the same in whatever order the
    // caller gathered the keys: tags and screens come out as "screens", "tags".
    std::sort(keys.begin(), keys.end());
    for (QString &key : keys)
        key = QLatin1Char('"') + key + QLatin1Char('"');
    return keys.join(QStringLiteral(", "));
}

// Top-level keys that show which export a document belongs to: five fixed ones plus the export key
// of each resource kind, so a kind added to the table is recognised here as well. The wanted
// kind's own key is also in the list, and the caller has to leave it out.
const QStringList &foreignKeys()
{
    static const QStringList keys = [] {
        QStringList out{QStringLiteral("tags"), QStringLiteral("udtDefinitions"), QStringLiteral("udtInstances"),
                        QStringLiteral("tagGroups"), QStringLiteral("screens")};
        for (const ResourceKindInfo &info : allResourceKinds())
            out << QString::fromLatin1(info.exportKey);
        return out;
    }();
    return keys;
}

// A missing or non-string name becomes an empty one, and the element is kept whole even when it is
// not an object. Parsing therefore drops nothing, and the entry check can still point to the
// element by its position.
ImportEntry entryFromElement(const QJsonValue &element)
{
    const QJsonValue name = element.toObject().value(QStringLiteral("name"));
    return {name.isString() ? name.toString() : QString(), element};
}

} // namespace

void stampSchemaVersion(QJsonObject &object)
{
    // insert overwrites, so a version the object already carries is replaced by the current one.
    object.insert(QStringLiteral("schemaVersion"), kExportSchemaVersion);
}

ImportFileRead readImportFile(const QString &path, qint64 byteLimit)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {false, {}, QStringLiteral("No such file: %1").arg(path)};
    // Sizes in the messages are whole units rounded down: a file of 40000000 bytes is shown as 38
    // MB.
    constexpr qint64 mib = 1048576;
    // Tested before the file is opened, so an oversized file is refused without reading any of it.
    if (info.size() > byteLimit)
        return {false, {},
                QStringLiteral("%1 is %2 MB, over the %3 MB import limit — this is almost certainly not a Ostrel JSON "
                               "export.")
                    .arg(info.fileName(), QString::number(info.size() / mib), QString::number(byteLimit / mib))};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {false, {}, QStringLiteral("Cannot read %1: %2").arg(path, file.errorString())};
    // Read no more than the limit even if the file grew after the size check.
    const QByteArray bytes = file.read(byteLimit + 1);
    // The read asked for one byte past the limit: a file of exactly byteLimit bytes passes, while
    // a longer one shows itself by that extra byte.
    if (bytes.size() > byteLimit)
        return {false, {},
                QStringLiteral("%1 is %2 MB, over the %3 MB import limit — this is almost certainly not a Ostrel JSON "
                               "export.")
                    .arg(info.fileName(), QString::number(bytes.size() / mib), QString::number(byteLimit / mib))};
    // Bytes that are not valid UTF-8 do not fail the read; fromUtf8 substitutes replacement
    // characters and the JSON parser judges the result.
    return {true, QString::fromUtf8(bytes), {}};
}

ImportFileRead failedImportFileRead(const QString &path, const QString &reason)
{
    return {false, {}, QStringLiteral("Cannot read %1: %2").arg(path, reason)};
}

QString clipboardImportSizeProblem(QStringView text)
{
    // Counted as the gateway will see it, without making the UTF-8 copy; every UTF-16 unit is a byte or more.
    qint64 bytes = text.size() > kGatewaySaveByteLimit ? text.size() : 0;
    // A text with more units than the limit starts above it and skips the loop; otherwise the loop
    // ends as soon as the count passes the limit. The count is thus complete only for a text that
    // fits, which is why the message names the limit and not the actual size.
    for (qsizetype i = 0; i < text.size() && bytes <= kGatewaySaveByteLimit; ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80) {
            bytes += 1;
        } else if (unit < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            // A surrogate pair is one character of four UTF-8 bytes. The extra step over its low
            // half keeps that half from being counted again as three.
            bytes += 4;
            ++i;
        } else {
            // The other units from 0x800 up take three bytes, such as the euro sign U+20AC; a
            // surrogate without its partner is counted the same way.
            bytes += 3;
        }
    }
    if (bytes <= kGatewaySaveByteLimit)
        return {};
    return QStringLiteral("The clipboard holds more than %1 MB of text — more than the gateway saves in one project. "
                          "Nothing was pasted.")
        .arg(kGatewaySaveByteLimit / 1048576);
}

QString importEntryProblems(ResourceKind kind, const QList<ImportEntry> &entries, const EntryCheck &check)
{
    const ResourceKindInfo &info = resourceKindInfo(kind);
    // An empty list is itself a problem, so an export with an empty section parses well and is
    // refused here.
    if (entries.isEmpty())
        return QStringLiteral("There are no %1 in it.").arg(QString::fromLatin1(info.plural));
    QSet<QString> seen;
    for (int i = 0; i < entries.size(); ++i) {
        const ImportEntry &entry = entries.at(i);
        QString phrase;
        // A check passed in replaces the built-in one instead of adding to it: a caller that
        // brings its own and still wants the style class rules must call styleClassProblem from
        // it.
        if (check)
            phrase = check(kind, entry);
        else if (kind == ResourceKind::StyleClasses)
            phrase = styleClassProblem(entry.name, entry.value);
        // The first problem ends the search. Positions are counted from 1, and they are the sole
        // hint when the entry has no name.
        if (!phrase.isEmpty()) {
            if (entry.name.isEmpty())
                return QStringLiteral("Entry %1: %2.").arg(QString::number(i + 1), phrase);
            return QStringLiteral("Entry %1 (\"%2\"): %3.").arg(QString::number(i + 1), entry.name, phrase);
        }
        // Names are compared exactly, so "Login" and "login" both pass. The content check comes
        // first, so a repeated entry with a bad body is reported for its body.
        if (seen.contains(entry.name))
            return QStringLiteral("\"%1\" appears more than once — each %2 may be imported once per file.")
                .arg(entry.name, QString::fromLatin1(info.singular));
        seen.insert(entry.name);
    }
    return {};
}

QString importSummaryText(ResourceKind kind, const ImportOutcome &outcome)
{
    const ResourceKindInfo &info = resourceKindInfo(kind);
    // Skipped entries stay out of the total. For reports with 2 added, 1 overwritten and 1
    // skipped, the text is "Imported 3 reports (1 overwritten, 1 skipped)."
    const int total = outcome.added + outcome.overwritten;
    QString text = QStringLiteral("Imported %1 %2")
                       .arg(QString::number(total), QString::fromLatin1(total == 1 ? info.singular : info.plural));
    QStringList parts;
    if (outcome.overwritten >= 1)
        parts << QStringLiteral("%1 overwritten").arg(outcome.overwritten);
    if (outcome.skipped >= 1)
        parts << QStringLiteral("%1 skipped").arg(outcome.skipped);
    if (outcome.idsChanged != 0)
        parts << QStringLiteral("%1 given a new internal id").arg(outcome.idsChanged);
    if (!parts.isEmpty())
        text += QStringLiteral(" (%1)").arg(parts.join(QStringLiteral(", ")));
    return text + QLatin1Char('.');
}

// Accepts three shapes: a bare array of entries, an object holding the kind's export key, and a
// single named entry; style classes take the second alone. The messages put sourceName after
// "The", so it must be a noun such as "clipboard".
ImportParseResult parseResourceImport(const QString &text, ResourceKind kind, const QString &sourceName)
{
    const ResourceKindInfo &info = resourceKindInfo(kind);
    const QString exportKey = QString::fromLatin1(info.exportKey);
    const auto fail = [](const QString &error) { return ImportParseResult{false, {}, error}; };

    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return fail(QStringLiteral("The %1 is empty.").arg(sourceName));
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(trimmed.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // A lone string, number, bool or null is valid JSON that the document type cannot hold.
        const QJsonDocument wrapped = QJsonDocument::fromJson("[" + trimmed.toUtf8() + "]");
        // Brackets turn a bare value into a one-element array: 42 becomes [42] and gets the
        // clearer message. Broken text fails again, and "1, 2" gives two elements, so both fall
        // through to the parser's own error.
        if (wrapped.isArray() && wrapped.array().size() == 1 && !wrapped.array().at(0).isObject()
            && !wrapped.array().at(0).isArray())
            return fail(QStringLiteral("The %1's JSON is a bare value, not an object or array.").arg(sourceName));
    }
    if (parseError.error != QJsonParseError::NoError)
        return fail(QStringLiteral("The %1 does not contain valid JSON: %2").arg(sourceName, parseError.errorString()));

    if (doc.isArray()) {
        // A style class takes its name from its key in the map, and an array has no keys to offer.
        if (info.entriesFormMap)
            return fail(QStringLiteral("The %1 holds a bare JSON array. Style classes are a map of name to definition "
                                       "— expected {\"styleClasses\": {\"<name>\": {...}}}.")
                            .arg(sourceName));
        ImportParseResult result{true, {}, {}};
        for (const QJsonValue &element : doc.array())
            result.entries << entryFromElement(element);
        return result;
    }
    if (!doc.isObject())
        return fail(QStringLiteral("The %1's JSON is a bare value, not an object or array.").arg(sourceName));

    const QJsonObject top = doc.object();
    // The version is judged before the keys, so a document refused for its version is not first
    // reported for keys unknown here.
    const QString newer = newerSchemaMessage(schemaVersionOf(top), sourceName);
    if (!newer.isEmpty())
        return fail(newer);
    // All foreign keys are gathered before refusing, so one message names them together. This also
    // covers a single entry without a wrapper: one with a top-level "tags" member is refused
    // before its name is looked at.
    QStringList foreign;
    for (const QString &key : foreignKeys())
        if (key != exportKey && top.contains(key))
            foreign << key;
    if (!foreign.isEmpty())
        return fail(QStringLiteral("The %1 carries %2 — that is not a %3 export. Import it from the workspace or panel "
                                   "it belongs to.")
                        .arg(sourceName, keyList(foreign), QString::fromLatin1(info.singular)));

    if (top.contains(exportKey)) {
        QStringList others;
        for (auto it = top.begin(); it != top.end(); ++it)
            if (it.key() != exportKey && it.key() != QLatin1String("schemaVersion"))
                others << it.key();
        // Only the section under the export key is read below, so other members would be lost
        // without a word if they were let through.
        if (!others.isEmpty())
            return fail(QStringLiteral("The %1's \"%2\" export also carries unrecognized key(s) %3.")
                            .arg(sourceName, exportKey, keyList(others)));
        const QJsonValue section = top.value(exportKey);
        ImportParseResult result{true, {}, {}};
        if (info.entriesFormMap) {
            if (!section.isObject())
                return fail(QStringLiteral("The %1's \"%2\" key is not an object of name to definition.")
                                .arg(sourceName, exportKey));
            const QJsonObject map = section.toObject();
            // QJsonObject keeps its members sorted by key and holds a key once, so these entries
            // arrive in name order, not text order, and without duplicates.
            for (auto it = map.begin(); it != map.end(); ++it)
                result.entries << ImportEntry{it.key(), it.value()};
            return result;
        }
        if (!section.isArray())
            return fail(QStringLiteral("The %1's \"%2\" key is not an array.").arg(sourceName, exportKey));
        for (const QJsonValue &element : section.toArray())
            result.entries << entryFromElement(element);
        return result;
    }

    const QString found = top.isEmpty() ? QStringLiteral("(none)") : keyList(top.keys());
    if (info.entriesFormMap)
        return fail(QStringLiteral("The %1's JSON has no \"styleClasses\" map — found key(s): %2").arg(sourceName, found));
    // A list kind also accepts one entry without its wrapper. The whole object becomes the value,
    // including a schemaVersion member if there is one, and the name is kept untrimmed although a
    // blank one is refused.
    const QJsonValue name = top.value(QStringLiteral("name"));
    if (name.isString() && !name.toString().trimmed().isEmpty())
        return {true, {ImportEntry{name.toString(), top}}, {}};
    return fail(QStringLiteral("The %1's JSON object has no \"name\" field and no \"%2\" array — found key(s): %3")
                    .arg(sourceName, exportKey, found));
}

namespace {
// The first segment must start with a letter or underscore, while segments after a '/' may start
// with a digit or '-'. "card/2-wide" matches; "2card", "card/" and "card//x" do not.
const QRegularExpression &styleClassNamePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_-]*(?:/[A-Za-z0-9_-]+)*$"));
    return pattern;
}
} // namespace

bool isStyleClassNameValid(const QString &name)
{
    // In this regex dialect $ also matches before a final line break, so the pattern alone would
    // accept "card" followed by one; the comparison with the trimmed name rules that out.
    return name == name.trimmed() && styleClassNamePattern().match(name).hasMatch();
}

bool isStyleValueRefused(const QString &value)
{
    // Whitespace may stand between url and its bracket, so "URL (" is refused while the plain word
    // url passes.
    static const QRegularExpression injection(QStringLiteral("@import|url\\s*\\("),
                                              QRegularExpression::CaseInsensitiveOption);
    return value.contains(QLatin1Char('{')) || value.contains(QLatin1Char('}')) || value.contains(QLatin1Char(';'))
           || injection.match(value).hasMatch();
}

// The phrases have no full stop, because importEntryProblems puts the entry's position and name in
// front and the stop behind.
QString styleClassProblem(const QString &name, const QJsonValue &definition)
{
    if (!isStyleClassNameValid(name))
        return QStringLiteral("is not a legal class name (letters, digits, '_' and '-', optionally nested with '/', "
                              "not starting with a digit or '-')");
    if (!definition.isObject())
        return QStringLiteral("definition must be an object of property to value");
    const QJsonObject properties = definition.toObject();
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        const QJsonValue value = it.value();
        // Null, arrays and nested objects are refused. Numbers and booleans need no further test,
        // since the value rule concerns text.
        if (!value.isString() && !value.isDouble() && !value.isBool())
            return QStringLiteral("property \"%1\" must be a string, number or true/false")
                .arg(kestornet::shownTypedValue(it.key()));
        if (value.isString() && isStyleValueRefused(value.toString()))
            return QStringLiteral("property \"%1\" contains '{', '}', ';', @import or url( — the runtime refuses "
                                  "those values")
                .arg(kestornet::shownTypedValue(it.key()));
    }
    return {};
}

} // namespace ostrel::tessan::resourceportability
