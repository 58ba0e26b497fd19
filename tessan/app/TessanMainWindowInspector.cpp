// The property inspector: what the window hands it (selections, the project's
// screens and classes, the gateway) and its finished edits, written into the
// project here. Selecting a view in the project browser shows its own page
// properties, filling in defaults for a view that has none.
#include "app/TessanMainWindowMembers.h"

#include "app/ProjectEditCommand.h"
#include "app/ProjectSync.h"
#include "app/WindowRules.h"
#include "bridge/TessanBridge.h"
#include "clients/KestorTagClient.h"
#include "inspector/PropertyEditor.h"
#include "model/ComponentQueries.h"
#include "model/EmbedLoops.h"
#include "model/ComponentTree.h"
#include "model/PageModelEntries.h"
#include "ostrel/net/GatewayReplies.h"

#include <QAction>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QStackedWidget>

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

// The inspector never edits a component's children: the project's current ones stay,
// so an older copy (or the undo of an edit made before a child changed) cannot drop them.
void keepChildrenOf(const QVariantMap &root, QVariantMap &component)
{
    const QVariantMap stored = findComponentById(root, component.value(QStringLiteral("id")).toString());
    if (stored.contains(QStringLiteral("children")))
        component.insert(QStringLiteral("children"), stored.value(QStringLiteral("children")));
    else
        component.remove(QStringLiteral("children"));
}

QVariantList screensForInspector(const QVariantMap &model)
{
    QVariantList screens;
    for (const QVariant &entry : model.value(QStringLiteral("screens")).toList()) {
        QVariantMap screen{{QStringLiteral("name"), pageModelMember(entry, QStringLiteral("name"))},
                           {QStringLiteral("params"), pageModelMember(entry, QStringLiteral("params"))}};
        const QVariant kind = pageModelMember(entry, QStringLiteral("kind"));
        if (kind.isValid())
            screen.insert(QStringLiteral("kind"), kind);
        screens << screen;
    }
    return screens;
}

// The page shown follows its view as the project holds it, shown as opening it shows it.
void followShownPage(TessanBridge *bridge, PropertyEditor *inspector)
{
    const QVariantMap view = viewNamed(bridge, inspector->pageName());
    if (view.isEmpty())
        return;
    const QVariantMap custom = view.value(QStringLiteral("custom")).toMap();
    const QVariantMap params = view.value(QStringLiteral("params")).toMap();
    QVariantMap props = view.value(QStringLiteral("props")).toMap();
    // The inspector's own edit, stored as it was sent (a size or the last property removed).
    const QVariantMap shown = inspector->currentComponent();
    const auto same = [&shown](const char *key, const QVariantMap &stored) {
        return QJsonObject::fromVariantMap(shown.value(QLatin1String(key)).toMap()) == QJsonObject::fromVariantMap(stored);
    };
    if (same("props", props) && same("custom", custom) && same("params", params))
        return;
    if (!props.isEmpty())
        ensureDefaultSize(props, view.value(QStringLiteral("root")).toMap());
    inspector->followPageProps(inspector->pageName(), props, custom, params);
}

} // namespace

PropertyEditor *TessanMainWindow::propertyInspector() const
{
    return d->inspector;
}

QWidget *TessanMainWindow::buildInspector()
{
    d->inspector = new PropertyEditor(d->undoStack, d->propertiesStack);
    d->inspector->setObjectName(QStringLiteral("propertyInspector"));
    d->inspector->setKestorContext(baseUrl(), d->accessToken, d->projectName);
    d->inspector->setBindings(propertyBindings());
    PropertyEditor *inspector = d->inspector;
    // An inherited view is shown read-only: its components are not edited (and no undo step is made).
    inspector->setViewEditable([this](const QString &view) { return view.isEmpty() || !viewNamed(d->bridge, view).isEmpty(); });
    // An embedded view may not show the view it is in, nor one that shows that view.
    inspector->setEmbedRefusal([this](const QString &inView, const QString &shown) {
        return embedLoopMessage(embedLoop(d->bridge->latestProjectScreens(), inView, shown));
    });
    connect(inspector, &PropertyEditor::readOnlyEditRefused, this, [this](const QString &view) {
        const QString source = inheritedSourceOf(view, d->bridge->latestProjectScreens());
        if (!source.isEmpty())
            setStatus(inheritedReadOnlyMessage(view, source));
    });
    connect(inspector, &PropertyEditor::statusRequested, this, &TessanMainWindow::setStatus);
    connect(inspector, &PropertyEditor::componentJsonUpdateRequested, this, &TessanMainWindow::onComponentJsonUpdateRequested);
    connect(inspector, &PropertyEditor::multiComponentJsonUpdateRequested, this,
            &TessanMainWindow::onMultiComponentJsonUpdateRequested);
    connect(inspector, &PropertyEditor::pagePropsUpdateRequested, this, &TessanMainWindow::onPagePropsUpdateRequested);
    connect(inspector, &PropertyEditor::openScreenRequested, this, &TessanMainWindow::openScreen);
    connect(inspector, &PropertyEditor::componentTypeChangeRequested, this, [this](const QString &id, const QString &type) {
        if (!id.isEmpty() && !type.isEmpty())
            d->bridge->postMessage(QStringLiteral("convertComponentType"), {{QStringLiteral("id"), id}, {QStringLiteral("type"), type}});
    });
    // The page resizes the root of the view it shows: only that view's page properties follow,
    // and only with a size a view can have.
    connect(d->bridge, &TessanBridge::rootResizing, this, [this](int width, int height) {
        if (width >= 1 && height >= 1 && width <= kMaxViewSide && height <= kMaxViewSide &&
            d->inspector->isPageMode() && d->inspector->pageName() == d->currentView)
            d->inspector->onRootResizing(width, height);
    });
    connect(d->bridge, &TessanBridge::screenPropsChanged, inspector, &PropertyEditor::refreshPagePropsValues);
    connect(d->bridge, &TessanBridge::componentSchemasReceived, inspector, &PropertyEditor::setComponentSchemas);
    connect(d->bridge, &TessanBridge::screensModelChanged, this, &TessanMainWindow::feedInspectorContext);
    // A load or a reload brings another model without that signal: the inspector keeps none of the last project's.
    connect(d->bridge, &TessanBridge::projectScreensFetched, this, &TessanMainWindow::feedInspectorContext);
    // After the change is done: the inspector's own edit is still being applied when the model is republished.
    connect(d->bridge, &TessanBridge::screensModelChanged, this, &TessanMainWindow::followShownComponent,
            Qt::QueuedConnection);
    connect(d->session, &KestorSession::tokenChanged, inspector,
            [this](const QString &token) { d->inspector->setKestorContext(baseUrl(), token, heldProjectName()); });
    // After the window's own handlers, which decide whether a report ends the page-properties hold.
    connect(d->bridge, &TessanBridge::componentSelectionChanged, this, [this](const QString &id, const QVariantMap &data) {
        if (!d->commands->pagePropsShown && reportsOpenedView(data))
            showSelectionInInspector(id, data);
    });
    connect(d->bridge, &TessanBridge::componentDeselected, this, [this] {
        if (!d->commands->pagePropsShown)
            d->inspector->clearJsonSelection();
    });
    connect(d->bridge, &TessanBridge::multiSelectionChanged, this, [this](const QVariantList &components) {
        if (d->commands->pagePropsShown || (!components.isEmpty() && !reportsOpenedView(components.first().toMap())))
            return;
        if (components.isEmpty()) {
            d->inspector->clearJsonSelection();
            return;
        }
        const QList<QVariantMap> stored = componentsInViews(d->bridge->latestProjectScreens(), components);
        QVariantList current;
        for (qsizetype i = 0; i < components.size(); ++i)
            current << (stored.at(i).isEmpty() ? components.at(i).toMap() : stored.at(i));
        d->inspector->populateMultiFromJson(current);
    });
    connect(d->bridge, &TessanBridge::configureEventsRequested, this, [this](const QString &id, const QVariantMap &data) {
        showSelectionInInspector(id, data);
        d->inspector->openConfigureEventsDialog();
    });
    return inspector;
}

void TessanMainWindow::feedInspectorContext()
{
    const QVariantMap model = d->bridge->latestProjectScreens();
    d->inspector->setKestorContext(baseUrl(), d->accessToken, heldProjectName());
    d->inspector->setTagClient(d->tagClient);
    d->inspector->setProjectScreens(screensForInspector(model));
    d->inspector->setProjectPages(model.value(QStringLiteral("pages")).toList());
    d->inspector->setNamedQueries(model.value(QStringLiteral("namedQueries")).toList());
    d->inspector->setProjectStyleClasses(styleClassNamesOf(model));
}

void TessanMainWindow::showSelectionInInspector(const QString &componentId, const QVariantMap &componentData)
{
    const QString viewName = componentData.value(QStringLiteral("screenName")).toString();
    const QVariantMap view = viewNamed(d->bridge, viewName);
    const QVariantMap root = view.value(QStringLiteral("root")).toMap();
    // The project's copy is whole (children, events); the canvas adds what only it knows.
    QVariantMap component = findComponentInView(componentId, viewName);
    if (component.isEmpty()) {
        component = componentData;
    } else {
        for (const QString &key : {QStringLiteral("parentType"), QStringLiteral("tagValues")})
            if (componentData.contains(key))
                component.insert(key, componentData.value(key));
    }
    if (!root.isEmpty() && root.value(QStringLiteral("id")).toString() == componentId)
        component.insert(QStringLiteral("isRoot"), true);
    d->inspector->setScreenPropertyScopes(view.value(QStringLiteral("custom")).toMap(), view.value(QStringLiteral("params")).toMap());
    d->inspector->setSessionCustom(d->bridge->latestProjectScreens().value(QStringLiteral("sessionCustom")).toMap());
    d->inspector->setScreenComponents(root.isEmpty() ? QVariantList() : QVariantList{root});
    d->inspector->setActiveScreenName(viewName);
    d->inspector->populateFromJson(componentId, component);
}

// The session node: the session's own values, shown when no component or view is.
void TessanMainWindow::showSessionInInspector()
{
    if (!d->inspector)
        return;
    const QVariantMap model = d->bridge->latestProjectScreens();
    // It takes the place of a view's page properties: the canvas's deselection echo no longer matters.
    endPagePropertiesHold();
    d->inspector->setSessionCustom(model.value(QStringLiteral("sessionCustom")).toMap());
    d->inspector->setActiveScreenName(QString());
    d->inspector->populateFromJson(QStringLiteral("sessionCustom"), sessionPseudoComponent(model));
}

// A canvas edit, or the undo of one, changes the component the inspector shows. Its next
// edit starts from the project's copy, or it would write the old geometry back and undo the move.
void TessanMainWindow::followShownComponent()
{
    PropertyEditor *inspector = d->inspector;
    if (!inspector)
        return;
    if (inspector->isPageMode()) {
        followShownPage(d->bridge, inspector);
        return;
    }
    if (d->commands->pagePropsShown)
        return;
    // What only the inspector's copy carries, and what it never edits, is left out of the comparison.
    const auto projectPart = [](QVariantMap component) {
        for (const QString &key : {QStringLiteral("children"), QStringLiteral("screenName"), QStringLiteral("parentType"),
                                   QStringLiteral("tagValues"), QStringLiteral("isRoot")})
            component.remove(key);
        return QJsonObject::fromVariantMap(component);
    };
    if (inspector->isMultiSelection()) {
        // A shared edit writes each component whole: a nudge of the group would be reverted.
        const QVariantList shown = inspector->selectedComponents();
        const QList<QVariantMap> copies = componentsInViews(d->bridge->latestProjectScreens(), shown);
        QVariantList stored;
        bool changed = false;
        for (qsizetype i = 0; i < shown.size(); ++i) {
            const QVariantMap &copy = copies.at(i);
            if (copy.isEmpty())
                return;
            changed = changed || projectPart(copy) != projectPart(shown.at(i).toMap());
            stored << copy;
        }
        if (changed)
            inspector->followMultiComponents(stored);
        return;
    }
    if (!inspector->hasSingleSelection())
        return;
    const QVariantMap shown = inspector->currentComponent();
    if (shown.value(QStringLiteral("type")).toString() == QLatin1String("Session")) {
        // Restored from a recovery snapshot, or replaced by another step: the next edit of the
        // node must start from the session as it is, or it would write the old values back.
        const QVariantMap stored = sessionPseudoComponent(d->bridge->latestProjectScreens());
        if (QJsonObject::fromVariantMap(stored.value(QStringLiteral("props")).toMap()) !=
            QJsonObject::fromVariantMap(shown.value(QStringLiteral("props")).toMap()))
            showSessionInInspector();
        return;
    }
    const QString id = shown.value(QStringLiteral("id")).toString();
    if (id.isEmpty() || id != d->selectedComponentId)
        return;
    const QVariantMap stored = findComponentInView(id, shown.value(QStringLiteral("screenName")).toString());
    if (stored.isEmpty())
        return;
    if (projectPart(stored) == projectPart(shown))
        return;
    showSelectionInInspector(id, shown);
}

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
        // The inspector records the undo step (its undo and redo come back here, and are saved too).
        const QVariantMap props = component.value(QStringLiteral("props")).toMap();
        const QVariantMap custom = props.value(QStringLiteral("SESSION CUSTOM")).toMap();
        d->bridge->setActiveProjectField(QStringLiteral("sessionCustom"), custom);
        // The binding editor offers the session's values as they are now.
        if (d->inspector)
            d->inspector->setSessionCustom(custom);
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
    QVariantMap written = component;
    keepChildrenOf(root, written);
    if (!writeBackComponent(root, written))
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
    QVariantList written;
    for (const QVariant &entry : components) {
        QVariantMap component = entry.toMap();
        keepChildrenOf(root, component);
        written << component;
    }
    if (!writeBackComponents(root, written))
        return;
    storeWithoutSnapshot(d->bridge, view, root);
}

void TessanMainWindow::onPagePropsUpdateRequested(const QString &viewName, const QVariantMap &rootProperties,
                                                  const QVariantMap &custom, const QVariantMap &params)
{
    // The default size resizes the view and is saved at once: a size no view can have (0, text,
    // a million) is refused before anything is written, as the canvas's resize is. A side as the
    // view already holds it (one stored past the canvas's bound) is no resize, and no reason to
    // refuse the edit of another page property.
    const QVariantMap defaultSize = rootProperties.value(QStringLiteral("defaultSize")).toMap();
    const QVariantMap stored = viewNamed(d->bridge, viewName);
    const QVariantMap storedRoot = stored.value(QStringLiteral("root")).toMap();
    const QVariantMap storedSize =
        stored.value(QStringLiteral("props")).toMap().value(QStringLiteral("defaultSize")).toMap();
    QHash<QString, int> sides;
    for (const QString &key : {QStringLiteral("width"), QStringLiteral("height")}) {
        if (!defaultSize.contains(key))
            continue;
        const QVariant asked = defaultSize.value(key);
        const auto holds = [&asked, &key](const QVariantMap &map) {
            return map.contains(key) && QJsonValue::fromVariant(map.value(key)) == QJsonValue::fromVariant(asked);
        };
        const int side = viewSideOf(asked);
        if (side < 0 && (holds(storedRoot) || holds(storedSize)))
            continue;
        if (side < 0) {
            setStatus(tr("The default size must be a whole number from 1 to %1; the page properties of \"%2\" were not changed.")
                          .arg(kMaxViewSide)
                          .arg(kestornet::shownTypedValue(viewName)));
            // The inspector shows what the view keeps.
            const QVariantMap view = viewNamed(d->bridge, viewName);
            if (!view.isEmpty() && d->inspector) {
                const QVariantMap root = view.value(QStringLiteral("root")).toMap();
                QVariantMap kept = view.value(QStringLiteral("props")).toMap();
                if (kept.isEmpty())
                    kept = defaultRootProperties(root);
                else
                    ensureDefaultSize(kept, root);
                d->inspector->refreshPagePropsValues(viewName, kept);
            }
            return;
        }
        sides.insert(key, side);
    }
    ProjectEdit edit(d->bridge, d->undoStack, tr("Page properties of \"%1\"").arg(viewName), {QStringLiteral("screens")});
    d->bridge->setScreenField(viewName, QStringLiteral("custom"), custom);
    d->bridge->setScreenField(viewName, QStringLiteral("params"), params);
    // Written even when empty: the last property removed stays removed.
    d->bridge->setScreenField(viewName, QStringLiteral("props"), rootProperties);
    {
        const QVariantMap view = viewNamed(d->bridge, viewName);
        if (!sides.isEmpty() && !view.isEmpty()) {
            // Changing the default size in the inspector resizes the view.
            QVariantMap root = view.value(QStringLiteral("root")).toMap();
            for (auto side = sides.cbegin(); side != sides.cend(); ++side)
                root.insert(side.key(), side.value());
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
    // The scopes of the view now shown, not of the one a component was last selected in.
    d->inspector->setScreenPropertyScopes(view.value(QStringLiteral("custom")).toMap(), view.value(QStringLiteral("params")).toMap());
    d->inspector->setSessionCustom(d->bridge->latestProjectScreens().value(QStringLiteral("sessionCustom")).toMap());
    QVariantMap rootProperties = view.value(QStringLiteral("props")).toMap();
    const QVariantMap root = view.value(QStringLiteral("root")).toMap();
    if (!rootProperties.isEmpty()) {
        // Shown with the view's real size; not written.
        ensureDefaultSize(rootProperties, root);
    } else {
        // Filled in on first show, not an edit of the user's: no step, or looking at a view would
        // take the redo history away and leave a step nobody made.
        rootProperties = defaultRootProperties(root);
        d->bridge->setScreenField(viewName, QStringLiteral("props"), rootProperties);
        d->bridge->saveProjectScreens();
    }
    d->inspector->setScreenComponents(root.isEmpty() ? QVariantList() : QVariantList{root});
    d->inspector->loadPageProps(viewName, rootProperties, view.value(QStringLiteral("custom")).toMap(),
                                view.value(QStringLiteral("params")).toMap());
    CommandState &c = *d->commands;
    c.pagePropsShown = true;
    c.previousSelectedComponentId = previousSelection;
    c.hadMultiSelection = previousMulti;
    c.deselectEchoSeen = false;
    d->bridge->postMessage(QStringLiteral("deselectComponents"), {});
}

} // namespace ostrel::tessan
