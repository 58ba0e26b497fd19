// The Components dock: the palette, fed with the gateway's templates and their
// pictures and with the project's component library, and what its rows ask for.
#include "app/TessanMainWindowMembers.h"

#include "app/ProjectEditCommand.h"
#include "bridge/TessanBridge.h"
#include "clients/KestorProjectClient.h"
#include "model/OffThread.h"
#include "model/TessanClipboardManager.h"
#include "ondira/OndiraContext.h"
#include "ostrel/net/GatewayReplies.h"
#include "palette/ComponentPalette.h"
#include "palette/TemplatePicture.h"
#include "templates/PaletteTemplateLibrary.h"
#include "templates/TemplateThumbnails.h"
#include "ostrel/net/LogText.h"

#include <QAction>
#include <QDebug>
#include <QPointer>
#include <QStackedWidget>

namespace ostrel::tessan {


ComponentPalette *TessanMainWindow::componentPalette() const
{
    return d->palette;
}

// The palette has to exist before refreshPaletteTemplates() runs, since that returns at once
// without one. Templates are asked for here, while library items arrive only when one of the two
// bridge signals calls feedPaletteLibrary().
QWidget *TessanMainWindow::buildPalette()
{
    d->palette = new ComponentPalette(d->componentsStack, [](int size) { return ondiraEyeIcon(size); });
    d->palette->setObjectName(QStringLiteral("componentPalette"));
    // As insertPaletteTemplate refuses: nothing while previewing, and only a screen with no view open.
    d->palette->setInsertCheck([this](const QString &kind) {
        // A null previewAction counts as not previewing. With no view open, "screen" passes and
        // any other kind is refused; while the preview is checked, both are refused.
        return !(d->previewAction && d->previewAction->isChecked()) &&
               (kind == QLatin1String("screen") || !d->currentView.isEmpty());
    });
    connect(d->palette, &ComponentPalette::componentTypeSelected, this,
            [this](ComponentItem::ComponentType type) { addComponentOfType(int(type)); });
    connect(d->palette, &ComponentPalette::templateInsertRequested, this, &TessanMainWindow::insertPaletteTemplate);
    connect(d->palette, &ComponentPalette::templateDeleteRequested, this, &TessanMainWindow::deletePaletteTemplate);
    connect(d->palette, &ComponentPalette::libraryItemRenameRequested, this, [this](const QString &id, const QString &name) {
        if (!d->bridge)
            return;
        // Read before the rename, because afterwards the bridge answers with the new name and the
        // step text needs both.
        const QString was = d->bridge->libraryItemName(id);
        // Opened with an empty text, as the final name is known only once the rename has been
        // made; setText() fills it in before the commit.
        ProjectEdit edit(d->bridge, d->undoStack, {}, {QStringLiteral("componentLibrary")});
        d->bridge->renameLibraryItem(id, name);
        // Named as the library keeps it: a name in use is made one of its own.
        edit.setText(tr("Rename library item \"%1\" to \"%2\"").arg(was, d->bridge->libraryItemName(id)));
        edit.commit();
    });
    connect(d->palette, &ComponentPalette::libraryItemDeleteRequested, this, [this](const QString &id) {
        if (!d->bridge)
            return;
        // The text is built while the item is still in the library, so its name can still be
        // looked up by id.
        ProjectEdit edit(d->bridge, d->undoStack, tr("Delete library item \"%1\"").arg(d->bridge->libraryItemName(id)),
                         {QStringLiteral("componentLibrary")});
        d->bridge->deleteLibraryItem(id);
        edit.commit();
    });
    connect(d->bridge, &TessanBridge::libraryChanged, this, &TessanMainWindow::feedPaletteLibrary);
    connect(d->bridge, &TessanBridge::screensModelChanged, this, &TessanMainWindow::feedPaletteLibrary);
    refreshPaletteTemplates();
    return d->palette;
}

// Hands over the whole library each time, so it can run on either signal and in any order. A
// project without a componentLibrary field gives an empty list, which clears the rows of the
// previous one.
void TessanMainWindow::feedPaletteLibrary()
{
    if (d->palette && d->bridge)
        d->palette->setLibraryItems(d->bridge->latestProjectScreens().value(QStringLiteral("componentLibrary")).toList());
}

// Starts a new round of fetching and outdates the one before. If two calls take generations 4 and
// 5, the answer to 4 finds paletteFetch at 5 and is dropped, so a late reply can't overwrite a
// newer list.
void TessanMainWindow::refreshPaletteTemplates()
{
    if (!d->palette || !d->projectClient)
        return;
    const int generation = ++d->paletteFetch;
    QPointer<TessanMainWindow> self(this);
    d->projectClient->fetchPaletteTemplates([self, generation](bool ok, const QList<QJsonObject> &list, const QString &error) {
        // The window may be gone when the answer comes, so self is tested before anything is read
        // through it.
        if (!self || generation != self->d->paletteFetch)
            return;
        if (!ok) {
            qInfo().noquote() << "[Tessan] Palette templates unavailable:" << logText(error);
            self->d->palette->setTemplatesUnavailable();
            return;
        }
        QList<palettetemplate::Entry> entries;
        for (const QJsonObject &item : list) {
            palettetemplate::Entry entry = palettetemplate::fromListJson(item);
            // An entry without an id is left out: pictures and deletion go by id, and
            // fetchPaletteThumbnails() takes an empty id to mean "not found".
            if (!entry.id.isEmpty())
                entries << entry;
        }
        self->d->palette->setTemplates(entries);
        QStringList ids;
        for (const palettetemplate::Entry &entry : self->d->palette->templates())
            if (entry.source != palettetemplate::Source::Project)
                ids << entry.id;
        self->fetchPaletteThumbnails(generation, ids);
    });
}

// Works through the ids by calling itself with a list one shorter: from a, b, c it asks for a, and
// next carries b and c. The chain ends when the list is empty or a newer refresh has raised
// paletteFetch.
void TessanMainWindow::fetchPaletteThumbnails(int generation, QStringList ids)
{
    if (ids.isEmpty() || generation != d->paletteFetch)
        return;
    const QString id = ids.takeFirst();
    palettetemplate::Entry entry;
    for (const palettetemplate::Entry &candidate : d->palette->templates())
        if (candidate.id == id && candidate.source != palettetemplate::Source::Project)
            entry = candidate;
    // The template is no longer in the palette, so go on with the remaining ids without a request.
    if (entry.id.isEmpty())
        return fetchPaletteThumbnails(generation, ids);
    const QString scope = palettetemplate::sourceKey(entry.source);
    QPointer<TessanMainWindow> self(this);
    // One at a time: the next asks only once this one has answered.
    const auto next = [self, generation, ids, scope, id](const QImage &image) {
        if (!self || generation != self->d->paletteFetch)
            return;
        // A null image is passed on too. Each outcome of a fetch has to reach next, or the ids
        // still waiting would never be asked for.
        self->d->palette->setTemplateThumbnail(scope, id, image);
        self->fetchPaletteThumbnails(generation, ids);
    };
    if (entry.hasThumbnail) {
        d->projectClient->fetchPaletteTemplateThumbnail(id, [self, next](bool ok, const QByteArray &bytes) {
            if (!self)
                return;
            if (!ok)
                return next(QImage());
            runOffThread<QImage>(
                self.data(), "decoding a template picture", [bytes] { return palettetemplate::decodeTemplatePicture(bytes); }, next,
                [](const QString &) { return QImage(); });
        });
    } else {
        d->projectClient->fetchPaletteTemplate(id, [self, next](bool ok, const QJsonObject &document, const QString &) {
            if (!self)
                return;
            if (!ok)
                return next(QImage());
            // A template of any size, sketched component by component: on a worker.
            runOffThread<QImage>(
                self.data(), "sketching a template",
                [document] {
                    const QJsonArray components = palettetemplate::templateComponents(document);
                    // A template with no components gives a null image and is not rendered.
                    return components.isEmpty() ? QImage() : palettetemplate::renderThumbnail(components, QSize(96, 56), 2);
                },
                next, [](const QString &) { return QImage(); });
        });
    }
}

void TessanMainWindow::deletePaletteTemplate(const QString &scopeKey, const QString &id)
{
    // Only company templates are deleted here; any other scope key, or a missing client, returns
    // without a status message.
    if (scopeKey != palettetemplate::sourceKey(palettetemplate::Source::Company) || !d->projectClient)
        return;
    // Looked up now because the list may have changed by the time the answer comes. The id stands
    // in when no entry matches.
    QString name = id;
    for (const palettetemplate::Entry &entry : d->palette->templates())
        if (entry.id == id)
            name = entry.name;
    QPointer<TessanMainWindow> self(this);
    d->projectClient->deletePaletteTemplate(id, [self, name](bool ok, const QString &error) {
        if (!self)
            return;
        if (!ok) {
            self->setStatus(tr("Could not delete the template: %1").arg(error));
            return;
        }
        self->setStatus(tr("Deleted the company template \"%1\".").arg(kestornet::shownTypedValue(name)));
        // Fetches the list again instead of removing one row. This also ends a picture chain still
        // running for the old list and starts one for the new.
        self->refreshPaletteTemplates();
    });
}

} // namespace ostrel::tessan
