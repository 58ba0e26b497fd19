#include "notifications/RecordDialog.h"

#include "ostrel/widgets/ModalPrompts.h"

namespace ostrel::tessan::recorddialog {

RecordDialog::RecordDialog(QWidget *parent)
    : QDialog(parent)
{
}

void RecordDialog::reject()
{
    if (changed && changed()) {
        // Asked without waiting, once however often Escape comes; Discard closes.
        ui::askDiscardChangesThen(this, [this] { QDialog::reject(); });
        return;
    }
    QDialog::reject();
}

} // namespace ostrel::tessan::recorddialog
