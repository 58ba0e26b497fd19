#pragma once

#include "templates/InsertScreenTemplateDialog.h"

#include <QMap>
#include <QString>

class QLineEdit;
class QWidget;

// The template dialogs' rows that ask one placeholder for its tag path.
namespace ostrel::tessan {

struct TagPathRow {
    QWidget *row = nullptr;
    QLineEdit *field = nullptr;
};

// The placeholder's name, its path field and, when `browse` is set, a Browse button filling the field.
TagPathRow makeTagPathRow(const QString &placeholder, const BrowseTagPathFunction &browse, QWidget *parent);
// Each placeholder's path as typed, trimmed.
QMap<QString, QString> tagPathsOf(const QMap<QString, QLineEdit *> &rows);
bool allTagPathsValid(const QMap<QString, QLineEdit *> &rows);
// Something other than blanks in any of the fields.
bool anyTagPathTyped(const QMap<QString, QLineEdit *> &rows);

} // namespace ostrel::tessan
