// The project's component library (a component with its group, or a whole view,
// kept for reuse) and JSON on the system clipboard: one component, or one
// named resource of the project.
#include "app/TessanMainWindowMembers.h"

#include "app/ProjectEditCommand.h"
#include "app/TessanMainWindowScriptState.h"
#include "bridge/TessanBridge.h"
#include "model/ComponentQueries.h"
#include "model/ComponentTree.h"
#include "model/JsonOverlay.h"
#include "model/PageModelEntries.h"
#include "model/ResourceExchange.h"
#include "model/ResourceKinds.h"
#include "ostrel/net/GatewayReplies.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "scripting/ScriptEditorWidget.h"

#include <QApplication>
#include <QClipboard>
#include <QInputDialog>
#include <QJsonDocument>
#include <QLineEdit>
#include <QTimer>

namespace ostrel::tessan {

using namespace resourceportability;

namespace {

QString groupIdOf(const QVariantMap &component)
{
    return component.value(QStringLiteral("props")).toMap().value(QStringLiteral("meta")).toMap()
        .value(QStringLiteral("groupId")).toString();
}

// What the project keeps the item under; the typed name when it kept none.
QString storedName(const TessanBridge *bridge, const QString &id, const QString &typed)
{
    const QString stored = bridge->libraryItemName(id);
    return stored.isEmpty() ? typed : stored;
}

} // namespace

void TessanMainWindow::saveComponentToLibrary(const QString &componentId)
{
    if (componentId.isEmpty() || !d->bridge)
        return;
    const QVariantMap model = d->bridge->latestProjectScreens();
    QVariantMap component;
    QString foundIn;
    if (!d->currentView.isEmpty()) {
        component = findComponentInView(componentId, d->currentView);
        foundIn = d->currentView;
    }
    if (component.isEmpty()) {
        // Wherever it is: the first view that holds it.
        for (const QVariant &entry : model.value(QStringLiteral("screens")).toList()) {
            const QVariantMap view = entry.toMap();
            component = findComponentById(view.value(QStringLiteral("root")).toMap(), componentId);
            if (!component.isEmpty()) {
                foundIn = view.value(QStringLiteral("name")).toString();
                break;
            }
        }
    }
    if (component.isEmpty()) {
        setStatus(tr("Component not found — could not save to library."));
        return;
    }
    component.remove(QStringLiteral("screenName"));

    // A grouped component goes with every member of its group under the same parent.
    QVariantList members;
    const QString group = groupIdOf(component);
    if (!group.isEmpty()) {
        QVariantMap root;
        for (const QVariant &entry : model.value(QStringLiteral("screens")).toList())
            if (pageModelMember(entry, QStringLiteral("name")).toString() == foundIn) {
                root = pageModelMember(entry, QStringLiteral("root")).toMap();
                break;
            }
        const QVariantMap parent = findParentComponent(root, componentId);
        for (const QVariant &child : parent.value(QStringLiteral("children")).toList()) {
            QVariantMap sibling = child.toMap();
            if (groupIdOf(sibling) == group) {
                sibling.remove(QStringLiteral("screenName"));
                members << sibling;
            }
        }
    }
    if (members.isEmpty())
        members << component;

    const QVariantMap first = members.first().toMap();
    QString suggestion = componentName(first);
    if (suggestion.isEmpty())
        suggestion = first.value(QStringLiteral("type")).toString();
    askLibraryItemName(tr("Save to library"), suggestion, [this, members](const QString &typed) {
        ProjectEdit edit(d->bridge, d->undoStack, {}, {QStringLiteral("componentLibrary")});
        const QString id = freshUuid();
        d->bridge->upsertLibraryItem({{QStringLiteral("id"), id},
                                      {QStringLiteral("name"), typed},
                                      {QStringLiteral("kind"), QStringLiteral("snapshot")},
                                      {QStringLiteral("components"), members}});
        // Another item of that name makes the project keep this one under a name of its own.
        const QString name = storedName(d->bridge, id, typed);
        edit.setText(tr("Save \"%1\" to library").arg(name));
        edit.commit();
        setStatus(tr("Saved \"%1\" to library.").arg(kestornet::shownTypedValue(name)));
    });
}

void TessanMainWindow::addViewToLibrary(const QString &viewName)
{
    if (viewName.isEmpty() || !d->bridge)
        return;
    askLibraryItemName(tr("Add to library"), viewName, [this, viewName](const QString &typed) {
        ProjectEdit edit(d->bridge, d->undoStack, {}, {QStringLiteral("componentLibrary")});
        const QString id = freshUuid();
        d->bridge->upsertLibraryItem({{QStringLiteral("id"), id},
                                      {QStringLiteral("name"), typed},
                                      {QStringLiteral("kind"), QStringLiteral("view")},
                                      {QStringLiteral("viewName"), viewName}});
        const QString name = storedName(d->bridge, id, typed);
        edit.setText(tr("Add \"%1\" to library").arg(name));
        edit.commit();
        setStatus(tr("Saved \"%1\" to library.").arg(kestornet::shownTypedValue(name)));
    });
}

void TessanMainWindow::askLibraryItemName(const QString &title, const QString &suggestion,
                                          std::function<void(const QString &)> save)
{
    // Asked without waiting: the page's menu entry or the views panel that asks is still being
    // answered, and the page goes on sending while the name is typed.
    if (d->saveToLibraryDialog)
        d->saveToLibraryDialog->close();
    const quint64 opening = d->projectOpenings;
    d->saveToLibraryDialog =
        ui::askTextThen(this, QStringLiteral("saveToLibraryDialog"), title, tr("Item name:"), suggestion,
                        [this, opening, save = std::move(save)](const QString &typed) {
                            const QString name = typed.trimmed();
                            // The library of another project opened meanwhile is not where the item goes.
                            if (name.isEmpty() || opening != d->projectOpenings)
                                return;
                            save(name);
                        });
}

void TessanMainWindow::copyComponentJson(const QString &componentId, const QString &viewName)
{
    if (componentId.isEmpty() || viewName.isEmpty())
        return;
    QVariantMap component = findComponentInView(componentId, viewName);
    if (component.isEmpty()) {
        setStatus(tr("Component not found — nothing to copy."));
        return;
    }
    component.remove(QStringLiteral("screenName"));
    QApplication::clipboard()->setText(
        QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(component)).toJson(QJsonDocument::Indented)));
    setStatus(tr("Component JSON copied."));
}

void TessanMainWindow::copyResourceJson(int kind, const QString &name)
{
    const ResourceKind resourceKind = static_cast<ResourceKind>(kind);
    const ResourceKindInfo &info = resourceKindInfo(resourceKind);
    flushPendingEdits(kind);
    const QJsonObject project = pageModelJson(d->bridge->latestProjectScreens());
    const QList<ResourceEntry> matching = selectResources(resourceKind, project, {name});
    const QString singular = QString::fromLatin1(info.singular);
    if (matching.isEmpty()) {
        setStatus(tr("The %1 \"%2\" was not found — nothing copied.").arg(singular, kestornet::shownTypedValue(name)));
        return;
    }
    const QJsonDocument document = info.entriesFormMap ? QJsonDocument(exportDocument(resourceKind, {matching.first()}))
                                                       : QJsonDocument(matching.first().value.toObject());
    QApplication::clipboard()->setText(QString::fromUtf8(document.toJson(QJsonDocument::Indented)));
    setStatus(tr("Copied %1 \"%2\" as JSON.").arg(singular, kestornet::shownTypedValue(name)));
}

void TessanMainWindow::flushPendingEdits(int kind)
{
    // Edits an editor still holds back go into the project first: the named-query and
    // pipeline editors keep theirs behind a save timer, the script editor behind its own.
    if (kind < 0 || kind == int(ResourceKind::AlarmPipelines))
        flushPipelineEdits();
    if ((kind < 0 || kind == int(ResourceKind::NamedQueries)) && d->namedQuerySaveTimer &&
        d->namedQuerySaveTimer->isActive())
        saveNamedQueries();
    if (kind < 0 || kind == int(ResourceKind::EventScripts) || kind == int(ResourceKind::ProjectScripts))
        flushScriptEdits();
}

void TessanMainWindow::holdPendingEdits(bool stillTyping)
{
    // Into the project, nothing sent: the caller decides whether and when they go to the gateway.
    flushPipelineEdits(stillTyping);
    flushNamedQueryEdits();
    if (d->scriptEditors && d->scriptEditors->scripts) {
        d->scriptEditors->scripts->holdPendingCommit();
        // A trigger setting being typed keeps its field's focus, so nothing else would take it;
        // while the engineer is still typing it waits for Return or for leaving the field.
        if (!stillTyping)
            d->scriptEditors->scripts->holdTypedTrigger();
    }
}

} // namespace ostrel::tessan
