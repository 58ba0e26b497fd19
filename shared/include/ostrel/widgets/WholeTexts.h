#pragma once
// Line edits that hold a stored text whole: one cuts any text set, typed or pasted into it at
// its maximum length (32767 characters unless lifted), and the next edit writes the cut text back.
#include <QStyledItemDelegate>

class QLineEdit;

namespace ostrel::tessan::ui {

// Lifts the field's length limit, for a free text whose length no format bounds.
void takeTextsWhole(QLineEdit *line);

// An item view's delegate whose text editors take the cell's text whole.
class WholeTextDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace ostrel::tessan::ui
