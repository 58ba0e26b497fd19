/*
 * Keeps Qt's text editors from cutting or altering the text they carry. Line edits lose their
 * length limit, including those the item delegate creates. Plain-text edits are read from the raw
 * document, and an event filter makes the line-separator key start a real block, so lines end in
 * \n alone. plainTextAsHeld applies the same line-end rule to a plain string.
 */
#include "ostrel/widgets/WholeTexts.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

#include <limits>

namespace ostrel::tessan::ui {

void takeTextsWhole(QLineEdit *line)
{
    line->setMaxLength(std::numeric_limits<int>::max());
}

QString wholePlainText(const QPlainTextEdit *edit)
{
    // toPlainText() would turn no-break spaces into ordinary ones; the raw text keeps them but
    // ends blocks with U+2029.
    return edit->document()->toRawText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
}

namespace {

class LineSeparatorAsReturn : public QObject
{
public:
    explicit LineSeparatorAsReturn(QPlainTextEdit *edit)
        : QObject(edit)
        , m_edit(edit)
    {
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_edit || event->type() != QEvent::KeyPress
            || !static_cast<QKeyEvent *>(event)->matches(QKeySequence::InsertLineSeparator))
            return false;
        if (!m_edit->isReadOnly()) {
            QTextCursor cursor = m_edit->textCursor();
            // The edit's own handling would put U+2028 inside the current block instead.
            cursor.insertBlock();
            m_edit->setTextCursor(cursor);
        }
        // Consumed even when read-only, so the edit never handles the key itself.
        return true;
    }

private:
    QPlainTextEdit *m_edit;
};

} // namespace

void endLinesWithReturn(QPlainTextEdit *edit)
{
    edit->installEventFilter(new LineSeparatorAsReturn(edit));
}

QString plainTextAsHeld(const QString &text)
{
    QString held;
    held.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        switch (ch.unicode()) {
        // A \r\n pair makes one line end: a\r\nb\rc becomes a\nb\nc.
        case u'\r':
            if (i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
            held += u'\n';
            break;
        // A paragraph separator and the document's frame marks start a block too.
        case QChar::ParagraphSeparator:
        case 0xfdd0:
        case 0xfdd1:
            held += u'\n';
            break;
        default:
            held += ch;
        }
    }
    return held;
}

QWidget *WholeTextDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
    // Lifted before the cell's text is set on it.
    if (auto *line = qobject_cast<QLineEdit *>(editor))
        takeTextsWhole(line);
    return editor;
}

} // namespace ostrel::tessan::ui
