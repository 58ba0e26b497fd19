/*
 * Asks the user through message boxes, dialogs and input prompts, in blocking forms that return
 * the answer and in forms that open a window and call back later. A prompt driver, when set,
 * answers instead of the window in the functions that consult it; their callbacks then run before
 * the call returns, and the input prompts return null. plainMessage, showNotice, askYes and
 * openMessage do not consult it. Message boxes and input prompts built here to stay open after the
 * call delete themselves on close, so their pointers are good only until then.
 */
#include "ostrel/widgets/ModalPrompts.h"

#include "ostrel/widgets/DiscardQuestion.h"

#include <QCoreApplication>
#include <QDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>

namespace ostrel::tessan::ui {

namespace {

// Shared by the whole process and not owned: it is never deleted here, so whoever sets a driver
// must set null before destroying it.
PromptDriver *g_promptDriver = nullptr;

} // namespace

void setPromptDriver(PromptDriver *driver)
{
    g_promptDriver = driver;
}

// Blocks until the dialog ends and returns its result code, from the driver when there is one.
int runModal(QDialog *dialog)
{
    if (g_promptDriver)
        return g_promptDriver->runDialog(dialog);
    return dialog->exec();
}

QMessageBox::StandardButton showMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                        const QString &text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton)
{
    if (g_promptDriver)
        return g_promptDriver->answerMessage(icon, title, text, buttons, defaultButton);
    QMessageBox box(icon, title, text, buttons, parent);
    // Texts often carry a gateway's reason or a user's names: never read as markup.
    box.setTextFormat(Qt::PlainText);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    // The box holds only standard buttons, so the result of exec() is the pressed button's own
    // value.
    return QMessageBox::StandardButton(box.exec());
}

// Differs from showMessage in that a real box appears even while a driver is set.
QMessageBox::StandardButton plainMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                         const QString &text, QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    // As the static boxes answer: Cancel when the loop was left without a button.
    if (box.exec() == -1)
        return QMessageBox::Cancel;
    return box.standardButton(box.clickedButton());
}

// Keeps one notice per slot: while the box is visible, a new notice replaces its icon, title and
// text instead of stacking a second box. Parent and object name then stay those of the first call.
// The slot becomes null by itself once the box is deleted.
QMessageBox *showNotice(QPointer<QMessageBox> &slot, QWidget *parent, QMessageBox::Icon icon, const QString &title,
                        const QString &text, const QString &objectName)
{
    // A box closed a moment ago is only waiting to be deleted: a new one takes its place.
    if (!slot || !slot->isVisible()) {
        slot = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
        slot->setObjectName(objectName);
        slot->setAttribute(Qt::WA_DeleteOnClose);
        slot->setTextFormat(Qt::PlainText);
    } else {
        slot->setIcon(icon);
        slot->setWindowTitle(title);
        slot->setText(text);
    }
    slot->open();
    return slot;
}

// Unlike a notice, an open question is replaced, not rewritten, because its handler holds the
// earlier `yes`. Any answer but Yes calls nothing.
QMessageBox *askYes(QPointer<QMessageBox> &slot, QWidget *parent, const QString &title, const QString &text,
                    const QString &objectName, std::function<void()> yes)
{
    if (slot) {
        // close() emits finished, so the old box's connections to `parent` are cut first and the
        // old question's handler does not run.
        slot->disconnect(parent);
        slot->close();
    }
    auto *box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    slot = box;
    QObject::connect(box, &QMessageBox::finished, parent, [box, yes = std::move(yes)](int) {
        if (box->standardButton(box->clickedButton()) == QMessageBox::Yes)
            yes();
    });
    box->open();
    return box;
}

// The driver chooses among standard buttons, so Discard and Cancel stand for the custom ones of
// the real box. True means discard.
bool askDiscardChanges(QWidget *parent)
{
    if (g_promptDriver)
        return g_promptDriver->answerMessage(QMessageBox::Question,
                                             QCoreApplication::translate("DiscardQuestion", "Discard changes?"),
                                             QCoreApplication::translate("DiscardQuestion",
                                                                         "You have unsaved changes. Discard them?"),
                                             QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Cancel)
               == QMessageBox::Discard;
    return confirmDiscardChanges(parent);
}

void askDiscardChangesThen(QWidget *parent, std::function<void()> discard)
{
    if (g_promptDriver) {
        if (askDiscardChanges(parent))
            discard();
        return;
    }
    // One question at a time for each parent: a visible box is raised instead, its own callback
    // stays in force and the new `discard` is dropped. The search goes by object name and needs a
    // parent that is not null.
    for (QMessageBox *up : parent->findChildren<QMessageBox *>(QStringLiteral("discardChangesBox"), Qt::FindDirectChildrenOnly)) {
        if (up->isVisible()) {
            up->raise();
            up->activateWindow();
            return;
        }
    }
    QMessageBox *box = makeDiscardChangesBox(parent);
    QObject::connect(box, &QMessageBox::finished, parent, [box, discard = std::move(discard)](int) {
        // The role identifies the discarding button, since no pointer to it is at hand here.
        if (box->buttonRole(box->clickedButton()) == QMessageBox::DestructiveRole)
            discard();
    });
    box->open();
}

QMessageBox *openMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
                         const QString &objectName, QMessageBox::StandardButtons buttons,
                         QMessageBox::StandardButton defaultButton,
                         std::function<void(QMessageBox::StandardButton)> answered)
{
    auto *box = new QMessageBox(icon, title, text, buttons, parent);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    if (defaultButton != QMessageBox::NoButton)
        box->setDefaultButton(defaultButton);
    if (answered) {
        QObject::connect(box, &QMessageBox::finished, parent, [box, answered = std::move(answered)](int) {
            // No button is recorded when the box was ended from code, for instance by done(), and
            // that counts as Cancel.
            answered(box->clickedButton() ? box->standardButton(box->clickedButton()) : QMessageBox::Cancel);
        });
    }
    box->open();
    return box;
}

// Listeners of the dialog's finished signal get their answer with or without a driver. With one,
// this blocks until the driver has its result.
void openDialog(QDialog *dialog)
{
    if (!g_promptDriver) {
        dialog->open();
        return;
    }
    // The driver may end the dialog itself or only return a result. `ended` tells the two apart,
    // so that finished is not emitted a second time.
    bool ended = false;
    const QMetaObject::Connection seen = QObject::connect(dialog, &QDialog::finished, [&ended] { ended = true; });
    // The dialog may be deleted while the driver runs it.
    const QPointer<QDialog> alive(dialog);
    const int result = g_promptDriver->runDialog(dialog);
    // The handler writes to the local `ended`, so it must be gone before this function returns; a
    // later finished would write to a dead variable.
    QObject::disconnect(seen);
    if (alive && !ended)
        alive->done(result);
}

void askMessageThen(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
                    const QString &objectName, QMessageBox::StandardButtons buttons,
                    QMessageBox::StandardButton defaultButton, std::function<void(QMessageBox::StandardButton)> answered)
{
    if (g_promptDriver) {
        const QPointer<QWidget> alive(parent);
        const QMessageBox::StandardButton button =
            g_promptDriver->answerMessage(icon, title, text, buttons, defaultButton);
        // `parent` may be destroyed while the driver answers, and the callback may rely on it. The
        // raw pointer stays non-null then, so `!parent` holds only when no parent was given, and
        // that case is still answered.
        if (answered && (alive || !parent))
            answered(button);
        return;
    }
    openMessage(parent, icon, title, text, objectName, buttons, defaultButton, std::move(answered));
}

namespace {

// A prompt that deletes itself once closed.
QInputDialog *newPrompt(QWidget *parent, const QString &objectName, const QString &title, const QString &label)
{
    auto *dialog = new QInputDialog(parent);
    dialog->setObjectName(objectName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    dialog->setLabelText(label);
    return dialog;
}

// The prompt both kinds share: an item list makes it a choice.
QInputDialog *openTextPrompt(QWidget *parent, const QString &objectName, const QString &title, const QString &label,
                             const QString &text, const QStringList &items, int current,
                             std::function<void(const QString &)> answered)
{
    if (g_promptDriver) {
        const QPointer<QWidget> alive(parent);
        // value() gives an empty string for a `current` out of range, where indexing would fail.
        const std::optional<QString> typed =
            g_promptDriver->answerText(title, label, items.isEmpty() ? text : items.value(current));
        // An answer outside `items` is dropped, matching the real prompt, whose combo box is not
        // editable.
        if (typed && (items.isEmpty() || items.contains(*typed)) && answered && (alive || !parent))
            answered(*typed);
        return nullptr;
    }
    auto *dialog = newPrompt(parent, objectName, title, label);
    if (items.isEmpty()) {
        dialog->setTextValue(text);
    } else {
        dialog->setComboBoxItems(items);
        dialog->setComboBoxEditable(false);
        dialog->setTextValue(items.value(current));
    }
    // textValueSelected comes only on acceptance, so cancelling calls nothing. The parent as
    // context drops the callback if the parent goes first; with no parent the dialog takes that
    // role, as connect needs an object.
    if (answered)
        QObject::connect(dialog, &QInputDialog::textValueSelected, parent ? static_cast<QObject *>(parent) : dialog,
                         std::move(answered));
    dialog->open();
    return dialog;
}

} // namespace

QInputDialog *askTextThen(QWidget *parent, const QString &objectName, const QString &title, const QString &label,
                          const QString &text, std::function<void(const QString &)> answered)
{
    return openTextPrompt(parent, objectName, title, label, text, {}, 0, std::move(answered));
}

QInputDialog *askChoiceThen(QWidget *parent, const QString &objectName, const QString &title, const QString &label,
                            const QStringList &items, int current, std::function<void(const QString &)> answered)
{
    // Nothing to choose from: asked as a text prompt, anything typed would be taken.
    if (items.isEmpty())
        return nullptr;
    return openTextPrompt(parent, objectName, title, label, QString(), items, current, std::move(answered));
}

QInputDialog *askNumberThen(QWidget *parent, const QString &objectName, const QString &title, const QString &label,
                            int value, int minimum, int maximum, std::function<void(int)> answered)
{
    if (g_promptDriver) {
        const QPointer<QWidget> alive(parent);
        // The driver answers in text, so the parsing and range check that the number field would
        // do happen here: " 12 " is taken as 12, while "abc" or a number out of range calls
        // nothing.
        const std::optional<QString> typed = g_promptDriver->answerText(title, label, QString::number(value));
        bool isNumber = false;
        const int number = typed ? typed->trimmed().toInt(&isNumber) : 0;
        if (isNumber && number >= minimum && number <= maximum && answered && (alive || !parent))
            answered(number);
        return nullptr;
    }
    auto *dialog = newPrompt(parent, objectName, title, label);
    dialog->setInputMode(QInputDialog::IntInput);
    // The range goes before the value, since a value is clamped to the range in force: under a
    // spin box's default of 0 to 99, 250 would become 99.
    dialog->setIntRange(minimum, maximum);
    dialog->setIntStep(1);
    dialog->setIntValue(value);
    if (answered)
        QObject::connect(dialog, &QInputDialog::intValueSelected, parent ? static_cast<QObject *>(parent) : dialog,
                         std::move(answered));
    dialog->open();
    return dialog;
}

// Cancelling is reported too, as nullopt, so the caller hears of either outcome. Accepting an
// empty field gives an empty string instead.
QInputDialog *askHiddenTextThen(QWidget *parent, const QString &objectName, const QString &title, const QString &label,
                                std::function<void(std::optional<QString>)> answered)
{
    if (g_promptDriver) {
        const QPointer<QWidget> alive(parent);
        std::optional<QString> typed = g_promptDriver->answerText(title, label, QString());
        if (answered && (alive || !parent))
            answered(std::move(typed));
        return nullptr;
    }
    auto *dialog = newPrompt(parent, objectName, title, label);
    dialog->setTextEchoMode(QLineEdit::Password);
    // Connected to finished because textValueSelected stays silent on cancel.
    QObject::connect(dialog, &QDialog::finished, parent ? static_cast<QObject *>(parent) : dialog,
                     [dialog, answered = std::move(answered)](int result) {
                         if (result != QDialog::Accepted) {
                             if (answered)
                                 answered(std::nullopt);
                             return;
                         }
                         // Taken out before the field is cleared below, or the callback would get
                         // an empty string.
                         QString text = dialog->textValue();
                         // The secret does not stay behind in the prompt until it is deleted.
                         dialog->setTextValue(QString());
                         if (answered)
                             answered(std::move(text));
                     });
    dialog->open();
    return dialog;
}

// Blocks until answered. nullopt means cancelled, while an empty string means accepted with
// nothing typed.
std::optional<QString> askText(QWidget *parent, const QString &title, const QString &label, const QString &text)
{
    if (g_promptDriver)
        return g_promptDriver->answerText(title, label, text);
    bool ok = false;
    // getText returns an empty string on cancel as well, so only `ok` tells the two apart.
    const QString typed = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
    if (!ok)
        return std::nullopt;
    return typed;
}

} // namespace ostrel::tessan::ui
