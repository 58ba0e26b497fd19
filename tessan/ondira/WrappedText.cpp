#include "ondira/WrappedText.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>

#include <algorithm>

namespace ostrel::tessan::ondira {

namespace {

bool breakableSpace(QChar c)
{
    return c.isSpace() && c.decompositionTag() != QChar::NoBreak;
}

bool korean(QChar c)
{
    return c.script() == QChar::Script_Hangul;
}

// Korean is laid out as if its syllables were letters: the layout breaks it only at spaces, while
// the finder offers a break beside every syllable. Marks and surrogates are stepped over to the
// character they belong to.
bool besideKorean(const QString &text, qsizetype at)
{
    qsizetype before = at - 1;
    while (before > 0 && (text.at(before).isMark() || text.at(before).isLowSurrogate()))
        --before;
    return korean(text.at(before)) || korean(text.at(at));
}

bool blankInLine(QChar c)
{
    return c.isSpace() && c != u'\n' && c != u'\r' && c != QChar::LineSeparator && c != QChar::ParagraphSeparator;
}

void wrapFor(QPlainTextEdit *edit, const QString &text);

} // namespace

// Measured between the places the layout may break a line, by its rules: a no-break space joins a
// run, and prose without spaces (Chinese, Japanese) still breaks between its words. The spaces a
// line may end with are not part of the run. Thai is broken at its words by a dictionary, seconds
// for a long answer: it is measured as letters, so long Thai prose wraps anywhere.
bool holdsLongRun(const QString &text)
{
    QString measured = text;
    for (QChar &c : measured)
        if (c.script() == QChar::Script_Thai)
            c = c.isDigit() ? u'0' : u'a';
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, measured);
    qsizetype last = 0;
    for (qsizetype at = breaks.toNextBoundary(); at >= 0; at = breaks.toNextBoundary()) {
        if (at > 0 && at < measured.size() && !breakableSpace(measured.at(at - 1)) && besideKorean(measured, at))
            continue;
        qsizetype end = at;
        while (end > last && breakableSpace(measured.at(end - 1)))
            --end;
        if (end - last > kMaxWordWrappedRun)
            return true;
        last = at;
    }
    return false;
}

QString blankRunsCut(const QString &text)
{
    QString shown;
    qsizetype run = 0;
    qsizetype from = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        run = blankInLine(text.at(at)) ? run + 1 : 0;
        if (run == kMaxShownBlankRun + 1) {
            shown += QStringView(text).sliced(from, at - from);
            shown += QChar(0x2026);
            while (at + 1 < text.size() && blankInLine(text.at(at + 1)))
                ++at;
            from = at + 1;
            run = 0;
        }
    }
    if (from == 0)
        return text;
    shown += QStringView(text).sliced(from);
    return shown;
}

void setWrappedText(QPlainTextEdit *view, const QString &text)
{
    if (!view)
        return;
    const QString shown = blankRunsCut(text);
    // The old text goes first: a change of mode lays out what the view holds again.
    view->clear();
    view->setWordWrapMode(holdsLongRun(shown) ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
    view->setPlainText(shown);
}

namespace {

void wrapFor(QPlainTextEdit *edit, const QString &text)
{
    if (edit->lineWrapMode() == QPlainTextEdit::NoWrap)
        return;
    if (blankRunsCut(text) != text)
        edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    else if (edit->wordWrapMode() != QTextOption::WrapAnywhere && holdsLongRun(text))
        edit->setWordWrapMode(QTextOption::WrapAnywhere);
}

} // namespace

void followLongRuns(QPlainTextEdit *edit)
{
    if (!edit)
        return;
    wrapFor(edit, edit->toPlainText());
    // Told before the edit is laid out. Any run over the limit that takes in the edit has more than
    // the limit within this reach of it: a long line is not copied whole on every key.
    QObject::connect(edit->document(), &QTextDocument::contentsChange, edit, [edit](int from, int removed, int added) {
        if (added <= 0 && removed <= 0)
            return;
        QTextDocument *document = edit->document();
        // The counts take in the document's closing paragraph mark, past its last position.
        const int lastPosition = document->characterCount() - 1;
        const QTextBlock first = document->findBlock(std::min(from, lastPosition));
        const QTextBlock last = document->findBlock(std::min(from + std::max(added, 0), lastPosition));
        if (!first.isValid() || !last.isValid())
            return;
        const int reach = int(std::max(kMaxWordWrappedRun, kMaxShownBlankRun)) + 1;
        const int start = std::max(first.position(), from - reach);
        const int end = std::min({last.position() + last.length() - 1, lastPosition, from + std::max(added, 0) + reach});
        if (end - start <= std::min(kMaxWordWrappedRun, kMaxShownBlankRun))
            return;
        QTextCursor edited(document);
        edited.setPosition(start);
        edited.setPosition(end, QTextCursor::KeepAnchor);
        wrapFor(edit, edited.selectedText());
    });
}

} // namespace ostrel::tessan::ondira
