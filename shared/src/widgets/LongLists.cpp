/*
 * Keeps very long lists usable: a combo box is searched by typing, and a list widget shows a
 * capped number of rows with a note of how many were left out. listFilter makes a hidden field,
 * which fillCappedList shows when the cap is exceeded. The list must be filled again for new
 * filter text to count.
 */
#include "ostrel/widgets/LongLists.h"

#include <QComboBox>
#include <QCompleter>
#include <QCoreApplication>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>

namespace ostrel::tessan::ui {

QCompleter *completeTypedChoice(QComboBox *combo, const QStringList &texts)
{
    combo->setEditable(true);
    // Otherwise Enter would add the typed text to the combo's choices.
    combo->setInsertPolicy(QComboBox::NoInsert);
    auto *completer = new QCompleter(texts, combo);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    // Thousands of rows are measured as one.
    if (auto *popup = qobject_cast<QListView *>(completer->popup()))
        popup->setUniformItemSizes(true);
    // Only our own: the line edit's default completer goes with the line edit.
    if (QCompleter *old = combo->completer(); old && old->parent() == combo)
        old->deleteLater();
    combo->setCompleter(completer);
    return completer;
}

QLineEdit *listFilter(QWidget *parent, const QString &objectName, const QString &placeholder)
{
    auto *filter = new QLineEdit(parent);
    if (!objectName.isEmpty())
        filter->setObjectName(objectName);
    filter->setPlaceholderText(placeholder.isEmpty() ? QCoreApplication::translate("LongLists", "Filter") : placeholder);
    filter->setClearButtonEnabled(true);
    filter->hide();
    return filter;
}

QListWidgetItem *noteRow(QListWidget *list, qsizetype notShown)
{
    auto *note = new QListWidgetItem(QCoreApplication::translate("LongLists", "…and %1 more not shown").arg(notShown),
                                     list);
    // Without flags the note cannot be selected or activated like a real row.
    note->setFlags(Qt::NoItemFlags);
    return note;
}

void fillCappedList(QListWidget *list, QLineEdit *filter, qsizetype count, qsizetype maxRows,
                    const std::function<QString(qsizetype)> &rowText, int indexRole,
                    const std::function<void(QListWidgetItem *, qsizetype)> &tagRow)
{
    list->clear();
    const bool long_ = count > maxRows;
    if (filter)
        filter->setVisible(long_);
    // The field is hidden for a short list, so text left in it must not filter rows unseen.
    const QString needle = long_ && filter ? filter->text().trimmed() : QString();
    qsizetype notShown = 0;
    for (qsizetype i = 0; i < count; ++i) {
        // With no filter text the rest is counted at once, without calling rowText: 5000 entries
        // with a cap of 200 stop at i = 200 with 4800 not shown.
        if (list->count() >= maxRows && needle.isEmpty()) {
            notShown = count - i;
            break;
        }
        const QString text = rowText(i);
        // While filtering, the loop runs to the end, and both misses and matches beyond the cap
        // count as not shown.
        if (list->count() >= maxRows || (!needle.isEmpty() && !text.contains(needle, Qt::CaseInsensitive))) {
            ++notShown;
            continue;
        }
        auto *item = new QListWidgetItem(text, list);
        // The index in the source, not the row: the two differ once a filter skips entries.
        item->setData(indexRole, int(i));
        if (tagRow)
            tagRow(item, i);
    }
    if (notShown > 0)
        noteRow(list, notShown);
}

} // namespace ostrel::tessan::ui
