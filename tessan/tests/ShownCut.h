#pragma once
// Whether a text from outside reached a box, a status line or a label cut as they can show it.
#include <QString>
#include <QStringList>
#include <QTest>

namespace ostrel::tessan::test {

// Empty when `shown` has at most `maxLines` lines of at most `maxLineChars` characters each;
// otherwise what is over.
inline QString overShownLimits(const QString &shown, qsizetype maxLines, qsizetype maxLineChars)
{
    const QStringList lines = shown.split(QLatin1Char('\n'));
    if (lines.size() > maxLines)
        return QStringLiteral("%1 lines, more than %2").arg(lines.size()).arg(maxLines);
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines.at(i).size() > maxLineChars)
            return QStringLiteral("line %1 has %2 characters, more than %3").arg(i + 1).arg(lines.at(i).size()).arg(maxLineChars);
    return {};
}

} // namespace ostrel::tessan::test

// Fails the test unless `shown` keeps to `maxLines` lines of `maxLineChars` characters: the cut
// text's 20 lines of 500 and its marks, and whatever the box says around it.
#define VERIFY_SHOWN_CUT(shown, maxLines, maxLineChars)                                                              \
    do {                                                                                                             \
        const QString overShown = ostrel::tessan::test::overShownLimits((shown), (maxLines), (maxLineChars));        \
        QVERIFY2(overShown.isEmpty(), qPrintable(overShown));                                                        \
    } while (false)
