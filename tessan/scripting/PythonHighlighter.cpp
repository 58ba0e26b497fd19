/*
 * Colours Python one line at a time in passes where later formats overwrite earlier ones: first
 * the pattern rules in list order, then unknown "ostrel" references set back to the plain text
 * colour, then triple-quoted strings. The block state carries an open triple-quoted string to the
 * next line: 1 while it is open, 0 otherwise. Patterns and formats are shared by all highlighters,
 * while the known names belong to each one. A change of theme or of the known names colours the
 * whole document again.
 */
#include "scripting/PythonHighlighter.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QColor>
#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <QTextCharFormat>
#include <QTextDocument>

#include <array>

namespace ostrel::tessan {

namespace {

// The values index the colour tables in roleColor() and the arrays from roleFormats(), so a new
// role needs a colour at the same position in both tables and a larger array size.
enum Role { Keyword = 0, Builtin = 1, String = 2, Comment = 3, Number = 4, Decorator = 5, Called = 6 };

struct HighlightRule {
    QRegularExpression expression;
    Role role;
    // A quoted string: group 1 is its closing quote, left out when the line ends inside it.
    bool quoted = false;
};

// The word boundaries keep "in" from matching inside "print". Words are joined unescaped, so they
// must not contain regular-expression characters.
QString wordAlternation(std::initializer_list<const char *> words)
{
    QStringList parts;
    for (const char *word : words)
        parts << QString::fromLatin1(word);
    return QStringLiteral("\\b(?:%1)\\b").arg(parts.join(QLatin1Char('|')));
}

// Compiled once for the process; no highlighter compiles its own.
const QList<HighlightRule> &highlightRules()
{
    static const QList<HighlightRule> rules = [] {
        const auto rule = [](const QString &pattern, Role role, bool quoted = false) {
            HighlightRule r{QRegularExpression(pattern), role, quoted};
            r.expression.optimize();
            return r;
        };
        // A string runs to its closing quote, or to the end of the line when it has none. Matched
        // without giving back: tried again from each escaped quote inside, a string left open on
        // a long line cost time growing with the square of its length, and a long closed one ran
        // out of the matcher's stack and lost its colour.
        const auto quotedString = [&rule](char quote) {
            // arg() fills in each %1, so the same quote opens the string, is barred from its body
            // and closes it. A backslash is taken together with the character after it, so 'a\'b'
            // is one string; the optional backslash before the line end covers one with nothing
            // after it.
            return rule(QStringLiteral("(?:[fFrRbBuU]{0,2})%1(?:[^%1\\\\]++|\\\\.)*+(?:(%1)|\\\\?$)")
                            .arg(QLatin1Char(quote)),
                        String, true);
        };
        // Order decides the colour where rules overlap. In "if (x)" the first rule colours "if" as
        // a call and the keyword rule then recolours it; "print(" becomes a builtin the same way.
        // The string rules follow the word and number rules so that words and digits inside a
        // closed string take the string colour.
        return QList<HighlightRule>{
            rule(QStringLiteral("\\b(\\w+)\\s*(?=\\()"), Called),
            rule(wordAlternation({"and",    "as",      "assert", "async",    "await",  "break", "class",  "continue",
                                  "def",    "del",     "elif",   "else",     "except", "finally", "for",  "from",
                                  "global", "if",      "import", "in",       "is",     "lambda", "nonlocal", "not",
                                  "or",     "pass",    "raise",  "return",   "try",    "while", "with",   "yield"}),
                 Keyword),
            rule(wordAlternation({"True", "False", "None", "self", "abs", "bool", "dict", "enumerate", "float", "int",
                                  "len", "list", "max", "min", "print", "range", "round", "sorted", "str", "sum", "zip"}),
                 Builtin),
            rule(QStringLiteral("\\bostrel\\b"), Builtin),
            rule(QStringLiteral("(?<=ostrel\\.)(\\w+)(?=\\s*\\.)"), Builtin),
            rule(QStringLiteral("\\b(?:def|class)\\s+(\\w+)"), Called),
            rule(QStringLiteral("@\\w+(?:\\.\\w+)*"), Decorator),
            rule(QStringLiteral("\\b(?:0[xX][0-9a-fA-F]+|\\d+\\.?\\d*(?:[eE][+-]?\\d+)?)\\b"), Number),
            quotedString('\''),
            quotedString('"'),
            rule(QStringLiteral("#[^\\n]*"), Comment),
        };
    }();
    return rules;
}

const QRegularExpression &moduleReference()
{
    static const QRegularExpression expression(QStringLiteral("\\bostrel(?:\\.\\w+)+"));
    return expression;
}

const QRegularExpression &tripleQuote()
{
    static const QRegularExpression expression(QStringLiteral("\"\"\"|'''"));
    return expression;
}

QColor roleColor(Role role, OstrelTheme theme)
{
    static const std::array<const char *, 7> night{"#c678dd", "#56b6c2", "#98c379", "#7d8590",
                                                   "#d19a66", "#e5c07b", "#61afef"};
    static const std::array<const char *, 7> daylight{"#9b1fa0", "#00698f", "#2f7a2e", "#656c76",
                                                      "#a35200", "#8a6500", "#2457c5"};
    const auto &table = theme == OstrelTheme::Night ? night : daylight;
    return QColor(QLatin1StringView(table[static_cast<size_t>(role)]));
}

QTextCharFormat foreground(const QColor &color)
{
    QTextCharFormat format;
    format.setForeground(color);
    return format;
}

// The formats of the seven roles in each theme, made once.
const std::array<QTextCharFormat, 7> &roleFormats()
{
    // Both themes are built on first use, but the current theme is read on each call, so a
    // rehighlight after a theme change picks up the other array.
    static const auto build = [](OstrelTheme theme) {
        std::array<QTextCharFormat, 7> formats;
        for (int role = 0; role < 7; ++role)
            formats[static_cast<size_t>(role)] = foreground(roleColor(static_cast<Role>(role), theme));
        return formats;
    };
    static const std::array<QTextCharFormat, 7> daylight = build(OstrelTheme::Daylight);
    static const std::array<QTextCharFormat, 7> night = build(OstrelTheme::Night);
    return currentTheme() == OstrelTheme::Night ? night : daylight;
}

} // namespace

PythonHighlighter::PythonHighlighter(QTextDocument *document)
    : QSyntaxHighlighter(document)
{
    // Text already coloured keeps its old formats until it is highlighted again.
    connect(OstrelThemeNotifier::instance(), &OstrelThemeNotifier::themeChanged, this, &QSyntaxHighlighter::rehighlight);
}

void PythonHighlighter::setKnownNames(const QSet<QString> &names)
{
    if (names == m_knownNames)
        return;
    m_knownNames = names;
    m_knownParents.clear();
    for (const QString &name : names) {
        // "ostrel.tags.read" adds "ostrel" and "ostrel.tags"; the full name stays in m_knownNames
        // only. The loop ends when indexOf returns -1.
        for (qsizetype dot = name.indexOf(QLatin1Char('.')); dot > 0; dot = name.indexOf(QLatin1Char('.'), dot + 1))
            m_knownParents.insert(name.left(dot));
    }
    rehighlight();
}

// With no names set, every prefix counts as known, so nothing is marked unknown before the list is
// there. The custom test includes the trailing dot, so "ostrel.customs" is still looked up like
// other names.
bool PythonHighlighter::isKnownPrefix(const QString &prefix) const
{
    if (m_knownNames.isEmpty() || prefix.isEmpty())
        return true;
    // Project scripts are not in the published list.
    if (prefix == QLatin1String("ostrel.custom") || prefix.startsWith(QLatin1String("ostrel.custom.")))
        return true;
    return prefix == QLatin1String("ostrel") || m_knownNames.contains(prefix) || m_knownParents.contains(prefix);
}

void PythonHighlighter::highlightBlock(const QString &text)
{
    const std::array<QTextCharFormat, 7> &formats = roleFormats();

    for (const HighlightRule &rule : highlightRules()) {
        QRegularExpressionMatchIterator it = rule.expression.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            if (rule.quoted) {
                // Left open: every quote after its opening one is escaped inside it, so no other
                // string of this kind starts on the line.
                if (!match.hasCaptured(1))
                    break;
                setFormat(int(match.capturedStart()), int(match.capturedLength()), formats[static_cast<size_t>(rule.role)]);
                continue;
            }
            // A rule with a group colours only that group: "def run" colours "run" here and leaves
            // "def" to the keyword rule. Without a group the whole match is coloured.
            const int group = match.lastCapturedIndex() > 0 ? 1 : 0;
            setFormat(int(match.capturedStart(group)), int(match.capturedLength(group)),
                      formats[static_cast<size_t>(rule.role)]);
        }
    }

    if (!m_knownNames.isEmpty()) {
        // The format already set at the start of a reference tells whether it lies in a string or
        // comment. This needs the rules above to have run, and the string and comment colours to
        // differ from those of the other roles.
        const QColor stringColor = formats[String].foreground().color();
        const QColor commentColor = formats[Comment].foreground().color();
        const QTextCharFormat plain = foreground(tokenColor(ColorToken::text));
        QRegularExpressionMatchIterator it = moduleReference().globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            const int start = int(match.capturedStart());
            const QColor first = format(start).foreground().color();
            if (first == stringColor || first == commentColor)
                continue;
            const QStringList parts = match.captured().split(QLatin1Char('.'));
            QString prefix = parts.first();
            // Offset is the column of the current part, and the 1 stands for the dot. For
            // "ostrel.tags.read" at column 4, "tags" starts at 4 + 6 + 1 = 11 and "read" at 11 + 4
            // + 1 = 16.
            int offset = start + int(parts.first().size()) + 1;
            bool unknown = false;
            for (qsizetype i = 1; i < parts.size(); ++i) {
                const QString &part = parts.at(i);
                // Once one prefix is unknown, the parts after it are plain too, without further
                // lookups. If only "ostrel.tags.read" is known, "ostrel.tags.raed" keeps the
                // colour of "tags" and loses that of "raed".
                if (!unknown) {
                    prefix += QLatin1Char('.') + part;
                    unknown = !isKnownPrefix(prefix);
                }
                if (unknown)
                    setFormat(offset, int(part.size()), plain);
                offset += int(part.size()) + 1;
            }
        }
    }

    const QTextCharFormat &stringFormat = formats[String];
    // Set before the early returns below, so a line that leaves no string open ends with 0. When
    // the state of a line changes, QSyntaxHighlighter goes on to the next line, which is how
    // opening or closing a triple quote recolours the lines below.
    setCurrentBlockState(0);
    if (previousBlockState() == 1) {
        const QRegularExpressionMatch close = tripleQuote().match(text);
        if (close.hasMatch()) {
            setFormat(0, int(close.capturedEnd()), stringFormat);
        } else {
            // No closing mark on this line: all of it is string, and the state passes on to the
            // next line.
            setFormat(0, int(text.size()), stringFormat);
            setCurrentBlockState(1);
        }
        return;
    }
    const QRegularExpressionMatch open = tripleQuote().match(text);
    if (!open.hasMatch())
        return;
    const int start = int(open.capturedStart());
    // The search starts after the opening mark, which would otherwise be found as its own end. For
    // """a""" at column 0 the opening ends at 3 and the close at 7, so 7 characters are coloured,
    // over whatever the single-line string rules made of the quotes.
    const QRegularExpressionMatch close = tripleQuote().match(text, open.capturedEnd());
    if (close.hasMatch()) {
        setFormat(start, int(close.capturedEnd()) - start, stringFormat);
    } else {
        setFormat(start, int(text.size()) - start, stringFormat);
        setCurrentBlockState(1);
    }
}

} // namespace ostrel::tessan
