/*
 * Turns live values and the gateway's transform answers into preview text, and scans patterns and
 * expressions for mistakes that can be found without asking the gateway. The functions keep no
 * state between calls apart from compiled regular expressions, so they need no set order. For an
 * expression, the two reference finders return the bare keys that substituteReferences then swaps
 * for literals, such as those formatTagValueText makes. storedFieldText and keptOrText belong
 * together: the second decides whether a field was edited by comparing its text with what the
 * first produces. The checks return an empty string when they have nothing to report.
 */
#include "bindings/BindingTexts.h"

#include "clients/TagWebSocketClient.h"
#include "ostrel/net/GatewayReplies.h"
#include "ostrel/net/TextCut.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace ostrel::tessan {

namespace {

// A text value of megabytes laid out as one line holds the designer: the preview shows its start.
constexpr qsizetype kShownValueChars = 2000;

// Covers both an absent JSON member, which becomes an invalid variant, and an explicit JSON null,
// which becomes a nullptr variant. An empty or null QString is still text here and is not treated
// as null.
bool isNullValue(const QVariant &value)
{
    return !value.isValid() || value.typeId() == QMetaType::Nullptr;
}

bool isFloating(const QVariant &value)
{
    return value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float;
}

bool isInteger(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

// The fewest significant digits that read back as exactly x, plain or with an exponent.
QString shortestExact(double x)
{
    // The shortest form of a double needs at most 24 characters, so the conversion cannot run out
    // of room. to_chars writes no terminator, which is why the length comes from result.ptr.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, x);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

// Looks the text up under the dialog's translation context, because these free functions have no
// tr() of their own.
QString previewTr(const char *text)
{
    return QCoreApplication::translate("BindingManagerDialog", text);
}

} // namespace

QString formatPreviewNumber(double x)
{
    if (std::isnan(x))
        return QStringLiteral("NaN");
    if (std::isinf(x))
        return x > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // The bound keeps the cast inside the range of qint64 and the digits exact: 42.0 prints as 42,
    // while 1e15 goes on to the steps below. NaN and the infinities must have been handled before
    // this cast.
    if (std::trunc(x) == x && std::fabs(x) < 1e15)
        return QString::number(static_cast<qint64>(x));
    QString text;
    if (formatShortFloat(x, text))
        return text;
    return shortestExact(x);
}

// The type tests run from special to general, and whatever is left, integers included, uses the
// variant's own text. A list or map gives an empty string, since the preview has no one-line form
// for it.
QString formatPreviewValue(const QVariant &value)
{
    if (isNullValue(value))
        return QStringLiteral("null");
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // The closing quote is added after the cut, so a shortened text still ends in a quote. Quotes
    // inside the text are not escaped, as this is for reading and not for parsing.
    if (value.typeId() == QMetaType::QString)
        return QLatin1Char('"') + cutWithEllipsis(value.toString(), kShownValueChars) + QLatin1Char('"');
    if (isFloating(value))
        return formatPreviewNumber(value.toDouble());
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QVariantMap)
        return {};
    return value.toString();
}

// Unlike the preview text, this result is put into an expression, so strings are escaped and never
// shortened, and a number keeps the digits needed to read it back.
QString formatTagValueText(const QVariant &value)
{
    if (isNullValue(value))
        return QStringLiteral("null");
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (isInteger(value))
        return value.toString();
    if (isFloating(value)) {
        double x = value.toDouble();
        QString shortText;
        // When a short form exists, its value replaces x, so the digits that come from widening a
        // 32-bit float to double do not reach the expression.
        if (formatShortFloat(x, shortText))
            x = shortText.toDouble();
        const bool negative = std::signbit(x);
        const QString sign = negative ? QStringLiteral("-") : QString();
        if (std::isinf(x))
            return sign + QStringLiteral("inf");
        if (std::isnan(x)) {
            // In an IEEE double, bit 51 marks a quiet NaN and the 51 bits below it are the
            // payload. For example, 0xFFF8000000000000 is negative and quiet with payload 0 and
            // gives -nan(ind), while 0x7FF8000000000000 gives nan.
            const auto bits = std::bit_cast<std::uint64_t>(x);
            const bool quiet = bits & (std::uint64_t(1) << 51);
            const std::uint64_t payload = bits & ((std::uint64_t(1) << 51) - 1);
            if (!quiet)
                return sign + QStringLiteral("nan(snan)");
            if (negative && payload == 0)
                return QStringLiteral("-nan(ind)");
            return sign + QStringLiteral("nan");
        }
        return shortestExact(x);
    }
    // A QJsonDocument holds an array or an object at its root, so the text is wrapped in an array
    // to get JSON escaping and the two brackets are then cut off: ["a\"b"] becomes "a\"b".
    const QByteArray json = QJsonDocument(QJsonArray{value.toString()}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

QString firstStepError(const QJsonObject &answer)
{
    const QJsonArray steps = answer.value(QStringLiteral("steps")).toArray();
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QJsonObject step = steps.at(i).toObject();
        // A step without an "ok" member counts as successful. The step number is filled in before
        // the error text, so a %1 or %2 inside the error is left as it is.
        if (!step.value(QStringLiteral("ok")).toBool(true))
            return QStringLiteral("Step T%1: %2")
                .arg(i + 1)
                .arg(kestornet::shownReplyText(step.value(QStringLiteral("error")).toString()));
    }
    return {};
}

QString formatTransformPreview(const QJsonObject &answer)
{
    QStringList lines{QStringLiteral("Raw: %1").arg(formatPreviewValue(answer.value(QStringLiteral("raw")).toVariant()))};
    const QJsonArray steps = answer.value(QStringLiteral("steps")).toArray();
    // Holds the zero-based index of the first failed step, or -1. Later steps still get their
    // lines, but only the first failure is named in the Final line.
    qsizetype failed = -1;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QJsonObject step = steps.at(i).toObject();
        QString type = step.value(QStringLiteral("type")).toString();
        if (!type.isEmpty())
            type[0] = type.at(0).toUpper();
        // The type and the value go in through one arg call, so a placeholder such as %3 inside
        // the type cannot be replaced by the value. A missing value prints as null.
        QString line = QStringLiteral("T%1 (%2): %3")
                           .arg(i + 1)
                           .arg(type, formatPreviewValue(step.value(QStringLiteral("value")).toVariant()));
        if (!step.value(QStringLiteral("ok")).toBool(true)) {
            line += QStringLiteral("   [ERROR] %1").arg(kestornet::shownReplyText(step.value(QStringLiteral("error")).toString()));
            if (failed < 0)
                failed = i;
        }
        lines << line;
    }
    if (failed >= 0)
        lines << QStringLiteral("Final: (no value - step T%1 failed)").arg(failed + 1);
    else
        lines << QStringLiteral("Final: %1").arg(formatPreviewValue(answer.value(QStringLiteral("final")).toVariant()));
    const QString warning = answer.value(QStringLiteral("warning")).toString();
    if (!warning.isEmpty())
        lines << QStringLiteral("Warning: %1").arg(warning);
    return lines.join(QLatin1Char('\n'));
}

// Scans the pattern once, collecting flags, and then returns a single warning by priority. For "0
// kg 0" the space sets textAfterNumber and the second 0 sets numberAfterText, so the last check
// reports it; "0.00 kg" passes.
QString patternWarning(const QString &pattern)
{
    if (pattern.trimmed().isEmpty())
        return {};
    int quotes = 0;
    bool inQuote = false, placeholder = false, dateLetter = false, inNumber = false;
    bool textAfterNumber = false, numberAfterText = false;
    int percent = 0, perMille = 0;
    QChar bad;
    bool hasBad = false;
    const QString dateLetters = QStringLiteral("yMdHhmsSaE");
    const QString badChars = QStringLiteral("{}[]\\");
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        // A doubled quote flips the state twice and leaves it as it was, with an even count. An
        // odd count at the end therefore means a quote is still open.
        if (c == QLatin1Char('\'')) {
            ++quotes;
            inQuote = !inQuote;
            continue;
        }
        if (inQuote)
            continue;
        // A semicolon starts the next subpattern, which has its own number part, so "0 kg;0" is
        // not reported as digits after text.
        if (c == QLatin1Char(';')) {
            textAfterNumber = false;
            inNumber = false;
            continue;
        }
        if (c == QLatin1Char('0') || c == QLatin1Char('#')) {
            placeholder = true;
            inNumber = true;
            if (textAfterNumber)
                numberAfterText = true;
            continue;
        }
        if (c == QLatin1Char(',') || c == QLatin1Char('.'))
            continue;
        if (inNumber) {
            // An E directly followed by zeros is an exponent, as in 0.00E00. The zeros are
            // consumed here so that E counts neither as a date letter nor as text after the
            // number.
            if (c == QLatin1Char('E') && !textAfterNumber && i + 1 < pattern.size() && pattern.at(i + 1) == QLatin1Char('0')) {
                while (i + 1 < pattern.size() && pattern.at(i + 1) == QLatin1Char('0'))
                    ++i;
                continue;
            }
            textAfterNumber = true;
        }
        if (c == QLatin1Char('%'))
            ++percent;
        else if (c == QChar(0x2030))
            ++perMille;
        else if (dateLetters.contains(c))
            dateLetter = true;
        else if (!hasBad && badChars.contains(c)) {
            bad = c;
            hasBad = true;
        }
    }
    // This comes first because an open quote hides the rest of the pattern: for "'0" the
    // placeholder check would otherwise complain about a 0 that is there.
    if (quotes % 2 != 0)
        return previewTr("A ' quote is never closed. Text inside ' ' prints as written.");
    if (!placeholder && !dateLetter)
        return previewTr("No digit placeholder: use 0 or # for a number (#,##0.00) or date letters (yyyy-MM-dd).");
    if (percent >= 2)
        return previewTr("Only one % is a format symbol (it multiplies by 100); the others print as plain text.");
    if (percent >= 1 && perMille >= 1)
        return previewTr("% and ‰ together: only one of them scales the value.");
    if (hasBad)
        return previewTr("'%1' is not a format symbol and prints as plain text. Quote text with ' ' or remove it.").arg(bad);
    if (numberAfterText)
        return previewTr("A 0 or # after text prints as text. Put every digit placeholder together.");
    return {};
}

QString textPosition(const QString &text, qsizetype index)
{
    if (!text.contains(QLatin1Char('\n')))
        return QStringLiteral("column %1").arg(index + 1);
    const QStringView before = QStringView(text).left(index);
    const qsizetype line = 1 + before.count(QLatin1Char('\n'));
    const qsizetype lastBreak = before.lastIndexOf(QLatin1Char('\n'));
    return QStringLiteral("line %1, column %2").arg(line).arg(index - (lastBreak + 1) + 1);
}

QString checkBraces(const QString &expression)
{
    // A stack of the positions of open braces. For "{a {b}" the closing brace removes position 3
    // and position 0 remains, so the error names the outermost unclosed brace, at column 1.
    QList<qsizetype> open;
    QChar quote;
    for (qsizetype i = 0; i < expression.size(); ++i) {
        const QChar c = expression.at(i);
        if (!quote.isNull()) {
            // Inside quotes a backslash hides the next character, so an escaped quote does not end
            // the text.
            if (c == QLatin1Char('\\'))
                ++i;
            else if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\''))
            quote = c;
        else if (c == QLatin1Char('{'))
            open << i;
        else if (c == QLatin1Char('}')) {
            if (open.isEmpty())
                return QStringLiteral("Unexpected } at %1: there is no { to close.").arg(textPosition(expression, i));
            open.removeLast();
        }
    }
    if (!open.isEmpty())
        return QStringLiteral("Missing closing } for the { at %1.").arg(textPosition(expression, open.first()));
    return {};
}

QStringList tagReferencesIn(const QString &expression)
{
    static const QRegularExpression braces(QStringLiteral(R"(\{(\[[^{}]*)\})"));
    // The raw string needs its own delimiter because the pattern itself contains a parenthesis
    // followed by a quote. The word boundary keeps a name like mytag( from matching.
    static const QRegularExpression calls(QStringLiteral(R"re(\btag\(\s*(?:"([^"]*)"|'([^']*)')\s*\))re"));
    QStringList out;
    const auto add = [&out](const QString &text) {
        if (!text.isEmpty() && !out.contains(text))
            out << text;
    };
    // All brace references are added before the tag() ones, so the order is that of the text
    // within each group and not across both.
    for (const QRegularExpressionMatch &m : braces.globalMatch(expression))
        add(m.captured(1));
    for (const QRegularExpressionMatch &m : calls.globalMatch(expression))
        add(m.captured(1).isEmpty() ? m.captured(2) : m.captured(1));
    return out;
}

QStringList componentReferencesIn(const QString &expression)
{
    // A dot with text on both sides is required and brackets are excluded, so {Tank.level} matches
    // and a tag reference like {[P]a.b} does not.
    static const QRegularExpression refs(QStringLiteral(R"(\{([^{}\[\]]+\.[^{}\[\]]+)\})"));
    QStringList out;
    for (const QRegularExpressionMatch &m : refs.globalMatch(expression))
        if (!out.contains(m.captured(1)))
            out << m.captured(1);
    return out;
}

// Works on its own copy of the expression. With the pair [P]a and 5, "{[P]a} + tag('[P]a')"
// becomes "5 + 5".
QString substituteReferences(QString expression, const QList<QPair<QString, QString>> &literals)
{
    for (const auto &[reference, literal] : literals) {
        expression.replace(QLatin1Char('{') + reference + QLatin1Char('}'), literal);
        expression.replace(QStringLiteral("tag(\"") + reference + QStringLiteral("\")"), literal);
        expression.replace(QStringLiteral("tag('") + reference + QStringLiteral("')"), literal);
    }
    return expression;
}

HistoryFailure diagnoseHistoryFailure(const QString &path, const QStringList &paths)
{
    const auto providerOf = [](const QString &text) {
        if (!text.startsWith(QLatin1Char('[')))
            return QString();
        // The bracket must close at index 2 or later, so "[]x" and an unclosed "[x" both count as
        // having no provider. For "[ab]x" the bracket closes at 3 and the two characters after the
        // first are taken.
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        return close >= 2 ? text.mid(1, close - 1) : QString();
    };
    QStringList providers;
    for (const QString &entry : paths) {
        const QString provider = providerOf(entry);
        if (!provider.isEmpty() && !providers.contains(provider))
            providers << provider;
    }
    const QString provider = providerOf(path);
    // The provider is called unknown only when the listed paths name at least one other provider;
    // a list without providers proves nothing about this one.
    if (!provider.isEmpty() && !providers.isEmpty() && !providers.contains(provider))
        return {HistoryFailureKind::UnknownProvider,
                QStringLiteral("Unknown provider [%1]. This gateway has: %2.").arg(provider, providers.join(QStringLiteral(", ")))};
    // The caller already knows the read failed, so a path that is in the list exists and is
    // reported as lacking history.
    if (paths.contains(path))
        return {HistoryFailureKind::NotHistorized,
                QStringLiteral("%1 is not historized. Turn on history for this tag to query it.").arg(path)};
    return {HistoryFailureKind::TagNotFound, QStringLiteral("Tag not found on the gateway: %1").arg(path)};
}

QString storedFieldText(const QVariant &stored)
{
    switch (stored.typeId()) {
    case QMetaType::Nullptr:
        return {};
    case QMetaType::QVariantMap:
    case QMetaType::QVariantList:
        return QString::fromUtf8(QJsonDocument::fromVariant(stored).toJson(QJsonDocument::Compact));
    default:
        return stored.toString();
    }
}

QVariant keptOrText(const QVariant &stored, const QString &text)
{
    // A stored number 5 stays a number while the field shows "5" and becomes the text "6" once
    // that is typed. A stored null stays null while the field is blank.
    return stored.isValid() && text == storedFieldText(stored) ? stored : QVariant(text);
}

QString withIndefiniteArticle(const QString &text)
{
    const QChar first = text.isEmpty() ? QChar() : text.at(0).toUpper();
    const bool vowel = first == QLatin1Char('A') || first == QLatin1Char('E') || first == QLatin1Char('I')
                       || first == QLatin1Char('O') || first == QLatin1Char('U');
    return (vowel ? QStringLiteral("an ") : QStringLiteral("a ")) + text;
}

} // namespace ostrel::tessan
