#pragma once

#include "model/ResourceKinds.h"

#include <QHash>
#include <QIcon>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QVariantMap>
#include <QWidget>

class QLineEdit;
class QMainWindow;
class QMenu;
class QMessageBox;
class QTreeWidgetItem;

namespace ostrel::tessan {

class OstrelTreeWidget;

// The project's resources of the active workspace as a tree: views with their
// component trees and inheritance, event scripts by trigger, project scripts,
// agents and tools, pipelines, reports and named queries, in folders made from
// "Folder/" name prefixes. It owns no project data: the main window hands it
// the page model and carries out every request the panel signals.
class ProjectBrowserPanel : public QWidget
{
    Q_OBJECT
public:
    // As narrow as the panel can be: the dock, not the panel, chooses the width.
    QSize sizeHint() const override;
    using ResourceKind = resourceportability::ResourceKind;

    enum ItemType {
        Group = 1,
        Screen = 2,
        Script = 3,
        ProjectScript = 4,
        ScreenRoot = 5,
        Component = 6,
        Pipeline = 7,
        Report = 8,
        NamedQuery = 9,
        Folder = 10,
        Agent = 11,
        UserTool = 12,
    };
    enum Role {
        ItemTypeRole = Qt::UserRole,
        NameRole = Qt::UserRole + 1,
        OwnerRole = Qt::UserRole + 2,
        ComponentTypeRole = Qt::UserRole + 3,
        InheritedFromRole = Qt::UserRole + 4,
        OverridesFromRole = Qt::UserRole + 5,
    };

    struct ViewEntry {
        QString name;
        QString inheritedFrom; // empty for a local view
        QJsonObject screen;    // shared with the page model, not converted
    };

    explicit ProjectBrowserPanel(QMainWindow *parent = nullptr);

    void populate(const QVariantMap &project, const QString &projectName);
    void setWorkspace(const QString &workspaceId);
    // Only the first kMaxDefinitionRows entries of each list get a row (of those whose name holds
    // the filter, when there is one), and a name longer than any the gateway accepts gets none;
    // a last row says how many are not shown.
    static constexpr qsizetype kMaxDefinitionRows = 500;
    static constexpr qsizetype kMaxDefinitionNameChars = 256;
    // Folder rows a name makes at most, one inside the other: the last holds the rest of its
    // folder path as its text.
    static constexpr int kMaxFolderLevels = 32;
    // An agent or a tool as the gateway keeps it: its name, its verdict on it and whether it runs,
    // cut as its row shows it.
    struct DefinitionRow {
        QString name;
        bool valid = true;
        bool enabled = true;
        QString toolTip;
    };
    void setAgents(const QJsonArray &agents, const QString &error);
    void setUserTools(const QJsonArray &tools, const QString &error);
    void setPasteAvailable(bool available);
    void selectScreen(const QString &screenName);
    void selectComponent(const QString &componentId, const QString &screenName);

    QTreeWidgetItem *findLeaf(ItemType type, const QString &name) const;
    static QString folderOf(const QString &name);
    static QString leafName(const QString &name);
    // A name from the project as a row shows it: its first line, cut as a quoted name is. Rows
    // laid out whole at each paint and filter keystroke froze the tree on names of a megabyte;
    // the row keeps the whole name in its data.
    static QString shownRowText(const QString &text);
    void promptNewFolder(const QString &parentPath);
    void removePendingFolder(const QString &folderPath);
    void promptRename(ItemType type, const QString &oldName);
    bool isPasteAvailable() const { return m_pasteAvailable; }
    QString workspaceId() const { return m_workspaceId; }
    QString projectName() const { return m_projectName; }
    OstrelTreeWidget *tree() const { return m_tree; }
    QLineEdit *filterEdit() const { return m_filterEdit; }
    // The menu a right-click at this viewport position shows; null when it would be empty.
    QMenu *buildContextMenu(const QPoint &pos);
    // The menu of a row (null: the empty area's), as the right-click on it shows; null when empty.
    QMenu *buildContextMenuFor(QTreeWidgetItem *row);
    QString expansionKey() const;

    static QList<ViewEntry> mergeViewEntries(const QVariantList &screens, const QVariantList &inheritedScreens);
    static QString componentDisplayName(const QJsonObject &component);
    static QString componentDisplayName(const QVariantMap &component);
    static QString componentTypeLabel(const QString &type);

signals:
    void screenSelected(const QString &screenName);
    void screenOpenRequested(const QString &screenName);
    void screenPropertiesRequested(const QString &screenName);
    void scriptOpenRequested(const QString &scriptName);
    void scriptTriggerRequested(const QString &scriptName);
    void agentOpenRequested(const QString &agentName);
    void newAgentRequested();
    void userToolOpenRequested(const QString &toolName);
    void newUserToolRequested();
    void newScreenRequested(const QString &folderPath);
    void newScriptRequested(const QString &scriptType);
    void screenRenameRequested(const QString &oldName, const QString &newName);
    void scriptRenameRequested(const QString &oldName, const QString &newName);
    void screenDeleteRequested(const QString &screenName);
    void screenOverrideRequested(const QString &screenName);
    void screenRevertRequested(const QString &screenName);
    void scriptDeleteRequested(const QString &scriptName);
    void screenDuplicateRequested(const QString &screenName);
    void screenAddToLibraryRequested(const QString &screenName);
    void screenSaveAsTemplateRequested(const QString &screenName);
    void screenExportJsonRequested(const QString &screenName);
    void screenImportJsonRequested();
    void componentSelected(const QString &widgetId, const QString &screenName);
    void componentDeleteRequested(const QString &widgetId, const QString &screenName);
    void componentDeepSelectRequested(const QString &widgetId, const QString &screenName);
    void componentCopyRequested(const QString &componentId, const QString &screenName);
    void componentCutRequested(const QString &componentId, const QString &screenName);
    void componentPasteRequested(const QString &screenName);
    void projectScriptOpenRequested(const QString &name);
    void newProjectScriptRequested();
    void projectScriptDeleteRequested(const QString &name);
    void projectScriptRenameRequested(const QString &oldName, const QString &newName);
    void pipelineOpenRequested(const QString &pipelineName);
    void newPipelineRequested(const QString &folderPath);
    void pipelineDeleteRequested(const QString &pipelineName);
    void pipelineRenameRequested(const QString &oldName, const QString &newName);
    void reportOpenRequested(const QString &reportName);
    void newReportRequested(const QString &folderPath);
    void reportDeleteRequested(const QString &reportName);
    void reportRenameRequested(const QString &oldName, const QString &newName);
    void namedQueryOpenRequested(const QString &queryName);
    void newNamedQueryRequested(const QString &folderPath);
    void namedQueryDeleteRequested(const QString &queryName);
    void namedQueryRenameRequested(const QString &oldName, const QString &newName);
    void resourceCopyJsonRequested(ostrel::tessan::resourceportability::ResourceKind kind, const QString &name);
    void resourceExportRequested(ostrel::tessan::resourceportability::ResourceKind kind, const QStringList &names);
    void resourceImportRequested(ostrel::tessan::resourceportability::ResourceKind kind, bool fromFile);

protected:
    void changeEvent(QEvent *event) override;

private slots:
    void onItemClicked(QTreeWidgetItem *item, int column);
    void onItemDoubleClicked(QTreeWidgetItem *item, int column);
    void onCustomContextMenuRequested(const QPoint &pos);
    void addResourceItemJsonActions(QMenu &menu, ostrel::tessan::resourceportability::ResourceKind kind, const QString &name);
    void addResourceCollectionJsonActions(QMenu &menu, ostrel::tessan::resourceportability::ResourceKind kind);
    void onFilterChanged(const QString &text);

private:
    struct FolderCounts {
        int views = 0;
        int inherited = 0;
        QString project;
    };

    void saveExpansion();
    void addScriptingRows();
    // The agents and tools show in the scripting tree only.
    void repopulateScripting();
    void addNamedRows(const QVariantList &entries, ItemType type, const QString &icon, bool disabled);
    QTreeWidgetItem *ensureFolder(QTreeWidgetItem *parent, const QString &path);
    void placeInFolder(QTreeWidgetItem *parent, const QString &fullName, QTreeWidgetItem *row);
    bool applyFilter(QTreeWidgetItem *row, const QString &needle);
    // What a build draws apart from the component rows of local views; a populate that
    // finds it unchanged updates those rows in place instead of building the tree anew.
    QStringList frameOf(const QVariantMap &project) const;
    // View rows.
    static QStringList viewFrame(const QVariantMap &project);
    void addViewItems(QTreeWidgetItem *parent, const QVariantList &screens, const QVariantList &inheritedScreens);
    void addComponentRows(QTreeWidgetItem *viewRow, const ViewEntry &entry);
    // Component rows of every local view brought up to date; true when any row changed.
    bool updateViewRows(const QVariantList &screens, const QVariantList &inheritedScreens);
    void replaceComponentRows(QTreeWidgetItem *viewRow, const ViewEntry &entry);
    FolderCounts markInheritedFolders(QTreeWidgetItem *parent);
    void addComponentItems(QTreeWidgetItem *parent, const QJsonObject &component, const QString &viewName, int depth);
    // Menu pieces.
    void fillWorkspaceMenu(QMenu &menu, QTreeWidgetItem *folder);
    void fillGroupMenu(QMenu &menu, QTreeWidgetItem *group);
    void fillRowMenu(QMenu &menu, QTreeWidgetItem *row);

    QLineEdit *m_filterEdit = nullptr;
    OstrelTreeWidget *m_tree = nullptr;
    QString m_projectName;
    QVariantMap m_project;
    QString m_workspaceId = QStringLiteral("hallix");
    // The rows of the first entries of a gateway's list and how many of it are not shown.
    struct DefinitionRows {
        QList<DefinitionRow> rows;
        qsizetype notShown = 0;
    };
    // A gateway's whole list, the name of each entry, and the rows of it shown now.
    struct DefinitionList {
        QJsonArray listed;
        QStringList names;
        DefinitionRow (*describe)(const QJsonObject &) = nullptr;
        QString needle; // the filter the rows were chosen for; empty for a list that fits
        bool chosen = false;
        DefinitionRows shown;
    };
    static DefinitionRow describeAgent(const QJsonObject &json);
    static DefinitionRow describeUserTool(const QJsonObject &json);
    static void setDefinitions(DefinitionList &list, const QJsonArray &listed, DefinitionRow (*describe)(const QJsonObject &));
    // Chooses the rows again for the filter; true when they changed.
    static bool chooseDefinitionRows(DefinitionList &list, const QString &needle);
    void applyFilterToTree(const QString &text);
    DefinitionList m_agents;
    DefinitionList m_userTools;
    QString m_agentsError;
    QString m_userToolsError;
    QSet<QString> m_pendingFolders;
    QHash<QString, QTreeWidgetItem *> m_folderRows;
    // The view rows of the current build by full name; emptied at every rebuild.
    QHash<QString, QTreeWidgetItem *> m_viewRows;
    QStringList m_builtFrame;
    QSet<QString> m_seededExpansionKeys;
    QString m_lastBuildKey;
    bool m_building = false;
    bool m_pasteAvailable = false;
    // Made once: every row of a kind shares its icon.
    QIcon m_componentIcon;
    QIcon m_viewIcon;
    QIcon m_overridingViewIcon;
    QIcon m_inheritedViewIcon;
    QIcon m_rootIcon;
    QIcon m_folderIcon;
    QIcon m_inheritedFolderIcon;
    // The delete question still up, if any.
    QPointer<QMessageBox> m_confirmBox;
};

} // namespace ostrel::tessan
