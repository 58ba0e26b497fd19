/*
 * Holds the rules behind a tag's property sheet: which sections and rows it shows, which of them
 * the session may edit, and how stored JSON turns into field text and back. A JSON member list
 * becomes descriptors first; a tag's values are then sorted and shown against them, with the
 * rights read from a CapabilitySet. The validators return a problem number that a matching text
 * function explains. The change functions compare loaded with edited state: an empty optional
 * means nothing to write, while a JSON null means the stored value is to be cleared. Nothing is
 * kept between calls except constant tables built on first use.
 */
#include "tags/TagSheetModel.h"
#include "ostrel/widgets/WholeTexts.h"

#include <QCoreApplication>
#include <QLocale>
#include <QSet>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel::tessan {

namespace {

// The context must stay the same as in the QT_TRANSLATE_NOOP marks of categoryLabel, or their
// translations are not found.
QString sheetText(const char *text)
{
    return QCoreApplication::translate("TagEditor", text);
}

std::optional<double> finiteNumber(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Writes the fewest digits that read back as the same double, so showing a number and parsing it
// again does not change it.
QString shortestText(double x)
{
    return QString::number(x, 'g', QLocale::FloatingPointShortest);
}

// The finiteness test comes first because trunc leaves infinity as it is, and infinity would
// otherwise pass as whole.
bool isWholeNumber(double x)
{
    return std::isfinite(x) && std::trunc(x) == x;
}

} // namespace

// The keys of the alarms object, matched with exact case. alarmsToJson writes no other kind, while
// alarmsChange leaves entries under other keys as they were loaded.
const QStringList &alarmKinds()
{
    static const QStringList kinds{QStringLiteral("hiHi"), QStringLiteral("hi"), QStringLiteral("lo"), QStringLiteral("loLo")};
    return kinds;
}

const QStringList &alarmModes()
{
    static const QStringList modes{QStringLiteral("aboveSetpoint"), QStringLiteral("belowSetpoint"), QStringLiteral("equal"),
                                   QStringLiteral("notEqual"), QStringLiteral("bitState")};
    return modes;
}

// The accepted priorities, matched with exact case. The text for problem 10 in
// qualityCheckProblemText spells them out too, so a new one belongs in both places.
const QStringList &alarmPriorities()
{
    static const QStringList priorities{QStringLiteral("diagnostic"), QStringLiteral("low"), QStringLiteral("medium"),
                                        QStringLiteral("high"), QStringLiteral("critical")};
    return priorities;
}

// unrecognisedQualityFields accepts these keys when they hold a number. qualityChecksFromJson and
// qualityChecksToJson spell the same four names themselves, so a new key has to be added there as
// well.
const QStringList &qualityNumberKeys()
{
    static const QStringList keys{QStringLiteral("min"), QStringLiteral("max"), QStringLiteral("maxRatePerSec"),
                                  QStringLiteral("stuckAfterSec")};
    return keys;
}

const QStringList &scalingProperties()
{
    static const QStringList names{QStringLiteral("ScaleMode"), QStringLiteral("RawLow"),    QStringLiteral("RawHigh"),
                                   QStringLiteral("ScaledLow"), QStringLiteral("ScaledHigh"), QStringLiteral("ClampMode"),
                                   QStringLiteral("ScaleFactor"), QStringLiteral("DeadbandMode")};
    return names;
}

// Config keys that editStateForConfigKey opens to DesignerAccess. A key missing from this list
// needs the gateway configuration right instead, so leaving a new one out changes who may edit it.
const QStringList &designerConfigKeys()
{
    static const QStringList keys{
        QStringLiteral("tagGroup"),  QStringLiteral("persistent"), QStringLiteral("historyConnection"),
        QStringLiteral("initialValue"), QStringLiteral("historyMaxIntervalSec"), QStringLiteral("alarms"),
        QStringLiteral("expression"), QStringLiteral("scaleMode"),  QStringLiteral("rawLow"),
        QStringLiteral("rawHigh"),   QStringLiteral("scaledLow"),  QStringLiteral("scaledHigh"),
        QStringLiteral("clampMode"), QStringLiteral("scaleFactor"), QStringLiteral("deadbandMode")};
    return keys;
}

bool hasDesignerAccess(const CapabilitySet &caps)
{
    return caps.grants(QStringLiteral("DesignerAccess"));
}

// Either of the two grants is enough, and editStateFor treats both names as the same right when a
// descriptor asks for one of them.
bool hasGatewayConfigRight(const CapabilitySet &caps)
{
    return caps.grants(QStringLiteral("KestorConfig")) || caps.grants(QStringLiteral("GatewayConfig"));
}

// Entries that are not objects or have no non-empty string name are dropped, since the other
// functions find a property by its name. Other missing or mistyped fields become empty or false;
// an empty write rule then makes editStateFor answer NotPermitted.
QList<TagPropertyDescriptor> propertyDescriptorsFromJson(const QJsonArray &members)
{
    QList<TagPropertyDescriptor> out;
    for (const QJsonValue &v : members) {
        if (!v.isObject())
            continue;
        const QJsonObject o = v.toObject();
        const QJsonValue name = o.value(QStringLiteral("name"));
        if (!name.isString() || name.toString().isEmpty())
            continue;
        TagPropertyDescriptor d;
        d.name = name.toString();
        d.category = o.value(QStringLiteral("category")).toString();
        d.type = o.value(QStringLiteral("type")).toString();
        d.write = o.value(QStringLiteral("write")).toString();
        d.configKey = o.value(QStringLiteral("configKey")).toString();
        d.live = o.value(QStringLiteral("live")).toBool();
        d.enforced = o.value(QStringLiteral("enforced")).toBool();
        for (const QJsonValue &choice : o.value(QStringLiteral("choices")).toArray())
            if (choice.isString())
                d.choices << choice.toString();
        out << d;
    }
    return out;
}

// The first match wins, whatever the letter case. The pointer refers into the given list, so it
// holds just as long as that list lives unchanged; do not pass a temporary.
const TagPropertyDescriptor *findPropertyDescriptor(const QList<TagPropertyDescriptor> &descriptors, const QString &name)
{
    for (const TagPropertyDescriptor &d : descriptors)
        if (d.name.compare(name, Qt::CaseInsensitive) == 0)
            return &d;
    return nullptr;
}

// Descriptors keep their list order within a category; those without a category gather under the
// empty key.
QHash<QString, QList<TagPropertyDescriptor>> descriptorsByCategory(const QList<TagPropertyDescriptor> &descriptors)
{
    QHash<QString, QList<TagPropertyDescriptor>> out;
    for (const TagPropertyDescriptor &d : descriptors)
        out[d.category] << d;
    return out;
}

SplitMembers splitMembers(const QJsonObject &members, const QList<TagPropertyDescriptor> &descriptors)
{
    // Case-folded names, first one kept, as findPropertyDescriptor reads them: a long
    // catalogue against many members stays one pass over each.
    QHash<QString, const TagPropertyDescriptor *> byName;
    byName.reserve(descriptors.size());
    for (const TagPropertyDescriptor &d : descriptors)
        if (const QString key = d.name.toCaseFolded(); !byName.contains(key))
            byName.insert(key, &d);
    SplitMembers split;
    for (auto it = members.begin(); it != members.end(); ++it) {
        // A match is stored under the descriptor's spelling, not the member's: "enghigh" lands
        // under "EngHigh" if the descriptor says so. propertyRows and scalingConfigPatch look
        // values up by that exact name. Unmatched members keep their own key.
        if (const TagPropertyDescriptor *d = byName.value(it.key().toCaseFolded()))
            split.memberValues.insert(d->name, it.value());
        else
            split.customValues.insert(it.key(), it.value());
    }
    return split;
}

// Categories come in the order of their first appearance. For MetaData and Basic on an expression
// tag the result is MetaData, Expression, Basic, Alarms, QualityChecks, Custom.
QStringList sheetCategories(const QList<TagPropertyDescriptor> &descriptors, bool isDevice, bool isExpression)
{
    QStringList out;
    QSet<QString> seen;
    for (const TagPropertyDescriptor &d : descriptors) {
        // The limit counts categories taken from the descriptors. Expression and the three fixed
        // sections are added after the loop, so they appear even when it is reached.
        if (out.size() >= kMaxSheetCategories)
            break;
        if (d.category.isEmpty() || seen.contains(d.category))
            continue;
        seen.insert(d.category);
        if (d.category == QLatin1String("Source") && !isDevice)
            continue;
        out << d.category;
    }
    // Puts Expression second, behind the first category, or first when there is none; inserting at
    // 1 into an empty list would be out of range.
    if (isExpression)
        out.insert(out.isEmpty() ? 0 : 1, QStringLiteral("Expression"));
    out << QStringLiteral("Alarms") << QStringLiteral("QualityChecks") << QStringLiteral("Custom");
    return out;
}

// The table keeps untranslated text that is looked up on each call, so a change of language takes
// effect without rebuilding it. A category that is not in the table is shown under its own key.
QString categoryLabel(const QString &category)
{
    static const std::pair<const char *, const char *> labels[] = {
        {"MetaData", QT_TRANSLATE_NOOP("TagEditor", "Meta Data")}, {"Basic", QT_TRANSLATE_NOOP("TagEditor", "Basic")},
        {"Value", QT_TRANSLATE_NOOP("TagEditor", "Value")},        {"Numeric", QT_TRANSLATE_NOOP("TagEditor", "Numeric")},
        {"Security", QT_TRANSLATE_NOOP("TagEditor", "Security")},  {"History", QT_TRANSLATE_NOOP("TagEditor", "History")},
        {"Source", QT_TRANSLATE_NOOP("TagEditor", "Source")},      {"Alarms", QT_TRANSLATE_NOOP("TagEditor", "Alarms")},
        {"QualityChecks", QT_TRANSLATE_NOOP("TagEditor", "Quality checks")},
        {"Custom", QT_TRANSLATE_NOOP("TagEditor", "Custom")}};
    for (const auto &[key, label] : labels)
        if (category == QLatin1String(key))
            return sheetText(label);
    return category;
}

// The order of the tests matters. Read-only and live values are settled by the descriptor alone,
// so they get their own explanation even when the session carries no capability claim. Only then
// do the rights count, and a write rule not named here ends as NotPermitted.
PropertyEditState editStateFor(const TagPropertyDescriptor &d, const CapabilitySet &caps)
{
    if (d.write == QLatin1String("ReadOnly"))
        return PropertyEditState::DescribesTag;
    if (d.write == QLatin1String("TagWritePolicy"))
        return PropertyEditState::LiveValueOnly;
    if (!caps.hasCapsClaim)
        return PropertyEditState::PermissionsUnknown;
    if (d.write == QLatin1String("DesignerAccess"))
        return hasDesignerAccess(caps) ? PropertyEditState::Editable : PropertyEditState::NotPermitted;
    if (d.write == QLatin1String("KestorConfig") || d.write == QLatin1String("GatewayConfig"))
        return hasGatewayConfigRight(caps) ? PropertyEditState::Editable : PropertyEditState::NotPermitted;
    return PropertyEditState::NotPermitted;
}

// For settings known by config key rather than by descriptor. Without a capability claim the
// answer is PermissionsUnknown, so that the user is told to sign in again and not that the role
// lacks the right.
PropertyEditState editStateForConfigKey(const QString &key, const CapabilitySet &caps)
{
    if (!caps.hasCapsClaim)
        return PropertyEditState::PermissionsUnknown;
    const bool allowed = designerConfigKeys().contains(key) ? hasDesignerAccess(caps) : hasGatewayConfigRight(caps);
    return allowed ? PropertyEditState::Editable : PropertyEditState::NotPermitted;
}

// Gives an empty text for Editable, which needs no explanation.
QString editStateText(PropertyEditState state)
{
    switch (state) {
    case PropertyEditState::DescribesTag:
        return sheetText("Read-only — this describes the tag. Change it by renaming or re-sourcing the tag.");
    case PropertyEditState::NotPermitted:
        return sheetText("Your role cannot change this setting.");
    case PropertyEditState::PermissionsUnknown:
        return sheetText("Your permissions could not be read from the session. Sign in again to edit this.");
    case PropertyEditState::LiveValueOnly:
        return sheetText("Live value — written from a screen or the tag browser, not from this editor.");
    default:
        return {};
    }
}

QString notEnforcedText()
{
    return sheetText("Stored, but not acted on by the runtime yet.");
}

// Enabling depends on the edit state alone: a setting that is stored but not enforced stays
// editable and just gets a note. When both reasons apply, the tooltip has two lines. A null editor
// is ignored.
void applyEditState(QWidget *editor, PropertyEditState state, bool enforced)
{
    if (!editor)
        return;
    editor->setEnabled(state == PropertyEditState::Editable);
    QStringList lines;
    if (state != PropertyEditState::Editable)
        lines << editStateText(state);
    if (!enforced)
        lines << notEnforcedText();
    // With nothing to explain, a tooltip set elsewhere is left in place.
    if (!lines.isEmpty())
        editor->setToolTip(lines.join(QLatin1Char('\n')));
}

// Each descriptor gives a row even when the tag has no value for it; the value then shows as a
// dash. Custom properties follow after all descriptor rows. memberValues must be keyed by
// descriptor name, as splitMembers returns it.
QList<TagPropertyRow> propertyRows(const QList<TagPropertyDescriptor> &descriptors, const QJsonObject &memberValues,
                                   const QJsonObject &customValues, const CapabilitySet &caps, bool includeSource)
{
    QList<TagPropertyRow> rows;
    for (const TagPropertyDescriptor &d : descriptors) {
        if (d.category == QLatin1String("Source") && !includeSource)
            continue;
        rows << TagPropertyRow{d.name, d.category, valueDisplayText(memberValues.value(d.name)), editStateFor(d, caps), false,
                               d.enforced};
    }
    // Custom properties have no descriptor and so no write rule of their own; DesignerAccess
    // decides for all of them at once.
    const PropertyEditState customState = !caps.hasCapsClaim ? PropertyEditState::PermissionsUnknown
                                          : hasDesignerAccess(caps) ? PropertyEditState::Editable
                                                                    : PropertyEditState::NotPermitted;
    for (auto it = customValues.begin(); it != customValues.end(); ++it)
        rows << TagPropertyRow{it.key(), QStringLiteral("Custom"), valueDisplayText(it.value()), customState, true, true};
    return rows;
}

QString formatNumber(double x)
{
    // The bound is 2 to the power 53, below which a double holds each whole number exactly and
    // fits a qint64. Such values are printed as plain digits, since the 'g' format may switch to
    // an exponent.
    if (isWholeNumber(x) && std::fabs(x) < 9007199254740992.0)
        return QString::number(qint64(x));
    return shortestText(x);
}

// For reading, not for editing: a missing value shows as a dash, and an array or object as a
// notice. Neither text may be fed back through valueFromText, which would take it for a string;
// editors use valueEditText.
QString valueDisplayText(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull())
        return QString(QChar(0x2014));
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isDouble())
        return formatNumber(value.toDouble());
    if (value.isString())
        return value.toString();
    return sheetText("(unsupported value)");
}

// The counterpart of valueFromText. Null, missing, array and object values all give an empty text,
// and an empty text reads back as null.
QString valueEditText(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isDouble())
        return formatNumber(value.toDouble());
    if (value.isString())
        return value.toString();
    return {};
}

// Surrounding spaces are ignored and the words match in any letter case, so " TRUE " is true.
// Other text, such as "yes" or "2", gives an empty optional instead of false.
std::optional<bool> boolFromText(const QString &text)
{
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || t == QLatin1String("1"))
        return true;
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || t == QLatin1String("0"))
        return false;
    return std::nullopt;
}

// An empty optional means the text does not fit the type, a JSON null that the field was cleared.
// Callers must keep the two apart.
std::optional<QJsonValue> valueFromText(const QString &text, const QString &dataType)
{
    // Comes before the type tests so that a field of each type can be cleared. For a string this
    // means that an empty text gives null, not "".
    if (text.isEmpty())
        return QJsonValue(QJsonValue::Null);
    if (dataType == QLatin1String("bool")) {
        if (const auto b = boolFromText(text))
            return QJsonValue(*b);
        return std::nullopt;
    }
    if (dataType.startsWith(QLatin1String("int")) || dataType.startsWith(QLatin1String("uint"))) {
        bool ok = false;
        // The direct integer parse goes first because a detour through double would round large
        // values: 9007199254740993 would become 9007199254740992.
        const qint64 integer = text.trimmed().toLongLong(&ok);
        if (ok)
            return QJsonValue(integer);
        // Accepts whole numbers in other spellings: "1e3" gives 1000 and "5.0" gives 5, while
        // "5.5" is refused. The bound stays under the qint64 limit of about 9.22e18, beyond which
        // the cast would be undefined.
        if (const auto number = finiteNumber(text); number && isWholeNumber(*number) && std::fabs(*number) < 9.0e18)
            return QJsonValue(qint64(*number));
        return std::nullopt;
    }
    if (dataType == QLatin1String("float") || dataType == QLatin1String("double")) {
        if (const auto number = finiteNumber(text))
            return QJsonValue(*number);
        return std::nullopt;
    }
    // Strings and type names not handled above keep the text as typed, with its surrounding
    // spaces.
    return QJsonValue(text);
}

// Decided by exclusion: an empty or unfamiliar type name counts as numeric too.
bool isNumericDataType(const QString &dataType)
{
    return dataType != QLatin1String("bool") && dataType != QLatin1String("string");
}

// Turns one alarm entry into field texts. A missing or mistyped field becomes empty, except that
// priority keeps the default of AlarmSetting; an entry that is no object gives the defaults
// throughout.
AlarmSetting alarmFromJson(const QJsonObject &alarms, const QString &kind)
{
    AlarmSetting s;
    const QJsonValue entry = alarms.value(kind);
    if (!entry.isObject())
        return s;
    const QJsonObject o = entry.toObject();
    s.enabled = o.value(QStringLiteral("enabled")).toBool(false);
    const auto number = [&o](const char *key) {
        const QJsonValue v = o.value(QLatin1String(key));
        return v.isDouble() ? formatNumber(v.toDouble()) : QString();
    };
    // Delays are shown as whole numbers with the fraction cut off, so 1500.7 becomes "1500". The
    // clamp keeps the cast within qint64 for huge values.
    const auto delay = [&o](const char *key) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isDouble() || !std::isfinite(v.toDouble()))
            return QString();
        const double t = std::trunc(v.toDouble());
        return QString::number(qint64(std::clamp(t, -9.0e18, 9.0e18)));
    };
    const auto text = [&o](const char *key, const QString &fallback) {
        const QJsonValue v = o.value(QLatin1String(key));
        return v.isString() ? v.toString() : fallback;
    };
    s.setpoint = number("setpoint");
    s.deadband = number("deadband");
    s.priority = text("priority", s.priority);
    s.message = text("message", {});
    s.pipelineId = text("pipelineId", {});
    s.mode = text("mode", {});
    s.activeDelayMs = delay("activeDelayMs");
    s.clearDelayMs = delay("clearDelayMs");
    return s;
}

// Builds the alarms object from the settings alone, without regard to what was stored before;
// alarmsChange is the one that keeps stored fields. Numbers that do not parse are left out.
QJsonValue alarmsToJson(const QHash<QString, AlarmSetting> &settings)
{
    QJsonObject out;
    for (const QString &kind : alarmKinds()) {
        const auto it = settings.constFind(kind);
        if (it == settings.constEnd())
            continue;
        const AlarmSetting &s = *it;
        // A disabled alarm without a setpoint holds nothing worth storing. A disabled one with a
        // setpoint is written, so its limits survive being switched off.
        if (!s.enabled && s.setpoint.trimmed().isEmpty())
            continue;
        QJsonObject o{{QStringLiteral("enabled"), s.enabled}};
        if (const auto v = finiteNumber(s.setpoint))
            o.insert(QStringLiteral("setpoint"), *v);
        if (const auto v = finiteNumber(s.deadband); v && *v >= 0)
            o.insert(QStringLiteral("deadband"), *v);
        if (alarmPriorities().contains(s.priority))
            o.insert(QStringLiteral("priority"), s.priority);
        if (!s.message.trimmed().isEmpty())
            o.insert(QStringLiteral("message"), s.message.trimmed());
        if (!s.pipelineId.trimmed().isEmpty())
            o.insert(QStringLiteral("pipelineId"), s.pipelineId.trimmed());
        const QString mode = s.mode.trimmed();
        // The default mode is implied by the kind and not stored: "hi" with aboveSetpoint gets no
        // mode key, "hi" with equal does.
        if (alarmModes().contains(mode) && mode != defaultAlarmMode(kind))
            o.insert(QStringLiteral("mode"), mode);
        // A delay of 0 is expressed by leaving the key out, and alarmsChange follows the same
        // rule.
        if (const auto v = finiteNumber(s.activeDelayMs); v && *v > 0)
            o.insert(QStringLiteral("activeDelayMs"), *v);
        if (const auto v = finiteNumber(s.clearDelayMs); v && *v > 0)
            o.insert(QStringLiteral("clearDelayMs"), *v);
        out.insert(kind, o);
    }
    if (out.isEmpty())
        return QJsonValue(QJsonValue::Null);
    return out;
}

// Lays the user's edits over the loaded JSON. Only fields whose text differs between shown and
// edited are touched, so unknown keys and unedited values stay as loaded. With
// {"enabled":true,"setpoint":80,"x":1} and the setpoint edited to 85, the entry becomes
// {"enabled":true,"setpoint":85,"x":1}.
std::optional<QJsonValue> alarmsChange(const QJsonValue &loaded, const QHash<QString, AlarmSetting> &shown,
                                       const QHash<QString, AlarmSetting> &edited)
{
    const QJsonObject before = loaded.toObject();
    QJsonObject out = before;
    for (const QString &kind : alarmKinds()) {
        const AlarmSetting e = edited.value(kind);
        const AlarmSetting s = shown.value(kind);
        // Skipping here also protects an untouched entry that is disabled and has no setpoint from
        // the removal at the end of the loop.
        if (e == s)
            continue;
        QJsonObject o = before.value(kind).toObject();
        // Removes the key when the text is not a number or the caller's range test, passed as
        // keep, fails. Clearing a field therefore deletes its key.
        const auto number = [&o](const char *key, const QString &text, bool keep) {
            const auto v = finiteNumber(text);
            if (v && keep)
                o.insert(QLatin1String(key), *v);
            else
                o.remove(QLatin1String(key));
        };
        const auto text = [&o](const char *key, const QString &value) {
            if (value.trimmed().isEmpty())
                o.remove(QLatin1String(key));
            else
                o.insert(QLatin1String(key), value.trimmed());
        };
        if (e.enabled != s.enabled)
            o.insert(QStringLiteral("enabled"), e.enabled);
        if (e.setpoint != s.setpoint)
            number("setpoint", e.setpoint, true);
        // The fallback of -1 makes blank or malformed text fail the test, while a deadband of 0
        // passes. The delays below fall back to 0 and must be greater than 0.
        if (e.deadband != s.deadband)
            number("deadband", e.deadband, finiteNumber(e.deadband).value_or(-1) >= 0);
        if (e.activeDelayMs != s.activeDelayMs)
            number("activeDelayMs", e.activeDelayMs, finiteNumber(e.activeDelayMs).value_or(0) > 0);
        if (e.clearDelayMs != s.clearDelayMs)
            number("clearDelayMs", e.clearDelayMs, finiteNumber(e.clearDelayMs).value_or(0) > 0);
        if (e.priority != s.priority) {
            if (alarmPriorities().contains(e.priority))
                o.insert(QStringLiteral("priority"), e.priority);
            else
                o.remove(QStringLiteral("priority"));
        }
        if (e.message != s.message)
            text("message", e.message);
        if (e.pipelineId != s.pipelineId)
            text("pipelineId", e.pipelineId);
        if (e.mode != s.mode) {
            const QString mode = e.mode.trimmed();
            if (alarmModes().contains(mode) && mode != defaultAlarmMode(kind))
                o.insert(QStringLiteral("mode"), mode);
            else
                o.remove(QStringLiteral("mode"));
        }
        // The same rule as in alarmsToJson, applied after the edits: an entry that ends up
        // disabled and without a setpoint is dropped.
        if (!o.value(QStringLiteral("enabled")).toBool() && !o.contains(QStringLiteral("setpoint")))
            out.remove(kind);
        else
            out.insert(kind, o);
    }
    // Compares the results and not the texts: changing "80" to "80.0" differs as text but gives
    // the same JSON, so nothing is written.
    if (out == before)
        return std::nullopt;
    if (out.isEmpty())
        return QJsonValue(QJsonValue::Null);
    return out;
}

// Must agree with what a missing mode key stands for, because both alarm writers leave the key out
// when the mode equals this value. Kinds other than hiHi and hi give belowSetpoint.
QString defaultAlarmMode(const QString &kind)
{
    return kind == QLatin1String("hiHi") || kind == QLatin1String("hi") ? QStringLiteral("aboveSetpoint")
                                                                        : QStringLiteral("belowSetpoint");
}

bool isDiscreteAlarmMode(const QString &mode)
{
    return mode == QLatin1String("equal") || mode == QLatin1String("notEqual") || mode == QLatin1String("bitState");
}

// In bitState the setpoint field is labelled as a bit. Other modes, the empty one included, keep
// the usual label.
QString alarmSetpointLabel(const QString &mode)
{
    return mode == QLatin1String("bitState") ? QStringLiteral("Bit") : QStringLiteral("Setpoint");
}

// The JSON has no on/off flag for a check: its number being present is what switches it on.
// {"min":0} gives an enabled range check with minimum "0" and a blank maximum.
QualityChecks qualityChecksFromJson(const QJsonValue &value)
{
    QualityChecks c;
    if (!value.isObject())
        return c;
    const QJsonObject o = value.toObject();
    const auto read = [&o](const char *key, QString &text) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isDouble())
            return false;
        text = shortestText(v.toDouble());
        return true;
    };
    // Both limits are read before they are combined. Calling read inside the || would skip the
    // maximum whenever a minimum exists.
    const bool hasMin = read("min", c.minimum);
    const bool hasMax = read("max", c.maximum);
    c.rangeEnabled = hasMin || hasMax;
    c.rateEnabled = read("maxRatePerSec", c.maxRatePerSec);
    c.stuckEnabled = read("stuckAfterSec", c.stuckAfterSec);
    if (const QJsonValue alarm = o.value(QStringLiteral("alarm")); alarm.isObject()) {
        const QJsonObject a = alarm.toObject();
        const QJsonValue enabled = a.value(QStringLiteral("enabled"));
        // An alarm counts as on only if there is a check for it to watch, which matches
        // qualityChecksToJson, where an alarm is not stored alone.
        c.alarmEnabled = enabled.isBool() && enabled.toBool() && (c.rangeEnabled || c.rateEnabled || c.stuckEnabled);
        const QJsonValue priority = a.value(QStringLiteral("priority"));
        if (priority.isString() && alarmPriorities().contains(priority.toString()))
            c.alarmPriority = priority.toString();
    }
    return c;
}

// Writes just the checks that are switched on, so the number of a disabled check is not stored
// even if its field still holds text. Numbers that do not parse or fail the tests here are left
// out without a report; validateQualityChecks is what names them to the user.
QJsonValue qualityChecksToJson(const QualityChecks &c)
{
    QJsonObject o;
    if (c.rangeEnabled) {
        if (const auto v = finiteNumber(c.minimum))
            o.insert(QStringLiteral("min"), *v);
        if (const auto v = finiteNumber(c.maximum))
            o.insert(QStringLiteral("max"), *v);
    }
    if (c.rateEnabled)
        if (const auto v = finiteNumber(c.maxRatePerSec); v && *v > 0)
            o.insert(QStringLiteral("maxRatePerSec"), *v);
    // Stored as an integer, no larger than a signed 32-bit number can hold. validateQualityChecks
    // uses the same limits, and the two must move together.
    if (c.stuckEnabled)
        if (const auto v = finiteNumber(c.stuckAfterSec); v && isWholeNumber(*v) && *v >= 1 && *v <= 2147483647.0)
            o.insert(QStringLiteral("stuckAfterSec"), qint64(*v));
    // Tested before the alarm is added, so that an alarm without checks gives null and not an
    // object holding nothing else.
    if (o.isEmpty())
        return QJsonValue(QJsonValue::Null);
    if (c.alarmEnabled && alarmPriorities().contains(c.alarmPriority))
        o.insert(QStringLiteral("alarm"),
                 QJsonObject{{QStringLiteral("enabled"), true}, {QStringLiteral("priority"), c.alarmPriority}});
    return o;
}

// Returns the first problem found, or 0. The numbers are the cases of qualityCheckProblemText and
// have to be changed in both places. Fields of a disabled check are not looked at.
int validateQualityChecks(const QualityChecks &c)
{
    if (c.rangeEnabled) {
        const QString min = c.minimum.trimmed();
        const QString max = c.maximum.trimmed();
        // One limit alone is enough. Blankness is tested before parsing, so that an empty field is
        // not reported as a malformed number.
        if (min.isEmpty() && max.isEmpty())
            return 1;
        const auto lo = finiteNumber(min);
        const auto hi = finiteNumber(max);
        if (!min.isEmpty() && !lo)
            return 2;
        if (!max.isEmpty() && !hi)
            return 3;
        // Equal limits pass: 5 to 5 allows exactly one reading.
        if (lo && hi && *lo > *hi)
            return 4;
    }
    if (c.rateEnabled) {
        const auto rate = finiteNumber(c.maxRatePerSec);
        if (!rate)
            return 5;
        if (*rate <= 0)
            return 6;
    }
    if (c.stuckEnabled) {
        const auto stuck = finiteNumber(c.stuckAfterSec);
        // Wholeness is judged before the sign, so "0.5" gives 7, while "0" and "-3" give 8.
        if (!stuck || !isWholeNumber(*stuck) || *stuck > 2147483647.0)
            return 7;
        if (*stuck <= 0)
            return 8;
    }
    if (c.alarmEnabled) {
        if (!c.rangeEnabled && !c.rateEnabled && !c.stuckEnabled)
            return 9;
        if (!alarmPriorities().contains(c.alarmPriority))
            return 10;
    }
    return 0;
}

QString qualityCheckProblemText(int problem)
{
    switch (problem) {
    case 1:
        return sheetText("Enter a minimum, a maximum, or both — or switch the range check off.");
    case 2:
        return sheetText("The minimum must be a number.");
    case 3:
        return sheetText("The maximum must be a number.");
    case 4:
        return sheetText("The minimum must not be greater than the maximum — no reading could satisfy that range.");
    case 5:
        return sheetText("Enter the largest plausible change per second as a number.");
    case 6:
        return sheetText("The rate limit must be greater than 0 — 0 would flag every reading that moves at all.");
    case 7:
        return sheetText("Enter the stuck time as a whole number of seconds, no more than 2147483647.");
    case 8:
        return sheetText("The stuck time must be at least 1 second — 0 would mark the tag stuck immediately.");
    case 9:
        return sheetText("Switch on at least one check for the alarm to watch, or switch the alarm off.");
    case 10:
        return sheetText("Choose an alarm priority: diagnostic, low, medium, high or critical.");
    default:
        return {};
    }
}

// Compares parsed settings, so stored fields that the form does not show never count as a change.
// A change returns a newly built object holding the form's fields alone; unrecognisedQualityFields
// names what such an object would not carry over.
std::optional<QJsonValue> qualityChecksChange(const QJsonValue &loaded, const QualityChecks &edited)
{
    if (qualityChecksFromJson(loaded) == edited)
        return std::nullopt;
    return qualityChecksToJson(edited);
}

// Carries the user's edits over to a newer stored state. A field the user changed, judged by shown
// against edited, takes the edited value; the others follow stored. If shown had maximum "100",
// stored now has "120" and only the minimum was edited, the result keeps "120" with the new
// minimum.
QualityChecks rebasedQualityChecks(const QualityChecks &stored, const QualityChecks &shown, const QualityChecks &edited)
{
    QualityChecks out = stored;
    // Generic so that one helper serves both the flags and the texts. A new field of QualityChecks
    // needs its own call below, or the user's edit to it is lost in the merge.
    const auto take = [](auto &field, const auto &before, const auto &now) {
        if (now != before)
            field = now;
    };
    take(out.rangeEnabled, shown.rangeEnabled, edited.rangeEnabled);
    take(out.minimum, shown.minimum, edited.minimum);
    take(out.maximum, shown.maximum, edited.maximum);
    take(out.rateEnabled, shown.rateEnabled, edited.rateEnabled);
    take(out.maxRatePerSec, shown.maxRatePerSec, edited.maxRatePerSec);
    take(out.stuckEnabled, shown.stuckEnabled, edited.stuckEnabled);
    take(out.stuckAfterSec, shown.stuckAfterSec, edited.stuckAfterSec);
    take(out.alarmEnabled, shown.alarmEnabled, edited.alarmEnabled);
    take(out.alarmPriority, shown.alarmPriority, edited.alarmPriority);
    return out;
}

// Lists what qualityChecksFromJson cannot represent, with alarm fields as "alarm.name".
// {"min":"5","alarm":{"enabled":true,"note":"x"}} yields "min", because it is a string, and
// "alarm.note". A missing or null value yields nothing; any other non-object yields "quality" as a
// whole.
QStringList unrecognisedQualityFields(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull())
        return {};
    if (!value.isObject())
        return {QStringLiteral("quality")};
    QStringList out;
    const QJsonObject o = value.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        // A known key with a value that is not a number falls through to the end of the loop and
        // is listed.
        if (qualityNumberKeys().contains(it.key()) && it.value().isDouble())
            continue;
        if (it.key() == QLatin1String("alarm")) {
            if (!it.value().isObject()) {
                out << it.key();
                continue;
            }
            const QJsonObject alarm = it.value().toObject();
            for (auto a = alarm.begin(); a != alarm.end(); ++a) {
                const bool known = (a.key() == QLatin1String("enabled") && a.value().isBool())
                                   || (a.key() == QLatin1String("priority") && a.value().isString()
                                       && alarmPriorities().contains(a.value().toString()));
                if (!known)
                    out << QStringLiteral("alarm.") + a.key();
            }
            continue;
        }
        out << it.key();
    }
    return out;
}

bool isScalingProperty(const QString &name)
{
    return scalingProperties().contains(name);
}

// DeadbandMode belongs to the scaling properties that scalingConfigPatch sends, but not to the
// scale itself.
bool isScaleProperty(const QString &name)
{
    return isScalingProperty(name) && name != QLatin1String("DeadbandMode");
}

// Tells which fields matter for a scale mode, matched in any letter case. A mode not named here,
// the empty one included, leaves the flags at their defaults.
ScalingFieldUse scalingFieldUse(const QString &mode)
{
    ScalingFieldUse use;
    if (mode.compare(QLatin1String("Linear"), Qt::CaseInsensitive) == 0
        || mode.compare(QLatin1String("SquareRoot"), Qt::CaseInsensitive) == 0) {
        use.usesRange = true;
        use.usesClampMode = true;
    } else if (mode.compare(QLatin1String("ExponentialFilter"), Qt::CaseInsensitive) == 0) {
        use.usesScaleFactor = true;
    }
    return use;
}

// Collects the scaling edits that differ from the current values, under their config keys instead
// of their property names. RawLow edited from 0 to 4 with the config key rawLow gives
// {"rawLow":4}. Edits to other properties, or without a descriptor or config key, are passed over.
QJsonObject scalingConfigPatch(const QJsonObject &memberValues, const QHash<QString, QJsonValue> &edits,
                               const QList<TagPropertyDescriptor> &descriptors)
{
    QJsonObject patch;
    for (auto it = edits.begin(); it != edits.end(); ++it) {
        if (!isScalingProperty(it.key()))
            continue;
        const TagPropertyDescriptor *d = findPropertyDescriptor(descriptors, it.key());
        if (!d || d->configKey.isEmpty())
            continue;
        const QJsonValue current = memberValues.value(d->name);
        // Clearing sends null, and only if there is a value to clear; clearing an already empty
        // property adds nothing to the patch.
        const bool cleared = it.value().isUndefined() || it.value().isNull();
        if (!cleared) {
            if (it.value() != current)
                patch.insert(d->configKey, it.value());
        } else if (!current.isUndefined() && !current.isNull()) {
            patch.insert(d->configKey, QJsonValue::Null);
        }
    }
    return patch;
}

// Each pair is the label and the value behind it. The first entry has an empty value for the
// provider's default, which is why empty names are skipped below.
QList<QPair<QString, QString>> historianChoices(const QStringList &names)
{
    QList<QPair<QString, QString>> out{{QCoreApplication::translate("TagEditor", "(provider default)"), QString()}};
    // A gateway's runaway list offers a bounded part; the caller adds the tag's own past it.
    QSet<QString> seen;
    for (const QString &name : names) {
        if (seen.size() >= kMaxShownChoices)
            break;
        if (name.isEmpty() || seen.contains(name))
            continue;
        seen.insert(name);
        out << qMakePair(name, name);
    }
    return out;
}

// Lays the live flag over a copy of the config, where historyEnabledFromConfig reads it before
// anything else. A live value that is not a bool leaves the config as it is.
QJsonObject historyAsShown(QJsonObject config, const QJsonValue &liveMember)
{
    if (liveMember.isBool())
        config.insert(QStringLiteral("historyEnabled"), liveMember);
    return config;
}

// An explicit flag wins; without one, a non-empty connection means history is on.
// {"historyConnection":"A"} is on, and adding "historyEnabled":false turns it off.
bool historyEnabledFromConfig(const QJsonObject &config)
{
    const QJsonValue enabled = config.value(QStringLiteral("historyEnabled"));
    if (enabled.isBool())
        return enabled.toBool();
    const QJsonValue connection = config.value(QStringLiteral("historyConnection"));
    return connection.isString() && !connection.toString().isEmpty();
}

// Compares with the derived state, so a box that is ticked just because a connection is set does
// not cause a write.
std::optional<bool> historyEnabledChange(const QJsonObject &config, bool checked)
{
    if (checked == historyEnabledFromConfig(config))
        return std::nullopt;
    return checked;
}

// Shows whole seconds from 1 to 604800, which is seven days. Anything else appears as an empty
// field, the same text that parseHistoryMaxInterval reads as null.
QString historyMaxIntervalText(const QJsonObject &config)
{
    const QJsonValue v = config.value(QStringLiteral("historyMaxIntervalSec"));
    if (!v.isDouble())
        return {};
    const double x = v.toDouble();
    if (x <= 0 || x > 604800 || !isWholeNumber(x))
        return {};
    return QString::number(qint64(x));
}

HistoryIntervalInput parseHistoryMaxInterval(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return {true, QJsonValue(QJsonValue::Null)};
    // Allowing digits alone refuses signs, fractions and exponents, such as "-1", "1.5" and "1e3",
    // which the integer parse would not all reject.
    for (QChar c : t)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return {};
    bool ok = false;
    const qint64 seconds = t.toLongLong(&ok);
    // The ok flag catches digit strings too long for a qint64.
    if (!ok || seconds > 604800)
        return {};
    // Zero and a blank field mean the same and both give null.
    return {true, seconds == 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(seconds)};
}

// Returns the members that are new or have another value in after. A member that is gone from
// after is not reported, so removals have to be found elsewhere.
QList<QPair<QString, QJsonValue>> changedMembers(const QJsonObject &before, const QJsonObject &after)
{
    QList<QPair<QString, QJsonValue>> out;
    for (auto it = after.begin(); it != after.end(); ++it)
        if (!before.contains(it.key()) || before.value(it.key()) != it.value())
            out << qMakePair(it.key(), it.value());
    return out;
}

// Spaces and line breaks at either end are ignored for the comparison, but a real change returns
// the text untrimmed.
std::optional<QString> expressionChange(const QJsonObject &config, const QString &text)
{
    // As the editor holds it: a stored "\r\n" reads back as "\n" and is no change.
    if (ui::plainTextAsHeld(config.value(QStringLiteral("expression")).toString()).trimmed() == text.trimmed())
        return std::nullopt;
    return text;
}

// Orders the two writes so that the low limit does not meet the old high limit in between. Going
// from 0–100 to 100–200, writing EngLow first would leave 100–100 for a moment, so EngHigh goes
// first. A current high limit that is not a number is taken as 100.
QStringList engineeringRangeWriteOrder(const QJsonValue &currentEngHigh, double newEngLow)
{
    const double high = currentEngHigh.isDouble() ? currentEngHigh.toDouble() : 100.0;
    if (newEngLow == high)
        return {QStringLiteral("EngHigh"), QStringLiteral("EngLow")};
    return {QStringLiteral("EngLow"), QStringLiteral("EngHigh")};
}

// Returns the first problem found, or 0; the numbers are the cases of customNameProblemText. A
// blank name is tested before the spaces, so "  " gives 1 and "a b" gives 4.
int validateCustomPropertyName(const QString &name, const QList<TagPropertyDescriptor> &descriptors,
                               const QStringList &customKeys)
{
    if (name.trimmed().isEmpty())
        return 1;
    for (QChar c : name)
        if (c.isSpace())
            return 4;
    if (name.contains(QLatin1Char('.')))
        return 3;
    // Matches in any letter case, as splitMembers does; it would file such a member under the
    // built-in property and not among the custom ones.
    if (findPropertyDescriptor(descriptors, name))
        return 2;
    for (const QString &key : customKeys)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return 5;
    return 0;
}

QString customNameProblemText(int problem)
{
    switch (problem) {
    case 1:
        return sheetText("Enter a property name.");
    case 2:
        return sheetText("That is the name of a built-in property. A custom property with this name could never be read back.");
    case 3:
        return sheetText("A property name cannot contain '.' — it separates the tag from the property.");
    case 4:
        return sheetText("A property name cannot contain spaces.");
    case 5:
        return sheetText("This tag already has a property with that name.");
    default:
        return {};
    }
}

// "default" comes first and once, whether or not the names contain it. The others keep their
// order.
QStringList tagGroupChoices(const QStringList &names)
{
    QStringList out{QStringLiteral("default")};
    for (const QString &name : names)
        if (!name.isEmpty() && name != QLatin1String("default"))
            out << name;
    return out;
}

// An empty name stands for the default group as well. The comparison is case-sensitive, so
// "Default" is a group of its own.
bool isDefaultTagGroup(const QString &name)
{
    return name.isEmpty() || name == QLatin1String("default");
}

} // namespace ostrel::tessan
