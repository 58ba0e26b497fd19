#pragma once
// The model's text in a view or label that wraps its lines.
#include <QString>

class QPlainTextEdit;

namespace ostrel::tessan::ondira {

// A run this long with no place to break a line wraps anywhere: at word boundaries, the layout looks
// for a break in it again for every line it fills, a cost that grows with the run's length squared.
inline constexpr qsizetype kMaxWordWrappedRun = 2000;

// Blanks in one line past this are shown as "…": a wrapped view never finishes laying out a line
// holding 65 536 of them.
inline constexpr qsizetype kMaxShownBlankRun = 2000;

// Whether `text` holds a run longer than kMaxWordWrappedRun between the places a line may break.
bool holdsLongRun(const QString &text);

// `text` with every run of blanks in a line longer than kMaxShownBlankRun cut to that many and "…".
QString blankRunsCut(const QString &text);

// Puts `text` into `view`, wrapped at word boundaries; a text holding a run over the limit wraps
// anywhere instead (250 K characters in one run held the GUI thread for nine seconds).
void setWrappedText(QPlainTextEdit *view, const QString &text);

// Keeps `edit` laid out while it is edited: a line holding a blank run over kMaxShownBlankRun stops
// wrapping, one holding another run over kMaxWordWrappedRun wraps anywhere. Such a run may be built
// from several edits (pastes side by side, an undo, removing what parted two runs), so the text
// around each edit is measured, not the edit alone.
void followLongRuns(QPlainTextEdit *edit);

} // namespace ostrel::tessan::ondira
