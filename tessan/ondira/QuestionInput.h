#pragma once

#include <QPlainTextEdit>

namespace ostrel::tessan::ondira {

// The chat's question input. It wraps, and a wrapped view never finishes laying out a line of
// 65 536 blanks: a paste or drop brings such a run in cut, as the answers show theirs, and a line
// whose blanks grow past the cut over several edits stops wrapping. A long run with no place to
// break (a pasted blob) is laid out again at word boundaries for every line and key, so the input
// then wraps anywhere. Either lasts until it is empty with nothing to undo or redo (either would
// bring the run back).
class QuestionInput : public QPlainTextEdit
{
public:
    explicit QuestionInput(QWidget *parent = nullptr);

protected:
    void insertFromMimeData(const QMimeData *source) override;
};

} // namespace ostrel::tessan::ondira
