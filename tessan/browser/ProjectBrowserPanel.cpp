/*
 * Fills a tree with the rows of one workspace of a project, filters them by typed text, and turns
 * clicks and prompts into signals for the code that opens or changes the resources. Data comes in
 * through populate(), which boils the project down to a flat list of strings with frameOf() and
 * rebuilds the tree only when that list or the expansion key differs from the last build. Changing
 * the workspace, the agent or tool lists, or the pending folders stores the new state first and
 * then goes back through populate(). The handlers read a row's type, full name and owner from its
 * data roles, not from its shown text. The row maps hold plain pointers into the tree, so they
 * must be emptied whenever it is.
 */
#include "browser/ProjectBrowserPanel.h"

#include "model/GraphChecks.h"
#include "model/PageModelEntries.h"
#include "model/UserToolDef.h"
#include "ondira/AgentDef.h"
#include "ondira/OndiraContext.h"

#include "ostrel/net/GatewayReplies.h"

#include "ostrel/icons/IconEngines.h"
#include "ostrel/tags/OstrelTreeWidget.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/EnterActivates.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/UiFactories.h"
#include "ostrel/widgets/WorkspaceDefinitions.h"

#include <QEvent>
#include <QHeaderView>
#include <QJsonValue>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrel::tessan {

namespace {

// An unknown id falls back to the first definition, so the constructor has a filter hint whatever
// m_workspaceId holds. The definition list must not be empty for that.
const WorkspaceDefinition &workspaceOrFirst(const QString &id)
{
    if (const WorkspaceDefinition *definition = findWorkspace(id))
        return *definition;
    return workspaceDefinitions().first();
}

// QIcon takes ownership of the engine, so nothing here has to delete it.
QIcon svgIcon(const QString &path, int tone = 0, const QString &badge = QString())
{
    return QIcon(new ThemedSvgIconEngine(path, tone, QColor(), badge));
}

QIcon glyphIcon(const QString &glyph)
{
    return QIcon(new ThemedGlyphIconEngine(glyph, 0));
}

// The keys must match ScriptTriggerKind::key. A kind without an entry gets the plain folder icon
// in addScriptingRows().
const QHash<QString, QString> &triggerFolderIcons()
{
    static const QHash<QString, QString> icons{
        {QStringLiteral("message"), QStringLiteral(":/icons/folder-message.svg")},
        {QStringLiteral("scheduled"), QStringLiteral(":/icons/folder-scheduled.svg")},
        {QStringLiteral("tagChange"), QStringLiteral(":/icons/folder-tag-change.svg")},
        {QStringLiteral("timer"), QStringLiteral(":/icons/folder-timer.svg")},
        {QStringLiteral("shutdown"), QStringLiteral(":/icons/folder-shutdown.svg")},
        {QStringLiteral("startup"), QStringLiteral(":/icons/folder-startup.svg")},
        {QStringLiteral("update"), QStringLiteral(":/icons/folder-update.svg")},
    };
    return icons;
}

// The table is built once and holds source texts; tr() looks them up at each call, so a language
// change is not frozen into it. The context in each macro has to name this class, or tr() would
// not find the translation. A kind outside the table is returned as it came.
QString agentTriggerLabel(const QString &kind)
{
    static const QHash<QString, const char *> labels{
        {QStringLiteral("alarmRaised"), QT_TRANSLATE_NOOP("ostrel::tessan::ProjectBrowserPanel", "An alarm is raised")},
        {QStringLiteral("alarmCleared"), QT_TRANSLATE_NOOP("ostrel::tessan::ProjectBrowserPanel", "An alarm clears")},
        {QStringLiteral("schedule"), QT_TRANSLATE_NOOP("ostrel::tessan::ProjectBrowserPanel", "On a schedule")},
        {QStringLiteral("tagCondition"), QT_TRANSLATE_NOOP("ostrel::tessan::ProjectBrowserPanel", "A tag meets a condition")},
        {QStringLiteral("manual"), QT_TRANSLATE_NOOP("ostrel::tessan::ProjectBrowserPanel", "Only when run by hand")},
    };
    const auto it = labels.constFind(kind);
    return it == labels.cend() ? kind : ProjectBrowserPanel::tr(it.value());
}

QFont headingFont()
{
    QFont font = uiFont(TextStyle::Xs);
    font.setWeight(QFont::Medium);
    return font;
}

// The row has no parent yet, so the caller must add it to the tree or to another row, which then
// owns it. The name role takes the full raw name, while the text may be shortened or changed for
// display.
QTreeWidgetItem *newRow(int type, const QString &text, const QString &name)
{
    auto *row = new QTreeWidgetItem(QStringList{text});
    row->setData(0, ProjectBrowserPanel::ItemTypeRole, type);
    row->setData(0, ProjectBrowserPanel::NameRole, name);
    return row;
}

// On the last row of a list shown in part: the filter leaves it shown, as it counts what the
// filter found past the rows.
constexpr int kNotShownNoteRole = Qt::UserRole + 16;

// Invalid wins over off: a definition that is neither valid nor enabled reads "Name (invalid)".
QString definitionRowText(const ProjectBrowserPanel::DefinitionRow &definition)
{
    if (!definition.valid)
        return ProjectBrowserPanel::tr("%1 (invalid)").arg(definition.name);
    return definition.enabled ? definition.name : ProjectBrowserPanel::tr("%1 (off)").arg(definition.name);
}

// Only the selectable flag goes. The row stays enabled, so a double-click still reaches
// onItemDoubleClicked() and can open or close it.
void makeUnselectable(QTreeWidgetItem *row)
{
    row->setFlags(row->flags() & ~Qt::ItemIsSelectable);
}

// A null parent means the top level. Either way the row gets its owner here.
void appendRow(QTreeWidget *tree, QTreeWidgetItem *parent, QTreeWidgetItem *row)
{
    if (parent)
        parent->addChild(row);
    else
        tree->addTopLevelItem(row);
}


} // namespace

// Builds the widgets and connections but no rows; the tree stays empty until populate() is called.
ProjectBrowserPanel::ProjectBrowserPanel(QMainWindow *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("dockProjectBrowser"));
    // The icons are built once and kept, so that rows such as the folders from ensureFolder()
    // share an engine. Inherited views and folders differ from the project's own by both the tone
    // and the badge, overriding views by the badge alone.
    const QString badge = QStringLiteral(":/icons/binding-link.svg");
    m_componentIcon = svgIcon(QStringLiteral(":/icons/component.svg"), 2);
    m_viewIcon = svgIcon(QStringLiteral(":/icons/view.svg"));
    m_overridingViewIcon = svgIcon(QStringLiteral(":/icons/view.svg"), 0, badge);
    m_inheritedViewIcon = svgIcon(QStringLiteral(":/icons/view.svg"), 4, badge);
    m_rootIcon = svgIcon(QStringLiteral(":/icons/view-root.svg"));
    m_folderIcon = svgIcon(QStringLiteral(":/icons/folder.svg"));
    m_inheritedFolderIcon = svgIcon(QStringLiteral(":/icons/folder.svg"), 4, badge);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 0);
    layout->setSpacing(4);
    m_filterEdit = new QLineEdit(this);
    m_filterEdit->setObjectName(QStringLiteral("PBFilterBar"));
    m_filterEdit->setClearButtonEnabled(true);
    m_filterEdit->setPlaceholderText(workspaceOrFirst(m_workspaceId).filterHint);
    m_tree = new OstrelTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("projectBrowserTree"));
    m_tree->setHeaderHidden(true);
    m_tree->setIconSize(QSize(16, 16));
    m_tree->setIndentation(14);
    m_tree->setAnimated(true);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    // The view measures one row and uses that height for the others, which keeps long trees quick.
    // A row that needed more height would not get it.
    m_tree->setUniformRowHeights(true);
    m_tree->setItemsExpandable(true);
    // A double-click on a folder toggles it here, once.
    m_tree->setExpandsOnDoubleClick(false);
    ui::styleTreeWidget(m_tree, true);
    layout->addWidget(m_filterEdit);
    layout->addWidget(m_tree, 1);

    connect(m_tree, &QTreeWidget::itemClicked, this, &ProjectBrowserPanel::onItemClicked);
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, &ProjectBrowserPanel::onItemDoubleClicked);
    // Return on a row does what a double-click on it does, with the click before it: without a
    // mouse, the arrows only move the current row, and a view or component could not be opened
    // or picked from here.
    runOnEnter(m_tree, [this](const QModelIndex &) {
        // There is no current item in an empty tree; both handlers return on null.
        QTreeWidgetItem *item = m_tree->currentItem();
        onItemClicked(item, 0);
        onItemDoubleClicked(item, 0);
    });
    connect(m_tree, &QWidget::customContextMenuRequested, this, &ProjectBrowserPanel::onCustomContextMenuRequested);
    // Rows opened or closed by code raise these signals too, not just those the user toggles. That
    // is why saveExpansion() checks m_building and the filter.
    connect(m_tree, &QTreeWidget::itemExpanded, this, &ProjectBrowserPanel::saveExpansion);
    connect(m_tree, &QTreeWidget::itemCollapsed, this, &ProjectBrowserPanel::saveExpansion);
    connect(m_filterEdit, &QLineEdit::textChanged, this, &ProjectBrowserPanel::onFilterChanged);
}

// Asks for no more than the minimum width, so a layout that follows the hint gives the panel a
// narrow column. The height is left to the base class.
QSize ProjectBrowserPanel::sizeHint() const
{
    return {minimumSizeHint().width(), QWidget::sizeHint().height()};
}

// The tree's style is worked out when it is applied, so it is applied again once the palette has
// changed.
void ProjectBrowserPanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        ui::styleTreeWidget(m_tree, true);
}

// For project "Plant" in workspace "reporting" this gives
// "projectBrowser/expanded/Plant/reporting". Both values go into one arg() call, so a project name
// that itself contains "%2" is not filled in a second time. The key names the stored expansion and
// also tells populate() whether it is still building the same tree.
QString ProjectBrowserPanel::expansionKey() const
{
    return QStringLiteral("projectBrowser/expanded/%1/%2")
        .arg(m_projectName.isEmpty() ? QStringLiteral("default") : m_projectName, m_workspaceId);
}

// An empty projectName keeps the name from before. The name, and m_workspaceId in setWorkspace(),
// must be set before expansionKey() and frameOf() run, as both read the members. The project is
// kept so that later calls can build again without being handed it.
void ProjectBrowserPanel::populate(const QVariantMap &project, const QString &projectName)
{
    if (!projectName.isEmpty())
        m_projectName = projectName;
    m_project = project;
    const QString key = expansionKey();
    const QString filter = m_filterEdit->text().trimmed();
    QStringList frame = frameOf(project);

    // Most edits (a nudge, a property) change no row: the tree, what is open and the current
    // row stay as they are, and only component rows that differ are touched.
    if (!m_lastBuildKey.isEmpty() && key == m_lastBuildKey && frame == m_builtFrame) {
        // Outside this workspace an equal frame means equal rows, so there is nothing to do. Here
        // component rows may still differ, as they are compared by updateViewRows() and not
        // through the frame.
        if (m_workspaceId != QLatin1String("hallix"))
            return;
        // While this is set, saveExpansion() ignores rows that open and close through code.
        m_building = true;
        m_tree->setUpdatesEnabled(false);
        const bool changed = updateViewRows(project.value(QStringLiteral("screens")).toList(),
                                            project.value(QStringLiteral("inheritedScreens")).toList());
        m_tree->setUpdatesEnabled(true);
        m_building = false;
        // Rows that were just added or renamed have not been through the filter yet.
        if (changed && !filter.isEmpty())
            applyFilterToTree(m_filterEdit->text());
        return;
    }

    m_building = true;
    // Must be read before clear(), which deletes the rows. It describes the tree as it stands,
    // which may belong to another key; the branch near the end decides whether it can be used.
    const QSet<QString> captured = expandedTreePaths(m_tree);
    const bool seeded = m_seededExpansionKeys.contains(key);

    m_tree->setUpdatesEnabled(false);
    // The maps point at rows that clear() has just deleted. Left filled, they would make
    // ensureFolder() hand out a dead row as the parent for new ones.
    m_tree->clear();
    m_folderRows.clear();
    m_viewRows.clear();
    m_builtFrame = std::move(frame);

    if (m_workspaceId == QLatin1String("hallix")) {
        addViewItems(nullptr, project.value(QStringLiteral("screens")).toList(),
                     project.value(QStringLiteral("inheritedScreens")).toList());
        markInheritedFolders(nullptr);
    } else if (m_workspaceId == QLatin1String("scripting")) {
        // The headings are opened by default only the first time this key is shown. Later builds
        // leave it to the user's own state, so a heading that was closed stays closed.
        addScriptingRows();
        if (!seeded)
            for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
                m_tree->topLevelItem(i)->setExpanded(true);
    } else if (m_workspaceId == QLatin1String("alarm-pipeline")) {
        const QVariantMap section = project.value(QStringLiteral("alarmPipelines")).toMap();
        // The gateway runs a section that does not say it is enabled as off.
        addNamedRows(section.value(QStringLiteral("pipelines")).toList(), Pipeline,
                     QStringLiteral(":/icons/tree-alarm-pipeline.svg"),
                     !section.value(QStringLiteral("enabled"), false).toBool());
    } else if (m_workspaceId == QLatin1String("reporting")) {
        // A reporting section that does not say whether it is enabled counts as on, the opposite
        // of pipelines. frameOf() repeats both defaults and must keep the same ones, or a change
        // of the flag could leave the rows in the old style.
        const QVariantMap section = project.value(QStringLiteral("reporting")).toMap();
        addNamedRows(section.value(QStringLiteral("reports")).toList(), Report, QStringLiteral(":/icons/tree-report.svg"),
                     !section.value(QStringLiteral("enabled"), true).toBool());
    } else if (m_workspaceId == QLatin1String("named-queries")) {
        addNamedRows(project.value(QStringLiteral("namedQueries")).toList(), NamedQuery,
                     QStringLiteral(":/icons/tree-named-query.svg"), false);
    }

    // Pending folders come after the resources: a folder that a resource has already created is
    // found again and not doubled. The workspace prefix is cut off, so "reporting/Daily/East"
    // becomes the path "Daily/East".
    const QString prefix = m_workspaceId + QLatin1Char('/');
    for (const QString &pending : std::as_const(m_pendingFolders))
        if (pending.startsWith(prefix))
            ensureFolder(nullptr, pending.mid(prefix.size()));

    // The same tree built again takes what was open a moment ago. That includes rows opened by the
    // filter, which saveExpansion() does not store.
    if (seeded && m_lastBuildKey == key) {
        applyTreeExpansion(m_tree, captured);
    } else if (seeded) {
        // Back to a workspace or project shown before: its own remembered state, not the other tree's.
        restoreTreeExpansion(m_tree, key);
    } else {
        // The first showing of this key. Marking it as seeded afterwards is what stops the
        // scripting headings from being forced open at the next build.
        restoreTreeExpansion(m_tree, key);
        m_seededExpansionKeys.insert(key);
    }
    // Set only after the comparison above, which needs the key of the previous build. While it is
    // empty, as before the first build, the short way at the top is not taken.
    m_lastBuildKey = key;
    m_tree->setUpdatesEnabled(true);
    m_building = false;
    // The new rows all start visible, so a filter still in the box has to be applied to them. Rows
    // it opens are not stored, because the filter text holds saveExpansion() back.
    if (!filter.isEmpty())
        applyFilterToTree(m_filterEdit->text());
}

// Lists what decides the rows of the current workspace, in order. Anything new that a row shows
// must be added here as well, or populate() will see an equal frame and keep the old row. With
// reporting on and reports A and B, and no pending folders, the result is "reporting", "1",
// "reports", "A", "B".
QStringList ProjectBrowserPanel::frameOf(const QVariantMap &project) const
{
    QStringList frame{m_workspaceId};
    const QString prefix = m_workspaceId + QLatin1Char('/');
    QStringList pending;
    for (const QString &folder : std::as_const(m_pendingFolders))
        if (folder.startsWith(prefix))
            pending << folder;
    // The set has no fixed order. Without sorting, the same folders could give a different frame
    // and cause a needless rebuild.
    pending.sort();
    frame << pending;
    // Keeps joined parts apart, so that "ab" with "c" does not read the same as "a" with "bc".
    const QChar gap = kTreeKeySeparator;
    // The tag marks where a list begins, so a name that moves from one list to the next changes
    // the frame. Order counts too: swapping two entries rebuilds the tree.
    const auto names = [&frame](const QVariantList &entries, const QString &tag) {
        frame << tag;
        for (const QVariant &entry : entries)
            frame << pageModelMember(entry, QStringLiteral("name")).toString();
    };
    if (m_workspaceId == QLatin1String("hallix")) {
        frame << viewFrame(project);
    } else if (m_workspaceId == QLatin1String("scripting")) {
        frame << QStringLiteral("scripts");
        // The type picks the folder and the kind picks the icon and tooltip. Nothing else of a
        // script shows in its row, so editing its code leaves the tree alone.
        for (const QVariant &entry : project.value(QStringLiteral("scripts")).toList()) {
            const QJsonObject script = pageModelObject(entry);
            frame << script.value(QStringLiteral("name")).toString() + gap + script.value(QStringLiteral("type")).toString() +
                         gap + script.value(QStringLiteral("kind")).toString();
        }
        names(project.value(QStringLiteral("projectScripts")).toList(), QStringLiteral("projectScripts"));
        // Covers each part that addScriptingRows() shows: the error, the count of entries left
        // out, and for each row its name, state and tooltip. A repeated reply with the same
        // contents therefore does not disturb the tree.
        const auto definitions = [&frame, gap](const QString &tag, const QString &error, const DefinitionRows &listed) {
            frame << tag << error << QString::number(listed.notShown);
            for (const DefinitionRow &row : listed.rows)
                frame << row.name + gap + QString::number(row.valid) + QString::number(row.enabled) + gap + row.toolTip;
        };
        definitions(QStringLiteral("agents"), m_agentsError, m_agents.shown);
        definitions(QStringLiteral("tools"), m_userToolsError, m_userTools.shown);
    } else if (m_workspaceId == QLatin1String("alarm-pipeline")) {
        const QVariantMap section = project.value(QStringLiteral("alarmPipelines")).toMap();
        frame << QString::number(section.value(QStringLiteral("enabled"), false).toBool());
        names(section.value(QStringLiteral("pipelines")).toList(), QStringLiteral("pipelines"));
    } else if (m_workspaceId == QLatin1String("reporting")) {
        const QVariantMap section = project.value(QStringLiteral("reporting")).toMap();
        frame << QString::number(section.value(QStringLiteral("enabled"), true).toBool());
        names(section.value(QStringLiteral("reports")).toList(), QStringLiteral("reports"));
    } else if (m_workspaceId == QLatin1String("named-queries")) {
        names(project.value(QStringLiteral("namedQueries")).toList(), QStringLiteral("namedQueries"));
    }
    return frame;
}

// Shows just the last part of each name, under rows for its folders: "Line1/Pumps/Start" becomes
// "Start" inside "Pumps" inside "Line1", with the full path in the tooltip. Entries without a name
// get no row. Disabled applies to the whole section, so either all of its rows are muted and
// italic or none are.
void ProjectBrowserPanel::addNamedRows(const QVariantList &entries, ItemType type, const QString &icon, bool disabled)
{
    for (const QVariant &entry : entries) {
        const QString name = pageModelMember(entry, QStringLiteral("name")).toString();
        if (name.isEmpty())
            continue;
        QTreeWidgetItem *row = newRow(type, shownRowText(leafName(name)), name);
        row->setIcon(0, svgIcon(icon));
        if (name.contains(QLatin1Char('/')))
            row->setToolTip(0, ui::plainToolTip(kestornet::shownReplyText(name)));
        if (disabled) {
            QFont font = row->font(0);
            font.setItalic(true);
            row->setFont(0, font);
            row->setForeground(0, QColor(QLatin1String(ThemeColors::muted)));
        }
        // The row joins the tree last, once its text, icon and font are set, so the tree has no
        // changes to it to follow.
        placeInFolder(nullptr, name, row);
    }
}

// Reads m_project and the chosen agent and tool rows, so populate() must have stored the project
// before this runs. The headings are added even when their lists are empty.
void ProjectBrowserPanel::addScriptingRows()
{
    const QFont font = headingFont();
    const QColor colour(QLatin1String(ThemeColors::text));
    // The key goes into the name role and stays the same in every language, unlike the label.
    const auto heading = [&](const QString &label, const QString &key, const QIcon &icon) {
        QTreeWidgetItem *row = newRow(Group, label, key);
        row->setIcon(0, icon);
        row->setFont(0, font);
        row->setForeground(0, colour);
        makeUnselectable(row);
        m_tree->addTopLevelItem(row);
        return row;
    };
    QTreeWidgetItem *events =
        heading(tr("Kestor Events"), QStringLiteral("kestor-events"), svgIcon(QStringLiteral(":/icons/folder-kestor-events.svg")));
    QHash<QString, QTreeWidgetItem *> triggerFolders;
    for (const ScriptTriggerKind &kind : scriptTriggerKinds()) {
        // All trigger folders share the name "script-type"; what tells them apart is the trigger
        // key in the owner role.
        QTreeWidgetItem *folder = newRow(Group, tr(qPrintable(kind.label)), QStringLiteral("script-type"));
        folder->setData(0, OwnerRole, kind.key);
        folder->setIcon(0, svgIcon(triggerFolderIcons().value(kind.key, QStringLiteral(":/icons/folder.svg"))));
        folder->setFont(0, font);
        folder->setForeground(0, colour);
        makeUnselectable(folder);
        events->addChild(folder);
        triggerFolders.insert(kind.key, folder);
    }
    for (const QVariant &entry : m_project.value(QStringLiteral("scripts")).toList()) {
        const QJsonObject script = pageModelObject(entry);
        const QString name = script.value(QStringLiteral("name")).toString();
        // A type that is not among the trigger kinds finds no folder, and the script is then left
        // out of the tree.
        QTreeWidgetItem *folder = triggerFolders.value(script.value(QStringLiteral("type")).toString());
        if (name.isEmpty() || !folder)
            continue;
        QTreeWidgetItem *row = newRow(Script, shownRowText(name), name);
        // Any kind other than "node", including none at all, gets the plain code icon.
        const bool graph = script.value(QStringLiteral("kind")).toString() == QLatin1String("node");
        row->setIcon(0, glyphIcon(graph ? QStringLiteral("account_tree") : QStringLiteral("code")));
        if (graph)
            row->setToolTip(0, tr("Node graph script"));
        folder->addChild(row);
    }

    QTreeWidgetItem *projectScripts = heading(tr("Project Scripts"), QStringLiteral("project-scripts"),
                                              svgIcon(QStringLiteral(":/icons/folder-project-scripts.svg")));
    for (const QVariant &entry : m_project.value(QStringLiteral("projectScripts")).toList()) {
        const QString name = pageModelMember(entry, QStringLiteral("name")).toString();
        if (name.isEmpty())
            continue;
        // Script names are not split into folders: a "/" in one is shown as part of the text.
        // promptRename() likewise offers no folder prefix for scripts.
        QTreeWidgetItem *row = newRow(ProjectScript, shownRowText(name), name);
        row->setIcon(0, glyphIcon(QStringLiteral("code")));
        projectScripts->addChild(row);
    }

    const QIcon eye = ondiraEyeIcon(16);
    // A row that cannot be opened says why the list is missing, or how much of it is not shown;
    // otherwise one row a definition.
    const auto definitionRows = [&eye](QTreeWidgetItem *parent, int type, const QString &error,
                                       const DefinitionRows &listed) {
        // The note has the type of the list's other rows but an empty name and no flags, so it
        // cannot be selected or clicked. onItemDoubleClicked() also skips agents and tools without
        // a name.
        const auto noteRow = [parent, type](const QString &note) {
            QTreeWidgetItem *row = newRow(type, note, QString());
            row->setToolTip(0, ui::plainToolTip(note));
            row->setFlags(Qt::NoItemFlags);
            parent->addChild(row);
            return row;
        };
        // An error takes the place of the whole list, even if entries came with it.
        if (!error.isEmpty()) {
            noteRow(error);
            return;
        }
        for (const DefinitionRow &definition : listed.rows) {
            QTreeWidgetItem *row = newRow(type, definitionRowText(definition), definition.name);
            row->setToolTip(0, ui::plainToolTip(definition.toolTip));
            row->setIcon(0, eye);
            parent->addChild(row);
        }
        if (listed.notShown > 0)
            noteRow(tr("…and %1 more not shown").arg(listed.notShown))->setData(0, kNotShownNoteRole, true);
    };
    definitionRows(heading(tr("Ondira Agents"), QStringLiteral("ondira-agents"), eye), Agent, m_agentsError, m_agents.shown);
    definitionRows(heading(tr("MCP Tools"), QStringLiteral("ondira-user-tools"), eye), UserTool, m_userToolsError,
                   m_userTools.shown);
}

// "a/b/c" gives "a/b", while "a" and "/a" both give an empty path, which means no folder. A slash
// at the very start does not count as a folder.
QString ProjectBrowserPanel::folderOf(const QString &name)
{
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    return slash >= 1 ? name.left(slash) : QString();
}

// For display only. Compare and send names from the name role, as this text may differ from them.
QString ProjectBrowserPanel::shownRowText(const QString &text)
{
    return kestornet::shownTypedValue(text);
}

// The counterpart of folderOf(): "a/b/c" gives "c", and "/a" gives "a", a row outside any folder.
// A name that ends in "/" gives an empty text.
QString ProjectBrowserPanel::leafName(const QString &name)
{
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    return slash >= 0 ? name.mid(slash + 1) : name;
}

// Returns the row for a path and creates the levels that do not exist yet. For "A/B" the first
// pass makes or finds "A" under the parent, the second "A/B" under that, shown as "B". An empty
// path returns the parent unchanged, which may be null for the top level.
QTreeWidgetItem *ProjectBrowserPanel::ensureFolder(QTreeWidgetItem *parent, const QString &path)
{
    if (path.isEmpty())
        return parent;
    if (QTreeWidgetItem *row = m_folderRows.value(path))
        return row;
    // Each level's row is kept under its whole path: a name of thousands of levels would cost
    // their square in time and memory, so the levels past the last row stay in its text.
    QTreeWidgetItem *above = parent;
    qsizetype start = 0;
    int level = 0;
    while (true) {
        // On the last level allowed, the search is skipped and the rest of the path becomes one
        // row. With a limit of 3, "a/b/c/d" gives the rows "a", "b" and "c/d". The last row is
        // still kept under the whole path, so later lookups find it.
        const qsizetype slash = level + 1 < kMaxFolderLevels ? path.indexOf(QLatin1Char('/'), start) : -1;
        // A "/" at the very start makes no level.
        if (slash == 0) {
            // The slash stays in the key even so: "/A/B" first makes a row that shows "A" but is
            // kept under "/A", apart from a row for "A".
            start = 1;
            continue;
        }
        const QString levelPath = slash < 0 ? path : path.left(slash);
        QTreeWidgetItem *row = m_folderRows.value(levelPath);
        if (!row) {
            row = newRow(Folder, shownRowText(path.mid(start, slash < 0 ? -1 : slash - start)), levelPath);
            row->setToolTip(0, ui::plainToolTip(kestornet::shownReplyText(levelPath)));
            row->setIcon(0, m_folderIcon);
            makeUnselectable(row);
            // The row has to be in the tree before it is expanded; an item without a view ignores
            // setExpanded().
            appendRow(m_tree, above, row);
            row->setExpanded(true);
            m_folderRows.insert(levelPath, row);
        }
        if (slash < 0)
            return row;
        above = row;
        start = slash + 1;
        ++level;
    }
}

// With no folder in the name, the row goes straight under the parent, or to the top level when
// that is null.
void ProjectBrowserPanel::placeInFolder(QTreeWidgetItem *parent, const QString &fullName, QTreeWidgetItem *row)
{
    appendRow(m_tree, ensureFolder(parent, folderOf(fullName)), row);
}

// An unknown id or the current one changes nothing. The filter text stays and populate() applies
// it to the new tree. As the workspace is part of the expansion key, this leads to a full rebuild.
void ProjectBrowserPanel::setWorkspace(const QString &workspaceId)
{
    const WorkspaceDefinition *definition = findWorkspace(workspaceId);
    if (!definition || workspaceId == m_workspaceId)
        return;
    m_workspaceId = workspaceId;
    m_filterEdit->setPlaceholderText(definition->filterHint);
    ui::styleTreeWidget(m_tree, true);
    populate(m_project, m_projectName);
}

// The tooltip joins the name, the trigger label and, for a disabled agent, " (off)". For an
// invalid agent it is just the parser's problem text. chooseDefinitionRows() trims the result
// afterwards.
ProjectBrowserPanel::DefinitionRow ProjectBrowserPanel::describeAgent(const QJsonObject &json)
{
    const ondira::agents::AgentDef agent = ondira::agents::AgentDef::fromJson(json);
    return DefinitionRow{agent.name, agent.valid, agent.enabled,
                         agent.valid ? agent.name + QStringLiteral(" — ") +
                                           kestornet::shownTypedValue(agentTriggerLabel(agent.trigger.kind)) +
                                           (agent.enabled ? QString() : tr(" (off)"))
                                     : agent.problem};
}

ProjectBrowserPanel::DefinitionRow ProjectBrowserPanel::describeUserTool(const QJsonObject &json)
{
    const ondira::usertools::UserToolDef tool = ondira::usertools::UserToolDef::fromJson(json);
    return DefinitionRow{tool.name, tool.valid, tool.enabled,
                         tool.valid ? tr("%1 tool, %2 ms limit").arg(kestornet::shownTypedValue(tool.toolClass)).arg(tool.timeoutMs)
                                    : tool.problem};
}

// Takes over a new list without making rows. Clearing chosen forces the next
// chooseDefinitionRows() to do its work even if the filter text is the same as before.
void ProjectBrowserPanel::setDefinitions(DefinitionList &list, const QJsonArray &listed,
                                         DefinitionRow (*describe)(const QJsonObject &))
{
    // Only the names of the whole list are kept beside it, for the filter to find entries past
    // the rows; an entry is read whole only when it gets a row.
    list.listed = listed;
    list.describe = describe;
    list.names.clear();
    list.names.reserve(listed.size());
    // An entry without a name adds an empty string and is not skipped, because names and listed
    // are read with the same index later.
    for (const QJsonValue &entry : listed)
        list.names << entry.toObject().value(QStringLiteral("name")).toString();
    list.needle.clear();
    list.chosen = false;
    list.shown = {};
}

// Returns true when the rows were chosen anew, which tells onFilterChanged() that the tree may
// need rebuilding. setDefinitions() must have set describe first.
bool ProjectBrowserPanel::chooseDefinitionRows(DefinitionList &list, const QString &needle)
{
    // Every row is laid out in the tree, and the rows go through the tree's frame at each edit:
    // the first so many entries get one. A list that fits has them all, and the tree's own
    // filter hides among them.
    const QString wanted = list.names.size() > kMaxDefinitionRows ? needle : QString();
    if (list.chosen && wanted == list.needle)
        return false;
    DefinitionRows rows;
    // Counts places used, not rows made. An entry with too long a name uses one up and is counted
    // as not shown. With 3 places and five matching entries, the second too long: the first and
    // third get rows, and the second, fourth and fifth make notShown 3.
    qsizetype places = 0;
    for (qsizetype i = 0; i < list.names.size(); ++i) {
        const QString &name = list.names.at(i);
        if (name.isEmpty() || (!wanted.isEmpty() && !name.contains(wanted, Qt::CaseInsensitive)))
            continue;
        if (places == kMaxDefinitionRows || name.size() > kMaxDefinitionNameChars) {
            ++rows.notShown;
            places += places < kMaxDefinitionRows ? 1 : 0;
            continue;
        }
        ++places;
        // Reached at most kMaxDefinitionRows times, so a huge list costs no more full parses than
        // that. The parser yields its own name, which is why length and emptiness are checked
        // again on it.
        DefinitionRow row = list.describe(list.listed.at(i).toObject());
        if (row.name.isEmpty())
            continue;
        if (row.name.size() > kMaxDefinitionNameChars) {
            ++rows.notShown;
            continue;
        }
        // What a row shows of the gateway's own words is cut as a status line shows them.
        row.toolTip = kestornet::shownReplyText(row.toolTip);
        rows.rows.append(std::move(row));
    }
    // Stores the text actually used and not the one typed. For a list that fits, both are empty at
    // the next key press, and the function returns early.
    list.needle = wanted;
    list.chosen = true;
    list.shown = std::move(rows);
    return true;
}

// The rows are chosen before the rebuild, since frameOf() and addScriptingRows() read only the
// chosen ones. The current filter text is used, so a list that arrives while the user is filtering
// shows matches at once.
void ProjectBrowserPanel::setAgents(const QJsonArray &agents, const QString &error)
{
    setDefinitions(m_agents, agents, &ProjectBrowserPanel::describeAgent);
    chooseDefinitionRows(m_agents, m_filterEdit->text().trimmed());
    m_agentsError = error;
    repopulateScripting();
}

void ProjectBrowserPanel::setUserTools(const QJsonArray &tools, const QString &error)
{
    setDefinitions(m_userTools, tools, &ProjectBrowserPanel::describeUserTool);
    chooseDefinitionRows(m_userTools, m_filterEdit->text().trimmed());
    m_userToolsError = error;
    repopulateScripting();
}

// In another workspace nothing is drawn now; the stored lists are used when setWorkspace()
// switches to scripting.
void ProjectBrowserPanel::repopulateScripting()
{
    if (m_workspaceId == QLatin1String("scripting") && !m_project.isEmpty())
        populate(m_project, m_projectName);
}

void ProjectBrowserPanel::setPasteAvailable(bool available)
{
    m_pasteAvailable = available;
}

// Hides rows that do not match and returns whether this row or one below it does. The needle must
// already be lower case. Matching uses the shown text, so a folder "Pumps" found by "pump" stays
// while its child "Start" is hidden.
bool ProjectBrowserPanel::applyFilter(QTreeWidgetItem *row, const QString &needle)
{
    bool childMatches = false;
    // The recursive call stands first in the condition. The other way round, it would be skipped
    // after the first match and the later children would keep their old state.
    for (int i = 0; i < row->childCount(); ++i)
        childMatches = applyFilter(row->child(i), needle) || childMatches;
    // Clearing the filter shows every row again, but does not close those it had opened.
    if (needle.isEmpty()) {
        row->setHidden(false);
        return true;
    }
    const bool matches = row->text(0).toLower().contains(needle);
    const bool keep = matches || childMatches;
    // Top-level headings and the note about entries left out stay visible without a match. The
    // return value leaves this out, so such a note does not open its parent.
    const bool alwaysShown =
        (!row->parent() && row->data(0, ItemTypeRole).toInt() == Group) || row->data(0, kNotShownNoteRole).toBool();
    row->setHidden(!keep && !alwaysShown);
    if (childMatches)
        row->setExpanded(true);
    return keep;
}

// Both lists are chosen before either result is tested, as joining the calls with "||" could skip
// the second.
void ProjectBrowserPanel::onFilterChanged(const QString &text)
{
    // A list of agents or tools longer than its rows chooses them again, so that the entries
    // past them are found too.
    const bool agents = chooseDefinitionRows(m_agents, text.trimmed());
    const bool tools = chooseDefinitionRows(m_userTools, text.trimmed());
    if (agents || tools)
        repopulateScripting();
    // Needed even after a rebuild: populate() does no filtering for an empty text and may return
    // early, and this call is what shows the hidden rows again.
    applyFilterToTree(text);
}

void ProjectBrowserPanel::applyFilterToTree(const QString &text)
{
    const QString needle = text.trimmed().toLower();
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
        applyFilter(m_tree->topLevelItem(i), needle);
}

// While a filter is typed, rows open because of matches, and storing that would overwrite what the
// user had open. Spaces alone count as no filter, as in applyFilterToTree().
void ProjectBrowserPanel::saveExpansion()
{
    if (m_building || !m_filterEdit->text().trimmed().isEmpty())
        return;
    saveTreeExpansion(m_tree, expansionKey());
}

// Walks the tree from top to bottom and returns the first row of that type and full name, or null.
// Children are pushed in reverse because the stack hands back the last one first.
QTreeWidgetItem *ProjectBrowserPanel::findLeaf(ItemType type, const QString &name) const
{
    QList<QTreeWidgetItem *> stack;
    for (int i = m_tree->topLevelItemCount() - 1; i >= 0; --i)
        stack << m_tree->topLevelItem(i);
    while (!stack.isEmpty()) {
        QTreeWidgetItem *row = stack.takeLast();
        if (row->data(0, ItemTypeRole).toInt() == type && row->data(0, NameRole).toString() == name)
            return row;
        for (int i = row->childCount() - 1; i >= 0; --i)
            stack << row->child(i);
    }
    return nullptr;
}

// Makes the view's row current without emitting a selection signal of this panel, since those come
// from clicks only. If the view, its root or one of its components is already current, the
// selection stays, so a chosen component is not replaced by its view.
void ProjectBrowserPanel::selectScreen(const QString &screenName)
{
    if (screenName.isEmpty())
        return;
    if (QTreeWidgetItem *current = m_tree->currentItem()) {
        const int type = current->data(0, ItemTypeRole).toInt();
        if (type == Screen && current->data(0, NameRole).toString() == screenName)
            return;
        if ((type == ScreenRoot || type == Component) && current->data(0, OwnerRole).toString() == screenName)
            return;
        // A current row of another kind, such as a folder, keeps the selection. Type 0 is what a
        // row without type data reads as, and does not.
        if (type != 0 && type != Screen && type != ScreenRoot && type != Component)
            return;
    }
    // Workspaces other than the one with views build no such rows, so the lookup finds nothing
    // there.
    QTreeWidgetItem *row = m_viewRows.value(screenName);
    if (!row)
        return;
    // A row inside closed folders would not be seen. Opening them here is stored like the user's
    // own clicks, unless a filter is typed.
    for (QTreeWidgetItem *up = row->parent(); up; up = up->parent())
        up->setExpanded(true);
    m_tree->setCurrentItem(row);
    m_tree->scrollToItem(row);
}

// Searches only below the row of the named view, so the same id used in another view is not picked
// by mistake. Does nothing if the view or component has no row.
void ProjectBrowserPanel::selectComponent(const QString &componentId, const QString &screenName)
{
    if (componentId.isEmpty() || screenName.isEmpty())
        return;
    QTreeWidgetItem *view = m_viewRows.value(screenName);
    if (!view)
        return;
    QList<QTreeWidgetItem *> stack;
    for (int i = view->childCount() - 1; i >= 0; --i)
        stack << view->child(i);
    QTreeWidgetItem *found = nullptr;
    while (!stack.isEmpty() && !found) {
        QTreeWidgetItem *row = stack.takeLast();
        const int type = row->data(0, ItemTypeRole).toInt();
        if ((type == ScreenRoot || type == Component) && row->data(0, NameRole).toString() == componentId)
            found = row;
        for (int i = row->childCount() - 1; i >= 0; --i)
            stack << row->child(i);
    }
    // If the row is already current, the tree is not scrolled away from where the user left it.
    if (!found || m_tree->currentItem() == found)
        return;
    for (QTreeWidgetItem *up = found->parent(); up; up = up->parent())
        up->setExpanded(true);
    m_tree->setCurrentItem(found);
    m_tree->scrollToItem(found);
}

// One click selects views and components, and already opens pipelines and reports. Scripts, named
// queries, agents and tools wait for the double-click. The name sent is the full one from the name
// role, folders included.
void ProjectBrowserPanel::onItemClicked(QTreeWidgetItem *item, int)
{
    if (!item)
        return;
    const int type = item->data(0, ItemTypeRole).toInt();
    const QString name = item->data(0, NameRole).toString();
    const QString owner = item->data(0, OwnerRole).toString();
    switch (type) {
    case Screen:
        emit screenSelected(name);
        break;
    case ScreenRoot:
    case Component:
        if (!name.isEmpty() && !owner.isEmpty())
            emit componentSelected(name, owner);
        break;
    case Pipeline:
        if (!name.isEmpty())
            emit pipelineOpenRequested(name);
        break;
    case Report:
        if (!name.isEmpty())
            emit reportOpenRequested(name);
        break;
    default:
        break;
    }
}

// Reports have no case here because the click before has already asked to open them. A pipeline's
// request goes out on the click and again here.
void ProjectBrowserPanel::onItemDoubleClicked(QTreeWidgetItem *item, int)
{
    if (!item)
        return;
    const int type = item->data(0, ItemTypeRole).toInt();
    const QString name = item->data(0, NameRole).toString();
    const QString owner = item->data(0, OwnerRole).toString();
    switch (type) {
    case Group:
    case Folder:
        // The tree's own toggling is switched off in the constructor; with both active, the row
        // would open and close again at once.
        item->setExpanded(!item->isExpanded());
        break;
    case Screen:
        emit screenOpenRequested(name);
        break;
    case Script:
        emit scriptOpenRequested(name);
        break;
    case ProjectScript:
        emit projectScriptOpenRequested(name);
        break;
    case ScreenRoot:
    case Component:
        if (!owner.isEmpty()) {
            // The view is requested before its component, so that the selection arrives when the
            // view has been asked for.
            emit screenOpenRequested(owner);
            emit componentSelected(name, owner);
        }
        break;
    case Pipeline:
        emit pipelineOpenRequested(name);
        break;
    case NamedQuery:
        emit namedQueryOpenRequested(name);
        break;
    case Agent:
        if (!name.isEmpty())
            emit agentOpenRequested(name);
        break;
    case UserTool:
        if (!name.isEmpty())
            emit userToolOpenRequested(name);
        break;
    default:
        break;
    }
}

// One dialog serves six kinds of resource: the switch picks the texts and the signal to emit.
// Other types return before any dialog opens. No row is renamed here; the new name shows when
// populate() is called with the changed project.
void ProjectBrowserPanel::promptRename(ItemType type, const QString &oldName)
{
    QString title;
    QString label = tr("New name — include a \"Folder/\" prefix to move the %1:");
    void (ProjectBrowserPanel::*renameRequested)(const QString &, const QString &) = nullptr;
    switch (type) {
    case Screen:
        title = tr("Rename view");
        label = label.arg(tr("view"));
        renameRequested = &ProjectBrowserPanel::screenRenameRequested;
        break;
    case Pipeline:
        title = tr("Rename pipeline");
        label = label.arg(tr("pipeline"));
        renameRequested = &ProjectBrowserPanel::pipelineRenameRequested;
        break;
    case Report:
        title = tr("Rename report");
        label = label.arg(tr("report"));
        renameRequested = &ProjectBrowserPanel::reportRenameRequested;
        break;
    case NamedQuery:
        title = tr("Rename named query");
        label = label.arg(tr("named query"));
        renameRequested = &ProjectBrowserPanel::namedQueryRenameRequested;
        break;
    case Script:
        title = tr("Rename script");
        label = tr("New name:");
        renameRequested = &ProjectBrowserPanel::scriptRenameRequested;
        break;
    case ProjectScript:
        title = tr("Rename script");
        label = tr("New name:");
        renameRequested = &ProjectBrowserPanel::projectScriptRenameRequested;
        break;
    default:
        return;
    }
    // Answered without a nested event loop: the request leaves when the dialog is accepted.
    ui::askTextThen(this, QStringLiteral("projectBrowserRenameDialog"), title, label, oldName,
                    [this, renameRequested, oldName](const QString &entered) {
                        // Runs after promptRename() has returned, so the signal and old name are
                        // captured by value. An empty answer or an unchanged text sends nothing;
                        // otherwise the trimmed name goes out.
                        const QString name = entered.trimmed();
                        if (name.isEmpty() || entered == oldName)
                            return;
                        emit (this->*renameRequested)(oldName, name);
                    });
}

// The new folder lives only in this panel's pending set, as a project knows folders just through
// the names of its resources. "Pumps" entered under "Line1" in reporting is kept as
// "reporting/Line1/Pumps".
void ProjectBrowserPanel::promptNewFolder(const QString &parentPath)
{
    const auto named = [this, parentPath](const QString &entered) {
        const QString name = entered.trimmed();
        if (name.isEmpty())
            return;
        if (name.contains(QLatin1Char('/'))) {
            auto *warning = new QMessageBox(QMessageBox::Warning, tr("New folder"),
                                            tr("A folder name cannot contain \"/\" — that is the separator between "
                                               "folders. Create the levels one at a time."),
                                            QMessageBox::Ok, this);
            // open() returns at once and nobody keeps the pointer, so the box has to delete itself
            // when closed.
            warning->setObjectName(QStringLiteral("projectBrowserFolderWarning"));
            warning->setAttribute(Qt::WA_DeleteOnClose);
            warning->open();
            return;
        }
        const QString path = parentPath.isEmpty() ? name : parentPath + QLatin1Char('/') + name;
        m_pendingFolders.insert(m_workspaceId + QLatin1Char('/') + path);
        // The new entry changes the frame and so causes a rebuild. The row can be looked up only
        // after that, as the rebuild refills m_folderRows. If the folder was already pending, the
        // tree just scrolls to it.
        populate(m_project, m_projectName);
        if (QTreeWidgetItem *row = m_folderRows.value(path))
            m_tree->scrollToItem(row);
    };
    ui::askTextThen(this, QStringLiteral("projectBrowserNewFolderDialog"), tr("New folder"), tr("Folder name:"), QString(),
                    named);
}

// Takes the path without the workspace prefix. A folder that still holds resources stays in the
// tree, because placeInFolder() creates it again from their names.
void ProjectBrowserPanel::removePendingFolder(const QString &folderPath)
{
    m_pendingFolders.remove(m_workspaceId + QLatin1Char('/') + folderPath);
    populate(m_project, m_projectName);
}

// The lambdas copy kind and name, since they run after this call has returned. The panel is the
// context object, so the connections end with it even if the menu lives on.
void ProjectBrowserPanel::addResourceItemJsonActions(QMenu &menu, ResourceKind kind, const QString &name)
{
    connect(menu.addAction(QStringLiteral("Copy JSON")), &QAction::triggered, this,
            [this, kind, name] { emit resourceCopyJsonRequested(kind, name); });
    connect(menu.addAction(QStringLiteral("Export to file…")), &QAction::triggered, this,
            [this, kind, name] { emit resourceExportRequested(kind, {name}); });
}

// The flag in the import request tells the two sources apart: false for pasted text, true for a
// file. An export request with an empty list stands for all resources of the kind, where the item
// menu sends a list with one name.
void ProjectBrowserPanel::addResourceCollectionJsonActions(QMenu &menu, ResourceKind kind)
{
    connect(menu.addAction(QStringLiteral("Paste JSON…")), &QAction::triggered, this,
            [this, kind] { emit resourceImportRequested(kind, false); });
    connect(menu.addAction(QStringLiteral("Import from file…")), &QAction::triggered, this,
            [this, kind] { emit resourceImportRequested(kind, true); });
    connect(menu.addAction(QStringLiteral("Export all to file…")), &QAction::triggered, this,
            [this, kind] { emit resourceExportRequested(kind, {}); });
}

} // namespace ostrel::tessan
