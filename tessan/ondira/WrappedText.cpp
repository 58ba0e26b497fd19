#include "ondira/WrappedText.h"

#include <QPlainTextEdit>
#include <QTextBoundaryFinder>
#include <QTextOption>

#include <algorithm>

namespace ostrel::tessan::ondira {

namespace {

// Korean is laid out as if its syllables were letters: the layout breaks only at spaces there.
bool joinedAsKorean(QChar before, QChar after)
{
    const auto korean = [](QChar c) { return c.script() == QChar::Script_Hangul; };
    return (korean(before) && after.isLetterOrNumber()) || (before.isLetterOrNumber() && korean(after));
}

bool breakableSpace(QChar c)
{
    return c.isSpace() && c.decompositionTag() != QChar::NoBreak;
}

// Thai is broken at its words by a dictionary, seconds for a long answer: there a run ends at a
// space the layout breaks at, and long Thai prose wraps anywhere.
bool holdsLongRunBetweenSpaces(const QString &text)
{
    qsizetype run = 0;
    for (const QChar c : text) {
        run = breakableSpace(c) ? 0 : run + 1;
        if (run > kMaxWordWrappedRun)
            return true;
    }
    return false;
}

// Measured between the places the layout may break a line, by its rules: a no-break space joins a
// run, and prose without spaces (Chinese, Japanese) still breaks between its words. The spaces a
// line may end with are not part of the run.
bool holdsLongRun(const QString &text)
{
    if (std::ranges::any_of(text, [](QChar c) { return c.script() == QChar::Script_Thai; }))
        return holdsLongRunBetweenSpaces(text);
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    qsizetype last = 0;
    for (qsizetype at = breaks.toNextBoundary(); at >= 0; at = breaks.toNextBoundary()) {
        if (at < text.size() && joinedAsKorean(text.at(at - 1), text.at(at)))
            continue;
        qsizetype end = at;
        while (end > last && breakableSpace(text.at(end - 1)))
            --end;
        if (end - last > kMaxWordWrappedRun)
            return true;
        last = at;
    }
    return false;
}

} // namespace

void setWrappedText(QPlainTextEdit *view, const QString &text)
{
    if (!view)
        return;
    view->setWordWrapMode(holdsLongRun(text) ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
    view->setPlainText(text);
}

} // namespace ostrel::tessan::ondira
