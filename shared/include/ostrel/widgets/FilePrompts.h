#pragma once
// The file and folder pickers of the designer, opened window-modal without waiting, in place of
// QFileDialog's static helpers that run a loop of their own.
#include <QString>
#include <QStringList>

#include <functional>

class QFileDialog;
class QWidget;

namespace ostrel::tessan::ui {

enum class FileAsk {
    OpenFile,  // one existing file
    OpenFiles, // one or more existing files
    SaveFile,  // any name; an existing file is asked about before it is chosen
    Folder,    // an existing folder, only folders listed
};

// Opens the picker over `parent`; `chosen` runs with what was picked once it closes accepted,
// never when it is cancelled or once `parent` has gone. The dialog deletes itself on close.
QFileDialog *askForFiles(QWidget *parent, FileAsk ask, const QString &title, const QString &start,
                         const QString &filter, const QString &objectName,
                         std::function<void(const QStringList &)> chosen);

// One path: the first of what was picked.
QFileDialog *askForFile(QWidget *parent, FileAsk ask, const QString &title, const QString &start, const QString &filter,
                        const QString &objectName, std::function<void(const QString &)> chosen);

} // namespace ostrel::tessan::ui
