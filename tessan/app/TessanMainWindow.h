#pragma once
// The designer's main window: the canvas page and the editors of the project's
// other resources, the docks, menus and toolbar, and the project's road to and
// from the gateway (fetch, save, pull, crash recovery) with the session around it.
// The members live in TessanMainWindowMembers.h (what the commands keep between
// calls in TessanMainWindowState.h, the script and named-query editors' in
// TessanMainWindowScriptState.h); the code is split by concern, one file each:
//   TessanMainWindow.cpp               construction, geometry, close and the session
//   TessanMainWindowAssistant.cpp      the Ondira chat and proposals docks and their clients
//   TessanMainWindowAlarms.cpp         the alarm pipeline and notification settings editors
//   TessanMainWindowBindings.cpp       the tag browser, the binding manager, tag find-and-replace
//   TessanMainWindowCanvas.cpp         the canvas page, its theme and the view tabs
//   TessanMainWindowCommands.cpp       menu entries and bridge requests meeting the commands
//   TessanMainWindowDocks.cpp          the dock shell and the workspace pages
//   TessanMainWindowExport.cpp         views and resources written to JSON files
//   TessanMainWindowHelp.cpp           About, the manual, update notices
//   TessanMainWindowImport.cpp         views and resources read from JSON
//   TessanMainWindowInspector.cpp      inspector edits written into the project
//   TessanMainWindowLibrary.cpp        the component library and JSON on the clipboard
//   TessanMainWindowMenus.cpp          the menu bar, shortcuts and enable rules
//   TessanMainWindowNamedQueries.cpp   the named-query editor, its delayed save and runs
//   TessanMainWindowPages.cpp          the page configuration editor
//   TessanMainWindowPalette.cpp        the component palette and its templates
//   TessanMainWindowProblems.cpp       the problems run
//   TessanMainWindowProject.cpp        opening, saving, pulling and crash recovery
//   TessanMainWindowProjectSettings.cpp style classes, brand kit, kiosk settings, documents
//   TessanMainWindowReports.cpp        the report editor, its save and the render commands
//   TessanMainWindowScripts.cpp        new project and event scripts, triggers
//   TessanMainWindowScriptEditor.cpp   the script editor's page, completion feeds, external editing
//   TessanMainWindowSelection.cpp      the canvas selection and the commands on it
//   TessanMainWindowSourceControl.cpp  the Source Control dock
//   TessanMainWindowTemplates.cpp      screen and project templates
//   TessanMainWindowToolbar.cpp        the Designer toolbar
//   TessanMainWindowViewChanges.cpp    renaming, deleting, overriding and reverting views
//   TessanMainWindowViews.cpp          new views and pages, copies, outside selection
//   TessanMainWindowWorkspaces.cpp     workspaces, breadcrumb, capabilities
#include "session/KestorConnectionStore.h"

#include <QByteArray>
#include <QMainWindow>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class PropertyEditor;
class QDateTime;
class QImage;
class QUndoStack;
class QJsonArray;
class QMenu;
class QJsonObject;
class QUrl;
class QWebEngineView;

namespace ostrel::tessan {

class ComponentPalette;
struct ComponentJsonRead;
struct ComponentPasteTarget;
class KestorSession;
class ProblemsValidation;
namespace palettetemplate {
struct Entry;
}
class ProblemsPanel;
class ProjectBrowserPanel;
class ProjectEditCommand;
class SaveSelectionTemplateDialog;
class IPropertyBindings;
class TagBrowserPanel;
struct GatewayChange;
class TessanBridge;
enum class OstrelTheme : int;
struct WorkspaceAvailability;

class TessanMainWindow : public QMainWindow
{
    Q_OBJECT
public:
    static constexpr int kStateVersion = 6;
    static constexpr int kStatusMs = 5000;
    static constexpr int kRecoveryDebounceMs = 20000;
    static constexpr int kRecoveryCeilingMs = 120000;
    static constexpr int kModuleSaveDelayMs = 750;
    static constexpr int kProblemsDelayMs = 400;
    static constexpr int kReauthQuietSeconds = 30;

    TessanMainWindow(const QString &accessToken, const KestorConnection &connection, const QString &projectName,
                     const QString &refreshToken, QWidget *parent = nullptr);
    ~TessanMainWindow() override;

    // What the shell and the window's tests read.
    bool restoredGeometry() const;
    KestorSession *session() const;
    TessanBridge *bridge() const;
    QWebEngineView *canvasView() const;
    QString projectName() const;
    QString baseUrl() const;
    QString accessToken() const;
    QString currentViewName() const;
    QStringList openViews() const;
    QString connectionKey() const;
    bool restoredFromRecovery() const;
    // Once closed: waits (at most timeoutMs) for the gateway to confirm the sign-out sent on close.
    bool waitForSignOut(int timeoutMs);
    // True once the window was closed by Close project: the shell shows the start screen again.
    bool closedToStartScreen() const;
    // Recovery timers' delays (tests drive them instead of waiting 20 s).
    void setRecoveryDelays(int debounceMs, int ceilingMs);

    // The project road.
    void bootstrapFromEnvironment(const QString &projectName);
    void loadAndOpenProject(const QString &name);
    // Once the canvas page's last edit is in (or its flush is given up on), asks about unsaved
    // edits and opens the project. `answered` hears once whether the switch goes ahead: within
    // the call when the page had nothing on its way.
    void switchProject(const QString &name, std::function<void(bool switched)> answered = {});
    void pullProject();
    void saveProject();
    // Leaves the project as closing the window does, then back to the start screen.
    void closeProject();
    void saveAll();
    void writeRecoverySnapshot();
    void discardRecoverySnapshot();
    // Waits, at most timeoutMs in all, for the recovery snapshot writes of every window still open
    // (an end that skips the windows' own end); false when some are not done by then.
    static bool finishRecoveryWrites(int timeoutMs);

    // Session.
    void reauthenticate(const QString &message);
    void dropReauthPrompt();
    // A live tag socket's token was refused: a silent refresh, else the sign-in prompt, once the
    // socket's handler has returned, so no prompt runs inside it.
    void renewRefusedToken();
    // After a new token: fetches the project when the first load was refused and nothing was edited since.
    void fetchAfterRefusedFirstLoad();
    // After a new token: sends again a save the old one was refused for, when its project is still open.
    void resendSaveRefusedForSignIn();
    // The sign-in was turned down (or not asked for so soon after), the project it was for is gone,
    // or a save or fetch since has replaced what it held: that save and its step go.
    void dropSaveWaitingForSignIn();
    void applyAccessToken(const QString &token, const QString &refreshToken, bool fromSessionRefresh,
                          const QString &username = QString());

    // Canvas and views.
    void loadDesignerPage();
    // False, with a word in the status bar, for a view the open project neither has nor inherits.
    bool openScreen(const QString &name);
    void showPageConfiguration();
    // A picture of the open view's surface for the page configuration; `then` runs once it is taken.
    void captureThumbnail(std::function<void()> then = {});
    // Posts to the page once it shows the view just opened (at once when no switch is under way).
    void postToOpenedView(const QString &type, const QVariantMap &payload);
    bool currentViewIsCoordinate() const;
    void editViewProperties(const QString &name);
    // What the view properties dialog hands back, as one undo step.
    void applyViewProperties(const QString &name, const QString &wantedName, const QVariantMap &popupDefaults);
    // From the project browser the rename is saved at once, as its other edits are.
    bool renameView(const QString &oldName, const QString &newName, bool saveAtOnce = false);
    void deleteView(const QString &name);
    bool removeView(const QString &name);
    void overrideInheritedView(const QString &name);
    void revertInheritedView(const QString &name);
    void insertLibraryItem(const QString &id);
    void insertScreenTemplate();

    // Canvas commands.
    void arrangeSelection(const QString &op);
    void groupSelection();
    void ungroupSelection();
    void pushPreviewSecurity();
    void pushCanvasGridSettings();
    void setPipeToolsEnabled(bool enabled);
    void setAlignActionsEnabled(bool enabled);
    void sendCanvasZoom(const QString &op);
    void pasteJson(const QString &screenName);
    void selectAll();
    void deselectAll();
    void confirmDeleteComponent(const QString &componentId, const QString &viewName);
    bool removeComponent(const QString &componentId, const QString &viewName);
    // Copies the component to the designer's clipboard and removes it, as one step named a cut.
    void cutComponent(const QString &componentId, const QString &viewName);
    void updateUndoRedoActions();
    // The tag picker over `over` (the window when null), not waited for; `picked` gets the chosen
    // path once it closes with OK, and never once `over` has gone.
    void pickTagPath(const QString &initial, QWidget *over, std::function<void(const QString &path)> picked);

    // Workspaces and docks.
    void activateWorkspace(const QString &id);
    void showLeftDockTab(const QString &key);
    void refreshBreadcrumb();
    void applyWorkspaceAvailability();
    QJsonObject assistantContext() const;

    void rememberRecentProject(const QString &key, const QString &name);

    // Commands (TessanMainWindow<Concern>.cpp). Those a panel or dialog of the designer's
    // other parts will call are public so that those parts (and tests) reach them.
    // Views, pages and the canvas selection (TessanMainWindowViews.cpp).
    void onNewScreenRequested(const QString &folderPath = QString());
    void createPage();
    void promptDuplicateView(const QString &name);
    QVariantMap findComponentInView(const QString &componentId, const QString &viewName) const;
    void selectComponentInView(const QString &componentId, const QString &viewName);
    void jumpToComponent(const QString &componentId, const QString &viewName);
    void deepSelectComponent(const QString &componentId, const QString &viewName);
    void addComponentOfType(int type);
    void requestUdtTemplate(const QString &udtType, const QString &instancePath);
    void changeComponentType(const QString &componentId, const QString &type);
    // A tag (or a folder of tags) renamed in the tag browser: the project's references follow.
    void onTagRenamed(const QString &oldPath, const QString &newPath);
    void onTagPrefixRenamed(const QString &oldPrefix, const QString &newPrefix, bool instance);
    // A tag or folder deleted in the tag browser: the open project's own definitions of it go too.
    void onTagDeleted(const QString &path);
    QString selectedComponentId() const;
    // Inspector write-back (TessanMainWindowInspector.cpp).
    void onComponentJsonUpdateRequested(const QVariantMap &component);
    void onMultiComponentJsonUpdateRequested(const QVariantList &components);
    void onPagePropsUpdateRequested(const QString &viewName, const QVariantMap &rootProperties, const QVariantMap &custom,
                                    const QVariantMap &params);
    void onScreenSelected(const QString &viewName);
    bool pagePropertiesShown() const;
    PropertyEditor *propertyInspector() const;
    // The tag browser and the binding editors (TessanMainWindowBindings.cpp).
    TagBrowserPanel *tagBrowserPanel() const;
    void openFindReplaceBindings();
    // Library and clipboard (TessanMainWindowLibrary.cpp).
    void saveComponentToLibrary(const QString &componentId);
    void addViewToLibrary(const QString &viewName);
    void copyComponentJson(const QString &componentId, const QString &viewName);
    void copyResourceJson(int kind, const QString &name);
    void flushPendingEdits(int kind);
    // Puts the edits editors still hold into the project, unsaved, so that a reload asks about them.
    // stillTyping: called on an event from elsewhere, so a half-typed text stays as typed.
    void holdPendingEdits(bool stillTyping = false);
    // Import and export (TessanMainWindowImport.cpp, TessanMainWindowExport.cpp).
    void importResources(int kind, bool fromFile);
    void importScreensFromJson();
    void importScreensFromFile(const QString &path);
    void exportScreenJson(const QString &name);
    void exportScreensJson();
    void exportResourcesJson(int kind, const QStringList &names);
    // Problems (TessanMainWindowProblems.cpp).
    void runProblemsValidation();
    ProblemsValidation *problemsValidation() const;
    // The project browser and the problems panel (TessanMainWindowBrowser.cpp).
    ProjectBrowserPanel *projectBrowser() const;
    ProblemsPanel *problemsPanel() const;
    // Templates (TessanMainWindowTemplates.cpp): what the template dialogs ask of the window.
    void insertScreenFromTemplate(QObject *requester, const QString &templateId,
                                  const QMap<QString, QString> &placeholderValues, const QString &route,
                                  std::function<void(const QString &)> showError, std::function<void()> inserted,
                                  std::function<void(const QStringList &)> askFor = {});
    bool canSaveProjectAsTemplate();
    void saveProjectAsTemplate();
    void saveProjectTemplate(QObject *requester, const QVariantMap &pageModel, const QString &name,
                             const QString &description, const QStringList &layouts, const QByteArray &thumbnailPng,
                             bool overwrite, std::function<void(const QString &)> showError,
                             std::function<void(const QString &)> askOverwrite, std::function<void()> saved);
    // Project settings (TessanMainWindowProjectSettings.cpp).
    // `renamed`: the script this name is for, whose own name does not count.
    QString projectScriptNameProblem(const QString &name, const QString &renamed = QString()) const;
    // The same for a new gateway script (an event or node script): a name another holds is taken.
    QString scriptNameProblemOnGateway(const QString &name) const;
    QString styleClassToPreselect() const;
    void applyStyleClasses(const QVariantMap &styleClasses);
    // What the brand kit dialog hands back: its kit, whether it showed the project's own kit
    // (not an inherited one), whether the user changed anything, a logo file picked in it, and
    // what it opened with (brandKitFields; empty: what the project holds at the call). Only what
    // differs from that is laid on what the project holds when the kit is stored.
    void applyBrandKit(const QVariantMap &kit, bool showedOwnKit, bool changed, const QString &designLanguage,
                       const QString &onScreenKeyboard, const QString &pickedLogoFile, const QVariantMap &opened = {});
    // What the project settings dialog hands back, with the object it opened with: only what
    // differs from that is laid on the object the project uses when the settings are stored.
    void applyKioskSettings(const QVariantMap &settings, bool changed, const QVariantMap &opened);
    // The Edit menu's project dialogs: each opens on the project, stores what OK gives and saves.
    void editStyleClasses();
    void editBrandKit();
    void editProjectSettings();
    // The palette (TessanMainWindowPalette.cpp).
    ComponentPalette *componentPalette() const;
    void refreshPaletteTemplates();
    void insertPaletteTemplate(const QString &scopeKey, const QString &id, bool linked);
    // A template's document into the project: asks for its placeholders first when it has any
    // (TessanMainWindowTemplateCommands.cpp).
    void insertTemplateDocument(const palettetemplate::Entry &entry, const QJsonObject &document, bool linked);
    void deletePaletteTemplate(const QString &scopeKey, const QString &id);
    // Components saved as a palette template, in the project or the company library
    // (TessanMainWindowTemplateCommands.cpp).
    void saveScreenAsTemplate(const QString &screenName);
    void saveSelectionAsTemplate(const QStringList &componentIds);
    // The open view's selection, as the menu's entry takes it.
    void saveCurrentSelectionAsTemplate();
    void openSaveTemplateDialog(const QJsonArray &components, const QString &defaultName);
    // What the dialog's Save asks; reports back into the dialog while it is open.
    void saveTemplateFromDialog(SaveSelectionTemplateDialog *dialog, bool overwrite);
    // The insert and save template dialogs of the project going: closed without a question, as
    // what they hold belongs to that project.
    void closeTemplateDialogs();
    void addDocuments();
    // Copies the files into the project's asset folder off the GUI thread, then uploads them.
    void uploadDocuments(const QStringList &files);
    // Scripts (TessanMainWindowScripts.cpp): what the script dialogs ask of the window.
    bool createProjectScript(const QString &name);
    bool createEventScript(const QString &type, const QString &name, bool graph, const QString &triggerTag,
                           int intervalSeconds);
    // True when the change was made and sent to be saved; without saveNow it stays in the project unsaved,
    // and a save refused on the spot leaves it there too, its reason in the status bar.
    bool setScriptTrigger(const QString &name, const QString &triggerTag, int intervalSeconds, bool saveNow = true);
    // The script editor (TessanMainWindowScriptEditor.cpp); the project browser opens, renames and deletes here.
    void openScript(bool isProject, const QString &name);
    void openScriptExternally(bool isProject, const QString &name);
    bool renameScriptResource(bool isProject, const QString &oldName, const QString &newName);
    void deleteScriptResource(bool isProject, const QString &name);
    // A rename (to renamedTo) or delete step of a script undone or redone: the editor and the
    // outside editor's watch follow what the project now holds.
    void followReplayedScriptStep(bool isProject, const QString &name, const QString &renamedTo = QString());
    void newEventScriptCommand(const QString &type);
    void newProjectScriptCommand();
    // Named queries (TessanMainWindowNamedQueries.cpp).
    void openNamedQueryEditor(const QString &name);
    void loadNamedQueries();
    void saveNamedQueries();
    // Alarm pipelines and notification settings (TessanMainWindowAlarms.cpp).
    void openPipeline(const QString &name);
    // The gateway's escalation policies for the pipeline editor's notification nodes, at most every 15 s.
    void refreshNotificationProfiles();
    // Help (TessanMainWindowHelp.cpp).
    void checkForUpdates();
    void showAbout();
    void openDocumentation();
    void saveReportingThen(std::function<void()> continuation);
    // Reports (TessanMainWindowReports.cpp).
    void openReport(const QString &name);
    void saveReporting();
    void renderActiveReportPreview();
    void renderActiveReportToFile();

public slots:
    void setStatus(const QString &message);

signals:
    void loadingFetchingScreens();
    void loadingDesigner();
    // The canvas page reported ready; loadingComplete follows after the coordinator's delay.
    void designerReady();
    void loadingComplete();
    void loadingFailed(const QString &reason);

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    struct Members;
    std::unique_ptr<Members> d;

    // True when the component was taken out; `saveRefused`, when given, tells whether its save was
    // refused on the spot.
    bool removeComponentAs(const QString &componentId, const QString &viewName, const QString &undoText,
                           bool *saveRefused = nullptr);
    void dropPendingViewSwitches();
    // Asks for a library item's name without waiting; save runs with the trimmed name typed.
    void askLibraryItemName(const QString &title, const QString &suggestion, std::function<void(const QString &)> save);
    // Undo and redo of a tag, folder or UDT-instance rename step make the gateway follow.
    void followGatewayRename(ProjectEditCommand *step, const QString &oldPath, const QString &newPath, bool instance);
    void pasteComponentJsonRead(const ComponentPasteTarget &target, const ComponentJsonRead &read);
    ComponentPasteTarget pasteTargetFor(const QString &screenName) const;
    // The name the view of target has now; empty when it was closed or the project switched since.
    QString viewNamedNow(const ComponentPasteTarget &target) const;
    // An import's read came back: handled now, or once the import whose questions are up is done,
    // so that one import's question never opens inside another's (TessanMainWindowImport.cpp).
    // The turn lasts until the handling calls the function it is given.
    void handleImportInTurn(std::function<void(std::function<void()>)> handle);

    // Construction (TessanMainWindow.cpp).
    void wireBridge();
    void wireSession();
    void wirePageConfiguration();
    void feedPageConfiguration(const QVariantMap &model);
    void restoreWindowState();
    void persistWindowState();
    void acceptClose(QCloseEvent *event);
    // The close's "Unsaved changes" question, asked without waiting; `answered` runs with the
    // button pressed unless an end by signal closed it.
    void askOnClose(const QString &text, const QString &objectName, std::function<void(int)> answered);
    // Full screen and back to the state before it (maximised, or the normal size within the screen).
    void setFullScreen(bool on);
    void fitToScreen();
    void placeDockCorners();
    void fitDocksToScreen();
    void applyWindowTitle(const QString &title);
    void applyProjectTitle();

    // Canvas host (TessanMainWindowCanvas.cpp).
    void buildCanvasHost();
    void applyCanvasTheme(OstrelTheme theme);
    void onHostEvent(const QString &type, const QVariantMap &payload);
    void onViewTabChanged(int index);
    void onViewTabClicked(int index);
    void onViewTabCloseRequested(int index);
    void setDesignerOrigin(const QUrl &url);
    void focusCanvas();
    void writeThumbnail(const QString &folder, const QString &file, const QImage &grabbed, const QVariantList &surface);
    QString viewTitle(const QString &view) const;

    // Project road (TessanMainWindowProject.cpp).
    void onProjectScreensFetched(const QVariantMap &model);
    void onProjectScreensFetchFailed(const QString &error, int statusCode);
    void showOpenFailedNotice();
    void onProjectScreensSaved(const QVariantMap &payload);
    void onProjectScreensSaveFailed(const QString &error, int statusCode, const QString &code);
    void onProjectSaveBlockedByGatewayChange(const QString &projectName);
    void onGatewayProjectTreeChanged();
    void onGatewayProjectSaved(const QString &savedBy, const QDateTime &savedAt);
    // "by dev at 10:02", "by source control": who changed the project on the gateway.
    QString savedByText(const GatewayChange &change) const;
    void keepEditsThenReload();
    void onScreensModelChanged(const QVariantMap &model);
    void offerRecoverySnapshot();
    // Offers the first of the snapshot files and, once it is discarded, the next.
    void offerRecoverySnapshots(const QString &key, const QString &project, QStringList paths);
    // Asks without waiting whether to restore the snapshot; `next` runs once it was discarded.
    void askRecoverySnapshot(const RecoverySnapshot &snapshot, std::function<void()> next);
    void restoreRecoverySnapshot(const RecoverySnapshot &snapshot, const QString &savedAt);
    void onProjectLoaded(const QString &name);
    void saveThenClose();
    void saveThenSwitch(const QString &project);
    // Saves the project; false when the bridge refused the save on the spot, which it has said why.
    bool saveProjectUnlessRefused();
    // What a trigger edit came to: no change, a change kept in the project unsaved (no save asked
    // for, or its save refused on the spot, which has said why), or a change sent to be saved.
    enum class TriggerWrite { Unchanged, Kept, Sent };
    // The edit as one step of the scripts' history, saved within it so that its undo saves too.
    TriggerWrite writeScriptTrigger(const QString &name, const QString &triggerTag, int intervalSeconds, bool saveNow);
    // Answers whether the switch goes ahead, once the unsaved-changes question (if any) was answered.
    void switchProjectNow(const QString &name, std::function<void(bool switched)> answered);
    // The window going: an unsaved-changes question about a switch is answered "stay".
    void dropSwitchQuestion();
    void continueAfterSave();
    bool canvasEditMayBeOnItsWay() const;
    void flushCanvasThen(std::function<void(bool missed)> next);
    void onCanvasFlushed(quint64 token, bool missed);
    void onNewProjectRequested();
    void onOpenProjectRequested();
    void syncPanelsFromDocument();

    // Views (TessanMainWindowViewChanges.cpp).
    bool renameViewTabs(const QString &oldName, const QString &newName, bool renamed);
    void followReplayedRename(const QString &oldName, const QString &newName);
    QStringList screenNames() const;
    void closeTabsOfMissingViews();
    void followUndoStack();
    // With a retarget, the view's references first point there (empty: removed), in the same step.
    bool removeViewAs(const QString &name, const QString &undoText, std::optional<QString> retarget = std::nullopt);
    // Deletes the view as asked, or tells why it could not be.
    // A view as the New view dialog described it, unless one of that name or route exists (said in a box).
    void createView(const QString &name, const QString &rootType, const QSize &size, bool withPage, const QString &route);
    void duplicateViewAs(const QString &name, const QString &answer);
    void removeViewOrSay(const QString &name, std::optional<QString> retarget);

    // Project settings (TessanMainWindowProjectSettings.cpp).
    void uploadAssets(const QString &folder, const QString &project, const QString &token, const QStringList &names,
                      const QStringList &copyFailures);

    // Docks (TessanMainWindowDocks.cpp).
    void buildDockShell();
    void buildSourceControlDock();
    void registerWorkspacePages(const QString &id, QWidget *central, QWidget *components, QWidget *properties);
    void updateSideDocksForWorkspace();
    void syncWorkspaceFromCentralPage();
    QWidget *placeholderPage(const QString &title, const QString &detail);
    // The assistant's docks (TessanMainWindowAssistant.cpp).
    void buildAssistantClients();
    QWidget *buildOndiraPanel();
    QWidget *buildProposalsPanel();
    void wireAssistantDocks();
    void openProposal(qint64 id);
    void handTokenToAssistant(const QString &token, bool newSignIn);
    // The chat is about the open project: a new sign-in or another project stops its answer and
    // forgets the conversation.
    void startAssistantChatAfresh();
    void applyAssistantCapabilities();
    // An agent or MCP tool form holding edits the gateway lacks is asked about before the window
    // goes, and one whose save is on its way is waited for; false when there is none. Its edits
    // let go or its save taken, the window is closed again.
    bool askAboutUnsavedForms();
    // The bridge's edit count, 0 without a bridge: what a close settled holds while it stays.
    quint64 editRevisionNow() const;
    void buildAssistantMenu(QMenu *menu);
    void refreshOndiraAgents(std::function<void(const QString &error)> then = {});
    void openAgentEditor(const QString &name);
    // Opened from the browser, whose list may be older than another designer's save: the
    // form shows the gateway's copy of now.
    void openStoredAgent(const QString &name);
    void openStoredUserTool(const QString &name);
    void chooseAgentToOpen();
    void refreshUserTools(std::function<void(const QString &error)> then = {});
    void openUserToolEditor(const QString &name);
    void chooseUserToolToOpen();
    // One of the names offered in a choice that waits for nothing; `open` is given the one chosen
    // while the project of `opening` is still the one open. A choice that `typed` lets the name
    // of one not offered be typed.
    void chooseOndiraItem(quint64 opening, const QString &title, const QString &label, const QStringList &names,
                          bool typed, std::function<void(const QString &)> open);
    QWidget *buildPalette();
    void feedPaletteLibrary();
    void fetchPaletteThumbnails(int generation, QStringList ids);
    // The property inspector, wired to the canvas and the project (TessanMainWindowInspector.cpp).
    QWidget *buildInspector();
    void showSelectionInInspector(const QString &componentId, const QVariantMap &componentData);
    void showSessionInInspector();
    void feedInspectorContext();
    void followShownComponent();
    QWidget *buildTagBrowser();
    QWidget *buildProjectBrowser();
    QWidget *buildProblemsPanel();
    void wireProjectBrowser();
    void wireProblemsPanel();
    void syncProjectBrowser(bool rebuild);
    void showBrowserWorkspace(const QString &id);
    bool editProjectSection(const QString &key, const QString &listKey, const QString &oldName, const QString &newName,
                            const QString &undoText);
    void feedTagBrowser();
    IPropertyBindings *propertyBindings();

    // The report editor (TessanMainWindowReports.cpp).
    void buildReportEditor();
    void wireReportEditor();
    void configureReportEditor();
    void handTokenToReports(const QString &token);
    void syncReportEditor();
    void writeReportingIntoProject();
    bool reportPageCurrent() const;
    bool reportCanvasCommand(const QString &op);
    void applyReportEditState();
    void renderAfterSave(const QString &title, std::function<void()> openDialog);
    // Renders waiting for their save (TessanMainWindowHelp.cpp). dropRenderWaits forgets them, true
    // when there was one; a render asked for in a project opened over since is not done, and
    // tellRenderDropped says so once the opening has loaded (showHeldRenderNotice).
    bool dropRenderWaits();
    void tellRenderDropped();
    void showHeldRenderNotice();

    // Menus (TessanMainWindowMenus.cpp).
    void buildMenus();
    void rebuildRecentProjectsMenu();
    void triggerUndo(bool redo);
    void editCut();
    void editCopy();
    void editPaste();
    void editDuplicate();
    void editDelete();
    bool canvasHasEditFocus() const;
    bool canvasKeysReachable() const;
    bool canvasTakesEdits() const;
    // Stacking and grouping act on the canvas selection: from the canvas, or from a dock's widget other than a text field.
    bool arrangeReachesCanvas() const;
    // The text field the keys go to, an editable combo box's line edit too; null when none.
    static QWidget *focusedTextField();
    bool currentViewInherited() const;
    // Says that the view is inherited and read-only when it is: a paste into it would go nowhere.
    bool refusedAsInherited(const QString &view);
    bool hasEditFocus(const QWidget *area) const;
    bool editKeysReachable() const;
    // The canvas host is the central page shown (the other pages cover it, its view kept behind them).
    bool canvasPageShown() const;
    // The focus is in the Properties dock while the canvas is the page shown.
    bool propertiesEditCanvas() const;
    // The focus is on a widget of a side dock other than a text field while the canvas is the page shown.
    bool dockEditsCanvas() const;
    // The widget the edit commands weigh: the focused one, or what had the focus before the menu bar took it.
    QWidget *editCommandFocus() const;
    QWidget *pipelineGraphView() const;
    QWidget *reportLayoutView() const;
    QWidget *scriptGraphView() const;
    void resetLayout();
    void showDiagnosticConsole();
    void showKeyboardShortcuts();
    void openPreferences();

    // Toolbar and modes (TessanMainWindowToolbar.cpp).
    void buildToolbars();
    void onModeSegmentActivated(int index);
    void syncModeSwitch();
    void onPreviewToggled(bool active);
    void onInteractionModeToggled(bool checked);
    void onCanvasToolToggled(bool checked, const QString &mode, const QString &statusText);
    void onPipeKindChosen(const QString &kind, const QString &label);
    void onAlignActionTriggered(const QString &id);
    void resendCanvasModes();
    void selectToolQuietly();
    void onRolesFetched(bool ok, const QVariantList &roles, const QString &error);

    // Workspaces, capabilities and the session (TessanMainWindowWorkspaces.cpp).
    void onActiveWorkspaceChanged(const QString &id);
    void applyWorkspaceChrome(const QString &id);
    void applyCapabilities();
    void onBreadcrumbSegmentActivated(const QString &segmentId);

    // Selection (TessanMainWindowSelection.cpp).
    void handleComponentSelectionChanged(const QString &componentId, const QVariantMap &componentData);
    void onComponentDeselected();
    void onMultiSelectionChanged(const QVariantList &components);
    void clearSelectionState();
    // The selection of a canvas page that is loading anew or gone, which shows none any more.
    void forgetCanvasSelection();
    // False for the page's report of a view other than the opened one (the one left, mid-switch).
    bool reportsOpenedView(const QVariantMap &componentData) const;
    // True, with a word in the status bar, when the component is the view's root, which stays.
    bool refusedAsViewRoot(const QString &componentId, const QString &viewName);

    // Named queries (TessanMainWindowNamedQueries.cpp).
    void buildNamedQueryEditor();
    void wireNamedQueryEditor();
    void buildScriptEditor();
    void wireScriptEditor();
    void flushScriptEdits();
    // Takes the save behind the timer away (the edits are in the project already), without
    // saving; false when none waited, and with `always` only without an editor.
    bool flushNamedQueryEdits(bool always = false, bool takeTyping = true);
    // The editor's queries into the project, unsaved.
    void writeNamedQueriesIntoProject();
    void syncNamedQueryEditor();
    void handTokenToNamedQueries(const QString &token);
    // The project the bridge holds (or is loading): the window's own name runs ahead of it while a
    // project chosen meanwhile waits for the one before to finish loading.
    QString heldProjectName() const;
    // Alarm pipelines and notification settings (TessanMainWindowAlarms.cpp).
    void buildAlarmEditors();
    void wireAlarmEditors();
    bool pipelinePageCurrent() const;
    // The history of the page in view, for Undo (or Redo): they never change what another page shows.
    QUndoStack *activeUndoStack(bool redo = false) const;
    // The history a project step on that member belongs to: the page that shows it.
    QUndoStack *undoStackForMember(const QString &key) const;
    // A step of the views' history replayed on a member another page shows brings that page up.
    void showPageOfMember(const QString &key);
    QUndoStack *namedQueryUndoStack() const;
    bool notificationsBusyInView() const;
    void clearProjectUndoHistories();
    // The node-graph editor's history while the scripting page shows a node script.
    QUndoStack *scriptGraphUndoStack() const;
    // The Edit and View commands of the node graph shown on the scripting page; false when none is shown.
    bool scriptGraphCommand(const QString &op);
    void applyScriptGraphEditState();
    // An Edit or View command on the graph when the pipeline editor is shown; false otherwise.
    bool pipelineEditCommand(const QString &op);
    void applyPipelineEditState();
    void savePipelines();
    // Takes the save behind the timer away (the edits are in the project already), without saving.
    void flushPipelineEdits(bool stillTyping = false);
    // The editor's pipelines into the project, unsaved.
    void writePipelinesIntoProject();
    // A pipeline added or deleted in its editor: one step of the views' history, saved at once.
    void recordPipelineListStep(const QString &text, const std::function<void()> &change);
    void showReplayedPipeline(const QString &id);
    void syncPipelineEditor();
    void configureNotifications();
    void handTokenToNotifications(const QString &token);
    // The notification settings' edits the gateway does not hold yet, for the recovery snapshot
    // (restored ones still waiting for the page's load included); empty: none.
    QJsonObject unsavedNotificationSettings() const;
    // The gateway's copy those edits were made on; none: not known.
    std::optional<QJsonObject> unsavedNotificationBase() const;
    void restoreNotificationSettings(const QJsonObject &settings, const std::optional<QJsonObject> &base);
    // The snapshot follows the notification settings' edits as it follows the project's.
    void followNotificationEdits();
    void scheduleRecoverySnapshot();
    void writeRecoveryOf(bool withProject);
    void offerNotificationProfiles(const QJsonObject &section, bool loaded);

    // Commands (TessanMainWindowCommands.cpp).
    void wireCommands();
    void endPagePropertiesHold();
};

} // namespace ostrel::tessan
