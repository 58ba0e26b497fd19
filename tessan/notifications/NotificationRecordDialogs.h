#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <functional>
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

struct ListSection {
    QListWidget *list = nullptr;
    QPushButton *addButton = nullptr;
    QPushButton *editButton = nullptr;
    QPushButton *removeButton = nullptr;
    QPushButton *upButton = nullptr;
    QPushButton *downButton = nullptr;
};

QLineEdit *addLineEditRow(QFormLayout *form, const QString &label, const QString &text, const QString &objectName);
ListSection addListSection(QWidget *parent, QBoxLayout *layout, const QString &caption, bool withMoveButtons,
                           const QString &prefix);

bool runContactDialog(QWidget *parent, QJsonObject &contact, const QJsonArray &contacts, const QString &oldId);
bool runRosterDialog(QWidget *parent, QJsonObject &roster, const QJsonArray &contacts, const QJsonArray &rosters,
                     const QString &oldId);
bool runRosterEntryDialog(QWidget *parent, QJsonObject &entry, const QJsonArray &contacts);
bool runWindowDialog(QWidget *parent, QJsonObject &window);

namespace recorddialog {

// A rule of the OK check that failed: the warning box's title and text (no box without a title).
struct Refusal {
    QString title;
    QString text;
};
using OkCheck = std::function<std::optional<Refusal>()>;

// A dialog of the frame: title, the 16/12 layout; its buttons come last with addButtons.
QDialog *makeDialog(QWidget *parent, const QString &title, const QString &objectName);
// Cancel, Escape and the close button ask before dropping the fields when the record
// `written` builds from them is no longer the one it built as the dialog opened.
void askBeforeDropping(QDialog *dialog, std::function<QJsonObject()> written);
// Cancel and OK at the right; OK runs the check and accepts only when every rule passes.
void addButtons(QDialog *dialog, QVBoxLayout *layout, const QString &prefix, OkCheck check);

// One item per record, "name (id)" or the bare id, the id as data. A stored id
// that names no record gets an extra item of its own, so it is kept unless the
// user picks another; otherwise the first record is current.
void fillChoices(QComboBox *combo, const QJsonArray &records, const QString &storedId, const QString &kindWord);
QString choiceText(const QJsonObject &record);

// One check box per channel key, checked from `stored`.
QList<QCheckBox *> addChannelBoxes(QWidget *parent, QBoxLayout *layout, const QString &prefix, const QJsonArray &stored);
QJsonArray checkedChannels(const QList<QCheckBox *> &boxes);

// Buttons of a list section over a working copy of a nested array.
void wireListSection(QDialog *dialog, const ListSection &section, QJsonArray &working,
                     std::function<QString(int, const QJsonObject &)> rowText,
                     std::function<bool(QJsonObject &)> editElement, std::function<bool()> mayAdd = {});

} // namespace recorddialog

} // namespace ostrel::tessan
