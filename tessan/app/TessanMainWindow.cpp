#include "app/TessanMainWindow.h"

#include "app/TessanMainWindowMembers.h"
#include "app/TessanMainWindowScriptState.h"
#include "app/CanvasStepsSavedAtOnce.h"
#include "app/SplashScreen.h"
#include "app/TabStops.h"
#include "app/WindowRules.h"
#include "ondira/OndiraClient.h"
#include "ondira/OndiraContext.h"
#include "bridge/TessanBridge.h"
#include "clients/KestorGitClient.h"
#include "clients/KestorProjectClient.h"
#include "clients/KestorTagClient.h"
#include "model/ComponentJsonReader.h"
#include "model/TessanClipboardManager.h"
#include "notifications/NotificationEditorWidget.h"
#include "palette/ComponentPalette.h"
#include "start/ReauthDialog.h"
#include "ui/views/PageConfigWidget.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/shell/EndSignals.h"
#include "ostrel/shell/WindowGeometry.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/TabBars.h"
#include "ostrel/widgets/ZoomCluster.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QDateTime>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkReply>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QSslConfiguration>
#include <QStackedWidget>
#include <QStatusBar>
#include <QThreadPool>
#include <QTimer>
#include <QToolBar>
#include <QUndoStack>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindowStateChangeEvent>

#include <algorithm>
#include <memory>
#include <utility>

namespace ostrel::tessan {

namespace {

QString environmentOr(const char *name, const QString &fallback)
{
    const QString value = qEnvironmentVariable(name).trimmed();
    return value.isEmpty() ? fallback : value;
}

} // namespace

TessanMainWindow::TessanMainWindow(const QString &accessToken, const KestorConnection &connection,
                                   const QString &projectName, const QString &refreshToken, QWidget *parent)
    : QMainWindow(parent)
    , d(std::make_unique<Members>())
{
    setObjectName(QStringLiteral("tessanMainWindow"));
#ifndef QT_NO_SSL
    // The first socket of the process reads the TLS defaults (tens of milliseconds): a worker
    // reads them while the window is built, so the GUI thread finds them ready.
    QThreadPool::globalInstance()->start([] { QSslConfiguration::defaultConfiguration(); });
#endif
    d->connection = connection;
    d->projectName = projectName;
    d->refreshToken = refreshToken;
    // Without a token of its own the window takes the environment's (unattended starts).
    d->accessToken = accessToken.isEmpty() ? environmentOr("OSTREL_KESTOR_TOKEN", QString()) : accessToken;
    d->capabilities = capabilitiesFromToken(d->accessToken);

    // The central widget and its stack come first, so that every page is made in its place:
    // a built page moved under another parent has all its style rules resolved again.
    auto *central = new QWidget(this);
    d->centralStack = new QStackedWidget(central);
    d->centralStack->setObjectName(QStringLiteral("centralStack"));

    // The canvas: web view and page, theme, frame, tabs and zoom row.
    buildCanvasHost();

    // The central pages: the canvas, then the pages overview, then the module editors.
    d->pageConfigPage = new QScrollArea(d->centralStack);
    d->pageConfigPage->setObjectName(QStringLiteral("pageConfigurationPage"));
    d->pageConfig = new PageConfigWidget(d->pageConfigPage->viewport());
    d->pageConfig->setObjectName(QStringLiteral("pageConfiguration"));
    d->pageConfigPage->setWidget(d->pageConfig);
    placeTabStopAfterContent(d->pageConfigPage);
    d->pageConfigPage->setWidgetResizable(true);
    d->pageConfigPage->setFrameShape(QFrame::NoFrame);
    // Down only: the editor's own form scrolls inside it, and a second sideways bar helps no one.
    d->pageConfigPage->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    buildNamedQueryEditor();
    buildScriptEditor();
    buildAlarmEditors();
    buildReportEditor();
    d->centralStack->addWidget(d->canvasHost);
    d->centralStack->addWidget(d->pageConfigPage);
    for (QWidget *editor : {d->pipelineEditor, d->reportEditor, d->namedQueryEditor, d->scriptEditor,
                            d->notificationEditor})
        if (editor)
            d->centralStack->addWidget(editor);
    d->centralStack->setCurrentWidget(d->pageConfigPage);

    d->rail = new WorkspaceRail(this);
    d->rail->setObjectName(QStringLiteral("workspaceRail"));
    d->breadcrumb = new BreadcrumbBar(central);
    d->breadcrumb->setObjectName(QStringLiteral("breadcrumbBar"));
    connect(d->breadcrumb, &BreadcrumbBar::segmentActivated, this, &TessanMainWindow::onBreadcrumbSegmentActivated);
    auto *centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(0);
    centralLayout->addWidget(d->breadcrumb);
    centralLayout->addWidget(d->centralStack, 1);
    setCentralWidget(central);
    connect(d->rail, &WorkspaceRail::workspaceActivated, this, &TessanMainWindow::activateWorkspace);
    connect(d->rail, &WorkspaceRail::activeWorkspaceChanged, this, &TessanMainWindow::onActiveWorkspaceChanged);
    connect(d->rail, &WorkspaceRail::preferencesRequested, this, &TessanMainWindow::openPreferences);

    // The session keeps the token fresh; the clients take it from there on every request.
    d->session = new KestorSession(this);
    d->session->setToken(d->accessToken, jwtSubject(d->accessToken));
    d->session->setBaseUrl(baseUrl());
    if (!d->refreshToken.isEmpty()) {
        d->session->setRefreshToken(d->refreshToken);
        d->refreshToken.clear();
    }

    // The bridge on the page's channel, in the page's main world.
    d->channel = new QWebChannel(this);
    d->bridge = new TessanBridge(this);
    d->channel->registerObject(QStringLiteral("tessanBridge"), d->bridge);
    d->canvasPage->setWebChannel(d->channel, 0);

    d->recoveryDebounce = new QTimer(this);
    d->recoveryDebounce->setObjectName(QStringLiteral("recoveryDebounceTimer"));
    d->recoveryDebounce->setSingleShot(true);
    d->recoveryDebounce->setInterval(kRecoveryDebounceMs);
    d->recoveryCeiling = new QTimer(this);
    d->recoveryCeiling->setObjectName(QStringLiteral("recoveryCeilingTimer"));
    d->recoveryCeiling->setSingleShot(true);
    d->recoveryCeiling->setInterval(kRecoveryCeilingMs);
    d->recoveryIo = new QThreadPool(this);
    d->recoveryIo->setMaxThreadCount(1);
    registerRecoveryPool(d->recoveryIo, true);
    connect(d->recoveryDebounce, &QTimer::timeout, this, &TessanMainWindow::writeRecoverySnapshot);
    connect(d->recoveryCeiling, &QTimer::timeout, this, &TessanMainWindow::writeRecoverySnapshot);

    d->coordinator = new TessanLoadingCoordinator(this);
    connect(d->coordinator, &TessanLoadingCoordinator::fetchingStarted, this, &TessanMainWindow::loadingFetchingScreens);
    connect(d->coordinator, &TessanLoadingCoordinator::designerReady, this, &TessanMainWindow::designerReady);
    connect(d->coordinator, &TessanLoadingCoordinator::loadingComplete, this, [this] {
        qInfo("[TessanMainWindow] Loading complete");
        showHeldRenderNotice();
        emit loadingComplete();
    });

    wireBridge();
    wirePageConfiguration();
    connect(d->canvasPage, &QWebEnginePage::loadFinished, this, [this] {
        if (d->coordinator->fetching() && d->coordinator->screensReady()) {
            setStatus(tr("Designer loaded (bridge silent — closing splash)."));
            d->coordinator->scheduleCompletion(800);
        }
    });

    d->projectClient = new KestorProjectClient(baseUrl(), d->session, this);
    connect(d->projectClient, &KestorProjectClient::authExpired, this, [this] { reauthenticate(QString()); },
            Qt::QueuedConnection);
    d->gitClient = new git::KestorGitClient(baseUrl(), d->session, this);
    connect(d->gitClient, &git::KestorGitClient::authExpired, this, [this] { reauthenticate(QString()); },
            Qt::QueuedConnection);
    d->clipboard = new TessanClipboardManager(d->bridge, this);
    connect(d->clipboard, &TessanClipboardManager::statusRequested, this, &TessanMainWindow::setStatus);
    connect(d->clipboard, &TessanClipboardManager::filledChanged, this, &TessanMainWindow::updateUndoRedoActions);
    // The copy is what the next keys are for (an arrow moves it, not its original): the canvas selects it.
    connect(d->clipboard, &TessanClipboardManager::pasted, this, [this](const QString &screen, const QString &id) {
        if (!id.isEmpty() && screen == d->currentView)
            postToOpenedView(QStringLiteral("selectComponent"), {{QStringLiteral("id"), id}});
    });
    // A library item's components likewise; the page selects one component by id, so an item of
    // several leaves none selected rather than the keys on what was selected before.
    connect(d->clipboard, &TessanClipboardManager::inserted, this, [this](const QString &screen, const QStringList &ids) {
        if (ids.isEmpty() || screen != d->currentView)
            return;
        if (ids.size() == 1)
            postToOpenedView(QStringLiteral("selectComponent"), {{QStringLiteral("id"), ids.first()}});
        else
            postToOpenedView(QStringLiteral("deselectComponents"), {});
    });
    d->componentJsonReader = new ComponentJsonReader(this);
    connect(d->componentJsonReader, &ComponentJsonReader::componentRead, this, &TessanMainWindow::pasteComponentJsonRead);
    buildAssistantClients();
    wireSession();

    buildToolbars();
    statusBar()->showMessage(tr("Initializing…"));
    d->modeLabel = new QLabel(tr("Mode: WebEngine Host"), this);
    d->modeLabel->setObjectName(QStringLiteral("modeLabel"));
    statusBar()->addPermanentWidget(d->modeLabel);
    buildDockShell();
    connect(d->undoStack, &QUndoStack::indexChanged, this, &TessanMainWindow::followUndoStack);
    buildMenus();
    wireCommands();
    wireNamedQueryEditor();
    wireScriptEditor();
    wireAlarmEditors();
    wireReportEditor();
    wireProjectBrowser();
    wireProblemsPanel();
    syncModeSwitch();
    applyWorkspaceAvailability();

    d->webView->setUrl(QUrl(QStringLiteral("about:blank")));
    applyWindowTitle(QStringLiteral("Ostrel Tessan[*]"));
    restoreWindowState();
    updateSideDocksForWorkspace();

    QTimer::singleShot(0, this, [this] {
        setStatus(tr("Loading project \"%1\"…").arg(kestornet::shownTypedValue(d->projectName)));
        bootstrapFromEnvironment(d->projectName);
    });
}

TessanMainWindow::~TessanMainWindow()
{
    *d->alive = false;
    registerRecoveryPool(d->recoveryIo, false);
    // The process's assistant record must not outlive the client it names.
    if (ondira::ondiraContext().client == d->ondiraClient)
        ondira::ondiraContext() = ondira::OndiraContext{};
    // The members go before Qt deletes the children, and a child going (a stack losing its
    // pages, a dock closing) signals on its way: nothing of that may reach the window now.
    // The central widget (and the canvas page in it) was made before the channel and the
    // bridge, so the page still goes first.
    const QList<QObject *> descendants = findChildren<QObject *>();
    for (QObject *object : descendants)
        object->blockSignals(true);
    // The palette asks the window, which is going, whether a template can go in.
    if (d->palette)
        d->palette->setInsertCheck({});
    // The focus moves as the children go, after the members: the application's signal stays away too.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
}

bool TessanMainWindow::restoredGeometry() const { return d->restoredGeometry; }
KestorSession *TessanMainWindow::session() const { return d->session; }
TessanBridge *TessanMainWindow::bridge() const { return d->bridge; }
QWebEngineView *TessanMainWindow::canvasView() const { return d->webView; }
QString TessanMainWindow::projectName() const { return d->projectName; }
QString TessanMainWindow::accessToken() const { return d->accessToken; }
QString TessanMainWindow::currentViewName() const { return d->currentView; }
QStringList TessanMainWindow::openViews() const { return d->openViews; }
bool TessanMainWindow::restoredFromRecovery() const { return d->restoredFromRecovery; }

QString TessanMainWindow::baseUrl() const
{
    const QString url = d->connection.url.trimmed();
    return url.isEmpty() ? environmentOr("OSTREL_KESTOR_BASE_URL", QStringLiteral("http://localhost:8080")) : url;
}

QString TessanMainWindow::connectionKey() const
{
    return gatewayKey(baseUrl());
}

void TessanMainWindow::setRecoveryDelays(int debounceMs, int ceilingMs)
{
    d->recoveryDebounce->setInterval(debounceMs);
    d->recoveryCeiling->setInterval(ceilingMs);
}

void TessanMainWindow::setStatus(const QString &message)
{
    statusBar()->showMessage(message, kStatusMs);
}

void TessanMainWindow::applyWindowTitle(const QString &title)
{
    d->baseTitle = title;
    setWindowTitle(title);
}

void TessanMainWindow::applyProjectTitle()
{
    applyWindowTitle(d->projectName.isEmpty() ? QStringLiteral("Ostrel Tessan[*]")
                                              : QStringLiteral("Ostrel Tessan — %1[*]").arg(d->projectName));
}

void TessanMainWindow::wireBridge()
{
    TessanBridge *b = d->bridge;
    connect(b, &TessanBridge::statusRequested, this, &TessanMainWindow::setStatus);
    // Any view's upsert carries its size; the breadcrumb shows the open view's, read once stored.
    connect(b, &TessanBridge::rootSizeChanged, this, [this] {
        if (const QSize size = viewRootSize(d->bridge->latestProjectScreens(), d->currentView); size.isValid())
            d->canvasRootSize = size;
        refreshBreadcrumb();
    }, Qt::QueuedConnection);
    connect(b, &TessanBridge::canvasZoomChanged, this, [this](double zoom) {
        if (d->zoomCluster)
            d->zoomCluster->setZoom(zoom);
    });
    connect(b, &TessanBridge::projectScreensFetched, this, &TessanMainWindow::onProjectScreensFetched);
    connect(b, &TessanBridge::projectScreensFetchFailed, this, &TessanMainWindow::onProjectScreensFetchFailed);
    connect(b, &TessanBridge::projectScreensSaved, this, &TessanMainWindow::onProjectScreensSaved);
    connect(b, &TessanBridge::projectScreensSaveFailed, this,
            &TessanMainWindow::onProjectScreensSaveFailed);
    connect(b, &TessanBridge::projectSaveBlockedByGatewayChange, this,
            &TessanMainWindow::onProjectSaveBlockedByGatewayChange);
    connect(b, &TessanBridge::dirtyChanged, this, &QWidget::setWindowModified);
    connect(b, &TessanBridge::hostEvent, this, &TessanMainWindow::onHostEvent);
    connect(b, &TessanBridge::screensModelChanged, this, &TessanMainWindow::onScreensModelChanged);
    connect(b, &TessanBridge::projectTreeChangedOnGateway, this, &TessanMainWindow::onGatewayProjectTreeChanged);
    connect(b, &TessanBridge::projectSavedOnGateway, this, &TessanMainWindow::onGatewayProjectSaved);
    connect(b, &TessanBridge::workspacesChanged, this, [this] {
        if (d->session && !d->lookupBaseUrl.isEmpty())
            d->session->fetchWorkspaces(d->lookupBaseUrl);
    });
    connect(b, &TessanBridge::bindingErrorsChanged, this, [this](const QVariantList &errors) {
        if (errors == d->bindingErrors)
            return;
        d->bindingErrors = errors;
        if (d->problemsTimer)
            d->problemsTimer->start(kProblemsDelayMs);
    });
    connect(b, &TessanBridge::authExpired, this, [this] { reauthenticate(QString()); }, Qt::QueuedConnection);
    connect(b, &TessanBridge::canvasTagTokenRefused, this, &TessanMainWindow::renewRefusedToken);
    connect(b, &TessanBridge::componentSelectionChanged, this, &TessanMainWindow::handleComponentSelectionChanged);
    connect(b, &TessanBridge::componentDeselected, this, &TessanMainWindow::onComponentDeselected);
    connect(b, &TessanBridge::multiSelectionChanged, this, &TessanMainWindow::onMultiSelectionChanged);
    connect(b, &TessanBridge::undoRequested, this, [this] { triggerUndo(false); });
    connect(b, &TessanBridge::redoRequested, this, [this] { triggerUndo(true); });
    // Only for the view shown: a request that crossed a view switch names a view the user has left.
    connect(b, &TessanBridge::deleteComponentRequested, this, [this](const QString &id, const QString &screen) {
        if (screen == d->currentView)
            confirmDeleteComponent(id, screen);
    });
    connect(b, &TessanBridge::clipboardCopyRequested, this, [this](const QString &id, const QString &screen) {
        d->clipboard->copyComponent(id, screen);
    });
    connect(b, &TessanBridge::clipboardCutRequested, this, [this](const QString &id, const QString &screen) {
        if (screen == d->currentView)
            cutComponent(id, screen);
    });
    connect(b, &TessanBridge::clipboardPasteRequested, this, [this](const QString &screen) {
        if (refusedAsInherited(screen))
            return;
        const CanvasStepsSavedAtOnce saved(d->bridge, d->undoStack);
        d->clipboard->paste(screen);
    });
    connect(b, &TessanBridge::clipboardPasteJsonRequested, this, &TessanMainWindow::pasteJson);
    connect(b, &TessanBridge::overrideInheritedScreenRequested, this, &TessanMainWindow::overrideInheritedView);
}

void TessanMainWindow::wireSession()
{
    KestorSession *s = d->session;
    connect(s, &KestorSession::silentRefreshSucceeded, this, [this](const QString &token, const QString &username) {
        // A prompt still up asks for what the refresh just gave: it goes without counting as turned down.
        // One the user is signing in with stays, so that sign-in is applied or its failure shown.
        if (d->reauthDialog && d->reauthDialog->signingIn())
            d->reauthRenewedMeanwhile = true;
        else
            dropReauthPrompt();
        applyAccessToken(token, QString(), true, username);
        setStatus(tr("Session refreshed."));
        fetchAfterRefusedFirstLoad();
        resendSaveRefusedForSignIn();
    });
    connect(s, &KestorSession::silentRefreshFailed, this, [this] {
        reauthenticate(tr("Your Kestor session could not be refreshed automatically. Sign in to continue."));
    });
    connect(s, &KestorSession::expiringSoon, this, [this](qint64 secondsLeft) {
        // The refresh token renews the session before it ends; a refusal of it asks then.
        if (d->session && d->session->refreshesOnItsOwn())
            return;
        const qint64 minutes = (std::max<qint64>(secondsLeft, 0) + 59) / 60;
        setStatus(tr("Session expires in ~%1 min — use Ctrl+S soon or re-sign-in.").arg(minutes));
        reauthenticate(tr("Your Kestor session expires in about %1 minute(s).\nSign in again to avoid interrupting your "
                          "work.")
                           .arg(minutes));
    });
    connect(s, &KestorSession::expired, this,
            [this] { reauthenticate(tr("Your Kestor session has expired. Sign in to continue.")); });
    // The gateway's lists are asked for once here and again only when the gateway announces a change.
    connect(s, &KestorSession::workspacesChanged, this, [this](const WorkspaceAvailability &workspaces) {
        d->workspaces = workspaces;
        applyWorkspaceAvailability();
    });
    d->lookupBaseUrl = baseUrl();
    s->fetchWorkspaces(d->lookupBaseUrl);
    s->fetchScriptingApi(d->lookupBaseUrl);
}

void TessanMainWindow::restoreWindowState()
{
    resize(1440, 900);
    placeDockCorners();
    fitToScreen();
    fitDocksToScreen();
    d->defaultState = saveState(kStateVersion);
    d->restoredGeometry = shell::restoreWindowGeometry(this, QStringLiteral("mainWindow"), kStateVersion);
    // A layout saved by an earlier version brings its corners back with it.
    placeDockCorners();
    if (d->railToolbar)
        d->railToolbar->show();
    if (windowState() & Qt::WindowFullScreen)
        setWindowState(windowState() & ~Qt::WindowFullScreen);
    fitToScreen();
}

void TessanMainWindow::fitToScreen()
{
    // Never larger than the screen it is on: a laptop's is smaller than the default size.
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen || isMaximized() || isFullScreen())
        return;
    const QRect available = screen->availableGeometry();
    const QSize size = this->size().boundedTo(available.size() - (frameGeometry().size() - this->size()));
    if (size != this->size())
        resize(size);
    if (isVisible() && !available.contains(frameGeometry()))
        move(available.topLeft());
}

void TessanMainWindow::placeDockCorners()
{
    // The right column runs down to the status bar and the bottom docks sit beside it: otherwise
    // the chat over the properties and the proposals below them add up to more than a laptop
    // screen's height, and the window grows past it.
    setCorner(Qt::BottomLeftCorner, Qt::BottomDockWidgetArea);
    setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);
}

void TessanMainWindow::fitDocksToScreen()
{
    // On a laptop the side docks start narrower, so the canvas and the editors keep at least
    // 900 px between them; a wide screen keeps their usual widths.
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen || !d->projectDock || !d->propertiesDock)
        return;
    constexpr int kCentre = 900;
    constexpr int kProjectWidth = 250;
    constexpr int kSideWidth = 340;
    const int rail = d->railToolbar ? d->railToolbar->sizeHint().width() : 0;
    const int room = screen->availableGeometry().width() - rail - kCentre - 12;
    if (room >= kProjectWidth + kSideWidth)
        return;
    const int project = std::clamp(room * 45 / 100, 160, kProjectWidth);
    const int side = std::clamp(room - project, 200, kSideWidth);
    d->projectDock->setMinimumWidth(std::min(d->projectDock->minimumWidth(), project));
    d->propertiesDock->setMinimumWidth(std::min(d->propertiesDock->minimumWidth(), side));
    resizeDocks({d->projectDock, d->propertiesDock}, {project, side}, Qt::Horizontal);
    // The window's minimum was taken from the docks' usual widths and would stay until the next
    // layout pass, widening the window restored or fitted before it.
    if (layout())
        layout()->activate();
}

void TessanMainWindow::setFullScreen(bool on)
{
    if (on == isFullScreen())
        return;
    if (on) {
        d->stateBeforeFullScreen = windowState() & ~Qt::WindowFullScreen;
        showFullScreen();
        return;
    }
    if (d->stateBeforeFullScreen & Qt::WindowMaximized) {
        showMaximized();
    } else {
        showNormal();
        fitToScreen();
    }
}

void TessanMainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // A failed opening said once the window is on the screen, so the box stands over it.
    if (!d->openFailedText.isEmpty())
        QTimer::singleShot(0, this, &TessanMainWindow::showOpenFailedNotice);
}

void TessanMainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    // Full screen entered by the window manager is left by F11 too: what it left goes back then.
    const Qt::WindowStates oldState = static_cast<QWindowStateChangeEvent *>(event)->oldState();
    if (!(oldState & Qt::WindowFullScreen) && isFullScreen())
        d->stateBeforeFullScreen = oldState & ~Qt::WindowFullScreen;
    // The window manager's own key or menu can change full screen too; the entry's check follows,
    // or the next F11 would only set the check right and do nothing.
    if (d->fullScreenAction && d->fullScreenAction->isChecked() != isFullScreen()) {
        const QSignalBlocker quiet(d->fullScreenAction);
        d->fullScreenAction->setChecked(isFullScreen());
    }
}

void TessanMainWindow::persistWindowState()
{
    shell::saveWindowGeometry(this, QStringLiteral("mainWindow"), kStateVersion);
}

void TessanMainWindow::closeEvent(QCloseEvent *event)
{
    // Held edits go into the project unsaved: whether they reach the gateway is the answer below.
    holdPendingEdits();
    // Asked once: a second close while the question is up brings it forward and waits for its answer.
    if (d->closeQuestion && !shell::endAskedBySignal()) {
        event->ignore();
        d->closeQuestion->raise();
        d->closeQuestion->activateWindow();
        return;
    }
    // A switch asked about is not one the window goes on with.
    dropSwitchQuestion();
    // The title bar's close button quits, whatever an earlier Close project left pending.
    if (event->spontaneous())
        d->closeToStart = false;
    // Ended by a signal nobody is there to answer: the edits stay in the recovery snapshot, which
    // the next start offers, as when the program is ended before the questions are answered.
    if (shell::endAskedBySignal()) {
        d->closeToStart = false;
        if (d->closeQuestion)
            d->closeQuestion->reject();
        writeRecoverySnapshot();
        acceptClose(event);
        return;
    }
    // The canvas page's last drag or nudge may still be on its way, unseen by the checks below:
    // the close is asked again once the page has sent it. Also after the project's question was
    // answered: an edit the page sends since is one no answer settled.
    if (canvasEditMayBeOnItsWay() || !d->afterCanvasFlush.empty()) {
        event->ignore();
        const quint64 revision = editRevisionNow();
        flushCanvasThen([this, revision](bool) {
            if (editRevisionNow() != revision)
                d->exitConfirmed = false;
            close();
        });
        return;
    }
    // The questions are asked without waiting: the close is refused, and the answer closes again
    // or keeps the window. Asked even after the project's question: a form edited while the
    // project was saved before the close holds edits no answer let go.
    if (askAboutUnsavedForms()) {
        event->ignore();
        return;
    }
    // The notification settings are saved apart from the project: their edits would go with the window.
    auto *notifications = d->notificationEditor ? d->notificationEditor->findChild<NotificationEditorWidget *>() : nullptr;
    // A save of them on its way holds edits the gateway may yet refuse: the close goes on once it
    // took them, and a refusal keeps the window, its reason in the editor.
    // Looked at even after the project's question, as the forms are: the settings stay editable
    // while the project is saved before the close.
    if (notifications && notifications->isSaving()) {
        event->ignore();
        setStatus(tr("Waiting for the notification settings to be saved…"));
        if (!std::exchange(d->closeAwaitsNotificationSave, true))
            connect(
                notifications, &NotificationEditorWidget::saveFinished, this,
                [this](bool ok) {
                    d->closeAwaitsNotificationSave = false;
                    if (ok)
                        QTimer::singleShot(0, this, [this] { close(); });
                    else {
                        d->closeToStart = false;
                        setStatus(tr("The window stayed open: the notification settings were not saved."));
                    }
                },
                Qt::SingleShotConnection);
        return;
    }
    if (notifications && notifications->hasUnsavedChanges() && !notifications->isBusy()) {
        event->ignore();
        const QPointer<NotificationEditorWidget> editor(notifications);
        askOnClose(d->closeToStart ? tr("The notification settings have unsaved changes.\n\nSave them to Kestor "
                                        "before closing the project?")
                                   : tr("The notification settings have unsaved changes.\n\nSave them to Kestor "
                                        "before exiting?"),
                   QStringLiteral("closeNotificationsQuestion"), [this, editor](int answer) {
                       if (!editor) {
                           d->closeToStart = false;
                           return;
                       }
                       switch (answer) {
                       case QMessageBox::Save:
                           // Closing goes on once the gateway holds them; a refused save keeps the window and says why.
                           connect(
                               editor, &NotificationEditorWidget::saveFinished, this,
                               [this](bool ok) {
                                   if (ok)
                                       QTimer::singleShot(0, this, [this] { close(); });
                                   else
                                       d->closeToStart = false;
                               },
                               Qt::SingleShotConnection);
                           editor->save();
                           return;
                       case QMessageBox::Discard:
                           // Asked once: the close goes on to the project's own question.
                           editor->discardChanges();
                           close();
                           return;
                       default:
                           d->closeToStart = false;
                       }
                   });
        return;
    }
    if (!d->exitConfirmed && d->bridge && d->bridge->dirty()) {
        event->ignore();
        askOnClose(d->closeToStart
                       ? tr("The project has unsaved changes.\n\nSave them to Kestor before closing the project?")
                       : tr("The project has unsaved changes.\n\nSave them to Kestor before exiting?"),
                   QStringLiteral("closeProjectQuestion"), [this](int answer) {
                       switch (answer) {
                       case QMessageBox::Save:
                           setStatus(d->closeToStart ? tr("Saving before closing the project…")
                                                     : tr("Saving before exit…"));
                           saveThenClose();
                           return;
                       case QMessageBox::Discard:
                           discardRecoverySnapshot();
                           d->exitConfirmed = true;
                           close();
                           return;
                       default:
                           d->closeToStart = false;
                       }
                   });
        return;
    }
    acceptClose(event);
}

void TessanMainWindow::askOnClose(const QString &text, const QString &objectName, std::function<void(int)> answered)
{
    d->closeQuestion = ui::openMessage(this, QMessageBox::Warning, tr("Unsaved changes"), text, objectName,
                                       QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save,
                                       [this, answered = std::move(answered)](QMessageBox::StandardButton answer) {
                                           // Gone before the answer runs: a close it brings asks again.
                                           d->closeQuestion.clear();
                                           // The signal came while the question was up and closed it
                                           // unanswered: the close it brings keeps the edits for the next start.
                                           if (!shell::endAskedBySignal())
                                               answered(answer);
                                       });
}

void TessanMainWindow::closeProject()
{
    // While the close is asked about, the question's own way out stands.
    if (!d->closeQuestion)
        d->closeToStart = true;
    close();
}

bool TessanMainWindow::closedToStartScreen() const
{
    return d->closeToStart && !isVisible();
}

void TessanMainWindow::acceptClose(QCloseEvent *event)
{
    persistWindowState();
    dropReauthPrompt();
    // Leaving ends the session on the gateway: its refresh chain would otherwise live on for hours.
    // The window closes at once; the shell gives the sign-out a moment before the process ends.
    if (d->session && !d->signOutReply)
        d->signOutReply = d->session->signOut();
    event->accept();
}

bool TessanMainWindow::waitForSignOut(int timeoutMs)
{
    if (!d->signOutReply || d->signOutReply->isFinished())
        return true;
    QEventLoop loop;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    connect(d->signOutReply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(d->signOutReply, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
    return !d->signOutReply || d->signOutReply->isFinished();
}

void TessanMainWindow::reauthenticate(const QString &message)
{
    if (d->reauthDialog || d->signOutReply)
        return;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (message.isEmpty() && d->lastReauthCancel != 0 && now - d->lastReauthCancel < kReauthQuietSeconds) {
        // Asked again so soon after it was turned down: what waits for a sign-in goes as then.
        dropSaveWaitingForSignIn();
        return;
    }
    // An empty reason comes from a refused request; the session's own warnings carry their reason.
    if (message.isEmpty())
        qInfo("[TessanMainWindow] The gateway refused the session; asking to sign in again");
    else
        qInfo().noquote() << "[TessanMainWindow] Asking to sign in again:" << QString(message).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Shown, never waited on: a refused reply's signal brings us here, and the reply, its client or
    // the window itself may go while the prompt is up.
    auto *dialog = new ReauthDialog(baseUrl(), d->session->username(), message, d->session->token(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    d->reauthDialog = dialog;
    d->reauthRenewedMeanwhile = false;
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        if (result == QDialog::Accepted && !dialog->token().isEmpty()) {
            d->lastReauthCancel = 0;
            applyAccessToken(dialog->token(), dialog->refreshToken(), false, dialog->username());
            setStatus(tr("Signed in — session refreshed."));
            fetchAfterRefusedFirstLoad();
            resendSaveRefusedForSignIn();
        } else if (d->reauthRenewedMeanwhile) {
            // Turned down after the session renewed itself: nothing fails for want of this sign-in.
            dropSaveWaitingForSignIn();
            setStatus(tr("Session refreshed."));
        } else {
            // The user gave up on what waited for this sign-in: a later renewal neither saves nor
            // closes or switches for it.
            dropSaveWaitingForSignIn();
            d->lastReauthCancel = QDateTime::currentSecsSinceEpoch();
            setStatus(tr("Re-authentication canceled — Kestor requests will fail until you sign in again (Server ▸ "
                         "Sign in again…)."));
        }
    });
    dialog->open();
}

void TessanMainWindow::dropReauthPrompt()
{
    // The session it would renew ended or renewed itself: its answer has nothing left to act on.
    if (d->reauthDialog) {
        d->reauthDialog->disconnect(this);
        d->reauthDialog->reject();
        d->reauthDialog.clear();
    }
}

void TessanMainWindow::renewRefusedToken()
{
    // A sign-in or refresh that lands before this runs has replaced the refused token, and the
    // sockets sign in again with the new one: renewing once more is a refresh nobody asked for, and
    // it would close the prompt the user may have opened meanwhile.
    QMetaObject::invokeMethod(
        this,
        [this, refused = d->accessToken] {
            if (refused != d->accessToken)
                return;
            if (d->session)
                d->session->requestSilentRefresh();
            else
                reauthenticate(QString());
        },
        Qt::QueuedConnection);
}

void TessanMainWindow::fetchAfterRefusedFirstLoad()
{
    // The first fetch went out with the old token; edits made meanwhile stay, Pull asks about them.
    if (d->firstLoadFailed && !d->bridge->dirty()) {
        d->firstLoadFailed = false;
        d->bridge->fetchProjectScreens();
    }
}

void TessanMainWindow::applyAccessToken(const QString &token, const QString &refreshToken, bool fromSessionRefresh,
                                        const QString &username)
{
    d->accessToken = token;
    if (!fromSessionRefresh && d->session)
        d->session->signIn(token, refreshToken, username.isEmpty() ? jwtSubject(token) : username);
    // Only the token changes: a project chosen while the one before is still loading waits for that
    // load (onProjectLoaded), and pointing the bridge at it now would load or show it half-way.
    d->bridge->configureGateway(baseUrl(), token, heldProjectName(),
                                d->session ? d->session->username() : jwtSubject(token));
    handTokenToNamedQueries(token);
    handTokenToNotifications(token);
    handTokenToReports(token);
    handTokenToAssistant(token, !fromSessionRefresh);
    d->capabilities = capabilitiesFromToken(token);
    applyCapabilities();
}

QString TessanMainWindow::heldProjectName() const
{
    const QString held = d->bridge->activeProjectName();
    return held.isEmpty() ? d->projectName : held;
}

} // namespace ostrel::tessan
