#include "ostrel/net/TextCut.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace ostrel::tessan {

qsizetype characterCutAt(QStringView text, qsizetype maxChars)
{
    if (maxChars <= 0)
        return 0;
    if (text.size() <= maxChars)
        return text.size();
    // Whether maxChars is a boundary depends on what comes before and on the code point that
    // starts there (two units at most): the finder reads no more of a long text than that.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.left(maxChars + 2));
    finder.setPosition(maxChars);
    if (finder.isAtBoundary())
        return maxChars;
    const qsizetype previous = finder.toPreviousBoundary();
    return previous < 0 ? 0 : previous;
}

QString cutWithEllipsis(const QString &text, qsizetype maxChars)
{
    if (text.size() <= maxChars)
        return text;
    return text.left(characterCutAt(text, maxChars)) + QChar(0x2026);
}

bool isLineBreak(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

qsizetype firstLineEnd(QStringView text)
{
    const auto end = std::find_if(text.cbegin(), text.cend(), isLineBreak);
    return end - text.cbegin();
}

} // namespace ostrel::tessan
