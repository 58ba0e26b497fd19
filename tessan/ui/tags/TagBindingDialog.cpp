/*
 * Lets the user pick a tag path, either by browsing a tree or by typing a filter that searches
 * through the client. The two views share one place and take turns being visible, and a row chosen
 * in either passes through takeRow, which sets the selected path and the OK button together.
 * Typing starts a timer, the timer starts a search, and the answer comes back later through the
 * event loop, where it is dropped if the filter text has changed. Enter in the filter skips the
 * wait and accepts the best match once the answer is in.
 */
#include "ui/tags/TagBindingDialog.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/tags/LazyTagTree.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/ScreenFit.h"
#include "ostrel/widgets/UiFactories.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace ostrel::tessan {

namespace {

// Each edit restarts this wait, so keystrokes less than 350 ms apart lead to one search, sent
// after the last of them.
constexpr int kDebounceMs = 350;
constexpr int kMinQueryChars = 2;

void setUpColumns(QTreeWidget *tree, const QStringList &headers)
{
    tree->setColumnCount(2);
    tree->setHeaderLabels(headers);
    // Must be off, because a stretched last section overrides the fit-to-contents mode given to
    // column 1 below.
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    tree->setAnimated(true);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setUniformRowHeights(true);
}

} // namespace

TagBindingDialog::TagBindingDialog(KestorTagClient *client, const QString &currentPath, QWidget *parent)
    : QDialog(parent)
    , m_client(client)
{
    setWindowTitle(QStringLiteral("Bind tag"));
    setObjectName(QStringLiteral("tagBindingDialog"));
    setMinimumSize(420, 500);
    ui::fitToScreen(this, {480, 560});
    QVBoxLayout *layout = ui::dialogLayout(this);

    m_filter = new QLineEdit(this);
    m_filter->setObjectName(QStringLiteral("tagFilter"));
    m_filter->setPlaceholderText(QStringLiteral("Filter tags…"));
    m_filter->setClearButtonEnabled(true);
    layout->addWidget(m_filter);

    m_tree = new LazyTagTree(this);
    m_tree->setObjectName(QStringLiteral("tagBrowseTree"));
    m_tree->showTypeColumn = true;
    setUpColumns(m_tree, {QStringLiteral("Name"), QStringLiteral("Type")});
    m_tree->setIndentation(14);
    layout->addWidget(m_tree, 1);

    // Takes the browse tree's place while results are shown, so it starts hidden.
    m_search = new QTreeWidget(this);
    m_search->setObjectName(QStringLiteral("tagSearchList"));
    setUpColumns(m_search, {QStringLiteral("Path"), QStringLiteral("Type")});
    m_search->setRootIsDecorated(false);
    m_search->hide();
    layout->addWidget(m_search, 1);

    m_selection = new QLabel(QStringLiteral("No tag selected"), this);
    m_selection->setObjectName(QStringLiteral("tagSelection"));
    ui::setRole(m_selection, "hint");
    m_selection->setWordWrap(true);
    m_selection->setTextFormat(Qt::PlainText); // a tag path from the gateway
    layout->addWidget(m_selection);
    layout->addWidget(ui::hairline(this));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_ok->setObjectName(QStringLiteral("tagBindOk"));
    ui::setVariant(m_ok, "primary");
    // Stays off until selectPath supplies a path.
    m_ok->setEnabled(false);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    m_debounce = new QTimer(this);
    m_debounce->setSingleShot(true);
    m_debounce->setInterval(kDebounceMs);
    connect(m_debounce, &QTimer::timeout, this, &TagBindingDialog::onSearchDebounceFired);
    connect(m_filter, &QLineEdit::textChanged, this, &TagBindingDialog::onFilterChanged);
    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, &TagBindingDialog::onBrowseSelectionChanged);
    // The path is stored before accept, so whoever reads the selection when the dialog finishes
    // finds the activated tag.
    connect(m_tree, &LazyTagTree::tagActivated, this, [this](const QString &path) {
        selectPath(path);
        accept();
    });
    connect(m_search, &QTreeWidget::itemSelectionChanged, this, &TagBindingDialog::onSearchSelectionChanged);
    connect(m_search, &QTreeWidget::itemDoubleClicked, this, &TagBindingDialog::onSearchItemDoubleClicked);
    // The filter must see Enter and the arrows before the line edit does; otherwise Enter would go
    // on to the dialog and press its default button.
    m_filter->installEventFilter(this);

    m_tree->setTagClient(m_client.data());
    // The tree holds the client as a plain browse source: it must not outlive it.
    if (m_client)
        connect(m_client.data(), &QObject::destroyed, m_tree, [tree = m_tree] { tree->setTagClient(nullptr); });
    // Handed over before reload, so the tree already has the path when it starts loading.
    if (!currentPath.isEmpty())
        m_tree->setPendingSelection(currentPath);
    m_tree->reload();
    // Shows the existing binding and enables OK at once, without waiting for the tree to find its
    // row.
    if (!currentPath.isEmpty())
        selectPath(currentPath);
}

// Keeps the path exactly as given for the caller; shownText shapes only the label.
void TagBindingDialog::selectPath(const QString &path)
{
    m_selectedPath = path;
    m_selection->setText(LazyTagTree::shownText(path));
    ui::setState(m_selection, "accent");
    m_ok->setEnabled(true);
}

void TagBindingDialog::clearSelection()
{
    m_selectedPath.clear();
    m_selection->setText(QStringLiteral("No tag selected"));
    ui::setState(m_selection, nullptr);
    m_ok->setEnabled(false);
}

// A row that is not a tag, or no row at all, clears the selection, so moving from a tag to a
// folder turns OK off again.
void TagBindingDialog::takeRow(QTreeWidgetItem *item)
{
    if (item && item->data(0, LazyTagTree::IsTagRole).toBool())
        selectPath(item->data(0, LazyTagTree::TagPathRole).toString());
    else
        clearSelection();
}

void TagBindingDialog::onBrowseSelectionChanged()
{
    takeRow(m_tree->currentItem());
}

void TagBindingDialog::onSearchSelectionChanged()
{
    takeRow(m_search->currentItem());
}

// The first click has already selected the row, so accepting is all that is left. The check keeps
// notice rows from closing the dialog.
void TagBindingDialog::onSearchItemDoubleClicked(QTreeWidgetItem *item, int)
{
    if (item && item->data(0, LazyTagTree::IsTagRole).toBool())
        accept();
}

void TagBindingDialog::onFilterChanged(const QString &text)
{
    // An edit withdraws an earlier Enter: that answer belongs to the old text and must not close
    // the dialog.
    m_acceptOnAnswer = false;
    if (text.trimmed().size() >= kMinQueryChars) {
        m_debounce->start();
        return;
    }
    // Too short to search, for example " a ", which trims to one character: the pending search is
    // cancelled and the browse tree returns.
    m_debounce->stop();
    m_search->clear();
    m_search->hide();
    m_tree->show();
}

void TagBindingDialog::onSearchDebounceFired()
{
    runSearch(m_filter->text().trimmed());
}

void TagBindingDialog::runSearch(const QString &query)
{
    if (!m_client || query.size() < kMinQueryChars)
        return;
    QPointer<TagBindingDialog> self(this);
    // The answer may arrive after the dialog is gone, hence the guarded pointer. Queuing the
    // result means the list is rebuilt from the event loop, not inside the client's callback, even
    // if the client answers at once.
    m_client->searchTags(this, query, [self, query](bool ok, QList<TagBrowseEntry> matches, bool truncated, QString error) {
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, query, ok, matches = std::move(matches), truncated, error = std::move(error)] {
                if (self)
                    self->showSearchResults(query, ok, matches, truncated, error);
            },
            Qt::QueuedConnection);
    });
}

void TagBindingDialog::showSearchResults(const QString &query, bool ok, const QList<TagBrowseEntry> &matches,
                                         bool truncated, const QString &error)
{
    // Answers can arrive late: one for "pum" is dropped when the filter already says "pump".
    if (m_filter->text().trimmed() != query)
        return;
    m_search->clear();
    m_tree->hide();
    m_search->show();
    if (!ok) {
        // A failure also ends a waiting Enter. Returning before m_lastSearched is set means a
        // query not answered before is searched again on the next Enter.
        m_acceptOnAnswer = false;
        // Told apart from "nothing matches".
        const QString reason = kestornet::shownTypedValue(error);
        auto *failed = new QTreeWidgetItem(
            m_search, {reason.isEmpty() ? tr("Search failed") : tr("Search failed: %1").arg(reason)});
        failed->setFlags(Qt::NoItemFlags);
        failed->setForeground(0, tokenColor(ColorToken::error));
        return;
    }
    const QColor muted = tokenColor(ColorToken::muted);
    for (const TagBrowseEntry &match : matches) {
        // Matches of other kinds can't be bound, so they get no row.
        if (match.kind != QLatin1String("tag"))
            continue;
        auto *row = new QTreeWidgetItem(m_search, {LazyTagTree::shownText(match.path), LazyTagTree::shownText(match.dataType)});
        row->setForeground(1, muted);
        row->setData(0, LazyTagTree::IsTagRole, true);
        // The role holds the raw path that gets bound, while column 0 has the display form.
        row->setData(0, LazyTagTree::TagPathRole, match.path);
    }
    if (truncated) {
        auto *more = new QTreeWidgetItem(m_search, {QStringLiteral("(truncated — refine filter)")});
        more->setFlags(Qt::NoItemFlags);
        more->setForeground(0, muted);
    }
    // The first row may be the truncation notice, which lacks the tag role. Making a tag row
    // current runs the selection handler, so OK is enabled without a click.
    QTreeWidgetItem *first = m_search->topLevelItem(0);
    if (first && first->data(0, LazyTagTree::IsTagRole).toBool())
        m_search->setCurrentItem(first);
    // Set once the list is filled: it tells the Enter handler which text the visible rows answer.
    m_lastSearched = query;
    if (m_acceptOnAnswer) {
        m_acceptOnAnswer = false;
        acceptBestMatch();
    }
}

// Prefers the current row, then the first tag in the list. With no tag row it returns false and
// the dialog stays open.
bool TagBindingDialog::acceptBestMatch()
{
    QTreeWidgetItem *row = m_search->currentItem();
    if (!row || !row->data(0, LazyTagTree::IsTagRole).toBool()) {
        row = nullptr;
        for (int i = 0; i < m_search->topLevelItemCount() && !row; ++i)
            if (m_search->topLevelItem(i)->data(0, LazyTagTree::IsTagRole).toBool())
                row = m_search->topLevelItem(i);
    }
    if (!row)
        return false;
    selectPath(row->data(0, LazyTagTree::TagPathRole).toString());
    accept();
    return true;
}

bool TagBindingDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_filter || event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        const QString text = m_filter->text().trimmed();
        // Enter is swallowed here too, so a short text can't trigger the default button.
        if (text.size() < kMinQueryChars)
            return true;
        // The list can be trusted to match the text only if no search is pending, the text is the
        // one last answered, and the list is showing. Otherwise a search runs now and its answer
        // completes the Enter.
        if (!m_debounce->isActive() && text == m_lastSearched && m_search->isVisible()) {
            acceptBestMatch();
        } else {
            // Without this the timer would send the same query a second time.
            m_debounce->stop();
            m_acceptOnAnswer = true;
            runSearch(text);
        }
        return true;
    }
    // Up and Down move through the visible list while the focus stays in the filter, so typing can
    // go on. sendEvent delivers before it returns, so an event on the stack is enough.
    if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
        QWidget *target = m_search->isVisible() ? static_cast<QWidget *>(m_search) : static_cast<QWidget *>(m_tree);
        QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text());
        QApplication::sendEvent(target, &copy);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace ostrel::tessan
