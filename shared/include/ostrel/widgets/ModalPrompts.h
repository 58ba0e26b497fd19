#pragma once
// The modal moments of the designer's record dialogs and editors: running a dialog,
// a message box, a one-line text prompt. A test puts a driver in place that answers
// each at once, so no nested event loop runs and nothing waits on a timer.
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QDialog;
class QInputDialog;
class QWidget;

namespace ostrel::tessan::ui {

class PromptDriver
{
public:
    virtual ~PromptDriver() = default;
    // Answers the dialog (fills it, presses its buttons) and returns its result code.
    virtual int runDialog(QDialog *dialog) = 0;
    virtual QMessageBox::StandardButton answerMessage(QMessageBox::Icon icon, const QString &title, const QString &text,
                                                      QMessageBox::StandardButtons buttons,
                                                      QMessageBox::StandardButton defaultButton) = 0;
    // The text typed, or nothing for Cancel.
    virtual std::optional<QString> answerText(const QString &title, const QString &label, const QString &text) = 0;
};

// Null puts the real modal loops back.
void setPromptDriver(PromptDriver *driver);

// QDialog::exec, or the driver's answer.
int runModal(QDialog *dialog);
QMessageBox::StandardButton showMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                        const QString &text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
// QMessageBox's static warning, information, critical and question, the text never read as markup:
// it often holds a name from the project or a file, or a gateway's reason.
QMessageBox::StandardButton plainMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                         const QString &text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                         QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
// The designer's "Discard changes?" question (Discard, or Keep editing as default and
// Escape); a driver hears it as Discard or Cancel. True only for Discard.
bool askDiscardChanges(QWidget *parent);
// The same question opened window-modal over `parent` without waiting: `discard` runs once it is
// answered Discard, never once `parent` has gone. Asked again while it is up, it is raised, not
// asked twice. A driver answers it at once.
void askDiscardChangesThen(QWidget *parent, std::function<void()> discard);
std::optional<QString> askText(QWidget *parent, const QString &title, const QString &label, const QString &text);

// A notice opened window-modal without waiting for it, so it may be shown from inside a reply
// handler: while the box held in `slot` is up it takes the new title and text, so notices of
// the same kind never stack. The box deletes itself on close.
QMessageBox *showNotice(QPointer<QMessageBox> &slot, QWidget *parent, QMessageBox::Icon icon, const QString &title,
                        const QString &text, const QString &objectName);

// A message opened window-modal over `parent` without waiting, its text never read as markup;
// it deletes itself on close. `answered` (when given) runs with the button pressed once it is
// closed, never once `parent` has gone.
QMessageBox *openMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
                         const QString &objectName, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                         QMessageBox::StandardButton defaultButton = QMessageBox::NoButton,
                         std::function<void(QMessageBox::StandardButton)> answered = {});

// The dialog opened window-modal without waiting; it acts on its own finished signal. A driver
// answers it at once, and the dialog then ends with the driver's result.
void openDialog(QDialog *dialog);
// A message opened window-modal over `parent` without waiting, its text never read as markup;
// `answered` (when given) runs with the button pressed once it closes, never once `parent` has
// gone. A driver answers it at once.
void askMessageThen(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
                    const QString &objectName, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton,
                    std::function<void(QMessageBox::StandardButton)> answered = {});

// A one-line text prompt opened window-modal over `parent` without waiting, `text` proposed; it
// deletes itself on close. `answered` runs with the text as given (untrimmed) on OK, never on
// Cancel nor once `parent` has gone: the caller re-finds what it asked about. A driver answers it
// at once. Returns the prompt, so a caller can close it when asking again; null when a driver answered.
QInputDialog *askTextThen(QWidget *parent, const QString &objectName, const QString &title, const QString &label,
                          const QString &text, std::function<void(const QString &)> answered);
// The same prompt as a choice among `items`, none typed in, `items[current]` proposed. A driver's
// answer that is none of them counts as Cancel; with no items nothing is asked (null).
QInputDialog *askChoiceThen(QWidget *parent, const QString &objectName, const QString &title, const QString &label,
                            const QStringList &items, int current, std::function<void(const QString &)> answered);
// The same prompt for a whole number from `minimum` to `maximum`, `value` proposed; `answered` runs
// with it on OK only. A driver's answer that is not a number in that range counts as Cancel.
QInputDialog *askNumberThen(QWidget *parent, const QString &objectName, const QString &title, const QString &label,
                            int value, int minimum, int maximum, std::function<void(int)> answered);
// The same prompt opened empty, what is typed hidden (a password). `answered` runs once it closes,
// with the text on OK and with nothing on Cancel, never once `parent` has gone; the prompt's own
// copy is emptied first. The caller zeroes what it is handed once done with it.
QInputDialog *askHiddenTextThen(QWidget *parent, const QString &objectName, const QString &title, const QString &label,
                                std::function<void(std::optional<QString>)> answered);

// A Yes/No question opened window-modal without waiting; `yes` runs on Yes once it closes, and
// not at all if `parent` has gone. A question still up in `slot` closes unanswered first.
QMessageBox *askYes(QPointer<QMessageBox> &slot, QWidget *parent, const QString &title, const QString &text,
                    const QString &objectName, std::function<void()> yes);

} // namespace ostrel::tessan::ui
