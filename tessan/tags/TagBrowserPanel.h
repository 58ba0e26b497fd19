#pragma once
// The designer's tag browser dock: the gateway's providers, folders and tags
// browsed lazily or searched on the server, with live values for the rows on
// screen, and the UDT definitions with their members nested.
#include "clients/KestorTagClient.h"
#include "model/CapabilitySet.h"
#include "tags/PastesReading.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>

class QComboBox;
class QLineEdit;
class QMenu;
class QMessageBox;
class QStackedWidget;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace ostrel::tessan {

class ImportTurns;
class LazyTagTree;
class OstrelTreeWidget;
class TagWebSocketClient;
struct ListDocument;
struct TagUpdate;

// The folder a command on the row adds to: a folder's own path below its provider,
// else the part before the last "/"; without surrounding "/".
QString folderPrefixOf(const QString &path, bool isFolder);

// Rebuilds the tree with the definitions whose name holds the filter (any case),
// members nested below, nested UDT members followed into their definitions. A
// definition already open on the way down gets a marker row instead of its
// members again, so cycles the gateway sends stay bounded.
void buildUdtDefinitionTree(QTreeWidget *tree, const QList<UdtDefinition> &definitions, const QString &filter);

// The warning after a rename the gateway made only in its running tags.
QString liveOnlyRenameText(const QString &oldPath, const QString &newPath);

// Who keeps the tags of a provider that a project declares itself: the gateway's tag
// routes change only its top-level providers, so those tags change with the project's save.
struct ProviderOwner {
    QString project;   // the loaded project that declares the provider; empty when none does
    bool open = false; // it is the open project, whose save the designer makes
};

class TagBrowserPanel : public QWidget
{
    Q_OBJECT
public:
    explicit TagBrowserPanel(QWidget *parent = nullptr);
    ~TagBrowserPanel() override;

    void setTagClient(KestorTagClient *client);
    // The pastes' and imports' questions take their turn with those of the imports sharing these.
    void setImportTurns(std::shared_ptr<ImportTurns> turns);
    // The signed-in user's capability names; known is false when the token carried no claim.
    void setCapabilities(const QSet<QString> &names, bool known);
    // Another gateway makes a new live connection; another token signs the same one in again.
    void setLiveEndpoint(const QString &gatewayUrl, const QString &token);
    void setPickMode(bool on);
    void setProviderOwnerLookup(std::function<ProviderOwner(const QString &provider)> lookup);
    void setUnloadedProjectsLookup(std::function<QStringList()> lookup);
    bool pickMode() const { return m_pickMode; }
    void setUdtDefinitions(const QList<UdtDefinition> &definitions);
    const QList<UdtDefinition> &udtDefinitions() const { return m_udtDefinitions; }
    QStringList knownGroupNames() const { return m_knownGroups; }
    QString currentProvider() const { return m_currentProvider; }
    bool searchMode() const { return m_searchMode; }
    QSet<QString> subscribedPaths() const { return m_subscribed; }
    QString expansionKey(const QString &tab) const;
    CapabilitySet capabilities() const { return {m_capabilities, m_capabilitiesKnown}; }
    // The context menus as they would open on a row (null: the empty area); the caller owns them.
    QMenu *tagsContextMenu(QTreeWidgetItem *row);
    QMenu *udtContextMenu(QTreeWidgetItem *row);
    // Those of the current rows, as the Menu key opens them.
    QMenu *currentTagsContextMenu();
    QMenu *currentUdtContextMenu();

signals:
    // The live connection's token was refused; setLiveEndpoint with a fresh one brings it back.
    void liveTokenRefused();
    void tagPathSelected(const QString &path);
    void tagRenamed(const QString &oldPath, const QString &newPath);
    // A folder, or a UDT instance when `instance` is set (the gateway renames those by another route).
    void tagPrefixRenamed(const QString &oldPrefix, const QString &newPrefix, bool instance);
    // A tag or a folder (with everything below it) was deleted.
    void tagDeleted(const QString &path);
    void udtTemplateRequested(const QString &udtType, const QString &instancePath);

public slots:
    void refresh();
    void onFilterChanged(const QString &text);
    void onTagFilterChanged(const QString &text);
    void onTagActivated(const QString &path);
    void onItemDoubleClicked(QTreeWidgetItem *item, int column);
    void onAddUdtClicked();
    void onUdtContextMenu(const QPoint &pos);
    void onTagsContextMenu(const QPoint &pos);
    QString selectedFolderPrefix() const;
    void onNewTagClicked();
    void onNewDeviceTagClicked();
    void onNewExpressionTagClicked();
    void onNewFolderClicked();
    void onNewUdtInstanceClicked();
    void onProviderComboChanged(int index);
    // JSON exchange of tags and UDT definitions.
    void copyFolderTagsJson(const QString &folder);
    void exportFolderTagsToFile(const QString &folder);
    void copyTagJson(const QString &path);
    void copyUdtInstanceJson(const QString &path, const QString &udtType);
    void pasteTagsJson();
    void importTagsFromFile();
    void copyUdtDefinitionJson(const QString &name);
    void exportUdtDefinitionToFile(const QString &name);
    void exportUdtDefinitionsToFile();
    void pasteUdtDefinitionsJson();
    void importUdtDefinitionsFromFile();
    void updateLiveSubscriptions();
    void clearLiveSubscriptions();
    void onLiveTagUpdated(const ostrel::tessan::TagUpdate &update);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *buildTab(const QString &tab, bool udt);
    // Shows a menu made by tagsContextMenu or udtContextMenu without waiting; it deletes itself once closed.
    void popupContextMenu(QMenu *menu, const QPoint &globalPos);
    void refreshKnownGroups();
    void runSearch(const QString &text);
    void showSearchResults(const QList<TagBrowseEntry> &entries, bool truncated);
    void setProviders(const QStringList &names);
    void saveExpansionState(const QString &tab);
    void restoreExpansionState(const QString &tab);
    void reloadTagTree();
    // In search mode what a command changed shows through the search asked again; false when browsing.
    bool searchAgain();
    void leaveSearchMode();
    void onRootBrowseFinished(bool ok, int count, const QString &error);
    void showEmptyState(const QString &title, const QString &detail);
    void scheduleLiveRefresh();
    // The UDT tree's type column as wide as its texts, but never more than half the tree.
    // The texts are measured again only after the rows changed, not on every resize step.
    void fitUdtTypeColumn();
    // The Value column at the width asked of it, but never more than a third of a narrow tree:
    // at the dock's default width the names would show as "…".
    void fitTagValueColumn();
    // Rows were shown or hidden: measure again once the burst of changes is over.
    void udtRowsChanged();
    // Runs on a later turn of the event loop, never inside the code that sent the request.
    template <typename Effect>
    void post(Effect effect);

    // A box telling what a gateway answer brought: opened window-modal without waiting, so it
    // never holds the reply that opened it; one box per title, a later one taking over.
    QMessageBox *noticeFromReply(bool warning, const QString &title, const QString &text);
    // The same for a refused definition: refusals that come while its box is up join it, each
    // named with its definition, so every reason is read before the editors come back.
    QMessageBox *noticeDefinitionRefused(const QString &title, const QString &name, const QString &error);
    // A Yes/No question asked from an answer, the same way; `yes` runs when Yes closes it.
    void askFromReply(const QString &title, const QString &text, std::function<void()> yes);

    void promptNewTag(const QString &provider, const QString &folder);
    void createNewTag(const QString &provider, const QString &folder, const QString &typed, const QString &type,
                      const QString &shownType, const QString &initialText, const QString &group);
    void promptNewFolder(const QString &provider, const QString &folder);
    void promptNewExpressionTag(const QString &provider, const QString &folder);
    void promptRenameFolder(const QString &path);
    void promptRenameInstance(const QString &path);
    void promptRenameTag(const QString &path);
    void promptRename(const QString &path, int kind);
    void renameTo(const QString &path, int kind, const QString &answer);
    void assignGroup(const QStringList &paths, const QString &group);
    void assignSubtree(const QString &folderPath, const QString &group);
    void openTagGroupEditor();
    void openTagEditor(const QString &path);
    void openUdtInstancePicker(const QString &preselectType);
    void editUdtDefinition(const QString &name);
    void runUdtEditor(const UdtDefinition &before, const UdtDefinition *draft);
    void duplicateUdtDefinition(const QString &name);
    void deleteUdtDefinition(const QString &name);
    void deleteRow(const QString &path, int kind);
    void confirmDelete(const QString &path, int kind, const QStringList &below);
    void sendDelete(const QString &path, int kind);
    void convertFolder(const QString &folderPath);
    // The UDTs tab and the cached definitions, read again from the gateway.
    void reloadUdtDefinitions();
    void editInstanceOverrides(const QString &instancePath);
    void reloadFolder(const QString &folderPath);
    void reloadFolderSelecting(const QString &folderPath, const QString &tagPath);
    // Where a tag import was asked to go: it lands there, whatever is browsed by the time it is sent.
    struct TagImportTarget {
        QPointer<KestorTagClient> client;
        QString provider;
    };
    TagImportTarget tagImportTarget() const { return {m_client, m_currentProvider}; }
    // The import's gateway was left or its provider is no longer listed: dropped, said why.
    // Its box, when there is one, holds the turn; otherwise the turn ends here.
    bool tagImportTargetGone(const TagImportTarget &target, const QString &title, const QString &sourceLabel,
                             const std::function<void()> &endTurn);
    void importTagDocument(const QString &text, const QString &sourceLabel, bool fromFile, const TagImportTarget &target);
    // A document that could not be read, or holds an empty list: said in a box that holds the turn.
    bool documentRefused(const ListDocument &document, const QString &title, const QString &sourceLabel, bool fromFile,
                         const std::function<void()> &endTurn);
    void applyTagDocument(const ListDocument &document, const QString &sourceLabel, bool fromFile,
                          const TagImportTarget &target, const std::function<void()> &endTurn);
    void sendTagImport(const TagImportTarget &target, const QString &sourceLabel, const QString &title,
                       const QJsonArray &tags,
                       const QString &collision);
    void writeFolderTagsExport(const QString &title, const QString &folder, const QString &path, const QJsonArray &tags);
    void showImportOutcomes(const QString &title, const QStringList &lines, qsizetype sent,
                            const std::function<void()> &endTurn);
    // A UDT definition import goes only through the gateway client it was asked on.
    void importUdtDocument(const QString &text, const QString &sourceLabel, bool fromFile,
                           const QPointer<KestorTagClient> &client);
    // Another project opened while the import was under way: dropped with a log line, the turn ended.
    bool udtImportLeftBehind(const QPointer<KestorTagClient> &client, const QString &sourceLabel,
                             const std::function<void()> &endTurn);
    void applyUdtDocument(const ListDocument &document, const QString &sourceLabel, bool fromFile,
                          const QPointer<KestorTagClient> &client, const std::function<void()> &endTurn);
    void importUdtDefinitions(const QJsonArray &entries, const QString &title, const std::function<void()> &endTurn,
                              const QPointer<KestorTagClient> &client, const QString &sourceLabel);
    struct UdtImportRun;
    void applyUdtDefinitionAt(const std::shared_ptr<UdtImportRun> &run, int index);
    void readImportFileThen(const QString &title, const std::function<void(const QString &, const QString &)> &then);
    void readImportFile(const QString &title, const QString &path,
                        const std::function<void(const QString &, const QString &)> &then);
    // What came back for an import, handled once no other import is asking; dropped when the browser
    // went. The turn lasts until the handling calls the function it is given, or hands it to a box.
    void inImportTurn(std::function<void(std::function<void()>)> handle);
    const UdtDefinition *cachedDefinition(const QString &name) const;
    ProviderOwner providerOwner(const QString &path) const;
    // A provider of a project other than the open one: its tags change only with that project's
    // save, so nothing is sent. True when refused (and said why).
    bool refusedForOtherProject(const QString &path, const QString &title, const QString &verb);
    // A change the gateway kept only at run time undoes itself on restart only when a project the
    // designer has not read declares the path (or something below it); `then` hears which, later.
    void whenDeclaredElsewhere(const QString &path, std::function<void(bool declared)> then);

    QTabWidget *m_tabs = nullptr;
    QHash<QString, QTreeWidget *> m_trees;
    LazyTagTree *m_tagTree = nullptr;
    OstrelTreeWidget *m_udtTree = nullptr;
    // The type column's measured width for the UDT tree's current rows; -1 once they change.
    int m_udtTypeWidth = -1;
    QTimer *m_udtFitTimer = nullptr;
    // The Value column's width as set (90, or as the user dragged it); fitTagValueColumn's own resizes leave it.
    int m_tagValueWidth = 90;
    bool m_fittingTagValueColumn = false;
    QStackedWidget *m_tagStack = nullptr;
    QWidget *m_emptyState = nullptr;
    QLineEdit *m_tagFilter = nullptr;
    QTimer *m_searchTimer = nullptr;
    bool m_searchMode = false;
    // Each search's number: a command searches the same text again, and only the latest answer may show.
    quint64 m_searchSerial = 0;
    QComboBox *m_providerCombo = nullptr;
    QStringList m_knownGroups;
    QSet<QString> m_capabilities;
    bool m_capabilitiesKnown = false;
    QString m_currentProvider;
    QMenu *m_addUdtInstanceMenu = nullptr;
    QPointer<KestorTagClient> m_client;
    QList<UdtDefinition> m_udtDefinitions;
    bool m_pickMode = false;
    std::function<ProviderOwner(const QString &provider)> m_providerOwner;
    std::function<QStringList()> m_unloadedProjects;
    bool m_suppressExpansionSaves = false;
    // A folder that was the current row when the whole tree was reloaded: current again once it is back.
    QString m_keepCurrentFolder;
    TagWebSocketClient *m_live = nullptr;
    QTimer *m_liveTimer = nullptr;
    QSet<QString> m_subscribed;
    // Pastes being parsed: the same one pressed again meanwhile adds nothing.
    enum class PasteKind { Tags, UdtDefinitions };
    PastesReading m_pastesReading;
    std::shared_ptr<ImportTurns> m_importTurns;
    QHash<QString, QPointer<QMessageBox>> m_replyBoxes;
    // The refusals each definition box shows while it is up ("'Motor': reason").
    QHash<QString, QStringList> m_definitionRefusals;
    // The questions asked from an answer (delete what a tag is the folder of, assign a subtree's
    // tags): a newer one takes the place of one still up.
    QPointer<QMessageBox> m_replyQuestion;
    QHash<QString, QTreeWidgetItem *> m_liveRows;
    // The last value of each subscribed path: a row made anew for a path that stays subscribed
    // (a refresh, a reloaded folder) gets no fresh update from the gateway until the value changes.
    struct LiveValue {
        QVariant value;
        bool good = true;
    };
    QHash<QString, LiveValue> m_lastValues;
    void showLiveValue(QTreeWidgetItem *row, const LiveValue &live) const;
};

template <typename Effect>
void TagBrowserPanel::post(Effect effect)
{
    QMetaObject::invokeMethod(this, std::move(effect), Qt::QueuedConnection);
}

} // namespace ostrel::tessan
