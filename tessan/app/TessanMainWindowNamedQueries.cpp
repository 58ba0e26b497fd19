// The named-query editor in the window: its page and toolbar, the delayed save of the
// project's queries, runs that wait for the save that carries them, and the menu
// commands on the queries.
#include "app/TessanMainWindowMembers.h"
#include "app/TessanMainWindowScriptState.h"
#include "app/TabStops.h"

#include "bridge/TessanBridge.h"
#include "model/NamedQuery.h"
#include "namedqueries/NamedQueryEditorWidget.h"
#include "ostrel/net/GatewayReplies.h"

#include <QAction>
#include <QJsonValue>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QUndoStack>

namespace ostrel::tessan {

namespace {

const QString kNamedQueryWorkspace = QStringLiteral("named-queries");
constexpr int kNamedQuerySaveDelayMs = 750;

QAction *namedQueryAction(QObject *parent, const QString &text, const QString &objectName, const QString &statusTip)
{
    auto *action = new QAction(text, parent);
    action->setObjectName(objectName);
    action->setStatusTip(statusTip);
    return action;
}

} // namespace

void TessanMainWindow::buildNamedQueryEditor()
{
    d->scriptEditors = std::make_unique<ScriptEditorsState>();
    // Its three columns scroll on a small screen instead of widening the window.
    auto *page = new QScrollArea(d->centralStack);
    page->setObjectName(QStringLiteral("namedQueryPage"));
    d->scriptEditors->namedQueries = new NamedQueryEditorWidget(page->viewport());
    page->setWidget(d->scriptEditors->namedQueries);
    placeTabStopAfterContent(page);
    page->setWidgetResizable(true);
    page->setFrameShape(QFrame::NoFrame);
    d->namedQueryEditor = page;
}

void TessanMainWindow::wireNamedQueryEditor()
{
    NamedQueryEditorWidget *editor = d->scriptEditors->namedQueries;
    QAction *toolbar = d->designerToolbar->addWidget(editor->toolbarWidget());
    toolbar->setObjectName(QStringLiteral("toolbarNamedQueries"));
    editor->toolbarWidget()->show();
    toolbar->setVisible(false);
    d->toolbarActionsByWorkspace[kNamedQueryWorkspace].append(toolbar);

    d->namedQuerySaveTimer->setInterval(kNamedQuerySaveDelayMs);
    d->namedQuerySaveTimer->setObjectName(QStringLiteral("namedQuerySaveTimer"));
    // Each edit goes into the project at once, so a reload on its way meanwhile is refused as for
    // any other edit; only the save waits for the pause in the typing.
    connect(editor, &NamedQueryEditorWidget::statusMessage, this, &TessanMainWindow::setStatus);
    connect(editor, &NamedQueryEditorWidget::queriesChanged, this, [this] {
        writeNamedQueriesIntoProject();
        d->namedQuerySaveTimer->start();
    });
    connect(d->namedQuerySaveTimer, &QTimer::timeout, this, [this] {
        // As for reports: with another save on the gateway waiting for an answer, the edit stays in
        // the project and the next save asks once, not at every pause in the typing.
        // Nothing is left to send once a save or a reload since has taken the edit.
        if (!flushNamedQueryEdits(true, false) || d->bridge->projectChangedOnGateway() || !d->bridge->dirty())
            return;
        d->bridge->saveProjectScreens();
    });
    for (auto signal : {&QUndoStack::undoTextChanged, &QUndoStack::redoTextChanged})
        connect(editor->undoStack(), signal, this, &TessanMainWindow::updateUndoRedoActions);
    connect(editor, &NamedQueryEditorWidget::runQueryRequested, this,
            [this](const QString &queryName, const QVariantMap &parameters) {
                // One run waits at a time; a new click takes its place.
                d->scriptEditors->pendingRun =
                    ScriptEditorsState::PendingRun{queryName, parameters, d->bridge->saveInFlight() ? 1 : 0};
                saveNamedQueries();
            });
    connect(d->bridge, &TessanBridge::projectScreensSaved, this, [this] {
        auto &pending = d->scriptEditors->pendingRun;
        if (!pending)
            return;
        if (pending->savesToSkip > 0) {
            --pending->savesToSkip;
            return;
        }
        const ScriptEditorsState::PendingRun run = *std::exchange(pending, std::nullopt);
        d->scriptEditors->namedQueries->executeQuery(run.queryName, run.parameters);
    });
    // A failed save drops the run: it must not start after some later, unrelated save.
    connect(d->bridge, &TessanBridge::projectScreensSaveFailed, this, [this](const QString &message) {
        if (!std::exchange(d->scriptEditors->pendingRun, std::nullopt))
            return;
        d->scriptEditors->namedQueries->showRunFailure(message);
    });

    // The toolbar's commands and Run, reachable from the menus and the keyboard. The row of
    // buttons belongs to the window's toolbar once placed there; Run stays in the editor.
    const auto onEditor = [this, editor](const char *button) {
        activateWorkspace(kNamedQueryWorkspace);
        const QString name = QString::fromLatin1(button);
        auto *b = editor->toolbarWidget()->findChild<QPushButton *>(name);
        if (!b)
            b = editor->findChild<QPushButton *>(name);
        if (b && b->isEnabled())
            b->click();
    };
    QAction *newQuery = namedQueryAction(this, tr("New named query…"), QStringLiteral("actionNewNamedQuery"),
                                         tr("Add a named query to the project"));
    connect(newQuery, &QAction::triggered, this, [this, editor] {
        openNamedQueryEditor(QString());
        editor->onAddQuery();
    });
    QAction *renameQuery = namedQueryAction(this, tr("Rename named query…"), QStringLiteral("actionRenameNamedQuery"),
                                            tr("Rename the selected named query"));
    connect(renameQuery, &QAction::triggered, this, [onEditor] { onEditor("namedQueryRename"); });
    QAction *deleteQuery = namedQueryAction(this, tr("Delete named query…"), QStringLiteral("actionDeleteNamedQuery"),
                                            tr("Delete the selected named query"));
    connect(deleteQuery, &QAction::triggered, this, [onEditor] { onEditor("namedQueryDelete"); });
    QAction *runQuery = namedQueryAction(this, tr("Run named query"), QStringLiteral("actionRunNamedQuery"),
                                         tr("Save the project and run the selected named query on Kestor"));
    runQuery->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+Return")));
    connect(runQuery, &QAction::triggered, this, [onEditor] { onEditor("namedQueryRun"); });
    for (QAction *action : {renameQuery, deleteQuery, runQuery})
        action->setEnabled(false);
    QAction *refreshSchema = namedQueryAction(this, tr("Refresh database schema"), QStringLiteral("actionRefreshQuerySchema"),
                                              tr("Reload tables and columns for the selected database"));
    connect(refreshSchema, &QAction::triggered, this, [onEditor] { onEditor("namedQuerySchemaRefresh"); });
    // Commands on the selected query only where the editor shows one.
    const auto updateEnabled = [this, editor, renameQuery, deleteQuery, runQuery] {
        const bool selected =
            d->centralStack->currentWidget() == d->namedQueryEditor && !editor->currentQueryName().isEmpty();
        for (QAction *action : {renameQuery, deleteQuery, runQuery})
            action->setEnabled(selected);
    };
    connect(d->centralStack, &QStackedWidget::currentChanged, this, updateEnabled);
    connect(editor, &NamedQueryEditorWidget::queriesChanged, this, updateEnabled);
    d->scriptEditors->updateNamedQueryCommands = updateEnabled;
    if (QMenu *file = menuBar()->findChild<QMenu *>(QStringLiteral("menuFile"))) {
        QAction *before = nullptr;
        for (QAction *entry : file->actions())
            if (entry->objectName() == QLatin1String("actionExportScreen"))
                before = entry;
        connect(file, &QMenu::aboutToShow, this, updateEnabled);
        file->insertActions(before, {newQuery, renameQuery, deleteQuery, runQuery, refreshSchema});
        file->insertSeparator(before);
    }
}

void TessanMainWindow::openNamedQueryEditor(const QString &name)
{
    NamedQueryEditorWidget *editor = d->scriptEditors->namedQueries;
    if (!editor)
        return;
    activateWorkspace(kNamedQueryWorkspace);
    d->centralStack->setCurrentWidget(d->namedQueryEditor);
    if (!name.isEmpty())
        editor->selectQueryByName(name);
    setStatus(name.isEmpty() ? tr("Named Query editor.")
                             : tr("Opened named query \"%1\".").arg(kestornet::shownTypedValue(name)));
}

void TessanMainWindow::loadNamedQueries()
{
    NamedQueryEditorWidget *editor = d->scriptEditors->namedQueries;
    if (!editor)
        return;
    const QJsonArray stored =
        QJsonValue::fromVariant(d->bridge->latestProjectScreens().value(QStringLiteral("namedQueries"))).toArray();
    d->scriptEditors->namedQueriesInDocument = stored;
    d->scriptEditors->namedQueriesFed = true;
    editor->setQueries(namedQueriesFromJson(stored));
    // Queries loaded under the page change what its commands act on, as an edit does.
    if (d->scriptEditors->updateNamedQueryCommands)
        d->scriptEditors->updateNamedQueryCommands();
}

void TessanMainWindow::saveNamedQueries()
{
    if (!flushNamedQueryEdits(true))
        return;
    d->bridge->saveProjectScreens();
}

bool TessanMainWindow::flushNamedQueryEdits(bool always, bool takeTyping)
{
    NamedQueryEditorWidget *editor = d->scriptEditors->namedQueries;
    // Typing not yet taken (a description, a parameter cell) starts the timer as any edit. Undo
    // leaves it (a field's text with no undo of its own left is what that undo put back), and so
    // does the pause's save: the typing goes on, and half a word taken would be a step and sent.
    if (editor && takeTyping)
        editor->commitTypedEdits();
    if (!editor || (!always && !d->namedQuerySaveTimer->isActive()))
        return false;
    d->namedQuerySaveTimer->stop();
    // Each edit is in the project already; only what differs is written, so a flush is no edit.
    if (namedQueriesToJson(editor->queries()) != d->scriptEditors->namedQueriesInDocument)
        writeNamedQueriesIntoProject();
    return true;
}

void TessanMainWindow::writeNamedQueriesIntoProject()
{
    const QJsonArray array = namedQueriesToJson(d->scriptEditors->namedQueries->queries());
    d->scriptEditors->namedQueriesInDocument = array;
    d->bridge->setActiveProjectField(QStringLiteral("namedQueries"), array.toVariantList());
}

void TessanMainWindow::syncNamedQueryEditor()
{
    if (!d->scriptEditors || !d->scriptEditors->namedQueries)
        return;
    // The project's queries changed under the editor (another project, a reload, an import, an
    // undo). The editor's own edits are in the project already, so what differs came later and
    // wins.
    const QJsonArray stored =
        QJsonValue::fromVariant(d->bridge->latestProjectScreens().value(QStringLiteral("namedQueries"))).toArray();
    if (!d->scriptEditors->namedQueriesFed || stored != d->scriptEditors->namedQueriesInDocument)
        loadNamedQueries();
}

QUndoStack *TessanMainWindow::namedQueryUndoStack() const
{
    return d->scriptEditors && d->scriptEditors->namedQueries ? d->scriptEditors->namedQueries->undoStack() : nullptr;
}

void TessanMainWindow::handTokenToNamedQueries(const QString &token)
{
    if (auto *editor = d->scriptEditors ? d->scriptEditors->namedQueries : nullptr)
        editor->setKestorContext(baseUrl(), token, heldProjectName());
}

} // namespace ostrel::tessan
