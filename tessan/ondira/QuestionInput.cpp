/*
 * Cleans text on its way into the question box and puts the wrap modes back from a textChanged
 * handler once the text and its undo history are gone.
 */
#include "ondira/QuestionInput.h"

#include "ondira/WrappedText.h"

#include <QMimeData>
#include <QTextDocument>

namespace ostrel::tessan::ondira {

QuestionInput::QuestionInput(QWidget *parent)
    : QPlainTextEdit(parent)
{
    followLongRuns(this);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        const QTextDocument *doc = document();
        if (!doc->isEmpty() || doc->isUndoAvailable() || doc->isRedoAvailable())
            return;
        // Each mode is compared first, so a setter runs only when followLongRuns has left that
        // mode changed.
        if (lineWrapMode() != QPlainTextEdit::WidgetWidth)
            setLineWrapMode(QPlainTextEdit::WidgetWidth);
        if (wordWrapMode() != QTextOption::WrapAtWordBoundaryOrAnywhere)
            setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    });
}

void QuestionInput::insertFromMimeData(const QMimeData *source)
{
    const QString text = source && source->hasText() ? source->text() : QString();
    const QString shown = blankRunsCut(text);
    // A cut run can keep the text's length (2001 blanks become 2000 and "…").
    if (shown == text) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    // Holds the cut text and nothing else, so no other format from the source reaches the base
    // class.
    QMimeData cut;
    cut.setText(shown);
    QPlainTextEdit::insertFromMimeData(&cut);
}

} // namespace ostrel::tessan::ondira
