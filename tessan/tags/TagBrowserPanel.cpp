/*
 * Builds a two-tab panel that browses tags and UDT definitions, searches tags by text and shows
 * live values beside the tag rows in view. The tag tree holds either the lazily browsed hierarchy
 * or a flat list of search results, and m_searchMode decides which of the two a reload brings
 * back. Replies with providers, definitions and matches are queued back to the panel before they
 * touch its widgets. Scrolling, resizing, expanding and new content restart one timer, whose
 * timeout matches the socket's subscriptions to the rows on screen. Expansion state is stored per
 * tab and provider, and rebuilds raise m_suppressExpansionSaves so that they do not overwrite it.
 * A client has to be set before refresh() does anything.
 */
#include "tags/TagBrowserPanel.h"

#include "tags/LiveValueText.h"
#include "tags/TagDropTarget.h"
#include "tags/TagPaths.h"
#include "tags/UdtMembers.h"

#include "clients/TagWebSocketClient.h"
#include "model/ImportTurns.h"
#include "ostrel/icons/IconEngines.h"
#include "ostrel/icons/TessanIcons.h"
#include "ostrel/net/LogText.h"
#include "ostrel/tags/LazyTagTree.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/UiFactories.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrel::tessan {

namespace {

// These two are keys, not captions: they index m_trees and end up in the names of the stored
// expansion state. The captions go through tr() separately, so a change of language does not lose
// the stored state.
const QString kTagsTab = QStringLiteral("Tags");
const QString kUdtsTab = QStringLiteral("UDTs");
// Counted from the last edit, since each edit that is long enough restarts the timer.
constexpr int kSearchDelayMs = 350;
// A shorter filter text browses the tree instead: one letter matches nearly every tag.
constexpr qsizetype kSearchMinLength = 2;
// Counted from the last request, so a fast scroll leads to one pass over the rows after it
// settles.
constexpr int kLiveRefreshMs = 250;
// Counts distinct tag paths in view. Tag rows past the limit get no subscription and show
// kOverflowMark instead of a value.
constexpr int kMaxLiveRows = 200;
// Rows the UDT tree builds at most, whatever the gateway's definitions nest to.
constexpr int kMaxUdtRows = 50000;
// Also compared with a row's text later, to recognise the mark and take it away once the row fits
// under the limit.
const QString kOverflowMark = QString(QChar(0x2026));

// QIcon takes ownership of the engine, so the bare new needs no delete.
QIcon rowIcon(const QString &path)
{
    return QIcon(new ThemedSvgIconEngine(path, int(IconTone::Primary)));
}

// The Tags tab's tree: the drag source of tags.
class TagBrowserTreeWidget : public LazyTagTree
{
public:
    using LazyTagTree::LazyTagTree;
    ~TagBrowserTreeWidget() override = default;

protected:
    QStringList mimeTypes() const override
    {
        return {QString::fromLatin1(kTagMimeType), QStringLiteral("text/plain")};
    }

    // The tree allows a single selection, so the first item is the whole drag. Returning null
    // makes the view start no drag. The type goes along just for rows with an instance path; for a
    // plain tag it stays empty even though the row knows its data type.
    QMimeData *mimeData(const QList<QTreeWidgetItem *> &items) const override
    {
        if (items.isEmpty() || !items.first())
            return nullptr;
        const QTreeWidgetItem *item = items.first();
        const QString instancePath = item->data(0, UdtInstancePathRole).toString();
        return tagMimeData(item->data(0, TagPathRole).toString(), instancePath,
                           instancePath.isEmpty() ? QString() : item->data(0, TypeRole).toString());
    }
};

// State shared by one whole build, through all levels of recursion. It refers to the caller's list
// without copying it, so the list must outlive the build and stay unchanged during it.
struct UdtTreeBuild {
    const QList<UdtDefinition> &all;
    int rows = 0;
};

// A linear search where the first of two equal names wins. The pointer leads into the list and is
// good while that list is unchanged; an unknown name gives null, and the member's row then simply
// has no children.
const UdtDefinition *findDefinition(const QList<UdtDefinition> &all, const QString &name)
{
    for (const UdtDefinition &definition : all)
        if (definition.name == name)
            return &definition;
    return nullptr;
}

// Adds a note rather than a member: it is enabled but not selectable, and it does not count
// towards build.rows.
QTreeWidgetItem *mutedRow(QTreeWidgetItem *parent, const QString &text)
{
    auto *row = new QTreeWidgetItem(parent);
    row->setText(0, text);
    row->setForeground(0, tokenColor(ColorToken::muted));
    row->setData(0, Qt::UserRole, false);
    row->setFlags(Qt::ItemIsEnabled);
    return row;
}

// Recurses through nested definitions, with branch holding the names from the top definition down
// to this one. The name is added on entry and removed at the end, also after the break, so two
// sibling members may use the same definition and both are expanded. If A holds B and B holds A,
// the inner A finds the branch A, B and gets a note instead of children.
void addUdtMembers(QTreeWidgetItem *parent, const UdtDefinition &definition, UdtTreeBuild &build, QStringList &branch)
{
    branch << definition.name;
    for (const UdtMemberDef &member : definition.members) {
        // The count runs across levels and definitions, so once it is reached, each level that
        // still has members left adds one note and stops. The rows of the top definitions are not
        // counted.
        if (build.rows >= kMaxUdtRows) {
            mutedRow(parent, QObject::tr("(more members not shown)"));
            break;
        }
        ++build.rows;
        auto *row = new QTreeWidgetItem(parent);
        row->setText(0, member.name);
        row->setForeground(0, tokenColor(ColorToken::text));
        if (member.type == QLatin1String("udt")) {
            row->setText(1, member.udtRef);
            // Members that refer to another definition carry false here, and members that end the
            // branch carry true.
            row->setData(0, Qt::UserRole, false);
            row->setIcon(0, rowIcon(QStringLiteral(":/icons/udt-definition.svg")));
            if (const UdtDefinition *nested = findDefinition(build.all, member.udtRef)) {
                // The cycle is tested before the depth, so a definition that holds itself gets the
                // more exact note. The depth test counts the current definition too: with a limit
                // of 3, the branch A, B, C still expands D, while inside D the size is 4 and the
                // next level is refused.
                if (branch.contains(nested->name))
                    mutedRow(row, QObject::tr("(%1 holds itself: not expanded again)").arg(nested->name));
                else if (branch.size() > kMaxUdtNesting)
                    mutedRow(row, QObject::tr("(nested more than %1 levels deep: not expanded)").arg(kMaxUdtNesting));
                else
                    addUdtMembers(row, *nested, build, branch);
            }
        } else if (member.type == QLatin1String("expression")) {
            row->setText(1, QStringLiteral("expression"));
            row->setForeground(1, tokenColor(ColorToken::warning));
            row->setIcon(0, rowIcon(QStringLiteral(":/icons/tag.svg")));
            row->setData(0, Qt::UserRole, true);
        } else {
            // A member of type float with the unit bar reads "float / bar"; without a unit the
            // type stands alone.
            row->setText(1, member.units.isEmpty() ? member.type : member.type + QStringLiteral(" / ") + member.units);
            row->setForeground(1, tokenColor(ColorToken::muted));
            row->setIcon(0, rowIcon(QStringLiteral(":/icons/tag.svg")));
            row->setData(0, Qt::UserRole, true);
        }
    }
    branch.removeLast();
}

} // namespace

// Gives the folder a row belongs to, without slashes at its ends. If the relative path is
// Line1/Motor/Speed, a folder yields all of it and a tag yields Line1/Motor. A tag with no slash
// in its path lies at the top and yields an empty string.
QString folderPrefixOf(const QString &path, bool isFolder)
{
    QString rest = relativeTagPath(path);
    if (!isFolder) {
        const qsizetype slash = rest.lastIndexOf(QLatin1Char('/'));
        rest = slash < 0 ? QString() : rest.left(slash);
    }
    // Cutting at the last slash can leave another one at the end: Line1//Speed becomes "Line1/"
    // and then Line1.
    while (rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    while (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    return rest;
}

// Matches the filter against definition names alone, ignoring case and outer blanks, and shows a
// match with its members expandable as usual. So "mot" keeps Motor and PumpMotor, while a member
// called Motor does not keep its definition. Clearing the tree deletes its items, so no pointer to
// an old row may be used afterwards.
void buildUdtDefinitionTree(QTreeWidget *tree, const QList<UdtDefinition> &definitions, const QString &filter)
{
    tree->clear();
    const QString needle = filter.trimmed().toLower();
    // One row budget serves the whole tree. A very large early definition can use it up, and later
    // definitions that have members then show just the note under their own row.
    UdtTreeBuild build{definitions};
    for (const UdtDefinition &definition : definitions) {
        if (!needle.isEmpty() && !definition.name.toLower().contains(needle))
            continue;
        auto *row = new QTreeWidgetItem(tree);
        row->setText(0, definition.name);
        row->setForeground(0, tokenColor(ColorToken::text));
        row->setIcon(0, rowIcon(QStringLiteral(":/icons/udt-definition.svg")));
        row->setText(1, QObject::tr("UDT (%1 members)").arg(definition.members.size()));
        row->setData(0, Qt::UserRole, false);
        QStringList branch;
        addUdtMembers(row, definition, build, branch);
        row->setExpanded(false);
    }
}

TagBrowserPanel::TagBrowserPanel(QWidget *parent)
    : QWidget(parent)
    , m_importTurns(std::make_shared<ImportTurns>())
{
    setObjectName(QStringLiteral("dockTagBrowser"));
    // The timers are made before the tabs because buildTab connects signals and event filters that
    // start or stop them; an event arriving during construction would otherwise meet a null
    // pointer.
    m_searchTimer = new QTimer(this);
    m_searchTimer->setSingleShot(true);
    m_searchTimer->setInterval(kSearchDelayMs);
    // The text is read when the timer fires, not when it was started, so the search uses what the
    // field holds by then.
    connect(m_searchTimer, &QTimer::timeout, this, [this] {
        const QString text = m_tagFilter->text().trimmed();
        if (text.size() >= kSearchMinLength)
            runSearch(text);
    });
    m_udtFitTimer = new QTimer(this);
    m_udtFitTimer->setSingleShot(true);
    // A zero interval waits for the event loop, so several rows expanding in one go cost one
    // measurement instead of one each.
    m_udtFitTimer->setInterval(0);
    connect(m_udtFitTimer, &QTimer::timeout, this, &TagBrowserPanel::fitUdtTypeColumn);
    m_liveTimer = new QTimer(this);
    m_liveTimer->setSingleShot(true);
    m_liveTimer->setInterval(kLiveRefreshMs);
    connect(m_liveTimer, &QTimer::timeout, this, &TagBrowserPanel::updateLiveSubscriptions);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("tagBrowserTabs"));
    // The Tags tab comes first because it creates m_tagFilter, which the expansion handlers of
    // both tabs read.
    m_tabs->addTab(buildTab(kTagsTab, false), tr("Tags"));
    m_tabs->addTab(buildTab(kUdtsTab, true), tr("UDTs"));
    layout->addWidget(m_tabs);
}

TagBrowserPanel::~TagBrowserPanel() = default;

// Builds the page for either tab and sets the member pointers for its widgets along the way. The
// part up to the early return serves both; what follows sets up dragging, browse signals and the
// empty state for the tag tree.
QWidget *TagBrowserPanel::buildTab(const QString &tab, bool udt)
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(4, 4, 4, 0);
    layout->setSpacing(4);
    if (!udt) {
        m_providerCombo = new QComboBox(page);
        m_providerCombo->setObjectName(QStringLiteral("tagProviderCombo"));
        m_providerCombo->setToolTip(tr("Select a provider"));
        connect(m_providerCombo, &QComboBox::currentIndexChanged, this, &TagBrowserPanel::onProviderComboChanged);
        layout->addWidget(m_providerCombo);
    }
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto *filter = new QLineEdit(page);
    filter->setClearButtonEnabled(true);
    filter->setPlaceholderText(udt ? tr("Filter…") : tr("Filter… (2+ chars to search)"));
    filter->setObjectName(udt ? QStringLiteral("udtBrowserFilter") : QStringLiteral("tagBrowserFilter"));
    if (udt) {
        connect(filter, &QLineEdit::textChanged, this, &TagBrowserPanel::onFilterChanged);
    } else {
        m_tagFilter = filter;
        connect(filter, &QLineEdit::textChanged, this, &TagBrowserPanel::onTagFilterChanged);
    }
    row->addWidget(filter, 1);
    QPushButton *refresh = ui::iconButton(QStringLiteral("refresh"), tr("Refresh"), page);
    refresh->setObjectName(udt ? QStringLiteral("udtBrowserRefresh") : QStringLiteral("tagBrowserRefresh"));
    connect(refresh, &QPushButton::clicked, this, &TagBrowserPanel::refresh);
    row->addWidget(refresh);
    QPushButton *add = ui::iconButton(QStringLiteral("add"), udt ? tr("New UDT definition") : tr("Add…"), page);
    add->setObjectName(udt ? QStringLiteral("udtBrowserAdd") : QStringLiteral("tagBrowserAdd"));
    if (!udt) {
        add->setAccessibleName(tr("Add"));
        auto *menu = new QMenu(add);
        menu->setObjectName(QStringLiteral("tagBrowserAddMenu"));
        QMenu *addTag = menu->addMenu(tr("Add tag"));
        connect(addTag->addAction(tr("Memory tag…")), &QAction::triggered, this, &TagBrowserPanel::onNewTagClicked);
        connect(addTag->addAction(tr("Device tag…")), &QAction::triggered, this, &TagBrowserPanel::onNewDeviceTagClicked);
        connect(addTag->addAction(tr("Expression tag…")), &QAction::triggered, this,
                &TagBrowserPanel::onNewExpressionTagClicked);
        connect(menu->addAction(tr("Add folder…")), &QAction::triggered, this, &TagBrowserPanel::onNewFolderClicked);
        m_addUdtInstanceMenu = menu->addMenu(tr("Add UDT instance"));
        // Stays disabled until setUdtDefinitions receives at least one definition to choose from.
        m_addUdtInstanceMenu->setEnabled(false);
        add->setMenu(menu);
    } else {
        connect(add, &QPushButton::clicked, this, &TagBrowserPanel::onAddUdtClicked);
    }
    row->addWidget(add);
    layout->addLayout(row);

    OstrelTreeWidget *tree = nullptr;
    if (udt) {
        m_udtTree = new OstrelTreeWidget(page);
        m_udtTree->setObjectName(QStringLiteral("udtBrowserTree"));
        m_udtTree->setHeaderLabels({tr("Name"), tr("Type")});
        // Sized to its texts as the tree changes, but the names keep at least half the width.
        m_udtTree->header()->setSectionResizeMode(1, QHeaderView::Interactive);
        // A resize of the viewport changes how wide the Type column may be, and eventFilter then
        // clamps it again.
        m_udtTree->viewport()->installEventFilter(this);
        connect(m_udtTree, &QTreeWidget::itemExpanded, this, &TagBrowserPanel::udtRowsChanged);
        connect(m_udtTree, &QTreeWidget::itemCollapsed, this, &TagBrowserPanel::udtRowsChanged);
        tree = m_udtTree;
    } else {
        m_tagTree = new TagBrowserTreeWidget(page);
        m_tagTree->setObjectName(QStringLiteral("tagBrowserTree"));
        m_tagTree->setHeaderLabels({tr("Tag"), tr("Value")});
        m_tagTree->header()->setSectionResizeMode(1, QHeaderView::Interactive);
        m_tagTree->header()->resizeSection(1, m_tagValueWidth);
        // Remembers the width the user drags to. Widths set by fitTagValueColumn are left out
        // through the flag; otherwise one narrow moment of the panel would replace the user's
        // choice for good.
        connect(m_tagTree->header(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
            if (section == 1 && !m_fittingTagValueColumn)
                m_tagValueWidth = size;
        });
        tree = m_tagTree;
    }
    // A tree view stretches its last column by default, which would override the width set for
    // column 1. The name column takes the spare room instead.
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tree->setIndentation(14);
    tree->setAnimated(true);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    // Lets the view take one row's height for the whole tree, which spares measuring each row. It
    // relies on the rows staying equally high.
    tree->setUniformRowHeights(true);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    // The Menu key and Shift+F10 open the menu of the current row.
    tree->installEventFilter(this);
    connect(tree, &QWidget::customContextMenuRequested, this,
            udt ? &TagBrowserPanel::onUdtContextMenu : &TagBrowserPanel::onTagsContextMenu);
    if (udt)
        connect(tree, &QTreeWidget::itemDoubleClicked, this, &TagBrowserPanel::onItemDoubleClicked);
    m_trees.insert(tab, tree);
    // The tab name is captured by copy, since the handler runs long after the parameter's
    // reference has ended.
    connect(tree, &QTreeWidget::itemExpanded, this, [this, tab] {
        saveExpansionState(tab);
        if (tab == kTagsTab)
            scheduleLiveRefresh();
    });
    connect(tree, &QTreeWidget::itemCollapsed, this, [this, tab] {
        saveExpansionState(tab);
        if (tab == kTagsTab)
            scheduleLiveRefresh();
    });
    if (udt) {
        layout->addWidget(tree, 1);
        return page;
    }

    m_tagTree->setDragEnabled(true);
    m_tagTree->setDragDropMode(QAbstractItemView::DragOnly);
    m_tagTree->setDefaultDropAction(Qt::CopyAction);
    connect(m_tagTree, &LazyTagTree::tagActivated, this, &TagBrowserPanel::onTagActivated);
    connect(m_tagTree, &LazyTagTree::browseFailed, this, [](const QString &path, const QString &error) {
        qWarning().noquote() << "[TagBrowserPanel] browse failed for" << logText(path) << ":" << logText(error);
    });
    // The message covers the tree while the root loads, and onRootBrowseFinished decides what
    // replaces it.
    connect(m_tagTree, &LazyTagTree::rootBrowseStarted, this, [this] { showEmptyState(tr("Loading tags…"), QString()); });
    connect(m_tagTree, &LazyTagTree::rootBrowseFinished, this, &TagBrowserPanel::onRootBrowseFinished);
    // The rows may have been replaced, so the pointers in m_liveRows are dropped at once.
    // m_subscribed and m_lastValues stay, which lets the next live refresh pair the new rows with
    // running subscriptions and show their last values without subscribing again.
    connect(m_tagTree, &LazyTagTree::treeContentChanged, this, [this] {
        m_liveRows.clear();
        scheduleLiveRefresh();
        if (m_keepCurrentFolder.isEmpty())
            return;
        // Folders load lazily, so the kept one may not be listed yet. Its path then waits for a
        // later content change and is cleared as soon as the row is found, so it moves the
        // selection once.
        if (QTreeWidgetItem *folder = m_tagTree->findByNodePath(m_keepCurrentFolder)) {
            m_keepCurrentFolder.clear();
            m_tagTree->setCurrentItem(folder);
            m_tagTree->scrollToItem(folder);
        }
    });
    connect(m_tagTree->verticalScrollBar(), &QScrollBar::valueChanged, this, &TagBrowserPanel::scheduleLiveRefresh);
    m_tagTree->viewport()->installEventFilter(this);

    m_tagStack = new QStackedWidget(page);
    m_tagStack->setObjectName(QStringLiteral("tagBrowserStack"));
    m_emptyState = ui::emptyState(tr("Loading tags…"), QString(), m_tagStack);
    m_emptyState->setObjectName(QStringLiteral("tagBrowserEmptyState"));
    // The first widget added to a stack is the current one, so the loading text shows until a
    // browse or a search reports.
    m_tagStack->addWidget(m_emptyState);
    m_tagStack->addWidget(m_tagTree);
    layout->addWidget(m_tagStack, 1);
    return page;
}

// A null argument is ignored, which keeps the object made in the constructor in use.
void TagBrowserPanel::setImportTurns(std::shared_ptr<ImportTurns> turns)
{
    if (turns)
        m_importTurns = std::move(turns);
}

// Passes the client on to the tree and fetches the group names. Providers and definitions are not
// requested here; that is left to refresh(). A null client keeps the group names already known.
void TagBrowserPanel::setTagClient(KestorTagClient *client)
{
    m_client = client;
    m_tagTree->setTagClient(client);
    if (client)
        refreshKnownGroups();
}

void TagBrowserPanel::setCapabilities(const QSet<QString> &names, bool known)
{
    m_capabilities = names;
    m_capabilitiesKnown = known;
}

// While on, an activated tag and the Enter key on a tag row emit tagPathSelected. While off,
// onTagActivated does nothing and Enter is left to the tree.
void TagBrowserPanel::setPickMode(bool on)
{
    m_pickMode = on;
}

void TagBrowserPanel::refreshKnownGroups()
{
    if (!m_client)
        return;
    m_client->fetchTagGroups(this, [this](bool ok, const QJsonArray &groups, const QString &error) {
        if (!ok) {
            qWarning().noquote() << QStringLiteral("[TagBrowserPanel] Could not load tag groups: %1").arg(logText(error));
            return;
        }
        QStringList names;
        for (const QJsonValue &group : groups)
            names << group.toObject().value(QStringLiteral("name")).toString();
        // Replaced as a whole and just on success, so a failed request leaves the earlier names
        // available.
        m_knownGroups = names;
    });
}

// Starts separate loads for tags, definitions and providers that do not wait for each other. If
// the providers or definitions cannot be fetched, the error is logged and the ones shown before
// stay.
void TagBrowserPanel::refresh()
{
    if (!m_client)
        return;
    m_searchMode = false;
    reloadTagTree();
    reloadUdtDefinitions();
    m_client->fetchProviders(this, [this](bool ok, const QStringList &names, const QString &error) {
        if (!ok) {
            qWarning().noquote() << "[TagBrowserPanel] fetchProviders failed:" << logText(error);
            return;
        }
        // Queued so that the combo box is rebuilt after the client's callback has returned. The
        // names are captured by copy for that reason, and with the panel as context the call is
        // dropped if the panel is destroyed first.
        QMetaObject::invokeMethod(this, [this, names] { setProviders(names); }, Qt::QueuedConnection);
    });
}

void TagBrowserPanel::reloadUdtDefinitions()
{
    if (!m_client)
        return;
    m_client->fetchUdts(this, [this](bool ok, const QList<UdtDefinition> &definitions, const QString &error) {
        if (!ok) {
            qWarning().noquote() << "[TagBrowserPanel] fetchUdtDefinitions failed:" << logText(error);
            return;
        }
        QMetaObject::invokeMethod(this, [this, definitions] { setUdtDefinitions(definitions); }, Qt::QueuedConnection);
    });
}

// True means that the search list is showing and the caller must not reload the browse tree,
// whether or not a new search was sent.
bool TagBrowserPanel::searchAgain()
{
    if (!m_searchMode)
        return false;
    // The browse tree would stand under the filter's text, and a folder of the list has no rows to reload.
    const QString text = m_tagFilter->text().trimmed();
    if (text.size() >= kSearchMinLength)
        runSearch(text);
    return true;
}

// Reloads the browsed tree and keeps the current row through it. A tag is handed to the tree as
// its pending selection, while a folder's path waits in m_keepCurrentFolder for the handler of
// treeContentChanged.
void TagBrowserPanel::reloadTagTree()
{
    if (searchAgain())
        return;
    // The row the keys act on stays current through the reload, so the next Menu key does not
    // land on whatever row comes first.
    m_keepCurrentFolder.clear();
    if (const QTreeWidgetItem *row = m_tagTree->currentItem()) {
        if (row->data(0, LazyTagTree::IsTagRole).toBool()) {
            // A selection already waiting wins over the current row, so a tag that was asked for
            // before the reload still gets selected.
            if (m_tagTree->pendingSelection().isEmpty())
                m_tagTree->setPendingSelection(row->data(0, LazyTagTree::TagPathRole).toString());
        } else {
            m_keepCurrentFolder = row->data(0, LazyTagTree::NodePathRole).toString();
        }
    }
    // Rows vanish during the reload, and a save at that point would store a tree with little or
    // nothing expanded. The stored state is applied right after.
    m_suppressExpansionSaves = true;
    m_tagTree->reload();
    m_suppressExpansionSaves = false;
    restoreExpansionState(kTagsTab);
}

// Fills the combo box and picks the provider in this order: the one in use, then DEFAULT, then the
// first. If Plant was in use and the new list is A, DEFAULT, the choice falls on DEFAULT. An empty
// list ends with index -1 and no provider.
void TagBrowserPanel::setProviders(const QStringList &names)
{
    const QString remembered = m_currentProvider;
    {
        // Clearing and filling the box both change its index, and each change would otherwise
        // reload the tree for a provider nobody chose.
        const QSignalBlocker blocker(m_providerCombo);
        m_providerCombo->clear();
        m_providerCombo->addItems(names);
        int index = -1;
        if (!remembered.isEmpty())
            index = m_providerCombo->findText(remembered, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index < 0)
            index = m_providerCombo->findText(QStringLiteral("DEFAULT"), Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index < 0 && m_providerCombo->count() > 0)
            index = 0;
        m_providerCombo->setCurrentIndex(index);
    }
    // As signals were blocked, the slot is called by hand, and just when the provider differs. An
    // unchanged provider causes no second reload.
    if (m_providerCombo->currentText() != remembered)
        onProviderComboChanged(m_providerCombo->currentIndex());
}

// The provider and the root path must be set before the reload, which browses from that root and
// restores the expansion stored for that provider. Plant gives the root [Plant], and index -1
// gives an empty root. In search mode the reload repeats the search, and the matches are then
// narrowed to the new provider.
void TagBrowserPanel::onProviderComboChanged(int index)
{
    m_currentProvider = index >= 0 && m_providerCombo->count() > 0 ? m_providerCombo->itemText(index) : QString();
    m_tagTree->setRootPath(m_currentProvider.isEmpty() ? QString() : QStringLiteral("[%1]").arg(m_currentProvider));
    reloadTagTree();
}

// Long enough text restarts the delay. Shorter text cancels a search still waiting and, if results
// are showing, goes back to the tree at once.
void TagBrowserPanel::onTagFilterChanged(const QString &text)
{
    if (text.trimmed().size() >= kSearchMinLength) {
        m_searchTimer->start();
        return;
    }
    m_searchTimer->stop();
    if (m_searchMode)
        leaveSearchMode();
}

// The order matters. With the flag still set, reloadTagTree would search again instead of
// browsing, and a late reply would still be accepted. The subscriptions are cleared before the
// reload because that step writes to rows the reload takes away.
void TagBrowserPanel::leaveSearchMode()
{
    m_searchMode = false;
    clearLiveSubscriptions();
    reloadTagTree();
}

void TagBrowserPanel::runSearch(const QString &text)
{
    if (!m_client)
        return;
    // Set before the reply arrives, so a reload asked for meanwhile repeats the search instead of
    // browsing.
    m_searchMode = true;
    const quint64 serial = ++m_searchSerial;
    m_client->searchTags(this, text,
                         [this, text, serial](bool ok, const QList<TagBrowseEntry> &matches, bool truncated, const QString &error) {
                             QMetaObject::invokeMethod(
                                 this,
                                 [this, text, serial, ok, matches, truncated, error] {
                                     // Three ways a reply can be out of date: the search was left,
                                     // a newer one was sent, or the text has changed and its delay
                                     // is still running. If "mo" was search 1 and "mot" is search
                                     // 2, a late answer to 1 fails the serial test and cannot
                                     // replace the newer list.
                                     if (!m_searchMode || serial != m_searchSerial || m_tagFilter->text().trimmed() != text)
                                         return;
                                     if (!ok) {
                                         // The tag a command meant to select is not listed; the tree must not jump to it later.
                                         m_tagTree->setPendingSelection({});
                                         qWarning().noquote() << "[TagBrowserPanel] searchTags failed:" << logText(error);
                                         showEmptyState(tr("Search failed"),
                                                        error.isEmpty() ? tr("Kestor did not answer the tag search.") : error);
                                         return;
                                     }
                                     // Must come before the results are shown: it blanks the value
                                     // cells of the old rows, which clearTree then removes.
                                     clearLiveSubscriptions();
                                     showSearchResults(matches, truncated);
                                     scheduleLiveRefresh();
                                 },
                                 Qt::QueuedConnection);
                         });
}

// Lists the matches as top-level rows that carry the same roles as browsed rows, so dragging,
// picking, menus and live values read them in the same way.
void TagBrowserPanel::showSearchResults(const QList<TagBrowseEntry> &entries, bool truncated)
{
    m_liveRows.clear();
    m_tagTree->clearTree();
    // The closing bracket belongs to the prefix, so [Plant] does not let tags of [Plant2] through.
    // Without a provider the prefix is empty and every path passes.
    const QString prefix = m_currentProvider.isEmpty() ? QString() : QStringLiteral("[%1]").arg(m_currentProvider);
    for (const TagBrowseEntry &entry : entries) {
        if (!entry.path.startsWith(prefix))
            continue;
        auto *row = new QTreeWidgetItem(m_tagTree);
        row->setText(0, LazyTagTree::shownText(entry.path));
        row->setForeground(0, tokenColor(ColorToken::text));
        row->setData(0, LazyTagTree::IsTagRole, true);
        row->setData(0, LazyTagTree::TagPathRole, entry.path);
        row->setData(0, LazyTagTree::NodePathRole, entry.path);
        if (entry.kind == QLatin1String("udtInstance")) {
            // For an instance this role holds the name of its UDT, which mimeData hands on when
            // the row is dragged.
            row->setData(0, LazyTagTree::TypeRole, entry.udtType);
            row->setData(0, LazyTagTree::UdtInstancePathRole, entry.path);
            row->setIcon(0, rowIcon(QStringLiteral(":/icons/folder-udt-instance.svg")));
        } else if (entry.kind == QLatin1String("folder")) {
            row->setIcon(0, rowIcon(QStringLiteral(":/icons/folder.svg")));
        } else {
            row->setData(0, LazyTagTree::TypeRole, entry.dataType);
            row->setIcon(0, rowIcon(QStringLiteral(":/icons/tag.svg")));
            row->setForeground(1, tokenColor(ColorToken::muted));
        }
    }
    // This row counts as content below. A cut-off search with no match for the chosen provider
    // therefore shows the list with this note instead of claiming that nothing matches.
    if (truncated) {
        auto *row = new QTreeWidgetItem(m_tagTree);
        row->setText(0, tr("(truncated)"));
        row->setFlags(Qt::NoItemFlags);
        row->setForeground(0, tokenColor(ColorToken::muted));
    }
    // The tag a command just made, renamed or edited is the current row here; left waiting, it would
    // take over the browse tree once the filter is emptied.
    const QString pending = m_tagTree->pendingSelection();
    m_tagTree->setPendingSelection({});
    if (m_tagTree->topLevelItemCount() > 0) {
        // The pending path was taken from the tree above, so if no row has exactly this path, the
        // request is dropped.
        for (int i = 0; !pending.isEmpty() && i < m_tagTree->topLevelItemCount(); ++i) {
            QTreeWidgetItem *row = m_tagTree->topLevelItem(i);
            if (row->data(0, LazyTagTree::TagPathRole).toString() == pending) {
                m_tagTree->setCurrentItem(row);
                m_tagTree->scrollToItem(row, QAbstractItemView::PositionAtCenter);
                break;
            }
        }
        m_tagStack->setCurrentWidget(m_tagTree);
        return;
    }
    showEmptyState(tr("No matching tags"), m_currentProvider.isEmpty()
                                               ? tr("Nothing in this Kestor matches that search.")
                                               : tr("Nothing in provider [%1] matches that search.").arg(m_currentProvider));
}

void TagBrowserPanel::onRootBrowseFinished(bool ok, int count, const QString &error)
{
    if (!ok) {
        showEmptyState(tr("Could not load tags"),
                       error.isEmpty() ? tr("Kestor did not answer the tag browse. Check the connection, then use Refresh.")
                                       : error);
        return;
    }
    if (count > 0) {
        m_tagStack->setCurrentWidget(m_tagTree);
        return;
    }
    showEmptyState(tr("No tags"),
                   m_currentProvider.isEmpty()
                       ? tr("This Kestor has no tags yet. Add one with the + button above, or import them from a device.")
                       : tr("Provider [%1] has no tags. Add one with the + button above, or choose another provider.")
                             .arg(m_currentProvider));
}

void TagBrowserPanel::showEmptyState(const QString &title, const QString &detail)
{
    ui::setEmptyState(m_emptyState, title, detail);
    m_tagStack->setCurrentWidget(m_emptyState);
}

// Takes over a new set of definitions and rebuilds what depends on it: the tree, the width of its
// Type column and the menu for adding instances.
void TagBrowserPanel::setUdtDefinitions(const QList<UdtDefinition> &definitions)
{
    m_udtDefinitions = definitions;
    m_suppressExpansionSaves = true;
    buildUdtDefinitionTree(m_udtTree, definitions, QString());
    m_udtTypeWidth = -1;
    fitUdtTypeColumn();
    m_suppressExpansionSaves = false;
    restoreExpansionState(kUdtsTab);
    // Clearing deletes the actions the menu owns together with their connections, so repeated
    // refreshes do not pile up entries.
    m_addUdtInstanceMenu->clear();
    m_addUdtInstanceMenu->setEnabled(!definitions.isEmpty());
    for (const UdtDefinition &definition : definitions) {
        // The name is copied for the handler, which runs long after this list may have been
        // replaced.
        const QString name = definition.name;
        connect(m_addUdtInstanceMenu->addAction(name), &QAction::triggered, this,
                [this, name] { openUdtInstancePicker(name); });
    }
}

// Works on the definitions already held in m_udtDefinitions, so typing sends no request and needs
// no delay.
void TagBrowserPanel::onFilterChanged(const QString &text)
{
    m_suppressExpansionSaves = true;
    buildUdtDefinitionTree(m_udtTree, m_udtDefinitions, text);
    m_udtTypeWidth = -1;
    fitUdtTypeColumn();
    m_suppressExpansionSaves = false;
    restoreExpansionState(kUdtsTab);
}

// Tags are kept per provider: Plant gives tagBrowser/expanded/Tags/Plant, and without a provider
// the key ends at Tags. The UDT tree has one key whatever provider is chosen.
QString TagBrowserPanel::expansionKey(const QString &tab) const
{
    if (tab == kTagsTab && !m_currentProvider.isEmpty())
        return QStringLiteral("tagBrowser/expanded/Tags/") + m_currentProvider;
    return QStringLiteral("tagBrowser/expanded/") + tab;
}

void TagBrowserPanel::saveExpansionState(const QString &tab)
{
    if (m_suppressExpansionSaves || (tab == kTagsTab && m_searchMode) || !m_tagFilter->text().trimmed().isEmpty())
        return;
    if (QTreeWidget *tree = m_trees.value(tab))
        saveTreeExpansion(tree, expansionKey(tab));
}

void TagBrowserPanel::restoreExpansionState(const QString &tab)
{
    if (!m_tagFilter->text().trimmed().isEmpty())
        return;
    // Expanding rows emits itemExpanded, and saving on each signal would overwrite the stored
    // state with a half-restored one. The flag ends as false whatever it was before, so callers
    // restore after their own suppressed section, not inside it.
    m_suppressExpansionSaves = true;
    if (tab == kTagsTab)
        m_tagTree->restoreExpandedState(expansionKey(tab));
    else if (QTreeWidget *tree = m_trees.value(tab))
        restoreTreeExpansion(tree, expansionKey(tab));
    m_suppressExpansionSaves = false;
}

void TagBrowserPanel::onTagActivated(const QString &path)
{
    if (m_pickMode && !path.isEmpty())
        emit tagPathSelected(path);
}

// A UDT instance is not a folder here although its row may not be marked as a tag, so it yields
// the folder it lies in: Line1/Motor1 gives Line1. With no current row the result is empty.
QString TagBrowserPanel::selectedFolderPrefix() const
{
    const QTreeWidgetItem *row = m_tagTree->currentItem();
    if (!row)
        return {};
    const bool folder = !row->data(0, LazyTagTree::IsTagRole).toBool()
                        && row->data(0, LazyTagTree::UdtInstancePathRole).toString().isEmpty();
    return folderPrefixOf(row->data(0, LazyTagTree::NodePathRole).toString(), folder);
}

// Live values -----------------------------------------------------------------

void TagBrowserPanel::setLiveEndpoint(const QString &gatewayUrl, const QString &token)
{
    // Derived before anything is torn down, because comparing it with the present connection
    // decides between a new token and a new socket.
    const QUrl url = socketUrl(gatewayUrl);
    // A new token for the same gateway signs the connection in again: the values shown stay.
    if (m_live && url.isValid() && url == m_live->url()) {
        m_live->setToken(token);
        return;
    }
    // Has to run while m_live still points to the old client, as the subscriptions are taken back
    // through it.
    clearLiveSubscriptions();
    if (m_live) {
        m_live->close();
        // Deferred deletion lets a signal that the client is still emitting finish, for example
        // when a new endpoint is set in answer to a refused token. The pointer is cleared at once,
        // so live refreshes do nothing in between.
        m_live->deleteLater();
        m_live = nullptr;
    }
    if (!url.isValid())
        return;
    m_live = new TagWebSocketClient(url, token, this);
    connect(m_live, &TagWebSocketClient::tagUpdated, this, &TagBrowserPanel::onLiveTagUpdated);
    connect(m_live, &TagWebSocketClient::connected, this, &TagBrowserPanel::scheduleLiveRefresh);
    connect(m_live, &TagWebSocketClient::tokenRefused, this, &TagBrowserPanel::liveTokenRefused);
}

// Starting a running timer restarts it, so a burst of calls ends in one refresh.
void TagBrowserPanel::scheduleLiveRefresh()
{
    m_liveTimer->start();
}

// Walks the rows in view, sorts their paths into wanted and overflow, and then changes just the
// difference from m_subscribed. A tag that stays in view keeps its subscription, and one that
// scrolls out loses both subscription and stored value. With an empty tree nothing is wanted, so
// everything subscribed is taken back.
void TagBrowserPanel::updateLiveSubscriptions()
{
    if (!m_live || !m_tagTree)
        return;
    QSet<QString> wanted;
    QSet<QString> overflow;
    QHash<QString, QTreeWidgetItem *> rows;
    const int height = m_tagTree->viewport()->height();
    // Starts at the top visible row and steps through rows that are not hidden under a collapsed
    // parent, so the cost follows the height of the view and not the size of the tree.
    for (QTreeWidgetItem *item = m_tagTree->itemAt(0, 0); item; item = m_tagTree->itemBelow(item)) {
        if (m_tagTree->visualItemRect(item).top() >= height)
            break;
        if (!item->data(0, LazyTagTree::IsTagRole).toBool())
            continue;
        const QString path = item->data(0, LazyTagTree::TagPathRole).toString();
        if (path.isEmpty())
            continue;
        if (rows.size() < kMaxLiveRows) {
            wanted.insert(path);
            rows.insert(path, item);
            // Left from an earlier pass when the row was over the limit. Removed now, since the
            // first value may take a while to come.
            if (item->text(1) == kOverflowMark)
                item->setText(1, QString());
        } else {
            overflow.insert(path);
            item->setText(1, kOverflowMark);
        }
    }
    // Uses m_liveRows as the previous pass left it to blank the rows that lose their tag, which is
    // why the new map is stored at the very end. erase() returns the next entry, so that branch
    // does not advance the iterator itself.
    for (auto it = m_subscribed.begin(); it != m_subscribed.end();) {
        if (wanted.contains(*it)) {
            ++it;
            continue;
        }
        m_live->removeSubscription(*it);
        m_lastValues.remove(*it);
        // A row moved into the overflow was given its mark a moment ago, and blanking it here
        // would wipe that mark.
        if (!overflow.contains(*it))
            if (QTreeWidgetItem *old = m_liveRows.value(*it))
                old->setText(1, QString());
        it = m_subscribed.erase(it);
    }
    for (const QString &path : std::as_const(wanted)) {
        if (m_subscribed.contains(path)) {
            // A row made anew by a refresh shows what it carried over; an update that came
            // while it was unpaired is newer.
            QTreeWidgetItem *row = rows.value(path);
            if (m_lastValues.contains(path))
                showLiveValue(row, m_lastValues.value(path));
            continue;
        }
        m_live->addSubscription(path);
        m_subscribed.insert(path);
    }
    m_liveRows = rows;
}

// Takes back the subscriptions, blanks the cells and forgets the values. The row pointers are
// written to, so this has to run before those rows are deleted. Without a client the local state
// is still reset.
void TagBrowserPanel::clearLiveSubscriptions()
{
    if (m_live)
        for (const QString &path : std::as_const(m_subscribed))
            m_live->removeSubscription(path);
    for (QTreeWidgetItem *row : std::as_const(m_liveRows))
        if (row)
            row->setText(1, QString());
    m_subscribed.clear();
    m_liveRows.clear();
    m_lastValues.clear();
}

void TagBrowserPanel::onLiveTagUpdated(const TagUpdate &update)
{
    // An update can still arrive after its subscription was taken back. Storing it would leave a
    // value that the clean-up in updateLiveSubscriptions, which follows m_subscribed, does not
    // reach.
    if (!m_subscribed.contains(update.path))
        return;
    // The typed value is preferred, with the plain one as a fallback when it is not valid.
    const LiveValue live{update.typedValue.isValid() ? update.typedValue : QVariant(update.value),
                         update.quality == QLatin1String("Good")};
    // Stored even when no row is paired at the moment, as between a reload and the next refresh,
    // which then shows it.
    m_lastValues.insert(update.path, live);
    if (QTreeWidgetItem *row = m_liveRows.value(update.path))
        showLiveValue(row, live);
}

// The row's type role steers the formatting. A value of poor quality stays readable and is drawn
// in the error colour.
void TagBrowserPanel::showLiveValue(QTreeWidgetItem *row, const LiveValue &live) const
{
    row->setText(1, formatLiveValue(live.value, row->data(0, LazyTagTree::TypeRole).toString()));
    row->setForeground(1, tokenColor(live.good ? ColorToken::text : ColorToken::error));
}

// Serves both trees and both viewports. True is returned just for the keyboard actions handled
// here, so other events still reach their widget. The null checks matter because events on the tag
// tree can arrive while the UDT tree does not exist yet.
bool TagBrowserPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (m_tagTree && watched == m_tagTree->viewport() && event->type() == QEvent::Resize) {
        // A new width calls for a new column width, and a new height brings other rows into view,
        // which need subscriptions.
        fitTagValueColumn();
        scheduleLiveRefresh();
    }
    if (m_udtTree && watched == m_udtTree->viewport() && event->type() == QEvent::Resize)
        fitUdtTypeColumn();
    // A row the user picks meanwhile wins over the folder kept through a reload.
    if (m_tagTree && watched == m_tagTree->viewport() && event->type() == QEvent::MouseButtonPress)
        m_keepCurrentFolder.clear();
    // In pick mode Enter picks the current tag, as a double-click does.
    if (m_tagTree && watched == m_tagTree && m_pickMode && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const QTreeWidgetItem *current = m_tagTree->currentItem();
        // Enter on the number pad carries the keypad modifier, so that one is masked out. With
        // Shift, Ctrl or Alt held, the key goes on to the tree.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && current
            && current->data(0, LazyTagTree::IsTagRole).toBool()) {
            onTagActivated(current->data(0, LazyTagTree::TagPathRole).toString());
            return true;
        }
    }
    // The window system turns only the Menu key into a context menu event; Shift+F10 is ours to map.
    const bool shiftF10 = event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_F10
                          && static_cast<QKeyEvent *>(event)->modifiers() == Qt::ShiftModifier;
    // Right-clicks are left to customContextMenuRequested. Returning true for the keyboard event
    // keeps that signal from opening a second menu.
    if (shiftF10
        || (event->type() == QEvent::ContextMenu
            && static_cast<QContextMenuEvent *>(event)->reason() == QContextMenuEvent::Keyboard)) {
        auto *tree = qobject_cast<QTreeWidget *>(watched);
        if (tree && (tree == m_tagTree || tree == m_udtTree)) {
            // The menu is for the current row itself: one hidden under a collapsed folder has no
            // place on screen, and the row found there would be another.
            QTreeWidgetItem *current = tree->currentItem();
            const QRect shown = current ? tree->visualItemRect(current) : QRect();
            // The menu opens at the middle of the row if any part of it is in view, and at the top
            // left corner of the viewport if it is scrolled away, hidden or absent.
            const QPoint pos = shown.isValid() && tree->viewport()->rect().intersects(shown) ? shown.center() : QPoint(0, 0);
            popupContextMenu(tree == m_tagTree ? tagsContextMenu(current) : udtContextMenu(current),
                             tree->viewport()->mapToGlobal(pos));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Expanding can bring wider type texts into view and collapsing can remove them, so the cached
// width is marked as unknown and measured again.
void TagBrowserPanel::udtRowsChanged()
{
    m_udtTypeWidth = -1;
    m_udtFitTimer->start();
}

void TagBrowserPanel::fitUdtTypeColumn()
{
    if (!m_udtTree)
        return;
    QHeaderView *header = m_udtTree->header();
    // Measuring asks every row for its size; a drag-resize only needs the clamp below.
    if (m_udtTypeWidth < 0) {
        // The measurement takes place now, so a pending timer has nothing left to do.
        m_udtFitTimer->stop();
        m_udtTree->resizeColumnToContents(1);
        m_udtTypeWidth = header->sectionSize(1);
    }
    // With a measured width of 180, a viewport of 300 gives min(180, 150) = 150 and one of 500
    // gives 180. The header's minimum section size takes over when half the viewport is smaller
    // than that.
    header->resizeSection(1, std::min(m_udtTypeWidth, std::max(header->minimumSectionSize(), m_udtTree->viewport()->width() / 2)));
}

void TagBrowserPanel::fitTagValueColumn()
{
    QHeaderView *header = m_tagTree->header();
    // Raised for this call so that the sectionResized handler does not take the clamped width for
    // the user's choice, and put back on return.
    const QScopedValueRollback fitting(m_fittingTagValueColumn, true);
    // The wish in m_tagValueWidth is kept while the column shrinks: with 200 wanted, a viewport of
    // 300 gives 100, and widening it to 900 brings the 200 back.
    header->resizeSection(1, std::min(m_tagValueWidth, std::max(header->minimumSectionSize(), m_tagTree->viewport()->width() / 3)));
}

void TagBrowserPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Hiding the panel drops the subscriptions and the values, so they are built up again for the
    // rows in view.
    scheduleLiveRefresh();
}

void TagBrowserPanel::hideEvent(QHideEvent *event)
{
    clearLiveSubscriptions();
    QWidget::hideEvent(event);
}

} // namespace ostrel::tessan
