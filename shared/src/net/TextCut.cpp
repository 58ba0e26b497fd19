#include "ostrel/net/TextCut.h"

#include <QTextBoundaryFinder>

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

qsizetype firstLineEnd(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029)
            return i;
    }
    return text.size();
}

} // namespace ostrel::tessan
