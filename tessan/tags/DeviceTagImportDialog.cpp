/*
 * Fills a tree with a device's nodes as the gateway client lists them, and sends the checked nodes
 * and typed addresses to be created as tags. Choosing a device lists its root; a folder is listed
 * when it is expanded or when a check has to reach its contents. Client answers are posted to the
 * dialog's event loop, and those of a browse carry the generation they were asked in, so that late
 * ones are dropped. Code that changes rows itself raises m_suppressItemChanges, otherwise
 * onItemChanged would take the change for a user's check. An import is collected and checked as a
 * whole, then sent a few requests at a time.
 */
#include "tags/DeviceTagImportDialog.h"

#include "tags/DeviceAddressRules.h"
#include "tags/ListedNames.h"
#include "tags/TagSheetModel.h"

#include "ondira/OndiraContext.h"
#include "ondira/OndiraSummaryDialog.h"

#include "ostrel/icons/IconEngines.h"
#include "ostrel/net/GatewayReplies.h"
#include "ostrel/icons/TessanIcons.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/LongLists.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/ScreenFit.h"
#include "ostrel/widgets/UiFactories.h"

#include <QComboBox>
#include <QCompleter>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace ostrel::tessan {

namespace {

// Stored as the address of rows that stand for no node: the child of a folder not listed yet,
// "(empty)", a failed browse, and "…and N more not shown".
const QString kPlaceholder = QStringLiteral("__placeholder__");
// The id of the listing a folder row's children came from, when it is longer than its rows.
constexpr int ListingRole = Qt::UserRole + 3;

QIcon importIcon(const char *resource)
{
    return QIcon(new ThemedSvgIconEngine(QLatin1String(resource), int(IconTone::Primary)));
}

// With `marker` the row counts as no node, and a folder with nothing else under it is taken as not
// listed, so expanding it again browses again. Without it the row has no address, which is how
// isLoading knows it. The parent is already in the tree here, so callers raise
// m_suppressItemChanges first.
QTreeWidgetItem *statusChild(QTreeWidgetItem *parent, const QString &text, ColorToken colour, bool marker)
{
    auto *child = new QTreeWidgetItem(parent, {text});
    child->setForeground(0, tokenColor(colour));
    child->setFlags(Qt::NoItemFlags);
    if (marker)
        child->setData(0, DeviceTagImportDialog::AddressRole, kPlaceholder);
    return child;
}

bool isMarked(const QTreeWidgetItem *item)
{
    return item->data(0, DeviceTagImportDialog::AddressRole).toString() == kPlaceholder;
}

bool isFolderItem(const QTreeWidgetItem *item)
{
    return item->data(0, DeviceTagImportDialog::FolderRole).toBool();
}

// Its listing is on its way: the only child is the "Loading…" row, the one row without an address.
bool isLoading(const QTreeWidgetItem *folder)
{
    return folder->childCount() == 1 && !folder->child(0)->data(0, DeviceTagImportDialog::AddressRole).isValid();
}

// The first `offered` texts as rows; with more the box takes a typed one instead, completed from
// all of them a few rows at a time.
bool offerChoices(QComboBox *box, const QStringList &texts, qsizetype offered)
{
    // With `offered` at 50, for instance, 50 texts stay a plain list, while 51 give 50 rows and an
    // editable box that completes from the 51. The result tells the caller whether a typed text
    // now has to be matched against the list.
    box->clear();
    box->addItems(texts.mid(0, offered));
    const bool typed = texts.size() > offered;
    box->setEditable(typed);
    if (!typed)
        return false;
    ui::completeTypedChoice(box, texts);
    return true;
}

} // namespace

DeviceTagImportDialog::DeviceTagImportDialog(const QStringList &providers, KestorTagClient *client, QWidget *parent)
    : QDialog(parent)
    , m_client(client)
{
    setObjectName(QStringLiteral("deviceTagImportDialog"));
    setWindowTitle(tr("Import device tags"));
    setMinimumSize(640, 520);
    // The minimum size is set before this call, the preferred size is what is passed to it.
    ui::fitToScreen(this, {720, 580});
    if (client)
        connect(client, &QObject::destroyed, this, &DeviceTagImportDialog::onClientGone);
    QVBoxLayout *layout = ui::dialogLayout(this);
    layout->setSpacing(8);

    auto *deviceRow = new QHBoxLayout;
    deviceRow->addWidget(new QLabel(tr("Device:"), this));
    m_deviceCombo = new QComboBox(this);
    m_deviceCombo->setObjectName(QStringLiteral("deviceImportDeviceCombo"));
    m_deviceCombo->setMinimumWidth(200);
    deviceRow->addWidget(m_deviceCombo, 1);
    m_statusHint = ui::hint(QString(), this);
    m_statusHint->setObjectName(QStringLiteral("deviceImportStatus"));
    deviceRow->addWidget(m_statusHint);
    if (ondira::ondiraAvailable()) {
        QPushButton *summarize = ui::secondaryButton(tr("Summarize with Ondira"), this);
        summarize->setObjectName(QStringLiteral("deviceSummarizeButton"));
        // Push buttons in a QDialog are auto-default unless told otherwise, so Return pressed
        // elsewhere in the dialog could press this one.
        summarize->setAutoDefault(false);
        summarize->setIcon(ondiraEyeIcon(16));
        // The icon is made for the theme in force, so it is made again when the theme changes.
        // With the button as context the connection ends with it.
        connect(OstrelThemeNotifier::instance(), &OstrelThemeNotifier::themeChanged, summarize,
                [summarize] { summarize->setIcon(ondiraEyeIcon(16)); });
        connect(summarize, &QPushButton::clicked, this, [this] {
            const QString device = selectedDeviceName();
            if (!device.isEmpty())
                ondira::showOndiraSummary(this, QStringLiteral("device"), device);
        });
        deviceRow->addWidget(summarize);
    }
    layout->addLayout(deviceRow);

    // Shown once a listing is longer than its rows: finds nodes by name over the whole of it.
    m_filter = ui::listFilter(this, QStringLiteral("deviceImportFilter"), tr("Filter by name"));
    layout->addWidget(m_filter);

    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("deviceImportTree"));
    m_tree->setHeaderLabels({tr("Name"), tr("Type")});
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_tree->setIndentation(16);
    m_tree->setAnimated(true);
    // What is imported is told by the check boxes alone; a highlighted row would suggest a second
    // kind of choice.
    m_tree->setSelectionMode(QAbstractItemView::NoSelection);
    // Spares the view measuring rows one by one, which counts when a listing fills thousands of
    // them.
    m_tree->setUniformRowHeights(true);
    layout->addWidget(m_tree, 1);

    auto *addressRow = new QHBoxLayout;
    m_addressField = new QLineEdit(this);
    m_addressField->setObjectName(QStringLiteral("deviceImportAddress"));
    m_addressField->setPlaceholderText(tr("Type an address, e.g. HR100:float32"));
    addressRow->addWidget(m_addressField, 1);
    m_typeCombo = new QComboBox(this);
    m_typeCombo->setObjectName(QStringLiteral("deviceImportType"));
    // The first entry is what a typed address gets when neither its suffix nor the user picks a
    // type.
    m_typeCombo->addItems({QStringLiteral("float"), QStringLiteral("double"), QStringLiteral("int"), QStringLiteral("bool"),
                           QStringLiteral("string")});
    m_typeCombo->setToolTip(tr("Data type for the typed address. A Modbus suffix such as :uint16 or :float32 overrides it."));
    addressRow->addWidget(m_typeCombo);
    QPushButton *add = ui::secondaryButton(tr("Add address"), this);
    m_addButton = add;
    add->setObjectName(QStringLiteral("deviceImportAddAddress"));
    add->setAutoDefault(false);
    addressRow->addWidget(add);
    layout->addLayout(addressRow);
    m_addressHint = ui::hint(QString(), this);
    m_addressHint->setObjectName(QStringLiteral("deviceImportAddressHint"));
    layout->addWidget(m_addressHint);

    auto *options = new QGroupBox(tr("Import options"), this);
    m_options = options;
    auto *form = new QFormLayout(options);
    m_providerCombo = new QComboBox(options);
    m_providerCombo->setObjectName(QStringLiteral("deviceImportProvider"));
    m_providerCombo->addItems(providers);
    form->addRow(tr("Target provider:"), m_providerCombo);
    m_prefixField = new QLineEdit(options);
    m_prefixField->setObjectName(QStringLiteral("deviceImportPrefix"));
    m_prefixField->setPlaceholderText(tr("Optional folder prefix (e.g. PLC1/Tags)"));
    form->addRow(tr("Folder prefix:"), m_prefixField);
    m_groupCombo = new QComboBox(options);
    m_groupCombo->setObjectName(QStringLiteral("deviceImportGroupCombo"));
    // Stands until the tag groups arrive, and stays the choice if fetching them fails.
    m_groupCombo->addItem(QStringLiteral("default"));
    form->addRow(tr("Tag group:"), m_groupCombo);
    layout->addWidget(options);

    QPushButton *cancel = ui::secondaryButton(tr("Cancel"), this);
    m_cancelButton = cancel;
    m_importButton = ui::primaryButton(tr("Import selected"), this);
    m_importButton->setObjectName(QStringLiteral("deviceImportButton"));
    m_importButton->setEnabled(false);
    ui::dialogButtonRow(layout, {cancel, m_importButton});

    connect(m_deviceCombo, &QComboBox::currentIndexChanged, this, &DeviceTagImportDialog::onDeviceSelected);

    connect(m_filter, &QLineEdit::textChanged, this, &DeviceTagImportDialog::onFilterChanged);
    connect(m_tree, &QTreeWidget::itemExpanded, this, &DeviceTagImportDialog::onItemExpanded);
    connect(m_tree, &QTreeWidget::itemChanged, this, &DeviceTagImportDialog::onItemChanged);
    connect(add, &QPushButton::clicked, this, &DeviceTagImportDialog::onAddManualAddress);
    // Return in the address field has to add the address instead of reaching the dialog, see
    // eventFilter.
    m_addressField->installEventFilter(this);
    connect(cancel, &QPushButton::clicked, this, &DeviceTagImportDialog::reject);
    connect(m_importButton, &QPushButton::clicked, this, &DeviceTagImportDialog::onImportClicked);
    // Comes last: it writes to the status hint, the device box, the tree and the filter, so these
    // must exist by now.
    loadDevices();
}

DeviceTagImportDialog::~DeviceTagImportDialog() = default;

// Asks for the devices and the tag groups independently; either answer may come first. The first
// device is selected as soon as the devices are there, which starts its browse. A failed device
// request is told in the status hint, a failed group request leaves the group box as it was.
void DeviceTagImportDialog::loadDevices()
{
    m_statusHint->setText(tr("Loading devices…"));
    {
        const QSignalBlocker blocker(m_deviceCombo);
        m_deviceCombo->clear();
    }
    clearTree();
    if (!m_client)
        return;
    QPointer<DeviceTagImportDialog> self(this);
    // The client's callback does no work on the widgets: it posts the answer to the dialog. The
    // guarded pointer is tested again in the posted call, as the dialog may have gone in between.
    m_client->fetchDevices(this, [self](bool ok, const QList<DeviceInfo> &devices, const QString &error) {
        QMetaObject::invokeMethod(
            self,
            [self, ok, devices, error] {
                if (!self)
                    return;
                if (!ok) {
                    self->m_statusHint->setText(tr("Failed: %1").arg(error));
                    return;
                }
                // m_devices and m_deviceTexts run in parallel: entry i of one describes entry i of
                // the other. selectedDeviceName and onDeviceTyped rely on that, so the two have to
                // be replaced together.
                self->m_devices = devices;
                self->m_deviceTexts.clear();
                for (const DeviceInfo &d : devices) {
                    // A device PLC1 with the driver modbus-tcp that is not connected reads "PLC1
                    // —  modbus-tcp  (offline)". A device without a driver leaves out the middle
                    // part.
                    QString text = kestornet::shownTypedValue(d.name);
                    if (!d.driver.isEmpty())
                        text += QStringLiteral("  —  ") + kestornet::shownTypedValue(d.driver);
                    if (!d.connected)
                        text += tr("  (offline)");
                    self->m_deviceTexts << text;
                }
                bool typed = false;
                {
                    // Filling an empty box moves it to its first row. Unblocked, that would select
                    // the device here and again below, and browse it twice.
                    const QSignalBlocker blocker(self->m_deviceCombo);
                    typed = offerChoices(self->m_deviceCombo, self->m_deviceTexts, kMaxOfferedChoices);
                }
                if (typed) {
                    // Return, leaving the box or a completion picks the device typed.
                    connect(self->m_deviceCombo->lineEdit(), &QLineEdit::editingFinished, self.data(),
                            &DeviceTagImportDialog::onDeviceTyped);
                    // Queued, so that the completion has been written into the box by the time
                    // onDeviceTyped reads the box's text.
                    connect(self->m_deviceCombo->completer(), qOverload<const QString &>(&QCompleter::activated),
                            self.data(), &DeviceTagImportDialog::onDeviceTyped, Qt::QueuedConnection);
                }
                if (devices.isEmpty()) {
                    self->m_statusHint->setText(tr("No devices configured."));
                    return;
                }
                // The box may already stand at row 0 from being filled with its signals blocked,
                // and then this call emits nothing. That is why the selection is made by a direct
                // call as well.
                self->m_deviceCombo->setCurrentIndex(0);
                self->onDeviceSelected(0);
            },
            Qt::QueuedConnection);
    });
    m_client->fetchTagGroups(this, [self](bool ok, const QJsonArray &groups, const QString &) {
        if (!ok)
            return;
        QStringList names;
        for (const QJsonValue &g : groups)
            names << g.toObject().value(QStringLiteral("name")).toString();
        QMetaObject::invokeMethod(
            self,
            [self, names] {
                if (!self)
                    return;
                // Read before offerChoices empties the box, so that a group chosen while the
                // request was under way survives the refill.
                const QString shown = self->m_groupCombo->currentText();
                const QSignalBlocker blocker(self->m_groupCombo);
                self->m_groupNames = tagGroupChoices(names);
                offerChoices(self->m_groupCombo, self->m_groupNames, kMaxOfferedChoices);
                const int offered = self->m_groupCombo->findText(shown, Qt::MatchExactly | Qt::MatchCaseSensitive);
                // A group no longer offered gives -1, which becomes row 0. If the group is listed
                // but lies beyond the offered rows, the box is editable and takes its name as text
                // instead.
                self->m_groupCombo->setCurrentIndex(std::max(0, offered));
                if (offered < 0 && self->m_groupNames.contains(shown))
                    self->m_groupCombo->setEditText(shown);
            },
            Qt::QueuedConnection);
    });
}

// Gives an empty name when no device is selected or the typed text no longer names the selected
// one. Expanding a folder, adding an address and importing all stop on an empty name, so none of
// them can act on a device other than the one the box shows.
QString DeviceTagImportDialog::selectedDeviceName() const
{
    const int index = m_selectedDevice;
    if (index < 0 || index >= m_devices.size())
        return QString();
    // A box that takes a typed name names the selected device only while it shows that one.
    if (m_deviceCombo->isEditable() && m_deviceCombo->currentText().trimmed() != m_deviceTexts.value(index)
        && m_deviceCombo->currentText().trimmed() != m_devices.at(index).name)
        return QString();
    return m_devices.at(index).name;
}

void DeviceTagImportDialog::onDeviceTyped()
{
    const QString text = m_deviceCombo->currentText().trimmed();
    // The full text of a row is tried first, then the bare device name, so both "PLC1  —
    // modbus-tcp" and "PLC1" find the device. Of several devices with the same bare name the first
    // is taken.
    qsizetype index = m_deviceTexts.indexOf(text);
    for (qsizetype i = 0; index < 0 && i < m_devices.size(); ++i)
        if (m_devices.at(i).name == text)
            index = i;
    if (index < 0) {
        if (!text.isEmpty())
            m_statusHint->setText(tr("No device named '%1' is listed.").arg(kestornet::shownTypedValue(text)));
        return;
    }
    // Editing also finishes when the focus merely leaves the box. Selecting the device already
    // browsed would empty the tree and lose its checks, so nothing happens as long as the box
    // still names it.
    if (index != m_selectedDevice || selectedDeviceName().isEmpty())
        onDeviceSelected(int(index));
}

// No value means that an editable box holds a name that is not among the groups, and
// onImportClicked refuses it. A plain list can hold nothing but its own rows, so its text is taken
// as it stands.
std::optional<QString> DeviceTagImportDialog::chosenGroup() const
{
    const QString text = m_groupCombo->isEditable() ? m_groupCombo->currentText().trimmed() : m_groupCombo->currentText();
    if (m_groupCombo->isEditable() && !m_groupNames.contains(text))
        return std::nullopt;
    return text;
}

void DeviceTagImportDialog::clearTree()
{
    // These hold pointers to rows, or records of the walk over them. They are emptied before the
    // tree deletes its rows, so that nothing is left pointing at a deleted one.
    m_pendingFolders.clear();
    m_expandQueue.clear();
    m_currentExpansion = nullptr;
    m_walkDepth.clear();
    m_walkedPaths.clear();
    m_unwalked = 0;
    m_tickedByHand.clear();
    m_suppressItemChanges = true;
    m_tree->clear();
    m_suppressItemChanges = false;
    // m_nextListing is not set back with the listings: an id kept from before can then not match a
    // listing made later.
    m_listings.clear();
    m_rootListing.reset();
    // Clearing the text would otherwise run onFilterChanged on a tree that has just been emptied.
    const QSignalBlocker quiet(m_filter);
    m_filter->clear();
    m_filter->hide();
}

// Starts anew for the device at `index`; an index outside the list is ignored. A device that is
// offline is still selected, so addresses can be typed for it although nothing is browsed.
void DeviceTagImportDialog::onDeviceSelected(int index)
{
    if (index < 0 || index >= m_devices.size())
        return;
    m_selectedDevice = index;
    // Answers to earlier browses carry the old number and return before touching their folder row,
    // which clearTree deletes. A browse asked for in generation 4 is dropped once this has made it
    // 5.
    ++m_browseGeneration;
    clearTree();
    m_importButton->setEnabled(false);
    const DeviceInfo &device = m_devices.at(index);
    if (!device.connected) {
        m_statusHint->setText(tr("Device offline — cannot browse."));
        return;
    }
    m_statusHint->setText(tr("Browsing…"));
    // Matches by the beginning and by case: "modbus" and "modbus-tcp" count, "Modbus" does not. It
    // changes the hints only; the device is browsed either way.
    const bool modbus = device.driver.startsWith(QLatin1String("modbus"));
    m_addressHint->setText(modbus ? tr("Modbus cannot be scanned — type addresses directly: %1")
                                        .arg(QStringLiteral("HR100, HR100:float32, IR30:uint16, C5, DI2"))
                                  : tr("Browse above, or type an address directly if you already know it."));
    if (!m_client)
        return;
    const int generation = m_browseGeneration;
    QPointer<DeviceTagImportDialog> self(this);
    // The empty path asks for the nodes at the device's root.
    m_client->browseDevice(this, device.name, QString(),
                           [self, generation, modbus](bool ok, const QList<DeviceNodeInfo> &nodes, const QString &error) {
                               QMetaObject::invokeMethod(
                                   self,
                                   [self, generation, modbus, ok, nodes, error] {
                                       if (self)
                                           self->onRootListed(generation, modbus, ok, nodes, error);
                                   },
                                   Qt::QueuedConnection);
                           });
}

void DeviceTagImportDialog::onRootListed(int generation, bool modbus, bool ok, const QList<DeviceNodeInfo> &nodes,
                                         const QString &error)
{
    if (generation != m_browseGeneration)
        return;
    if (!ok) {
        m_statusHint->setText(tr("Browse failed: %1").arg(error));
        return;
    }
    m_statusHint->setText(modbus ? tr("%1 already-bound address(es) — Modbus cannot be scanned").arg(nodes.size())
                                 : tr("%1 node(s) at root").arg(nodes.size()));
    populateRoot(nodes);
}

// Makes a row in one of two forms: a node that can be imported or opened gets a check box, another
// is shown disabled with its type as a warning. The row has no tree yet, so nothing set here
// reaches onItemChanged; fillListing adds it with the changes suppressed.
QTreeWidgetItem *DeviceTagImportDialog::makeNodeItem(const DeviceNodeInfo &node, bool topLevel, bool checked)
{
    // The name is the device's: shown on one short line; the path is what the import uses.
    auto *item = new QTreeWidgetItem({kestornet::shownTypedValue(node.name), node.dataType});
    item->setData(0, AddressRole, node.path);
    item->setData(0, FolderRole, node.isFolder);
    item->setData(0, TypedRole, false);
    // A top-level node gets its check box even when its type is unknown. Whether it can become a
    // tag is then settled in onImportClicked, by the suffix of its address or with a message about
    // the type.
    const bool importable = node.isFolder || topLevel || tagDataTypeForDeviceType(node.dataType).has_value();
    if (!importable) {
        item->setIcon(0, importIcon(":/icons/tag.svg"));
        // Cut as the tool tip's: the column is sized to its contents.
        item->setText(1, node.dataType.isEmpty() ? tr("no type") : kestornet::shownTypedValue(node.dataType));
        item->setForeground(1, tokenColor(ColorToken::warning));
        // The device's text, cut and never read as markup: a tool tip word-wraps rich text, and
        // laying out a line of tens of thousands of blanks never ends.
        item->setToolTip(1, ui::plainToolTip(tr("This node's type (%1) has no Ostrel equivalent, so it cannot be imported. "
                                                "Expand a UDT or array to reach its members.")
                                                 .arg(node.dataType.isEmpty() ? tr("none reported")
                                                                              : kestornet::shownTypedValue(node.dataType))));
        // Not enabled and not checkable: propagateCheck and refreshParentCheckStates pass over
        // such a row, so it does not hold its folder at partially checked.
        item->setFlags(Qt::NoItemFlags);
        return item;
    }
    item->setIcon(0, importIcon(node.isFolder ? ":/icons/folder.svg" : ":/icons/tag.svg"));
    item->setForeground(1, tokenColor(ColorToken::muted));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    // Gives the folder something to expand before its contents are known, and marks it as not
    // listed.
    if (node.isFolder)
        addPlaceholderChild(item);
    return item;
}

void DeviceTagImportDialog::addPlaceholderChild(QTreeWidgetItem *folder)
{
    auto *child = new QTreeWidgetItem(folder, {kPlaceholder});
    child->setData(0, AddressRole, kPlaceholder);
    child->setFlags(Qt::NoItemFlags);
}

// Also true after a failed or empty browse, since each of these leaves one marked row. Collapsing
// and expanding such a folder therefore asks the device again.
bool DeviceTagImportDialog::hasUnloadedChildren(QTreeWidgetItem *folder) const
{
    return folder->childCount() == 1 && isMarked(folder->child(0));
}

void DeviceTagImportDialog::populateRoot(const QList<DeviceNodeInfo> &nodes)
{
    clearTree();
    keepListing(m_tree->invisibleRootItem(), nodes, false);
    m_importButton->setEnabled(false);
}

// Takes a new listing for a folder or the root and gives it rows. A listing with more than
// kMaxListedNodes nodes is stored as well, for the filter and for checks on nodes without a row; a
// shorter one lives entirely in its rows. `checked` says that the folder was checked before it was
// listed, and `madeFolders` receives the folders that must then be listed in turn.
void DeviceTagImportDialog::keepListing(QTreeWidgetItem *parent, const QList<DeviceNodeInfo> &nodes, bool checked,
                                        QList<QTreeWidgetItem *> *madeFolders)
{
    Listing listing;
    // Nodes past kMaxKeptNodes are merely counted: they can be neither found by the filter nor
    // checked. Were the limits 1000 rows and 5000 kept nodes, 6000 nodes would give 1000 rows and
    // "…and 5000 more not shown", made of 1000 dropped and 4000 without a row.
    listing.nodes = nodes.mid(0, kMaxKeptNodes);
    listing.dropped = std::max<qsizetype>(0, nodes.size() - kMaxKeptNodes);
    const bool root = parent == m_tree->invisibleRootItem();
    for (const DeviceNodeInfo &node : std::as_const(listing.nodes)) {
        if (node.isFolder || root || tagDataTypeForDeviceType(node.dataType)) {
            // Counts the nodes that can take a check. refreshParentCheckStates subtracts from this
            // to learn whether nodes without a row are still unchecked.
            ++listing.importable;
            // A folder checked before it was listed takes every node, not only those given a row.
            if (checked && !root && nodes.size() > kMaxListedNodes)
                listing.checkedPaths.insert(node.path);
        }
    }
    // Saved and put back instead of simply lowered: fillListing runs inside this and inside
    // propagateCheck, and must not end the suppression of its caller.
    const bool wasSuppressed = m_suppressItemChanges;
    m_suppressItemChanges = true;
    // Points at the local listing or, once that has been moved away, at the stored one.
    // fillListing takes paths out of checkedPaths, so for a long listing it has to work on the
    // stored copy.
    Listing *kept = &listing;
    if (nodes.size() > kMaxListedNodes) {
        if (root) {
            m_rootListing = std::move(listing);
            kept = &*m_rootListing;
        } else {
            // The row keeps an id instead of a pointer, so it does not depend on where the stored
            // listing lies when others are added or erased.
            const quint64 id = ++m_nextListing;
            parent->setData(0, ListingRole, id);
            kept = &*m_listings.insert(id, std::move(listing));
        }
        m_filter->show();
    } else if (!root) {
        // A folder listed again, now with few enough nodes, must not go on referring to a long
        // listing it had before.
        parent->setData(0, ListingRole, QVariant());
    }
    fillListing(parent, *kept, checked, madeFolders);
    m_suppressItemChanges = wasSuppressed;
}

// Brings the rows under `parent` in line with the listing and the filter. It serves the first
// fill, a changed filter and a check that reaches folders without a row. Rows that are kept stay
// where they are and new ones are appended after them, so the order of the listing is not restored
// after filtering.
void DeviceTagImportDialog::fillListing(QTreeWidgetItem *parent, Listing &listing, bool checked,
                                        QList<QTreeWidgetItem *> *madeFolders)
{
    const bool root = parent == m_tree->invisibleRootItem();
    // A short listing is not filtered: its nodes all have rows, and nothing would bring a removed
    // one back.
    const QString needle = listing.nodes.size() > kMaxListedNodes ? m_filter->text().trimmed() : QString();
    const bool wasSuppressed = m_suppressItemChanges;
    m_suppressItemChanges = true;
    // A row the user made something of keeps its place: checked, typed, loaded or being loaded.
    // Only those rows are dropped that nothing waits on.
    QSet<QString> kept;
    // Runs backwards, because taking a child out shifts those after it.
    for (int i = parent->childCount() - 1; i >= 0; --i) {
        QTreeWidgetItem *child = parent->child(i);
        const bool keep = !isMarked(child)
                          && (child->data(0, TypedRole).toBool() || child->checkState(0) != Qt::Unchecked
                              || child->isExpanded() || m_pendingFolders.contains(child) || child == m_currentExpansion
                              || (isFolderItem(child) && !hasUnloadedChildren(child)));
        if (keep) {
            kept.insert(child->data(0, AddressRole).toString());
            continue;
        }
        // The queue holds bare pointers, so the row leaves it before it is deleted.
        m_expandQueue.removeAll(child);
        delete parent->takeChild(i);
    }
    // Counts new rows made within the limit. Kept rows and rows for checked folders are not
    // counted, so a folder can show more than kMaxListedNodes rows.
    qsizetype made = 0;
    qsizetype notShown = listing.dropped;
    for (const DeviceNodeInfo &node : std::as_const(listing.nodes)) {
        if (kept.contains(node.path))
            continue;
        const bool marked = !listing.checkedPaths.isEmpty() && listing.checkedPaths.contains(node.path);
        // A checked folder is listed in turn, and its listing hangs on its row.
        const bool needsRow = marked && node.isFolder;
        // The filter matches any part of the name regardless of case: "temp" finds "BoilerTemp2".
        // A checked node that is no folder may well stay without a row here; its path remains in
        // checkedPaths and is imported from there.
        if (!needsRow
            && (made >= kMaxListedNodes || (!needle.isEmpty() && !node.name.contains(needle, Qt::CaseInsensitive)))) {
            ++notShown;
            continue;
        }
        QTreeWidgetItem *item = makeNodeItem(node, root, checked || marked);
        parent->addChild(item);
        // A node's check is held either by its row or by checkedPaths, not by both. Left in the
        // set, it would be collected twice for the import and counted twice in the folder's state.
        if (marked)
            listing.checkedPaths.remove(node.path);
        if (!needsRow)
            ++made;
        if (node.isFolder && (checked || marked) && madeFolders)
            *madeFolders << item;
    }
    // A marked row, so it is passed over by checks and counts, and the next fill removes it and
    // makes a new one with the new number.
    if (notShown > 0)
        statusChild(parent, tr("…and %1 more not shown").arg(notShown), ColorToken::muted, true);
    m_suppressItemChanges = wasSuppressed;
}

// Applies the filter to each long listing in the tree, then drops the stored listings whose row
// has gone. Checks survive this: checked rows are kept, and checked nodes without a row stay in
// their listing's checkedPaths.
void DeviceTagImportDialog::onFilterChanged()
{
    // Parents before their children, so a row dropped is never visited.
    if (m_rootListing)
        fillListing(m_tree->invisibleRootItem(), *m_rootListing, false, nullptr);
    QSet<quint64> live;
    QList<QTreeWidgetItem *> filled;
    QList<QTreeWidgetItem *> queue;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
        queue << m_tree->topLevelItem(i);
    // Goes by index, since the queue grows while it is read. A row's children are queued after its
    // listing was filled, so the new rows are visited and the deleted ones are not.
    for (qsizetype next = 0; next < queue.size(); ++next) {
        QTreeWidgetItem *item = queue.at(next);
        const QVariant id = item->data(0, ListingRole);
        if (id.isValid()) {
            live.insert(id.toULongLong());
            if (const auto listing = m_listings.find(id.toULongLong()); listing != m_listings.end()) {
                fillListing(item, *listing, false, nullptr);
                filled << item;
            }
        }
        for (int i = 0; i < item->childCount(); ++i)
            queue << item->child(i);
    }
    // The listings of rows gone with a parent's listing.
    for (auto it = m_listings.begin(); it != m_listings.end();)
        it = live.contains(it.key()) ? std::next(it) : m_listings.erase(it);
    // A later fill replaces rows below the folders already filled, never those folders themselves,
    // so these pointers still hold.
    for (QTreeWidgetItem *folder : std::as_const(filled))
        refreshParentCheckStates(folder);
    updateImportButton();
}

// Asks for the contents of a folder not listed yet; a folder that has its rows, or whose listing
// is on its way, is left alone.
void DeviceTagImportDialog::onItemExpanded(QTreeWidgetItem *item)
{
    if (!item || !isFolderItem(item) || !hasUnloadedChildren(item))
        return;
    const QString device = selectedDeviceName();
    if (device.isEmpty())
        return;
    const QString path = item->data(0, AddressRole).toString();
    const int generation = m_browseGeneration;
    // Posted, so that the child row is replaced after the tree has finished expanding the folder,
    // not from within its signal.
    QMetaObject::invokeMethod(
        this, [this, item, device, path, generation] { startBrowse(item, device, path, generation); }, Qt::QueuedConnection);
}

void DeviceTagImportDialog::startBrowse(QTreeWidgetItem *folder, const QString &device, const QString &path,
                                        int generation)
{
    // The generation is compared first, because after a change of device `folder` points to a
    // deleted row. The test for unloaded children is repeated because two expansions may have been
    // posted: the second finds the "Loading…" row and stops, so the folder is asked for once.
    if (generation != m_browseGeneration || !hasUnloadedChildren(folder) || !m_client)
        return;
    m_suppressItemChanges = true;
    delete folder->takeChild(0);
    // Not marked, unlike the other status rows. The folder then counts as loading and not as
    // unlisted, and is not browsed a second time meanwhile.
    statusChild(folder, tr("Loading…"), ColorToken::muted, false);
    m_suppressItemChanges = false;
    QPointer<DeviceTagImportDialog> self(this);
    m_client->browseDevice(this, device, path,
                           [self, folder, generation](bool ok, const QList<DeviceNodeInfo> &nodes, const QString &error) {
                               QMetaObject::invokeMethod(
                                   self,
                                   [self, folder, generation, ok, nodes, error] {
                                       if (self)
                                           self->onChildrenListed(folder, generation, ok, nodes, error);
                                   },
                                   Qt::QueuedConnection);
                           });
}

void DeviceTagImportDialog::onChildrenListed(QTreeWidgetItem *folder, int generation, bool ok,
                                             const QList<DeviceNodeInfo> &nodes, const QString &error)
{
    // A later device selection emptied the tree: the folder is gone.
    if (generation != m_browseGeneration)
        return;
    m_suppressItemChanges = true;
    qDeleteAll(folder->takeChildren());
    m_suppressItemChanges = false;
    // Frees the place of the folder the walk was waiting for and goes on to the next. A folder the
    // user opened by hand is not m_currentExpansion, so its answer does not move the walk on
    // twice.
    const auto finishExpansion = [this, folder] {
        if (folder == m_currentExpansion) {
            m_currentExpansion = nullptr;
            startNextExpansion();
        }
    };
    // The folder stays in m_pendingFolders if it was there, so a check given to it still applies
    // when it is expanded again and the browse succeeds.
    if (!ok || nodes.isEmpty()) {
        m_suppressItemChanges = true;
        if (!ok)
            statusChild(folder, tr("Browse failed: %1").arg(error), ColorToken::error, true);
        else
            statusChild(folder, tr("(empty)"), ColorToken::muted, true);
        m_suppressItemChanges = false;
        finishExpansion();
        return;
    }
    // Removing tells whether the folder was checked before its nodes were known; if so they come
    // in checked.
    const bool inherit = m_pendingFolders.remove(folder);
    QList<QTreeWidgetItem *> toExpand;
    keepListing(folder, nodes, inherit, &toExpand);
    // The new folders lie one level deeper than this one. A folder checked directly has depth 0,
    // so its subfolders get 1 and theirs 2.
    joinWalk(toExpand, m_walkDepth.value(folder) + 1);
    // The walk may be idle when a folder the user opened was checked while loading. If this folder
    // is itself the one waited for, finishExpansion starts the next one instead. The folders have
    // to join the queue before either call.
    if (!m_currentExpansion)
        startNextExpansion();
    finishExpansion();
    // From now on the folder's state follows from its nodes. One that was checked but holds
    // nothing importable ends up unchecked.
    refreshParentCheckStates(folder);
    updateImportButton();
}

// Lists the checked folders one after another: it opens the next one in the queue and returns, and
// onChildrenListed calls it again when the answer is there. With the queue empty it reports the
// folders left out and resets the walk, so the limits count afresh for the next one.
void DeviceTagImportDialog::startNextExpansion()
{
    if (m_currentExpansion)
        return;
    // A folder left is told to its parent once, not once per sibling: a listing may hold thousands.
    QSet<QTreeWidgetItem *> parentsLeft;
    const auto settle = [this, &parentsLeft] {
        for (QTreeWidgetItem *parent : std::as_const(parentsLeft))
            refreshParentCheckStates(parent);
        if (!parentsLeft.isEmpty())
            updateImportButton();
    };
    while (!m_expandQueue.isEmpty()) {
        QTreeWidgetItem *next = m_expandQueue.takeFirst();
        // Unchecking a folder removes it from m_pendingFolders but not from the queue, so its
        // entry is passed over here.
        if (!m_pendingFolders.contains(next))
            continue;
        const QString path = next->data(0, AddressRole).toString();
        const bool byHand = m_tickedByHand.remove(next);
        // Bounds a walk through a device that nests without end or lists a path again below
        // itself. With a depth limit of 2, folders at depth 1 and 2 are listed and those at depth
        // 3 are left unchecked. A folder the user ticked directly is exempt, as the message below
        // invites them to do just that.
        if (!byHand
            && (m_walkDepth.value(next) > kMaxWalkDepth || m_walkedPaths.size() >= kMaxWalkedFolders
                || m_walkedPaths.contains(path))) {
            leaveUnwalked(next);
            parentsLeft.insert(next->parent());
            continue;
        }
        settle();
        m_walkedPaths.insert(path);
        // Set before the folder is expanded: onChildrenListed compares with it to know that the
        // walk may go on.
        m_currentExpansion = next;
        // Expanding a row that is already expanded emits no signal, so the handler is called
        // directly.
        if (next->isExpanded())
            onItemExpanded(next);
        else
            next->setExpanded(true);
        return;
    }
    settle();
    if (m_unwalked > 0)
        m_statusHint->setText(tr("%1 folder(s) left unchecked: more than %2 levels below the folder checked, listed "
                                 "twice, or past %3 folders. Expand and check them by hand.")
                                  .arg(m_unwalked)
                                  .arg(kMaxWalkDepth)
                                  .arg(kMaxWalkedFolders));
    m_walkDepth.clear();
    m_walkedPaths.clear();
    m_unwalked = 0;
    m_tickedByHand.clear();
}

// The three entries belong together: a queued folder that is not pending would be skipped, and one
// without a depth would count as depth 0 and escape the depth limit. Appending at the end makes
// the walk go level by level.
void DeviceTagImportDialog::joinWalk(const QList<QTreeWidgetItem *> &folders, int depth)
{
    for (QTreeWidgetItem *folder : folders) {
        m_pendingFolders.insert(folder);
        m_walkDepth.insert(folder, depth);
        m_expandQueue << folder;
    }
}

// The check is taken back because the folder's contents will not be imported. The parent's state
// is left to the caller, which refreshes it once for all the folders given up under it.
void DeviceTagImportDialog::leaveUnwalked(QTreeWidgetItem *folder)
{
    m_pendingFolders.remove(folder);
    const bool wasSuppressed = m_suppressItemChanges;
    m_suppressItemChanges = true;
    folder->setCheckState(0, Qt::Unchecked);
    m_suppressItemChanges = wasSuppressed;
    ++m_unwalked;
}

// The tree reports changes of colour, icon or text here too; a check is in column 0. What gets
// past the suppression is a click of the user, or uncheckAddress taking back the check of an
// imported row.
void DeviceTagImportDialog::onItemChanged(QTreeWidgetItem *item, int column)
{
    if (column != 0 || m_suppressItemChanges)
        return;
    if (isFolderItem(item))
        propagateCheck(item, item->checkState(0) == Qt::Checked, true);
    // Starts at the parent and not at the item: a folder not listed yet has no nodes to derive a
    // state from, and would lose the check just given to it.
    refreshParentCheckStates(item->parent());
    updateImportButton();
}

// Hands a folder's check down to its contents. Where these are known, the rows and the nodes
// without a row take it at once. Where they are not, the folder is noted as pending, and its nodes
// are checked when they are listed.
void DeviceTagImportDialog::propagateCheck(QTreeWidgetItem *folder, bool checked, bool byHand)
{
    // A folder being listed takes the check as one not listed yet: its nodes arrive with it.
    const bool loading = isLoading(folder);
    if (loading || hasUnloadedChildren(folder)) {
        if (checked) {
            m_pendingFolders.insert(folder);
            m_walkDepth.insert(folder, 0);
            if (byHand)
                m_tickedByHand.insert(folder);
            // A collapsed folder needs the walk to open it. One that is loading is not queued,
            // since its answer will find it among the pending ones.
            if (!loading && !folder->isExpanded()) {
                m_expandQueue << folder;
                startNextExpansion();
            }
        } else {
            m_pendingFolders.remove(folder);
            m_tickedByHand.remove(folder);
        }
        return;
    }
    const bool wasSuppressed = m_suppressItemChanges;
    m_suppressItemChanges = true;
    for (int i = 0; i < folder->childCount(); ++i) {
        QTreeWidgetItem *child = folder->child(i);
        if (isMarked(child))
            continue;
        if (isFolderItem(child)) {
            child->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
            // Passed on without `byHand`, so the folders below the one clicked are subject to the
            // limits of the walk.
            propagateCheck(child, checked);
        } else if (child->flags().testFlag(Qt::ItemIsEnabled)) {
            child->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
        }
    }
    // Comes after the loop over the rows, because it may call fillListing, which deletes and adds
    // children of this folder.
    checkUnshown(folder, checked);
    m_suppressItemChanges = wasSuppressed;
}

// Null for a folder whose nodes all fit into rows, for one not listed yet, and when the id no
// longer has a stored listing. Callers then go by the rows alone.
DeviceTagImportDialog::Listing *DeviceTagImportDialog::listingOf(const QTreeWidgetItem *folder)
{
    const QVariant id = folder->data(0, ListingRole);
    if (!id.isValid())
        return nullptr;
    const auto it = m_listings.find(id.toULongLong());
    return it == m_listings.end() ? nullptr : &*it;
}

const DeviceTagImportDialog::Listing *DeviceTagImportDialog::listingOf(const QTreeWidgetItem *folder) const
{
    const QVariant id = folder->data(0, ListingRole);
    if (!id.isValid())
        return nullptr;
    const auto it = m_listings.constFind(id.toULongLong());
    return it == m_listings.constEnd() ? nullptr : &*it;
}

// Carries a folder's check to the nodes of a long listing that have no row. Unchecking empties the
// set; checking adds the importable nodes that are not shown. A node with a row is left out, since
// its row already holds the check.
void DeviceTagImportDialog::checkUnshown(QTreeWidgetItem *folder, bool checked)
{
    Listing *listing = listingOf(folder);
    if (!listing)
        return;
    if (!checked) {
        listing->checkedPaths.clear();
        return;
    }
    QSet<QString> shown;
    for (int i = 0; i < folder->childCount(); ++i)
        if (!isMarked(folder->child(i)))
            shown.insert(folder->child(i)->data(0, AddressRole).toString());
    bool folders = false;
    for (const DeviceNodeInfo &node : std::as_const(listing->nodes)) {
        if (shown.contains(node.path) || !(node.isFolder || tagDataTypeForDeviceType(node.dataType)))
            continue;
        listing->checkedPaths.insert(node.path);
        folders = folders || node.isFolder;
    }
    if (!folders)
        return;
    // The folders get their rows and are listed one after another, as those of a pending folder.
    QList<QTreeWidgetItem *> made;
    // The limit and the filter do not hold for checked folders, so each of them gets a row here.
    // `checked` is false because the paths just noted say which nodes are meant.
    fillListing(folder, *listing, false, &made);
    joinWalk(made, m_walkDepth.value(folder) + 1);
    startNextExpansion();
}

// Derives the check state of `from` and then of its ancestors up to the top level: partial if a
// child is partial or if checked and unchecked nodes meet, checked if there are none but checked
// ones, otherwise unchecked. A null `from`, the parent of a top-level row, does nothing.
void DeviceTagImportDialog::refreshParentCheckStates(QTreeWidgetItem *from)
{
    for (QTreeWidgetItem *item = from; item; item = item->parent()) {
        bool anyChecked = false, anyUnchecked = false, anyPartial = false;
        qsizetype counted = 0;
        for (int i = 0; i < item->childCount(); ++i) {
            const QTreeWidgetItem *child = item->child(i);
            if (isMarked(child) || (!isFolderItem(child) && !child->flags().testFlag(Qt::ItemIsEnabled)))
                continue;
            ++counted;
            switch (child->checkState(0)) {
            case Qt::Checked:
                anyChecked = true;
                break;
            case Qt::PartiallyChecked:
                anyPartial = true;
                break;
            default:
                anyUnchecked = true;
            }
        }
        // The nodes of a long listing without a row count as well.
        if (const Listing *listing = listingOf(item)) {
            anyChecked = anyChecked || !listing->checkedPaths.isEmpty();
            // What is left after the rows and the checked paths are the unchecked nodes without a
            // row. With 10 importable nodes, 3 counted rows and 5 checked paths, 10 - 3 - 5 = 2
            // remain, so the folder is partial even if its 3 rows are checked.
            anyUnchecked = anyUnchecked || listing->importable - counted - listing->checkedPaths.size() > 0;
        }
        const Qt::CheckState state = anyPartial || (anyChecked && anyUnchecked) ? Qt::PartiallyChecked
                                     : anyChecked                             ? Qt::Checked
                                                                              : Qt::Unchecked;
        // Written when it differs and with the signal suppressed; otherwise onItemChanged would
        // take the derived state for a user's check and push it down to the children.
        if (item->checkState(0) != state) {
            m_suppressItemChanges = true;
            item->setCheckState(0, state);
            m_suppressItemChanges = false;
        }
    }
}

// Collects checked rows that are nodes, in the order they stand in the tree: children go onto the
// stack last to first, so the first comes off first. Folders are opened up but not returned, so a
// checked folder whose contents have not arrived contributes nothing.
QList<QTreeWidgetItem *> DeviceTagImportDialog::collectCheckedItems() const
{
    QList<QTreeWidgetItem *> out;
    QList<QTreeWidgetItem *> stack;
    for (int i = m_tree->topLevelItemCount() - 1; i >= 0; --i)
        stack << m_tree->topLevelItem(i);
    while (!stack.isEmpty()) {
        QTreeWidgetItem *item = stack.takeLast();
        if (isFolderItem(item)) {
            for (int i = item->childCount() - 1; i >= 0; --i)
                stack << item->child(i);
        } else if (item->checkState(0) == Qt::Checked && !isMarked(item)) {
            out << item;
        }
    }
    return out;
}

// Collects what an import sends, the checked nodes without a row included. The result holds texts
// instead of rows, so it stays valid when a folder walk changes the tree during the import.
QList<DeviceTagImportDialog::CheckedNode> DeviceTagImportDialog::collectCheckedNodes() const
{
    // Depth first as the rows stand; a folder's nodes without a row come after its rows.
    QList<CheckedNode> out;
    QList<std::pair<QTreeWidgetItem *, bool>> stack;
    for (int i = m_tree->topLevelItemCount() - 1; i >= 0; --i)
        stack.append({m_tree->topLevelItem(i), false});
    while (!stack.isEmpty()) {
        const auto [item, unshown] = stack.takeLast();
        if (unshown) {
            const Listing *listing = listingOf(item);
            if (!listing || listing->checkedPaths.isEmpty())
                continue;
            const quint64 id = item->data(0, ListingRole).toULongLong();
            for (const DeviceNodeInfo &node : listing->nodes)
                if (listing->checkedPaths.contains(node.path))
                    out.append({node.path, node.dataType, id});
        } else if (isFolderItem(item)) {
            // Lies under the children on the stack, so it comes off after them and their subtrees
            // and adds the folder's nodes without a row.
            stack.append({item, true});
            for (int i = item->childCount() - 1; i >= 0; --i)
                stack.append({item->child(i), false});
        } else if (item->checkState(0) == Qt::Checked && !isMarked(item)) {
            // A listing id of 0 says that the check is held by a row; uncheckAddress then goes
            // straight to the rows.
            out.append({item->data(0, AddressRole).toString(), item->text(1), 0});
        }
    }
    return out;
}

// Looks through the stored sets first, which spares walking the tree when a node without a row is
// checked.
bool DeviceTagImportDialog::anyChecked() const
{
    for (const Listing &listing : m_listings)
        if (!listing.checkedPaths.isEmpty())
            return true;
    return !collectCheckedItems().isEmpty();
}

// Tells whether checked nodes may still arrive although none is in the tree yet. onImportAnswer
// asks this before it closes the dialog.
bool DeviceTagImportDialog::checkedListingOnItsWay() const
{
    // A folder whose browse failed stays pending, but no longer loading.
    return m_currentExpansion
           || std::any_of(m_pendingFolders.cbegin(), m_pendingFolders.cend(),
                          [](const QTreeWidgetItem *folder) { return isLoading(folder); });
}

// Recomputes the folders with a long listing, and with them their ancestors. It runs once at the
// end of an import, since doing it after each answer would go through thousands of rows per tag.
void DeviceTagImportDialog::refreshListedFolders()
{
    QList<QTreeWidgetItem *> queue;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
        queue << m_tree->topLevelItem(i);
    for (qsizetype next = 0; next < queue.size(); ++next) {
        QTreeWidgetItem *item = queue.at(next);
        if (listingOf(item))
            refreshParentCheckStates(item);
        for (int i = 0; i < item->childCount(); ++i)
            queue << item->child(i);
    }
}

void DeviceTagImportDialog::setImporting(bool importing)
{
    // What the import was made of stays as it is until its last answer: a row checked or a device
    // chosen meanwhile would not be imported, and that answer may close the dialog.
    m_importing = importing;
    // The inputs disabled, the focus would be nowhere once they come back: it goes back where it was.
    if (importing)
        m_focusBeforeImport = focusWidget();
    for (QWidget *input : std::initializer_list<QWidget *>{m_cancelButton, m_deviceCombo, m_filter, m_tree, m_addressField,
                                                            m_typeCombo, m_addButton, m_options})
        input->setEnabled(!importing);
    if (!importing)
        updateImportButton();
    // Import itself stays off while nothing is checked yet: then the rows take the focus.
    if (!importing && !focusWidget())
        (m_focusBeforeImport && m_focusBeforeImport->isEnabled() ? m_focusBeforeImport.data() : m_tree)->setFocus(Qt::OtherFocusReason);
}

void DeviceTagImportDialog::updateImportButton()
{
    m_importButton->setEnabled(!m_importing && anyChecked());
}

void DeviceTagImportDialog::onAddManualAddress()
{
    const QString text = m_addressField->text().trimmed();
    if (text.isEmpty())
        return;
    if (selectedDeviceName().isEmpty()) {
        m_addressHint->setText(tr("Select a device first."));
        return;
    }
    // Checked before a row is made, so a refused address stays in the field to be corrected and
    // the reason is shown below it.
    const TypedAddressCheck check = validateTypedAddress(text);
    if (!check.accepted) {
        m_addressHint->setText(tr("Not added: %1 — %2.").arg(text, check.reason));
        return;
    }
    // A type fixed by the suffix wins over the type box.
    const QString type = check.fixedType.value_or(m_typeCombo->currentText());
    const ModbusAddressParts parts = parseModbusAddress(text);
    // For HR100:float32 the row shows HR100 while AddressRole keeps the full text. The import
    // needs the full text, as it reads the suffix again to find the type.
    auto *item = new QTreeWidgetItem({parts.isModbus ? parts.baseAddress : text, type});
    item->setIcon(0, importIcon(":/icons/tag.svg"));
    item->setData(0, AddressRole, text);
    item->setData(0, FolderRole, false);
    // Makes fillListing keep the row even when it is unchecked: a typed address is in no listing,
    // so once removed it could not be brought back.
    item->setData(0, TypedRole, true);
    item->setForeground(1, tokenColor(ColorToken::muted));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    m_suppressItemChanges = true;
    item->setCheckState(0, Qt::Checked);
    m_tree->addTopLevelItem(item);
    m_suppressItemChanges = false;
    // Needed here because the check was set with the changes suppressed, so onItemChanged did not
    // run.
    updateImportButton();
    m_addressField->clear();
    m_addressHint->setText(check.fixedType ? tr("Added as %1 (from the address type).").arg(type)
                                           : tr("Added as %1 — change the type above before adding others.").arg(type));
}

// Turns the checked nodes into requests and refuses what cannot become a tag before anything is
// sent. Refusals are collected and do not stop the rest; they are shown with the failures of the
// gateway when the import ends, or at once if nothing is left to send.
void DeviceTagImportDialog::onImportClicked()
{
    const QList<CheckedNode> items = collectCheckedNodes();
    if (items.isEmpty() || m_importing || !m_client)
        return;
    const QString device = selectedDeviceName();
    if (device.isEmpty()) {
        ui::openMessage(this, QMessageBox::Warning, tr("Import failed"), tr("No device selected."),
                        QStringLiteral("deviceImportRefused"));
        return;
    }
    const QString provider = m_providerCombo->currentText();
    const QString prefix = m_prefixField->text().trimmed();
    const std::optional<QString> chosen = chosenGroup();
    if (!chosen) {
        ui::openMessage(this, QMessageBox::Warning, tr("Import failed"),
                        tr("No tag group named '%1' is listed.").arg(kestornet::shownTypedValue(m_groupCombo->currentText())),
                        QStringLiteral("deviceImportRefused"));
        return;
    }
    const QString group = *chosen;
    auto state = std::make_shared<ImportState>();
    // Starts at the number of checked nodes and drops by one for each node refused, so it ends
    // equal to the length of the queue. With 5 nodes, one of an unsupported type and one
    // duplicate, 3 are outstanding and 3 queued.
    state->outstanding = int(items.size());
    QPointer<DeviceTagImportDialog> self(this);
    for (const CheckedNode &item : items) {
        const QString &address = item.address;
        if (address.isEmpty()) {
            --state->outstanding;
            continue;
        }
        QString tagPath = tagPathFromAddress(address);
        // The prefix PLC1/Tags puts a tag path Speed at PLC1/Tags/Speed. It is added before
        // duplicates are looked for, so the paths compared are those that will be created.
        if (!prefix.isEmpty())
            tagPath = prefix + QLatin1Char('/') + tagPath;
        const TypedAddressCheck check = validateTypedAddress(address);
        if (!check.accepted) {
            state->failureTexts << QStringLiteral("%1: %2").arg(address, check.reason);
            --state->outstanding;
            continue;
        }
        // As when an address is typed, the suffix decides first; the text of the type column is
        // used where there is none.
        const std::optional<QString> dataType =
            check.fixedType ? check.fixedType : tagDataTypeForDeviceType(item.typeText);
        if (!dataType) {
            state->failureTexts << tr("%1: unsupported data type '%2'").arg(tagPath, item.typeText);
            --state->outstanding;
            continue;
        }
        // Two addresses may lead to the same tag path. The first keeps it and the second is
        // reported with the address it collided with, so the outcome does not depend on which
        // request is answered first.
        if (const auto claimed = state->seenPaths.constFind(tagPath); claimed != state->seenPaths.constEnd()) {
            state->failureTexts << tr("%1: a tag named %2 is already in this import (from %3); rename one of them")
                                       .arg(address, tagPath, *claimed);
            --state->outstanding;
            continue;
        }
        state->seenPaths.insert(tagPath, address);
        state->queued.append({item, tagPath, *dataType});
    }
    if (state->outstanding < 1) {
        ui::openMessage(this, QMessageBox::Warning, tr("Import failed"),
                        tr("Nothing was imported:\n%1")
                            .arg(state->failureTexts.isEmpty() ? tr("No importable addresses were selected.")
                                                               : listedNames(state->failureTexts)),
                        QStringLiteral("deviceImportRefused"));
        return;
    }
    state->provider = provider;
    state->device = device;
    state->group = group;
    // Kept as the mark of the import under way: endImportWithoutClient compares with it to tell
    // whether that import has ended meanwhile.
    m_import = state;
    setImporting(true);
    updateImportButton();
    sendImports(state);
}

// Fills the free places and returns; each answer that leaves others outstanding calls it again.
// With a limit of 4 and 10 requests, 4 go out at once and each of the next answers releases one
// more. It stops sending when the client is gone or the import was abandoned.
void DeviceTagImportDialog::sendImports(const std::shared_ptr<ImportState> &state)
{
    // A few at a time: the gateway stores one tag after another, and a request queued behind
    // hundreds of others would run out of time before it is even sent.
    QPointer<DeviceTagImportDialog> self(this);
    while (m_client && !state->abandoned && state->inFlight < kMaxImportsInFlight && state->sent < state->queued.size()) {
        // A copy, because the answer needs the node and the path later. The counters and
        // `awaiting` are brought up to date before the call, so an answer finds its request
        // already counted.
        const ImportRequest request = state->queued.at(state->sent++);
        ++state->inFlight;
        state->awaiting.insert(request.tagPath);
        m_client->importDeviceTags(
            this, state->provider, request.tagPath, request.dataType, state->device, request.node.address,
            [self, state, request](bool ok, const QString &error) {
                QMetaObject::invokeMethod(
                    self,
                    [self, state, request, ok, error] {
                        if (self)
                            self->onImportAnswer(state, request.node, request.tagPath, ok, error);
                    },
                    Qt::QueuedConnection);
            },
            state->group);
    }
}

void DeviceTagImportDialog::onImportAnswer(const std::shared_ptr<ImportState> &state, const CheckedNode &node,
                                           const QString &tagPath, bool ok, const QString &error)
{
    // The result of an abandoned import has already been reported, with this tag among those not
    // known.
    if (state->abandoned)
        return;
    state->awaiting.remove(tagPath);
    if (ok) {
        // A retry after a partial failure sends only what was not created.
        m_createdTags = true;
        ++state->created;
        uncheckAddress(node.address, node.listing);
    } else {
        if (error.contains(QLatin1String("already exists"), Qt::CaseInsensitive))
            state->failureTexts << tr("%1: a tag named %1 already exists; rename one of them").arg(tagPath);
        else
            state->failureTexts << QStringLiteral("%1: %2").arg(tagPath, error);
    }
    // Lowered before sendImports looks for a free place; the other way round the answered request
    // would still occupy it.
    --state->inFlight;
    if (--state->outstanding > 0) {
        sendImports(state);
        return;
    }
    // Cleared before the outcome is shown, so a client that goes away from here on finds no import
    // to end.
    m_import.reset();
    setImporting(false);
    if (std::exchange(m_unshownAnswered, false))
        refreshListedFolders();
    updateImportButton();
    // The dialog stays open after a partial failure: the rows that failed are still checked and
    // can be sent again.
    if (!state->failureTexts.isEmpty()) {
        // Shown, never waited on: this is the last answer of the import.
        ui::showNotice(m_partialBox, this, QMessageBox::Warning, tr("Import partial"),
                       tr("Some tags failed:\n%1").arg(listedNames(state->failureTexts)),
                       QStringLiteral("deviceImportPartial"));
        return;
    }
    // The folder walk checked rows while the tags were being created: they were not part of the
    // import, and closing now would drop them.
    if (anyChecked() || checkedListingOnItsWay()) {
        m_statusHint->setText(tr("%1 tag(s) created. Rows checked meanwhile were not imported: press Import for them.")
                                  .arg(state->created));
        return;
    }
    accept();
}

// Return in the address field adds the address and goes no further. Passed on, it would reach the
// dialog, where Return presses the default button.
bool DeviceTagImportDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_addressField && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            onAddManualAddress();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Takes back the check of an imported node. If its path is no longer in the listing's set, the
// node has been given a row since the import was collected, and the search goes on among the rows.
void DeviceTagImportDialog::uncheckAddress(const QString &address, quint64 listing)
{
    // A node without a row: its folder's check state is shown again once the import has ended.
    if (listing != 0)
        if (const auto it = m_listings.find(listing); it != m_listings.end() && it->checkedPaths.remove(address)) {
            m_unshownAnswered = true;
            return;
        }
    // The rows are collected before the first is changed. The change is not suppressed here, so
    // onItemChanged brings the parents and the import button up to date.
    for (QTreeWidgetItem *item : collectCheckedItems())
        if (item->data(0, AddressRole).toString() == address)
            item->setCheckState(0, Qt::Unchecked);
}

void DeviceTagImportDialog::onClientGone()
{
    if (!m_importing || !m_import)
        return;
    // Answers the client gave before it went are still on their way here, posted before this:
    // they count first.
    QPointer<DeviceTagImportDialog> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, state = m_import] {
            if (self)
                self->endImportWithoutClient(state);
        },
        Qt::QueuedConnection);
}

// Ends an import whose remaining answers cannot come, and reports three groups: tags created, tags
// not imported, and tags sent but not answered. Of the last the dialog cannot know whether the
// gateway stored them.
void DeviceTagImportDialog::endImportWithoutClient(const std::shared_ptr<ImportState> &state)
{
    // Its last answer ended it meanwhile.
    if (state != m_import)
        return;
    // Stops sendImports and makes onImportAnswer ignore an answer that still arrives.
    state->abandoned = true;
    m_import.reset();
    setImporting(false);
    if (std::exchange(m_unshownAnswered, false))
        refreshListedFolders();
    updateImportButton();
    // Refused, failed and unsent tags together. Of 10 queued requests with 6 sent, 3 created and 1
    // failed, this holds 1 + 4 = 5 and 2 are unknown: 3 + 5 + 2 = 10. Nodes refused before sending
    // come on top of that.
    QStringList notImported = state->failureTexts;
    for (qsizetype i = state->sent; i < state->queued.size(); ++i)
        notImported << tr("%1: not sent").arg(state->queued.at(i).tagPath);
    QStringList unknown(state->awaiting.cbegin(), state->awaiting.cend());
    unknown.sort();
    m_statusHint->setText(tr("The gateway connection closed before the import was answered: %1 tag(s) created, %2 not "
                             "imported, %3 not known.")
                              .arg(state->created)
                              .arg(notImported.size())
                              .arg(unknown.size()));
    QStringList parts{tr("Created: %1 tag(s).").arg(state->created)};
    if (!notImported.isEmpty())
        parts << tr("Not imported:\n%1").arg(listedNames(notImported));
    if (!unknown.isEmpty())
        parts << tr("Sent without an answer, so perhaps created — look for them in the tag browser:\n%1")
                     .arg(listedNames(unknown));
    // Shown, never waited on: the client's going brought this.
    ui::showNotice(m_partialBox, this, QMessageBox::Warning, tr("Import interrupted"),
                   tr("The gateway connection closed before the import was answered.\n\n%1").arg(parts.join(QStringLiteral("\n\n"))),
                   QStringLiteral("deviceImportInterrupted"));
}

// Cancel, Escape and closing the window all lead here. With rows checked the user is asked first,
// and QDialog::reject runs from the answer, after this has returned.
void DeviceTagImportDialog::reject()
{
    // The answers of an import under way need the dialog: "Import partial" and the owner's refresh.
    if (m_importing)
        return;
    if (anyChecked()) {
        // Asked without waiting; an import begun or the dialog closed meanwhile leaves it so.
        ui::askDiscardChangesThen(this, [this] {
            if (!m_importing && isVisible())
                QDialog::reject();
        });
        return;
    }
    QDialog::reject();
}

} // namespace ostrel::tessan
