#pragma once
// What the main window holds. Only the window's own source files include this.
#include "app/TessanMainWindowState.h"
#include "app/TessanMainWindow.h"
#include "app/GatewayMemberWrites.h"
#include "app/ProposalDecisionWrites.h"
#include "bridge/TessanBridge.h"

#include "model/ImportTurns.h"
#include "session/KestorSession.h"
#include "session/TokenClaims.h"
#include "tags/PastesReading.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QAction;
class QActionGroup;
class QComboBox;
class QDialog;
class QDockWidget;
class QFrame;
class QInputDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QMessageBox;
class QNetworkReply;
class QScrollArea;
class QStackedWidget;
class QTabBar;
class QThreadPool;
class QTimer;
class QToolBar;
class QToolButton;
class QUndoStack;
class QWebChannel;
class QWebEnginePage;
class QWebEngineView;

namespace ostrel::tessan {

class BreadcrumbBar;
class CanvasInputWatch;
class ReauthDialog;
class ComponentPalette;
class GitDockPanel;
class DiagnosticConsoleDialog;
class GatewayTagRenames;
class KestorProjectClient;
class KestorTagClient;
class LeftDockTabBar;
class PageConfigWidget;
class ProblemsPanel;
class ProjectEditCommand;
class ProjectBrowserPanel;
class ReportRenderClient;
struct ScriptEditorsState;
class TessanBridge;
class TessanClipboardManager;
class ComponentJsonReader;
class TessanLoadingCoordinator;
class UndoKeyRouter;
class WorkspaceRail;
class ZoomCluster;
class OndiraDockPanel;
class ProposalsDockPanel;
namespace ondira {
class AgentClient;
class OndiraClient;
}
namespace proposals {
class KestorProposalClient;
}
namespace ui {
class SegmentedControl;
}
namespace git {
class KestorGitClient;
}

inline const QString kHallixWorkspace = QStringLiteral("hallix");
inline const QString kScriptingWorkspace = QStringLiteral("scripting");

// The three pages a workspace shows: central page, Components page, Properties page.
struct WorkspacePages {
    QWidget *central = nullptr;
    QWidget *components = nullptr;
    QWidget *properties = nullptr;
};

struct TessanMainWindow::Members {
    // What the window was opened with.
    QString accessToken;
    KestorConnection connection;
    QString projectName;
    QString refreshToken;
    CapabilitySet capabilities;

    // Canvas host.
    QWebEngineView *webView = nullptr;
    QWebEnginePage *canvasPage = nullptr;
    QWidget *canvasFrame = nullptr;
    QScrollArea *canvasScroll = nullptr;
    QTabBar *viewTabs = nullptr;
    QFrame *tabSeparator = nullptr;
    QWidget *zoomRow = nullptr;
    ZoomCluster *zoomCluster = nullptr;
    QWidget *canvasHost = nullptr;
    QLabel *modeLabel = nullptr;

    // Central pages. The module editors (pipelines, reports, named queries,
    // scripts, notifications) plug in here; a missing editor leaves its workspace out.
    QStackedWidget *centralStack = nullptr;
    PageConfigWidget *pageConfig = nullptr;
    QScrollArea *pageConfigPage = nullptr; // scrolls the editor on small screens
    QWidget *pipelineEditor = nullptr;
    QWidget *reportEditor = nullptr;
    QWidget *namedQueryEditor = nullptr;
    QWidget *scriptEditor = nullptr;
    QWidget *notificationEditor = nullptr;
    // The report editor's render client, and the project's "reporting" as last shown in it or written from it.
    ReportRenderClient *reportRenderClient = nullptr;
    QJsonValue reportingInDocument;
    bool reportingFed = false;
    WorkspaceRail *rail = nullptr;
    BreadcrumbBar *breadcrumb = nullptr;

    // Gateway side.
    QWebChannel *channel = nullptr;
    TessanBridge *bridge = nullptr;
    KestorSession *session = nullptr;
    TessanLoadingCoordinator *coordinator = nullptr;
    KestorProjectClient *projectClient = nullptr;
    QPointer<KestorTagClient> tagClient;
    // Undo and redo of tag renames, made on the gateway one after the other.
    GatewayTagRenames *tagRenames = nullptr;
    git::KestorGitClient *gitClient = nullptr;
    TessanClipboardManager *clipboard = nullptr;
    ComponentJsonReader *componentJsonReader = nullptr;
    QString lookupBaseUrl;
    WorkspaceAvailability workspaces;

    // Docks and their pages. The views' history (canvas, page configuration, reports); the
    // scripting page keeps its own, as do the named-query, notification and pipeline editors.
    QUndoStack *undoStack = nullptr;
    // The step that added a linked view, while the canvas page has yet to place its embed in
    // `screen`: that canvas edit belongs to the same step. Any other move of the stack ends it.
    // Without a step (the view was there already) the embed is a step of its own, saved at once.
    struct {
        ProjectEditCommand *step = nullptr;
        QString screen;
        QString view;
    } linkedViewInsert;
    QUndoStack *scriptUndoStack = nullptr;
    QToolBar *railToolbar = nullptr;
    QDockWidget *projectDock = nullptr;
    QDockWidget *componentsDock = nullptr;
    QDockWidget *propertiesDock = nullptr;
    QDockWidget *sourceControlDock = nullptr;
    GitDockPanel *gitPanel = nullptr;
    QDockWidget *proposalsDock = nullptr;
    QDockWidget *assistantDock = nullptr;
    ondira::OndiraClient *ondiraClient = nullptr;
    ondira::AgentClient *agentClient = nullptr;
    // What the AI editors send through: the agent client, its project writes taken in by the bridge.
    std::unique_ptr<GatewayMemberWrites> editorApi;
    // The gateway's agents as last listed.
    QJsonArray ondiraAgents;
    // The gateway's user tools as last listed.
    QJsonArray ondiraUserTools;
    // What waits on the next agent or user-tool list.
    std::vector<std::function<void(const QString &error)>> agentListWaiters;
    std::vector<std::function<void(const QString &error)>> userToolListWaiters;
    proposals::KestorProposalClient *proposalClient = nullptr;
    // What the proposals dock decides through: the proposal client, its applied changes taken in by the bridge.
    std::unique_ptr<ProposalDecisionWrites> proposalDecisions;
    OndiraDockPanel *ondiraPanel = nullptr;
    ProposalsDockPanel *proposalsPanel = nullptr;
    LeftDockTabBar *leftTabs = nullptr;
    QStackedWidget *leftStack = nullptr;
    QHash<QString, QWidget *> leftPages;
    QHash<QString, QString> lastLeftTab;
    QStackedWidget *componentsStack = nullptr;
    QStackedWidget *propertiesStack = nullptr;
    PropertyEditor *inspector = nullptr;
    ComponentPalette *palette = nullptr;
    int paletteFetch = 0; // replies of an older template fetch are dropped
    TagBrowserPanel *tagBrowser = nullptr;
    ProjectBrowserPanel *projectBrowser = nullptr;
    ProblemsPanel *problemsPanel = nullptr;
    QObject *propertyBindings = nullptr; // the inspector's binding editor, a child of the window
    QHash<QString, WorkspacePages> workspacePages;
    QTimer *pipelineSaveTimer = nullptr;
    QTimer *namedQuerySaveTimer = nullptr;
    QTimer *problemsTimer = nullptr;

    // Menus.
    QMenu *editMenu = nullptr;
    QMenu *recentMenu = nullptr;
    QAction *undoAction = nullptr;
    QAction *redoAction = nullptr;
    QAction *cutAction = nullptr;
    QAction *copyAction = nullptr;
    QAction *pasteAction = nullptr;
    QAction *duplicateAction = nullptr;
    QAction *deleteAction = nullptr;
    QAction *selectAllAction = nullptr;
    QAction *deselectAction = nullptr;
    QList<QAction *> arrangeActions;
    QAction *groupAction = nullptr; // one of arrangeActions
    QList<QAction *> canvasOnlyItems;
    // Where the focus was when the menu bar took it from the keyboard, and whether the edit
    // commands could reach the shown page's canvas or graph, a text field had the keys, and the
    // Properties dock or another side dock had them beside the canvas, the last time that was weighed.
    QPointer<QWidget> focusBeforeMenuBar;
    bool editKeysReachable = true;
    bool editKeysInTextField = false;
    bool editKeysInProperties = false;
    bool editKeysInDock = false;
    QAction *themeDaylight = nullptr;
    QAction *themeNight = nullptr;
    QAction *fullScreenAction = nullptr;
    UndoKeyRouter *undoRouter = nullptr;
    // Menu commands whose work comes with other parts of the designer: built disabled,
    // found here by object name and enabled by the code that handles them.
    QHash<QString, QAction *> commandActions;
    QPointer<DiagnosticConsoleDialog> console;

    // The "Designer" toolbar.
    QToolBar *designerToolbar = nullptr;
    ui::SegmentedControl *modeSwitch = nullptr;
    QAction *previewAction = nullptr;
    QAction *interactionAction = nullptr;
    QComboBox *roleChooser = nullptr;
    QAction *roleChooserAction = nullptr;
    QList<QAction *> alignActions;
    QHash<QString, QList<QAction *>> toolbarActionsByWorkspace;
    QActionGroup *canvasTools = nullptr;
    QAction *selectTool = nullptr;
    QAction *pipeEditTool = nullptr;
    QAction *pipeMoveTool = nullptr;
    // Set while the window itself puts the selection tool back; its toggle then tells no one.
    bool selectToolQuiet = false;
    QToolButton *pipeKindButton = nullptr;
    QAction *pipeKindAction = nullptr;
    // The toolbar's drop-down menus; the menu bar lists the same actions.
    QMenu *pipeKindMenu = nullptr;
    QMenu *newScriptMenu = nullptr;
    QLineEdit *projectSearch = nullptr;
    bool rolesRequested = false;
    int lastDistributeSpacing = 10;

    // Window state. False from the window's destructor on: the page's late answers do nothing.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    QSize canvasRootSize{1920, 1080};
    bool exitConfirmed = false;
    bool closeToStart = false;
    // A close waits for the notification settings' save on its way.
    bool closeAwaitsNotificationSave = false;
    // A close waits for an agent or MCP tool form's save on its way.
    bool closeAwaitsFormSave = false;
    // The canvas page's edits still on their way through the channel. Input that reached the page
    // since its last flush answer may have made one: a save or a close then takes the project only
    // once the page has answered a flush sent after it, or its deadline passed. Without such input
    // both go on within the call.
    bool canvasPageReady = false;
    CanvasInputWatch *canvasInputs = nullptr;
    quint64 canvasInputsFlushed = 0;
    quint64 canvasFlushToken = 0;
    quint64 canvasInputsAtFlush = 0;
    QTimer *canvasFlushDeadline = nullptr;
    std::vector<std::function<void(bool missed)>> afterCanvasFlush;
    bool canvasFlushMissed = false;
    Qt::WindowStates stateBeforeFullScreen;
    bool restoredGeometry = false;
    QByteArray defaultState;
    QString baseTitle;
    QStringList openViews;
    QString currentView;
    // Counted up each time a project is opened and each time a view's tab opens or takes a new
    // name: work that comes back later finds out whether what it was for is still there.
    quint64 projectOpenings = 0;
    quint64 viewOpenings = 0;
    // Resource pastes being read: the same one pressed again would only hold another copy of the clipboard.
    // The same resource paste pressed again while it is read adds nothing.
    PastesReading resourcePastesReading;
    // Imports ask one at a time, the tag browser's among them.
    std::shared_ptr<ImportTurns> importTurns = std::make_shared<ImportTurns>();
    QHash<QString, quint64> viewOpeningOf; // of the views in openViews
    // Told of each view the designer renames (old name, new name): a choice of views made in a
    // dialog open meanwhile follows its views.
    QHash<quint64, std::function<void(const QString &, const QString &)>> viewRenameFollowers;
    quint64 viewRenameFollowerSerial = 0;
    // The page still shows the view left while its picture is taken: messages meant for the
    // view opened meanwhile wait until it has been sent.
    int viewSwitchesPending = 0;
    quint64 viewSwitchRound = 0; // moves on when the page goes away: the switches waiting then are dropped
    QList<std::pair<QString, QVariantMap>> afterViewSwitch;
    QString selectedComponentId;
    bool multiSelection = false;
    QStringList multiSelectionIds; // in the canvas's order, while multiSelection

    // Sync state of the project road.
    QString recoveryConnectionKey;
    QString recoveryProject;
    bool recoveryCheckPending = false;
    bool restoredFromRecovery = false;
    QString restoredAtText;
    bool pullInProgress = false;
    // The project's first fetch failed and nothing has loaded since: a sign-in fetches it.
    bool firstLoadFailed = false;
    // The project opened in place of another, until its fetch answers (or, after a refused token, the
    // sign-in's fetch does); the box saying it could not be opened.
    QString openingUnloaded;
    QPointer<QMessageBox> openFailedBox;
    // Its text, while the window is not shown yet (a start shows it only once the canvas is ready).
    QString openFailedText;
    // This project session's own snapshot file, held from the first job of the session on the
    // recovery pool; the snapshots of designers beside it and those reloads kept are never it.
    std::shared_ptr<CrashRecoveryStore::SessionClaim> recoveryClaim;
    bool reloadKeptEdits = false;
    QTimer *recoveryDebounce = nullptr;
    QTimer *recoveryCeiling = nullptr;
    // One thread, so snapshot writes and discards reach the disk in the order asked.
    QThreadPool *recoveryIo = nullptr;
    // The last snapshot asked for holds notification settings' edits.
    bool recoveryHoldsNotifications = false;
    // A snapshot an earlier run left, restored and still on disk until this session's own
    // snapshot holds what came back from it, or the edits are saved or dropped.
    QString recoveryReplaced;
    quint64 panelRevision = 0;
    bool panelsSynced = false;
    QVariantList bindingErrors;

    // What runs once the save in flight (and any edit after it) reached the gateway.
    enum class AfterSave { None, Close, Switch };
    AfterSave afterSave = AfterSave::None;
    QString afterSaveProject;
    // The pending step of a save the gateway-change guard refused; "Save anyway" resumes it.
    AfterSave blockedAfterSave = AfterSave::None;
    QString blockedAfterSaveProject;
    // The project whose save the gateway refused for want of a valid sign-in; sent again, with
    // its pending step, once the session is renewed. Empty when none waits.
    QString saveWaitingForSignIn;
    // The close or switch that save was asked with, kept apart from the other refusals' steps:
    // only that resend takes it up, and it goes with the wait when the sign-in is turned down.
    AfterSave signInAfterSave = AfterSave::None;
    QString signInAfterSaveProject;
    // The box telling of the last failed save, while it is up.
    QPointer<QMessageBox> saveFailedBox;
    // The boxes telling of a failed pull and of the update check's answer, while up.
    QPointer<QMessageBox> pullFailedBox;
    // The box telling of a failed "Reload from gateway", apart from the pull's: one up does not
    // take over the other.
    QPointer<QMessageBox> reloadFailedBox;
    // The opening's question about a snapshot of unsaved edits, while it is up.
    QPointer<QMessageBox> recoveryQuestion;
    // The switch's "Unsaved changes" question while it is up, and the project it would switch to.
    QPointer<QMessageBox> switchQuestion;
    QString switchQuestionProject;
    // The close's "Unsaved changes" question (the notification settings' or the project's) while it is up.
    QPointer<QMessageBox> closeQuestion;
    // Find/Replace Bindings while it is up: it belongs to the project it was opened in.
    QPointer<QDialog> findReplaceDialog;
    QPointer<QMessageBox> updateCheckBox;
    // The About box and the notice that the manual needs a gateway, while up.
    QPointer<QMessageBox> aboutBox;
    QPointer<QMessageBox> documentationBox;
    // Before a render: the box naming the pictures the gateway refused, and the one telling
    // that the report could not be saved, while up.
    QPointer<QMessageBox> refusedAssetsBox;
    QPointer<QMessageBox> renderSaveFailedBox;
    // Renders waiting for their save's answer: each belongs to the project it was asked in. The
    // context holds the wait's connections; `answered` once the save's answer decided.
    struct RenderWait {
        QPointer<QObject> context;
        std::shared_ptr<bool> answered;
    };
    QList<RenderWait> renderWaits;
    // A render dropped for another project's opening, still to be told; and the opening whose
    // loading the coordinator runs, so the notice waits for the last opening's to end.
    bool renderDroppedNotice = false;
    quint64 loadingOpening = 0;
    // The notice that a render needs an open report or a gateway, while up.
    QPointer<QMessageBox> renderNoticeBox;
    // The gateway-change question while it is up, and the step its "Save anyway" resumes.
    QPointer<QMessageBox> gatewayChangeBox;
    // The change the question names now.
    GatewayChange gatewayChangeShown;
    AfterSave gatewayChangeAfterSave = AfterSave::None;
    QString gatewayChangeAfterSaveProject;
    // The question before a component is deleted, while it is up.
    QPointer<QMessageBox> deleteComponentBox;
    // The notice that the clipboard's text could not be pasted as a component, while it is up.
    QPointer<QMessageBox> pasteJsonBox;
    // The question before an inherited view is overridden, and the notice that it could not be, while up.
    QPointer<QMessageBox> overrideViewBox;
    QPointer<QMessageBox> overrideFailedBox;
    // The question before an override is reverted, while it is up.
    QPointer<QMessageBox> revertViewBox;
    // The name asked for a component or view saved to the library, while it is asked.
    QPointer<QInputDialog> saveToLibraryDialog;
    QPointer<QInputDialog> ondiraChoiceDialog;

    // Signing in again, and out on leaving.
    QPointer<QNetworkReply> signOutReply;
    // The sign-in prompt while it is up: refusals meanwhile ask no second time.
    QPointer<ReauthDialog> reauthDialog;
    // The session renewed itself while the user's sign-in in the prompt was under way.
    bool reauthRenewedMeanwhile = false;
    qint64 lastReauthCancel = 0;

    // Commands (TessanMainWindowState.h).
    std::unique_ptr<CommandState> commands = std::make_unique<CommandState>();
    // The script and named-query editors (TessanMainWindowScriptState.h).
    std::unique_ptr<ScriptEditorsState> scriptEditors;
};

// A window's recovery pool while the window lives, for TessanMainWindow::finishRecoveryWrites.
void registerRecoveryPool(QThreadPool *pool, bool alive);

} // namespace ostrel::tessan
