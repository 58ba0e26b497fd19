/*
 * Opens a file picker without blocking and hands the picked paths to a callback after it closes.
 * The single-path form wraps the list form and passes on the first path. The picker deletes itself
 * on close, so the returned pointer is good only until then.
 */
#include "ostrel/widgets/FilePrompts.h"

#include <QFileDialog>

namespace ostrel::tessan::ui {

QFileDialog *askForFiles(QWidget *parent, FileAsk ask, const QString &title, const QString &start,
                         const QString &filter, const QString &objectName,
                         std::function<void(const QStringList &)> chosen)
{
    auto *dialog = new QFileDialog(parent, title, start, filter);
    dialog->setObjectName(objectName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    switch (ask) {
    case FileAsk::OpenFile:
        dialog->setFileMode(QFileDialog::ExistingFile);
        break;
    case FileAsk::OpenFiles:
        dialog->setFileMode(QFileDialog::ExistingFiles);
        break;
    case FileAsk::SaveFile:
        // AnyFile accepts a name that does not exist yet, which a new file needs.
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        break;
    case FileAsk::Folder:
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        break;
    }
    // Answered once the picker is closed, so what `chosen` opens next is not stacked over it.
    QObject::connect(dialog, &QDialog::finished, parent, [dialog, chosen = std::move(chosen)](int result) {
        // A cancelled picker can still report a path, such as its current folder, so the result is
        // tested as well as the list. Cancelling calls nothing.
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty() && chosen)
            chosen(files);
    });
    dialog->open();
    return dialog;
}

QFileDialog *askForFile(QWidget *parent, FileAsk ask, const QString &title, const QString &start, const QString &filter,
                        const QString &objectName, std::function<void(const QString &)> chosen)
{
    return askForFiles(parent, ask, title, start, filter, objectName,
                       [chosen = std::move(chosen)](const QStringList &files) {
                           // first() needs a non-empty list, which askForFiles has checked before
                           // it calls this.
                           if (!files.first().isEmpty() && chosen)
                               chosen(files.first());
                       });
}

} // namespace ostrel::tessan::ui
