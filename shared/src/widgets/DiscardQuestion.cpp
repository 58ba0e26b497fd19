/*
 * Asks whether edits may be lost, in two message boxes of one shape: a destructive button beside a
 * "Keep editing" button that is both the default and the Escape button. One helper fills the
 * changed-meanwhile box for two callers, a blocking one that returns a bool and a non-blocking one
 * that runs a callback. Both read the answer by comparing the clicked button with the destructive
 * one.
 */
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
    // Enter on the freshly opened box, Escape and the window's close button thus all keep the
    // edits.
    box.setEscapeButton(keep);
    box.exec();
    // For custom buttons exec() returns an opaque value, so the clicked button itself is compared.
    return box.clickedButton() == discard;
}

namespace {

// Fills the box and returns its Replace button.
QPushButton *fillChangedMeanwhile(QMessageBox &ask, const QString &names)
{
    ask.setIcon(QMessageBox::Question);
    ask.setWindowTitle(QCoreApplication::translate("DiscardQuestion", "Changed meanwhile"));
    // The names may come from a project: shown as text, never as markup.
    ask.setTextFormat(Qt::PlainText);
    ask.setText(QCoreApplication::translate("DiscardQuestion",
                                            "While this dialog was open, another save changed what you changed here "
                                            "too:\n\n%1\n\nReplace puts your version in place of theirs. Keep "
                                            "editing leaves theirs as they are.")
                    .arg(names));
    ask.setObjectName(QStringLiteral("changedMeanwhileBox"));
    QPushButton *replace = ask.addButton(QCoreApplication::translate("DiscardQuestion", "Replace"),
                                         QMessageBox::DestructiveRole);
    QPushButton *keep = ask.addButton(QCoreApplication::translate("DiscardQuestion", "Keep editing"),
                                      QMessageBox::RejectRole);
    ask.setDefaultButton(keep);
    ask.setEscapeButton(keep);
    return replace;
}

} // namespace

bool confirmReplaceChangedMeanwhile(QWidget *parent, const QString &names)
{
    QMessageBox ask(parent);
    QPushButton *replace = fillChangedMeanwhile(ask, names);
    ask.exec();
    return ask.clickedButton() == replace;
}

// Returns at once, and Replace alone runs `replace`, which must hold a function. The box deletes
// itself on close, so the returned pointer is good only until then.
QMessageBox *askReplaceChangedMeanwhile(QWidget *parent, const QString &names, std::function<void()> replace)
{
    auto *ask = new QMessageBox(parent);
    ask->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *replaceButton = fillChangedMeanwhile(*ask, names);
    // With `parent` as the context, the callback is dropped if `parent` is destroyed first.
    // Deletion on close is deferred, so `ask` and its button can still be read here.
    QObject::connect(ask, &QMessageBox::finished, parent, [ask, replaceButton, replace = std::move(replace)](int) {
        if (ask->clickedButton() == replaceButton)
            replace();
    });
    ask->open();
    return ask;
}

} // namespace ostrel::tessan
