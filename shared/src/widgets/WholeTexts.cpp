#include "ostrel/widgets/WholeTexts.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>

#include <limits>

namespace ostrel::tessan::ui {

void takeTextsWhole(QLineEdit *line)
{
    line->setMaxLength(std::numeric_limits<int>::max());
}

QString wholePlainText(const QPlainTextEdit *edit)
{
    return edit->document()->toRawText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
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
