#pragma once
// Creates device-bound tags from a device's address space, browsed level by level,
// or from addresses typed in (the only way for Modbus, which cannot be scanned).
#include "clients/KestorTagClient.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace ostrel::tessan {

class DeviceTagImportDialog : public QDialog
{
    Q_OBJECT
public:
    enum Role { AddressRole = Qt::UserRole, FolderRole = Qt::UserRole + 1, TypedRole = Qt::UserRole + 2 };

    // A listing (the root, or one folder's) gets rows for this many nodes, then a row saying how
    // many more there are; past them the filter finds nodes by name over the whole listing. No
    // more nodes than kMaxKeptNodes of one listing are kept.
    static constexpr qsizetype kMaxListedNodes = 500;
    static constexpr qsizetype kMaxKeptNodes = 100000;
    // The device and tag group boxes offer this many; past them a name is typed, completed from
    // the whole list, and one the gateway does not list is refused.
    static constexpr qsizetype kMaxOfferedChoices = 500;
    // Create requests the import has on their way at once.
    static constexpr int kMaxImportsInFlight = 16;
    // A checked folder's folders are listed in turn down to this many levels below it, and no
    // more than kMaxWalkedFolders in one go: a device's references may lead back to an ancestor,
    // which gives ever longer paths. A folder past them is left unchecked and the status says so.
    static constexpr int kMaxWalkDepth = 16;
    static constexpr int kMaxWalkedFolders = 2000;

    DeviceTagImportDialog(const QStringList &providers, KestorTagClient *client, QWidget *parent = nullptr);
    ~DeviceTagImportDialog() override;

    // Some tags were created, also when the import failed in part and the dialog was then cancelled.
    bool createdTags() const { return m_createdTags; }

public slots:
    void onDeviceSelected(int index);
    void onItemExpanded(QTreeWidgetItem *item);
    void onImportClicked();
    void onAddManualAddress();
    void onItemChanged(QTreeWidgetItem *item, int column);
    // Checked addresses not yet imported are dropped only after the user agrees; refused while importing.
    void reject() override;

protected:
    // Return in the address field adds the address; it does not also press "Import selected".
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A node checked for import, with or without a row.
    struct CheckedNode {
        QString address;
        QString typeText;    // the Type column's text, or the node's data type
        quint64 listing = 0; // for a node without a row: the listing holding it
    };
    struct ImportRequest {
        CheckedNode node;
        QString tagPath;
        QString dataType;
    };
    struct ImportState {
        int outstanding = 0; // queued requests count until answered
        QList<ImportRequest> queued;
        qsizetype sent = 0;
        int inFlight = 0;
        QString provider, device, group;
        bool abandoned = false; // its client went and the end was told: later answers are dropped
        QStringList failureTexts;
        int created = 0;
        QSet<QString> awaiting; // tag paths sent and not answered yet
        QHash<QString, QString> seenPaths; // tag path -> the address that claimed it
    };

    void loadDevices();
    void startBrowse(QTreeWidgetItem *folder, const QString &device, const QString &path, int generation);
    void onRootListed(int generation, bool modbus, bool ok, const QList<DeviceNodeInfo> &nodes, const QString &error);
    void onChildrenListed(QTreeWidgetItem *folder, int generation, bool ok, const QList<DeviceNodeInfo> &nodes,
                          const QString &error);
    void populateRoot(const QList<DeviceNodeInfo> &nodes);
    // What the gateway listed under one parent (the tree's root, or a folder), kept whole so the
    // filter can reach the nodes that have no row.
    struct Listing {
        QList<DeviceNodeInfo> nodes;
        qsizetype dropped = 0;    // listed past kMaxKeptNodes
        qsizetype importable = 0; // nodes that take a check: folders and leaves with a tag data type
        // Checked nodes without a row: a folder's check reaches every node it lists. A node
        // leaves the set when it gets a row, which then holds its check; a folder in it gets
        // one at once, since it is listed in turn.
        QSet<QString> checkedPaths;
    };
    // Keeps the listing for `parent` and makes its rows; `checked` for the new rows.
    void keepListing(QTreeWidgetItem *parent, const QList<DeviceNodeInfo> &nodes, bool checked,
                     QList<QTreeWidgetItem *> *madeFolders = nullptr);
    // The rows of one listing again for the filter: a row the user has checked, loaded or typed
    // stays; the others are the first that match. Returns the folders made checked.
    void fillListing(QTreeWidgetItem *parent, Listing &listing, bool checked, QList<QTreeWidgetItem *> *madeFolders);
    Listing *listingOf(const QTreeWidgetItem *folder);
    const Listing *listingOf(const QTreeWidgetItem *folder) const;
    // A check of a folder whose listing is longer than its rows, for the nodes without one.
    void checkUnshown(QTreeWidgetItem *folder, bool checked);
    void onFilterChanged();
    QTreeWidgetItem *makeNodeItem(const DeviceNodeInfo &node, bool topLevel, bool checked);
    void addPlaceholderChild(QTreeWidgetItem *folder);
    bool hasUnloadedChildren(QTreeWidgetItem *folder) const;
    void startNextExpansion();
    // Takes a folder the walk will not list out of it, unchecked, and counts it for the status;
    // its parent's state is the caller's to refresh.
    void leaveUnwalked(QTreeWidgetItem *folder);
    // Folders checked while unlisted join the walk `depth` levels below the folder checked.
    void joinWalk(const QList<QTreeWidgetItem *> &folders, int depth);
    // `byHand`: the user's own check, which the walk's bounds never take back.
    void propagateCheck(QTreeWidgetItem *folder, bool checked, bool byHand = false);
    void refreshParentCheckStates(QTreeWidgetItem *from);
    // Checked rows only; collectCheckedNodes adds the checked nodes without a row.
    QList<QTreeWidgetItem *> collectCheckedItems() const;
    QList<CheckedNode> collectCheckedNodes() const;
    bool anyChecked() const;
    // A checked folder's listing is still on its way (the walk's, or one checked while it loaded):
    // its nodes will arrive checked.
    bool checkedListingOnItsWay() const;
    // The folders whose listings lost checks without a row, shown again.
    void refreshListedFolders();
    void updateImportButton();
    // An import under way: the inputs it was made from wait for its last answer.
    void setImporting(bool importing);
    void clearTree();
    QString selectedDeviceName() const;
    // A device typed in a box that does not offer them all: selected once confirmed.
    void onDeviceTyped();
    // The tag group the box names, or nothing for a typed one the gateway does not list.
    std::optional<QString> chosenGroup() const;
    void sendImports(const std::shared_ptr<ImportState> &state);
    void onImportAnswer(const std::shared_ptr<ImportState> &state, const CheckedNode &node, const QString &tagPath, bool ok,
                        const QString &error);
    void uncheckAddress(const QString &address, quint64 listing);
    // The client dropped with it the answers an import waits for: the dialog is freed once the
    // answers it gave before it went are in, and says what was created, what not, and what is not known.
    void onClientGone();
    void endImportWithoutClient(const std::shared_ptr<ImportState> &state);

    QPointer<KestorTagClient> m_client;
    QList<DeviceInfo> m_devices;
    QStringList m_deviceTexts; // each device as its row shows it
    int m_selectedDevice = -1;
    QStringList m_groupNames; // every tag group listed, "default" first
    int m_browseGeneration = 0;
    QSet<QTreeWidgetItem *> m_pendingFolders;
    // Listings longer than their rows, by the id a folder row carries (ListingRole); the root's apart.
    QHash<quint64, Listing> m_listings;
    quint64 m_nextListing = 0;
    std::optional<Listing> m_rootListing;
    QList<QTreeWidgetItem *> m_expandQueue;
    QTreeWidgetItem *m_currentExpansion = nullptr;
    // The walk under way: each pending folder's level below the folder checked, the paths it
    // listed, how many, and the folders it left unchecked. Cleared when the queue runs dry.
    QHash<QTreeWidgetItem *, int> m_walkDepth;
    QSet<QString> m_walkedPaths;
    int m_unwalked = 0;
    // Folders the user checked while unlisted: listed whatever the walk's bounds, their own
    // subfolders still within them.
    QSet<QTreeWidgetItem *> m_tickedByHand;
    bool m_suppressItemChanges = false;

    QComboBox *m_deviceCombo = nullptr;
    QLabel *m_statusHint = nullptr;
    QLineEdit *m_filter = nullptr;
    QTreeWidget *m_tree = nullptr;
    QLineEdit *m_addressField = nullptr;
    QComboBox *m_typeCombo = nullptr;
    QLabel *m_addressHint = nullptr;
    QComboBox *m_providerCombo = nullptr;
    QLineEdit *m_prefixField = nullptr;
    QComboBox *m_groupCombo = nullptr;
    QPushButton *m_importButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_addButton = nullptr;
    QWidget *m_options = nullptr;
    bool m_createdTags = false;
    std::shared_ptr<ImportState> m_import;
    bool m_importing = false; // one import at a time: a second click would create every tag twice
    bool m_unshownAnswered = false; // an import answer took a check from a node without a row
    // The box naming the tags the last import could not create, while it is up.
    QPointer<QMessageBox> m_partialBox;
    QPointer<QWidget> m_focusBeforeImport;
};

} // namespace ostrel::tessan
