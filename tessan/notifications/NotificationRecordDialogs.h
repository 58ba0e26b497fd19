#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QDialog;
class QFormLayout;
class QHBoxLayout;
class QLineEdit;
class QListWidget;
class QPushButton;
class QVBoxLayout;
class QWidget;

// The modal record dialogs of the notification settings: contact, roster, roster
// entry and on-call window, and the frame they share with the policy and stage
// dialogs. Each edits only the record handed to it and replaces it on OK.
namespace ostrel::tessan {

// The rows a record dialog lays out of one list (a nested array, the contacts, the rosters): the
// first this many, then a row saying how many more; past them a filter (or, in a chooser, a typed
// name) reaches the others over the whole list.
inline constexpr qsizetype kMaxRecordRows = 500;
// A row or a choice shows at most this much of its text: a stored name or id of megabytes would
// hold the list's layout for seconds. The record keeps the whole text.
inline constexpr qsizetype kMaxShownRowChars = 300;

struct ListSection {
    QListWidget *list = nullptr;
    // Shown once the list is longer than its rows; finds them by their row text.
    QLineEdit *filter = nullptr;
    QPushButton *addButton = nullptr;
    QPushButton *editButton = nullptr;
    QPushButton *removeButton = nullptr;
    QPushButton *upButton = nullptr;
    QPushButton *downButton = nullptr;
};

QLineEdit *addLineEditRow(QFormLayout *form, const QString &label, const QString &text, const QString &objectName);
ListSection addListSection(QWidget *parent, QBoxLayout *layout, const QString &caption, bool withMoveButtons,
                           const QString &prefix);

// The record the dialog writes, handed over on OK.
using RecordAccepted = std::function<void(const QJsonObject &record)>;

// Each opens its dialog window-modal over `parent` without waiting and returns it; the dialog
// deletes itself on close and calls `accepted` on OK, never on Cancel or once it has gone.
QDialog *openContactDialog(QWidget *parent, const QJsonObject &contact, const QJsonArray &contacts, const QString &oldId,
                           RecordAccepted accepted);
QDialog *openRosterDialog(QWidget *parent, const QJsonObject &roster, const QJsonArray &contacts,
                          const QJsonArray &rosters, const QString &oldId, RecordAccepted accepted);
QDialog *openRosterEntryDialog(QWidget *parent, const QJsonObject &entry, const QJsonArray &contacts,
                               RecordAccepted accepted);
QDialog *openWindowDialog(QWidget *parent, const QJsonObject &window, RecordAccepted accepted);

namespace recorddialog {

// A rule of the OK check that failed: the warning box's title and text. A warning the user may
// overrule asks Save or Cancel instead, and Save accepts the dialog.
struct Refusal {
    QString title;
    QString text;
    bool mayKeep = false;
};
using OkCheck = std::function<std::optional<Refusal>()>;

// A dialog of the frame: title, the 16/12 layout; its buttons come last with addButtons.
QDialog *makeDialog(QWidget *parent, const QString &title, const QString &objectName);
// Cancel, Escape and the close button ask before dropping the fields when the record
// `written` builds from them is no longer the one it built as the dialog opened.
void askBeforeDropping(QDialog *dialog, std::function<QJsonObject()> written);
// Cancel and OK at the right; OK runs the check and accepts only when every rule passes.
void addButtons(QDialog *dialog, QVBoxLayout *layout, const QString &prefix, OkCheck check);
// Opens the dialog without waiting; on OK `accepted` gets what `written` builds from its fields.
QDialog *openRecordDialog(QDialog *dialog, std::function<QJsonObject()> written, RecordAccepted accepted);

// One item per record, "name (id)" or the bare id, the id as data. A stored id
// that names no record gets an extra item of its own, so it is kept unless the
// user picks another; otherwise the first record is current.
// Past kMaxRecordRows records the combo takes a typed choice, completed from the whole list.
void fillChoices(QComboBox *combo, const QJsonArray &records, const QString &storedId, const QString &kindWord);
QString choiceText(const QJsonObject &record);
// The id of the record the combo filled by fillChoices shows: its item's, or the record's whose
// text or id is typed; nothing for none.
std::optional<QString> chosenChoice(const QComboBox *combo, const QJsonArray &records);

// One check box per channel key, checked from `stored`.
QList<QCheckBox *> addChannelBoxes(QWidget *parent, QBoxLayout *layout, const QString &prefix, const QJsonArray &stored);
QJsonArray checkedChannels(const QList<QCheckBox *> &boxes);

// Buttons of a list section over a working copy of a nested array, which the dialog's fields
// share. `editElement` opens the element's own dialog over `dialog` and hands its answer on.
using ElementEditor = std::function<void(const QJsonObject &element, RecordAccepted done)>;
void wireListSection(QDialog *dialog, const ListSection &section, std::shared_ptr<QJsonArray> working,
                     std::function<QString(int, const QJsonObject &)> rowText, ElementEditor editElement,
                     std::function<bool()> mayAdd = {});

} // namespace recorddialog

} // namespace ostrel::tessan
