#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QComboBox;
class QCompleter;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QWidget;

// Lists longer than the rows a widget lays out: past them, a filter or a typed choice reaches the others.
namespace ostrel::tessan::ui {

// The combo takes a typed choice (never added as a row), completed from `texts` wherever they
// hold what is typed, in any case, a few uniform rows at a time. The completer an earlier call
// gave the combo goes.
QCompleter *completeTypedChoice(QComboBox *combo, const QStringList &texts);

// A list's filter field, hidden until the list is longer than its rows (fillCappedList shows it);
// an empty placeholder reads "Filter".
QLineEdit *listFilter(QWidget *parent, const QString &objectName = QString(), const QString &placeholder = QString());

// The last row of a capped list, saying how many more are not shown; it cannot be selected.
QListWidgetItem *noteRow(QListWidget *list, qsizetype notShown);

// Refills `list` with a row per element of `count`, the first `maxRows` of them, then a note row.
// Past `maxRows` elements the filter shows, and its text finds rows among all of them. Each row
// carries its element's index under `indexRole`; `tagRow`, when given, marks it further.
void fillCappedList(QListWidget *list, QLineEdit *filter, qsizetype count, qsizetype maxRows,
                    const std::function<QString(qsizetype)> &rowText, int indexRole,
                    const std::function<void(QListWidgetItem *, qsizetype)> &tagRow = {});

} // namespace ostrel::tessan::ui
