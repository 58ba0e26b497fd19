// Writing views and the project's other resources to JSON files, with the
// unsaved edits the designer holds. Nothing goes to the gateway. Files are
// written on a worker, to a temporary name that replaces the target only when
// complete, so a full disk is reported instead of an export that is cut short.
#include "app/TessanMainWindowMembers.h"

#include "app/DesignerSettings.h"

#include "model/OffThread.h"
#include "bridge/TessanBridge.h"
#include "model/JsonFiles.h"
#include "model/PageModelEntries.h"
#include "model/ResourceExchange.h"
#include "model/ScreenImport.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/net/LogText.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "tags/ListedNames.h"

#include <QDebug>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QVBoxLayout>

#include <functional>

namespace ostrel::tessan {

using namespace resourceportability;

namespace {

// One screen and many share this shape: a single view is passed as an array of one, so a reader of
// the file needs no second case.
QJsonObject screensDocument(const QJsonArray &views)
{
    return QJsonObject{{QStringLiteral("schemaVersion"), kExportSchemaVersion}, {QStringLiteral("screens"), views}};
}

// Returns an empty object when no name matches, and the callers take emptiness as "not found".
// With two entries of the same name the earlier one is taken.
QJsonObject firstScreenNamed(const QVariantList &screens, const QString &name)
{
    for (const QVariant &entry : screens)
        if (pageModelMember(entry, QStringLiteral("name")).toString() == name)
            return pageModelObject(entry);
    return {};
}

// Asked window-modal without a loop of its own: `chosen` runs with the path once one is picked,
// never once the window has gone.
void askSavePath(TessanMainWindow *window, const QString &title, const QString &proposed, const QString &objectName,
                 std::function<void(const QString &)> chosen)
{
    auto *dialog = new QFileDialog(window, title, fileDialogStart(proposed), TessanMainWindow::tr("JSON (*.json)"));
    dialog->setObjectName(objectName);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // The dialog outlives this function and deletes itself once closed, so nobody keeps the
    // pointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // With the window as context, Qt drops the connection when the window is destroyed. The signal
    // comes only when a file is accepted; cancelling runs nothing and leaves the status as it was.
    QObject::connect(dialog, &QFileDialog::fileSelected, window, [chosen = std::move(chosen)](const QString &path) {
        if (path.isEmpty())
            return;
        rememberFileDialogFolder(path);
        chosen(path);
    });
    // Returns at once, so whatever the callback needs must be captured by value and not by
    // reference to the caller's locals.
    dialog->open();
}

} // namespace

void TessanMainWindow::exportScreenJson(const QString &name)
{
    if (name.isEmpty()) {
        setStatus(tr("Open a screen to export it as JSON."));
        return;
    }
    // The view is read before the path is asked for, so edits made while the file dialog is open
    // do not reach the file.
    const QJsonObject view = firstScreenNamed(d->bridge->listScreens(), name);
    if (view.isEmpty()) {
        setStatus(tr("Screen \"%1\" not found.").arg(kestornet::shownTypedValue(name)));
        return;
    }
    const QJsonObject document = screensDocument(QJsonArray{view});
    askSavePath(this, tr("Export screen as JSON"), name + QStringLiteral(".json"), QStringLiteral("exportScreenFileDialog"),
                [this, name, document](const QString &path) {
                    // The write can finish after the window has been destroyed. The guard turns
                    // null then, and the result is dropped without touching the window.
                    QPointer<TessanMainWindow> self(this);
                    // The first function runs on the worker and uses only its own copies of the
                    // path and document. The second receives the outcome for the window. The last
                    // puts a failure of the task itself into the same result type, so both kinds
                    // of failure can be reported in one place.
                    runOffThread<JsonFileWrite>(
                        this, "writing the screen export", [path, document] { return writeJsonFile(path, document); },
                        [self, name, path](const JsonFileWrite &written) {
                            if (!self)
                                return;
                            if (!written.ok) {
                                ui::openMessage(self, QMessageBox::Warning, tr("Export screen"),
                                                kestornet::shownReplyText(written.error), QStringLiteral("exportFailedBox"));
                                return;
                            }
                            qInfo().noquote() << QStringLiteral("[TessanMainWindow] Exported screen") << logText(name)
                                              << QStringLiteral("to") << logText(path, 400);
                            // Both values go into one arg call on purpose. Chained calls would
                            // search the inserted name again, so a screen called "Tank %2" would
                            // have the path put into its name.
                            self->setStatus(tr("Exported \"%1\" to %2").arg(kestornet::shownTypedValue(name), path));
                        },
                        [path](const QString &why) { return failedJsonFileWrite(path, why); });
                });
}

void TessanMainWindow::exportScreensJson()
{
    const QVariantList views = d->bridge->listScreens();
    if (views.isEmpty()) {
        setStatus(tr("No screens to export."));
        return;
    }
    // Shown without waiting; the views are read again when it closes.
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("exportScreensDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("Export screens"));
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel(tr("Select the screens to export:"), dialog));
    auto *list = new QListWidget(dialog);
    list->setObjectName(QStringLiteral("exportScreensList"));
    for (const QVariant &entry : views) {
        const QString name = pageModelMember(entry, QStringLiteral("name")).toString();
        // A view without a name could not be found again by name when the dialog closes, so it is
        // not offered.
        if (name.isEmpty())
            continue;
        auto *item = new QListWidgetItem(name, list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // The view now open starts ticked, so pressing OK straight away exports that one. Setting
        // a state is also what makes the check box appear.
        item->setCheckState(name == d->currentView ? Qt::Checked : Qt::Unchecked);
    }
    layout->addWidget(list);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // A view renamed while the dialog is open stays the one chosen, under its new name.
    const quint64 follower = ++d->viewRenameFollowerSerial;
    // Only the row's text changes, so its tick survives: a ticked "Pump" renamed to "Pump 2" is
    // looked up as "Pump 2" on OK. The guarded pointer ends the loop at once if the list is
    // already gone.
    d->viewRenameFollowers.insert(follower, [list = QPointer<QListWidget>(list)](const QString &from, const QString &to) {
        for (int row = 0; list && row < list->count(); ++row)
            if (list->item(row)->text() == from)
                list->item(row)->setText(to);
    });
    // Noted now and compared on closing; a different count then means a project was opened in
    // between.
    const quint64 opening = d->projectOpenings;
    // The finished signal comes for OK and Cancel alike, so the follower is removed either way.
    // The plain list pointer is still good here, because the dialog's own deletion is deferred
    // until control returns to the event loop.
    connect(dialog, &QDialog::finished, this, [this, list, follower, opening](int result) {
        d->viewRenameFollowers.remove(follower);
        if (result != QDialog::Accepted)
            return;
        // Views of another project by the same names are not the ones chosen.
        if (d->projectOpenings != opening) {
            setStatus(tr("Nothing exported: another project was opened while the screens were chosen."));
            return;
        }
        QJsonArray chosen;
        QStringList gone;
        // A second reading, so edits made while the dialog was open are exported and deleted views
        // are noticed.
        const QVariantList now = d->bridge->listScreens();
        for (int row = 0; row < list->count(); ++row) {
            if (list->item(row)->checkState() != Qt::Checked)
                continue;
            const QJsonObject view = firstScreenNamed(now, list->item(row)->text());
            if (view.isEmpty())
                gone << list->item(row)->text();
            else
                chosen.append(view);
        }
        // Both lists empty means nothing was ticked. If views were ticked but all have gone, the
        // message box further down says so instead.
        if (chosen.isEmpty() && gone.isEmpty()) {
            setStatus(tr("No screens selected — nothing exported."));
            return;
        }
        // The content is fixed here, when the choice is confirmed. Later edits, made while the
        // message or file dialog is open, are not included.
        const QJsonObject document = screensDocument(chosen);
        const qsizetype count = chosen.size();
        // Holds copies, because it may run long after this slot has returned, once the message box
        // is closed. With three ticked and one deleted, the box names the missing view, then the
        // path is asked for and the status reports 2 screens.
        const auto askPath = [this, document, count] {
            askSavePath(this, tr("Export screens"), tr("screens.json"), QStringLiteral("exportScreensFileDialog"),
                        [this, document, count](const QString &path) {
                            QPointer<TessanMainWindow> self(this);
                            runOffThread<JsonFileWrite>(
                                this, "writing the screens export",
                                [path, document] { return writeJsonFile(path, document); },
                                [self, count, path](const JsonFileWrite &written) {
                                    if (!self)
                                        return;
                                    if (!written.ok) {
                                        ui::openMessage(self, QMessageBox::Warning, tr("Export screens"),
                                                        kestornet::shownReplyText(written.error),
                                                        QStringLiteral("exportFailedBox"));
                                        return;
                                    }
                                    qInfo().noquote() << QStringLiteral("[TessanMainWindow] Exported") << count
                                                      << QStringLiteral("screen(s) to") << logText(path, 400);
                                    // Chaining is harmless here: the count goes in first and,
                                    // being a number, holds no percent sign for the second call to
                                    // replace.
                                    self->setStatus(tr("Exported %1 screen(s) to %2").arg(count).arg(path));
                                },
                                [path](const QString &why) { return failedJsonFileWrite(path, why); });
                        });
        };
        if (gone.isEmpty()) {
            askPath();
            return;
        }
        // A chosen view deleted meanwhile is said to be left out, never written as an empty one; the
        // file is asked for once that is read.
        ui::openMessage(this, QMessageBox::Warning, tr("Export screens"),
                        tr("No longer in the project, so not exported: %1").arg(listedNames(gone, 10, QStringLiteral(", "))),
                        QStringLiteral("exportScreensGoneBox"), QMessageBox::Ok, QMessageBox::NoButton,
                        [askPath, any = !chosen.isEmpty()](QMessageBox::StandardButton) {
                            // False when every ticked view has gone; the message is then the end
                            // of it and no file is asked for.
                            if (any)
                                askPath();
                        });
    });
    // Opened last, after the follower and the finished handler are in place.
    dialog->open();
}

// The kind arrives as a plain number and is cast unchecked, so callers must pass a valid
// ResourceKind value. An empty name list asks for every resource of that kind.
void TessanMainWindow::exportResourcesJson(int kind, const QStringList &names)
{
    const ResourceKind resourceKind = static_cast<ResourceKind>(kind);
    const ResourceKindInfo &info = resourceKindInfo(resourceKind);
    const QString singular = QString::fromLatin1(info.singular);
    const QString plural = QString::fromLatin1(info.plural);
    // Must come before the project is read below, or edits still waiting in an editor would be
    // left out of the file.
    flushPendingEdits(kind);
    const QJsonObject project = pageModelJson(d->bridge->latestProjectScreens());
    const QList<ResourceEntry> entries =
        names.isEmpty() ? existingResources(resourceKind, project) : selectResources(resourceKind, project, names);
    // Besides telling the user, this return protects the calls to first() below, which need at
    // least one entry.
    if (entries.isEmpty()) {
        setStatus(tr("No %1 to export.").arg(plural));
        return;
    }
    // One resource proposes the last part of its path, as a slash in a file name would be read as
    // a folder: "Line/Day/Pager" gives "Pager.json". Several propose the kind's export key
    // instead.
    const QString proposed = entries.size() == 1 ? entries.first().name.section(QLatin1Char('/'), -1) + QStringLiteral(".json")
                                                 : QString::fromLatin1(info.exportKey) + QStringLiteral(".json");
    // What the project held when asked is what goes to the file.
    const QJsonObject document = exportDocument(resourceKind, entries);
    const qsizetype count = entries.size();
    // Taken for any count, but shown only when exactly one resource was exported.
    const QString onlyName = entries.first().name;
    askSavePath(this, tr("Export %1").arg(plural), proposed, QStringLiteral("exportResourcesFileDialog"),
                [this, document, count, onlyName, singular, plural](const QString &chosen) {
                    // The path with its suffix is the one written, logged and shown, so the status
                    // names the file that really exists.
                    const QString path = withJsonSuffix(chosen);
                    QPointer<TessanMainWindow> self(this);
                    runOffThread<JsonFileWrite>(
                        this, "writing the resource export", [path, document] { return writeJsonFile(path, document); },
                        [self, count, onlyName, singular, plural, path](const JsonFileWrite &written) {
                            if (!self)
                                return;
                            if (!written.ok) {
                                ui::openMessage(self, QMessageBox::Warning, tr("Export %1").arg(plural),
                                                kestornet::shownReplyText(written.error), QStringLiteral("exportFailedBox"));
                                return;
                            }
                            qInfo().noquote() << QStringLiteral("[TessanMainWindow] Exported") << count << plural
                                              << QStringLiteral("to") << logText(path, 400);
                            // The count is turned into a string so that all values fit in a single
                            // arg call, which leaves any percent sign in a name or path as it is.
                            self->setStatus(count == 1 ? tr("Exported %1 \"%2\" to %3")
                                                             .arg(singular, kestornet::shownTypedValue(onlyName), path)
                                                       : tr("Exported %1 %2 to %3").arg(QString::number(count), plural, path));
                        },
                        [path](const QString &why) { return failedJsonFileWrite(path, why); });
                });
}

} // namespace ostrel::tessan
