/*
 * Turns the binding texts of a report into display text, colours and numbers. A binding starting
 * with "=" is an expression, evaluated by BindingParser while it reads; other text is a template
 * whose {param.…} and {ds.…} tokens are replaced by interpolate(). Both ask paramValue() and
 * dataSourceValue(), and an expression data source leads back into the parser or the template, one
 * level deeper. A depth cap and a read budget, renewed for each binding by resolveText(), keep
 * looping sources from running on. Failures give null, which displays as empty text, and
 * findDataSourceCycle() can find loops beforehand without evaluating anything.
 */
#include "reports/ReportBindingEngine.h"

#include "model/ReportDefinition.h"

#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <vector>

namespace ostrel::tessan {

namespace {

// Counts expression sources read through one another: eight in a chain are evaluated, the ninth
// reads as null.
constexpr int kMaxDepth = 8;
// Nested parentheses, calls and unary minus beyond this read as null: the text comes from a file.
constexpr int kMaxNesting = 200;
// The depth cap alone doesn't bound the work, because sources may branch: ten references in each
// of eight levels would make 10^8 reads. This is the total of expression source reads for one
// binding.
constexpr int kReadBudget = 10000;
constexpr int kMaxDecimals = 99;

QString logName(const QString &name)
{
    // QDebug's quoting escapes control characters; the name comes from a file.
    QString out;
    QDebug(&out).nospace() << name.left(80);
    return out;
}

bool strictNumber(const QString &text, double *out)
{
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace())
        return false;
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (ok && out)
        *out = value;
    return ok;
}

bool isDouble(const QVariant &v)
{
    return v.metaType().id() == QMetaType::Double || v.metaType().id() == QMetaType::Float;
}

// Text that reads as a number counts as one, so "12" from a parameter can be calculated with.
// Booleans display as "true" or "false" and null as empty text, so none of them is a number.
bool numberOf(const QVariant &v, double *out)
{
    if (isDouble(v)) {
        *out = v.toDouble();
        return true;
    }
    return strictNumber(ReportBindingEngine::displayString(v), out);
}

// Numbers are false only next to zero. For text just the empty string, "0" and "false" in any case
// are false, so the quoted text "0.0" is true while the number 0.0 is false.
bool truthOf(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return false;
    if (v.metaType().id() == QMetaType::Bool)
        return v.toBool();
    if (isDouble(v))
        return std::fabs(v.toDouble()) > 1e-12;
    const QString text = ReportBindingEngine::displayString(v);
    return !(text.isEmpty() || text == QLatin1String("0") || text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
}

// Builds the value digit by digit: "ff" gives 15 * 16 + 15 = 255. Returns -1 when a character is
// no hex digit, which no valid pair can give.
int hexPair(QStringView pair)
{
    int value = 0;
    for (QChar c : pair) {
        const int digit = c.isDigit() ? c.unicode() - '0'
                          : (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ? c.unicode() - 'a' + 10
                          : (c >= QLatin1Char('A') && c <= QLatin1Char('F')) ? c.unicode() - 'A' + 10
                                                                               : -1;
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// Keys are lower case, so look names up in lower case. "none" and "transparent" are valid colours
// with alpha 0, not a missing colour that would bring in the fallback.
const QHash<QString, QColor> &namedColors()
{
    static const QHash<QString, QColor> table{
        {QStringLiteral("black"), QColor(0, 0, 0)},          {QStringLiteral("white"), QColor(255, 255, 255)},
        {QStringLiteral("red"), QColor(255, 0, 0)},          {QStringLiteral("green"), QColor(0, 128, 0)},
        {QStringLiteral("blue"), QColor(0, 0, 255)},         {QStringLiteral("yellow"), QColor(255, 255, 0)},
        {QStringLiteral("cyan"), QColor(0, 255, 255)},       {QStringLiteral("magenta"), QColor(255, 0, 255)},
        {QStringLiteral("orange"), QColor(255, 165, 0)},     {QStringLiteral("purple"), QColor(128, 0, 128)},
        {QStringLiteral("gray"), QColor(128, 128, 128)},     {QStringLiteral("grey"), QColor(128, 128, 128)},
        {QStringLiteral("lightgray"), QColor(211, 211, 211)}, {QStringLiteral("darkgray"), QColor(169, 169, 169)},
        {QStringLiteral("none"), QColor(0, 0, 0, 0)},        {QStringLiteral("transparent"), QColor(0, 0, 0, 0)},
    };
    return table;
}

bool isIdentStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}

bool isIdentPart(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

} // namespace

// Reads and evaluates at once: one pass over the text, no tree.
struct BindingParser {
    const ReportBindingEngine &engine;
    QString text;
    // Set to 1 by the callers, to step over the leading "=".
    int pos = 0;
    // How many expression sources lie above this text; ds() passes it on so the cap holds across
    // parsers.
    int depth = 0;
    // Starts at 0 in each parser, so the nesting limit applies to one text, not to the chain of
    // sources.
    int nesting = 0;

    bool atEnd() const { return pos >= text.size(); }
    // A null QChar at the end matches none of the operators, so callers can compare without
    // testing for the end first.
    QChar peek() const { return atEnd() ? QChar() : text.at(pos); }
    void skipBlanks()
    {
        while (!atEnd() && text.at(pos).isSpace())
            ++pos;
    }

    // Works from left to right, and "+" joins as text as soon as one side is no number: 1 + 2 +
    // "a" gives "3a", but "a" + 1 + 2 gives "a12". A null side joins as empty text.
    QVariant sum()
    {
        QVariant left = product();
        for (;;) {
            skipBlanks();
            const QChar op = peek();
            if (op != QLatin1Char('+') && op != QLatin1Char('-'))
                return left;
            ++pos;
            const QVariant right = product();
            double a = 0, b = 0;
            const bool numbers = numberOf(left, &a) && numberOf(right, &b);
            if (op == QLatin1Char('+'))
                left = numbers ? QVariant(a + b)
                               : QVariant(ReportBindingEngine::displayString(left) + ReportBindingEngine::displayString(right));
            else
                left = numbers ? QVariant(a - b) : QVariant();
        }
    }

    // Binds tighter than sum() because sum() takes its operands from here. An operand that is no
    // number makes the result null, and so does everything multiplied onto it afterwards.
    QVariant product()
    {
        QVariant left = unary();
        for (;;) {
            skipBlanks();
            const QChar op = peek();
            if (op != QLatin1Char('*') && op != QLatin1Char('/'))
                return left;
            ++pos;
            const QVariant right = unary();
            double a = 0, b = 0;
            if (!numberOf(left, &a) || !numberOf(right, &b))
                left = QVariant();
            else if (op == QLatin1Char('*'))
                left = a * b;
            else
                left = std::fabs(b) <= 1e-12 ? QVariant() : QVariant(a / b);
        }
    }

    QVariant unary()
    {
        skipBlanks();
        if (peek() == QLatin1Char('-')) {
            ++pos;
            const QVariant value = primary();
            double n = 0;
            return numberOf(value, &n) ? QVariant(-n) : QVariant();
        }
        return primary();
    }

    // Away from the end of the text each path moves `pos` forward by at least one character. The
    // argument loop in call() depends on that to finish, so a new branch must keep to it.
    QVariant primary()
    {
        skipBlanks();
        if (atEnd())
            return {};
        const QChar c = peek();
        if (nesting >= kMaxNesting) {
            // Skips a character even at the nesting limit, so the loops above still advance.
            ++pos;
            return {};
        }
        if (c == QLatin1Char('(')) {
            ++pos;
            ++nesting;
            const QVariant value = sum();
            --nesting;
            skipBlanks();
            // A missing closing parenthesis is tolerated; the value read so far stands.
            if (peek() == QLatin1Char(')'))
                ++pos;
            return value;
        }
        if (c == QLatin1Char('"'))
            return literal();
        if (c.isDigit() || c == QLatin1Char('.')) {
            const int start = pos;
            while (!atEnd() && (text.at(pos).isDigit() || text.at(pos) == QLatin1Char('.')))
                ++pos;
            const QString run = text.mid(start, pos - start);
            double value = 0;
            // A run such as 1.2.3 is no number and is kept as text.
            return strictNumber(run, &value) ? QVariant(value) : QVariant(run);
        }
        if (isIdentStart(c)) {
            const int start = pos;
            while (!atEnd() && isIdentPart(text.at(pos)))
                ++pos;
            const QString name = text.mid(start, pos - start);
            skipBlanks();
            if (peek() == QLatin1Char('(')) {
                ++pos;
                ++nesting;
                const QVariant value = call(name);
                --nesting;
                return value;
            }
            if (name == QLatin1String("true"))
                return true;
            if (name == QLatin1String("false"))
                return false;
            // A bare word stands for itself as text, so param(line) and param("line") read the
            // same parameter.
            return name;
        }
        // A character that starts nothing is stepped over and reads as null.
        ++pos;
        return {};
    }

    // \n and \t become a line feed and a tab; after any other backslash the next character is
    // taken as it is, so \" puts a quote into the text. A literal left open runs to the end of the
    // text.
    QVariant literal()
    {
        ++pos; // the opening quote
        QString out;
        while (!atEnd()) {
            const QChar c = text.at(pos++);
            if (c == QLatin1Char('"'))
                return out;
            if (c == QLatin1Char('\\')) {
                if (atEnd()) {
                    out += c;
                    break;
                }
                const QChar next = text.at(pos++);
                out += next == QLatin1Char('n') ? QChar(QLatin1Char('\n')) : next == QLatin1Char('t') ? QChar(QLatin1Char('\t')) : next;
                continue;
            }
            out += c;
        }
        return out;
    }

    // Arguments are evaluated before the name is looked at. Hence if() evaluates both of its
    // branches, and the sources read in the branch not chosen also use up the read budget.
    QVariant call(const QString &name)
    {
        QVariantList args;
        for (;;) {
            skipBlanks();
            if (atEnd())
                break;
            if (peek() == QLatin1Char(')')) {
                ++pos;
                break;
            }
            args << sum();
            skipBlanks();
            // The comma is optional: without one the next argument simply begins where the last
            // ended.
            if (peek() == QLatin1Char(','))
                ++pos;
        }
        const auto str = [](const QVariant &v) { return ReportBindingEngine::displayString(v); };
        if (name == QLatin1String("concat")) {
            QString out;
            for (const QVariant &a : std::as_const(args))
                out += str(a);
            return out;
        }
        if (name == QLatin1String("now"))
            return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        if (name == QLatin1String("today"))
            return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
        if (name == QLatin1String("format")) {
            if (args.isEmpty())
                return {};
            if (args.size() == 1)
                return args.first();
            return format(args.at(0), str(args.at(1)));
        }
        if (name == QLatin1String("if")) {
            if (args.size() < 3)
                return {};
            return truthOf(args.at(0)) ? args.at(1) : args.at(2);
        }
        if (name == QLatin1String("param")) {
            if (args.isEmpty())
                return {};
            return engine.paramValue(str(args.first()));
        }
        if (name == QLatin1String("ds")) {
            if (args.size() < 2)
                return {};
            // Hands over this parser's depth; dataSourceValue() adds the level when it opens an
            // expression source.
            return engine.dataSourceValue(str(args.at(0)), str(args.at(1)), depth);
        }
        qDebug().noquote() << "[ReportBindingEngine] Unknown function:" << logName(name);
        return {};
    }

    // Numbers take "f:N" or a printf-like "%.Nf", dates a Qt date pattern. Numbers are tried
    // first, so the text "2024" is never read as a year. A value that is neither comes back
    // unchanged.
    static QVariant format(const QVariant &value, const QString &pattern)
    {
        const QString s = ReportBindingEngine::displayString(value);
        double number = 0;
        if (strictNumber(s, &number)) {
            // The display text of a fraction holds six significant digits, so the decimals are
            // taken from the double itself: 3.14159265 with "f:8" keeps all eight.
            if (isDouble(value))
                number = value.toDouble();
            QString count;
            bool fixed = false;
            if (pattern.startsWith(QLatin1String("f:"))) {
                count = pattern.mid(2);
                fixed = true;
            } else if (pattern.startsWith(QLatin1String("%."))) {
                // Drops the leading "%." and the last letter: "%.3f" leaves "3". An empty count,
                // as in "%.f", falls to two decimals below.
                count = pattern.size() > 2 ? pattern.mid(2, pattern.size() - 3) : QString();
                fixed = true;
            }
            if (!fixed)
                return QString::number(number, 'g', 6);
            bool ok = false;
            int decimals = count.toInt(&ok);
            if (!ok)
                decimals = 2;
            // The count comes from the binding text; clamping turns "f:500" into 99 decimals and a
            // negative count into 0.
            decimals = std::clamp(decimals, 0, kMaxDecimals);
            return QString::number(number, 'f', decimals);
        }
        // With the pattern "dd.MM.yyyy" the text "2024-03-05" becomes "05.03.2024".
        QDateTime when = QDateTime::fromString(s, Qt::ISODate);
        if (!when.isValid()) {
            const QDate day = QDate::fromString(s, Qt::ISODate);
            if (day.isValid())
                when = day.startOfDay();
        }
        if (when.isValid())
            return when.toString(pattern);
        return s;
    }
};

ReportBindingEngine::ReportBindingEngine(const ReportData *report)
    : m_report(report)
{
}

void ReportBindingEngine::setReport(const ReportData *report)
{
    // Live values belong to the tags of the report shown before, so they go with it. The report is
    // read through this pointer on each resolve and must stay alive while it is set.
    m_report = report;
    m_live.clear();
}

QString ReportBindingEngine::resolveText(const QString &binding) const
{
    if (binding.isEmpty())
        return {};
    // Both are renewed here and shared by all nested reads, so one costly binding doesn't starve
    // the next.
    m_budget = kReadBudget;
    m_capLogged = false;
    if (binding.front() == QLatin1Char('=')) {
        BindingParser parser{*this, binding, 1, 0, 0};
        return displayString(parser.sum());
    }
    return interpolate(binding, 0);
}

// Empty text and text that is no colour both give the fallback, so a binding that resolves to null
// does too.
QColor ReportBindingEngine::resolveColor(const QString &binding, const QColor &fallback) const
{
    return parseColor(resolveText(binding), fallback);
}

double ReportBindingEngine::resolveNumber(const QString &binding, double fallback) const
{
    double value = 0;
    // The whole text must be a number: "12" gives 12, while "12 px" and empty text give the
    // fallback.
    return strictNumber(resolveText(binding), &value) ? value : fallback;
}

void ReportBindingEngine::setLiveValue(const QString &path, const QVariant &value)
{
    // `path` must equal the definition of the tag source, as dataSourceValue() looks it up by
    // that. A later value for the same path replaces the earlier one.
    m_live.insert(path, value);
}

// Returns whether there was anything to drop, so a caller can tell when nothing changed.
bool ReportBindingEngine::clearLiveValues()
{
    if (m_live.isEmpty())
        return false;
    m_live.clear();
    return true;
}

// In report order, and a path named by two sources appears twice.
QStringList ReportBindingEngine::liveTagPaths() const
{
    QStringList paths;
    if (!m_report)
        return paths;
    for (const ReportDataSource &source : m_report->dataSources)
        if (source.type == QLatin1String("tag") && !source.definition.isEmpty())
            paths << source.definition;
    return paths;
}

// Makes one pass over the template. Inserted values go straight to the output and aren't scanned
// again, so braces inside a parameter's value stay plain text.
QString ReportBindingEngine::interpolate(const QString &text, int depth) const
{
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('{')) {
            out += c;
            ++i;
            continue;
        }
        // An opening brace without a closing one is ordinary text.
        const qsizetype close = text.indexOf(QLatin1Char('}'), i + 1);
        if (close < 0) {
            out += c;
            ++i;
            continue;
        }
        const QString token = text.mid(i + 1, close - i - 1).trimmed();
        i = close + 1;
        if (token.startsWith(QLatin1String("param."))) {
            out += displayString(paramValue(token.mid(6)));
            continue;
        }
        if (token.startsWith(QLatin1String("ds."))) {
            const QString rest = token.mid(3);
            const qsizetype dot = rest.indexOf(QLatin1Char('.'));
            // Needs a name and a second dot: "{ds.oven.value}" reads the source "oven", while
            // "{ds.oven}" falls through and is written back.
            if (dot > 0) {
                out += displayString(dataSourceValue(rest.left(dot), rest.mid(dot + 1), depth));
                continue;
            }
        }
        // A token that isn't understood stays visible in the result, without the blanks inside its
        // braces: "{ foo }" becomes "{foo}".
        out += QLatin1Char('{') + token + QLatin1Char('}');
    }
    return out;
}

QVariant ReportBindingEngine::paramValue(const QString &name) const
{
    if (!m_report)
        return {};
    for (const ReportParameter &parameter : m_report->parameters)
        if (parameter.name == name)
            return parameter.defaultValue;
    return {};
}

QVariant ReportBindingEngine::dataSourceValue(const QString &name, const QString &, int depth) const
{
    if (!m_report)
        return {};
    const ReportDataSource *source = nullptr;
    for (const ReportDataSource &candidate : m_report->dataSources)
        if (candidate.name == name) {
            source = &candidate;
            // The first of equal names wins; findDataSourceCycle() relies on the same rule.
            break;
        }
    if (!source)
        return {};
    if (source->type == QLatin1String("tag")) {
        const auto live = m_live.constFind(source->definition);
        if (live != m_live.cend())
            return live.value();
        if (source->definition.isEmpty())
            return {};
        // Until a live value arrives, the tag's path in brackets stands in for it.
        return QStringLiteral("[%1]").arg(source->definition);
    }
    // Only expression sources are evaluated; the definition of any other type is returned as its
    // text.
    if (source->type != QLatin1String("expression"))
        return source->definition;
    if (m_budget <= 0)
        return {};
    // Charged before the depth check, so reads that hit the cap count as well and a wide loop
    // still runs out of budget.
    --m_budget;
    if (depth >= kMaxDepth) {
        // Once per binding: a loop would otherwise write a line per branch it tries.
        if (!m_capLogged)
            qDebug().noquote() << "[ReportBindingEngine] Expression data source recursion cap hit at" << logName(name);
        m_capLogged = true;
        return {};
    }
    if (source->definition.isEmpty())
        return {};
    if (source->definition.front() == QLatin1Char('=')) {
        // Starts after the "=", one level deeper. The result keeps its type, so a number from one
        // source can be calculated with in another.
        BindingParser parser{*this, source->definition, 1, depth + 1, 0};
        return parser.sum();
    }
    return interpolate(source->definition, depth + 1);
}

QString ReportBindingEngine::displayString(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return {};
    if (isDouble(value)) {
        const double v = value.toDouble();
        const double t = std::trunc(v);
        // About 2^63: casting a double of that size or beyond to qint64 is undefined.
        constexpr double kInt64Limit = 9.2233720368547758e18;
        // Whole numbers, within a relative error of 1e-12, are written in full: 1234567 stays
        // "1234567", where six significant digits would give "1.23457e+06". For 0.5 the truncated
        // value is 0, the test fails and "0.5" is written below.
        if (std::isfinite(v) && std::fabs(t) < kInt64Limit && std::min(std::fabs(v), std::fabs(t)) >= std::fabs(v - t) * 1e12)
            return QString::number(static_cast<qint64>(t));
        return QString::number(v, 'g', 6);
    }
    if (value.metaType().id() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toString();
}

QColor ReportBindingEngine::parseColor(const QString &text, const QColor &fallback)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return fallback;
    if (t.front() == QLatin1Char('#')) {
        // Eight digits are read as red, green, blue, alpha, where Qt would take the first pair as
        // alpha: "#FF000080" is red with alpha 128. Other lengths are left to Qt.
        if (t.size() == 9) {
            int parts[4];
            for (int i = 0; i < 4; ++i) {
                parts[i] = hexPair(QStringView(t).mid(1 + 2 * i, 2));
                if (parts[i] < 0)
                    return fallback;
            }
            return QColor(parts[0], parts[1], parts[2], parts[3]);
        }
        const QColor color = QColor::fromString(t);
        return color.isValid() ? color : fallback;
    }
    if (t.startsWith(QLatin1String("rgb"), Qt::CaseInsensitive)) {
        const qsizetype open = t.indexOf(QLatin1Char('('));
        const qsizetype close = t.lastIndexOf(QLatin1Char(')'));
        if (open < 0 || close < open)
            return fallback;
        // Blanks and commas both separate, so "rgb(1 2 3)" and "rgb(1, 2, 3)" are the same colour.
        static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
        QStringList parts = t.mid(open + 1, close - open - 1).split(separators, Qt::SkipEmptyParts);
        for (QString &part : parts)
            part = part.trimmed();
        if (parts.size() < 3)
            return fallback;
        int rgb[3];
        for (int i = 0; i < 3; ++i) {
            bool ok = false;
            const qlonglong v = parts.at(i).toLongLong(&ok, 10);
            if (!ok)
                return fallback;
            // Out of range channels are clamped, not refused: 300 becomes 255. The text itself
            // must be a whole number, or the fallback is used.
            rgb[i] = int(std::clamp<qlonglong>(v, 0, 255));
        }
        int alpha = 255;
        if (parts.size() > 3) {
            bool ok = false;
            const double a = parts.at(3).toDouble(&ok);
            if (!ok || !std::isfinite(a))
                return fallback;
            // Alpha is a fraction here: 0.5 gives 127.5, rounded to 128.
            alpha = int(std::clamp<long>(std::lround(a * 255.0), 0, 255));
        }
        return QColor(rgb[0], rgb[1], rgb[2], alpha);
    }
    const auto named = namedColors().constFind(t.toLower());
    return named != namedColors().cend() ? named.value() : fallback;
}

// Finds references by pattern, without evaluating. In an expression just names written as a
// literal in ds("…") are found; one put together at run time, as in ds(concat("a", "b"), "x"), is
// not, and a loop through it is left to the depth cap.
QStringList ReportBindingEngine::referencedDataSources(const QString &definition)
{
    static const QRegularExpression calls(QStringLiteral("\\bds\\s*\\(\\s*\"((?:[^\"\\\\]|\\\\.)*)\""));
    static const QRegularExpression tokens(QStringLiteral("\\{\\s*ds\\.([^.{}\\s]+)\\."));
    QStringList names;
    // The leading "=" decides between expression and template, as it does when the source is
    // evaluated.
    const QRegularExpression &pattern = definition.startsWith(QLatin1Char('=')) ? calls : tokens;
    for (auto it = pattern.globalMatch(definition); it.hasNext();)
        names << it.next().captured(1);
    return names;
}

// Walks the references depth first and stops at the first loop. The result holds the loop alone,
// with its first name repeated at the end; an empty path and message mean none was found.
ReportBindingEngine::DataSourceCycle ReportBindingEngine::findDataSourceCycle(const QList<ReportDataSource> &sources)
{
    QHash<QString, const ReportDataSource *> byName;
    for (const ReportDataSource &source : sources)
        if (!byName.contains(source.name))
            byName.insert(source.name, &source);
    // Unseen must be 0, because state.value() returns 0 for a name not yet entered. OnPath marks
    // the sources of the current chain, and meeting one again is a loop. Done ones lead to no loop
    // and aren't walked twice.
    enum State { Unseen = 0, OnPath = 1, Done = 2 };
    QHash<QString, int> state;
    QStringList path;
    DataSourceCycle result;
    // Other source types evaluate nothing, so a chain ends at them, as it does at a name that
    // doesn't exist.
    const auto followed = [&](const QString &name) {
        const ReportDataSource *source = byName.value(name);
        return source && source->type == QLatin1String("expression");
    };
    // Depth first without recursion: a long chain of sources must not exhaust the stack.
    struct Frame {
        QString name;
        QStringList refs;
        qsizetype next = 0;
    };
    const auto visit = [&](const QString &root) {
        if (!followed(root) || state.value(root) == Done)
            return false;
        std::vector<Frame> stack;
        state.insert(root, OnPath);
        path << root;
        stack.push_back({root, referencedDataSources(byName.value(root)->definition)});
        while (!stack.empty()) {
            Frame &top = stack.back();
            if (top.next >= top.refs.size()) {
                // The name is read before pop_back(), which destroys the frame `top` refers to.
                // `path` shrinks along with the stack, so both always list the same chain.
                state.insert(top.name, Done);
                path.removeLast();
                stack.pop_back();
                continue;
            }
            // A copy, and `next` moves on now, because push_back() below may move the frames and
            // leave `top` dangling.
            const QString name = top.refs.at(top.next++);
            if (!followed(name) || state.value(name) == Done)
                continue;
            if (state.value(name) == OnPath) {
                // Cuts off the sources that merely lead to the loop: with A reading B, B reading C
                // and C reading B, the path A, B, C becomes B, C, B.
                result.path = path.mid(path.indexOf(name));
                result.path << name;
                return true;
            }
            state.insert(name, OnPath);
            path << name;
            stack.push_back({name, referencedDataSources(byName.value(name)->definition)});
        }
        return false;
    };
    // Each expression source serves as a root, since a loop needn't be reachable from the first
    // one.
    for (const ReportDataSource &source : sources) {
        if (source.type != QLatin1String("expression"))
            continue;
        if (visit(source.name))
            break;
    }
    // Two entries are one name twice, a source reading itself; a loop of two sources already has
    // three, as in A -> B -> A.
    if (result.path.size() == 2)
        result.message = QStringLiteral("Data source \"%1\" refers to itself, so it could never finish evaluating. An "
                                        "expression data source may read other sources, but not itself.")
                             .arg(result.path.first());
    else if (result.path.size() > 2)
        result.message = QStringLiteral("Data sources %1 refer to each other in a loop, so none of them could finish "
                                        "evaluating. Break the loop by making one of them read something else.")
                             .arg(result.path.join(QStringLiteral(" -> ")));
    return result;
}

} // namespace ostrel::tessan
