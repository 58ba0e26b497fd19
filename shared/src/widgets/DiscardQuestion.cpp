#include "ostrel/widgets/DiscardQuestion.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

namespace ostrel::tessan {

namespace {

QPushButton *fillDiscardChanges(QMessageBox &box)
{
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(QCoreApplication::translate("DiscardQuestion", "Discard changes?"));
    box.setText(QCoreApplication::translate("DiscardQuestion", "You have unsaved changes. Discard them?"));
    box.setObjectName(QStringLiteral("discardChangesBox"));
    QPushButton *discard = box.addButton(QCoreApplication::translate("DiscardQuestion", "Discard"),
                                         QMessageBox::DestructiveRole);
    QPushButton *keep = box.addButton(QCoreApplication::translate("DiscardQuestion", "Keep editing"),
                                      QMessageBox::RejectRole);
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    return discard;
}

} // namespace

bool confirmDiscardChanges(QWidget *parent)
{
    QMessageBox box(parent);
    QPushButton *discard = fillDiscardChanges(box);
    box.exec();
    return box.clickedButton() == discard;
}

QMessageBox *makeDiscardChangesBox(QWidget *parent)
{
    auto *box = new QMessageBox(parent);
    fillDiscardChanges(*box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

bool confirmReplaceChangedMeanwhile(QWidget *parent, const QString &names)
{
    // The names may come from a project: shown as text, never as markup.
    QMessageBox ask(QMessageBox::Question, QCoreApplication::translate("DiscardQuestion", "Changed meanwhile"),
                    QCoreApplication::translate("DiscardQuestion",
                                                "While this dialog was open, another save changed what you changed here "
                                                "too:\n\n%1\n\nReplace puts your version in place of theirs. Keep "
                                                "editing leaves theirs as they are.")
                        .arg(names),
                    QMessageBox::NoButton, parent);
    ask.setObjectName(QStringLiteral("changedMeanwhileBox"));
    ask.setTextFormat(Qt::PlainText);
    QPushButton *replace = ask.addButton(QCoreApplication::translate("DiscardQuestion", "Replace"),
                                         QMessageBox::DestructiveRole);
    QPushButton *keep = ask.addButton(QCoreApplication::translate("DiscardQuestion", "Keep editing"),
                                      QMessageBox::RejectRole);
    ask.setDefaultButton(keep);
    ask.setEscapeButton(keep);
    ask.exec();
    return ask.clickedButton() == replace;
}

} // namespace ostrel::tessan
