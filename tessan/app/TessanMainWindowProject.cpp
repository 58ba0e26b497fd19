// The project's road: opening and switching projects, what the window does
// when the document arrives or fails to, saving and its failures, pulling, the
// gateway changing the project underneath, and crash recovery.
#include "app/TessanMainWindowMembers.h"
#include "app/TessanMainWindowScriptState.h"
#include "ostrel/net/GatewayReplies.h"
#include "scripting/ScriptEditorWidget.h"
#include "scripting/TessanScriptEditorManager.h"

#include "app/CanvasInputWatch.h"
#include "app/ProjectSync.h"
#include "app/RecentProjects.h"
#include "model/OffThread.h"
#include "app/SplashScreen.h"
#include "app/WindowRules.h"
#include "bridge/ProjectDocument.h"
#include "bridge/TessanBridge.h"
#include "clients/KestorProjectClient.h"
#include "clients/KestorTagClient.h"
#include "palette/ComponentPalette.h"
#include "pipelines/PipelineEditorWidget.h"
#include "model/PageModelEntries.h"
#include "start/NewProjectDialog.h"
#include "start/OpenProjectDialog.h"
#include "ui/sourcecontrol/GitDockPanel.h"

#include "ostrel/net/LogText.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/UiFactories.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QThreadPool>
#include <QTimer>
#include <QUndoStack>

#include <algorithm>
#include <memory>
#include <utility>

namespace ostrel::tessan {

namespace {

QString trGatewayChange(const char *text)
{
    return QCoreApplication::translate("GatewayChange", text);
}

// The gateway-change question's text; savedBy is how the window names who saved.
QString gatewayChangeQuestionText(const QString &projectName, const GatewayChange &change, const QString &savedBy)
{
    QString what;
    QString overwrite;
    if (change.kind == GatewayChange::Kind::Deleted) {
        return trGatewayChange("Project \"%1\" was deleted on the gateway after you opened it, perhaps renamed by "
                               "another designer.\n\nReload finds no copy there to take; your unsaved edits stay here.\n"
                               "Save anyway makes the project again on the gateway from your copy.")
            .arg(projectName);
    }
    if (change.kind == GatewayChange::Kind::SourceControl) {
        what = trGatewayChange("Project \"%1\" was changed on the gateway by a source-control restore, undo or branch "
                               "switch after you opened it.")
                   .arg(projectName);
        overwrite = trGatewayChange("Save anyway writes your copy over the gateway's change, undoing it.");
    } else {
        what = trGatewayChange("Project \"%1\" was saved on the gateway %2 after you opened it.")
                   .arg(projectName, savedBy);
        overwrite = trGatewayChange("Save anyway writes your copy over that save; what it changed is lost.");
    }
    return what + QStringLiteral("\n\n") +
           trGatewayChange("Reload takes the gateway's version; your unsaved edits are kept as a recovery snapshot first.") +
           QLatin1Char('\n') + overwrite;
}

// Told by its revision, not by the text naming it: that goes no finer than the minute, and a
// change with no time or a source-control one reads the same every time. The same revision
// told twice (its notice, then a save refused against it) is one change.
bool sameGatewayChange(const GatewayChange &a, const GatewayChange &b)
{
    return a.serial == b.serial || (a.kind == b.kind && a.savedAt.isValid() && a.savedAt == b.savedAt);
}

// The recovery pools of the windows alive, on the GUI thread. Never destroyed: an exit handler
// may read it after the program's statics are gone.
QList<QThreadPool *> &recoveryPools()
{
    static auto *pools = new QList<QThreadPool *>;
    return *pools;
}

} // namespace

void registerRecoveryPool(QThreadPool *pool, bool alive)
{
    if (alive)
        recoveryPools().append(pool);
    else
        recoveryPools().removeAll(pool);
}

bool TessanMainWindow::finishRecoveryWrites(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (QThreadPool *pool : std::as_const(recoveryPools()))
        if (!pool->waitForDone(deadline)) {
            qWarning().noquote() << "[TessanMainWindow] Ending before the recovery snapshot was written; the last edits "
                                    "may not be offered at the next start.";
            return false;
        }
    return true;
}

void TessanMainWindow::bootstrapFromEnvironment(const QString &projectName)
{
    if (d->coordinator->fetching())
        return;
    d->recoveryConnectionKey = connectionKey();
    d->recoveryProject = projectName;
    d->recoveryCheckPending = true;
    // One restored and never taken over stays for the project's next opening to offer.
    d->recoveryReplaced.clear();
    // A snapshot file of this project session's own, so a designer beside it on the same project
    // never writes over it or takes it away; the session before lets go of its file after its jobs.
    {
        const QString key = d->recoveryConnectionKey;
        const auto previous =
            std::exchange(d->recoveryClaim, std::make_shared<CrashRecoveryStore::SessionClaim>(key, projectName));
        const auto claim = d->recoveryClaim;
        // A write cut off part-way leaves its temporary file, which nothing else takes away. Queued on
        // the recovery pool before the snapshot is read.
        runOffThread<bool>(
            this, "claiming the recovery snapshot",
            [key, projectName, previous, claim] {
                if (previous)
                    previous->release();
                CrashRecoveryStore::removeStaleTemporaries(key, projectName);
                return claim->claim();
            },
            [](bool) {}, [](const QString &) { return false; }, d->recoveryIo);
    }
    d->coordinator->beginFetching();
    // This fetch takes the place of a reload or pull still on its way, whose answer is dropped:
    // its outcome is the opening's, and an opening's failure goes on to load the designer.
    d->reloadKeptEdits = false;
    d->pullInProgress = false;
    d->loadingOpening = d->projectOpenings;
    applyProjectTitle();
    // The project opened at start counts as opened too, so the next start offers it.
    rememberRecentProject(d->recoveryConnectionKey, projectName);
    setStatus(tr("Fetching project screens…"));
    const QString base = baseUrl();
    d->bridge->configureGateway(base, d->accessToken, projectName, d->session->username());
    if (d->tagClient)
        d->tagClient->deleteLater();
    d->tagClient = new KestorTagClient(base, d->session, this);
    connect(d->tagClient, &KestorTagClient::authExpired, this, [this] { reauthenticate(QString()); },
            Qt::QueuedConnection);
    handTokenToNamedQueries(d->accessToken);
    feedTagBrowser();
    configureReportEditor();
    d->bridge->reloadProjectScreens();
    configureNotifications();
    refreshNotificationProfiles();
}

void TessanMainWindow::loadAndOpenProject(const QString &name)
{
    setStatus(tr("Loading project \"%1\"…").arg(kestornet::shownTypedValue(name)));
    while (d->viewTabs->count() > 0)
        d->viewTabs->removeTab(0);
    d->openViews.clear();
    d->viewOpeningOf.clear();
    ++d->projectOpenings;
    // The project's scripts are others, whatever their names: an external save opened on one of the
    // last project's goes to none of them.
    if (d->scriptEditors && d->scriptEditors->scripts)
        d->scriptEditors->scripts->forgetNodeScripts();
    // A switch still waiting for the last project's save, or for a question about it, gives way
    // to this opening: once that save was answered it would open its own project over this one.
    const auto dropSwitch = [](Members::AfterSave &what, QString &project) {
        if (what == Members::AfterSave::Switch) {
            what = Members::AfterSave::None;
            project.clear();
        }
    };
    dropSwitch(d->afterSave, d->afterSaveProject);
    dropSwitch(d->blockedAfterSave, d->blockedAfterSaveProject);
    dropSwitch(d->gatewayChangeAfterSave, d->gatewayChangeAfterSaveProject);
    // A render waiting for the last project's save would open over this one once any save here is answered.
    if (dropRenderWaits())
        tellRenderDropped();
    // Its pictures are the last project's: Render anyway would render nothing now.
    if (d->refusedAssetsBox) {
        d->refusedAssetsBox->disconnect(this);
        d->refusedAssetsBox->close();
        tellRenderDropped();
    }
    // A save of the last project that waited for a sign-in has nothing left to send.
    dropSaveWaitingForSignIn();
    // Questions about the project going would act on the one opening: they close unanswered.
    if (d->palette)
        d->palette->dropPrompts();
    closeTemplateDialogs();
    dropSwitchQuestion();
    if (d->recoveryQuestion) {
        d->recoveryQuestion->disconnect(this);
        d->recoveryQuestion->reject();
    }
    if (d->findReplaceDialog) {
        d->findReplaceDialog->disconnect(this);
        d->findReplaceDialog->reject();
    }
    if (d->scriptEditors && d->scriptEditors->externalScripts)
        d->scriptEditors->externalScripts->projectOpened();
    // The conversation was about the project going.
    startAssistantChatAfresh();
    d->currentView.clear();
    clearSelectionState();
    d->panelsSynced = false;
    clearProjectUndoHistories();
    // The graph's steps, and the text fields' of the pipeline and query forms, were taken in the
    // project going: the next one may hold the same pipeline or query (a copy), and a step taken
    // back would change it there. Its editors load afresh, as the report editor does.
    if (auto *pipelines = qobject_cast<PipelineEditorWidget *>(d->pipelineEditor))
        pipelines->undoStack()->clear();
    d->commands->pipelinesFed = false;
    if (d->scriptEditors) {
        d->scriptEditors->namedQueriesFed = false;
        // A run waiting on the going project's save is answered as news of that project, if at all:
        // kept, it would start at the first save of this one, on a query of this one's.
        d->scriptEditors->pendingRun.reset();
    }
    d->centralStack->setCurrentWidget(d->pageConfigPage);
    d->openFailedText.clear();
    if (d->openFailedBox)
        d->openFailedBox->close();
    QPointer<TessanMainWindow> self(this);
    d->projectClient->fetchProject(name, [self](bool ok, const ProjectData &project, const QString &error) {
        if (!self)
            return;
        if (ok) {
            self->onProjectLoaded(project.name);
            return;
        }
        const QString reason = tr("Failed to load project: ") + error;
        emit self->loadingFailed(reason);
        auto *box = new QMessageBox(QMessageBox::Critical, tr("Connection error"), reason, QMessageBox::NoButton, self);
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        QPushButton *retry = box->addButton(tr("Retry"), QMessageBox::AcceptRole);
        box->addButton(tr("Close"), QMessageBox::RejectRole);
        connect(box, &QMessageBox::finished, self, [self, box, retry] {
            if (!self)
                return;
            if (box->clickedButton() == retry)
                QTimer::singleShot(0, self, [self] {
                    self->setStatus(tr("Loading project \"%1\"…").arg(kestornet::shownTypedValue(self->projectName())));
                    self->bootstrapFromEnvironment(self->projectName());
                });
            else
                self->close();
        });
        box->open();
    });
}

void TessanMainWindow::onProjectLoaded(const QString &name)
{
    d->projectName = name;
    if (d->gitPanel)
        d->gitPanel->projectName = name;
    applyProjectTitle();
    refreshBreadcrumb();
    // Marked as its own fetch goes out: the answer of one still out for the project before is not of this one.
    if (!d->coordinator->fetching()) {
        d->openingUnloaded = name;
        bootstrapFromEnvironment(name);
        return;
    }
    // The previous project is still loading: this one starts as soon as that has finished,
    // so the bridge never keeps the old project under the new name.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = connect(d->coordinator, &TessanLoadingCoordinator::loadingComplete, this, [this, once, name] {
        disconnect(*once);
        if (d->projectName == name) {
            d->openingUnloaded = name;
            bootstrapFromEnvironment(name);
        }
    });
}

void TessanMainWindow::rememberRecentProject(const QString &key, const QString &name)
{
    ostrel::tessan::rememberRecentProject(key, name);
}

void TessanMainWindow::switchProject(const QString &name, std::function<void(bool switched)> answered)
{
    const auto answer = [answered = std::move(answered)](bool switched) {
        if (answered)
            answered(switched);
    };
    if (name.isEmpty() || name == d->projectName) {
        answer(false);
        return;
    }
    // The canvas page's last drag or nudge may still be on its way: it belongs to this project.
    const quint64 opening = d->projectOpenings;
    flushCanvasThen([this, name, opening, answer](bool) {
        if (d->projectOpenings != opening) {
            setStatus(tr("Not switching to \"%1\": another project was opened meanwhile.").arg(name.left(80)));
            answer(false);
            return;
        }
        switchProjectNow(name, answer);
    });
}

void TessanMainWindow::switchProjectNow(const QString &name, std::function<void(bool switched)> answered)
{
    if (name.isEmpty() || name == d->projectName) {
        answered(false);
        return;
    }
    // One question at a time: the one up is about another switch, which it still decides.
    if (d->switchQuestion) {
        setStatus(tr("Not switching to \"%1\": the switch to \"%2\" is still asked about.")
                      .arg(name.left(80), d->switchQuestionProject.left(80)));
        d->switchQuestion->raise();
        d->switchQuestion->activateWindow();
        answered(false);
        return;
    }
    qInfo().noquote() << QStringLiteral("[TessanMainWindow] Switching project from") << d->projectName
                      << QStringLiteral("to") << name;
    // Held edits go into the project unsaved: whether they reach the gateway is the answer below.
    holdPendingEdits();
    // Only once the switch goes ahead: on Cancel the script stays shown with its edit. Nothing is
    // left on the editor's timer, so letting go of it sends nothing.
    const auto releaseScript = [this] {
        if (d->scriptEditors && d->scriptEditors->scripts)
            d->scriptEditors->scripts->clearEditor();
    };
    if (!d->bridge->dirty()) {
        releaseScript();
        loadAndOpenProject(name);
        answered(true);
        return;
    }
    // Asked without waiting: the switch goes on from the answer. The caller is answered once,
    // whether by a button, by the window going (stay) or by the box going with it.
    struct Pending {
        std::function<void(bool)> answered;
        bool done = false;
        void answer(bool switched)
        {
            if (done)
                return;
            done = true;
            answered(switched);
        }
    };
    const auto pending = std::make_shared<Pending>(Pending{std::move(answered)});
    const quint64 opening = d->projectOpenings;
    auto *box = new QMessageBox(
        QMessageBox::Warning, tr("Unsaved changes"),
        tr("The current project has unsaved changes.\n\nSave them to Kestor before switching projects?"),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    box->setObjectName(QStringLiteral("switchProjectQuestion"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setDefaultButton(QMessageBox::Save);
    d->switchQuestion = box;
    d->switchQuestionProject = name;
    // Deleted unanswered with the window: nothing of the window is touched then.
    connect(box, &QObject::destroyed, box, [pending] { pending->answer(false); });
    const QPointer<QMessageBox> asked(box);
    connect(box, &QMessageBox::finished, this, [this, asked, pending, name, opening, releaseScript] {
        if (pending->done)
            return;
        const QMessageBox::StandardButton answer =
            asked ? asked->standardButton(asked->clickedButton()) : QMessageBox::NoButton;
        if (d->switchQuestion == asked)
            d->switchQuestion.clear();
        // Another project opened while it was asked: the answer was about the one before it.
        if (d->projectOpenings != opening) {
            setStatus(tr("Not switching to \"%1\": another project was opened meanwhile.").arg(name.left(80)));
            pending->answer(false);
            return;
        }
        switch (answer) {
        case QMessageBox::Save:
            releaseScript();
            setStatus(tr("Saving before switching projects…"));
            saveThenSwitch(name);
            pending->answer(true);
            return;
        case QMessageBox::Discard:
            releaseScript();
            discardRecoverySnapshot();
            loadAndOpenProject(name);
            pending->answer(true);
            return;
        default:
            pending->answer(false);
        }
    });
    box->open();
}

void TessanMainWindow::dropSwitchQuestion()
{
    if (d->switchQuestion)
        d->switchQuestion->reject();
}

void TessanMainWindow::onProjectScreensFetched(const QVariantMap &model)
{
    d->firstLoadFailed = false;
    d->openingUnloaded.clear();
    // An earlier fetch of this project may have failed while its later opening was on its way.
    d->openFailedText.clear();
    if (d->openFailedBox)
        d->openFailedBox->close();
    // The gateway's copy replaced the edits a save refused for the sign-in would have sent.
    dropSaveWaitingForSignIn();
    d->coordinator->markScreensReady();
    // The gateway's copy replaced the one the steps were taken on: undoing one would put parts of
    // the old copy back over it.
    clearProjectUndoHistories();
    setStatus(tr("Fetched %1 screen(s) from Kestor.").arg(model.value(QStringLiteral("screenCount")).toInt()));

    const RouteMigration migration = migrateScreenRoutes(model.value(QStringLiteral("screens")).toList(),
                                                         model.value(QStringLiteral("pages")).toList());
    // Not the user's edit: the document stays clean, and the new form goes out with the next save.
    if (migration.migrated) {
        d->bridge->adoptMigratedFields({{QStringLiteral("screens"), migration.screens},
                                        {QStringLiteral("pages"), migration.pages}});
        qInfo("[TessanMainWindow] Migrated Screen.route -> page entries (ADR-088)");
    }
    syncPanelsFromDocument();
    feedPageConfiguration(d->bridge->latestProjectScreens());
    showSessionInInspector();
    if (d->problemsTimer)
        d->problemsTimer->start(kProblemsDelayMs);

    emit loadingDesigner();
    setStatus(tr("Loading designer…"));
    loadDesignerPage();
    if (d->pullInProgress) {
        d->pullInProgress = false;
        discardRecoverySnapshot();
    }
    if (d->recoveryCheckPending) {
        d->recoveryCheckPending = false;
        // Another project was chosen while this one loaded and opens next: edits restored now would
        // go with this copy. The snapshot waits for this project's next opening.
        if (d->projectName == d->recoveryProject)
            offerRecoverySnapshot();
    }
    // Left showing the copy replaced, the editor's next pause would write it back over the one
    // just loaded. Said after the load's own notices, so the status line keeps it.
    if (d->scriptEditors)
        d->scriptEditors->followReplacedScripts(ScriptEditorWidget::ReloadCause::Gateway);
    if (d->reloadKeptEdits) {
        d->reloadKeptEdits = false;
        setStatus(tr("Reloaded \"%1\" from the gateway. Your edits were kept as a recovery snapshot; it is offered the "
                     "next time you open the project.")
                      .arg(kestornet::shownTypedValue(d->recoveryProject)));
    }
    refreshBreadcrumb();
}

void TessanMainWindow::offerRecoverySnapshot()
{
    const QString key = d->recoveryConnectionKey;
    const QString project = d->recoveryProject;
    const auto claim = d->recoveryClaim;
    QPointer<TessanMainWindow> self(this);
    // Queued behind the snapshot writes and discards asked for before, and never on the GUI thread.
    runOffThread<QStringList>(
        this, "finding the recovery snapshots",
        [key, project, claim] { return CrashRecoveryStore::leftSnapshots(key, project, claim ? claim->path() : QString()); },
        [self, key, project](const QStringList &paths) {
            if (self)
                self->offerRecoverySnapshots(key, project, paths);
        },
        // Nothing to offer, as when there is no snapshot.
        [](const QString &) { return QStringList(); }, d->recoveryIo);
}

void TessanMainWindow::offerRecoverySnapshots(const QString &key, const QString &project, QStringList paths)
{
    if (paths.isEmpty() || d->recoveryConnectionKey != key || d->recoveryProject != project)
        return;
    const QString path = paths.takeFirst();
    QPointer<TessanMainWindow> self(this);
    // A large project's snapshot takes a while to read and parse.
    runOffThread<RecoverySnapshot>(
        this, "reading the recovery snapshot",
        [path, key, project] { return CrashRecoveryStore::loadFrom(path, {key, project}); },
        [self, key, project, paths](const RecoverySnapshot &snapshot) {
            // Offered only while the same project is open and nothing discarded the snapshot meanwhile.
            if (!self || self->d->recoveryConnectionKey != key || self->d->recoveryProject != project)
                return;
            const auto next = [self, key, project, paths] {
                if (self)
                    self->offerRecoverySnapshots(key, project, paths);
            };
            // One restored is the project now: the others wait for the next opening, as all do after
            // a question closed unanswered.
            if (!snapshot.present || !QFileInfo::exists(snapshot.path))
                next();
            else
                self->askRecoverySnapshot(snapshot, next);
        },
        [](const QString &) { return RecoverySnapshot{}; }, d->recoveryIo);
}

void TessanMainWindow::askRecoverySnapshot(const RecoverySnapshot &snapshot, std::function<void()> next)
{
    const QString savedAt = snapshot.savedAt.toLocalTime().toString(Qt::TextDate);
    // Rejected, not closed: a box without an escape button ignores being closed.
    if (d->recoveryQuestion) {
        d->recoveryQuestion->disconnect(this);
        d->recoveryQuestion->reject();
    }
    // Asked without waiting: the project's load goes on under it, and the engineer may open
    // another project (or close this one) before answering.
    auto *box = new QMessageBox(QMessageBox::Question, tr("Recover unsaved changes"),
                                tr("Recovered unsaved changes from %1. Restore them?").arg(savedAt), QMessageBox::NoButton,
                                this);
    box->setObjectName(QStringLiteral("recoveryQuestion"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *restore = box->addButton(tr("Restore"), QMessageBox::AcceptRole);
    box->addButton(tr("Discard"), QMessageBox::DestructiveRole);
    box->setDefaultButton(restore);
    d->recoveryQuestion = box;
    const quint64 opening = d->projectOpenings;
    const QString key = d->recoveryConnectionKey;
    const QString project = d->recoveryProject;
    connect(box, &QMessageBox::finished, this,
            [this, box, restore, snapshot, savedAt, opening, key, project, next = std::move(next)] {
                // Another opening since it was asked: the snapshot is not its to take, and waits.
                if (opening != d->projectOpenings || key != d->recoveryConnectionKey || project != d->recoveryProject)
                    return;
                // Closed unanswered, as when the program ends under it: the snapshot waits for the next start.
                if (!box->clickedButton()) {
                    qInfo().noquote() << QStringLiteral("[TessanMainWindow] Kept the recovery snapshot unanswered for project")
                                      << project << QStringLiteral("on connection") << key;
                    return;
                }
                if (box->clickedButton() != restore) {
                    if (QFile::remove(snapshot.path))
                        qInfo().noquote() << QStringLiteral("[TessanMainWindow] Discarded recovery snapshot for project")
                                          << project << QStringLiteral("on connection") << key;
                    next();
                    return;
                }
                // Taken away meanwhile (a pull discards what was kept): nothing is left to restore.
                // Another designer on the project answering Restore to the same file before this
                // session's write takes it away restores it too, as it would have been offered it.
                if (!QFileInfo::exists(snapshot.path)) {
                    next();
                    return;
                }
                restoreRecoverySnapshot(snapshot, savedAt);
                // The file goes only once this session's own snapshot holds what came back: a
                // crash before that (the snapshot waits for its timer, the notification page for
                // its load) would otherwise lose it all.
                d->recoveryReplaced = snapshot.path;
                writeRecoveryOf(true);
            });
    box->open();
}

void TessanMainWindow::restoreRecoverySnapshot(const RecoverySnapshot &snapshot, const QString &savedAt)
{
    // The snapshot is the project as it would be posted: its members go back as they were.
    // Every member is written, and the page model is published once, with the last.
    QStringList keys = snapshot.payload.keys();
    std::sort(keys.begin(), keys.end());
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const QVariant value = snapshot.payload.value(keys.at(i));
        if (i + 1 < keys.size())
            d->bridge->writeActiveProjectField(keys.at(i), pageModelJson(value));
        else
            d->bridge->setActiveProjectField(keys.at(i), value);
    }
    restoreNotificationSettings(snapshot.notificationSettings, snapshot.notificationBase);
    // The snapshot's script bodies are not the ones the editor loaded; said last, so the status keeps it.
    if (!keys.isEmpty() && d->scriptEditors)
        d->scriptEditors->followReplacedScripts(ScriptEditorWidget::ReloadCause::Recovery);
    // A snapshot of the notification settings alone leaves the project as the gateway holds it.
    if (!keys.isEmpty()) {
        // Steps taken before the question came were taken on the copy the snapshot replaced:
        // undoing one would put that copy back over what was restored.
        clearProjectUndoHistories();
        d->restoredFromRecovery = true;
        d->restoredAtText = savedAt;
    }
    qInfo().noquote() << QStringLiteral("[TessanMainWindow] Restored recovery snapshot for project") << d->recoveryProject
                      << QStringLiteral("on connection") << d->recoveryConnectionKey;
}

void TessanMainWindow::onProjectScreensFetchFailed(const QString &error, int statusCode)
{
    // One left for another opened while its fetch was out says nothing of the project shown.
    const QString opening = std::exchange(d->openingUnloaded, QString());
    const bool openingFailed = !opening.isEmpty() && opening == d->projectName;
    // A refused token leaves the opening to the sign-in's fetch, which says what became of it.
    if (openingFailed && statusCode == 401)
        d->openingUnloaded = opening;
    // "Reload from gateway" asked for the gateway's copy as a pull does: its failure is said the same way.
    const bool reloadAsked = std::exchange(d->reloadKeptEdits, false);
    d->coordinator->fallBackOffline();
    setStatus(tr("Screen fetch failed: %1").arg(error));
    if (d->pullInProgress) {
        d->pullInProgress = false;
        // Shown, never waited on: this is the fetch's answer.
        ui::showNotice(d->pullFailedBox, this, QMessageBox::Critical, tr("Pull from Kestor"),
                       tr("Could not pull the project from Kestor:\n\n%1\n\nThe local project was left unchanged.")
                           .arg(error),
                       QStringLiteral("pullFailedBox"));
        return;
    }
    // Told only by a status line the page reload writes over at once, the engineer would take the
    // copy still shown for the gateway's. It is the local one, unchanged, and the next save asks again.
    if (reloadAsked) {
        ui::showNotice(d->reloadFailedBox, this, QMessageBox::Critical, trGatewayChange("Reload from gateway"),
                       trGatewayChange("Could not reload project \"%1\" from Kestor:\n\n%2\n\nYour copy was left "
                                       "unchanged, its unsaved edits with it; saving it will ask again.")
                           .arg(kestornet::shownTypedValue(d->recoveryProject), error),
                       QStringLiteral("reloadFailedBox"));
        return;
    }
    // Nothing has loaded, or a project opened in place of another was refused for the token: a
    // sign-in fetches it. An opening that failed otherwise was said so, and is not fetched unasked.
    const bool shownBefore = !d->bridge->document().isEmpty();
    d->firstLoadFailed = !shownBefore || (openingFailed && statusCode == 401);
    emit loadingDesigner();
    setStatus(tr("Loading designer (offline fallback)…"));
    loadDesignerPage();
    // Such a project (deleted or renamed by another designer, the gateway gone) would show empty
    // under its name, the reason gone from the status line at once; so would the project the
    // designer opened with, its window looking like an empty project. A refused token asks for a
    // sign-in and fetches again instead. Only a project the gateway does not have (404) may have
    // been deleted or renamed; for any other failure the reason alone says what went wrong.
    if ((openingFailed || !shownBefore) && statusCode != 401) {
        d->openFailedText =
            tr("Could not open project \"%1\" from Kestor:\n\n%2\n\n%3Nothing of it was loaded, so "
               "nothing can be saved to it; choose File > Open project… to open another.")
                .arg(kestornet::shownTypedValue(d->projectName), error,
                     statusCode == 404 ? QString(tr("Another designer may have deleted or renamed it.") + u' ') : QString());
        // At a start the window is not shown yet, the splash on top: opened now, the box would
        // stand over no window and could end up under the splash or behind the window.
        if (isVisible())
            showOpenFailedNotice();
    }
}

void TessanMainWindow::showOpenFailedNotice()
{
    const QString text = std::exchange(d->openFailedText, QString());
    if (!text.isEmpty())
        ui::showNotice(d->openFailedBox, this, QMessageBox::Warning, tr("Open project"), text,
                       QStringLiteral("openProjectFailedBox"));
}

void TessanMainWindow::saveProject()
{
    setStatus(tr("Saving…"));
    // The canvas page's last drag or nudge may still be on its way: the save takes it too.
    flushCanvasThen([this](bool missed) {
        d->canvasFlushMissed = missed;
        // Held edits go into the project unsent (the script editor's own commit would save on its
        // own), so the command is one save.
        holdPendingEdits();
        d->bridge->saveProjectScreens();
    });
}

void TessanMainWindow::saveAll()
{
    setStatus(tr("Saving all…"));
    flushCanvasThen([this](bool missed) {
        d->canvasFlushMissed = missed;
        holdPendingEdits();
        d->bridge->saveProjectScreens();
    });
}

// A key or a release the page took since it last answered a flush may have made an edit not
// yet here: the page's message comes after the key that reached the window behind it.
bool TessanMainWindow::canvasEditMayBeOnItsWay() const
{
    return d->canvasPageReady && d->bridge && d->canvasInputs && d->canvasInputs->count() != d->canvasInputsFlushed;
}

// The page answers a flush after the edits it sent before it, the channel keeping their order.
// Without input the page may not have sent yet, the step runs within the call. A page that does
// not answer in time is not waited for: what it had not sent is missed, and said so.
void TessanMainWindow::flushCanvasThen(std::function<void(bool missed)> next)
{
    if (d->afterCanvasFlush.empty() && !canvasEditMayBeOnItsWay()) {
        next(false);
        return;
    }
    d->afterCanvasFlush.push_back(std::move(next));
    if (d->afterCanvasFlush.size() > 1)
        return;
    d->canvasFlushToken += 1;
    d->canvasInputsAtFlush = d->canvasInputs->count();
    if (!d->canvasFlushDeadline) {
        d->canvasFlushDeadline = new QTimer(this);
        d->canvasFlushDeadline->setSingleShot(true);
        d->canvasFlushDeadline->setInterval(3000);
        connect(d->canvasFlushDeadline, &QTimer::timeout, this, [this] {
            qWarning("[TessanMainWindow] The canvas page did not answer the flush in time; going on without it");
            onCanvasFlushed(d->canvasFlushToken, true);
        });
    }
    d->canvasFlushDeadline->start();
    d->bridge->postMessage(QStringLiteral("flushEdits"), {{QStringLiteral("token"), QString::number(d->canvasFlushToken)}});
}

void TessanMainWindow::onCanvasFlushed(quint64 token, bool missed)
{
    if (token != d->canvasFlushToken || d->afterCanvasFlush.empty())
        return;
    d->canvasFlushDeadline->stop();
    // Answered or given up on: the input before the flush is not waited for again.
    d->canvasInputsFlushed = d->canvasInputsAtFlush;
    if (missed)
        setStatus(tr("The canvas page did not answer — its last edit may be missing; going on without it."));
    // Run after the page's call has returned, not inside it: a close may ask a question.
    QTimer::singleShot(0, this, [alive = std::weak_ptr<bool>(d->alive), steps = std::exchange(d->afterCanvasFlush, {}), missed] {
        if (alive.expired())
            return;
        for (const auto &step : steps)
            step(missed);
    });
}

void TessanMainWindow::onProjectScreensSaved(const QVariantMap &payload)
{
    const int count = payload.value(QStringLiteral("screenCount")).toInt();
    dropSaveWaitingForSignIn();
    setStatus(std::exchange(d->canvasFlushMissed, false)
                  ? tr("Saved — %1 view(s) on Kestor, but the canvas page did not answer: its last edit may be missing.")
                        .arg(count)
                  : tr("Saved — %1 view(s) on Kestor.").arg(count));
    // The gateway holds the project now, so an earlier failure no longer stands.
    if (d->saveFailedBox)
        d->saveFailedBox->close();
    captureThumbnail();
    // An edit made while the save was on its way is not on the gateway yet: its snapshot stays.
    if (d->bridge->dirty()) {
        d->restoredFromRecovery = false;
        d->restoredAtText.clear();
    } else {
        discardRecoverySnapshot();
    }
    // After the bridge has sent a save asked for meanwhile, so it is seen in flight.
    QTimer::singleShot(0, this, &TessanMainWindow::continueAfterSave);
}

void TessanMainWindow::onProjectScreensSaveFailed(const QString &error, int statusCode, const QString &code)
{
    // The bridge's texts already say that the save failed or was not made.
    const bool saysSo = error.startsWith(QLatin1String("Save failed")) || error.startsWith(QLatin1String("Not saved")) ||
                        error.startsWith(QLatin1String("Cannot save"));
    setStatus(saysSo ? error : tr("Save failed: %1").arg(error));
    d->canvasFlushMissed = false;
    // A close or switch asked for while this save travelled waits on the save it asked for, which
    // goes out next with every edit: that one decides. A change on the gateway drops it and asks.
    const bool decidedByNextSave = d->bridge->saveQueued() && code != QLatin1String("PROJECT_CHANGED");
    // A refusal for the sign-in keeps its step for the resend after a renewal alone, so a question
    // about a gateway change later on never takes it up.
    const bool forSignIn = statusCode == 401;
    if (!decidedByNextSave) {
        d->blockedAfterSave = forSignIn ? Members::AfterSave::None : d->afterSave;
        d->blockedAfterSaveProject = forSignIn ? QString() : d->afterSaveProject;
        if (forSignIn) {
            d->signInAfterSave = d->afterSave;
            d->signInAfterSaveProject = d->afterSaveProject;
        }
        d->afterSave = Members::AfterSave::None;
        d->afterSaveProject.clear();
    }
    // An expired sign-in is answered by the sign-in prompt, a change on the gateway by its one
    // question, not by this box. The save goes again once the session is renewed.
    if (forSignIn)
        d->saveWaitingForSignIn = heldProjectName();
    else
        dropSaveWaitingForSignIn();
    if (statusCode == 401 || code == QLatin1String("PROJECT_CHANGED"))
        return;
    const QString next = statusCode == 0 && !error.startsWith(QLatin1String("Cannot save"))
                             ? tr("Your changes are still in Tessan — fix the connection and save again (Ctrl+S).")
                             : tr("Your changes are still in Tessan — save again (Ctrl+S) once that is put right.");
    // Shown, never waited on: the bridge goes on with the answer beneath it (a save that got no
    // answer may yet be found on the gateway), and a later failure takes over the same box.
    if (!d->saveFailedBox) {
        d->saveFailedBox = new QMessageBox(QMessageBox::Critical, tr("Save failed"), QString(), QMessageBox::Ok, this);
        d->saveFailedBox->setObjectName(QStringLiteral("saveFailedBox"));
        // The reason is the gateway's.
        d->saveFailedBox->setTextFormat(Qt::PlainText);
        d->saveFailedBox->setAttribute(Qt::WA_DeleteOnClose);
    }
    d->saveFailedBox->setText(tr("The project could not be saved to Kestor:\n\n%1\n\n%2").arg(error, next));
    d->saveFailedBox->open();
}

bool TessanMainWindow::saveProjectUnlessRefused()
{
    // A refusal on the spot has put its reason in the status bar: a "Saving…" or "saved" after it
    // would say the opposite.
    return d->bridge->saveProjectScreens();
}

void TessanMainWindow::resendSaveRefusedForSignIn()
{
    const QString project = std::exchange(d->saveWaitingForSignIn, QString());
    const Members::AfterSave step = std::exchange(d->signInAfterSave, Members::AfterSave::None);
    const QString stepProject = std::exchange(d->signInAfterSaveProject, QString());
    // Another project opened since, or the edits were let go: nothing of that save is left to send.
    if (project.isEmpty() || project != heldProjectName() || !d->bridge->dirty())
        return;
    // The close or switch that asked for this save resumes once it lands.
    if (d->afterSave == Members::AfterSave::None && step != Members::AfterSave::None) {
        d->afterSave = step;
        d->afterSaveProject = stepProject;
    }
    d->bridge->saveProjectScreens();
}

void TessanMainWindow::dropSaveWaitingForSignIn()
{
    d->saveWaitingForSignIn.clear();
    d->signInAfterSave = Members::AfterSave::None;
    d->signInAfterSaveProject.clear();
}

void TessanMainWindow::saveThenClose()
{
    d->afterSave = Members::AfterSave::Close;
    d->afterSaveProject.clear();
    d->bridge->saveProjectScreens();
}

void TessanMainWindow::saveThenSwitch(const QString &project)
{
    d->afterSave = Members::AfterSave::Switch;
    d->afterSaveProject = project;
    d->bridge->saveProjectScreens();
}

void TessanMainWindow::continueAfterSave()
{
    if (d->afterSave == Members::AfterSave::None)
        return;
    // The window stays usable while the save goes out: the canvas page's edit since (a drag
    // under way) may still be on its way, unseen by the check below.
    if (canvasEditMayBeOnItsWay() || !d->afterCanvasFlush.empty()) {
        flushCanvasThen([this](bool missed) {
            d->canvasFlushMissed = d->canvasFlushMissed || missed;
            continueAfterSave();
        });
        return;
    }
    // Edits typed while the save went out wait on their editors' timers: into the project
    // with them, so the last edit is one the check below sees.
    holdPendingEdits(true);
    // Close or switch only once the gateway holds the last edit: a save still on its
    // way carries it, and an edit made after the last send needs one more.
    if (d->bridge->saveInFlight())
        return;
    if (d->bridge->dirty()) {
        d->bridge->saveProjectScreens();
        return;
    }
    const Members::AfterSave what = d->afterSave;
    const QString project = d->afterSaveProject;
    d->afterSave = Members::AfterSave::None;
    d->afterSaveProject.clear();
    if (what == Members::AfterSave::Close) {
        d->exitConfirmed = true;
        QTimer::singleShot(0, this, &QWidget::close);
    } else {
        loadAndOpenProject(project);
    }
}

void TessanMainWindow::onProjectSaveBlockedByGatewayChange(const QString &projectName)
{
    // A close or switch asked for since the question went up is the one "Save anyway" resumes.
    if (d->blockedAfterSave != Members::AfterSave::None) {
        d->gatewayChangeAfterSave = d->blockedAfterSave;
        d->gatewayChangeAfterSaveProject = d->blockedAfterSaveProject;
    }
    d->blockedAfterSave = Members::AfterSave::None;
    d->blockedAfterSaveProject.clear();
    // One question at a time: saves refused meanwhile wait for its answer like the first, and
    // the change it names is the newest they met, so Save anyway never undoes a save not named.
    if (d->gatewayChangeBox) {
        const GatewayChange newest = d->bridge->gatewayChange();
        d->gatewayChangeBox->setText(gatewayChangeQuestionText(projectName, newest, savedByText(newest)));
        d->gatewayChangeShown = newest;
        return;
    }
    const GatewayChange change = d->bridge->gatewayChange();
    d->gatewayChangeShown = change;
    // Opened, never waited on: it is often asked from inside the bridge's save answer.
    auto *box = new QMessageBox(QMessageBox::Warning, trGatewayChange("Project changed on the gateway"),
                                gatewayChangeQuestionText(projectName, change, savedByText(change)),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("gatewayChangeQuestion"));
    // It names a user the gateway gave.
    box->setTextFormat(Qt::PlainText);
    QPushButton *cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    QPushButton *reload = box->addButton(trGatewayChange("Reload from gateway"), QMessageBox::DestructiveRole);
    QPushButton *overwriteButton = box->addButton(trGatewayChange("Save anyway"), QMessageBox::DestructiveRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    ui::markDefaultAsPrimary(*box);
    d->gatewayChangeBox = box;
    connect(box, &QDialog::finished, this, [this, box, reload, overwriteButton, projectName] {
        QAbstractButton *clicked = box->clickedButton();
        const GatewayChange shown = d->gatewayChangeShown;
        box->deleteLater();
        d->gatewayChangeBox.clear();
        const Members::AfterSave pending = d->gatewayChangeAfterSave;
        const QString pendingProject = d->gatewayChangeAfterSaveProject;
        d->gatewayChangeAfterSave = Members::AfterSave::None;
        d->gatewayChangeAfterSaveProject.clear();
        const GatewayChange change = d->bridge->gatewayChange();
        if (clicked == reload) {
            keepEditsThenReload();
        } else if (clicked == overwriteButton && d->bridge->projectChangedOnGateway() &&
                   !sameGatewayChange(shown, change)) {
            // The gateway changed again while the question was up: what Save anyway would undo now
            // is asked about first, the close or switch waiting on it carried over.
            d->blockedAfterSave = pending;
            d->blockedAfterSaveProject = pendingProject;
            onProjectSaveBlockedByGatewayChange(projectName);
        } else if (clicked == overwriteButton) {
            // A deleted project has no copy there to write over.
            if (change.kind == GatewayChange::Kind::Deleted)
                qInfo().noquote() << QStringLiteral("[TessanMainWindow] Project") << logText(projectName)
                                  << QStringLiteral("was deleted on the gateway; making it again from this copy");
            else
                qInfo().noquote() << QStringLiteral("[TessanMainWindow] Overwriting the gateway's copy of project")
                                  << logText(projectName) << QStringLiteral("changed") << logText(savedByText(change));
            // A close or switch that waited for this save goes on once it succeeds.
            d->afterSave = pending;
            d->afterSaveProject = pendingProject;
            d->bridge->setSaveOverGatewayChange(true);
            d->bridge->saveProjectScreens();
        }
    });
    box->open();
}

QString TessanMainWindow::savedByText(const GatewayChange &change) const
{
    if (change.kind == GatewayChange::Kind::SourceControl)
        return trGatewayChange("by source control");
    const QString who = change.savedBy.isEmpty() ? trGatewayChange("someone else") : change.savedBy;
    if (!change.savedAt.isValid())
        return trGatewayChange("by %1").arg(who);
    return trGatewayChange("by %1 at %2").arg(who, QLocale().toString(change.savedAt.toLocalTime(), QLocale::ShortFormat));
}

void TessanMainWindow::keepEditsThenReload()
{
    // The edits go to a snapshot of their own before the gateway's copy replaces them, offered the
    // next time the project opens; nothing writes over it, a later reload's kept edits included.
    // Edits on a document no fetch brought belong to no project the gateway holds: nothing is kept.
    const bool fetched = d->bridge->documentFetched();
    if (!d->recoveryConnectionKey.isEmpty() && !d->recoveryProject.isEmpty() && fetched) {
        const QJsonObject project = activeProjectObject(d->bridge->document(), d->bridge->activeProjectName());
        const QVariantMap payload = pageModelMembers(project);
        const QString key = d->recoveryConnectionKey;
        const QString name = d->recoveryProject;
        // A restored file no write of this session took over yet goes only once the edits are kept.
        const QString replaced = std::exchange(d->recoveryReplaced, QString());
        runOffThread<bool>(
            this, "keeping the unsaved edits before a reload",
            [key, name, payload, replaced] {
                const bool kept = !CrashRecoveryStore::keep(key, name, payload).isEmpty();
                if (kept && !replaced.isEmpty())
                    QFile::remove(replaced);
                return kept;
            },
            [key, name](bool written) {
                if (written)
                    qInfo().noquote() << QStringLiteral("[TessanMainWindow] Kept the unsaved edits of project") << name
                                      << QStringLiteral("on connection") << key << QStringLiteral("before reloading");
                else
                    qWarning().noquote() << QStringLiteral("[TessanMainWindow] Could not keep the unsaved edits of project")
                                         << name << QStringLiteral("on connection") << key;
            },
            [](const QString &) { return false; }, d->recoveryIo);
        // The session's own snapshot keeps only what the reload leaves: the notification settings'
        // edits, which follow their own saves. Kept with the project's, a save of them would not
        // take them away.
        discardRecoverySnapshot();
    }
    d->reloadKeptEdits = fetched;
    d->bridge->reloadProjectScreens();
}

void TessanMainWindow::onGatewayProjectTreeChanged()
{
    if (d->recoveryConnectionKey.isEmpty() || d->recoveryProject.isEmpty())
        return;
    // Edits an editor still holds count as unsaved: a reload would have them written over the fresh copy.
    holdPendingEdits(true);
    if (!d->bridge->dirty()) {
        setStatus(trGatewayChange("The gateway's project changed (source control) — reloading…"));
        d->bridge->reloadProjectScreens();
        return;
    }
    d->bridge->setProjectChangedOnGateway(true);
    setStatus(trGatewayChange("The gateway's project was changed by a source-control restore, undo or branch switch. "
                              "Your unsaved edits are kept; saving will ask first."));
}

void TessanMainWindow::onGatewayProjectSaved(const QString &savedBy, const QDateTime &savedAt)
{
    if (d->recoveryConnectionKey.isEmpty() || d->recoveryProject.isEmpty())
        return;
    const GatewayChange change{GatewayChange::Kind::OtherSave, savedBy, savedAt};
    holdPendingEdits(true);
    if (!d->bridge->dirty()) {
        setStatus(trGatewayChange("Project \"%1\" was saved on the gateway %2 — reloading…")
                      .arg(kestornet::shownTypedValue(d->recoveryProject), savedByText(change)));
        d->bridge->reloadProjectScreens();
        return;
    }
    d->bridge->noteGatewayChange(change);
    setStatus(trGatewayChange("Project \"%1\" was saved on the gateway %2. Your unsaved edits are kept; saving will ask "
                              "first.")
                  .arg(kestornet::shownTypedValue(d->recoveryProject), savedByText(change)));
}

void TessanMainWindow::pullProject()
{
    holdPendingEdits();
    PullState state;
    state.dirty = d->bridge->dirty();
    state.projectOpen = !d->recoveryConnectionKey.isEmpty() && !d->recoveryProject.isEmpty();
    state.restoredFromRecovery = d->restoredFromRecovery;
    state.restoredAtText = d->restoredAtText;
    const PullDecision decision = decidePull(state);
    if (decision.kind == PullDecision::Inform) {
        ui::openMessage(this, QMessageBox::Information, decision.title, decision.text, QStringLiteral("pullNotice"));
        return;
    }
    const auto pull = [this] {
        d->pullInProgress = true;
        setStatus(tr("Fetching screens from Kestor…"));
        d->bridge->reloadProjectScreens();
    };
    if (decision.kind != PullDecision::Confirm) {
        pull();
        return;
    }
    // Asked without waiting; the answer pulls only the project it was asked about.
    auto *box = new QMessageBox(QMessageBox::Warning, decision.title, decision.text, QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("pullQuestion"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *replace = box->addButton(decision.confirmLabel, QMessageBox::AcceptRole);
    QPushButton *cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    ui::markDefaultAsPrimary(*box);
    const quint64 opening = d->projectOpenings;
    connect(box, &QMessageBox::finished, this, [this, box, replace, pull, opening] {
        if (box->clickedButton() == replace && d->projectOpenings == opening)
            pull();
    });
    box->open();
}

void TessanMainWindow::onScreensModelChanged(const QVariantMap &model)
{
    syncPanelsFromDocument();
    feedPageConfiguration(model);
    if (d->problemsTimer)
        d->problemsTimer->start(kProblemsDelayMs);
    scheduleRecoverySnapshot();
}

void TessanMainWindow::scheduleRecoverySnapshot()
{
    if (d->recoveryConnectionKey.isEmpty() || d->recoveryProject.isEmpty())
        return;
    d->recoveryDebounce->start();
    if (!d->recoveryCeiling->isActive())
        d->recoveryCeiling->start();
}

void TessanMainWindow::writeRecoverySnapshot()
{
    writeRecoveryOf(true);
}

void TessanMainWindow::writeRecoveryOf(bool withProject)
{
    d->recoveryDebounce->stop();
    d->recoveryCeiling->stop();
    if (d->recoveryConnectionKey.isEmpty() || d->recoveryProject.isEmpty())
        return;
    // Edits on a document no fetch brought (the first load failed) are kept nowhere: restored at
    // the next opening they would replace the project the gateway holds.
    const bool projectEdits = withProject && d->bridge && d->bridge->dirty() && d->bridge->documentFetched();
    // Saved apart from the project, they have no other copy until the gateway holds them.
    const QJsonObject notifications = unsavedNotificationSettings();
    const std::optional<QJsonObject> notificationBase = unsavedNotificationBase();
    const auto claim = d->recoveryClaim;
    const QString replaces = d->recoveryReplaced;
    if (!projectEdits && notifications.isEmpty()) {
        // What came back is what the project and the page hold already, in this session's own
        // file too: nothing is left to keep.
        if (!replaces.isEmpty()) {
            d->recoveryReplaced.clear();
            runOffThread<bool>(
                this, "discarding the restored snapshot", [replaces] { return QFile::remove(replaces); }, [](bool) {},
                [](const QString &) { return false; }, d->recoveryIo);
        }
        return;
    }
    // The project as it would be posted, so a restore puts back nothing the gateway derives.
    QVariantMap payload;
    if (projectEdits)
        payload = pageModelMembers(activeProjectObject(d->bridge->document(), d->bridge->activeProjectName()));
    d->recoveryHoldsNotifications = !notifications.isEmpty();
    const QString key = d->recoveryConnectionKey;
    const QString name = d->recoveryProject;
    // A large project takes a while to write: never on the GUI thread.
    runOffThread<bool>(
        this, "writing the recovery snapshot",
        [claim, payload, notifications, notificationBase, replaces] {
            const bool written = claim && claim->save(payload, notifications, notificationBase);
            // This session's file holds it now; a failed write leaves it for the next one.
            if (written && !replaces.isEmpty() && claim->path() != replaces)
                QFile::remove(replaces);
            return written;
        },
        [self = QPointer<TessanMainWindow>(this), key, name, replaces](bool written) {
            if (written && self && self->d->recoveryReplaced == replaces)
                self->d->recoveryReplaced.clear();
            if (written)
                qInfo().noquote() << QStringLiteral("[TessanMainWindow] Recovery snapshot written for project") << name
                                  << QStringLiteral("on connection") << key;
            else
                qWarning().noquote() << QStringLiteral("[TessanMainWindow] Recovery snapshot write FAILED for project")
                                     << name << QStringLiteral("on connection") << key;
        },
        [](const QString &) { return false; }, d->recoveryIo);
}

void TessanMainWindow::discardRecoverySnapshot()
{
    d->recoveryDebounce->stop();
    d->recoveryCeiling->stop();
    d->restoredFromRecovery = false;
    d->restoredAtText.clear();
    if (d->recoveryConnectionKey.isEmpty() || d->recoveryProject.isEmpty())
        return;
    // The project's edits are saved or dropped; the notification settings' stay for the next start.
    if (!unsavedNotificationSettings().isEmpty()) {
        writeRecoveryOf(false);
        return;
    }
    d->recoveryHoldsNotifications = false;
    const auto claim = d->recoveryClaim;
    // What a restore came back from goes with the edits it held.
    const QString replaced = std::exchange(d->recoveryReplaced, QString());
    // After any snapshot write still queued, never before it; only this session's own.
    runOffThread<bool>(
        this, "discarding the recovery snapshot",
        [claim, replaced] {
            if (claim && !claim->path().isEmpty())
                QFile::remove(claim->path());
            if (!replaced.isEmpty())
                QFile::remove(replaced);
            return true;
        },
        [](bool) {},
        [](const QString &) { return false; }, d->recoveryIo);
}

void TessanMainWindow::syncPanelsFromDocument()
{
    // The project browser, the module editors and the report editor take their lists from here;
    // the browser is rebuilt only when the project's structure changed.
    const quint64 revision = d->bridge->structureRevision();
    const bool rebuild = !d->panelsSynced || revision != d->panelRevision;
    if (rebuild) {
        d->panelsSynced = true;
        d->panelRevision = revision;
    }
    syncProjectBrowser(rebuild);
    syncNamedQueryEditor();
    syncPipelineEditor();
    syncReportEditor();
}

void TessanMainWindow::onNewProjectRequested()
{
    auto *dialog = new NewProjectDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<NewProjectDialog> guard(dialog);
    d->projectClient->fetchProjectTemplates([guard](bool ok, const QList<home::TemplateEntry> &templates,
                                                    const QString &error) {
        if (!guard)
            return;
        if (ok)
            guard->setTemplates(templates);
        else
            guard->showLoadFailure(tr("Could not load templates: %1").arg(error));
    });
    d->projectClient->fetchProjects([guard](bool ok, const QList<ProjectSummary> &projects, const QString &error) {
        if (!guard)
            return;
        if (!ok) {
            guard->showLoadFailure(tr("Could not load projects: %1").arg(error));
            return;
        }
        QStringList names;
        for (const ProjectSummary &p : projects)
            names << p.name;
        guard->setExistingProjectNames(names);
    });
    connect(dialog, &NewProjectDialog::createRequested, this, [this, guard] {
        if (!guard)
            return;
        const QString name = guard->projectName();
        if (name.isEmpty())
            return;
        guard->setBusy(true);
        QPointer<TessanMainWindow> self(this);
        d->projectClient->createProjectFromTemplate(name, guard->description(), guard->templateId(),
                                                    [self, guard, name](bool ok, const QString &error) {
                                                        // A dialog closed meanwhile leaves the answer to the window:
                                                        // a project made is opened, a failure is said.
                                                        if (!ok) {
                                                            const QString text = tr("Failed to create project: %1").arg(error);
                                                            if (guard)
                                                                guard->showError(text);
                                                            else if (self)
                                                                self->setStatus(text);
                                                            return;
                                                        }
                                                        if (guard)
                                                            guard->accept();
                                                        if (self)
                                                            self->switchProject(name);
                                                    });
    });
    dialog->show();
}

void TessanMainWindow::onOpenProjectRequested()
{
    auto *dialog = new OpenProjectDialog(d->projectName, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<OpenProjectDialog> guard(dialog);
    d->projectClient->fetchProjects([guard](bool ok, const QList<ProjectSummary> &projects, const QString &error) {
        if (!guard)
            return;
        if (ok)
            guard->setProjects(projects);
        else
            guard->showError(tr("Could not load projects: %1").arg(error));
    });
    connect(dialog, &QDialog::accepted, this, [this, guard] {
        if (guard && !guard->selectedProject().isEmpty())
            switchProject(guard->selectedProject());
    });
    dialog->show();
}

} // namespace ostrel::tessan
