/*
 * Looks up script records in the page model and turns a record's stored interval into something a
 * trigger editor can show. findScriptRecord picks one record by name. The two interval functions
 * then read the same field: storedIntervalSeconds yields a usable number, and storedIntervalNotice
 * yields the words to show beside it. Both sort values with isNumberVariant, so they agree on what
 * counts as a number. No state is kept between calls.
 */
#include "scripting/ScriptRecords.h"

#include "ostrel/net/TextCut.h"

#include <QLocale>

#include <algorithm>
#include <QMetaType>
#include <QVariantList>

#include <cmath>

namespace ostrel::tessan {

namespace {

// Tests the type held, not whether it converts: QVariant would turn the text "30" into 30, but
// here that text is no number, and neither is a bool.
bool isNumberVariant(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

} // namespace

QString scriptArrayKey(bool isProject)
{
    return isProject ? QStringLiteral("projectScripts") : QStringLiteral("scripts");
}

QString scriptLabel(bool isProject, bool capitalised)
{
    if (capitalised)
        return isProject ? QStringLiteral("Project script") : QStringLiteral("Script");
    return isProject ? QStringLiteral("project script") : QStringLiteral("script");
}

QVariantMap findScriptRecord(const QVariantMap &pageModel, bool isProject, const QString &name)
{
    // A model without the array gives an empty list, so the result is the same empty map as for an
    // unknown name.
    for (const QVariant &entry : pageModel.value(scriptArrayKey(isProject)).toList()) {
        const QVariantMap record = entry.toMap();
        if (record.value(QStringLiteral("name")).toString() == name)
            return record;
    }
    return {};
}

bool isNodeScriptRecord(const QVariantMap &record)
{
    return record.value(QStringLiteral("kind")).toString() == QLatin1String("node");
}

qint32 storedIntervalSeconds(const QVariantMap &record)
{
    const QVariant value = record.value(QStringLiteral("intervalSeconds"));
    if (!value.isValid() || value.isNull() || !isNumberVariant(value))
        return kDefaultIntervalSeconds;
    const double seconds = value.toDouble();
    // Written as a negation so that NaN, which is not greater than 0, also takes the default, as 0
    // and negative values do.
    if (!(seconds > 0))
        return kDefaultIntervalSeconds;
    // Rounding comes before the clamp: 0.4 rounds to 0 and is raised to 1, while 2.5 becomes 3.
    // The clamp also keeps the cast within the range of qint32.
    const double rounded = std::round(seconds);
    return static_cast<qint32>(std::clamp(rounded, 1.0, double(kMaxIntervalSeconds)));
}

namespace {

// A hand-edited value is quoted in a word-wrapped label: enough of it to recognise.
constexpr qsizetype kQuotedIntervalChars = 80;

} // namespace

QString storedIntervalNotice(const QVariantMap &record)
{
    const QVariant value = record.value(QStringLiteral("intervalSeconds"));
    if (!value.isValid() || value.isNull())
        return {};
    if (isNumberVariant(value) && value.toDouble() > 0) {
        const double seconds = value.toDouble();
        // 5.0 equals its floor and needs no notice; 2.5 does not and goes on to the message.
        if (seconds == std::floor(seconds))
            return {};
        return QStringLiteral("The stored interval is %1 s. This field holds whole seconds, so changing it here "
                              "rounds it to a whole number.")
            .arg(QString::number(seconds, 'g', QLocale::FloatingPointShortest));
    }
    if (value.typeId() == QMetaType::QString)
        return QStringLiteral("The stored interval is text (\"%1\"), not a number, so the gateway skips this script. "
                              "Set an interval to fix it.")
            .arg(cutWithEllipsis(value.toString(), kQuotedIntervalChars));
    return QStringLiteral("The stored interval (%1) is not a positive number, so the gateway skips this script. Set "
                          "an interval to fix it.")
        .arg(cutWithEllipsis(value.toString(), kQuotedIntervalChars));
}

} // namespace ostrel::tessan
