#include "notifications/RecordDialog.h"

#include "ostrel/widgets/ModalPrompts.h"

namespace ostrel::tessan::recorddialog {

RecordDialog::RecordDialog(QWidget *parent)
    : QDialog(parent)
{
}

void RecordDialog::reject()
{
    if (changed && changed() && !ui::askDiscardChanges(this))
        return;
    QDialog::reject();
}

} // namespace ostrel::tessan::recorddialog
