/*
 * Builds the editor's widgets and keeps canvas, undo history, marks and zoom in step. An edit in
 * the scene arrives through its graphChanged signal; onGraphChanged then records an undo step,
 * refreshes the marks and sends the whole graph on. Undo runs the other way: a snapshot command
 * calls restore, which reloads the scene with m_applying set so that the reload is not taken for a
 * new edit. m_snapshot is the graph as last recorded or loaded, and each new state is compared
 * with it. A loaded graph is fitted to the view from the event loop, once the widget is visible.
 */
#include "scriptgraph/ScriptGraphEditorWidget.h"

#include "graphtools/GraphLayout.h"
#include "graphtools/GraphSnapshotCommand.h"
#include "graphtools/GraphViewZoom.h"
#include "graphtools/SoleSelection.h"
#include "model/JsonOverlay.h"
#include "model/ScriptGraph.h"
#include "scriptgraph/ScriptGraphItems.h"
#include "scriptgraph/ScriptGraphScene.h"

#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/EnterActivates.h"
#include "ostrel/widgets/UiFactories.h"

#include <QGraphicsView>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QUndoStack>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>


namespace ostrel::tessan {

namespace {

constexpr double kZoomStep = 1.2;
constexpr double kZoomMin = 0.1;
constexpr double kZoomMax = 4;
constexpr double kFitMin = 0.05;
constexpr double kFitMargin = 40;
// The room asked for a card that is about to be added, when there is no item to measure yet.
const QSizeF kCardSize(160, 108);

// A view the size of its scene would ask the window for most of the screen.
class GraphView : public QGraphicsView
{
public:
    using QGraphicsView::QGraphicsView;
    QSize sizeHint() const override { return {520, 420}; }
};

// Start and End close the Flow group: a graph is mostly built from the middle.
constexpr ScriptGraphNodeType kFlowOrder[] = {scriptnode::ReadTag,    scriptnode::WriteTag, scriptnode::SetVariable,
                                              scriptnode::If,         scriptnode::Log,      scriptnode::Delay,
                                              scriptnode::CallScript, scriptnode::Script,   scriptnode::Return,
                                              scriptnode::End,        scriptnode::Start};

// Names the same three kinds that bindingNotices reports, so the two lists have to change
// together: one keeps the kinds out of the toolbox, the other finds them in a graph that already
// holds them.
bool unfitForBinding(ScriptGraphNodeType kind)
{
    return kind == scriptnode::WriteTag || kind == scriptnode::Delay || kind == scriptnode::CallScript;
}

// Carries no key under Qt::UserRole. That is how addNodeOfKind and refreshToolboxIcons tell a
// heading from a node kind and pass over it. The list is used for its font alone; the caller adds
// the item and so hands it over.
QListWidgetItem *headingItem(QListWidget *list, const QString &group)
{
    auto *item = new QListWidgetItem(group.toUpper());
    item->setFlags(Qt::NoItemFlags);
    QFont font = list->font();
    font.setWeight(QFont::Bold);
    // A font sized in pixels reports a point size of -1, so the step down is made in whichever
    // unit the font uses: 9 points become 8. A size of 1 is left alone, as Qt does not accept 0.
    if (font.pointSize() > 1)
        font.setPointSize(font.pointSize() - 1);
    else if (font.pixelSize() > 1)
        font.setPixelSize(font.pixelSize() - 1);
    item->setFont(font);
    item->setForeground(QColor(QString::fromLatin1(ThemeColors::muted)));
    item->setBackground(QColor(QString::fromLatin1(ThemeColors::fill)));
    return item;
}

QListWidgetItem *kindItem(ScriptGraphNodeType kind)
{
    auto *item = new QListWidgetItem(scriptGraphNodeIcon(kind), scriptGraphNodeTypeLabel(kind));
    // The key, not the label, is turned back into a kind later, so translated labels do no harm.
    item->setData(Qt::UserRole, scriptGraphNodeTypeKey(kind));
    return item;
}

} // namespace

ScriptGraphEditorWidget::ScriptGraphEditorWidget(QWidget *parent)
    : QWidget(parent)
{
    buildUi();
}

ScriptGraphEditorWidget::~ScriptGraphEditorWidget()
{
    // The scene is a child of the editor and is deleted after this body has run. A signal it sent
    // while going down would reach an editor already partly destroyed.
    disconnect(m_scene, nullptr, this, nullptr);
    // The view goes before the scene it shows.
    delete m_view;
    m_view = nullptr;
}

// The order matters: the toolbox has to exist before rebuildToolbox, the scene before the view
// that shows it, and the column layout before the first rebuildPropertyPanel. The scene's signals
// are connected last, so none of the building steps runs a slot on half-made widgets.
void ScriptGraphEditorWidget::buildUi()
{
    auto *main = new QHBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);

    m_toolbox = new QListWidget(this);
    m_toolbox->setObjectName(QStringLiteral("scriptGraphToolbox"));
    m_toolbox->setFixedWidth(150);
    // The kinds' icons are 16 pixels; left to the style, a list may size its rows for larger ones.
    m_toolbox->setIconSize(QSize(16, 16));
    m_toolbox->setToolTip(tr("Double-click to add a node"));
    connect(m_toolbox, &QListWidget::doubleClicked, this,
            [this](const QModelIndex &index) { onToolboxDoubleClicked(index.row()); });
    runOnEnter(m_toolbox, [this](const QModelIndex &index) { onToolboxDoubleClicked(index.row()); });
    main->addWidget(m_toolbox);
    rebuildToolbox();

    auto *middle = new QVBoxLayout;
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(0);
    auto *tools = new QHBoxLayout;
    tools->setContentsMargins(8, 4, 8, 4);
    tools->setSpacing(4);
    const auto toolButton = [this, tools](const char *glyph, const QString &tip, const char *name) {
        QPushButton *button = ui::iconButton(QString::fromLatin1(glyph), tip, this);
        button->setObjectName(QString::fromLatin1(name));
        // In a dialog, a button that can become the default would answer the Enter key.
        button->setAutoDefault(false);
        button->setDefault(false);
        // A click on a tool leaves the keyboard focus where it was, on the canvas or in a field.
        button->setFocusPolicy(Qt::NoFocus);
        tools->addWidget(button);
        return button;
    };
    m_undoButton = toolButton("undo", tr("Undo (Ctrl+Z)"), "scriptGraphUndo");
    m_redoButton = toolButton("redo", tr("Redo (Ctrl+Y)"), "scriptGraphRedo");
    tools->addSpacing(12);
    QPushButton *zoomOutButton = toolButton("zoom_out", tr("Zoom out"), "scriptGraphZoomOut");
    m_zoomLabel = ui::hint(QStringLiteral("100%"), this);
    m_zoomLabel->setObjectName(QStringLiteral("scriptGraphZoom"));
    m_zoomLabel->setMinimumWidth(40);
    tools->addWidget(m_zoomLabel);
    QPushButton *zoomInButton = toolButton("zoom_in", tr("Zoom in"), "scriptGraphZoomIn");
    QPushButton *fitButton = toolButton("fit_screen", tr("Fit to view"), "scriptGraphFit");
    tools->addSpacing(12);
    m_status = ui::hint(QString(), this);
    m_status->setObjectName(QStringLiteral("scriptGraphStatus"));
    m_status->setWordWrap(false);
    tools->addWidget(m_status, 1);
    middle->addLayout(tools);

    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("scriptGraphNotice"));
    m_notice->setWordWrap(true);
    m_notice->setStyleSheet(QStringLiteral("background:transparent; color:%1; padding:4px 8px; border:1px solid %1;")
                                .arg(QLatin1String(ThemeColors::warning)));
    m_notice->hide();
    middle->addWidget(m_notice);

    m_scene = new ScriptGraphScene(this);
    // Without a fixed rectangle the scene would grow with its items, and the scroll range would
    // shift as cards are dragged outwards.
    m_scene->setSceneRect(-2000, -2000, 4000, 4000);
    m_view = new GraphView(m_scene, this);
    m_view->setObjectName(QStringLiteral("scriptGraphView"));
    m_view->setRenderHint(QPainter::Antialiasing);
    m_view->setDragMode(QGraphicsView::RubberBandDrag);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    middle->addWidget(m_view, 1);
    main->addLayout(middle, 1);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("scriptGraphProperties"));
    scroll->setFixedWidth(240);
    scroll->setWidgetResizable(true);
    m_column = new QWidget(scroll);
    m_columnLayout = new QVBoxLayout(m_column);
    m_columnLayout->setContentsMargins(8, 8, 8, 8);
    // The stretch takes up the spare height, so that content placed before it stays at the top.
    m_columnLayout->addStretch(1);
    scroll->setWidget(m_column);
    main->addWidget(scroll);
    rebuildPropertyPanel(nullptr);

    m_undoStack = new QUndoStack(this);
    // Qt accepts a new limit only while the stack is empty, so it is set at creation.
    m_undoStack->setUndoLimit(100);
    // The stack signals only changes, and a new one has none to report, so the starting state is
    // set by hand.
    m_undoButton->setEnabled(false);
    m_redoButton->setEnabled(false);
    connect(m_undoButton, &QPushButton::clicked, m_undoStack, &QUndoStack::undo);
    connect(m_redoButton, &QPushButton::clicked, m_undoStack, &QUndoStack::redo);
    const auto shortcut = [this](const QKeySequence &keys, auto slot) {
        auto *s = new QShortcut(keys, this);
        // Keeps the keys to this editor and its children, so that they do not act while the focus
        // is elsewhere in the window.
        s->setContext(Qt::WidgetWithChildrenShortcut);
        m_undoKeys << s;
        connect(s, &QShortcut::activated, m_undoStack, slot);
    };
    shortcut(QKeySequence::Undo, &QUndoStack::undo);
    shortcut(QKeySequence(QStringLiteral("Ctrl+Y")), &QUndoStack::redo);
    shortcut(QKeySequence(QStringLiteral("Ctrl+Shift+Z")), &QUndoStack::redo);
    connect(m_undoStack, &QUndoStack::canUndoChanged, m_undoButton, &QPushButton::setEnabled);
    connect(m_undoStack, &QUndoStack::canRedoChanged, m_redoButton, &QPushButton::setEnabled);
    connect(zoomOutButton, &QPushButton::clicked, this, &ScriptGraphEditorWidget::zoomOut);
    connect(zoomInButton, &QPushButton::clicked, this, &ScriptGraphEditorWidget::zoomIn);
    connect(fitButton, &QPushButton::clicked, this, &ScriptGraphEditorWidget::fitToView);
    connect(m_scene, &ScriptGraphScene::linkNotice, this, &ScriptGraphEditorWidget::setStatus);
    connect(m_scene, &ScriptGraphScene::graphChanged, this, &ScriptGraphEditorWidget::onGraphChanged);
    connect(m_scene, &ScriptGraphScene::selectionUpdated, this, &ScriptGraphEditorWidget::onSelectionChanged);
    connect(OstrelThemeNotifier::instance(), &OstrelThemeNotifier::themeChanged, this,
            &ScriptGraphEditorWidget::refreshToolboxIcons);
}

// The undo and redo buttons stay connected to the stack. A second call finds the list empty and
// does nothing.
void ScriptGraphEditorWidget::dropOwnUndoKeys()
{
    qDeleteAll(m_undoKeys);
    m_undoKeys.clear();
}

void ScriptGraphEditorWidget::rebuildToolbox()
{
    m_toolbox->clear();
    m_toolbox->addItem(headingItem(m_toolbox, QStringLiteral("Flow")));
    for (ScriptGraphNodeType kind : kFlowOrder)
        if (!m_bindingMode || !unfitForBinding(kind))
            m_toolbox->addItem(kindItem(kind));
    QString group;
    for (const ScriptGraphNodeSpec &spec : scriptGraphNodeCatalog()) {
        // The null test gives the first row a heading even if its category is an empty string. A
        // heading is added at each change of category, so rows of one category have to stand
        // together in the catalogue or its heading would appear twice.
        if (group.isNull() || spec.category != group) {
            group = spec.category;
            m_toolbox->addItem(headingItem(m_toolbox, group));
        }
        m_toolbox->addItem(kindItem(spec.kind));
    }
    // As wide as its longest entry in the font it is shown in: a sideways scroll bar would hide
    // the end of every name.
    m_toolbox->ensurePolished();
    // Room for the vertical scroll bar is counted whether or not it shows. With a longest entry of
    // 170, a frame of 1 and a bar of 15, the width is 170 + 2 + 15 = 187; shorter entries leave it
    // at 150.
    const int entries = m_toolbox->sizeHintForColumn(0) + 2 * m_toolbox->frameWidth()
                        + m_toolbox->verticalScrollBar()->sizeHint().width();
    m_toolbox->setFixedWidth(std::max(150, entries));
}

// Icons take their colour from the theme at the time they are made. They are replaced in place, so
// the current row and the scroll position survive, which a rebuild of the list would lose.
void ScriptGraphEditorWidget::refreshToolboxIcons()
{
    for (int row = 0; row < m_toolbox->count(); ++row) {
        QListWidgetItem *item = m_toolbox->item(row);
        const QString key = item->data(Qt::UserRole).toString();
        if (!key.isEmpty())
            item->setIcon(scriptGraphNodeIcon(scriptGraphNodeTypeFromKey(key)));
    }
}

// Changes what is offered and reported, not the graph itself. setGraph looks at the mode to fill
// an empty graph, so the mode should be set before the graph is loaded.
void ScriptGraphEditorWidget::setBindingMode(bool binding)
{
    if (binding == m_bindingMode)
        return;
    m_bindingMode = binding;
    rebuildToolbox();
    updateNotice();
}

void ScriptGraphEditorWidget::setGraph(const QJsonObject &json)
{
    // The scene may report changes while it loads; onGraphChanged ignores them until the flag is
    // cleared.
    m_applying = true;
    ScriptGraph g = scriptGraphFromJson(json);
    // An empty graph gets a Start node and, in binding mode, a Return beside it. The two are not
    // linked, so updateNotice still reports that no Return is reachable.
    if (g.nodes.isEmpty()) {
        ScriptGraphNode start;
        start.id = freshUuid();
        start.type = scriptnode::Start;
        start.x = -260;
        start.y = -20;
        g.nodes << start;
        if (m_bindingMode) {
            ScriptGraphNode ret;
            ret.id = freshUuid();
            ret.type = scriptnode::Return;
            ret.x = 140;
            ret.y = -20;
            ret.props = scriptGraphNodeDefaultProps(scriptnode::Return);
            g.nodes << ret;
        }
    }
    m_scene->loadGraph(g);
    // Loaded nodes count as touched at once, so their unfinished settings are marked from the
    // start.
    m_touched.clear();
    for (const ScriptGraphNode &node : std::as_const(g.nodes))
        m_touched.insert(node.id);
    m_selected = nullptr;
    rebuildPropertyPanel(nullptr);
    m_applying = false;
    // Read back from the scene and not copied from the argument, so that an added Start node or a
    // different spelling of the same JSON does not look like an edit later.
    m_baseline = m_snapshot = graph();
    // The recorded steps hold snapshots of the graph shown before, and undoing one would bring
    // that graph back.
    m_undoStack->clear();
    m_status->clear();
    m_status->setToolTip(QString());
    refreshValidation();
    updateNotice();
    m_focusAfterFit.clear();
    // The fit needs the view's final size. It waits for the event loop if the editor is visible,
    // and for showEvent if it is not.
    m_fitPending = true;
    if (isVisible())
        QTimer::singleShot(0, this, &ScriptGraphEditorWidget::runPendingFit);
}

QJsonObject ScriptGraphEditorWidget::graph() const
{
    return scriptGraphToJson(m_scene->graph());
}

void ScriptGraphEditorWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_fitPending)
        QTimer::singleShot(0, this, &ScriptGraphEditorWidget::runPendingFit);
}

void ScriptGraphEditorWidget::runPendingFit()
{
    // Several timers may have been queued, for instance by a load and a show; the first does the
    // fit and the rest end here.
    if (!m_fitPending)
        return;
    m_fitPending = false;
    fitToView();
    // The fit moved the view off the node picked before it ran.
    const QString focus = std::exchange(m_focusAfterFit, {});
    // The id is looked up afresh, since the node may have been removed after focusNode stored it.
    if (ScriptGraphNodeItem *node = focus.isEmpty() ? nullptr : m_scene->nodeItem(focus))
        m_view->ensureVisible(node, 40, 40);
}

void ScriptGraphEditorWidget::onToolboxDoubleClicked(int row)
{
    QListWidgetItem *item = m_toolbox->item(row);
    if (!item)
        return;
    addNodeOfKind(item->data(Qt::UserRole).toString());
}

// Returns null for an empty key, which is what a heading row gives. The new card ends up selected,
// so adding several in a row lays them out from left to right, each beside the one before.
ScriptGraphNodeItem *ScriptGraphEditorWidget::addNodeOfKind(const QString &key)
{
    if (key.isEmpty())
        return nullptr;
    const ScriptGraphNodeType kind = scriptGraphNodeTypeFromKey(key);
    // Moves the corner back by half of the 160 card width, so that the card appears about the
    // middle of the visible part.
    QPointF preferred = m_view->mapToScene(m_view->viewport()->rect().center()) - QPointF(80, 28);
    // A selected card at x -260 asks for the next at -60, which leaves a gap of 40 after a card
    // 160 wide. findFreeSpot has the last word on the place.
    if (m_selected)
        preferred = m_selected->scenePos() + QPointF(200, 0);
    QList<QRectF> occupied;
    for (ScriptGraphNodeItem *node : m_scene->nodeItems())
        occupied << node->sceneBoundingRect();
    const QPointF at = graphtools::findFreeSpot(occupied, preferred, kCardSize);
    ScriptGraphNodeItem *node = m_scene->addNode(kind, at);
    pickAlone(node);
    return node;
}

void ScriptGraphEditorWidget::focusNode(const QString &nodeId)
{
    ScriptGraphNodeItem *node = nodeId.isEmpty() ? nullptr : m_scene->nodeItem(nodeId);
    if (!node)
        return;
    // Scrolls even when a fit is pending; the stored id repeats the scrolling afterwards.
    pickAlone(node);
    // A graph just loaded is fitted to the view once shown: the node is scrolled to after that.
    if (m_fitPending)
        m_focusAfterFit = nodeId;
}

void ScriptGraphEditorWidget::pickAlone(ScriptGraphNodeItem *node)
{
    // setSelected adds to what is already selected, so the rest has to be cleared first.
    m_scene->clearSelection();
    node->setSelected(true);
    m_view->ensureVisible(node, 40, 40);
}

void ScriptGraphEditorWidget::onGraphChanged()
{
    // setGraph and restore do their own refreshing. Without this test, a load or an undo would be
    // recorded as a new edit.
    if (m_applying)
        return;
    recordUndo();
    refreshValidation();
    emit graphChanged(graph());
    updateNotice();
}

// Compares whole graphs, so a signal that changed nothing adds no step. It has to run before
// anything else replaces m_snapshot, which is the state the step goes back to.
void ScriptGraphEditorWidget::recordUndo()
{
    const QJsonObject current = graph();
    if (current != m_snapshot) {
        m_undoStack->push(new graphtools::GraphSnapshotCommand(
            graphtools::describeGraphChange(m_snapshot, current), m_snapshot, current,
            [this](const QJsonObject &g) { restore(g); }, m_mergeKey));
        m_snapshot = current;
    }
    // A key is good for one change only. It is cleared even when no step was pushed, so that it
    // cannot join a later, unrelated edit to an earlier one.
    m_mergeKey.clear();
}

// Called by an undo command with the graph to show. Unlike setGraph it leaves the baseline, the
// stack, the touched nodes and the zoom as they are, and it does emit graphChanged, since to the
// outside an undo is a change like any other.
void ScriptGraphEditorWidget::restore(const QJsonObject &json)
{
    m_applying = true;
    m_scene->loadGraph(scriptGraphFromJson(json));
    m_selected = nullptr;
    rebuildPropertyPanel(nullptr);
    m_applying = false;
    // The next edit is compared with the graph now shown; with the old snapshot it would also
    // record the undo as part of that edit.
    m_snapshot = graph();
    refreshValidation();
    updateNotice();
    emit graphChanged(m_snapshot);
}

void ScriptGraphEditorWidget::onSelectionChanged()
{
    // As the pipeline editor: several selected show no node's form.
    m_selected = graphtools::soleSelected<ScriptGraphNodeItem>(m_scene);
    // Runs with null as well, which takes the previous node's form away.
    rebuildPropertyPanel(m_selected);
}

void ScriptGraphEditorWidget::setStatus(const QString &message)
{
    m_status->setText(message);
    m_status->setToolTip(message);
    if (!message.isEmpty())
        emit statusMessage(message);
}

// A step that would leave the range is refused, not shortened. From 100% seven steps in give about
// 358%, and the eighth, at 430%, is not taken; downwards the twelfth gives about 11% and the
// thirteenth is refused.
void ScriptGraphEditorWidget::zoomBy(double factor)
{
    const double next = m_view->transform().m11() * factor;
    // A hair of slack, so that 1.2 to the 7th or the 12th step down is not refused by rounding.
    if (next >= kZoomMin - 1e-9 && next <= kZoomMax + 1e-9)
        m_view->scale(factor, factor);
}

void ScriptGraphEditorWidget::zoomIn()
{
    zoomBy(kZoomStep);
    updateZoomLabel();
}

void ScriptGraphEditorWidget::zoomOut()
{
    zoomBy(1 / kZoomStep);
    updateZoomLabel();
}

void ScriptGraphEditorWidget::updateZoomLabel()
{
    m_zoomLabel->setText(graphtools::zoomPercentText(m_view));
}

void ScriptGraphEditorWidget::fitToView()
{
    graphtools::fitViewToItems(m_view, kFitMargin, kFitMin);
    // The fit sets the scale without going through zoomIn or zoomOut, so the label has to be
    // brought up to date here.
    updateZoomLabel();
}

} // namespace ostrel::tessan
