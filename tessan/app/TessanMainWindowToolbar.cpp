// The "Designer" toolbar: the mode switch (Design, Preview, Logic), Save and
// Pull, Preview's tag-write and view-as-role controls, alignment, the pipe
// tools and the project search, with what each sends the canvas page.
#include "app/TessanMainWindowMembers.h"

#include "app/WindowRules.h"
#include "bridge/TessanBridge.h"
#include "clients/KestorProjectClient.h"
#include "model/GraphChecks.h"

#include "ostrel/icons/TessanIcons.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/SegmentedControl.h"
#include "ostrel/widgets/TabBars.h"
#include "ostrel/widgets/UiFactories.h"
#include "ostrel/net/LogText.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

#include <utility>

namespace ostrel::tessan {

namespace {

// Item data slot of the role chooser for a role's raw name. Qt::UserRole itself is taken by the
// capabilities that pushPreviewSecurity sends, so the name sits one above it.
constexpr int kRoleNameRole = Qt::UserRole + 1;

// The colours and the radius go in through one arg() call with eight values, so each placeholder
// is matched by number: %2, the border colour, serves the toolbar's edge, hover, disabled text and
// separators alike. A new value needs a new number and its place in the argument list. The
// popupMode="2" selector matches QToolButton::InstantPopup, which the pipe type and New script
// buttons use.
QString toolbarSheet()
{
    return QStringLiteral("QToolBar {  background: %1;  border: none;  border-bottom: 1px solid %2;  padding: 2px 6px;  "
                          "spacing: 2px;}QToolButton {  background: transparent;  color: %3;  border: 1px solid "
                          "transparent;  border-radius: %8px;  padding: 4px;  min-width: 0;  min-height: 18px;  "
                          "max-height: 18px;}QToolButton:hover {  background: %4;  border-color: %2;}QToolButton:pressed "
                          "{  background: %5;}QToolButton:checked {  background: %6;  border-color: %7;  color: "
                          "%7;}QToolButton:disabled {  color: %2;}QToolBar::separator {  background: %2;  width: 1px;  "
                          "margin: 4px 4px;}"
                          // A button that opens a menu keeps room for its arrow after the text; the
                          // arrow is otherwise drawn in the corner, over the text's end.
                          "QToolButton[popupMode=\"2\"] {  padding-right: 16px;}QToolButton::menu-indicator {  "
                          "subcontrol-origin: padding;  subcontrol-position: right center;  right: 3px;}")
        .arg(QLatin1String(ThemeColors::surface), QLatin1String(ThemeColors::border), QLatin1String(ThemeColors::text),
             QLatin1String(ThemeColors::fill), QLatin1String(ThemeColors::borderSubtle),
             QLatin1String(ThemeColors::accentSoft), QLatin1String(ThemeColors::accent), QStringLiteral("8"));
}

// Gives a push button the look and focus behaviour shared by this toolbar. The "variant" property
// is read once, here, so a button whose variant changes later has to have its icon set again, as
// Save does.
QAction *addToolbarButton(QToolBar *toolbar, QPushButton *button, const QString &iconPath, const QString &toolTip)
{
    const bool primary = button->property("variant").toString() == QLatin1String("primary");
    button->setIcon(themedSvgIcon(iconPath, 0, primary ? QColor(QStringLiteral("#ffffff")) : QColor()));
    button->setIconSize(QSize(14, 14));
    button->setFixedHeight(28);
    button->setToolTip(toolTip);
    // Reached with Tab; a click leaves the focus where the user was typing.
    button->setFocusPolicy(Qt::TabFocus);
    button->setDefault(false);
    button->setAutoDefault(false);
    return toolbar->addWidget(button);
}

} // namespace

// The order of the steps matters: the handlers connected here read members that are filled further
// down, so a control must not fire its handler before those exist. Actions that depend on a view,
// a selection or Preview are created disabled or hidden, and the set...Enabled methods and
// onPreviewToggled bring them to life.
void TessanMainWindow::buildToolbars()
{
    QToolBar *bar = addToolBar(tr("Designer"));
    d->designerToolbar = bar;
    bar->setObjectName(QStringLiteral("toolbarDesigner"));
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setIconSize(QSize(16, 16));
    bar->setStyleSheet(toolbarSheet());
    // Files an action under the workspace it belongs to and hands it back, so a call can wrap the
    // line that creates it. What is added without it (mode switch, Save, Pull, spacer, search) is
    // in no workspace's list.
    const auto under = [this](const QString &workspace, QAction *action) {
        d->toolbarActionsByWorkspace[workspace].append(action);
        return action;
    };

    d->modeSwitch = new ui::SegmentedControl(bar);
    d->modeSwitch->setObjectName(QStringLiteral("toolbarModeSwitch"));
    d->modeSwitch->setAccessibleName(tr("Mode"));
    // The order of the segments is their meaning: syncModeSwitch and onModeSegmentActivated use 0
    // for Design, 1 for Preview and 2 for Logic.
    d->modeSwitch->addSegment(tr("Design"), tr("Edit screens on the canvas"));
    d->modeSwitch->addSegment(tr("Preview"), tr("Run the screen against live tags (F5)"));
    d->modeSwitch->addSegment(tr("Logic"), tr("Scripts and event logic"));
    connect(d->modeSwitch, &ui::SegmentedControl::segmentActivated, this, &TessanMainWindow::onModeSegmentActivated);
    bar->addWidget(d->modeSwitch);
    bar->addSeparator();

    QPushButton *save = ui::secondaryButton(tr("Save"), bar);
    save->setObjectName(QStringLiteral("toolbarSave"));
    addToolbarButton(bar, save, QStringLiteral(":/icons/toolbar-save.svg"), tr("Save screens to Kestor (Ctrl+S)"));
    connect(save, &QPushButton::clicked, this, &TessanMainWindow::saveProject);
    // The button says whether anything waits to be saved, as the title's mark does.
    const auto showSaveState = [save](bool dirty) {
        ui::setVariant(save, dirty ? "primary" : "");
        // The icon's colour is chosen when the icon is made, so it is made again on each change:
        // white on the primary button, the default tint otherwise.
        save->setIcon(themedSvgIcon(QStringLiteral(":/icons/toolbar-save.svg"), 0,
                                    dirty ? QColor(QStringLiteral("#ffffff")) : QColor()));
        save->setToolTip(dirty ? tr("Unsaved changes — save them to Kestor (Ctrl+S)")
                               : tr("Everything is saved on Kestor (Ctrl+S saves again)"));
        save->setAccessibleDescription(save->toolTip());
    };
    // Sets the first look by hand, since the signal connected next only reports later changes.
    showSaveState(false);
    // The button is the context object, so the connection ends with it and the captured pointer is
    // not used after the button is gone.
    connect(d->bridge, &TessanBridge::dirtyChanged, save, showSaveState);
    QPushButton *pull = ui::secondaryButton(tr("Pull"), bar);
    pull->setObjectName(QStringLiteral("toolbarPull"));
    addToolbarButton(bar, pull, QStringLiteral(":/icons/toolbar-pull.svg"), tr("Pull latest screens from Kestor"));
    connect(pull, &QPushButton::clicked, this, &TessanMainWindow::pullProject);

    // This action holds the Preview state that the rest of the window asks for with isChecked().
    // It is not placed on the bar here; the mode switch sets it.
    d->previewAction = new QAction(this);
    d->previewAction->setObjectName(QStringLiteral("actionPreviewMode"));
    d->previewAction->setCheckable(true);
    d->previewAction->setIcon(themedSvgIcon(QStringLiteral(":/icons/toolbar-play.svg")));
    d->previewAction->setToolTip(tr("Toggle runtime preview mode"));
    // Slots run in the order they are connected: the window changes over to or from Preview first,
    // then the mode switch is brought in line.
    connect(d->previewAction, &QAction::toggled, this, &TessanMainWindow::onPreviewToggled);
    connect(d->previewAction, &QAction::toggled, this, &TessanMainWindow::syncModeSwitch);

    d->interactionAction = new QAction(this);
    d->interactionAction->setObjectName(QStringLiteral("actionAllowTagWrites"));
    d->interactionAction->setCheckable(true);
    // Tag writes can be switched on only while Preview runs; onPreviewToggled enables this action
    // and, on leaving, unchecks it.
    d->interactionAction->setEnabled(false);
    d->interactionAction->setIcon(themedSvgIcon(QStringLiteral(":/icons/toolbar-lock.svg")));
    d->interactionAction->setToolTip(tr("Toggle Read / Read-Write tag interaction mode (active in Preview)"));
    connect(d->interactionAction, &QAction::toggled, this, &TessanMainWindow::onInteractionModeToggled);
    auto *readWrite = new QToolButton(bar);
    readWrite->setObjectName(QStringLiteral("toolbarReadWrite"));
    readWrite->setDefaultAction(d->interactionAction);
    readWrite->setToolButtonStyle(Qt::ToolButtonIconOnly);
    readWrite->setToolTip(d->interactionAction->toolTip());
    under(kHallixWorkspace, bar->addWidget(readWrite));

    d->roleChooser = new QComboBox(bar);
    d->roleChooser->setObjectName(QStringLiteral("toolbarPreviewRole"));
    d->roleChooser->setMinimumWidth(170);
    d->roleChooser->setToolTip(tr("View Preview as this role's capability set (component security gating)"));
    // This entry carries no item data, which pushPreviewSecurity turns into null capabilities. It
    // is added before the signal is connected, so the index going from -1 to 0 calls nothing.
    d->roleChooser->addItem(tr("Unrestricted"));
    connect(d->roleChooser, &QComboBox::currentIndexChanged, this, &TessanMainWindow::pushPreviewSecurity);
    // A widget on a QToolBar is shown and hidden through the action that addWidget returns, not
    // through the widget, so that action is kept.
    d->roleChooserAction = under(kHallixWorkspace, bar->addWidget(d->roleChooser));
    d->roleChooserAction->setVisible(false);
    under(kHallixWorkspace, bar->addSeparator());

    // Each id is used twice: as the end of the action's object name and as the alignment named in
    // the message to the page. Changing one changes both.
    const struct {
        const char *text;
        const char *icon;
        const char *id;
    } aligns[] = {{QT_TR_NOOP("Align left"), ":/icons/toolbar-align-left.svg", "left"},
                  {QT_TR_NOOP("Align center horizontally"), ":/icons/toolbar-align-center-h.svg", "centerH"},
                  {QT_TR_NOOP("Align right"), ":/icons/toolbar-align-right.svg", "right"},
                  {QT_TR_NOOP("Align top"), ":/icons/toolbar-align-top.svg", "top"},
                  {QT_TR_NOOP("Align middle vertically"), ":/icons/toolbar-align-middle-v.svg", "middleV"},
                  {QT_TR_NOOP("Align bottom"), ":/icons/toolbar-align-bottom.svg", "bottom"},
                  {QT_TR_NOOP("Distribute horizontally"), ":/icons/toolbar-distribute-h.svg", "distributeH"},
                  {QT_TR_NOOP("Distribute vertically"), ":/icons/toolbar-distribute-v.svg", "distributeV"}};
    // The bound 8 is the number of rows above, and 6 is the first distribute row, where a
    // separator sets the two spacing commands apart from the six alignments. A row added or moved
    // needs both numbers looked at.
    for (int i = 0; i < 8; ++i) {
        if (i == 6)
            under(kHallixWorkspace, bar->addSeparator());
        const QString id = QString::fromLatin1(aligns[i].id);
        QAction *action = bar->addAction(themedSvgIcon(QString::fromLatin1(aligns[i].icon)),
                                         tr(aligns[i].text));
        action->setObjectName(QStringLiteral("actionAlign_") + id);
        action->setToolTip(tr(aligns[i].text));
        action->setStatusTip(tr(aligns[i].text));
        action->setEnabled(false);
        // The id is captured by value because it lives only for this turn of the loop.
        connect(action, &QAction::triggered, this, [this, id] { onAlignActionTriggered(id); });
        d->alignActions << under(kHallixWorkspace, action);
    }
    under(kHallixWorkspace, bar->addSeparator());

    // Exclusive, so checking one tool unchecks the one before it; checkedAction() then names the
    // tool in use, which resendCanvasModes relies on.
    d->canvasTools = new QActionGroup(this);
    d->canvasTools->setExclusive(true);
    // The rows must stay in this order: selection, pipe edit, pipe move. The members below are
    // taken from them by position.
    const struct {
        const char *icon;
        const char *text;
        const char *toolTip;
        const char *mode;
        const char *status;
    } tools[] = {{":/icons/toolbar-cursor.svg", QT_TR_NOOP("Selection tool"),
                  QT_TR_NOOP("Standard selection — edit all components except pipes"), "select", ""},
                 {":/icons/toolbar-pipe.svg", QT_TR_NOOP("Pipe edit tool"),
                  QT_TR_NOOP("Draw / Edit Pipe Nodes — click empty to draw a new pipe; click a pipe to edit its nodes "
                             "(drag to move, click a segment to add, Delete to remove). Shift = freeform, Alt = 15° angle "
                             "snap."),
                  "pipe-edit", QT_TR_NOOP("Pipe edit: click empty to draw, click a pipe to edit its nodes.")},
                 {":/icons/toolbar-pipe-move.svg", QT_TR_NOOP("Move pipe tool"),
                  QT_TR_NOOP("Move pipe — click and drag a whole pipe to reposition it"), "pipe-move",
                  QT_TR_NOOP("Move pipe: drag a pipe to reposition it.")}};
    QList<QAction *> toolActions;
    for (const auto &tool : tools) {
        const QString mode = QString::fromLatin1(tool.mode);
        // A row with no status text gives a null string, and onCanvasToolToggled then clears the
        // status bar instead of writing to it.
        const QString status = *tool.status ? tr(tool.status) : QString();
        // The text names the tool in the Edit menu; the toolbar shows only the icon.
        QAction *action = bar->addAction(themedSvgIcon(QString::fromLatin1(tool.icon)), tr(tool.text));
        // resendCanvasModes reads the mode back from this name, taking what follows the first
        // underscore: "actionTool_pipe-edit" gives "pipe-edit". The prefix must therefore hold no
        // other underscore.
        action->setObjectName(QStringLiteral("actionTool_") + mode);
        action->setToolTip(tr(tool.toolTip));
        // Keeps the part before the dash: "Move pipe — click and drag a whole pipe to reposition
        // it" becomes "Move pipe". A translation without that dash is shown whole.
        action->setStatusTip(tr(tool.toolTip).section(QStringLiteral(" — "), 0, 0));
        action->setCheckable(true);
        action->setEnabled(false);
        d->canvasTools->addAction(action);
        connect(action, &QAction::toggled, this,
                [this, mode, status](bool checked) { onCanvasToolToggled(checked, mode, status); });
        toolActions << under(kHallixWorkspace, action);
    }
    d->selectTool = toolActions.at(0);
    d->pipeEditTool = toolActions.at(1);
    d->pipeMoveTool = toolActions.at(2);
    // Checked quietly because onCanvasToolToggled would use pipeKindAction, which is only created
    // further down, and because nothing needs to be sent to the page yet.
    selectToolQuietly();

    d->pipeKindButton = new QToolButton(bar);
    d->pipeKindButton->setObjectName(QStringLiteral("toolbarPipeKind"));
    d->pipeKindButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    d->pipeKindButton->setPopupMode(QToolButton::InstantPopup);
    d->pipeKindButton->setToolTip(tr("Pipe type drawn by the pipe tool"));
    d->pipeKindButton->setText(tr("Simple Pipe"));
    d->pipeKindButton->setEnabled(false);
    auto *pipeMenu = new QMenu(d->pipeKindButton);
    auto *pipeKinds = new QActionGroup(pipeMenu);
    pipeKinds->setExclusive(true);
    // The doubled ampersand is Qt's escape for a literal one, so "P&&ID Line" is shown as "P&ID
    // Line" both in the menu and on the button, which takes the same label.
    const struct {
        const char *label;
        const char *kind;
    } kinds[] = {{QT_TR_NOOP("Simple Pipe"), "pipe"}, {QT_TR_NOOP("P&&ID Line"), "pnid-pipe"}, {QT_TR_NOOP("Mimic Pipe"), "mimic-pipe"}};
    for (const auto &kind : kinds) {
        const QString id = QString::fromLatin1(kind.kind);
        const QString label = tr(kind.label);
        QAction *action = pipeMenu->addAction(label);
        // The kind is read back from this name in resendCanvasModes, so the part after the
        // underscore must stay the value the page is sent.
        action->setObjectName(QStringLiteral("actionPipeKind_") + id);
        action->setStatusTip(tr("Draw this type of pipe with the pipe tool"));
        action->setCheckable(true);
        // Agrees with the text the button was given above, and with resendCanvasModes, which
        // treats "pipe" as the kind a new page starts with.
        action->setChecked(id == QLatin1String("pipe"));
        pipeKinds->addAction(action);
        // Connected to triggered, not toggled: the setChecked above sends nothing, and picking the
        // kind that is already checked still reaches onPipeKindChosen, which can then switch to
        // the pipe tool.
        connect(action, &QAction::triggered, this, [this, id, label] { onPipeKindChosen(id, label); });
    }
    d->pipeKindButton->setMenu(pipeMenu);
    // Kept so that resendCanvasModes can find the checked kind later.
    d->pipeKindMenu = pipeMenu;
    d->pipeKindAction = under(kHallixWorkspace, bar->addWidget(d->pipeKindButton));
    d->pipeKindAction->setVisible(false);

    // The module editors' own toolbar widgets join here, one per workspace.
    auto *newScript = new QToolButton(bar);
    newScript->setObjectName(QStringLiteral("toolbarNewScript"));
    newScript->setText(tr("New script"));
    newScript->setToolButtonStyle(Qt::ToolButtonTextOnly);
    newScript->setPopupMode(QToolButton::InstantPopup);
    auto *scriptMenu = new QMenu(newScript);
    for (const ScriptTriggerKind &kind : scriptTriggerKinds()) {
        QAction *action = scriptMenu->addAction(tr("New %1 script").arg(kind.label.toLower()));
        // The name ends in the trigger's key, not its label, so it stays the same in every
        // language. It is also the key under which the action is filed in commandActions.
        action->setObjectName(QStringLiteral("actionNewScript_") + kind.key);
        action->setStatusTip(tr("Add a script that runs on this trigger"));
        action->setEnabled(false);
        d->commandActions.insert(action->objectName(), action);
    }
    scriptMenu->addSeparator();
    QAction *projectScript = scriptMenu->addAction(tr("New project script"));
    projectScript->setObjectName(QStringLiteral("actionNewProjectScript"));
    projectScript->setStatusTip(tr("Add a script module the project's other scripts can call"));
    projectScript->setEnabled(false);
    d->commandActions.insert(projectScript->objectName(), projectScript);
    newScript->setMenu(scriptMenu);
    d->newScriptMenu = scriptMenu;
    under(kScriptingWorkspace, bar->addWidget(newScript));

    // Takes all the spare width, which pushes the search field to the right end of the bar.
    auto *spacer = new QWidget(bar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    spacer->setStyleSheet(QStringLiteral("background: transparent;"));
    bar->addWidget(spacer);

    d->projectSearch = new QLineEdit(bar);
    d->projectSearch->setObjectName(QStringLiteral("toolbarProjectSearch"));
    d->projectSearch->setFixedSize(190, 28);
    d->projectSearch->setClearButtonEnabled(true);
    d->projectSearch->setPlaceholderText(tr("Search project"));
    // A layout inside the line edit holds the shortcut hint: the stretch pushes it to the right
    // edge, 7 px in.
    auto *searchLayout = new QHBoxLayout(d->projectSearch);
    searchLayout->setContentsMargins(0, 0, 7, 0);
    searchLayout->addStretch();
    // This only shows the key combination, written the way the platform writes it; no shortcut is
    // set up here.
    auto *keyHint = new QLabel(QKeySequence(QStringLiteral("Ctrl+K")).toString(QKeySequence::NativeText), d->projectSearch);
    keyHint->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; font-family: 'Geist Mono'; "
                                          "font-size: 10px; }")
                               .arg(QLatin1String(ThemeColors::textDisabled)));
    // Lets a click on the hint through to the field beneath, which then takes the focus as usual.
    keyHint->setAttribute(Qt::WA_TransparentForMouseEvents);
    searchLayout->addWidget(keyHint);
    // Keeps typed text from running under the hint: a hint 34 px wide reserves 40 px at the right.
    d->projectSearch->setTextMargins(0, 0, keyHint->sizeHint().width() + 6, 0);
    // The Problems panel runs the search and takes the text (and Return) once it exists.
    bar->addWidget(d->projectSearch);
    // Every button of the toolbar is reached with Tab too, not only with the mouse.
    for (QToolButton *button : bar->findChildren<QToolButton *>())
        if (!button->objectName().startsWith(QLatin1String("qt_")))
            button->setFocusPolicy(Qt::TabFocus);
}

// Derives the segment from the active workspace and the Preview action and keeps no state of its
// own, so it can be called at any time after a change to either.
void TessanMainWindow::syncModeSwitch()
{
    if (!d->modeSwitch)
        return;
    // Until the rail exists, the window counts as being in the canvas workspace.
    const QString workspace = d->rail ? d->rail->activeWorkspace() : kHallixWorkspace;
    // Stays -1 in a workspace that none of the three segments stands for.
    int index = -1;
    if (workspace == kHallixWorkspace)
        index = d->previewAction->isChecked() ? 1 : 0;
    else if (workspace == kScriptingWorkspace)
        index = 2;
    d->modeSwitch->setCurrentIndex(index);
}

// Turns a segment into a workspace and a Preview state; the real work is done by activateWorkspace
// and by onPreviewToggled, which the action's signal calls.
void TessanMainWindow::onModeSegmentActivated(int index)
{
    if (index == 0 || index == 1) {
        // The workspace is changed before Preview starts, because onPreviewToggled looks at the
        // active workspace to decide whether to show the role chooser.
        if (!d->rail || d->rail->activeWorkspace() != kHallixWorkspace)
            activateWorkspace(kHallixWorkspace);
        d->previewAction->setChecked(index == 1);
    } else if (index == 2) {
        // Preview is ended before the canvas workspace is left, which also takes back permission
        // for tag writes.
        d->previewAction->setChecked(false);
        if (!d->rail || d->rail->activeWorkspace() != kScriptingWorkspace)
            activateWorkspace(kScriptingWorkspace);
    }
    // setChecked sends no signal when the state stays the same, for example going from Design to
    // Logic, so the switch is brought in line here in any case.
    syncModeSwitch();
}

// The one place where Preview starts and ends, whoever toggled the action. It sets the toolbar
// first, then tells the page, and sends the role's capabilities after the play mode.
void TessanMainWindow::onPreviewToggled(bool active)
{
    d->previewAction->setIcon(themedSvgIcon(active ? QStringLiteral(":/icons/toolbar-stop.svg")
                                                   : QStringLiteral(":/icons/toolbar-play.svg")));
    d->interactionAction->setEnabled(active);
    if (!active) {
        // If writes were on, this runs onInteractionModeToggled, which tells the page "read". If
        // they were off no signal comes, so the next line disarms the bridge in both cases.
        d->interactionAction->setChecked(false);
        d->bridge->setCanvasTagWritesArmed(false);
    }
    setAlignActionsEnabled(!active && !d->selectedComponentId.isEmpty());
    // Starting Preview with a pipe tool in use puts the selection tool back and tells the page so,
    // before the play mode is sent below.
    setPipeToolsEnabled(!active && currentViewIsCoordinate());
    updateUndoRedoActions();
    d->bridge->postMessage(QStringLiteral("setPlayMode"), {{QStringLiteral("active"), active}});
    // Preview may be on while another workspace is shown; the chooser belongs to the canvas
    // workspace only.
    d->roleChooserAction->setVisible(active && (!d->rail || d->rail->activeWorkspace() == kHallixWorkspace));
    if (active) {
        if (!d->rolesRequested && d->roleChooser && d->projectClient) {
            // Set before the request goes out, so leaving and entering Preview while it is under
            // way does not ask twice and list the roles twice. onRolesFetched clears it on
            // failure.
            d->rolesRequested = true;
            // The reply may come after the window is destroyed; the guarded pointer is then null
            // and the reply is dropped.
            QPointer<TessanMainWindow> self(this);
            d->projectClient->fetchRoles([self](bool ok, const QVariantList &roles, const QString &error) {
                if (self)
                    self->onRolesFetched(ok, roles, error);
            });
        }
        // Does not wait for the roles: the choice as it stands is sent now, which is
        // "Unrestricted" as long as no role has been picked.
        pushPreviewSecurity();
    } else {
        // Null capabilities take the role's limits off the page again once it is back in design.
        d->bridge->postMessage(QStringLiteral("previewSecurity"), {{QStringLiteral("caps"), QVariant::fromValue(nullptr)}});
    }
}

void TessanMainWindow::onRolesFetched(bool ok, const QVariantList &roles, const QString &error)
{
    if (!d->roleChooser)
        return;
    if (!ok) {
        qWarning().noquote() << QStringLiteral("[TessanMainWindow] Failed to fetch roles for view-as-role Preview:") << logText(error);
        // The next Preview asks again; nothing asks before the engineer does.
        d->rolesRequested = false;
        return;
    }
    // Roles are added after "Unrestricted", which stays selected, so filling the list does not
    // change what the page was sent.
    for (const QVariant &entry : roles) {
        const QVariantMap role = entry.toMap();
        const QString name = role.value(QStringLiteral("name")).toString();
        if (name.isEmpty())
            continue;
        // The item shows the display name and carries the capabilities as its Qt::UserRole data;
        // the raw name follows under its own role, on the row just added.
        d->roleChooser->addItem(QIcon(), roleDisplayName(name), role.value(QStringLiteral("capabilities")));
        d->roleChooser->setItemData(d->roleChooser->count() - 1, name, kRoleNameRole);
    }
}

// Called when the choice changes, when Preview starts and when a page is loaded anew. Outside
// Preview it sends nothing; a role picked earlier is sent on the next start.
void TessanMainWindow::pushPreviewSecurity()
{
    if (!d->bridge || !d->roleChooser || !d->previewAction->isChecked())
        return;
    const QVariant caps = d->roleChooser->currentData(Qt::UserRole);
    d->bridge->postMessage(QStringLiteral("previewSecurity"),
                           {{QStringLiteral("caps"), caps.isValid() ? caps : QVariant::fromValue(nullptr)}});
}

// The page and the bridge each keep their own write state, so both are told on every change;
// telling one alone would leave them at odds.
void TessanMainWindow::onInteractionModeToggled(bool checked)
{
    d->bridge->postMessage(QStringLiteral("setInteractionMode"),
                           {{QStringLiteral("mode"), checked ? QStringLiteral("readwrite") : QStringLiteral("read")}});
    d->bridge->setCanvasTagWritesArmed(checked);
}

// Puts the selection tool back without onCanvasToolToggled acting on it. The page is therefore not
// told: a caller that needs it to know must post "setCanvasMode" itself, as setPipeToolsEnabled
// does.
void TessanMainWindow::selectToolQuietly()
{
    // Not with the action's signals blocked: the exclusive group learns of a check from them, and
    // would leave the pipe tool checked beside it (and the Edit menu taking it for the tool in use).
    const bool before = std::exchange(d->selectToolQuiet, true);
    d->selectTool->setChecked(true);
    // The earlier value is put back rather than false, so a call made while the flag is already
    // set does not end the quiet too soon.
    d->selectToolQuiet = before;
}

void TessanMainWindow::onCanvasToolToggled(bool checked, const QString &mode, const QString &statusText)
{
    // A change of tool toggles two actions, the one left and the one taken up. Only the one taken
    // up goes on, so the page gets one message for each change.
    if (!checked || d->selectToolQuiet)
        return;
    // A pipe tool checked during Preview is undone at once, and the page hears nothing of it.
    if (mode != QLatin1String("select") && d->previewAction->isChecked()) {
        selectToolQuietly();
        return;
    }
    d->pipeKindAction->setVisible(mode != QLatin1String("select") && currentViewIsCoordinate());
    d->bridge->postMessage(QStringLiteral("setCanvasMode"), {{QStringLiteral("mode"), mode}});
    if (statusText.isEmpty())
        statusBar()->clearMessage();
    else
        setStatus(statusText);
    updateUndoRedoActions();
}

void TessanMainWindow::resendCanvasModes()
{
    // A page loaded anew starts in design with the selection tool; the window's Preview, armed
    // writes, role and pipe tool are told again, or the page edits while the toolbar says Preview.
    if (!d->bridge || !d->previewAction)
        return;
    // Only what differs from a new page's starting state is sent, so in design nothing is sent
    // here. The play mode goes first, then the role and the armed writes that apply within it.
    if (d->previewAction->isChecked()) {
        d->bridge->postMessage(QStringLiteral("setPlayMode"), {{QStringLiteral("active"), true}});
        pushPreviewSecurity();
        if (d->interactionAction->isChecked())
            d->bridge->postMessage(QStringLiteral("setInteractionMode"), {{QStringLiteral("mode"), QStringLiteral("readwrite")}});
    }
    if (d->pipeKindMenu)
        for (const QAction *kind : d->pipeKindMenu->actions())
            if (kind->isChecked() && kind->objectName() != QLatin1String("actionPipeKind_pipe"))
                d->bridge->postMessage(QStringLiteral("setPipeKind"),
                                       {{QStringLiteral("kind"), kind->objectName().section(QLatin1Char('_'), 1)}});
    // Nothing is sent for the selection tool, which a new page already uses. For a pipe tool the
    // mode is cut from its name: "actionTool_pipe-move" gives "pipe-move".
    if (QAction *tool = d->canvasTools ? d->canvasTools->checkedAction() : nullptr; tool && tool != d->selectTool)
        d->bridge->postMessage(QStringLiteral("setCanvasMode"),
                               {{QStringLiteral("mode"), tool->objectName().section(QLatin1Char('_'), 1)}});
}

// Called with false when Preview starts or the view is not a coordinate one. It may run before the
// toolbar is built, hence the check on the first tool.
void TessanMainWindow::setPipeToolsEnabled(bool enabled)
{
    if (!d->selectTool)
        return;
    // The selection tool is enabled whatever the argument, since it is the one fallen back to.
    d->selectTool->setEnabled(true);
    d->pipeEditTool->setEnabled(enabled);
    d->pipeMoveTool->setEnabled(enabled);
    d->pipeKindButton->setEnabled(enabled);
    // The type button shows only beside a pipe tool in use, so enabling the tools while selection
    // is checked keeps it hidden.
    d->pipeKindAction->setVisible(enabled && !d->selectTool->isChecked());
    if (!enabled && (d->pipeEditTool->isChecked() || d->pipeMoveTool->isChecked())) {
        selectToolQuietly();
        // The tool was changed quietly just above, so the page has to be told here, or it would go
        // on drawing pipes.
        d->bridge->postMessage(QStringLiteral("setCanvasMode"), {{QStringLiteral("mode"), QStringLiteral("select")}});
    }
}

void TessanMainWindow::setAlignActionsEnabled(bool enabled)
{
    // An inherited view is shown read-only: nothing to align there, and no spacing to ask for.
    for (QAction *action : std::as_const(d->alignActions))
        action->setEnabled(enabled && !currentViewInherited());
}

void TessanMainWindow::onPipeKindChosen(const QString &kind, const QString &label)
{
    // Sent before the tool is switched, so the page already knows the kind when the change of mode
    // below reaches it.
    d->bridge->postMessage(QStringLiteral("setPipeKind"), {{QStringLiteral("kind"), kind}});
    d->pipeKindButton->setText(label);
    // Choosing a type also takes up the pipe edit tool, even from the move tool; setChecked lets
    // onCanvasToolToggled do the rest. With the tools disabled, only the kind and the label
    // change.
    if (d->pipeEditTool->isEnabled() && !d->pipeEditTool->isChecked())
        d->pipeEditTool->setChecked(true);
}

void TessanMainWindow::onAlignActionTriggered(const QString &id)
{
    if (currentViewInherited())
        return;
    if (d->previewAction->isChecked()) {
        setStatus(tr("Alignment is disabled in Preview mode."));
        return;
    }
    // The six plain alignments are sent at once; the two distribute commands need a spacing first
    // and go on below.
    if (id != QLatin1String("distributeH") && id != QLatin1String("distributeV")) {
        d->bridge->postMessage(QStringLiteral("alignComponent"), {{QStringLiteral("alignment"), id}});
        return;
    }
    // Asked without waiting; the answer goes to the canvas only if it still shows the view asked about.
    const QString view = d->currentView;
    // The number of project openings is kept along with the view's name, because another project
    // may have a view of the same name.
    const quint64 opening = d->projectOpenings;
    ui::askNumberThen(this, QStringLiteral("distributeSpacingPrompt"), tr("Distribute"),
                      id == QLatin1String("distributeH") ? tr("Spacing between components (px) — horizontal:")
                                                         : tr("Spacing between components (px) — vertical:"),
                      d->lastDistributeSpacing, 0, 9999, [this, id, view, opening](int spacing) {
                          // Remembered even if it is not applied below, so the next question
                          // starts from the number typed last.
                          d->lastDistributeSpacing = spacing;
                          if (d->projectOpenings != opening || d->currentView != view || currentViewInherited()) {
                              setStatus(tr("Distribute was not applied: the view changed while the spacing was asked."));
                              return;
                          }
                          // Same message as a plain alignment, with the spacing added: 20 typed
                          // for "distributeH" sends that alignment with spacing 20.
                          d->bridge->postMessage(QStringLiteral("alignComponent"),
                                                 {{QStringLiteral("alignment"), id}, {QStringLiteral("spacing"), spacing}});
                      });
}

} // namespace ostrel::tessan
