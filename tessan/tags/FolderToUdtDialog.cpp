/*
 * Shows the gateway's preview of a folder as a tree with editable UDT names, then sends those
 * names back in one promotion request. loadPreview fills the tree, and onPromote reads the names
 * from the editors placed in column 1, so the tree widgets are the only store of what the user
 * typed. Client callbacks hand their work to the event loop and check through a QPointer that the
 * dialog still exists. m_wait tracks the promotion that is out, and it decides whether Cancel
 * closes the dialog now or only after the answer.
 */
#include "tags/FolderToUdtDialog.h"

#include "ostrel/widgets/UiFactories.h"

#include <QCheckBox>
#include <QColor>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

namespace ostrel::tessan {

namespace {

// Null for rows without an editor, such as the inferred members, whose second column is plain
// text. Callers rely on this to tell the two kinds apart.
QLineEdit *nameEditorOf(QTreeWidget *tree, QTreeWidgetItem *item)
{
    return qobject_cast<QLineEdit *>(tree->itemWidget(item, 1));
}

} // namespace

// When a separator is missing, lastIndexOf gives -1 and the +1 makes mid() start at 0, so the
// whole text is kept. "[P]Area/Pump" and "[P]Pump" both give "Pump", and a bare "[P]" gives an
// empty name.
QString proposedUdtName(const QString &folderPath)
{
    const QString last = folderPath.mid(folderPath.lastIndexOf(QLatin1Char('/')) + 1);
    return last.mid(last.lastIndexOf(QLatin1Char(']')) + 1);
}

FolderToUdtDialog::FolderToUdtDialog(const QString &folderPath, KestorTagClient *client, QWidget *parent)
    : QDialog(parent)
    , m_folderPath(folderPath)
    , m_client(client)
{
    setObjectName(QStringLiteral("folderToUdtDialog"));
    setWindowTitle(tr("Convert folder to UDT"));
    setMinimumSize(520, 420);
    QVBoxLayout *layout = ui::dialogLayout(this);
    auto *promoting = new QLabel(tr("Promoting: %1").arg(folderPath), this);
    promoting->setObjectName(QStringLiteral("folderToUdtPromoting"));
    promoting->setTextFormat(Qt::PlainText); // a folder name is the user's text
    layout->addWidget(promoting);
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("folderToUdtTree"));
    m_tree->setHeaderLabels({tr("Path / Member"), tr("UDT Name")});
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    layout->addWidget(m_tree, 1);
    m_replace = new QCheckBox(tr("Replace folder with UDT instance"), this);
    m_replace->setObjectName(QStringLiteral("folderToUdtReplace"));
    m_replace->setChecked(true);
    layout->addWidget(m_replace);
    m_status = new QLabel(tr("Loading preview…"), this);
    m_status->setObjectName(QStringLiteral("folderToUdtStatus"));
    m_status->setWordWrap(true);
    m_status->setTextFormat(Qt::PlainText); // the gateway's reasons
    ui::setRole(m_status, "hint");
    layout->addWidget(m_status);
    QPushButton *cancel = ui::secondaryButton(tr("Cancel"), this);
    m_promote = ui::primaryButton(tr("Promote"), this);
    m_promote->setObjectName(QStringLiteral("folderToUdtPromote"));
    ui::dialogButtonRow(layout, {cancel, m_promote});
    connect(cancel, &QPushButton::clicked, this, &FolderToUdtDialog::reject);
    connect(m_promote, &QPushButton::clicked, this, &FolderToUdtDialog::onPromote);
    loadPreview();
}

FolderToUdtDialog::~FolderToUdtDialog() = default;

void FolderToUdtDialog::loadPreview()
{
    if (!m_client)
        return;
    QPointer<FolderToUdtDialog> self(this);
    m_client->previewFolderToUdt(
        this, m_folderPath, [self](bool ok, const QList<FolderPromotionPreviewNode> &nodes, const QString &error) {
            // Queued, so the widgets are changed from the event loop and not from inside the
            // client's callback. The nodes and the error are captured by value because they must
            // outlast that callback.
            QMetaObject::invokeMethod(
                self,
                [self, ok, nodes, error] {
                    if (!self)
                        return;
                    if (!ok) {
                        self->m_status->setText(tr("Preview failed: %1").arg(error));
                        return;
                    }
                    self->m_preview = nodes;
                    // Has to come before the focus step below, since it creates the top row and
                    // its name editor.
                    self->populateTree(nodes);
                    self->m_status->setText(tr("%1 sub-folder(s) detected.").arg(nodes.size()));
                    // The UDT's name is what the engineer types next.
                    if (QLineEdit *name = nameEditorOf(self->m_tree, self->m_tree->topLevelItem(0))) {
                        name->setFocus(Qt::OtherFocusReason);
                        name->selectAll();
                    }
                },
                Qt::QueuedConnection);
        });
}

void FolderToUdtDialog::populateTree(const QList<FolderPromotionPreviewNode> &nodes)
{
    // Clearing the tree also removes the editors set on its rows, so names typed earlier do not
    // survive a refill.
    m_tree->clear();
    // The layout is fixed by what onPromote reads back: one top row for the folder, one child for
    // each sub-folder with its subPath in column 0, and the members a level below, for information
    // only.
    auto *top = new QTreeWidgetItem(m_tree, {m_folderPath});
    auto *topName = new QLineEdit(proposedUdtName(m_folderPath), m_tree);
    topName->setObjectName(QStringLiteral("folderToUdtName"));
    m_tree->setItemWidget(top, 1, topName);
    for (const FolderPromotionPreviewNode &node : nodes) {
        auto *row = new QTreeWidgetItem(top, {node.subPath});
        m_tree->setItemWidget(row, 1, new QLineEdit(node.suggestedName, m_tree));
        for (const UdtMemberDef &member : node.inferredMembers) {
            auto *memberRow = new QTreeWidgetItem(row, {member.name, member.type});
            memberRow->setForeground(1, QColor(QStringLiteral("#5e6575")));
        }
        row->setExpanded(true);
    }
    top->setExpanded(true);
}

void FolderToUdtDialog::setBusy(bool busy)
{
    // One promotion at a time (a second click would promote the folder twice), and what it was
    // sent with stays as shown until the answer.
    m_promote->setEnabled(!busy);
    m_replace->setEnabled(!busy);
    // The iterator visits every row at every depth. The editors become read-only and are not
    // disabled, so the names sent stay readable.
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it)
        if (QLineEdit *editor = nameEditorOf(m_tree, *it))
            editor->setReadOnly(busy);
}

void FolderToUdtDialog::onPromote()
{
    QTreeWidgetItem *top = m_tree->topLevelItemCount() > 0 ? m_tree->topLevelItem(0) : nullptr;
    // m_wait is tested as well as the button, because this public slot can also be called
    // directly.
    if (!top || m_wait.busy() || !m_client)
        return;
    const QLineEdit *topEditor = nameEditorOf(m_tree, top);
    const QString topName = topEditor ? topEditor->text().trimmed() : QStringLiteral("NewUDT");
    QList<QPair<QString, QString>> pairs;
    // Seeded with the folder's own UDT name, so a sub-folder cannot take it either: a top name
    // "Pump" and a child named "Pump" stop at the duplicate message. The comparison is
    // case-sensitive.
    QStringList names{topName};
    // Only direct children are read, which leaves out the member rows below them. A duplicate
    // returns before setBusy and the request, so the dialog stays editable.
    for (int i = 0; i < top->childCount(); ++i) {
        QTreeWidgetItem *row = top->child(i);
        const QLineEdit *editor = nameEditorOf(m_tree, row);
        const QString name = editor ? editor->text().trimmed() : row->text(0);
        if (names.contains(name)) {
            m_status->setText(tr("Duplicate name: '%1' — all names must be unique.").arg(name));
            return;
        }
        names << name;
        pairs << qMakePair(row->text(0), name);
    }
    setBusy(true);
    // A client that goes (a reconnect) drops the answer: the dialog must not stay locked for it.
    m_wait.begin(m_client, this, [this] {
        setBusy(false);
        // If the user already pressed Cancel, the lost answer closes the dialog at once; otherwise
        // it stays open with the message, because the outcome is unknown.
        if (m_wait.closeWhenAnswered()) {
            QDialog::reject();
            return;
        }
        m_status->setText(tr("The connection closed before the gateway answered: the folder may have been promoted."));
    });
    // Recorded before the call, so sentPromotion() is already true however the request ends, even
    // if no answer arrives.
    m_wait.markSent();
    QPointer<FolderToUdtDialog> self(this);
    m_client->promoteFolderToUdt(this, m_folderPath, topName, pairs, m_replace->isChecked(), [self](bool ok, const QString &error) {
        if (!self)
            return;
        // Called here and not in the queued part: if the client were destroyed between the two,
        // its loss would be reported although the answer had arrived. The wait stays busy until
        // end(), which keeps a second promotion out.
        self->m_wait.answered();
        QMetaObject::invokeMethod(
            self,
            [self, ok, error] {
                if (!self)
                    return;
                self->m_wait.end();
                self->setBusy(false);
                // Success is tested before a held Cancel, so a promotion that went through ends
                // the dialog accepted even if the user had tried to close it.
                if (ok) {
                    self->accept();
                    return;
                }
                // A failure after Cancel closes the dialog without showing the error, as the user
                // has already chosen to leave.
                if (self->m_wait.closeWhenAnswered()) {
                    self->QDialog::reject();
                    return;
                }
                self->m_status->setText(tr("Promotion failed: %1").arg(error));
            },
            Qt::QueuedConnection);
    });
}

void FolderToUdtDialog::reject()
{
    // Closed as cancelled while the gateway may still promote the folder, the tag tree would go on
    // showing the folder as it was: a promotion that lands ends the dialog accepted.
    if (m_wait.holdCancel(m_client)) {
        m_status->setText(tr("The dialog closes once the gateway has answered the promotion."));
        return;
    }
    QDialog::reject();
}

} // namespace ostrel::tessan
