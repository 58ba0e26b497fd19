// Project-wide settings: style classes, the brand kit, the kiosk settings,
// documents added to the project's assets, and the names of project scripts.
// The dialogs that edit them hand their results to these methods.
#include "app/TessanMainWindowMembers.h"

#include "app/DesignerSettings.h"
#include "model/OffThread.h"
#include "app/ProjectEditCommand.h"
#include "app/WindowRules.h"
#include "bridge/TessanBridge.h"
#include "clients/ReportAssetClient.h"
#include "model/JsonFiles.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>

namespace ostrel::tessan {

namespace {

QString normalizedDesignLanguage(const QVariant &stored)
{
    return stored.toString().trimmed().toLower() == QLatin1String("daylight") ? QStringLiteral("daylight")
                                                                               : QStringLiteral("legacy");
}

// Copies a file into the asset folder under its own name. The copy replaces the target
// only once complete, so a failed copy leaves the old file in place. Runs off the GUI
// thread: documents can be large and sources slow (a network share, a pipe).
bool copyIntoFolder(const QString &source, const QString &folder, const QString &name)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QSaveFile out(QDir(folder).filePath(name));
    if (!out.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 got = in.read(block.data(), block.size());
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (out.write(block.constData(), got) != got)
            return false;
    }
    return out.commit();
}

// The names of the files now in the folder, in order: those already there as they are,
// the others copied in; a file that could not be copied is left out.
QStringList bringIntoFolder(const QStringList &files, const QString &folder)
{
    QStringList names;
    for (const QString &file : files) {
        const QFileInfo source(file);
        const QString name = source.fileName();
        const bool inPlace = source.absoluteFilePath() == QFileInfo(QDir(folder).filePath(name)).absoluteFilePath();
        if (inPlace || copyIntoFolder(file, folder, name))
            names << name;
    }
    return names;
}

} // namespace

QString TessanMainWindow::projectScriptNameProblem(const QString &name) const
{
    const QString problem = scriptNameProblem(name);
    if (!problem.isEmpty())
        return problem;
    if (listHasNamedEntry(d->bridge->listProjectScripts(), QStringLiteral("name"), name))
        return alreadyExistsMessage(tr("project script named"), name);
    return {};
}

QString TessanMainWindow::styleClassToPreselect() const
{
    if (d->currentView.isEmpty() || d->selectedComponentId.isEmpty())
        return {};
    const QVariantMap component = findComponentInView(d->selectedComponentId, d->currentView);
    const QString classes =
        component.value(QStringLiteral("props")).toMap().value(QStringLiteral("styleClass")).toString().trimmed();
    return classes.split(QLatin1Char(' '), Qt::SkipEmptyParts).value(0);
}

void TessanMainWindow::applyStyleClasses(const QVariantMap &styleClasses)
{
    ProjectEdit edit(d->bridge, d->undoStack, tr("Style classes"), {QStringLiteral("styleClasses")});
    d->bridge->setActiveProjectField(QStringLiteral("styleClasses"), styleClasses);
    edit.commit();
    d->bridge->saveProjectScreens();
    setStatus(tr("Saving style classes…"));
}

void TessanMainWindow::applyBrandKit(const QVariantMap &kit, bool showedOwnKit, bool changed, const QString &designLanguage,
                                     const QString &onScreenKeyboard, const QString &pickedLogoFile)
{
    const QVariantMap model = d->bridge->latestProjectScreens();
    const QString logo = kit.value(QStringLiteral("logo")).toString();
    if (!pickedLogoFile.isEmpty() && !logo.isEmpty()) {
        const QString folder = projectAssetsDir(d->projectName);
        if (!folder.isEmpty()) {
            const QString project = d->projectName;
            const QString token = d->accessToken;
            QPointer<TessanMainWindow> self(this);
            // The picked logo is stored under the kit's name; one already in the folder is uploaded as it is.
            runOffThread<bool>(
                this,
                [pickedLogoFile, folder, logo] {
                    const bool inPlace = QFileInfo(pickedLogoFile).absoluteFilePath()
                                         == QFileInfo(QDir(folder).filePath(logo)).absoluteFilePath();
                    return inPlace || copyIntoFolder(pickedLogoFile, folder, logo);
                },
                [self, folder, logo, project, token](bool copied) {
                    if (!copied || !self)
                        return;
                    auto *uploader = new ReportAssetClient(self);
                    uploader->setContext(self->baseUrl(), token, project, folder);
                    connect(uploader, &ReportAssetClient::uploadsFinished, uploader, &QObject::deleteLater);
                    if (!uploader->uploadAsset(logo))
                        uploader->deleteLater();
                });
        }
    }
    ProjectEdit edit(d->bridge, d->undoStack, tr("Brand kit"),
                     {QStringLiteral("brandKit"), QStringLiteral("designLanguage"), QStringLiteral("onScreenKeyboard")});
    // An inherited kit that was only looked at stays inherited.
    if (showedOwnKit || changed)
        d->bridge->setActiveProjectField(QStringLiteral("brandKit"), kit);
    if (designLanguage != normalizedDesignLanguage(model.value(QStringLiteral("designLanguage"))))
        d->bridge->setActiveProjectField(QStringLiteral("designLanguage"), designLanguage);
    if (onScreenKeyboard != model.value(QStringLiteral("onScreenKeyboard")).toString())
        d->bridge->setActiveProjectField(QStringLiteral("onScreenKeyboard"), onScreenKeyboard);
    edit.commit();
    d->bridge->saveProjectScreens();
    setStatus(tr("Saving brand kit…"));
}

void TessanMainWindow::applyKioskSettings(const QVariantMap &settings, bool changed)
{
    if (!changed)
        return;
    ProjectEdit edit(d->bridge, d->undoStack, tr("Project settings"), {QStringLiteral("oculan")});
    d->bridge->setActiveProjectField(QStringLiteral("oculan"), settings);
    edit.commit();
    d->bridge->saveProjectScreens();
    setStatus(tr("Saving project settings…"));
}

void TessanMainWindow::addDocuments()
{
    const QStringList files =
        QFileDialog::getOpenFileNames(this, tr("Add document"), QDir::homePath(),
                                      tr("Documents and images (*.pdf *.png *.jpg *.jpeg *.gif *.webp *.svg *.bmp)"));
    if (files.isEmpty())
        return;
    uploadDocuments(files);
}

void TessanMainWindow::uploadDocuments(const QStringList &files)
{
    const QString folder = projectAssetsDir(d->projectName);
    if (folder.isEmpty()) {
        setStatus(tr("Open a project before adding documents."));
        return;
    }
    setStatus(tr("Copying %n document(s)…", nullptr, int(files.size())));
    const QString project = d->projectName;
    const QString token = d->accessToken;
    QPointer<TessanMainWindow> self(this);
    runOffThread<QStringList>(this, [files, folder] { return bringIntoFolder(files, folder); },
                              [self, folder, project, token](const QStringList &names) {
                                  if (self)
                                      self->uploadAssets(folder, project, token, names);
                              });
}

void TessanMainWindow::uploadAssets(const QString &folder, const QString &project, const QString &token,
                                    const QStringList &names)
{
    auto *uploader = new ReportAssetClient(this);
    uploader->setContext(baseUrl(), token, project, folder);
    QPointer<TessanMainWindow> self(this);
    connect(uploader, &ReportAssetClient::uploadsFinished, this, [self, uploader] {
        uploader->deleteLater();
        if (self)
            self->setStatus(tr("Documents uploaded."));
    });
    connect(uploader, &ReportAssetClient::authExpired, this, [this] { reauthenticate(QString()); }, Qt::QueuedConnection);
    int queued = 0;
    for (const QString &name : names)
        if (uploader->uploadAsset(name))
            ++queued;
    if (queued == 0)
        uploader->deleteLater();
    setStatus(tr("Uploading %1 document(s). Use the file name in a Document Viewer.").arg(queued));
}

} // namespace ostrel::tessan
