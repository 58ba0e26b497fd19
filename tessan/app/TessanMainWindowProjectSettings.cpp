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
#include "dialogs/BrandKitDialog.h"
#include "dialogs/BrandKitRules.h"
#include "dialogs/ProjectSettingsDialog.h"
#include "dialogs/StyleClassEditorDialog.h"
#include "model/JsonFiles.h"
#include "model/StoredNameFold.h"
#include "tags/ExchangePrompts.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/net/LogText.h"
#include "ostrel/widgets/DiscardQuestion.h"
#include "ostrel/widgets/FilePrompts.h"
#include "ostrel/widgets/ModalPrompts.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cstring>
#include <functional>
#include <memory>

namespace ostrel::tessan {

namespace {

// Hex SHA-256 of a file's bytes; empty when it cannot be read.
QByteArray sha256OfFile(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result().toHex();
}

// Whether two files hold the same bytes; false when either cannot be read.
bool sameBytes(const QString &a, const QString &b)
{
    QFile one(a), other(b);
    if (!one.open(QIODevice::ReadOnly) || !other.open(QIODevice::ReadOnly) || one.size() != other.size())
        return false;
    QByteArray left(256 * 1024, Qt::Uninitialized), right(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 got = one.read(left.data(), left.size());
        if (got < 0 || other.read(right.data(), got) != got)
            return false;
        if (got == 0)
            return true;
        if (std::memcmp(left.constData(), right.constData(), size_t(got)) != 0)
            return false;
    }
}

// Copies a file into the asset folder under its own name; empty when copied, else why not.
// The copy replaces the target only once complete, so a failed copy leaves the old file in
// place. Runs off the GUI thread: documents can be large and sources slow (a share, a pipe).
QString copyIntoFolder(const QString &source, const QString &folder, const QString &name)
{
    const auto cannotRead = [&source](const QFile &in) {
        return TessanMainWindow::tr("Cannot read %1: %2").arg(source, in.errorString());
    };
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return cannotRead(in);
    QSaveFile out(QDir(folder).filePath(name));
    const auto cannotWrite = [&out] { return TessanMainWindow::tr("Cannot write %1: %2").arg(out.fileName(), out.errorString()); };
    if (!out.open(QIODevice::WriteOnly))
        return cannotWrite();
    QByteArray block(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 got = in.read(block.data(), block.size());
        if (got < 0)
            return cannotRead(in);
        if (got == 0)
            break;
        if (out.write(block.constData(), got) != got)
            return cannotWrite();
    }
    return out.commit() ? QString() : cannotWrite();
}

// Copies a picked logo into the asset folder in one read (it may come from a pipe) under the
// name its bytes give (contentBrandLogoName of `kindName`); that name, or empty when it could not.
// A picture already there under its name is left as it is.
QString copyLogoIntoFolder(const QString &source, const QString &folder, const QString &kindName)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    // No image suffix: a sync of the folder never sends it.
    QTemporaryFile out(QDir(folder).filePath(QStringLiteral(".incoming-logo-XXXXXX")));
    if (!out.open())
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray block(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 got = in.read(block.data(), block.size());
        if (got < 0)
            return {};
        if (got == 0)
            break;
        hash.addData(QByteArrayView(block.constData(), got));
        if (out.write(block.constData(), got) != got)
            return {};
    }
    if (!out.flush())
        return {};
    const QByteArray digest = hash.result().toHex();
    const QString name = contentBrandLogoName(kindName, digest);
    if (name.isEmpty())
        return {};
    const QString target = QDir(folder).filePath(name);
    if (QFileInfo(target).isFile() && sha256OfFile(target) == digest)
        return name;
    // Under this name other bytes are no picture of ours.
    QFile::remove(target);
    // Readable as the documents copied beside it are, not only by this user.
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    out.setAutoRemove(false);
    if (!out.rename(target)) {
        out.remove();
        return {};
    }
    return name;
}

struct DocumentsInFolder {
    QString folder;
    QStringList names;    // of the files now in the folder, in order
    QStringList failures; // why the others are not
    QStringList clashes;  // chosen files whose name the folder holds with other bytes, not copied
};

// Those already in the folder, or there with the same bytes, are taken as they are, the others
// copied in; a file that could not be copied is left out. An asset of the same name with other
// bytes is replaced only when `replace` says so, else the file is left for a question.
DocumentsInFolder bringIntoFolder(const QStringList &files, const QString &folder, bool replace)
{
    DocumentsInFolder out{folder, {}, {}, {}};
    for (const QString &file : files) {
        const QFileInfo source(file);
        const QString name = source.fileName();
        const QFileInfo target(QDir(folder).filePath(name));
        const bool inPlace = source.absoluteFilePath() == target.absoluteFilePath();
        // A pipe is not read to compare it: its bytes are there only once, for the copy.
        const bool asThere = inPlace || (target.exists() && source.isFile() && sameBytes(file, target.filePath()));
        // One that is gone is not asked about: its copy fails and says why.
        if (!asThere && !replace && target.exists() && source.exists()) {
            out.clashes << file;
            continue;
        }
        const QString failure = asThere ? QString() : copyIntoFolder(file, folder, name);
        if (failure.isEmpty())
            out.names << name;
        else
            out.failures << failure;
    }
    return out;
}

// Before the project's own asset of that name is replaced: Replace, or Cancel (the default and
// Escape). `answered` runs with true for Replace, never once `parent` has gone.
void askReplaceAssets(QWidget *parent, const QStringList &names, std::function<void(bool)> answered)
{
    auto *ask = new QMessageBox(parent);
    ask->setAttribute(Qt::WA_DeleteOnClose);
    ask->setObjectName(QStringLiteral("replaceAssetBox"));
    ask->setIcon(QMessageBox::Question);
    ask->setWindowTitle(TessanMainWindow::tr("Replace document?"));
    // File names: shown as text, never as markup.
    ask->setTextFormat(Qt::PlainText);
    ask->setText(TessanMainWindow::tr("The project's assets already hold a different file of this name:\n\n%1\n\n"
                                      "Replace puts the chosen file in its place, on the gateway too, for every "
                                      "Document Viewer that shows it. Cancel keeps the project's file.")
                     .arg(listedNames(names)));
    QPushButton *replace = ask->addButton(TessanMainWindow::tr("Replace"), QMessageBox::DestructiveRole);
    QPushButton *cancel = ask->addButton(QMessageBox::Cancel);
    ask->setDefaultButton(cancel);
    ask->setEscapeButton(cancel);
    QObject::connect(ask, &QMessageBox::finished, parent, [ask, replace, answered = std::move(answered)](int) {
        answered(ask->clickedButton() == replace);
    });
    ask->open();
}

// The kit a dialog opened on the project shows: its own, or the inherited one while it has none.
QVariantMap shownBrandKit(const QVariantMap &model)
{
    const QVariantMap own = model.value(QStringLiteral("brandKit")).toMap();
    const QVariantMap inherited = model.value(QStringLiteral("inheritedBrandKit")).toMap();
    return own.isEmpty() && !inherited.isEmpty() ? inherited : own;
}

QVariantMap projectBrandKitFields(const QVariantMap &model)
{
    return brandKitFields(shownBrandKit(model), model.value(QStringLiteral("designLanguage")),
                          model.value(QStringLiteral("onScreenKeyboard")));
}

QString brandKitFieldLabel(const QString &field)
{
    static const QHash<QString, const char *> labels{
        {QStringLiteral("logo"), QT_TRANSLATE_NOOP("ostrel::tessan::TessanMainWindow", "Logo")},
        {QStringLiteral("color"), QT_TRANSLATE_NOOP("ostrel::tessan::TessanMainWindow", "Brand color")},
        {QStringLiteral("headerStyle"), QT_TRANSLATE_NOOP("ostrel::tessan::TessanMainWindow", "Header")},
        {QStringLiteral("density"), QT_TRANSLATE_NOOP("ostrel::tessan::TessanMainWindow", "Density")},
        {QStringLiteral("chromeTheme"), QT_TRANSLATE_NOOP("ostrel::tessan::TessanMainWindow", "Hallix chrome")},
        {QStringLiteral("designLanguage"), QT_TRANSLATE_NOOP("ostrel::tessan::TessanMainWindow", "Component look")},
        {QStringLiteral("onScreenKeyboard"), QT_TRANSLATE_NOOP("ostrel::tessan::TessanMainWindow", "On-screen keyboard")}};
    const char *label = labels.value(field);
    return label ? TessanMainWindow::tr(label) : field;
}

// The kiosk object the project uses: its own, or its parent's while it has none.
QVariantMap oculanInUse(const QVariantMap &model)
{
    const QVariantMap own = model.value(QStringLiteral("oculan")).toMap();
    const QVariantMap inherited = model.value(QStringLiteral("inheritedOculan")).toMap();
    return own.isEmpty() && !inherited.isEmpty() ? inherited : own;
}

// On a project dialog's OK: a reload while it was open may have brought another designer's
// change. Another project open refuses; what both changed is asked about without waiting, and
// Replace takes theirs as what the dialog opened with, so that the edits go over it. `store`
// runs when the OK may go on; Keep editing leaves the dialog open.
void mayStoreOver(QWidget *dialog, bool anotherProject, const std::shared_ptr<QVariantMap> &opened,
                  const QVariantMap &edited, const QVariantMap &now, const QString &what,
                  const std::function<QString(const QString &)> &label,
                  const std::function<QVariant(const QVariant &)> &comparable, std::function<void()> store)
{
    if (anotherProject) {
        // Told without waiting: the dialog stays open under it either way.
        ui::openMessage(dialog, QMessageBox::Warning, what,
                        TessanMainWindow::tr("Another project was opened while this dialog was open, so nothing was saved. "
                                             "Cancel closes the dialog."),
                        QStringLiteral("anotherProjectBox"));
        return;
    }
    const EntryMerge merge = mergeEditedEntries(*opened, edited, now, comparable);
    if (merge.conflicts.isEmpty()) {
        store();
        return;
    }
    // OK again while the question is up asks no second time.
    for (QMessageBox *up : dialog->findChildren<QMessageBox *>(QStringLiteral("changedMeanwhileBox"), Qt::FindDirectChildrenOnly)) {
        if (up->isVisible()) {
            up->raise();
            up->activateWindow();
            return;
        }
    }
    QStringList names;
    for (const QString &conflict : merge.conflicts)
        names << label(conflict);
    askReplaceChangedMeanwhile(dialog, listedNames(names), [opened, conflicts = merge.conflicts, now, store = std::move(store)] {
        for (const QString &conflict : conflicts) {
            if (now.contains(conflict))
                opened->insert(conflict, now.value(conflict));
            else
                opened->remove(conflict);
        }
        store();
    });
}

} // namespace

QString TessanMainWindow::projectScriptNameProblem(const QString &name, const QString &renamed) const
{
    const QString problem = scriptNameProblem(name);
    if (!problem.isEmpty())
        return problem;
    // The gateway keeps the script as a file named after it: a name another has in another case is
    // taken; the script being renamed may change its own case.
    const QString held = storedNameHolder(d->bridge->listProjectScripts(), name.trimmed(),
                                          renamed.isNull() ? QString() : renamed.trimmed());
    if (!held.isNull())
        return alreadyExistsMessage(tr("project script named"), held);
    return {};
}

QString TessanMainWindow::scriptNameProblemOnGateway(const QString &name) const
{
    const QString held = storedNameHolder(d->bridge->listScripts(), name.trimmed());
    if (!held.isNull())
        return alreadyExistsMessage(tr("script named"), kestornet::shownTypedValue(held));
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
    if (saveProjectUnlessRefused())
        setStatus(tr("Saving style classes…"));
}

// Whose kit was shown is told by what the dialog opened with; the flag stays for the callers.
void TessanMainWindow::applyBrandKit(const QVariantMap &kit, bool /*showedOwnKit*/, bool changed, const QString &designLanguage,
                                     const QString &onScreenKeyboard, const QString &pickedLogoFile, const QVariantMap &opened)
{
    const QString logo = kit.value(QStringLiteral("logo")).toString();
    const QVariantMap start = opened.isEmpty() ? projectBrandKitFields(d->bridge->latestProjectScreens()) : opened;
    // The kit names a new logo only once the gateway holds it; until then, or when it refuses it, the old one stays.
    const quint64 opening = d->projectOpenings;
    // `storedLogo`: the name the gateway now holds the picked logo under, when it differs from the kit's.
    const auto store = [this, kit, changed, designLanguage, onScreenKeyboard, start, opening](
                           bool logoStored, const QString &failure, const QString &storedLogo) {
        // Another project opened while the logo was copied and sent: the kit was not meant for that one.
        if (d->projectOpenings != opening) {
            qInfo().noquote() << QStringLiteral("[TessanMainWindow] Brand kit dropped: another project opened while its logo was sent:")
                              << logText(kit.value(QStringLiteral("logo")).toString(), 200);
            // Not left saying the logo is on its way.
            setStatus(tr("The brand kit was not saved: another project was opened while its logo was sent."));
            return;
        }
        QVariantMap named = kit;
        if (logoStored && !storedLogo.isEmpty())
            named.insert(QStringLiteral("logo"), storedLogo);
        QVariantMap edited = brandKitFields(named, designLanguage, onScreenKeyboard);
        if (!logoStored) {
            if (start.contains(QStringLiteral("logo")))
                edited.insert(QStringLiteral("logo"), start.value(QStringLiteral("logo")));
            else
                edited.remove(QStringLiteral("logo"));
        }
        // Only what was changed here goes over what a reload (or a save during the logo's upload) brought.
        const QVariantMap now = projectBrandKitFields(d->bridge->latestProjectScreens());
        const EntryMerge merge = mergeEditedEntries(start, edited, now);
        const QString language = QStringLiteral("designLanguage"), keyboard = QStringLiteral("onScreenKeyboard");
        QVariantMap stored = merge.merged;
        stored.remove(language);
        stored.remove(keyboard);
        bool kitEdited = false;
        for (const QString &field : edited.keys() + start.keys())
            if (field != language && field != keyboard && edited.value(field) != start.value(field))
                kitEdited = true;
        ProjectEdit edit(d->bridge, d->undoStack, tr("Brand kit"), {QStringLiteral("brandKit"), language, keyboard});
        // An inherited kit that was only looked at stays inherited; an own one is stored in the form it was shown in.
        if (kitEdited || changed
            || ownBrandKitNeedsNormalForm(d->bridge->latestProjectScreens().value(QStringLiteral("brandKit")).toMap()))
            d->bridge->setActiveProjectField(QStringLiteral("brandKit"), stored);
        if (merge.merged.value(language) != now.value(language))
            d->bridge->setActiveProjectField(language, merge.merged.value(language));
        if (merge.merged.value(keyboard) != now.value(keyboard))
            d->bridge->setActiveProjectField(keyboard, merge.merged.value(keyboard));
        edit.commit();
        const bool sent = saveProjectUnlessRefused();
        QStringList kept;
        for (const QString &field : merge.conflicts)
            kept << brandKitFieldLabel(field);
        const QString keptTheirs =
            kept.isEmpty() ? QString()
                           : tr("The brand kit kept another save's %1: it was changed there while yours was on its way.")
                                 .arg(kept.join(QStringLiteral(", ")));
        // The logo's failure and the fields kept from another save are news even beside a refusal.
        if (!failure.isEmpty() || !keptTheirs.isEmpty() || sent)
            setStatus(!failure.isEmpty() ? failure : !keptTheirs.isEmpty() ? keptTheirs : tr("Saving brand kit…"));
    };
    if (pickedLogoFile.isEmpty() || logo.isEmpty()) {
        store(true, QString(), QString());
        return;
    }
    if (projectAssetsPath(d->projectName).isEmpty()) {
        store(false, tr("The logo was not kept: the project has no asset folder. The brand kit keeps its old logo."), QString());
        return;
    }
    const QString project = d->projectName;
    const QString token = d->accessToken;
    QPointer<TessanMainWindow> self(this);
    setStatus(tr("Uploading the logo…"));
    enum class LogoCopy { Failed, Unreadable, Ready };
    struct LogoInFolder {
        QString folder;
        QString name;
        LogoCopy state = LogoCopy::Failed;
    };
    // The folder is made, and a logo picked from elsewhere copied in, on a worker: it may sit on a share.
    // Each picture gets a name of its own, so the logo an undone step names is still there.
    runOffThread<LogoInFolder>(
        this, "copying the logo into the project's assets",
        [pickedLogoFile, project, logo] {
            LogoInFolder out;
            out.folder = projectAssetsDir(project);
            out.name = copyLogoIntoFolder(pickedLogoFile, out.folder, logo);
            if (out.name.isEmpty())
                return out;
            const QString target = QDir(out.folder).filePath(out.name);
            out.state = QFileInfo(target).isFile() ? LogoCopy::Ready : LogoCopy::Unreadable;
            return out;
        },
        [self, store, project, token, pickedLogoFile](const LogoInFolder &copied) {
            if (!self)
                return;
            if (copied.state == LogoCopy::Failed) {
                store(false,
                      tr("Could not copy %1 into the project's assets. The brand kit keeps its old logo.")
                          .arg(QFileInfo(pickedLogoFile).fileName()),
                      QString());
                return;
            }
            auto *uploader = new ReportAssetClient(self);
            uploader->setContext(self->baseUrl(), token, project, copied.folder);
            connect(uploader, &ReportAssetClient::uploadsFinished, uploader, &QObject::deleteLater);
            connect(uploader, &ReportAssetClient::authExpired, self, [self] {
                if (self)
                    self->reauthenticate(QString());
            }, Qt::QueuedConnection);
            const QString name = copied.name;
            connect(uploader, &ReportAssetClient::uploaded, self, [store, name] { store(true, QString(), name); });
            connect(uploader, &ReportAssetClient::uploadFailed, self, [store](const QString &, const QString &error, int status) {
                store(false,
                      tr("The gateway did not take the logo (HTTP %1: %2). The brand kit keeps its old logo.")
                          .arg(status)
                          .arg(error.left(200)),
                      QString());
            });
            if (copied.state == LogoCopy::Unreadable || !uploader->uploadAsset(name)) {
                uploader->deleteLater();
                store(false, tr("Could not read %1 from the project's assets. The brand kit keeps its old logo.").arg(name),
                      QString());
            }
        },
        [](const QString &) { return LogoInFolder{}; });
}

void TessanMainWindow::applyKioskSettings(const QVariantMap &settings, bool changed, const QVariantMap &opened)
{
    if (!changed)
        return;
    const QVariantMap model = d->bridge->latestProjectScreens();
    // Only what was changed here goes over what a reload brought meanwhile.
    const QVariantMap stored = mergeEditedEntries(opened, settings, oculanInUse(model)).merged;
    // Another save made the same change: nothing is left to store.
    if (stored == model.value(QStringLiteral("oculan")).toMap())
        return;
    ProjectEdit edit(d->bridge, d->undoStack, tr("Project settings"), {QStringLiteral("oculan")});
    d->bridge->setActiveProjectField(QStringLiteral("oculan"), stored);
    edit.commit();
    if (saveProjectUnlessRefused())
        setStatus(tr("Saving project settings…"));
}

void TessanMainWindow::editStyleClasses()
{
    if (!d->bridge)
        return;
    const auto classesNow = [this] { return d->bridge->latestProjectScreens().value(QStringLiteral("styleClasses")).toMap(); };
    const auto opened = std::make_shared<QVariantMap>(classesNow());
    // Shown without waiting: Save is checked against the project as it is then.
    auto *dialog = new StyleClassEditorDialog(*opened, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QString preselect = styleClassToPreselect();
    if (!preselect.isEmpty())
        dialog->selectClass(preselect);
    // A reload while the dialog is open may bring another designer's classes: Save lays only
    // the classes changed here over them.
    const quint64 opening = d->projectOpenings;
    dialog->setSaveCheck([this, dialog, opened, opening, classesNow](const QVariantMap &edited, std::function<void()> save) {
        mayStoreOver(dialog, d->projectOpenings != opening, opened, edited, classesNow(), tr("Style classes"),
                     [](const QString &name) { return name; }, &StyleClassEditorDialog::editedForm, std::move(save));
    });
    connect(dialog, &QDialog::finished, this, [this, dialog, opened, opening, classesNow](int result) {
        if (result != QDialog::Accepted || d->projectOpenings != opening)
            return;
        applyStyleClasses(
            mergeEditedEntries(*opened, dialog->styleClasses(), classesNow(), &StyleClassEditorDialog::editedForm).merged);
    });
    dialog->open();
}

void TessanMainWindow::editBrandKit()
{
    if (!d->bridge)
        return;
    const QVariantMap model = d->bridge->latestProjectScreens();
    const bool inheritedInUse = model.value(QStringLiteral("brandKit")).toMap().isEmpty()
                                && !model.value(QStringLiteral("inheritedBrandKit")).toMap().isEmpty();
    // Shown without waiting: OK is checked against the project as it is then.
    auto *dialog = new BrandKitDialog(shownBrandKit(model), model.value(QStringLiteral("designLanguage")).toString(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (inheritedInUse)
        dialog->setInheritedFrom(model.value(QStringLiteral("brandKitInheritedFrom")).toString());
    dialog->setOnScreenKeyboard(model.value(QStringLiteral("onScreenKeyboard")).toString());
    const auto opened = std::make_shared<QVariantMap>(dialog->openedFields());
    const quint64 opening = d->projectOpenings;
    dialog->setSaveCheck([this, dialog, opened, opening](std::function<void()> save) {
        mayStoreOver(dialog, d->projectOpenings != opening, opened, dialog->fields(),
                     projectBrandKitFields(d->bridge->latestProjectScreens()), tr("Brand kit"), brandKitFieldLabel, {},
                     std::move(save));
    });
    connect(dialog, &QDialog::finished, this, [this, dialog, opened, opening, inheritedInUse](int result) {
        if (result != QDialog::Accepted || d->projectOpenings != opening)
            return;
        applyBrandKit(dialog->brandKit(), !inheritedInUse, dialog->changed(), dialog->designLanguage(),
                      dialog->onScreenKeyboard(), dialog->logoPath(), *opened);
    });
    dialog->open();
}

void TessanMainWindow::editProjectSettings()
{
    if (!d->bridge)
        return;
    const QVariantMap model = d->bridge->latestProjectScreens();
    const QVariantMap own = model.value(QStringLiteral("oculan")).toMap();
    const QVariantMap inherited = model.value(QStringLiteral("inheritedOculan")).toMap();
    const bool inheritedInUse = own.isEmpty() && !inherited.isEmpty();
    const auto opened = std::make_shared<QVariantMap>(inheritedInUse ? inherited : own);
    auto *dialog = new ProjectSettingsDialog(*opened, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (inheritedInUse)
        dialog->setInheritedFrom(model.value(QStringLiteral("oculanInheritedFrom")).toString());
    // Another project opened meanwhile is not the one these settings were read from.
    const quint64 opening = d->projectOpenings;
    // A reload while the dialog is open may bring another designer's settings: OK lays only the
    // setting changed here over them, and asks before replacing one both changed.
    dialog->setSaveCheck([this, dialog, opened, opening](std::function<void()> save) {
        if (!dialog->changed()) {
            save();
            return;
        }
        mayStoreOver(dialog, d->projectOpenings != opening, opened, dialog->oculanSettings(),
                     oculanInUse(d->bridge->latestProjectScreens()), tr("Project settings"),
                     [](const QString &key) {
                         return key == QLatin1String("showExitArrow") ? tr("Show Oculan exit arrow") : key;
                     },
                     {}, std::move(save));
    });
    connect(dialog, &QDialog::finished, this, [this, dialog, opened, opening](int result) {
        if (result != QDialog::Accepted)
            return;
        if (d->projectOpenings != opening) {
            setStatus(tr("Project settings not saved: another project was opened while they were open."));
            return;
        }
        applyKioskSettings(dialog->oculanSettings(), dialog->changed(), *opened);
    });
    dialog->open();
}

void TessanMainWindow::addDocuments()
{
    // Asked without waiting; the files go only to the project they were asked for.
    const quint64 opening = d->projectOpenings;
    ui::askForFiles(this, ui::FileAsk::OpenFiles, tr("Add document"), QDir::homePath(),
                    tr("Documents and images (*.pdf *.png *.jpg *.jpeg *.gif *.webp *.svg *.bmp)"),
                    QStringLiteral("addDocumentsPicker"), [this, opening](const QStringList &files) {
                        if (d->projectOpenings != opening) {
                            setStatus(tr("The documents were not added: another project was opened while they were chosen."));
                            return;
                        }
                        uploadDocuments(files);
                    });
}

void TessanMainWindow::uploadDocuments(const QStringList &files)
{
    if (projectAssetsPath(d->projectName).isEmpty()) {
        setStatus(tr("Open a project before adding documents."));
        return;
    }
    setStatus(tr("Copying %n document(s)…", nullptr, int(files.size())));
    const QString project = d->projectName;
    const QString token = d->accessToken;
    const quint64 opening = d->projectOpenings;
    QPointer<TessanMainWindow> self(this);
    const auto copyFailed = [](const QString &why) {
        return DocumentsInFolder{{}, {}, {tr("Could not copy the documents into the project's assets: %1").arg(why)}, {}};
    };
    // What is in the folder is sent; the project's own assets of the same names are replaced
    // only once the user says so.
    const auto send = [self, project, token, opening](const DocumentsInFolder &copied) {
        if (!self)
            return;
        const auto upload = [self, project, token](const DocumentsInFolder &ready) {
            // Not one made it into the folder: say why rather than that none is being sent.
            if (ready.names.isEmpty() && !ready.failures.isEmpty()) {
                self->setStatus(ready.failures.first());
                return;
            }
            self->uploadAssets(ready.folder, project, token, ready.names, ready.failures);
        };
        if (copied.clashes.isEmpty()) {
            upload(copied);
            return;
        }
        QStringList names;
        for (const QString &file : copied.clashes)
            names << QFileInfo(file).fileName();
        askReplaceAssets(self, names, [self, copied, names, opening, upload](bool replace) {
            if (!self)
                return;
            if (self->d->projectOpenings != opening) {
                // Those copied before the question sit in the other project's assets, unsent.
                if (copied.names.isEmpty())
                    self->setStatus(tr("The documents were not added: another project was opened while they were asked about."));
                else
                    self->setStatus(tr("The documents were not uploaded: another project was opened while they were asked "
                                       "about. %1 were copied into the previous project's assets.")
                                        .arg(listedNames(copied.names, 10, QStringLiteral(", "))));
                return;
            }
            if (!replace) {
                if (copied.names.isEmpty() && copied.failures.isEmpty()) {
                    self->setStatus(tr("Nothing was added: the project keeps its own %1.").arg(listedNames(names, 10, QStringLiteral(", "))));
                    return;
                }
                // The others go; the ones kept are named with those that did not.
                DocumentsInFolder going = copied;
                for (const QString &name : names)
                    going.failures << tr("%1 (the project keeps its own)").arg(name);
                upload(going);
                return;
            }
            runOffThread<DocumentsInFolder>(
                self, "copying documents into the project's assets",
                [copied] {
                    DocumentsInFolder replaced = bringIntoFolder(copied.clashes, copied.folder, true);
                    replaced.names = copied.names + replaced.names;
                    replaced.failures = copied.failures + replaced.failures;
                    return replaced;
                },
                upload,
                // Those already in the folder still go.
                [copied](const QString &why) {
                    DocumentsInFolder kept = copied;
                    kept.clashes.clear();
                    kept.failures << tr("Could not copy the documents into the project's assets: %1").arg(why);
                    return kept;
                });
        });
    };
    // The folder is made on the worker that copies into it.
    runOffThread<DocumentsInFolder>(
        this, "copying documents into the project's assets",
        [files, project] { return bringIntoFolder(files, projectAssetsDir(project), false); }, send, copyFailed);
}

void TessanMainWindow::uploadAssets(const QString &folder, const QString &project, const QString &token,
                                    const QStringList &names, const QStringList &copyFailures)
{
    auto *uploader = new ReportAssetClient(this);
    uploader->setContext(baseUrl(), token, project, folder);
    QPointer<TessanMainWindow> self(this);
    // Each document that did not reach the gateway, with why; the copies that failed come first.
    auto failed = std::make_shared<QStringList>(copyFailures);
    connect(uploader, &ReportAssetClient::uploadFailed, this, [failed](const QString &name, const QString &error, int status) {
        const QString why = error.left(200);
        *failed << (status > 0 ? tr("%1 (HTTP %2: %3)").arg(name).arg(status).arg(why) : tr("%1 (%2)").arg(name, why));
    });
    connect(uploader, &ReportAssetClient::uploadsFinished, this, [self, uploader, failed] {
        uploader->deleteLater();
        if (!self)
            return;
        if (failed->isEmpty())
            self->setStatus(tr("Documents uploaded."));
        else
            self->setStatus(tr("%n document(s) not uploaded: %1", nullptr, int(failed->size())).arg(listedNames(*failed, 10, QStringLiteral("; "))));
    });
    connect(uploader, &ReportAssetClient::authExpired, this, [this] { reauthenticate(QString()); }, Qt::QueuedConnection);
    int queued = 0;
    QStringList unread;
    for (const QString &name : names) {
        if (uploader->uploadAsset(name))
            ++queued;
        else
            unread << name;
    }
    // With some on their way, the others are named when those end.
    if (queued > 0)
        for (const QString &name : std::as_const(unread))
            *failed << tr("%1 (could not be read from the project's assets)").arg(name);
    if (queued == 0) {
        uploader->deleteLater();
        // In the folder but not sent: saying none is being sent would read as nothing to do.
        if (!names.isEmpty()) {
            setStatus(tr("The documents are in the project's assets but were not uploaded: Kestor connection is not configured."));
            return;
        }
    }
    setStatus(tr("Uploading %1 document(s). Use the file name in a Document Viewer.").arg(queued));
}

} // namespace ostrel::tessan
