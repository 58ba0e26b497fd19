// Project-wide settings: style classes, the brand kit, the kiosk settings,
// documents added to the project's assets, and the names of project scripts.
// The dialogs that edit them hand their results to these methods.
#include "app/MainWindowMembers.h"

#include "app/DesignerSettings.h"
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
#include <QUuid>

namespace ostrel::tessan {

namespace {

QString normalizedDesignLanguage(const QVariant &stored)
{
    return stored.toString().trimmed().toLower() == QLatin1String("daylight") ? QStringLiteral("daylight")
                                                                               : QStringLiteral("legacy");
}

// Copies a file into the asset folder under its own name: to a temporary name first, which
// replaces the target only once complete, so a failed copy leaves the old file in place.
bool copyIntoFolder(const QString &source, const QString &folder, const QString &name)
{
    const QString target = QDir(folder).filePath(name);
    const QString partial = QDir(folder).filePath(QStringLiteral(".%1.%2.part").arg(name, QUuid::createUuid().toString(QUuid::Id128)));
    if (!QFile::copy(source, partial)) {
        QFile::remove(partial);
        return false;
    }
    if (QFile::exists(target) && !QFile::remove(target)) {
        QFile::remove(partial);
        return false;
    }
    if (!QFile::rename(partial, target)) {
        QFile::remove(partial);
        return false;
    }
    return true;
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
            // A logo already in the folder is uploaded as it is.
            const bool inPlace = QFileInfo(pickedLogoFile).absoluteFilePath() == QFileInfo(QDir(folder).filePath(logo)).absoluteFilePath();
            if (inPlace || copyIntoFolder(pickedLogoFile, folder, logo)) {
                auto *uploader = new ReportAssetClient(this);
                uploader->setContext(baseUrl(), d->accessToken, d->projectName, folder);
                connect(uploader, &ReportAssetClient::uploadsFinished, uploader, &QObject::deleteLater);
                if (!uploader->uploadAsset(logo))
                    uploader->deleteLater();
            }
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
    auto *uploader = new ReportAssetClient(this);
    uploader->setContext(baseUrl(), d->accessToken, d->projectName, folder);
    QPointer<TessanMainWindow> self(this);
    connect(uploader, &ReportAssetClient::uploadsFinished, this, [self, uploader] {
        uploader->deleteLater();
        if (self)
            self->setStatus(tr("Documents uploaded."));
    });
    connect(uploader, &ReportAssetClient::authExpired, this, [this] { reauthenticate(QString()); }, Qt::QueuedConnection);
    int queued = 0;
    for (const QString &file : files) {
        const QFileInfo source(file);
        const QString name = source.fileName();
        const bool inPlace = source.absoluteFilePath() == QFileInfo(QDir(folder).filePath(name)).absoluteFilePath();
        if (!inPlace && !copyIntoFolder(file, folder, name))
            continue;
        if (uploader->uploadAsset(name))
            ++queued;
    }
    if (queued == 0)
        uploader->deleteLater();
    setStatus(tr("Uploading %1 document(s). Use the file name in a Document Viewer.").arg(queued));
}

} // namespace ostrel::tessan
