/*
 * Asks the questions that surround a tag import or export: what to do with names that already
 * exist, which file to use, and whether the clipboard's text is small enough. The dialogs shown
 * here are opened without blocking, so an answer comes back through a callback and not as a return
 * value. The clipboard text is the exception: it is returned at once, and only the warning about
 * its size is left open on screen.
 */
#include "tags/ExchangePrompts.h"

#include "model/ResourceImport.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/UiFactories.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>


namespace ostrel::tessan {

namespace {

// The buttons are told apart by pointer, so choice() has to run while the box still exists.
// Cancel, or no button at all, falls through to CollisionChoice::Cancel, which means a dismissed
// box never overwrites anything.
struct CollisionQuestion {
    QMessageBox *box;
    QPushButton *overwrite;
    QPushButton *skip;
    CollisionChoice choice() const
    {
        if (box->clickedButton() == overwrite)
            return CollisionChoice::Overwrite;
        if (box->clickedButton() == skip)
            return CollisionChoice::Skip;
        return CollisionChoice::Cancel;
    }
};

CollisionQuestion collisionQuestion(QWidget *parent, const QString &title, const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("collisionQuestion"));
    // It lists names from the import and the gateway.
    box->setTextFormat(Qt::PlainText);
    QPushButton *overwrite =
        box->addButton(QCoreApplication::translate("TagExchange", "Overwrite"), QMessageBox::AcceptRole);
    QPushButton *skip = box->addButton(QCoreApplication::translate("TagExchange", "Skip"), QMessageBox::ActionRole);
    QPushButton *cancel = box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(overwrite);
    box->setEscapeButton(cancel);
    ui::markDefaultAsPrimary(*box);
    return {box, overwrite, skip};
}

} // namespace

void askCollisionHandling(QWidget *parent, const QString &title, const QString &text, std::function<void()> endTurn,
                          std::function<void(CollisionChoice, std::function<void()>)> answered)
{
    const CollisionQuestion question = collisionQuestion(parent, title, text);
    // The lambda's endTurn parameter hides the outer one, which has been moved from by then. It is
    // passed on to `answered`, which then decides when the turn ends.
    openHoldingTurn(question.box, std::move(endTurn),
                    [question, answered = std::move(answered)](QAbstractButton *, std::function<void()> endTurn) {
                        answered(question.choice(), std::move(endTurn));
                    });
}

QString listedNames(const QStringList &names, int shown, const QString &separator)
{
    // The names are the gateway's or a file's: one of them may be a line without end, or many lines.
    QString listed = kestornet::shownReplyText(names.mid(0, shown).join(separator));
    // With 12 names and 10 shown, the last entry reads "…and 2 more"; with exactly 10 nothing is
    // added.
    if (names.size() > shown)
        listed += separator + QCoreApplication::translate("TagExchange", "…and %1 more").arg(names.size() - shown);
    return listed;
}

std::optional<QString> clipboardImportText(QWidget *parent, const QString &title)
{
    // size() counts UTF-16 units, and a text never has more of those than it has UTF-8 bytes: "é"
    // is one unit but two bytes. A text refused here would therefore be over the limit as a UTF-8
    // file too.
    const QString text = QApplication::clipboard()->text();
    // The same bound as a file: UTF-16 holds at least one unit per byte of UTF-8.
    if (text.size() > resourceportability::kImportByteLimit) {
        ui::openMessage(parent, QMessageBox::Warning, title,
                        QCoreApplication::translate("TagExchange",
                                                    "The clipboard holds more than %1 MB, over the import limit — "
                                                    "this is almost certainly not a Ostrel JSON export.")
                            .arg(resourceportability::kImportByteLimit / 1048576),
                        QStringLiteral("clipboardOverLimitBox"));
        return std::nullopt;
    }
    // An empty clipboard gives an empty string, not nullopt, so nullopt means that the user has
    // already been warned.
    return text;
}

void openJsonFileDialog(QWidget *parent, const QString &objectName, const QString &title, const QString &proposed,
                        std::function<void(const QString &)> chosen)
{
    auto *dialog = new QFileDialog(parent, title, QString(), QCoreApplication::translate("TagExchange", "JSON (*.json)"));
    dialog->setObjectName(objectName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // An empty `proposed` is what selects reading, so a caller that wants to save must pass a
    // name.
    if (proposed.isEmpty()) {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
    } else {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->selectFile(proposed);
    }
    // With `parent` as the context object, Qt drops the connection when the parent is destroyed.
    QObject::connect(dialog, &QFileDialog::fileSelected, parent, [chosen = std::move(chosen)](const QString &path) {
        if (!path.isEmpty())
            chosen(path);
    });
    dialog->open();
}

} // namespace ostrel::tessan
