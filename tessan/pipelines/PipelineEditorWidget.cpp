/*
 * Edits a list of alarm pipelines, one of them open as a node graph, and emits moduleChanged with
 * the whole list after an edit. m_config holds the list; the open pipeline lives in the scene and
 * is copied back into m_config after a change and before another pipeline is shown. m_loading is
 * raised while code itself fills the chooser or the scene, so their signals are not taken for the
 * user's edits. A graph edit passes through onScenePipelineChanged, which records undo, stores,
 * emits and checks again; undo comes back through applySnapshot. Adding and deleting run through
 * runListStep, so an outer history can wrap them.
 */
#include "pipelines/PipelineEditorWidget.h"

#include "graphtools/GraphLayout.h"
#include "graphtools/GraphSnapshotCommand.h"
#include "graphtools/GraphViewZoom.h"
#include "graphtools/SoleSelection.h"
#include "model/AlarmPipelineChecks.h"
#include "model/JsonOverlay.h"
#include "ostrel/net/GatewayReplies.h"
#include "pipelines/HintLines.h"
#include "pipelines/PipelineItems.h"
#include "pipelines/PipelineNodePropertyWidget.h"
#include "pipelines/PipelineScene.h"

#include "ostrel/icons/IconEngines.h"
#include "ostrel/icons/TessanIcons.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/EnterActivates.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/UiFactories.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUndoStack>
#include <QVBoxLayout>


namespace ostrel::tessan {

namespace {

constexpr double kZoomStep = 1.2;
// The inverse of kZoomStep, so one step in and one step out end at the same scale: 1.0 * 1.2 =
// 1.2, and 1.2 * 0.8333 = 1.0. Change the two together.
constexpr double kZoomOutStep = 0.8333333333333334;
constexpr double kZoomMax = 20;
constexpr double kZoomMin = 0.05;

// A view the size of its scene would ask the main window for most of the screen.
class PipelineCanvasView : public QGraphicsView
{
public:
    using QGraphicsView::QGraphicsView;
    QSize sizeHint() const override { return {640, 480}; }
};

// The three-argument arg() fills %1 to %3 in one pass and the next arg() takes the lowest marker
// left, %4, so the order of the calls matters, not the place of the markers in the text. The sheet
// holds colours as they are at the call, which is why applyEditorTheme builds it again when the
// theme changes.
QString noticeSheet()
{
    return QStringLiteral("QLabel { background: %1; color: %2; padding: 4px 10px; font-size: %4px; border-top: 1px solid "
                          "%3; }")
        .arg(QLatin1String(ThemeColors::fill), QLatin1String(ThemeColors::warning),
             QLatin1String(ThemeColors::borderSubtle))
        .arg(typeScale(TextStyle::Xxs).pixelSize);
}

} // namespace

PipelineEditorWidget::PipelineEditorWidget(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("pipelineEditor"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("pipelineSplitter"));
    splitter->setHandleWidth(1);
    splitter->setStyleSheet(
        QStringLiteral("QSplitter::handle { background: %1; }").arg(QLatin1String(ThemeColors::borderSubtle)));
    layout->addWidget(splitter);

    // The order counts: buildCanvas makes m_view, which buildEmptyState needs as the overlay's
    // parent, and the connections below need the chooser, the actions, the scene and the form to
    // exist. applyEditorTheme comes last because it touches the notice, the view and the overlay's
    // icon.
    buildToolbar();
    buildNodeTypePanel();
    splitter->addWidget(buildCanvas());
    buildEmptyState();

    m_undoStack = new QUndoStack(this);
    m_undoStack->setObjectName(QStringLiteral("pipelineUndoStack"));
    // Qt takes an undo limit only while the stack is empty, so it is set before a step can be
    // pushed. Beyond 100 steps the oldest ones are dropped.
    m_undoStack->setUndoLimit(100);
    connect(m_undoStack, &QUndoStack::indexChanged, this, &PipelineEditorWidget::editStateChanged);

    m_properties = new PipelineNodePropertyWidget(this);
    connect(m_chooser, &QComboBox::currentIndexChanged, this, &PipelineEditorWidget::onPipelineSelected);
    // The lambda drops the action's checked flag and passes an empty folder path, for which the
    // prompt proposes the plain name without a folder in front.
    connect(m_addAction, &QAction::triggered, this, [this] { onAddPipeline(QString()); });
    connect(m_deleteAction, &QAction::triggered, this, &PipelineEditorWidget::onDeletePipeline);
    connect(m_renameAction, &QAction::triggered, this, &PipelineEditorWidget::onRenamePipeline);
    // Double-click and Enter end in the same handler, which takes a row. The item under a
    // double-click is already the current one, so currentRow gives its row.
    connect(m_nodeTypes, &QListWidget::itemDoubleClicked, this,
            [this] { onNodeTypeDoubleClicked(m_nodeTypes->currentRow()); });
    runOnEnter(m_nodeTypes, [this](const QModelIndex &index) { onNodeTypeDoubleClicked(index.row()); });
    connect(m_scene, &PipelineScene::pipelineChanged, this, &PipelineEditorWidget::onScenePipelineChanged);
    connect(m_scene, &PipelineScene::linkNotice, this, &PipelineEditorWidget::statusMessage);
    connect(m_scene, &PipelineScene::nodeEditRequested, this, [this] { m_properties->focusFirstField(); });
    connect(m_scene, &QGraphicsScene::selectionChanged, this, &PipelineEditorWidget::onSelectionChanged);
    connect(m_properties, &PipelineNodePropertyWidget::nodePropsChanged, this,
            &PipelineEditorWidget::onNodePropsChanged);
    connect(OstrelThemeNotifier::instance(), &OstrelThemeNotifier::themeChanged, this,
            &PipelineEditorWidget::applyEditorTheme);
    setChooserButtonsEnabled();
    applyEditorTheme();
}

// m_scene is a child of this widget and is deleted by the base class destructor, when members such
// as m_config and m_touchedNodeIds are already gone. A slot called at that point would read them,
// so every connection from the scene to this widget is cut first.
PipelineEditorWidget::~PipelineEditorWidget()
{
    // The scene tears its items down after this, and tells about it (selection changes among it).
    disconnect(m_scene, nullptr, this, nullptr);
}

void PipelineEditorWidget::buildToolbar()
{
    // A toolbar of its own inside the window's: on a narrow screen the commands that do not fit
    // go to its extension menu, while the chooser stays in view.
    m_toolbar = new QToolBar(this);
    m_toolbar->setObjectName(QStringLiteral("pipelineToolbar"));
    m_toolbar->setIconSize(QSize(16, 16));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setStyleSheet(QStringLiteral("QToolBar { border: none; padding: 0px; background: transparent; }"
                                            "QToolButton { min-width: 16px; }"
                                            "QToolButton#qt_toolbar_ext_button { padding: 0px; min-width: 0px; }"));
    // The caption and the chooser share one widget, so the toolbar treats them as a single entry
    // and they are never split between the bar and its extension menu.
    auto *chooserRow = new QWidget(m_toolbar);
    chooserRow->setObjectName(QStringLiteral("pipelineChooserRow"));
    auto *row = new QHBoxLayout(chooserRow);
    row->setContentsMargins(0, 0, 4, 0);
    row->setSpacing(4);
    row->addWidget(ui::hint(tr("Pipeline:"), chooserRow));
    m_chooser = new QComboBox(chooserRow);
    m_chooser->setObjectName(QStringLiteral("pipelineChooser"));
    m_chooser->setMinimumWidth(140);
    m_chooser->setAccessibleName(tr("Pipeline"));
    row->addWidget(m_chooser);
    m_toolbar->addWidget(chooserRow);
    // The text is the button's tip and the entry of the extension menu.
    const auto command = [this](const char *glyph, const QString &text, const char *name) {
        QAction *action = m_toolbar->addAction(TessanIcons::icon(QString::fromLatin1(glyph), 0, QColor()), text);
        action->setObjectName(QString::fromLatin1(name));
        action->setStatusTip(text);
        // The button is made by the toolbar for the action, so it can be reached only after
        // addAction. Tab focus lets the keyboard get to each command.
        if (QWidget *button = m_toolbar->widgetForAction(action)) {
            button->setAccessibleName(text);
            button->setFocusPolicy(Qt::TabFocus);
        }
        return action;
    };
    m_addAction = command("add", tr("New pipeline"), "pipelineAdd");
    m_deleteAction = command("remove", tr("Delete pipeline"), "pipelineDelete");
    m_renameAction = command("edit", tr("Rename pipeline"), "pipelineRename");
    m_toolbar->addSeparator();
    QAction *zoomOut = command("zoom_out", tr("Zoom out"), "pipelineZoomOut");
    m_zoomLabel = new QLabel(QStringLiteral("100%"), m_toolbar);
    m_zoomLabel->setObjectName(QStringLiteral("pipelineZoomLabel"));
    m_zoomLabel->setMinimumWidth(40);
    m_zoomLabel->setAlignment(Qt::AlignCenter);
    m_toolbar->addWidget(m_zoomLabel);
    QAction *zoomIn = command("zoom_in", tr("Zoom in"), "pipelineZoomIn");
    QAction *fit = command("fit_screen", tr("Fit view"), "pipelineZoomFit");
    // The extension button belongs to Qt and is found by Qt's internal object name, the same one
    // the style sheet above uses. The check lets the toolbar work without these texts if no such
    // child exists.
    if (auto *more = m_toolbar->findChild<QToolButton *>(QStringLiteral("qt_toolbar_ext_button"))) {
        more->setToolTip(tr("More pipeline commands"));
        more->setAccessibleName(more->toolTip());
        more->setFocusPolicy(Qt::TabFocus);
    }
    connect(zoomIn, &QAction::triggered, this, &PipelineEditorWidget::onZoomIn);
    connect(zoomOut, &QAction::triggered, this, &PipelineEditorWidget::onZoomOut);
    connect(fit, &QAction::triggered, this, &PipelineEditorWidget::onZoomFit);
}

void PipelineEditorWidget::buildNodeTypePanel()
{
    m_nodeTypePanel = new QWidget(this);
    m_nodeTypePanel->setObjectName(QStringLiteral("pipelineNodeTypePanel"));
    m_nodeTypePanel->setFixedWidth(150);
    auto *column = new QVBoxLayout(m_nodeTypePanel);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(0);
    QLabel *header = ui::sectionHeader(tr("Node types"), m_nodeTypePanel);
    header->setContentsMargins(8, 4, 8, 4);
    column->addWidget(header);
    m_nodeTypes = new QListWidget(m_nodeTypePanel);
    m_nodeTypes->setObjectName(QStringLiteral("pipelineNodeTypes"));
    m_nodeTypes->setFrameShape(QFrame::NoFrame);
    m_nodeTypes->setUniformItemSizes(true);
    m_nodeTypes->setAccessibleName(tr("Node types"));
    // Relies on the node types being numbered from 0 to kPipelineNodeKindCount - 1 without gaps.
    // The number is kept in the item's UserRole, and onNodeTypeDoubleClicked reads the type from
    // there, so the rows could be sorted or regrouped without changing what a row adds.
    for (int i = 0; i < kPipelineNodeKindCount; ++i) {
        const auto kind = PipelineNodeType(i);
        const QColor colour = pipelineNodeAccent(kind).lighter(160);
        auto *item = new QListWidgetItem(TessanIcons::icon(pipelineNodeGlyph(kind), 16, colour),
                                         pipelineNodeTypeLabel(kind), m_nodeTypes);
        item->setData(Qt::UserRole, i);
        item->setForeground(colour);
    }
    column->addWidget(m_nodeTypes, 1);
    QLabel *tip = ui::hint(tr("Double-click to add a node\nnext to the selection"), m_nodeTypePanel);
    tip->setContentsMargins(8, 4, 8, 4);
    tip->setWordWrap(true);
    // The panel is 150 wide and the margins take 8 on each side, which leaves 134 for the text.
    // With a larger font the hint's own two lines may not fit that, and plain word wrap could then
    // leave a single word on a line.
    keepHintLinesEven(tip);
    column->addWidget(tip);
}

QWidget *PipelineEditorWidget::buildCanvas()
{
    auto *container = new QWidget(this);
    container->setObjectName(QStringLiteral("pipelineCanvasContainer"));
    auto *column = new QVBoxLayout(container);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The scene belongs to this widget and not to the view, as a QGraphicsView does not own the
    // scene it shows.
    m_scene = new PipelineScene(this);
    // A fixed area from -5000 to 5000 on both axes. Without it Qt would grow the scene's rectangle
    // with its items, and the scrolling range would change as nodes are moved.
    m_scene->setSceneRect(-5000, -5000, 10000, 10000);
    m_view = new PipelineCanvasView(m_scene, container);
    m_view->setObjectName(QStringLiteral("pipelineCanvas"));
    m_view->setRenderHint(QPainter::Antialiasing);
    m_view->setDragMode(QGraphicsView::RubberBandDrag);
    m_view->setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    m_view->setResizeAnchor(QGraphicsView::AnchorViewCenter);
    // Bars that come and go would change the viewport's size while zooming or fitting; fixed ones
    // keep it steady.
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setAccessibleName(tr("Pipeline graph"));
    // Lets eventFilter see the view's resizes, which the empty-state overlay has to follow.
    m_view->installEventFilter(this);
    column->addWidget(m_view, 1);
    m_notice = new QLabel(container);
    m_notice->setObjectName(QStringLiteral("pipelineNotice"));
    m_notice->setWordWrap(true);
    m_notice->hide();
    column->addWidget(m_notice);
    return container;
}

void PipelineEditorWidget::buildEmptyState()
{
    // The overlay is a child of the view but in no layout, so nothing sizes it by itself:
    // showOverlay sets its size when it appears and eventFilter keeps it equal to the view's
    // afterwards.
    m_overlay = new QWidget(m_view);
    m_overlay->setObjectName(QStringLiteral("pipelineEmptyState"));
    auto *column = new QVBoxLayout(m_overlay);
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(14);
    m_overlayIcon = new QLabel(m_overlay);
    column->addWidget(m_overlayIcon, 0, Qt::AlignCenter);
    auto *title = new QLabel(tr("No pipelines yet"), m_overlay);
    title->setFont(uiFont(TextStyle::Xl));
    column->addWidget(title, 0, Qt::AlignCenter);
    QLabel *detail = ui::hint(tr("Create your first alarm pipeline to route incoming alarms\nthrough filter, throttle, "
                                 "and notification nodes."),
                              m_overlay);
    detail->setWordWrap(false);
    detail->setAlignment(Qt::AlignCenter);
    column->addWidget(detail, 0, Qt::AlignCenter);
    column->addSpacing(6);
    QPushButton *create = ui::primaryButton(tr("New pipeline"), m_overlay);
    create->setObjectName(QStringLiteral("pipelineEmptyStateAdd"));
    create->setIcon(TessanIcons::icon(QStringLiteral("add"), 16, QColor(QStringLiteral("#ffffff"))));
    create->setCursor(Qt::PointingHandCursor);
    // Neither default nor auto-default, so inside a dialog the Enter key pressed in another field
    // does not create a pipeline.
    create->setDefault(false);
    create->setAutoDefault(false);
    column->addWidget(create, 0, Qt::AlignCenter);
    connect(create, &QPushButton::clicked, this, [this] { onAddPipeline(QString()); });
    m_overlay->hide();
}

void PipelineEditorWidget::applyEditorTheme()
{
    m_notice->setStyleSheet(noticeSheet());
    m_view->setBackgroundBrush(QColor(QString::fromLatin1(ThemeColors::inputBg)));
    // The QIcon takes ownership of the engine, so nothing has to be deleted here.
    QIcon icon(new ThemedSvgIconEngine(QStringLiteral(":/icons/alarm-pipeline.svg"), 0, moduleAccentColor()));
    // Rendered for the widget's current pixel ratio: 72 by 72 at ratio 2 gives a pixmap of 144 by
    // 144 pixels. The result is a fixed image, so it is made again on each show and each theme
    // change.
    m_overlayIcon->setPixmap(icon.pixmap(QSize(72, 72), devicePixelRatioF()));
}

void PipelineEditorWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    applyEditorTheme();
    // A fit asked for while the editor was hidden waits until now, since the view had no final
    // size to fit to. The zero timer lets the layout settle first. showPipeline can queue a timer
    // of its own, so the flag is tested again when the timer fires: the first one fits and clears
    // it, a second one does nothing.
    if (m_fitPending)
        QTimer::singleShot(0, this, [this] {
            if (m_fitPending) {
                m_fitPending = false;
                onZoomFit();
            }
        });
}

bool PipelineEditorWidget::eventFilter(QObject *watched, QEvent *event)
{
    // A hidden overlay is skipped because showOverlay sizes it before showing it. The event is
    // only watched here and still reaches the view.
    if (watched == m_view && (event->type() == QEvent::Resize || event->type() == QEvent::Show) &&
        m_overlay->isVisible())
        m_overlay->resize(m_view->size());
    return QWidget::eventFilter(watched, event);
}

void PipelineEditorWidget::showOverlay()
{
    m_overlay->resize(m_view->size());
    m_overlay->show();
    m_overlay->raise();
}

void PipelineEditorWidget::setChooserButtonsEnabled()
{
    const bool any = !m_config.pipelines.isEmpty();
    m_deleteAction->setEnabled(any);
    m_renameAction->setEnabled(any);
}

// Gives the form the id and name of each pipeline in the list. The form does not read m_config, so
// this has to follow each change to the list or to a name.
void PipelineEditorWidget::sendPipelinesToForm()
{
    PipelineNodePropertyWidget::Choices pipelines;
    for (const AlarmPipeline &p : std::as_const(m_config.pipelines))
        pipelines.append({p.id, p.name});
    m_properties->setPipelines(pipelines);
}

void PipelineEditorWidget::setModule(const AlarmPipelineConfig &module)
{
    // A prompt opened by onAddPipeline remembers this count and drops its answer when the count
    // has moved on.
    ++m_loads;
    m_loading = true;
    m_config = module;
    // Cleared before showPipeline runs. With an old index left in place, showPipeline would write
    // the graph still in the scene, from the previous module, over an entry of the new list.
    m_currentIndex = -1;
    m_chooser->clear();
    for (const AlarmPipeline &p : std::as_const(m_config.pipelines))
        m_chooser->addItem(p.name);
    setChooserButtonsEnabled();
    // Kept raised through the filling above, because the first item added to an empty combo box
    // becomes current and signals index 0. The pipeline is then shown once, by the explicit call
    // below.
    m_loading = false;
    sendPipelinesToForm();
    if (m_config.pipelines.isEmpty()) {
        m_scene->clearGraph();
        showOverlay();
        resetUndoHistory();
        m_properties->clear();
        m_notice->hide();
        return;
    }
    showPipeline(0);
}

// Takes a new list without reloading the graph when the open pipeline is in it with the same
// content, so the undo history and the selection stay. Returns false, having changed nothing, when
// no pipeline is open, its id is not in the new list, or its content differs in anything but the
// name. The position may change: a pipeline open at index 0 that arrives at index 2 stays open as
// index 2.
bool PipelineEditorWidget::takeModuleKeepingShown(const AlarmPipelineConfig &module)
{
    if (m_currentIndex < 0 || m_currentIndex >= m_config.pipelines.size())
        return false;
    // Its name may have changed (renamed from the project browser): the graph's steps leave the
    // name as it is, so they stay good under the new one.
    QJsonObject shown = pipelineToJson(m_scene->pipeline());
    shown.remove(QStringLiteral("name"));
    int at = -1;
    for (int i = 0; i < module.pipelines.size() && at < 0; ++i)
        if (module.pipelines.at(i).id == m_config.pipelines.at(m_currentIndex).id)
            at = i;
    if (at < 0)
        return false;
    QJsonObject taken = pipelineToJson(module.pipelines.at(at));
    taken.remove(QStringLiteral("name"));
    if (taken != shown)
        return false;
    const bool wasLoading = m_loading;
    m_loading = true;
    m_config = module;
    m_currentIndex = at;
    const QString name = m_config.pipelines.at(at).name;
    m_scene->setPipelineIdentity(m_scene->pipeline().id, name);
    // The snapshot has to follow the new name. With the old one, the next recordUndo would see the
    // name as a difference and record it as part of a graph edit.
    m_snapshot.insert(QStringLiteral("name"), name);
    m_chooser->clear();
    for (const AlarmPipeline &p : std::as_const(m_config.pipelines))
        m_chooser->addItem(p.name);
    // Clearing the chooser lost its current item, so the index is put back while m_loading still
    // keeps onPipelineSelected from reloading the graph.
    m_chooser->setCurrentIndex(at);
    setChooserButtonsEnabled();
    m_loading = wasLoading;
    sendPipelinesToForm();
    refreshProblems();
    return true;
}

AlarmPipelineConfig PipelineEditorWidget::module() const
{
    return m_config;
}

// Stores the open graph, loads the pipeline at index and starts a new undo history for it. An
// index outside the list, such as the chooser's -1 for no selection, shows the empty state
// instead.
void PipelineEditorWidget::showPipeline(int index)
{
    if (index < 0 || index >= m_config.pipelines.size()) {
        m_scene->clearGraph();
        showOverlay();
        m_currentIndex = -1;
        return;
    }
    // The scene is about to be overwritten, so its graph goes back into the list first. This
    // trusts m_currentIndex to name the pipeline in the scene: a caller that removes or replaces
    // entries must set it to -1 before calling.
    if (m_currentIndex >= 0 && m_currentIndex < m_config.pipelines.size())
        m_config.pipelines[m_currentIndex] = m_scene->pipeline();
    m_currentIndex = index;
    m_overlay->hide();
    const bool wasLoading = m_loading;
    m_loading = true;
    m_scene->loadPipeline(m_config.pipelines.at(index));
    m_loading = wasLoading;
    m_properties->clear();
    resetUndoHistory();
    // Nodes that come with the pipeline count as touched, so refreshProblems reports their
    // incomplete settings at once. A node added later is not in the set until its properties are
    // edited, and is not reported as incomplete before the user has had a chance to fill it in.
    m_touchedNodeIds.clear();
    for (const PipelineNodeData &node : std::as_const(m_config.pipelines.at(index).nodes))
        m_touchedNodeIds.insert(node.id);
    refreshProblems();
    m_fitPending = true;
    if (m_view->isVisible())
        QTimer::singleShot(0, this, [this] {
            if (m_fitPending) {
                m_fitPending = false;
                onZoomFit();
            }
        });
}

// The chooser is moved with its signal ignored and the pipeline is shown by a direct call. This
// shows it exactly once, also when the chooser is already at that index and would not signal at
// all.
void PipelineEditorWidget::showPipelineAt(int index)
{
    if (index < 0 || index >= m_config.pipelines.size())
        return;
    const bool wasLoading = m_loading;
    m_loading = true;
    m_chooser->setCurrentIndex(index);
    m_loading = wasLoading;
    showPipeline(index);
}

void PipelineEditorWidget::onPipelineSelected(int index)
{
    if (!m_loading)
        showPipeline(index);
}

// Must run after the scene holds the pipeline and m_currentIndex is set, as the baseline is read
// from the scene. recordUndo converts the scene in the same way, so an untouched graph compares
// equal to it. With nothing open the baseline is an empty object.
void PipelineEditorWidget::resetUndoHistory()
{
    m_undoStack->clear();
    m_snapshot = m_currentIndex >= 0 ? pipelineToJson(m_scene->pipeline()) : QJsonObject();
    m_pendingMergeKey.clear();
}

// Compares exactly, so names that differ only in case are different names. exceptIndex leaves out
// the pipeline being renamed; -1 leaves out none.
bool PipelineEditorWidget::nameTaken(const QString &name, int exceptIndex) const
{
    for (int i = 0; i < m_config.pipelines.size(); ++i)
        if (i != exceptIndex && m_config.pipelines.at(i).name == name)
            return true;
    return false;
}

bool PipelineEditorWidget::stillOpen(const QString &id, const QString &name, const QString &notOpen)
{
    // The engineer answers when they like, and a pull may have changed the list meanwhile: the
    // answer is only for the pipeline it named.
    if (m_currentIndex >= 0 && m_currentIndex < m_config.pipelines.size() &&
        m_config.pipelines.at(m_currentIndex).id == id)
        return true;
    emit statusMessage(notOpen.arg(kestornet::shownTypedValue(name)));
    return false;
}

void PipelineEditorWidget::onAddPipeline(const QString &folderPath)
{
    // For a folder path of "North/Pumps" the prompt proposes "North/Pumps/New Pipeline": the
    // folder is simply part of the name, divided by slashes.
    const QString proposed =
        folderPath.isEmpty() ? tr("New pipeline") : folderPath + QStringLiteral("/") + tr("New Pipeline");
    // The answer adds to the section it was asked over: a load in between (another project, a
    // pull that changed the open pipeline) drops it.
    const quint64 loads = m_loads;
    ui::askTextThen(this, QStringLiteral("newPipelineDialog"), tr("New pipeline"), tr("Pipeline name:"), proposed,
                    [this, loads](const QString &typed) {
                        if (loads == m_loads)
                            addPipeline(typed.trimmed());
                    });
}

void PipelineEditorWidget::addPipeline(const QString &name)
{
    // The name arrives trimmed, so a prompt answered with spaces only ends here without a message.
    if (name.isEmpty())
        return;
    if (nameTaken(name, -1)) {
        ui::openMessage(this, QMessageBox::Warning, tr("Duplicate name"),
                        tr("A pipeline named \"%1\" already exists.").arg(name), QStringLiteral("pipelineRefusedBox"));
        return;
    }
    AlarmPipeline pipeline;
    pipeline.id = freshUuid();
    pipeline.name = name;
    PipelineNodeData start;
    start.id = freshUuid();
    start.type = PipelineNodeType::Start;
    // A new pipeline starts with its two end points on one line, at (80, 200) and (400, 200),
    // which leaves 320 from one card's position to the next for a node in between.
    start.x = 80;
    start.y = 200;
    PipelineNodeData end;
    end.id = freshUuid();
    end.type = PipelineNodeType::End;
    end.x = 400;
    end.y = 200;
    pipeline.nodes = {start, end};
    // The step holds pipeline and name by reference, so it has to be run before runListStep
    // returns and must not be kept for a later call.
    runListStep(tr("New pipeline \"%1\"").arg(name), [this, &pipeline, &name] {
        // Keep the open pipeline's edits before the list grows.
        if (m_currentIndex >= 0 && m_currentIndex < m_config.pipelines.size())
            m_config.pipelines[m_currentIndex] = m_scene->pipeline();
        m_config.pipelines.append(pipeline);
        const int last = int(m_config.pipelines.size()) - 1;
        const bool wasLoading = m_loading;
        m_loading = true;
        // Added with signals ignored: into an empty chooser this item would become current and
        // open the pipeline before the buttons and the form know of it.
        m_chooser->addItem(name);
        m_loading = wasLoading;
        setChooserButtonsEnabled();
        sendPipelinesToForm();
        m_loading = true;
        m_chooser->setCurrentIndex(last);
        m_loading = wasLoading;
        showPipeline(last);
        emit moduleChanged(m_config);
    });
}

void PipelineEditorWidget::onDeletePipeline()
{
    if (m_currentIndex < 0)
        return;
    const QString id = m_config.pipelines.at(m_currentIndex).id;
    const QString name = m_config.pipelines.at(m_currentIndex).name;
    // The id and name are copied into the callback because the answer can come after the list has
    // changed. stillOpen compares the id, so a pipeline renamed in the meantime is still deleted
    // and another one opened in its place is not.
    ui::askYes(m_question, this, tr("Delete pipeline"), tr("Delete pipeline \"%1\"?").arg(name),
               QStringLiteral("pipelineDeleteQuestion"), [this, id, name] {
                   if (stillOpen(id, name, tr("Pipeline \"%1\" is no longer open: it was not deleted.")))
                       deleteOpenPipeline();
               });
}

void PipelineEditorWidget::deleteOpenPipeline()
{
    // The index must be valid here, which stillOpen has checked. The step's text is built before
    // the change runs, while the name is still in the list.
    runListStep(tr("Delete pipeline \"%1\"").arg(m_config.pipelines.at(m_currentIndex).name), [this] {
        m_config.pipelines.removeAt(m_currentIndex);
        const bool wasLoading = m_loading;
        m_loading = true;
        m_chooser->removeItem(m_currentIndex);
        m_loading = wasLoading;
        setChooserButtonsEnabled();
        // Has to come after the removals, which need the index, and before showPipeline, which
        // would otherwise store the deleted graph. With A, B, C and B deleted, index 1 is now C,
        // and C would be overwritten with B's nodes.
        m_currentIndex = -1;
        sendPipelinesToForm();
        if (!m_config.pipelines.isEmpty()) {
            m_loading = true;
            m_chooser->setCurrentIndex(0);
            m_loading = wasLoading;
            showPipeline(0);
        } else {
            m_scene->clearGraph();
            showOverlay();
            resetUndoHistory();
            m_properties->clear();
            m_notice->hide();
        }
        emit moduleChanged(m_config);
    });
}

// With m_listStep set, it receives the change and its text and decides how to run it, for instance
// as a step of a wider history. Without it the change runs directly and leaves no step on this
// editor's undo stack.
void PipelineEditorWidget::runListStep(const QString &text, const std::function<void()> &change)
{
    if (m_listStep)
        m_listStep(text, change);
    else
        change();
}

void PipelineEditorWidget::onRenamePipeline()
{
    if (m_currentIndex < 0)
        return;
    const QString id = m_config.pipelines.at(m_currentIndex).id;
    const QString asked = m_config.pipelines.at(m_currentIndex).name;
    ui::askTextThen(this, QStringLiteral("renamePipelineDialog"), tr("Rename pipeline"), tr("New name:"), asked,
                    [this, id, asked](const QString &typed) {
                        if (stillOpen(id, asked, tr("Pipeline \"%1\" is no longer open: it was not renamed.")))
                            renameOpenPipeline(typed.trimmed());
                    });
}

void PipelineEditorWidget::renameOpenPipeline(const QString &name)
{
    // The name as it is now: a pull may have renamed it while the prompt was up.
    const QString current = m_config.pipelines.at(m_currentIndex).name;
    if (name.isEmpty() || name == current)
        return;
    if (nameTaken(name, m_currentIndex)) {
        ui::openMessage(this, QMessageBox::Warning, tr("Duplicate name"),
                        tr("A pipeline named \"%1\" already exists.").arg(name), QStringLiteral("pipelineRefusedBox"));
        return;
    }
    if (m_listStep) {
        // A step of the project's history, as from the project browser: it outlives the graph's
        // steps, which start afresh when another pipeline is shown.
        runListStep(tr("Rename pipeline \"%1\"").arg(current), [this, name] {
            m_scene->setPipelineIdentity(m_scene->pipeline().id, name);
            m_config.pipelines[m_currentIndex] = m_scene->pipeline();
            // Keeps the baseline equal to the scene, which has the new name already. Otherwise the
            // next graph edit would carry the rename in its own undo step.
            m_snapshot.insert(QStringLiteral("name"), name);
            m_pendingMergeKey.clear();
            const bool wasLoading = m_loading;
            m_loading = true;
            m_chooser->setItemText(m_currentIndex, name);
            m_loading = wasLoading;
            sendPipelinesToForm();
            emit moduleChanged(m_config);
        });
        return;
    }
    m_scene->setPipelineIdentity(m_scene->pipeline().id, name);
    m_config.pipelines[m_currentIndex] = m_scene->pipeline();
    // A step of its own, as from the project browser; the graph's steps before it stay. It names
    // the pipeline only while it has the name the step left: one given since (a pull, the project
    // browser) is not the step's to take back, nor a name another pipeline has taken since.
    const QJsonObject renamed = pipelineToJson(m_scene->pipeline());
    // Serves both undo and redo and tells them apart by the snapshot's name. After a rename from A
    // to B, undo wants A and expects to find B (left); redo wants B and expects A. The name
    // changes only if the pipeline still has the expected one and no other pipeline has the wanted
    // one. If it was renamed to C since, undo restores the graph, keeps C and says so.
    const auto apply = [this, current, name](const QJsonObject &snapshot) {
        const QString wanted = snapshot.value(QStringLiteral("name")).toString();
        const QString left = wanted == current ? name : current;
        // Read before applySnapshot, which may change the name in m_config; the messages below
        // need the name as it was found.
        const QString now = m_currentIndex < 0 ? QString() : m_config.pipelines.at(m_currentIndex).name;
        const bool taken = now != wanted && nameTaken(wanted, m_currentIndex);
        applySnapshot(snapshot, now == left && !taken);
        if (now == wanted)
            return;
        if (taken)
            emit statusMessage(
                tr("Pipeline \"%1\" keeps its name: another pipeline is named \"%2\".")
                    .arg(kestornet::shownTypedValue(now), kestornet::shownTypedValue(wanted)));
        else if (now != left)
            emit statusMessage(tr("Pipeline \"%1\" was renamed since: its name stays.")
                                   .arg(kestornet::shownTypedValue(now)));
    };
    m_undoStack->push(new graphtools::GraphSnapshotCommand(tr("Rename pipeline"), m_snapshot, renamed, apply));
    m_snapshot = renamed;
    m_pendingMergeKey.clear();
    const bool wasLoading = m_loading;
    m_loading = true;
    m_chooser->setItemText(m_currentIndex, name);
    m_loading = wasLoading;
    sendPipelinesToForm();
    emit moduleChanged(m_config);
}

void PipelineEditorWidget::onScenePipelineChanged()
{
    const QString sceneMergeKey = m_scene->takeChangeMergeKey();
    if (m_loading || m_currentIndex < 0)
        return;
    // A key set by onNodePropsChanged wins over the scene's, so an edit made in the form keeps its
    // "prop:" key.
    if (m_pendingMergeKey.isEmpty())
        m_pendingMergeKey = sceneMergeKey;
    recordUndo();
    // Stored before the signal, because moduleChanged carries m_config and its receivers must get
    // the graph as it is now.
    m_config.pipelines[m_currentIndex] = m_scene->pipeline();
    emit moduleChanged(m_config);
    refreshProblems();
}

// Pushes a step only if the scene differs from the last snapshot, so a change that ends where it
// began leaves none. The new state then becomes the snapshot, which makes each step start where
// the one before it ended.
void PipelineEditorWidget::recordUndo()
{
    if (m_currentIndex < 0)
        return;
    const QJsonObject current = pipelineToJson(m_scene->pipeline());
    if (current != m_snapshot) {
        auto apply = [this](const QJsonObject &snapshot) { applySnapshot(snapshot, false); };
        m_undoStack->push(new graphtools::GraphSnapshotCommand(graphtools::describeGraphChange(m_snapshot, current),
                                                               m_snapshot, current, apply, m_pendingMergeKey));
        m_snapshot = current;
    }
    // Cleared even when no step was pushed. A "prop:" key left over would otherwise be given to
    // the next change, such as a node being moved.
    m_pendingMergeKey.clear();
}

// Puts a recorded state back into the open pipeline. The steps belong to the pipeline now shown,
// since showPipeline empties the stack each time. The name comes from the snapshot only when
// withName is set; otherwise the current one from m_config replaces it.
void PipelineEditorWidget::applySnapshot(const QJsonObject &snapshot, bool withName)
{
    if (m_currentIndex < 0)
        return;
    // Only a rename step names the pipeline: the others were taken under a name the project
    // may have changed since.
    QJsonObject state = snapshot;
    if (!withName)
        state.insert(QStringLiteral("name"), m_config.pipelines.at(m_currentIndex).name);
    const bool wasLoading = m_loading;
    // Without this the load would come back through onScenePipelineChanged and be recorded as a
    // new edit, in the middle of an undo or redo.
    m_loading = true;
    m_scene->loadPipeline(pipelineFromJson(state));
    m_loading = wasLoading;
    m_config.pipelines[m_currentIndex] = m_scene->pipeline();
    // Read back from the loaded scene instead of copied from the argument, so the next recordUndo
    // compares against exactly what the scene now yields.
    m_snapshot = pipelineToJson(m_config.pipelines.at(m_currentIndex));
    // A rename undone or redone: the chooser and the forms name the pipeline as it is now.
    const QString name = m_config.pipelines.at(m_currentIndex).name;
    if (m_chooser->itemText(m_currentIndex) != name) {
        m_loading = true;
        m_chooser->setItemText(m_currentIndex, name);
        m_loading = wasLoading;
        sendPipelinesToForm();
    }
    // The node in the form may not exist in the restored state, so the form is emptied.
    m_properties->clear();
    refreshProblems();
    emit moduleChanged(m_config);
}

void PipelineEditorWidget::onNodePropsChanged(const PipelineNodeData &data)
{
    // The card the form shows: a stored pipeline can hold two nodes of one id.
    PipelineNodeItem *node = graphtools::soleSelected<PipelineNodeItem>(m_scene);
    if (!node || node->nodeId() != data.id)
        node = m_scene->nodeItem(data.id);
    if (node)
        node->setProps(data.props);
    // Marked before onScenePipelineChanged, which ends in refreshProblems: from the first edit of
    // a field on, what is still incomplete in this node is shown.
    m_touchedNodeIds.insert(data.id);
    m_pendingMergeKey = QStringLiteral("prop:") + data.id;
    onScenePipelineChanged();
}

void PipelineEditorWidget::onSelectionChanged()
{
    if (m_scene->selectionHeld())
        return;
    // The form edits one node at a time, so with no node or several selected it is cleared.
    // refreshProblems has to come after this, as it hands the form the messages for the selected
    // node.
    if (const PipelineNodeItem *node = graphtools::soleSelected<PipelineNodeItem>(m_scene))
        m_properties->setNode(node->nodeData());
    else
        m_properties->clear();
    emit editStateChanged();
    if (!m_loading)
        refreshProblems();
}

void PipelineEditorWidget::onNodeTypeDoubleClicked(int row)
{
    if (row < 0 || m_currentIndex < 0)
        return;
    QListWidgetItem *item = m_nodeTypes->item(row);
    if (!item)
        return;
    const auto kind = PipelineNodeType(item->data(Qt::UserRole).toInt());
    const QSizeF size(PipelineNodeItem::kWidth, PipelineNodeItem::kHeight);
    // The middle of the visible part of the scene, moved back by half a card so that the card and
    // not its corner is centred there. Used only when no node is selected.
    QPointF anchor = m_view->mapToScene(m_view->viewport()->rect().center()) -
                     QPointF(size.width() / 2, size.height() / 2);
    for (QGraphicsItem *selected : m_scene->selectedItems())
        if (selected->type() == PipelineNodeItem::Type) {
            // The first selected node sets the place: for one at (80, 200) the search starts at
            // (280, 200). findFreeSpot also gets the rectangles of all nodes, so it can keep clear
            // of them.
            anchor = selected->scenePos() + QPointF(200, 0);
            break;
        }
    QList<QRectF> occupied;
    for (const PipelineNodeItem *node : m_scene->nodeItems())
        occupied << node->sceneBoundingRect();
    const QPointF at = graphtools::findFreeSpot(occupied, anchor, size);
    PipelineNodeItem *node = m_scene->addNode(kind, at);
    // The new node becomes the only one selected, so adding again places the next node beside it
    // and a chain can be built by repeated double-clicks.
    m_scene->clearSelection();
    node->setSelected(true);
    m_view->ensureVisible(node, 40, 40);
}

void PipelineEditorWidget::focusNode(const QString &nodeId)
{
    if (nodeId.isEmpty())
        return;
    PipelineNodeItem *node = m_scene->nodeItem(nodeId);
    if (!node)
        return;
    m_scene->clearSelection();
    node->setSelected(true);
    m_view->ensureVisible(node, 60, 60);
}

bool PipelineEditorWidget::hasSelectedNode() const
{
    for (QGraphicsItem *item : m_scene->selectedItems())
        if (item->type() == PipelineNodeItem::Type)
            return true;
    return false;
}

void PipelineEditorWidget::selectAllNodes()
{
    m_scene->selectAllNodes();
}

void PipelineEditorWidget::clearNodeSelection()
{
    m_scene->clearSelection();
}

void PipelineEditorWidget::commitTypedEdits(bool stillTyping)
{
    m_properties->commitTypedEdits(stillTyping);
}

void PipelineEditorWidget::deleteSelection()
{
    m_scene->deleteSelection();
}

int PipelineEditorWidget::duplicateSelection()
{
    return m_scene->duplicateSelection();
}

void PipelineEditorWidget::setNotificationProfiles(const Profiles &profiles, bool loaded)
{
    m_profileIds.clear();
    for (const auto &profile : profiles)
        m_profileIds << profile.first;
    // Keeps "not loaded yet" apart from "loaded and empty". Until it is true, refreshProblems
    // passes no list to the checks, where an empty one would mean that no profile exists.
    m_profilesLoaded = loaded;
    m_properties->setProfiles(profiles, loaded);
    refreshProblems();
}

void PipelineEditorWidget::refreshProblems()
{
    if (m_currentIndex < 0) {
        m_notice->hide();
        return;
    }
    // Taken from the scene, so the checks see the graph as drawn. Problems with a node id go to
    // that node's card and, if it is selected, to the form; those without one go to the bar under
    // the canvas.
    const AlarmPipeline shown = m_scene->pipeline();
    const QList<NodeProblem> problems =
        alarmPipelineProblems(shown, m_config, m_profilesLoaded ? std::optional<QStringList>(m_profileIds) : std::nullopt);
    QStringList notices;
    struct Marks {
        QStringList messages;
        bool error = false;
        bool warning = false;
    };
    QHash<QString, Marks> byNode;
    for (const NodeProblem &problem : problems) {
        if (problem.nodeId.isEmpty()) {
            if (!notices.contains(problem.message))
                notices << problem.message;
            continue;
        }
        Marks &marks = byNode[problem.nodeId];
        if (problem.severity == QLatin1String("hint")) {
            marks.messages << problem.message;
        } else if (problem.severity == QLatin1String("incomplete")) {
            // An untouched node's missing settings are left out entirely: neither the card nor the
            // form mentions them.
            if (m_touchedNodeIds.contains(problem.nodeId))
                marks.messages << problem.message;
        } else if (problem.severity == QLatin1String("error")) {
            marks.messages << problem.message;
            marks.error = true;
        } else {
            marks.messages << problem.message;
            marks.warning = true;
        }
    }
    QString selectedId;
    QStringList selectedMessages;
    // Visits the nodes without problems too: they get an empty Marks, which clears what an earlier
    // check left on the card.
    for (PipelineNodeItem *node : m_scene->nodeItems()) {
        const Marks marks = byNode.value(node->nodeId());
        // The last argument is true when there is neither an error nor a warning. A node with only
        // a hint gives false, true; one with an error and a warning gives true, false; one with
        // only a warning gives false, false.
        node->setProblems(marks.messages, marks.error, !marks.error && !marks.warning);
        // If several nodes are selected, the last one in the scene's order is reported to the
        // form; if none is, the form gets an empty id and no messages.
        if (node->isSelected()) {
            selectedId = node->nodeId();
            selectedMessages = marks.messages;
        }
    }
    m_properties->showProblems(selectedId, selectedMessages);
    if (notices.isEmpty()) {
        m_notice->hide();
    } else {
        m_notice->setText(notices.join(QStringLiteral(" · ")));
        m_notice->show();
    }
}

void PipelineEditorWidget::updateZoomLabel()
{
    m_zoomLabel->setText(graphtools::zoomPercentText(m_view));
}

void PipelineEditorWidget::onZoomIn()
{
    // The step is tested before it is taken, so zooming in never passes the limit. From 1.0,
    // sixteen steps reach about 18.5; the seventeenth would give about 22.2 and is refused. Both
    // axes are always scaled alike, so m11 stands for the two.
    if (m_view->transform().m11() * kZoomStep <= kZoomMax)
        m_view->scale(kZoomStep, kZoomStep);
    updateZoomLabel();
}

void PipelineEditorWidget::onZoomOut()
{
    // The same test downwards: from 1.0, sixteen steps reach about 0.054, and the seventeenth,
    // about 0.045, is refused.
    if (m_view->transform().m11() * kZoomOutStep >= kZoomMin)
        m_view->scale(kZoomOutStep, kZoomOutStep);
    updateZoomLabel();
}

void PipelineEditorWidget::onZoomFit()
{
    // Passes the same lower limit as zooming out, and a margin of 40. The scale that results need
    // not be a multiple of the zoom step, so the label is read from the view again.
    graphtools::fitViewToItems(m_view, 40, kZoomMin);
    updateZoomLabel();
}

} // namespace ostrel::tessan
