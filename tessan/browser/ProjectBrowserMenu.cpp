// The browser's right-click menu: the workspace's "New" entries on the empty
// area and on folders, the group entries, and each row's own commands. Entries
// only emit the panel's requests; deletes ask first.
#include "browser/ProjectBrowserPanel.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/tags/OstrelTreeWidget.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/WorkspaceDefinitions.h"

#include <QMenu>
#include <QMessageBox>
#include <QPointer>

namespace ostrel::tessan {

namespace {

// Decides whether a component row offers "Deep select". The match is exact and case-sensitive:
// "flex-row" passes, "Flex-Row" or an empty type does not.
bool isContainerType(const QString &type)
{
    static const QStringList containers{QStringLiteral("coordinate"), QStringLiteral("flex-row"),
                                        QStringLiteral("flex-column"), QStringLiteral("tab"),
                                        QStringLiteral("breakpoint-container")};
    return containers.contains(type);
}

} // namespace


void ProjectBrowserPanel::onCustomContextMenuRequested(const QPoint &pos)
{
    // Null means there is nothing to offer at this place, and no empty menu pops up.
    QMenu *menu = buildContextMenu(pos);
    if (!menu)
        return;
    // popup() returns at once, so the menu has to outlive this function and delete itself when
    // closed. exec() is not used, and the entries' lambdas therefore capture their values by copy.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(m_tree->viewport()->mapToGlobal(pos));
}

// Takes viewport coordinates. Over the empty area itemAt() gives null, which the next method reads
// as the workspace itself.
QMenu *ProjectBrowserPanel::buildContextMenu(const QPoint &pos)
{
    return buildContextMenuFor(m_tree->itemAt(pos));
}

// Builds without showing, and returns null if no entry was added. Otherwise the caller has to
// dispose of the menu, which would else live as long as the panel, its parent.
QMenu *ProjectBrowserPanel::buildContextMenuFor(QTreeWidgetItem *row)
{
    // The 0 stands in for "no row" and is not compared with a type, because the null test comes
    // first in the branch below.
    const int type = row ? row->data(0, ItemTypeRole).toInt() : 0;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("projectBrowserMenu"));
    if (!row || type == Folder)
        fillWorkspaceMenu(*menu, row);
    else if (type == Group)
        fillGroupMenu(*menu, row);
    else
        fillRowMenu(*menu, row);
    // Separators count as actions too, so a fill method must not add one unless a real entry goes
    // with it. The empty area of the scripting or the twilio workspace ends here, as does a group
    // with a key that fillGroupMenu does not list.
    if (menu->actions().isEmpty()) {
        delete menu;
        return nullptr;
    }
    return menu;
}

// A null folder means the empty area: the path is then empty, and the "New" requests carry that
// empty path. The "Remove folder" part is left out.
void ProjectBrowserPanel::fillWorkspaceMenu(QMenu &menu, QTreeWidgetItem *folder)
{
    const QString folderPath = folder ? folder->data(0, NameRole).toString() : QString();
    // Copied so that the entry acts on the workspace the menu was built for, even if the panel's
    // current one changes while the menu is open.
    const QString workspace = m_workspaceId;
    if (workspace != QLatin1String("scripting")) {
        const WorkspaceDefinition *definition = findWorkspace(workspace);
        // An id without a definition borrows the first workspace's noun, which needs the
        // definitions list to be non-empty.
        const QString noun = definition ? definition->singularNoun : workspaceDefinitions().first().singularNoun;
        // The notifications workspace has nothing to create from here.
        if (workspace != QLatin1String("twilio")) {
            connect(menu.addAction(tr("New %1").arg(noun)), &QAction::triggered, this, [this, workspace, folderPath] {
                if (workspace == QLatin1String("hallix"))
                    emit newScreenRequested(folderPath);
                else if (workspace == QLatin1String("alarm-pipeline"))
                    emit newPipelineRequested(folderPath);
                else if (workspace == QLatin1String("reporting"))
                    emit newReportRequested(folderPath);
                else if (workspace == QLatin1String("named-queries"))
                    emit newNamedQueryRequested(folderPath);
            });
            connect(menu.addAction(tr("New folder…")), &QAction::triggered, this,
                    [this, folderPath] { promptNewFolder(folderPath); });
        }
    }
    if (workspace == QLatin1String("hallix"))
        connect(menu.addAction(tr("Import screen from JSON…")), &QAction::triggered, this,
                [this] { emit screenImportJsonRequested(); });
    if (workspace == QLatin1String("alarm-pipeline") || workspace == QLatin1String("reporting")
        || workspace == QLatin1String("named-queries")) {
        menu.addSeparator();
        // Named queries are the remaining case of the choice, correct only because the condition
        // above admits exactly these three workspaces. Another id added there needs its own case
        // here.
        addResourceCollectionJsonActions(menu, workspace == QLatin1String("alarm-pipeline") ? ResourceKind::AlarmPipelines
                                               : workspace == QLatin1String("reporting")    ? ResourceKind::Reports
                                                                                            : ResourceKind::NamedQueries);
    }
    if (folder) {
        menu.addSeparator();
        QAction *remove = menu.addAction(tr("Remove folder"));
        // Counts direct children, so a folder that holds just an empty subfolder is not empty
        // either; the inner one has to go first.
        const bool empty = folder->childCount() == 0;
        remove->setEnabled(empty);
        remove->setToolTip(empty ? tr("Remove this empty folder")
                                 : tr("This folder is part of the names of the items inside it. Move or rename them first."));
        connect(remove, &QAction::triggered, this, [this, folderPath] { removePendingFolder(folderPath); });
        // QMenu hides its actions' tool tips by default, and here the tip is what explains why the
        // entry is disabled.
        menu.setToolTipsVisible(true);
    }
}

// Group rows keep a fixed key in NameRole, not a name to display. A key without a branch adds
// nothing, and the caller then drops the menu.
void ProjectBrowserPanel::fillGroupMenu(QMenu &menu, QTreeWidgetItem *group)
{
    const QString key = group->data(0, NameRole).toString();
    if (key == QLatin1String("script-type")) {
        // Title and request use different values: a group displayed as "Timer" offers "New Timer
        // Script", while the signal carries the kind from OwnerRole.
        const QString kind = group->data(0, OwnerRole).toString();
        connect(menu.addAction(QStringLiteral("New ") + group->text(0) + QStringLiteral(" Script")), &QAction::triggered,
                this, [this, kind] { emit newScriptRequested(kind); });
        menu.addSeparator();
        addResourceCollectionJsonActions(menu, ResourceKind::EventScripts);
    } else if (key == QLatin1String("project-scripts")) {
        connect(menu.addAction(QStringLiteral("New project script")), &QAction::triggered, this,
                [this] { emit newProjectScriptRequested(); });
        menu.addSeparator();
        addResourceCollectionJsonActions(menu, ResourceKind::ProjectScripts);
    } else if (key == QLatin1String("ondira-agents")) {
        connect(menu.addAction(QStringLiteral("New Ondira agent")), &QAction::triggered, this,
                [this] { emit newAgentRequested(); });
    } else if (key == QLatin1String("ondira-user-tools")) {
        connect(menu.addAction(QStringLiteral("New MCP tool")), &QAction::triggered, this,
                [this] { emit newUserToolRequested(); });
    }
}

void ProjectBrowserPanel::fillRowMenu(QMenu &menu, QTreeWidgetItem *row)
{
    const int type = row->data(0, ItemTypeRole).toInt();
    const QString name = row->data(0, NameRole).toString();
    // Returns the action so the caller can disable it, as Cut and Paste do below. The menu is
    // captured by reference, so this helper may be used only while the menu is being filled.
    const auto add = [this, &menu](const QString &text, auto &&slot) {
        QAction *action = menu.addAction(text);
        connect(action, &QAction::triggered, this, std::forward<decltype(slot)>(slot));
        return action;
    };
    const auto deleteEntry = [this, add](const QString &title, const QString &text, std::function<void()> then) {
        // The entry does not emit the delete signal itself but hands it to askYes as the
        // follow-up. Everything is captured by copy because this runs after fillRowMenu has
        // returned.
        add(QStringLiteral("Delete"), [this, title, text, then] { ui::askYes(m_confirmBox, this, title, text, QStringLiteral("projectBrowserConfirm"), then); });
    };

    // An inherited screen leaves before the switch, so it gets no rename, delete or export, just
    // opening and overriding. The test must stay ahead of the Screen case, which would otherwise
    // offer the full set.
    if (type == Screen && !row->data(0, InheritedFromRole).toString().isEmpty()) {
        const QString from = row->data(0, InheritedFromRole).toString();
        add(tr("Open (read-only, inherited from %1)").arg(from), [this, name] { emit screenOpenRequested(name); });
        add(tr("Override in %1…").arg(m_projectName.isEmpty() ? tr("this project") : m_projectName),
            [this, name] { emit screenOverrideRequested(name); });
        return;
    }
    switch (type) {
    case Screen: {
        add(QStringLiteral("Open"), [this, name] { emit screenOpenRequested(name); });
        add(QStringLiteral("Properties…"), [this, name] { emit screenPropertiesRequested(name); });
        menu.addSeparator();
        add(QStringLiteral("Rename"), [this, name] { promptRename(Screen, name); });
        add(QStringLiteral("Duplicate"), [this, name] { emit screenDuplicateRequested(name); });
        // The counterpart of the inherited case: this screen is the project's own but replaces one
        // from elsewhere, and only then is there something to revert to.
        const QString source = row->data(0, OverridesFromRole).toString();
        if (!source.isEmpty())
            add(tr("Revert to inherited (%1)…").arg(kestornet::shownTypedValue(source)), [this, name] { emit screenRevertRequested(name); });
        add(QStringLiteral("Add to Library as View Item…"), [this, name] { emit screenAddToLibraryRequested(name); });
        add(tr("Save as template…"), [this, name] { emit screenSaveAsTemplateRequested(name); });
        menu.addSeparator();
        add(QStringLiteral("Export screen as JSON…"), [this, name] { emit screenExportJsonRequested(name); });
        menu.addSeparator();
        // The question shows the name in its display form, while the signal carries the whole
        // name, so shortening cannot change what is deleted. The other named deletes follow the
        // same pattern.
        deleteEntry(QStringLiteral("Delete view"), QStringLiteral("Delete view \"%1\"?").arg(kestornet::shownTypedValue(name)),
                    [this, name] { emit screenDeleteRequested(name); });
        break;
    }
    case Script:
        add(QStringLiteral("Open"), [this, name] { emit scriptOpenRequested(name); });
        add(QStringLiteral("Script trigger…"), [this, name] { emit scriptTriggerRequested(name); });
        menu.addSeparator();
        add(QStringLiteral("Rename"), [this, name] { promptRename(Script, name); });
        menu.addSeparator();
        // The kind has to agree with the row type: event scripts here, project scripts in the next
        // case. fillGroupMenu makes the same split for the whole collections.
        addResourceItemJsonActions(menu, ResourceKind::EventScripts, name);
        menu.addSeparator();
        deleteEntry(QStringLiteral("Delete script"), QStringLiteral("Delete script \"%1\"?").arg(kestornet::shownTypedValue(name)),
                    [this, name] { emit scriptDeleteRequested(name); });
        break;
    case ProjectScript:
        add(QStringLiteral("Open"), [this, name] { emit projectScriptOpenRequested(name); });
        menu.addSeparator();
        // promptRename is told the row type along with the name, so a case copied for a new type
        // must change both this argument and the resource kind below.
        add(QStringLiteral("Rename"), [this, name] { promptRename(ProjectScript, name); });
        menu.addSeparator();
        addResourceItemJsonActions(menu, ResourceKind::ProjectScripts, name);
        menu.addSeparator();
        deleteEntry(QStringLiteral("Delete script"),
                    QStringLiteral("Delete project script \"%1\"?").arg(kestornet::shownTypedValue(name)),
                    [this, name] { emit projectScriptDeleteRequested(name); });
        break;
    case Pipeline:
        add(QStringLiteral("Open"), [this, name] { emit pipelineOpenRequested(name); });
        menu.addSeparator();
        add(QStringLiteral("Rename"), [this, name] { promptRename(Pipeline, name); });
        menu.addSeparator();
        addResourceItemJsonActions(menu, ResourceKind::AlarmPipelines, name);
        menu.addSeparator();
        deleteEntry(QStringLiteral("Delete pipeline"), QStringLiteral("Delete pipeline \"%1\"?").arg(kestornet::shownTypedValue(name)),
                    [this, name] { emit pipelineDeleteRequested(name); });
        break;
    case Report:
        add(QStringLiteral("Open"), [this, name] { emit reportOpenRequested(name); });
        menu.addSeparator();
        add(QStringLiteral("Rename"), [this, name] { promptRename(Report, name); });
        menu.addSeparator();
        addResourceItemJsonActions(menu, ResourceKind::Reports, name);
        menu.addSeparator();
        deleteEntry(QStringLiteral("Delete report"), QStringLiteral("Delete report \"%1\"?").arg(kestornet::shownTypedValue(name)),
                    [this, name] { emit reportDeleteRequested(name); });
        break;
    case NamedQuery:
        add(QStringLiteral("Open"), [this, name] { emit namedQueryOpenRequested(name); });
        menu.addSeparator();
        add(QStringLiteral("Rename"), [this, name] { promptRename(NamedQuery, name); });
        menu.addSeparator();
        addResourceItemJsonActions(menu, ResourceKind::NamedQueries, name);
        menu.addSeparator();
        deleteEntry(QStringLiteral("Delete named query"),
                    QStringLiteral("Delete named query \"%1\"?").arg(kestornet::shownTypedValue(name)),
                    [this, name] { emit namedQueryDeleteRequested(name); });
        break;
    case Agent:
        // A row without a name has nothing to open; the menu stays empty and is not shown.
        if (!name.isEmpty())
            add(QStringLiteral("Open"), [this, name] { emit agentOpenRequested(name); });
        break;
    case UserTool:
        if (!name.isEmpty())
            add(QStringLiteral("Open"), [this, name] { emit userToolOpenRequested(name); });
        break;
    // Root and component share the entries, with type deciding the differences: a root can be
    // copied but neither cut nor deleted.
    case ScreenRoot:
    case Component: {
        // For these rows OwnerRole holds the screen they belong to. It goes along with each
        // component request and is also what "Open screen" opens.
        const QString view = row->data(0, OwnerRole).toString();
        const QString componentType = row->data(0, ComponentTypeRole).toString();
        add(QStringLiteral("Copy"), [this, name, view] { emit componentCopyRequested(name, view); });
        add(QStringLiteral("Cut"), [this, name, view] { emit componentCutRequested(name, view); })->setEnabled(type == Component);
        // Paste is aimed at the screen, not at the clicked component. Whether it is enabled is
        // settled when the menu is built and does not change while it is open.
        add(QStringLiteral("Paste"), [this, view] { emit componentPasteRequested(view); })->setEnabled(m_pasteAvailable);
        menu.addSeparator();
        add(QStringLiteral("Open screen"), [this, view] { emit screenOpenRequested(view); });
        if (isContainerType(componentType))
            add(QStringLiteral("Deep select"), [this, name, view] { emit componentDeepSelectRequested(name, view); });
        if (type == Component) {
            menu.addSeparator();
            // Not made with deleteEntry, which labels its entry just "Delete". The question names
            // the screen, since the row's own NameRole value is not shown there.
            add(QStringLiteral("Delete component"), [this, name, view] {
                ui::askYes(m_confirmBox, this, QStringLiteral("Delete component"),
                           QStringLiteral("Delete this component from \"%1\"?").arg(view),
                           QStringLiteral("projectBrowserConfirm"),
                           [this, name, view] { emit componentDeleteRequested(name, view); });
            });
        }
        break;
    }
    // Row types without commands add nothing, so buildContextMenuFor deletes the menu and returns
    // null.
    default:
        break;
    }
}

} // namespace ostrel::tessan
