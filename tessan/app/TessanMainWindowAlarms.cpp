// The alarm pipeline editor and the notification settings editor in the window:
// their pages, docks and toolbar, the delayed save of the project's pipelines, the
// gateway's escalation policies offered to notification nodes, the session's token
// handed to the notification editor, and the Edit and View commands on the graph.
#include "app/TessanMainWindowMembers.h"
#include "app/EditorButtons.h"
#include "app/TabStops.h"

#include "app/PageHistory.h"
#include "app/ProjectEditCommand.h"
#include "app/WindowRules.h"
#include "bridge/ProjectDocument.h"
#include "bridge/TessanBridge.h"
#include "notifications/NotificationConfigClient.h"
#include "notifications/NotificationEditorWidget.h"
#include "ostrel/net/GatewayReplies.h"
#include "pipelines/PipelineEditorWidget.h"
#include "pipelines/PipelineNodePropertyWidget.h"
#include "pipelines/PipelineScene.h"

#include <QAction>
#include <QDateTime>
#include <QGraphicsView>
#include <QJsonArray>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QUndoStack>

#include <string_view>
#include <utility>

namespace ostrel::tessan {

namespace {

const QString kPipelineWorkspace = QStringLiteral("alarm-pipeline");
const QString kPipelinesKey = QStringLiteral("alarmPipelines");
const QString kNotificationWorkspace = QStringLiteral("twilio");
constexpr qint64 kProfileRefreshGapMs = 15000;

PipelineEditorWidget *pipelinesOf(QWidget *editor)
{
    return static_cast<PipelineEditorWidget *>(editor);
}

// The notification page is the editor in a scroll area.
NotificationEditorWidget *notificationsOf(QWidget *page)
{
    return static_cast<NotificationEditorWidget *>(static_cast<QScrollArea *>(page)->widget());
}

QAction *alarmAction(QObject *parent, const QString &text, const QString &objectName, const QString &statusTip)
{
    auto *action = new QAction(text, parent);
    action->setObjectName(objectName);
    action->setStatusTip(statusTip);
    return action;
}

} // namespace

void TessanMainWindow::buildAlarmEditors()
{
    d->pipelineEditor = new PipelineEditorWidget(d->centralStack);
    // Scrolled rather than squeezed, so the page never makes the window wider than a laptop's screen.
    auto *page = new QScrollArea(d->centralStack);
    page->setObjectName(QStringLiteral("notificationPage"));
    auto *notifications = new NotificationEditorWidget(page->viewport());
    page->setWidget(notifications);
    placeTabStopAfterContent(page);
    page->setWidgetResizable(true);
    page->setFrameShape(QFrame::NoFrame);
    d->notificationEditor = page;
    connect(notifications, &NotificationEditorWidget::authExpired, this, [this] { reauthenticate(QString()); },
            Qt::QueuedConnection);
    // What the notification page loaded or saved is the newest word on the policies.
    connect(notifications, &NotificationEditorWidget::sectionLoaded, this,
            [this](const QJsonObject &section) { offerNotificationProfiles(section, true); });
}

void TessanMainWindow::wireAlarmEditors()
{
    PipelineEditorWidget *pipelines = pipelinesOf(d->pipelineEditor);
    NotificationEditorWidget *notifications = notificationsOf(d->notificationEditor);

    // The graph's node kinds and the selected node's form take the side docks in its workspace.
    d->componentsStack->addWidget(pipelines->nodeTypePanel());
    d->propertiesStack->addWidget(pipelines->propertyWidget());
    registerWorkspacePages(kPipelineWorkspace, pipelines, pipelines->nodeTypePanel(), pipelines->propertyWidget());
    QAction *toolbar = d->designerToolbar->addWidget(pipelines->toolbar());
    toolbar->setObjectName(QStringLiteral("toolbarPipelineChooser"));
    toolbar->setVisible(false);
    d->toolbarActionsByWorkspace[kPipelineWorkspace].append(toolbar);

    d->pipelineSaveTimer->setInterval(kModuleSaveDelayMs);
    d->pipelineSaveTimer->setObjectName(QStringLiteral("pipelineSaveTimer"));
    // Each edit goes into the project at once, so a reload on its way meanwhile is refused as for
    // any other edit; only the save waits for the pause in the editing.
    connect(pipelines, &PipelineEditorWidget::moduleChanged, this, [this] {
        writePipelinesIntoProject();
        d->pipelineSaveTimer->start();
    });
    pipelines->setListStep([this](const QString &text, const std::function<void()> &change) {
        recordPipelineListStep(text, change);
    });
    connect(d->pipelineSaveTimer, &QTimer::timeout, this, &TessanMainWindow::savePipelines);
    connect(pipelines, &PipelineEditorWidget::statusMessage, this, &TessanMainWindow::setStatus);
    connect(pipelines, &PipelineEditorWidget::editStateChanged, this, &TessanMainWindow::updateUndoRedoActions);
    connect(pipelines->undoStack(), &QUndoStack::undoTextChanged, this, &TessanMainWindow::updateUndoRedoActions);
    connect(pipelines->undoStack(), &QUndoStack::redoTextChanged, this, &TessanMainWindow::updateUndoRedoActions);
    keepAsOneHistory(this, pipelines->undoStack(), d->undoStack, {kPipelinesKey});
    for (auto signal : {&QUndoStack::undoTextChanged, &QUndoStack::redoTextChanged})
        connect(notifications->undoStack(), signal, this, &TessanMainWindow::updateUndoRedoActions);
    connect(notifications, &NotificationEditorWidget::busyChanged, this, &TessanMainWindow::updateUndoRedoActions);
    // Every edit is a step, and a load or save that succeeded is the gateway's copy.
    connect(notifications->undoStack(), &QUndoStack::indexChanged, this, &TessanMainWindow::followNotificationEdits);
    connect(notifications, &NotificationEditorWidget::sectionLoaded, this, &TessanMainWindow::followNotificationEdits);
    // The module accent of the page shown colours the editor's empty state.
    connect(d->centralStack, &QStackedWidget::currentChanged, pipelines, [this, pipelines] {
        pipelines->applyEditorTheme();
        if (d->centralStack->currentWidget() == pipelines)
            refreshNotificationProfiles();
    });

    // The toolbar's pipeline and notification commands, reachable from the menus.
    const auto onPipelines = [this, pipelines](const char *command) {
        activateWorkspace(kPipelineWorkspace);
        if (auto *action = pipelines->toolbar()->findChild<QAction *>(QString::fromLatin1(command)); action && action->isEnabled())
            action->trigger();
    };
    QAction *newPipeline = alarmAction(this, tr("New alarm pipeline…"), QStringLiteral("actionNewPipeline"),
                                       tr("Add an alarm pipeline to the project"));
    connect(newPipeline, &QAction::triggered, this, [onPipelines] { onPipelines("pipelineAdd"); });
    QAction *renamePipeline = alarmAction(this, tr("Rename alarm pipeline…"), QStringLiteral("actionRenamePipeline"),
                                          tr("Rename the open alarm pipeline"));
    connect(renamePipeline, &QAction::triggered, this, [onPipelines] { onPipelines("pipelineRename"); });
    QAction *deletePipeline = alarmAction(this, tr("Delete alarm pipeline…"), QStringLiteral("actionDeletePipeline"),
                                          tr("Delete the open alarm pipeline"));
    connect(deletePipeline, &QAction::triggered, this, [onPipelines] { onPipelines("pipelineDelete"); });
    // Each entry is enabled as the toolbar's command it stands for.
    for (const auto &[entry, command] : {std::pair{newPipeline, "pipelineAdd"}, std::pair{renamePipeline, "pipelineRename"},
                                         std::pair{deletePipeline, "pipelineDelete"}})
        if (auto *action = pipelines->toolbar()->findChild<QAction *>(QString::fromLatin1(command))) {
            entry->setEnabled(action->isEnabled());
            connect(action, &QAction::enabledChanged, entry, &QAction::setEnabled);
        }
    if (QMenu *file = menuBar()->findChild<QMenu *>(QStringLiteral("menuFile"))) {
        QAction *before = nullptr;
        for (QAction *entry : file->actions())
            if (entry->objectName() == QLatin1String("actionExportScreen"))
                before = entry;
        file->insertActions(before, {newPipeline, renamePipeline, deletePipeline});
        file->insertSeparator(before);
    }
    QAction *reloadNotifications = alarmAction(this, tr("Reload notification settings"),
                                               QStringLiteral("actionReloadNotifications"),
                                               tr("Read the gateway's contacts, rosters and escalation policies again"));
    connect(reloadNotifications, &QAction::triggered, this, [this, notifications] {
        activateWorkspace(kNotificationWorkspace);
        notifications->refreshAskingFirst();
    });
    QAction *saveNotifications = alarmAction(this, tr("Save notification settings"),
                                             QStringLiteral("actionSaveNotifications"),
                                             tr("Send the contacts, rosters and escalation policies to the gateway"));
    connect(saveNotifications, &QAction::triggered, this, [this, notifications] {
        activateWorkspace(kNotificationWorkspace);
        notifications->save();
    });
    // Off, as the page's buttons are, while a load or save is on its way.
    const auto followBusy = [notifications, reloadNotifications, saveNotifications] {
        reloadNotifications->setEnabled(!notifications->isBusy());
        saveNotifications->setEnabled(!notifications->isBusy());
    };
    connect(notifications, &NotificationEditorWidget::busyChanged, this, followBusy);
    followBusy();
    if (QMenu *server = menuBar()->findChild<QMenu *>(QStringLiteral("menuServer"))) {
        QAction *before = nullptr;
        for (QAction *entry : server->actions())
            if (entry->objectName() == QLatin1String("actionSignInAgain"))
                before = entry;
        server->insertActions(before, {reloadNotifications, saveNotifications});
        // The lists' Add, Edit and Remove buttons, each with its tab shown.
        auto *lists = new QMenu(tr("Notification contacts, rosters and policies"), server);
        lists->setObjectName(QStringLiteral("menuNotificationLists"));
        lists->menuAction()->setStatusTip(tr("Add, edit or remove the gateway's notification contacts, rosters and "
                                             "escalation policies"));
        const struct {
            const char *text;
            const char *name;
            const char *tip;
            const char *button;
        } listEntries[] = {
            {QT_TR_NOOP("Add contact…"), "actionAddNotificationContact", QT_TR_NOOP("Add a contact notifications can reach"),
             "notifyContacts_add"},
            {QT_TR_NOOP("Edit contact…"), "actionEditNotificationContact", QT_TR_NOOP("Edit the selected contact"),
             "notifyContacts_edit"},
            {QT_TR_NOOP("Remove contact…"), "actionRemoveNotificationContact", QT_TR_NOOP("Remove the selected contact"),
             "notifyContacts_remove"},
            {QT_TR_NOOP("Add roster…"), "actionAddNotificationRoster", QT_TR_NOOP("Add a roster of contacts"),
             "notifyRosters_add"},
            {QT_TR_NOOP("Edit roster…"), "actionEditNotificationRoster", QT_TR_NOOP("Edit the selected roster"),
             "notifyRosters_edit"},
            {QT_TR_NOOP("Remove roster…"), "actionRemoveNotificationRoster", QT_TR_NOOP("Remove the selected roster"),
             "notifyRosters_remove"},
            {QT_TR_NOOP("Add escalation policy…"), "actionAddEscalationPolicy", QT_TR_NOOP("Add an escalation policy"),
             "notifyPolicies_add"},
            {QT_TR_NOOP("Edit escalation policy…"), "actionEditEscalationPolicy",
             QT_TR_NOOP("Edit the selected escalation policy"), "notifyPolicies_edit"},
            {QT_TR_NOOP("Remove escalation policy…"), "actionRemoveEscalationPolicy",
             QT_TR_NOOP("Remove the selected escalation policy"), "notifyPolicies_remove"}};
        for (const auto &listEntry : listEntries) {
            QAction *action = alarmAction(this, tr(listEntry.text), QString::fromLatin1(listEntry.name), tr(listEntry.tip));
            const QString button = QString::fromLatin1(listEntry.button);
            connect(action, &QAction::triggered, this, [this, notifications, button] {
                activateWorkspace(kNotificationWorkspace);
                pressEditorButton(notifications->findChild<QPushButton *>(button));
            });
            // Enabled as its button is: a click on a disabled one does nothing.
            connect(lists, &QMenu::aboutToShow, action, [notifications, action, button] {
                auto *b = notifications->findChild<QPushButton *>(button);
                action->setEnabled(b && b->isEnabled());
            });
            lists->addAction(action);
            if (listEntry.button == std::string_view("notifyContacts_remove")
                || listEntry.button == std::string_view("notifyRosters_remove"))
                lists->addSeparator();
        }
        server->insertMenu(before, lists);
        server->insertSeparator(before);
    }
}

bool TessanMainWindow::pipelinePageCurrent() const
{
    return d->pipelineEditor && d->centralStack && d->centralStack->currentWidget() == d->pipelineEditor;
}

QUndoStack *TessanMainWindow::activeUndoStack(bool redo) const
{
    if (pipelinePageCurrent())
        return graphThenProject(pipelinesOf(d->pipelineEditor)->undoStack(), d->undoStack, {kPipelinesKey}, redo);
    QWidget *page = d->centralStack ? d->centralStack->currentWidget() : nullptr;
    if (page && page == d->notificationEditor)
        return notificationsOf(d->notificationEditor)->undoStack();
    if (page && page == d->namedQueryEditor && namedQueryUndoStack())
        return namedQueryUndoStack();
    if (page && page == d->scriptEditor) {
        if (QUndoStack *graph = scriptGraphUndoStack())
            return graphThenProject(graph, d->scriptUndoStack, {QStringLiteral("scripts"), QStringLiteral("projectScripts")},
                                    redo);
        return d->scriptUndoStack;
    }
    return d->undoStack;
}

bool TessanMainWindow::notificationsBusyInView() const
{
    return d->notificationEditor && d->centralStack && d->centralStack->currentWidget() == d->notificationEditor &&
           notificationsOf(d->notificationEditor)->isBusy();
}

bool TessanMainWindow::pipelineEditCommand(const QString &op)
{
    if (!pipelinePageCurrent())
        return false;
    PipelineEditorWidget *pipelines = pipelinesOf(d->pipelineEditor);
    // What picks or changes cards, from a list docked beside the graph, is that list's, not the graph's.
    const bool onGraph = hasEditFocus(pipelines->view());
    if (op == QLatin1String("delete")) {
        if (onGraph)
            pipelines->deleteSelection();
    } else if (op == QLatin1String("duplicate")) {
        if (onGraph)
            pipelines->duplicateSelection();
    } else if (op == QLatin1String("selectAll")) {
        if (onGraph)
            pipelines->selectAllNodes();
    } else if (op == QLatin1String("deselect")) {
        if (onGraph)
            pipelines->clearNodeSelection();
    } else if (op == QLatin1String("zoomIn") || op == QLatin1String("zoomOut") || op == QLatin1String("fit"))
        pipelines->toolbar()
            ->findChild<QAction *>(op == QLatin1String("zoomIn")    ? QStringLiteral("pipelineZoomIn")
                                   : op == QLatin1String("zoomOut") ? QStringLiteral("pipelineZoomOut")
                                                                    : QStringLiteral("pipelineZoomFit"))
            ->trigger();
    else
        return false;
    return true;
}

QWidget *TessanMainWindow::pipelineGraphView() const
{
    return pipelinesOf(d->pipelineEditor)->view();
}

void TessanMainWindow::applyPipelineEditState()
{
    PipelineEditorWidget *pipelines = pipelinesOf(d->pipelineEditor);
    const bool open = pipelines->currentIndex() >= 0;
    const bool selected = pipelines->hasSelectedNode();
    for (QAction *action : {d->cutAction, d->copyAction, d->pasteAction})
        action->setEnabled(false);
    for (QAction *action : std::as_const(d->arrangeActions))
        action->setEnabled(false);
    const bool onGraph = editKeysReachable();
    // Duplicating has no counterpart in a text field: there Ctrl+D is the field's.
    d->duplicateAction->setEnabled(selected && hasEditFocus(pipelines->view()));
    const bool picked = open && !pipelines->scene()->selectedItems().isEmpty();
    d->deleteAction->setEnabled(picked && onGraph);
    d->selectAllAction->setEnabled(open && onGraph);
    // With nothing picked there is nothing to let go of.
    d->deselectAction->setEnabled(picked && onGraph);
}

namespace {

// The gateway runs no pipeline of a section without the flag: it always goes into the project.
QJsonObject pipelineSection(const AlarmPipelineConfig &config)
{
    QJsonObject section = alarmPipelineConfigToJson(config);
    section.insert(QStringLiteral("enabled"), config.enabled);
    return section;
}

} // namespace

void TessanMainWindow::writePipelinesIntoProject()
{
    const QJsonObject section = pipelineSection(pipelinesOf(d->pipelineEditor)->module());
    d->commands->pipelinesInDocument = section;
    // Republished, so the project browser, the problems and the recovery snapshot see it.
    d->bridge->setActiveProjectField(QStringLiteral("alarmPipelines"), QVariant::fromValue(section));
}

void TessanMainWindow::savePipelines()
{
    d->pipelineSaveTimer->stop();
    if (QJsonValue(pipelineSection(pipelinesOf(d->pipelineEditor)->module())) != d->commands->pipelinesInDocument)
        writePipelinesIntoProject();
    // As for reports: with another save on the gateway waiting for an answer, the edit stays in
    // the project and the next save asks once, not at every pause in the editing. Nothing is
    // left to send once a save or a reload since has taken the edit.
    if (d->bridge->projectChangedOnGateway() || !d->bridge->dirty())
        return;
    d->bridge->saveProjectScreens();
}

void TessanMainWindow::flushPipelineEdits(bool stillTyping)
{
    // A duration still being typed is an edit too: a save or a close with its field focused takes it.
    if (d->pipelineEditor)
        pipelinesOf(d->pipelineEditor)->commitTypedEdits(stillTyping);
    if (!d->pipelineSaveTimer || !d->pipelineSaveTimer->isActive())
        return;
    d->pipelineSaveTimer->stop();
    // Each edit is in the project already; only what differs is written, so a flush is no edit.
    if (QJsonValue(pipelineSection(pipelinesOf(d->pipelineEditor)->module())) != d->commands->pipelinesInDocument)
        writePipelinesIntoProject();
}

void TessanMainWindow::recordPipelineListStep(const QString &text, const std::function<void()> &change)
{
    // As the project browser's delete: the graph's edits still behind the timer go in first, so
    // the step holds the add or delete alone.
    flushPipelineEdits();
    PipelineEditorWidget *pipelines = pipelinesOf(d->pipelineEditor);
    const auto ids = [pipelines] {
        QList<std::pair<QString, QString>> out;
        for (const AlarmPipeline &pipeline : pipelines->module().pipelines)
            out.append({pipeline.id, pipeline.name});
        return out;
    };
    const auto before = ids();
    ProjectEdit edit(d->bridge, d->undoStack, text, {kPipelinesKey});
    change();
    const auto after = ids();
    // The pipeline added, removed or renamed.
    QString id;
    for (const auto &one : after)
        if (!before.contains(one))
            id = one.first;
    for (const auto &one : before)
        if (!after.contains(one))
            id = one.first;
    edit.onReplay([this, id] { showReplayedPipeline(id); });
    d->pipelineSaveTimer->stop();
    const QJsonObject section = pipelineSection(pipelines->module());
    d->commands->pipelinesInDocument = section;
    d->bridge->setActiveProjectField(kPipelinesKey, QVariant::fromValue(section));
    edit.commit();
    d->bridge->saveProjectScreens();
}

void TessanMainWindow::showReplayedPipeline(const QString &id)
{
    // From any page: the pipeline page, and on it the pipeline the step brought back or renamed.
    // Showing another pipeline starts the graph's history afresh, so an open one that has steps of
    // its own stays open.
    showPageOfMember(kPipelinesKey);
    PipelineEditorWidget *pipelines = pipelinesOf(d->pipelineEditor);
    if (pipelines->currentIndex() >= 0 && pipelines->undoStack()->count() > 0)
        return;
    const QList<AlarmPipeline> &now = pipelines->module().pipelines;
    for (int i = 0; i < now.size(); ++i)
        if (now.at(i).id == id && i != pipelines->currentIndex())
            pipelines->showPipelineAt(i);
}

void TessanMainWindow::syncPipelineEditor()
{
    // The editor's own edits are in the project already; a section changed by anything else (a
    // new project, a pull, an import or its undo) came later and is shown afresh.
    if (!d->pipelineEditor)
        return;
    const QJsonValue section =
        activeProjectObject(d->bridge->document(), d->bridge->activeProjectName()).value(QStringLiteral("alarmPipelines"));
    const bool fed = d->commands->pipelinesFed;
    if (fed && section == d->commands->pipelinesInDocument)
        return;
    d->commands->pipelinesFed = true;
    d->commands->pipelinesInDocument = section;
    PipelineEditorWidget *pipelines = pipelinesOf(d->pipelineEditor);
    const AlarmPipelineConfig config = alarmPipelineConfigFromJson(section.toObject());
    // A change to other pipelines, or to the open one's name only, leaves the open one and its undo
    // steps as they are; another project's pipelines are loaded afresh.
    if (fed && pipelines->takeModuleKeepingShown(config))
        return;
    const int open = pipelines->currentIndex();
    const QString openId = open >= 0 ? pipelines->module().pipelines.at(open).id : QString();
    pipelines->setModule(config);
    // A pull or another designer's change keeps the engineer on the pipeline they had open.
    const QList<AlarmPipeline> &now = pipelines->module().pipelines;
    for (int i = 1; !openId.isEmpty() && i < now.size(); ++i)
        if (now.at(i).id == openId) {
            pipelines->showPipelineAt(i);
            break;
        }
}

void TessanMainWindow::openPipeline(const QString &name)
{
    PipelineEditorWidget *pipelines = pipelinesOf(d->pipelineEditor);
    const AlarmPipelineConfig config = pipelines->module();
    for (int i = 0; i < config.pipelines.size(); ++i)
        if (config.pipelines.at(i).name == name) {
            activateWorkspace(kPipelineWorkspace);
            pipelines->showPipelineAt(i);
            setStatus(tr("Opened pipeline \"%1\".").arg(kestornet::shownTypedValue(name)));
            return;
        }
    setStatus(tr("Pipeline \"%1\" not found.").arg(kestornet::shownTypedValue(name)));
}

void TessanMainWindow::configureNotifications()
{
    // The settings are the gateway's, not the project's: opening another project keeps the
    // edits not yet saved; only another gateway starts over.
    const QString base = baseUrl();
    if (!d->notificationEditor || d->commands->notificationsBaseUrl == base)
        return;
    d->commands->notificationsBaseUrl = base;
    notificationsOf(d->notificationEditor)->configureKestor(base, d->accessToken);
}

void TessanMainWindow::handTokenToNotifications(const QString &token)
{
    if (d->notificationEditor)
        notificationsOf(d->notificationEditor)->setToken(token);
}

QJsonObject TessanMainWindow::unsavedNotificationSettings() const
{
    if (!d->notificationEditor)
        return {};
    const NotificationEditorWidget *notifications = notificationsOf(d->notificationEditor);
    if (!notifications->waitingRestore().isEmpty())
        return notifications->waitingRestore();
    return notifications->hasUnsavedChanges() ? notifications->settings() : QJsonObject();
}

std::optional<QJsonObject> TessanMainWindow::unsavedNotificationBase() const
{
    if (!d->notificationEditor)
        return std::nullopt;
    const NotificationEditorWidget *notifications = notificationsOf(d->notificationEditor);
    if (!notifications->waitingRestore().isEmpty())
        return notifications->waitingRestoreBase();
    return notifications->editsBase();
}

void TessanMainWindow::restoreNotificationSettings(const QJsonObject &settings, const std::optional<QJsonObject> &base)
{
    if (d->notificationEditor)
        notificationsOf(d->notificationEditor)->restoreEdits(settings, base);
}

void TessanMainWindow::followNotificationEdits()
{
    if (d->recoveryConnectionKey.isEmpty() || d->recoveryProject.isEmpty())
        return;
    const bool unsaved = !unsavedNotificationSettings().isEmpty();
    // Saved, reloaded or taken back: a snapshot holding them would offer them again.
    if (!unsaved && d->recoveryHoldsNotifications && !(d->bridge && d->bridge->dirty())) {
        discardRecoverySnapshot();
        return;
    }
    if (unsaved || d->recoveryHoldsNotifications)
        scheduleRecoverySnapshot();
}

void TessanMainWindow::refreshNotificationProfiles()
{
    const QString base = baseUrl();
    if (!d->pipelineEditor || base.isEmpty() || d->accessToken.isEmpty())
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (d->commands->profilesAskedAt != 0 && now - d->commands->profilesAskedAt < kProfileRefreshGapMs)
        return;
    d->commands->profilesAskedAt = now;
    auto *client = new NotificationConfigClient(base, d->accessToken, this);
    connect(client, &NotificationConfigClient::authExpired, this, [this] { reauthenticate(QString()); },
            Qt::QueuedConnection);
    QPointer<TessanMainWindow> self(this);
    client->fetchConfig([self, client](bool ok, const QJsonDocument &document, const QString &) {
        client->deleteLater();
        if (self)
            self->offerNotificationProfiles(document.object(), ok);
    });
}

void TessanMainWindow::offerNotificationProfiles(const QJsonObject &section, bool loaded)
{
    const PipelineEditorWidget::Profiles profiles = notificationProfilesOf(section);
    QStringList ids;
    for (const auto &profile : profiles)
        ids << profile.first;
    pipelinesOf(d->pipelineEditor)->setNotificationProfiles(profiles, loaded);
    d->commands->notificationProfileIds = loaded ? std::optional<QStringList>(ids) : std::nullopt;
    if (d->problemsTimer)
        d->problemsTimer->start(kProblemsDelayMs);
}

} // namespace ostrel::tessan
