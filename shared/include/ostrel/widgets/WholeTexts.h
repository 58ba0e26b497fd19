#pragma once
// Text fields that hold a stored text whole: a line edit cuts any text set, typed or pasted into
// it at its maximum length (32767 characters unless lifted), and a plain-text edit's own
// toPlainText() turns no-break spaces into spaces and line separators into line feeds; either way
// the next edit writes the changed text back.
#include <QStyledItemDelegate>

class QLineEdit;
class QPlainTextEdit;

namespace ostrel::tessan::ui {

// Lifts the field's length limit, for a free text whose length no format bounds.
void takeTextsWhole(QLineEdit *line);

// The text of a plain-text edit as it holds it, only its line breaks read as "\n".
QString wholePlainText(const QPlainTextEdit *edit);
// What wholePlainText gives back once `text` is set into a plain-text edit: its line breaks,
// "\r\n" and a lone "\r" among them, each read as "\n". A stored text equal to it is unchanged.
QString plainTextAsHeld(const QString &text);
// Shift+Return in the edit ends the line as Return does: Qt would type a line separator (U+2028),
// which a text read whole keeps, and which code, SQL and JSON do not read as a line break.
// Installed before a completer's filter, which then sees the keys first.
void endLinesWithReturn(QPlainTextEdit *edit);

// An item view's delegate whose text editors take the cell's text whole.
class WholeTextDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace ostrel::tessan::ui
