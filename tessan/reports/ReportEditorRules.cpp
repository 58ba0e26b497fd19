/*
 * Converts between the text a report stores and the values the editor works with, and judges typed
 * input, without touching a widget. Each conversion has a forward and a backward half that must
 * agree: the tag-history parser with its writer, simpleScheduleOf() with cronOfSimpleSchedule(),
 * and each index lookup with its key lookup. The cron functions build on cronFields() and
 * wholeNumber(), so a status check and a Simple-mode match split an expression alike. Bad input is
 * answered with a default, false or an empty optional, not with an exception. The only state kept
 * between calls is constant lists and compiled patterns.
 */
#include "reports/ReportEditorRules.h"

#include "model/StoredNameFold.h"
#include "ostrel/net/GatewayReplies.h"

#include <QCoreApplication>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace ostrel::tessan {

namespace {

// A key's position here is its combo index, so a reordering changes which format an index stands
// for. The first entry is also the fallback of both lookups below.
const QStringList &formatKeys()
{
    static const QStringList keys{QStringLiteral("pdf"), QStringLiteral("csv"), QStringLiteral("html"), QStringLiteral("excel")};
    return keys;
}

const QStringList &pageSizeKeys()
{
    static const QStringList keys{QStringLiteral("letter"), QStringLiteral("a4"), QStringLiteral("legal"),
                                  QStringLiteral("tabloid")};
    return keys;
}

// The pattern comes first because toLongLong() alone would also take a sign or surrounding blanks,
// as in "+5" or " 5". A run of digits too long for qlonglong fails at the conversion. On failure
// the caller's variable keeps its old value.
bool wholeNumber(const QString &text, qlonglong *out)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (!digits.match(text).hasMatch())
        return false;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (ok && out)
        *out = value;
    return ok;
}

// Runs of blanks collapse, so "0  8 * * 1" still gives five fields. Only the space character
// separates: a tab between two fields leaves them joined, and the count falls short.
QStringList cronFields(const QString &expression)
{
    return expression.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

// Accepts three forms: a JSON object with all settings, a bare JSON array of tags, or plain text
// taken as one tag name. Blank text gives the defaults: no tags, "1h", "avg" and still readable.
TagHistoryDefinition parseTagHistoryDefinition(const QString &text)
{
    TagHistoryDefinition definition;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return definition;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
    // Text that fails to parse is an ordinary case: Line1/Temp becomes a single tag. Only a
    // leading brace marks it as a damaged definition, reported through readable instead of being
    // passed off as a tag name.
    if (error.error != QJsonParseError::NoError || doc.isNull()) {
        if (trimmed.startsWith(QLatin1Char('{')))
            definition.readable = false;
        else
            definition.tags << trimmed;
        return definition;
    }
    const auto stringsOf = [](const QJsonArray &array) {
        QStringList out;
        for (const QJsonValue &value : array)
            if (value.isString())
                out << value.toString();
        return out;
    };
    if (doc.isArray()) {
        definition.tags = stringsOf(doc.array());
        return definition;
    }
    const QJsonObject object = doc.object();
    definition.tags = stringsOf(object.value(QStringLiteral("tags")).toArray());
    definition.startParam = object.value(QStringLiteral("startParam")).toString();
    definition.endParam = object.value(QStringLiteral("endParam")).toString();
    // A missing or non-string value keeps the struct's default, so an interval of 5 written as a
    // number still reads as "1h". The two parameter names have no default and simply become empty.
    if (object.value(QStringLiteral("interval")).isString())
        definition.interval = object.value(QStringLiteral("interval")).toString();
    if (object.value(QStringLiteral("aggregate")).isString())
        definition.aggregate = object.value(QStringLiteral("aggregate")).toString();
    return definition;
}

// With one tag A and the defaults this gives {"aggregate":"avg","interval":"1h","tags":["A"]}. The
// readable flag is not written, so a definition that could not be read would come out as plain
// defaults without tags.
QString tagHistoryDefinitionToJson(const TagHistoryDefinition &definition)
{
    // QJsonObject keeps its keys sorted, which is the order the definition is written in.
    QJsonObject object{{QStringLiteral("aggregate"), definition.aggregate},
                       {QStringLiteral("interval"), definition.interval},
                       {QStringLiteral("tags"), QJsonArray::fromStringList(definition.tags)}};
    if (!definition.startParam.isEmpty())
        object.insert(QStringLiteral("startParam"), definition.startParam);
    if (!definition.endParam.isEmpty())
        object.insert(QStringLiteral("endParam"), definition.endParam);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// One whole number above zero and one lower-case unit: "15m" passes, while "0h", "1h30m" and "15M"
// do not. Digits that overflow qlonglong fail through ok.
bool isValidHistoryInterval(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]+[smhd]$"));
    if (!pattern.match(text).hasMatch())
        return false;
    bool ok = false;
    const qlonglong n = text.left(text.size() - 1).toLongLong(&ok);
    return ok && n > 0;
}

QStringList historyAggregates()
{
    return {QStringLiteral("avg"), QStringLiteral("min"), QStringLiteral("max"), QStringLiteral("first"),
            QStringLiteral("last"), QStringLiteral("count"), QStringLiteral("sum")};
}

// Each comma-separated part must be *, a number or a range, with an optional /step. For 0 to 59,
// "1-5/2,10" passes: the first part has step 2 and range 1 to 5, the second is 10. Names such as
// MON fail, since only digits count as numbers.
bool isValidCronField(const QString &field, int lowest, int highest)
{
    if (field.isEmpty())
        return false;
    const QStringList parts = field.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return false;
    for (const QString &raw : parts) {
        const QString part = raw.trimmed();
        if (part.isEmpty())
            return false;
        QString base = part;
        const qsizetype slash = part.indexOf(QLatin1Char('/'));
        if (slash >= 0) {
            qlonglong step = 0;
            if (!wholeNumber(part.mid(slash + 1), &step) || step <= 0)
                return false;
            base = part.left(slash);
        }
        if (base == QLatin1String("*"))
            continue;
        const qsizetype dash = base.indexOf(QLatin1Char('-'));
        // A dash with nothing on one side fails in wholeNumber(), and a range may not run
        // backwards: "1-5" passes, "5-1" does not.
        if (dash >= 0) {
            qlonglong start = 0, end = 0;
            if (!wholeNumber(base.left(dash), &start) || !wholeNumber(base.mid(dash + 1), &end))
                return false;
            if (!(lowest <= start && start <= end && end <= highest))
                return false;
            continue;
        }
        qlonglong value = 0;
        if (!wholeNumber(base, &value) || value < lowest || value > highest)
            return false;
    }
    return true;
}

QString cronStatusText(const QString &expression, bool *valid)
{
    const QStringList fields = cronFields(expression);
    // Cleared before the checks so that each early return reports invalid. A blank expression is
    // also not valid, but its empty text tells it apart from a wrong one.
    if (valid)
        *valid = false;
    if (fields.isEmpty())
        return {};
    if (fields.size() != 5)
        return QStringLiteral("Invalid format — expected 5 fields: min  hour  day  month  weekday");
    // Bounds follow the field order: "0 24 * * *" fails at the second field because 24 is above
    // 23.
    static const int ranges[5][2] = {{0, 59}, {0, 23}, {1, 31}, {1, 12}, {0, 7}};
    for (int i = 0; i < 5; ++i)
        if (!isValidCronField(fields.at(i), ranges[i][0], ranges[i][1]))
            return QStringLiteral("Invalid — a field is out of range (min 0-59, hour 0-23, day 1-31, month 1-12, weekday 0-7)");
    if (valid)
        *valid = true;
    return QStringLiteral("Valid");
}

// The positions are the frequency numbers that simpleScheduleOf() returns and
// cronOfSimpleSchedule() switches on, so all three change together.
QStringList scheduleFrequencies()
{
    return {QStringLiteral("Daily"),          QStringLiteral("Weekly – Monday"), QStringLiteral("Weekly – Friday"),
            QStringLiteral("Monthly (1st)"), QStringLiteral("Every 15 min"),    QStringLiteral("Every hour")};
}

// Minute and hour are compared as numbers, the other fields as text. "00 08 * * 1" is therefore
// Monday at 08:00, while "0 8 * * 1-5" and "0 8 * * 01" give nothing.
std::optional<SimpleSchedule> simpleScheduleOf(const QString &cron)
{
    const QStringList f = cronFields(cron);
    if (f.size() != 5)
        return std::nullopt;
    // The two repeating forms are matched before the clock time is read, because their asterisks
    // would fail wholeNumber(). They carry no time.
    if (f == QStringList{"*/15", "*", "*", "*", "*"})
        return SimpleSchedule{4, std::nullopt};
    if (f == QStringList{"0", "*", "*", "*", "*"})
        return SimpleSchedule{5, std::nullopt};
    qlonglong minute = 0, hour = 0;
    if (!wholeNumber(f.at(0), &minute) || !wholeNumber(f.at(1), &hour) || f.at(3) != QLatin1String("*"))
        return std::nullopt;
    // A recognised form with a clock time out of range needs the Advanced mode to show it.
    if (minute > 59 || hour > 23)
        return std::nullopt;
    const QTime time{int(hour), int(minute)};
    if (f.at(2) == QLatin1String("*") && f.at(4) == QLatin1String("*"))
        return SimpleSchedule{0, time};
    if (f.at(2) == QLatin1String("*") && f.at(4) == QLatin1String("1"))
        return SimpleSchedule{1, time};
    if (f.at(2) == QLatin1String("*") && f.at(4) == QLatin1String("5"))
        return SimpleSchedule{2, time};
    if (f.at(2) == QLatin1String("1") && f.at(4) == QLatin1String("*"))
        return SimpleSchedule{3, time};
    return std::nullopt;
}

// Numbers are written without leading zeros: frequency 1 at 08:05 gives "5 8 * * 1". Frequencies 4
// and 5 ignore the time, and an unknown index, such as a combo's -1, is written as Daily. The
// other forms need a valid time, since an invalid QTime reports -1 for both parts.
QString cronOfSimpleSchedule(int frequency, const QTime &time)
{
    const QString m = QString::number(time.minute());
    const QString h = QString::number(time.hour());
    switch (frequency) {
    case 0: return QStringLiteral("%1 %2 * * *").arg(m, h);
    case 1: return QStringLiteral("%1 %2 * * 1").arg(m, h);
    case 2: return QStringLiteral("%1 %2 * * 5").arg(m, h);
    case 3: return QStringLiteral("%1 %2 1 * *").arg(m, h);
    case 4: return QStringLiteral("*/15 * * * *");
    case 5: return QStringLiteral("0 * * * *");
    default: return QStringLiteral("%1 %2 * * *").arg(m, h);
    }
}

QString reportFormatForIndex(int index)
{
    return index >= 0 && index < formatKeys().size() ? formatKeys().at(index) : QStringLiteral("pdf");
}

int reportFormatIndex(const QString &key)
{
    // indexOf() gives -1 for an unknown key, which the maximum turns into 0. The match is
    // case-sensitive.
    return std::max<qsizetype>(0, formatKeys().indexOf(key));
}

QString reportPageSizeForIndex(int index)
{
    return index >= 0 && index < pageSizeKeys().size() ? pageSizeKeys().at(index) : QStringLiteral("letter");
}

int reportPageSizeIndex(const QString &key)
{
    return std::max<qsizetype>(0, pageSizeKeys().indexOf(key));
}

bool reportNamesClash(const QString &a, const QString &b)
{
    // Qt's fold misses letters the gateway folds ("İ"), and the gateway folds folders too.
    return storedNamesClash(a, b) || a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isValidEmailAddress(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    if (!pattern.match(text).hasMatch())
        return false;
    // The gateway's mail sender refuses the whole mail for one address with any of these (a
    // no-break space pasted in, a letter outside ASCII, a list separator): no one would get it.
    for (const QChar c : text)
        if (c.unicode() < 0x21 || c.unicode() > 0x7E || QStringView(u"<>,;\"()").contains(c))
            return false;
    return true;
}

QString refusedPicturesList(const QHash<QString, QString> &refused)
{
    constexpr int kShown = 10;
    QStringList lines;
    for (auto it = refused.cbegin(); it != refused.cend(); ++it)
        lines << QStringLiteral("%1: %2").arg(it.key(), it.value());
    // A QHash has no stable order, so all lines are gathered and sorted before the first ten are
    // taken.
    lines.sort();
    // One reason alone may fill a box: the few shown keep to one box together.
    QString listed = kestornet::shownReplyText(lines.mid(0, kShown).join(QLatin1Char('\n')));
    // Added after the shortening so that the count stays whole: 12 refusals list ten and end with
    // "…and 2 more".
    if (lines.size() > kShown)
        listed += QLatin1Char('\n') + QCoreApplication::translate("ReportEditorWidget", "…and %1 more").arg(lines.size() - kShown);
    return listed;
}

} // namespace ostrel::tessan
