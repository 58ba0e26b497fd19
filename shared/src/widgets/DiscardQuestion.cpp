#include "ostrel/widgets/DiscardQuestion.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

namespace ostrel::tessan {

bool confirmDiscardChanges(QWidget *parent)
{
    QMessageBox box(QMessageBox::Question, QCoreApplication::translate("DiscardQuestion", "Discard changes?"),
                    QCoreApplication::translate("DiscardQuestion", "You have unsaved changes. Discard them?"),
                    QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("discardChangesBox"));
    QPushButton *discard = box.addButton(QCoreApplication::translate("DiscardQuestion", "Discard"),
                                         QMessageBox::DestructiveRole);
    QPushButton *keep = box.addButton(QCoreApplication::translate("DiscardQuestion", "Keep editing"),
                                      QMessageBox::RejectRole);
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    return box.clickedButton() == discard;
}

} // namespace ostrel::tessan
