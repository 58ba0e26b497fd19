/*
 * Builds the dialogs that edit a contact, a roster, a roster entry and an on-call window, and
 * hands the result back through a callback. Each opener fills its fields from a JSON record, gives
 * addButtons the check behind OK and ends in openRecordDialog, which passes on the record rebuilt
 * from the fields. A roster dialog opens entry dialogs and these open window dialogs; each OK
 * writes into an array held by the dialog above, so the outermost caller hears nothing before the
 * outermost OK. Order matters: list sections come before addButtons, which adjusts the buttons
 * that exist by then, and openRecordDialog comes last, because it takes the fields as they stand
 * for the unchanged state.
 */
#include "notifications/NotificationRecordDialogs.h"

#include "notifications/NotificationSettingsModel.h"
#include "notifications/RecordDialog.h"
#include "ostrel/net/GatewayReplies.h"
#include "ostrel/net/TextCut.h"

#include "ostrel/widgets/LongLists.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/UiFactories.h"
#include "ostrel/widgets/WholeTexts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <utility>

namespace ostrel::tessan {

namespace {

// Free functions have no tr() of their own, so the context is named here. Translations are looked
// up under this exact string; changing it loses them.
QString trRecord(const char *text)
{
    return QCoreApplication::translate("NotificationRecordDialogs", text);
}

// A key that is absent or holds something other than a string reads as an empty string, so a
// numeric id counts as no id.
QString recordText(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

// The array index of the selected row, or -1.
int firstSelectedRow(const QListWidget *list)
{
    const QList<QListWidgetItem *> selected = list->selectedItems();
    if (selected.isEmpty())
        return -1;
    bool ok = false;
    // A row with no number under UserRole counts as nothing selected. Without the ok flag toInt
    // would give 0 for it, and Edit or Remove would act on the first element.
    const int index = selected.first()->data(Qt::UserRole).toInt(&ok);
    return ok ? index : -1;
}

} // namespace

// The form has to sit in the dialog's layout already, since parentWidget() is null before that;
// the openers below add the form first and its rows after.
QLineEdit *addLineEditRow(QFormLayout *form, const QString &label, const QString &text, const QString &objectName)
{
    auto *edit = new QLineEdit(form->parentWidget());
    // Past the field's default limit a pasted text would go in cut.
    ui::takeTextsWhole(edit);
    // Comes after the limit is lifted, because setText cuts at whatever maximum length is in force
    // when it is called.
    edit->setText(text);
    if (!objectName.isEmpty())
        edit->setObjectName(objectName);
    form->addRow(label, edit);
    return edit;
}

// Only lays the widgets out; wireListSection gives them their behaviour. The prefix becomes the
// start of the object names ("x" gives x_filter, x_list, x_add and so on), and an empty prefix
// leaves the list and the buttons unnamed.
ListSection addListSection(QWidget *parent, QBoxLayout *layout, const QString &caption, bool withMoveButtons,
                           const QString &prefix)
{
    ListSection section;
    layout->addWidget(ui::hint(caption, parent));
    section.filter = ui::listFilter(parent, prefix.isEmpty() ? QString() : prefix + QStringLiteral("_filter"));
    layout->addWidget(section.filter);
    section.list = new QListWidget(parent);
    section.list->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(section.list, 1);
    auto *row = new QHBoxLayout;
    const auto button = [&](const QString &text, const char *suffix) {
        QPushButton *b = ui::secondaryButton(text, parent);
        if (!prefix.isEmpty())
            b->setObjectName(prefix + QLatin1String(suffix));
        row->addWidget(b);
        return b;
    };
    if (!prefix.isEmpty())
        section.list->setObjectName(prefix + QStringLiteral("_list"));
    section.addButton = button(trRecord("Add"), "_add");
    section.editButton = button(trRecord("Edit"), "_edit");
    section.removeButton = button(trRecord("Remove"), "_remove");
    // Up and Down are made only where the order of the elements carries meaning, as with roster
    // entries; wireListSection therefore tests both pointers before connecting.
    if (withMoveButtons) {
        section.upButton = button(trRecord("Up"), "_up");
        section.downButton = button(trRecord("Down"), "_down");
    }
    row->addStretch();
    layout->addLayout(row);
    return section;
}

namespace recorddialog {

// The openers cast dialog->layout() to QVBoxLayout without a check, so the layout installed here
// has to stay one.
QDialog *makeDialog(QWidget *parent, const QString &title, const QString &objectName)
{
    auto *dialog = new RecordDialog(parent);
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    ui::dialogLayout(dialog);
    return dialog;
}

// Calls written() once right away and keeps the answer as the starting point; later calls are
// compared with it by value. Typing a letter and deleting it again is thus no change, and neither
// is anything written() evens out itself, such as spaces around an id. A dialog that is not a
// RecordDialog is left as it is.
void askBeforeDropping(QDialog *dialog, std::function<QJsonObject()> written)
{
    if (auto *record = dynamic_cast<RecordDialog *>(dialog))
        record->changed = [written, opened = written()] { return written() != opened; };
}

// Call it once the dialog's other buttons exist: the loop below reaches only children present at
// that moment, and a button added later would keep its auto-default and could take Enter. A null
// check means OK accepts at once.
void addButtons(QDialog *dialog, QVBoxLayout *layout, const QString &prefix, OkCheck check)
{
    QPushButton *cancel = ui::secondaryButton(trRecord("Cancel"), dialog);
    cancel->setObjectName(prefix + QStringLiteral("_cancel"));
    QPushButton *ok = ui::primaryButton(trRecord("OK"), dialog);
    ok->setObjectName(prefix + QStringLiteral("_ok"));
    ui::dialogButtonRow(layout, {cancel, ok});
    // Enter is OK's alone: a focused Cancel, Add, Edit, Remove, Up or Down would take it
    // otherwise, and OK would look pressed while another button moved or opened something.
    for (QPushButton *button : dialog->findChildren<QPushButton *>())
        if (button != ok)
            button->setAutoDefault(false);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The check runs afresh on each click, against what the fields hold then. The dialog is
    // accepted only when it returns nothing, or when the user chooses to keep a record that
    // mayKeep lets through.
    QObject::connect(ok, &QPushButton::clicked, dialog, [dialog, check = std::move(check)] {
        const std::optional<Refusal> refusal = check ? check() : std::nullopt;
        if (!refusal) {
            dialog->accept();
            return;
        }
        // Asked and told without waiting; Cancel leaves the dialog open, with nothing more to say.
        if (refusal->mayKeep)
            ui::askMessageThen(dialog, QMessageBox::Warning, refusal->title, refusal->text,
                               QStringLiteral("recordQuestionBox"), QMessageBox::Save | QMessageBox::Cancel,
                               QMessageBox::Cancel, [dialog](QMessageBox::StandardButton answer) {
                                   // Accepts directly instead of going through the check again,
                                   // which would only raise the same question.
                                   if (answer == QMessageBox::Save)
                                       dialog->accept();
                               });
        else
            ui::askMessageThen(dialog, QMessageBox::Warning, refusal->title, refusal->text,
                               QStringLiteral("recordRefusalBox"));
    });
}

// The returned pointer is good only until the dialog closes, since WA_DeleteOnClose destroys it
// then. The lambdas connected with the dialog as context go with it, and so does their hold on the
// shared working arrays.
QDialog *openRecordDialog(QDialog *dialog, std::function<QJsonObject()> written, RecordAccepted accepted)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Has to follow the filling of the fields: whatever they hold now counts as unchanged, so a
    // field filled after this would look like an edit by the user.
    askBeforeDropping(dialog, written);
    // The record is read only on acceptance, while the dialog's widgets still exist. Cancel never
    // gets here, so the caller's callback is simply not called.
    QObject::connect(dialog, &QDialog::accepted, dialog, [written, accepted = std::move(accepted)] {
        if (accepted)
            accepted(written());
    });
    ui::openDialog(dialog);
    return dialog;
}

// Name "Ana" with id "c1" gives "Ana (c1)"; without a name it is just "c1". Both values go into
// one arg() call, which fills the places in a single pass, so a name that itself contains "%2"
// stays as written.
QString choiceText(const QJsonObject &record)
{
    const QString id = recordText(record, "id");
    const QString name = recordText(record, "name");
    // The combo, its completer and a typed choice all go by this text, so it is cut once here.
    return cutWithEllipsis(name.isEmpty() ? id : QStringLiteral("%1 (%2)").arg(name, id), kMaxShownRowChars);
}

// Offers at most kMaxRecordRows records, each with its whole id as item data, then selects the
// stored one. The text may be cut, so the id is taken from the data and not read back from the
// text.
void fillChoices(QComboBox *combo, const QJsonArray &records, const QString &storedId, const QString &kindWord)
{
    for (qsizetype i = 0; i < records.size() && i < kMaxRecordRows; ++i) {
        const QJsonObject record = records.at(i).toObject();
        combo->addItem(choiceText(record), recordText(record, "id"));
    }
    const bool typed = records.size() > kMaxRecordRows;
    if (typed) {
        // The others are named by typing, completed from the whole list a few rows at a time.
        QStringList texts;
        // Takes in all the records, including those already offered as rows, so completion finds
        // any of them.
        for (const QJsonValue &v : records)
            texts << choiceText(v.toObject());
        ui::completeTypedChoice(combo, texts);
    }
    // Four outcomes follow: the stored id is among the rows; it is in the list but past the rows;
    // it is in no record; or there is no stored id, as for a new entry, and the first row is
    // selected. In the second and third a row is added for it, so that opening the dialog and
    // pressing OK keeps the reference.
    const int match = combo->findData(storedId);
    const auto past = std::find_if(records.begin(), records.end(),
                                   [&storedId](const QJsonValue &v) { return recordText(v.toObject(), "id") == storedId; });
    if (match >= 0) {
        combo->setCurrentIndex(match);
    } else if (typed && !storedId.isEmpty() && past != records.end()) {
        // One past those offered is listed still, not missing.
        combo->addItem(choiceText(past->toObject()), storedId);
        combo->setCurrentIndex(combo->count() - 1);
    } else if (!storedId.isEmpty()) {
        // A reference to a record that is gone stays as it is until the user picks another.
        combo->addItem(QStringLiteral("(missing %1 \"%2\")").arg(kindWord, cutWithEllipsis(storedId, kMaxShownRowChars)),
                       storedId);
        combo->setCurrentIndex(combo->count() - 1);
    } else if (combo->count() > 0) {
        combo->setCurrentIndex(0);
    }
}

// Gives the id of the chosen record, or nothing when no row is selected or the typed text names no
// record. Callers that need a record have to test for the empty answer.
std::optional<QString> chosenChoice(const QComboBox *combo, const QJsonArray &records)
{
    if (!combo->isEditable()) {
        if (combo->currentIndex() < 0)
            return std::nullopt;
        return combo->currentData().toString();
    }
    // In an editable combo the text decides, not currentIndex(), which can still point at the
    // earlier choice while the user types something else.
    const QString text = combo->currentText().trimmed();
    const int offered = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // The rows go first because one of them may stand for a record that is gone: its text matches
    // nothing in records, but its data still holds the stored id.
    if (offered >= 0)
        return combo->itemData(offered).toString();
    // Finds records past the offered rows, by their full choice text or by the bare id: both "Ana
    // (c1)" and "c1" give "c1". When several match, the first in the array wins.
    for (const QJsonValue &v : records) {
        const QJsonObject record = v.toObject();
        if (choiceText(record) == text || recordText(record, "id") == text)
            return recordText(record, "id");
    }
    return std::nullopt;
}

// One box for each key of notificationChannelKeys(), in that order. A stored channel outside those
// keys gets no box and so is not in what checkedChannels returns.
QList<QCheckBox *> addChannelBoxes(QWidget *parent, QBoxLayout *layout, const QString &prefix, const QJsonArray &stored)
{
    const QStringList checked = jsonStringList(stored);
    auto *row = new QHBoxLayout;
    QList<QCheckBox *> boxes;
    for (const QString &key : notificationChannelKeys()) {
        auto *box = new QCheckBox(notificationChannelLabel(key), parent);
        box->setObjectName(prefix + key);
        // checkedChannels reads the key back from this property; the box's text is a label for
        // display and cannot stand in for it.
        box->setProperty("channelKey", key);
        box->setChecked(checked.contains(key));
        row->addWidget(box);
        boxes << box;
    }
    row->addStretch();
    layout->addLayout(row);
    return boxes;
}

QJsonArray checkedChannels(const QList<QCheckBox *> &boxes)
{
    QJsonArray out;
    for (const QCheckBox *box : boxes)
        if (box->isChecked())
            out.append(box->property("channelKey").toString());
    return out;
}

// Ties the buttons and the filter to the working array. Each change goes to the array first and
// the rows are then rebuilt from it, so the list is never the source of the data. The array is
// shared with the dialog's written(), which is how a change made here reaches both the result and
// the question about dropped edits. Without mayAdd, Add always opens the editor.
void wireListSection(QDialog *dialog, const ListSection &section, std::shared_ptr<QJsonArray> working,
                     std::function<QString(int, const QJsonObject &)> rowText, ElementEditor editElement,
                     std::function<bool()> mayAdd)
{
    QListWidget *list = section.list;
    QLineEdit *filter = section.filter;
    // Rows carry their element's index: with a filter a row is not its element's place.
    auto refill = std::make_shared<std::function<void()>>([list, filter, working, rowText] {
        // Reads the array and the filter text afresh on each call, so every handler that changes
        // the array needs only to call refill.
        ui::fillCappedList(
            list, filter, working->size(), kMaxRecordRows,
            [&working, &rowText](qsizetype i) {
                return cutWithEllipsis(rowText(int(i), working->at(i).toObject()), kMaxShownRowChars);
            },
            Qt::UserRole);
    });
    (*refill)();
    if (filter)
        QObject::connect(filter, &QLineEdit::textChanged, dialog, [refill] { (*refill)(); });
    QObject::connect(section.addButton, &QPushButton::clicked, dialog, [working, refill, editElement, mayAdd] {
        if (mayAdd && !mayAdd())
            return;
        // An empty object stands for a new element. The array grows only when the editor's dialog
        // is accepted; cancelling it leaves no trace.
        editElement(QJsonObject(), [working, refill](const QJsonObject &element) {
            working->append(element);
            (*refill)();
        });
    });
    QObject::connect(section.editButton, &QPushButton::clicked, dialog, [list, working, refill, editElement] {
        const int row = firstSelectedRow(list);
        if (row < 0 || row >= working->size())
            return;
        // Keeps the element by value along with its index, because the editor answers later and
        // the array may have changed by then.
        const QJsonObject opened = working->at(row).toObject();
        editElement(opened, [working, refill, row, opened](const QJsonObject &element) {
            // Only over the element it was asked about.
            if (row >= working->size() || working->at(row).toObject() != opened)
                return;
            working->replace(row, element);
            (*refill)();
        });
    });
    QObject::connect(section.removeButton, &QPushButton::clicked, dialog, [list, working, refill] {
        const int row = firstSelectedRow(list);
        if (row < 0 || row >= working->size())
            return;
        // The elements after this one move down by one, so the indices stored in the rows are out
        // of date until the refill.
        working->removeAt(row);
        (*refill)();
    });
    // Rebuilding the rows loses the selection, so it is set again on the moved element; this lets
    // the user press Up or Down several times in a row.
    const auto move = [list, working, refill](int offset) {
        const int row = firstSelectedRow(list);
        if (row < 0)
            return;
        *working = moveJsonArrayItem(*working, row, offset);
        (*refill)();
        // Clamped to the ends of the array: with three elements, Down on index 1 selects 2 and
        // Down on index 2 stays at 2, while Up on index 0 stays at 0.
        const int next = offset < 0 ? std::max(0, row - 1) : std::min(int(working->size()) - 1, row + 1);
        for (int i = 0; i < list->count(); ++i) {
            QListWidgetItem *item = list->item(i);
            // Looks for the element's index and not its row number, which differ under a filter.
            // The isValid() test matters for index 0, since a row without data would also read as
            // 0. If the filter hides the element, nothing is selected.
            if (item->data(Qt::UserRole).isValid() && item->data(Qt::UserRole).toInt() == next) {
                list->setCurrentRow(i);
                item->setSelected(true);
                break;
            }
        }
    };
    if (section.upButton)
        QObject::connect(section.upButton, &QPushButton::clicked, dialog, [move] { move(-1); });
    if (section.downButton)
        QObject::connect(section.downButton, &QPushButton::clicked, dialog, [move] { move(+1); });
}

} // namespace recorddialog

using namespace recorddialog;

// An empty oldId means a new contact and changes the title; it also goes into the duplicate check
// along with the id now typed. The contacts array is only read here; storing the answer is up to
// the accepted callback.
QDialog *openContactDialog(QWidget *parent, const QJsonObject &contact, const QJsonArray &contacts, const QString &oldId,
                           RecordAccepted accepted)
{
    QDialog *dialog = makeDialog(parent, oldId.isEmpty() ? trRecord("New contact") : trRecord("Edit contact"),
                                 QStringLiteral("notifyContactDialog"));
    auto *layout = static_cast<QVBoxLayout *>(dialog->layout());
    auto *form = new QFormLayout;
    layout->addLayout(form);
    QLineEdit *id = addLineEditRow(form, trRecord("Id:"), recordText(contact, "id"), QStringLiteral("notifyContact_id"));
    QLineEdit *name = addLineEditRow(form, trRecord("Name:"), recordText(contact, "name"), QStringLiteral("notifyContact_name"));
    QLineEdit *email =
        addLineEditRow(form, trRecord("Email:"), recordText(contact, "email"), QStringLiteral("notifyContact_email"));
    QLineEdit *phone =
        addLineEditRow(form, trRecord("Phone:"), recordText(contact, "phone"), QStringLiteral("notifyContact_phone"));
    phone->setPlaceholderText(trRecord("E.164 preferred, e.g. +15555550100"));
    addButtons(dialog, layout, QStringLiteral("notifyContact"), [=]() -> std::optional<Refusal> {
        // Trimmed just as written() does it, so the id that was checked is the id that is stored.
        const QString trimmed = id->text().trimmed();
        if (trimmed.isEmpty())
            return Refusal{trRecord("Id required"), trRecord("A contact needs an id.")};
        if (isIdTaken(contacts, QStringLiteral("id"), trimmed, oldId))
            return Refusal{trRecord("Duplicate id"),
                           trRecord("Another contact already uses id \"%1\".").arg(kestornet::shownTypedValue(trimmed))};
        // One of the two is enough, and a field holding only spaces counts as empty.
        if (email->text().trimmed().isEmpty() && phone->text().trimmed().isEmpty())
            return Refusal{trRecord("No way to reach this contact"),
                           trRecord("Enter an email address or a phone number — a contact with neither can never be "
                                    "notified.")};
        return std::nullopt;
    });
    // Only the id is trimmed; the name, email and phone go out as typed.
    const auto written = [=] {
        return QJsonObject{{QStringLiteral("id"), id->text().trimmed()},
                           {QStringLiteral("name"), name->text()},
                           {QStringLiteral("email"), email->text()},
                           {QStringLiteral("phone"), phone->text()}};
    };
    return openRecordDialog(dialog, written, std::move(accepted));
}

QDialog *openRosterDialog(QWidget *parent, const QJsonObject &roster, const QJsonArray &contacts,
                          const QJsonArray &rosters, const QString &oldId, RecordAccepted accepted)
{
    QDialog *d = makeDialog(parent, oldId.isEmpty() ? trRecord("New roster") : trRecord("Edit roster"),
                            QStringLiteral("notifyRosterDialog"));
    auto *layout = static_cast<QVBoxLayout *>(d->layout());
    auto *form = new QFormLayout;
    layout->addLayout(form);
    QLineEdit *id = addLineEditRow(form, trRecord("Id:"), recordText(roster, "id"), QStringLiteral("notifyRoster_id"));
    QLineEdit *name = addLineEditRow(form, trRecord("Name:"), recordText(roster, "name"), QStringLiteral("notifyRoster_name"));

    // A working copy shared by the list handlers and written(). The caller's roster stays
    // untouched, and cancelling this dialog drops the entry changes along with the rest.
    const auto entries = std::make_shared<QJsonArray>(roster.value(QStringLiteral("entries")).toArray());
    const ListSection section = addListSection(d, layout, trRecord("Entries (order is the notification sequence):"), true,
                                               QStringLiteral("notifyRosterEntries"));
    layout->setStretchFactor(section.list, 1);
    // The contact names are looked up once and kept for all rows, since the contacts do not change
    // while this dialog is open. Add is held back while there are no contacts, because the entry
    // dialog would have none to offer.
    wireListSection(
        d, section, entries,
        [names = displayNamesById(contacts)](int, const QJsonObject &entry) { return rosterEntrySummary(names, entry); },
        [d, contacts](const QJsonObject &entry, RecordAccepted done) {
            openRosterEntryDialog(d, entry, contacts, std::move(done));
        },
        [d, contacts] {
            if (!contacts.isEmpty())
                return true;
            ui::askMessageThen(d, QMessageBox::Information, trRecord("No contacts yet"),
                               trRecord("Add a contact first — a roster entry names one."),
                               QStringLiteral("recordRefusalBox"));
            return false;
        });

    layout->addWidget(ui::hint(trRecord("Fallback contacts (used only when nobody scheduled is on call):"), d));
    QLineEdit *fallbackFilter = ui::listFilter(d, QStringLiteral("notifyRoster_fallbackFilter"));
    layout->addWidget(fallbackFilter);
    auto *fallback = new QListWidget(d);
    fallback->setObjectName(QStringLiteral("notifyRoster_fallbackList"));
    fallback->setSelectionMode(QAbstractItemView::NoSelection);
    // What is checked is kept apart from the rows: a filter shows only some of the contacts, and a
    // checked one keeps its row whatever it finds.
    const QStringList storedFallback = jsonStringList(roster.value(QStringLiteral("fallbackContacts")).toArray());
    // This set is the record of what is checked: the rows are drawn from it, itemChanged updates
    // it, and written() reads it.
    const auto fallbackIds = std::make_shared<QSet<QString>>(storedFallback.cbegin(), storedFallback.cend());
    const auto refillFallback = [fallback, fallbackFilter, fallbackIds, contacts] {
        // Filling a row sets its data and check state, and each of these would otherwise emit
        // itemChanged and run the handler below on a half-built row.
        const QSignalBlocker quiet(fallback);
        fallback->clear();
        // The filter is shown only when the contacts outnumber the row limit. Up to that limit its
        // text is ignored, so a hidden filter cannot hold rows back.
        const bool long_ = contacts.size() > kMaxRecordRows;
        fallbackFilter->setVisible(long_);
        const QString needle = long_ ? fallbackFilter->text().trimmed() : QString();
        qsizetype notShown = 0;
        qsizetype found = 0;
        for (const QJsonValue &v : contacts) {
            const QJsonObject c = v.toObject();
            const QString id = recordText(c, "id");
            const bool checked = fallbackIds->contains(id);
            const QString text = choiceText(c);
            // Checked contacts pass both tests, and only unchecked ones count towards the limit,
            // so with three checked the list can hold kMaxRecordRows + 3 contacts. Those left out
            // by the filter and those left out by the limit are counted together for the note at
            // the end.
            if (!checked && (found >= kMaxRecordRows || (!needle.isEmpty() && !text.contains(needle, Qt::CaseInsensitive)))) {
                ++notShown;
                continue;
            }
            found += checked ? 0 : 1;
            auto *item = new QListWidgetItem(text, fallback);
            item->setData(Qt::UserRole, id);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
        }
        if (notShown > 0)
            ui::noteRow(fallback, notShown);
    };
    refillFallback();
    QObject::connect(fallbackFilter, &QLineEdit::textChanged, d, refillFallback);
    // Changes only the set and does not rebuild the rows, so a contact just unchecked keeps its
    // row until the filter text next changes, even if it does not match.
    QObject::connect(fallback, &QListWidget::itemChanged, d, [fallbackIds](QListWidgetItem *item) {
        const QString id = item->data(Qt::UserRole).toString();
        if (item->checkState() == Qt::Checked)
            fallbackIds->insert(id);
        else
            fallbackIds->remove(id);
    });
    layout->addWidget(fallback);

    addButtons(d, layout, QStringLiteral("notifyRoster"), [=]() -> std::optional<Refusal> {
        const QString trimmed = id->text().trimmed();
        if (trimmed.isEmpty())
            return Refusal{trRecord("Id required"), trRecord("A roster needs an id.")};
        if (isIdTaken(rosters, QStringLiteral("id"), trimmed, oldId))
            return Refusal{trRecord("Duplicate id"),
                           trRecord("Another roster already uses id \"%1\".").arg(kestornet::shownTypedValue(trimmed))};
        return std::nullopt;
    });
    // The fallback ids come out in the order of the contacts, not in the order they were checked
    // or stored, and an id no contact carries is left out. The starting point for the
    // unsaved-changes question is built the same way, so this alone does not count as an edit.
    const auto written = [=] {
        QJsonArray fallbackOut;
        for (const QJsonValue &v : contacts)
            if (const QString contactId = recordText(v.toObject(), "id"); fallbackIds->contains(contactId))
                fallbackOut.append(contactId);
        return QJsonObject{{QStringLiteral("id"), id->text().trimmed()},
                           {QStringLiteral("name"), name->text()},
                           {QStringLiteral("entries"), *entries},
                           {QStringLiteral("fallbackContacts"), fallbackOut}};
    };
    return openRecordDialog(d, written, std::move(accepted));
}

// Edits one entry of a roster: which contact, over which channels, and in which windows. It knows
// nothing of the roster around it; the accepted callback puts the entry in its place.
QDialog *openRosterEntryDialog(QWidget *parent, const QJsonObject &entry, const QJsonArray &contacts,
                               RecordAccepted accepted)
{
    QDialog *d = makeDialog(parent, trRecord("Roster entry"), QStringLiteral("notifyEntryDialog"));
    auto *layout = static_cast<QVBoxLayout *>(d->layout());
    auto *form = new QFormLayout;
    layout->addLayout(form);
    auto *contact = new QComboBox(d);
    contact->setObjectName(QStringLiteral("notifyEntry_contact"));
    fillChoices(contact, contacts, recordText(entry, "contact"), QStringLiteral("contact"));
    form->addRow(trRecord("Contact:"), contact);
    layout->addWidget(ui::hint(trRecord("Channels:"), d));
    const QList<QCheckBox *> channels =
        addChannelBoxes(d, layout, QStringLiteral("notifyEntry_channel_"), entry.value(QStringLiteral("channels")).toArray());

    // The same arrangement as the roster's entries one level up: window edits gather here and
    // reach the entry only when this dialog is accepted.
    const auto windows = std::make_shared<QJsonArray>(entry.value(QStringLiteral("windows")).toArray());
    const ListSection section = addListSection(d, layout, trRecord("On-call windows (empty = always on call):"), false,
                                               QStringLiteral("notifyEntryWindows"));
    wireListSection(
        d, section, windows, [](int, const QJsonObject &window) { return onCallWindowSummary(window); },
        [d](const QJsonObject &window, RecordAccepted done) { openWindowDialog(d, window, std::move(done)); });

    // Goes from hard refusals to a soft one: no contact and no channel both block OK, while a
    // channel the contact has no address for only raises a question. Later steps rely on the
    // earlier ones, as the reach check needs both a contact and at least one channel.
    addButtons(d, layout, QStringLiteral("notifyEntry"), [=]() -> std::optional<Refusal> {
        if (!chosenChoice(contact, contacts))
            return Refusal{trRecord("No contact selected"), trRecord("Choose which contact this entry reaches.")};
        const QJsonArray checked = checkedChannels(channels);
        if (checked.isEmpty())
            return Refusal{trRecord("No channel selected"),
                           trRecord("At least one channel is required — otherwise this entry can never be reached.")};
        const QString contactId = chosenChoice(contact, contacts).value_or(QString());
        // Stays an empty object when the stored contact is no longer in the list, so the reach
        // check then looks at a record without an email or phone.
        QJsonObject chosen;
        for (const QJsonValue &v : contacts)
            if (recordText(v.toObject(), "id") == contactId) {
                chosen = v.toObject();
                break;
            }
        const QStringList bad = unreachableChannels(chosen, checked);
        if (bad.isEmpty())
            return std::nullopt;
        // Picks the words for what the contact lacks: only email unreachable gives "email
        // address", none of them email gives "phone number", and email together with another
        // channel gives "email address or phone number".
        const bool email = bad.contains(QStringLiteral("email"));
        const QString missing = !email ? trRecord("phone number")
                                       : (bad.size() == 1 ? trRecord("email address")
                                                          : trRecord("email address or phone number"));
        QStringList labels;
        for (const QString &key : bad)
            labels << notificationChannelLabel(key);
        const QString question =
            trRecord("'%1' has no %2, so %3 can never reach them.\n\nYou can keep this entry while you finish the "
                     "roster. The gateway will save it and keep reporting it on every save until the contact's %2 is "
                     "filled in — until then, nothing sent through %3 arrives.")
                .arg(kestornet::shownTypedValue(contactId), missing, labels.join(QStringLiteral(", ")));
        // Save keeps the entry; Cancel leaves the dialog open.
        return Refusal{trRecord("Channel cannot reach this contact"), question, true};
    });
    // Also called while the user is still editing, to see whether anything changed, so a combo
    // that names no record at that moment yields an empty contact id here instead of failing.
    const auto written = [=] {
        return QJsonObject{{QStringLiteral("contact"), chosenChoice(contact, contacts).value_or(QString())},
                           {QStringLiteral("channels"), checkedChannels(channels)},
                           {QStringLiteral("windows"), *windows}};
    };
    return openRecordDialog(d, written, std::move(accepted));
}

// Edits one on-call window. Days are stored as positions in weekdayShortNames(), counted from 0,
// and the times as the text typed.
QDialog *openWindowDialog(QWidget *parent, const QJsonObject &window, RecordAccepted accepted)
{
    QDialog *d = makeDialog(parent, trRecord("On-Call Window"), QStringLiteral("notifyWindowDialog"));
    auto *layout = static_cast<QVBoxLayout *>(d->layout());
    layout->addWidget(ui::hint(trRecord("Days this window starts on:"), d));
    QSet<int> stored;
    // A value that is not a number becomes -1, which matches no box; with toInt's usual default of
    // 0 it would check the first day.
    for (const QJsonValue &v : window.value(QStringLiteral("days")).toArray())
        stored.insert(v.toInt(-1));
    auto *row = new QHBoxLayout;
    QList<QCheckBox *> days;
    const QStringList names = weekdayShortNames();
    for (int i = 0; i < names.size(); ++i) {
        auto *box = new QCheckBox(names.at(i), d);
        box->setObjectName(QStringLiteral("notifyWindow_day%1").arg(i));
        // Stored days [0, 2] check the first and third boxes. A number beyond the names has no box
        // and is not written back.
        box->setChecked(stored.contains(i));
        row->addWidget(box);
        days << box;
    }
    row->addStretch();
    layout->addLayout(row);
    auto *form = new QFormLayout;
    layout->addLayout(form);
    QLineEdit *start = addLineEditRow(form, trRecord("Start (HH:MM):"), recordText(window, "start"),
                                      QStringLiteral("notifyWindow_start"));
    start->setPlaceholderText(QStringLiteral("22:00"));
    QLineEdit *end =
        addLineEditRow(form, trRecord("End (HH:MM):"), recordText(window, "end"), QStringLiteral("notifyWindow_end"));
    end->setPlaceholderText(trRecord("06:00 — end before start wraps past midnight"));
    // Reports the first problem found: days, then start, then end. The two times are not compared
    // with each other, since an end before the start is allowed: 22:00 to 06:00 runs past
    // midnight.
    addButtons(d, layout, QStringLiteral("notifyWindow"), [=]() -> std::optional<Refusal> {
        bool any = false;
        for (const QCheckBox *box : days)
            any = any || box->isChecked();
        if (!any)
            return Refusal{trRecord("No days selected"),
                           trRecord("Choose at least one day this window covers.\n\nA window with no days can never "
                                    "match, so the contact would never be on call through it. To be on call at ALL "
                                    "times, remove the window instead.")};
        // Tests the text exactly as typed, without trimming, and written() stores that same text,
        // so what passed the test is what is saved.
        if (!isValidClockTime(start->text()))
            return Refusal{trRecord("Invalid start time"), trRecord("Start must be a time like \"08:00\".")};
        if (!isValidClockTime(end->text()))
            return Refusal{trRecord("Invalid end time"), trRecord("End must be a time like \"17:00\".")};
        return std::nullopt;
    });
    // Days come out in ascending order and once each, whatever the stored order was: [2, 0, 2]
    // becomes [0, 2].
    const auto written = [=] {
        QJsonArray checked;
        for (int i = 0; i < days.size(); ++i)
            if (days.at(i)->isChecked())
                checked.append(i);
        return QJsonObject{{QStringLiteral("days"), checked},
                           {QStringLiteral("start"), start->text()},
                           {QStringLiteral("end"), end->text()}};
    };
    return openRecordDialog(d, written, std::move(accepted));
}

} // namespace ostrel::tessan
