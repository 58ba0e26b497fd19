// The property inspector edits copies; its finished edits are written into the
// project here. Selecting a view in the project browser shows its own page
// properties, filling in defaults for a view that has none.
#include "app/TessanMainWindowMembers.h"

#include "app/ProjectEditCommand.h"
#include "app/WindowRules.h"
#include "bridge/TessanBridge.h"
#include "model/ComponentQueries.h"

#include <QAction>

namespace ostrel::tessan {

namespace {

QVariantMap viewNamed(TessanBridge *bridge, const QString &name)
{
    return namedEntry(bridge->latestProjectScreens().value(QStringLiteral("screens")).toList(), name);
}

// The inspector records its own undo step: the write itself records none.
void storeWithoutSnapshot(TessanBridge *bridge, QVariantMap view, const QVariantMap &root)
{
    view.insert(QStringLiteral("root"), root);
    const bool recording = bridge->recordScreenSnapshots();
    bridge->setRecordScreenSnapshots(false);
    bridge->upsertScreen(view);
    bridge->setRecordScreenSnapshots(recording);
}

} // namespace

bool TessanMainWindow::pagePropertiesShown() const
{
    return d->commands->pagePropsShown;
}

void TessanMainWindow::onComponentJsonUpdateRequested(const QVariantMap &component)
{
    const QString id = component.value(QStringLiteral("id")).toString();
    if (id.isEmpty())
        return;
    if (id == QLatin1String("sessionCustom")) {
        // Only the session's custom members are the project's; its built-in props are not written.
        const QVariantMap props = component.value(QStringLiteral("props")).toMap();
        ProjectEdit edit(d->bridge, d->undoStack, tr("Session custom properties"), {QStringLiteral("sessionCustom")});
        d->bridge->setActiveProjectField(QStringLiteral("sessionCustom"), props.value(QStringLiteral("SESSION CUSTOM")).toMap());
        edit.commit();
        d->bridge->saveProjectScreens();
        return;
    }
    const QString viewName = component.value(QStringLiteral("screenName")).toString();
    if (viewName.isEmpty())
        return;
    const QVariantMap view = viewNamed(d->bridge, viewName);
    if (view.isEmpty())
        return;
    QVariantMap root = view.value(QStringLiteral("root")).toMap();
    if (!writeBackComponent(root, component))
        return;
    storeWithoutSnapshot(d->bridge, view, root);
}

void TessanMainWindow::onMultiComponentJsonUpdateRequested(const QVariantList &components)
{
    if (components.isEmpty())
        return;
    const QString viewName = components.first().toMap().value(QStringLiteral("screenName")).toString();
    if (viewName.isEmpty())
        return;
    const QVariantMap view = viewNamed(d->bridge, viewName);
    if (view.isEmpty())
        return;
    QVariantMap root = view.value(QStringLiteral("root")).toMap();
    if (!writeBackComponents(root, components))
        return;
    storeWithoutSnapshot(d->bridge, view, root);
}

void TessanMainWindow::onPagePropsUpdateRequested(const QString &viewName, const QVariantMap &rootProperties,
                                                  const QVariantMap &custom, const QVariantMap &params)
{
    ProjectEdit edit(d->bridge, d->undoStack, tr("Page properties of \"%1\"").arg(viewName), {QStringLiteral("screens")});
    d->bridge->setScreenField(viewName, QStringLiteral("custom"), custom);
    d->bridge->setScreenField(viewName, QStringLiteral("params"), params);
    if (!rootProperties.isEmpty()) {
        d->bridge->setScreenField(viewName, QStringLiteral("props"), rootProperties);
        const QVariantMap defaultSize = rootProperties.value(QStringLiteral("defaultSize")).toMap();
        const QVariantMap view = viewNamed(d->bridge, viewName);
        if (!defaultSize.isEmpty() && !view.isEmpty()) {
            // Changing the default size in the inspector resizes the view.
            QVariantMap root = view.value(QStringLiteral("root")).toMap();
            for (const QString &key : {QStringLiteral("width"), QStringLiteral("height")})
                if (defaultSize.contains(key))
                    root.insert(key, defaultSize.value(key).toInt());
            d->bridge->setScreenField(viewName, QStringLiteral("root"), root);
        }
    }
    edit.commit();
    d->bridge->saveProjectScreens();
}

void TessanMainWindow::onScreenSelected(const QString &viewName)
{
    // The selection as the user left it: opening the view clears it.
    const QString previousSelection = d->selectedComponentId;
    const bool previousMulti = d->multiSelection;
    openScreen(viewName);
    const QVariantMap view = viewNamed(d->bridge, viewName);
    if (view.isEmpty())
        return;
    QVariantMap rootProperties = view.value(QStringLiteral("props")).toMap();
    const QVariantMap root = view.value(QStringLiteral("root")).toMap();
    if (!rootProperties.isEmpty()) {
        // Shown with the view's real size; not written.
        ensureDefaultSize(rootProperties, root);
    } else {
        rootProperties = defaultRootProperties(root);
        ProjectEdit edit(d->bridge, d->undoStack, tr("Page properties of \"%1\"").arg(viewName), {QStringLiteral("screens")});
        d->bridge->setScreenField(viewName, QStringLiteral("props"), rootProperties);
        edit.commit();
        d->bridge->saveProjectScreens();
    }
    // The property inspector shows (viewName, rootProperties, custom, params) once it exists.
    CommandState &c = *d->commands;
    c.pagePropsShown = true;
    c.previousSelectedComponentId = previousSelection;
    c.hadMultiSelection = previousMulti;
    c.deselectEchoSeen = false;
    d->bridge->postMessage(QStringLiteral("deselectComponents"), {});
}

} // namespace ostrel::tessan
