/*
 * Fills a tree of tags one level at a time, asking the client for a node's children when the node
 * is opened or revealed. A container starts with a single blank placeholder row; opening it queues
 * browse(), which swaps in a loading row and sends the request, and handleBrowseResult() later
 * puts the real rows there. Restored expansion and the pending selection use the same path:
 * opening a node in a freshly added level sets off the next browse. A generation number drops
 * replies that belong to a tree since cleared.
 */
#include "ostrel/tags/LazyTagTree.h"
#include "ostrel/shell/KitSettings.h"

#include "ostrel/icons/IconEngines.h"
#include "ostrel/net/TextCut.h"
#include "ostrel/icons/TessanIcons.h"
#include "ostrel/theme/OstrelTheme.h"

#include <QPointer>
#include <QSettings>

#include <memory>

namespace ostrel::tessan {

namespace {

// The ThemeColors strings are read at the time of the call, so rows keep the colours of the theme
// under which they were built.
QColor themeColor(const char *hex) { return QColor(QLatin1StringView(hex)); }

QIcon entryIcon(const QString &path) { return QIcon(new ThemedSvgIconEngine(path, int(IconTone::Primary))); }

// Wider than any dock shows, and a row laid out in well under a millisecond.
constexpr qsizetype kMaxShownChars = 256;

} // namespace

LazyTagTree::LazyTagTree(QWidget *parent)
    : OstrelTreeWidget(parent)
{
    connect(this, &QTreeWidget::itemExpanded, this, &LazyTagTree::onItemExpanded);
    connect(this, &QTreeWidget::itemDoubleClicked, this, &LazyTagTree::onItemDoubleClicked);
}

void LazyTagTree::setTagClient(TagBrowseSource *client) { m_client = client; }

// Stores the path without browsing; the rows change at the next reload() or when revealPath() is
// given the root.
void LazyTagTree::setRootPath(const QString &path)
{
    if (path != m_rootPath)
        m_rootPath = path;
}

void LazyTagTree::reload()
{
    // A reload starts collapsed, whereas revealPath() on the root first takes a snapshot of the
    // open nodes.
    m_expandedKeys.clear();
    browse(m_rootPath, nullptr);
}

void LazyTagTree::revealPath(const QString &path)
{
    if (path.isEmpty() || path == m_rootPath) {
        // The snapshot must come before browse(), which clears the tree; handleBrowseResult()
        // reopens these keys as each level arrives.
        m_expandedKeys = expandedTreePaths(this);
        browse(m_rootPath, nullptr);
        return;
    }
    QTreeWidgetItem *item = findByNodePath(path);
    if (!item)
        return;
    if (!item->isExpanded()) {
        // needsBrowse() wants a lone placeholder, so the old rows have to go before setExpanded()
        // leads to onItemExpanded(), which then queues the browse.
        qDeleteAll(item->takeChildren());
        addPlaceholder(item, QString(), QColor());
        // Those who keep rows drop them now, not at the queued browse.
        emit treeContentChanged();
        item->setExpanded(true);
    } else {
        browse(path, item);
    }
}

// Takes effect as later levels arrive; rows already in the tree are not searched.
void LazyTagTree::setPendingSelection(const QString &tagPath) { m_pending = tagPath.trimmed(); }

void LazyTagTree::clearTree()
{
    // Replies still under way carry the old number and are dropped, so they cannot refill the
    // emptied tree.
    ++m_generation;
    clear();
}

void LazyTagTree::restoreExpandedState(const QString &settingsKey)
{
    if (!shell::kitSettings::contains(settingsKey)) {
        m_expandedKeys.clear();
        return;
    }
    const QStringList keys = shell::kitSettings::value(settingsKey).toStringList();
    m_expandedKeys = QSet<QString>(keys.cbegin(), keys.cend());
    // Opens what is loaded now; m_expandedKeys is kept, so levels that arrive later are opened by
    // handleBrowseResult().
    for (int i = 0; i < topLevelItemCount(); ++i)
        restoreExpansion(topLevelItem(i), QString());
}

// A key is the column 0 texts from the top level down, joined by kTreeKeySeparator. The walk stops
// at the first node whose key is not stored, so a stored key has no effect unless those of all its
// ancestors are stored too.
void LazyTagTree::restoreExpansion(QTreeWidgetItem *item, const QString &parentKey)
{
    const QString key = parentKey.isEmpty() ? item->text(0) : parentKey + kTreeKeySeparator + item->text(0);
    if (!m_expandedKeys.contains(key))
        return;
    item->setExpanded(true);
    for (int i = 0; i < item->childCount(); ++i) {
        if (!item->child(i)->data(0, PlaceholderRole).toBool())
            restoreExpansion(item->child(i), key);
    }
}

QTreeWidgetItem *LazyTagTree::addPlaceholder(QTreeWidgetItem *parent, const QString &text, const QColor &color)
{
    auto *item = new QTreeWidgetItem(parent);
    item->setText(0, text);
    item->setData(0, PlaceholderRole, true);
    item->setFlags(Qt::NoItemFlags);
    if (color.isValid())
        item->setForeground(0, color);
    return item;
}

// Text of up to 256 characters stays whole; longer text is cut at 255, which leaves a place for
// the ellipsis. This shortens the display text alone: roles such as NodePathRole keep the full
// string.
QString LazyTagTree::shownText(const QString &text)
{
    return text.size() <= kMaxShownChars ? text : cutWithEllipsis(text, kMaxShownChars - 1);
}

// True for any lone placeholder, be it blank, loading or failed, so closing and reopening a node
// after a failed browse asks again. A level that came back empty has no row at all, and expansion
// does not ask for it again.
bool LazyTagTree::needsBrowse(const QTreeWidgetItem *item)
{
    return item && item->childCount() == 1 && item->child(0)->data(0, PlaceholderRole).toBool();
}

QTreeWidgetItem *LazyTagTree::makeEntryItem(const TagBrowseEntry &e, const EntryLook &look) const
{
    // Detached: no model signal per field, and the level goes in with one insert.
    auto *item = new QTreeWidgetItem;
    item->setData(0, NodePathRole, e.path);
    item->setForeground(0, look.text);
    if (e.kind == QLatin1String("provider")) {
        item->setText(0, shownText(QStringLiteral("[%1]").arg(e.name)));
        item->setData(0, IsTagRole, false);
        item->setIcon(0, look.provider);
        QFont f = item->font(0);
        f.setWeight(QFont::DemiBold);
        item->setFont(0, f);
        // The blank child makes the node expandable before anything is known of its contents; tags
        // get none and stay leaves.
        addPlaceholder(item, QString(), QColor());
    } else if (e.kind == QLatin1String("udtInstance")) {
        item->setText(0, shownText(e.name));
        if (showTypeColumn)
            item->setText(1, shownText(e.udtType));
        item->setData(0, IsTagRole, false);
        item->setData(0, UdtInstancePathRole, e.path);
        item->setData(0, TypeRole, e.udtType);
        item->setIcon(0, look.udtInstance);
        addPlaceholder(item, QString(), QColor());
    } else if (e.kind == QLatin1String("tag")) {
        item->setText(0, shownText(e.name));
        if (showTypeColumn) {
            item->setText(1, shownText(e.dataType));
            item->setForeground(1, look.muted);
        }
        item->setData(0, IsTagRole, true);
        item->setData(0, TagPathRole, e.path);
        item->setData(0, TagGroupRole, e.tagGroup);
        item->setData(0, TypeRole, e.dataType);
        item->setIcon(0, look.tag);
    } else {
        // Any kind not named above is shown as a folder, so it can still be opened and browsed.
        item->setText(0, shownText(e.name));
        item->setData(0, IsTagRole, false);
        item->setIcon(0, look.folder);
        addPlaceholder(item, QString(), QColor());
    }
    return item;
}

// Searches the loaded rows depth first, so the cost grows with the size of the tree, and the first
// match wins if a path occurs twice. Placeholders are passed over because they carry no path and
// would otherwise match an empty one.
QTreeWidgetItem *LazyTagTree::findByNodePath(const QString &path) const
{
    std::function<QTreeWidgetItem *(QTreeWidgetItem *)> walk = [&](QTreeWidgetItem *item) -> QTreeWidgetItem * {
        if (!item->data(0, PlaceholderRole).toBool() && item->data(0, NodePathRole).toString() == path)
            return item;
        for (int i = 0; i < item->childCount(); ++i) {
            if (QTreeWidgetItem *hit = walk(item->child(i)))
                return hit;
        }
        return nullptr;
    };
    for (int i = 0; i < topLevelItemCount(); ++i) {
        if (QTreeWidgetItem *hit = walk(topLevelItem(i)))
            return hit;
    }
    return nullptr;
}

void LazyTagTree::browse(const QString &path, QTreeWidgetItem *item)
{
    if (!m_client)
        return;
    // A null item stands for the root level. Only that case raises the generation, so browses of
    // separate nodes can overlap without cancelling one another.
    const bool topLevel = item == nullptr;
    if (item) {
        qDeleteAll(item->takeChildren());
        addPlaceholder(item, tr("Loading…"), themeColor(ThemeColors::muted));
    } else {
        ++m_generation;
        clear();
        emit rootBrowseStarted();
    }
    emit treeContentChanged();
    const int generation = m_generation;
    // The tree may be destroyed before the reply, or between the reply and the queued call, so
    // this pointer is checked at both points.
    QPointer<LazyTagTree> self(this);
    // The node is handed on by path and not by pointer, since its item may be deleted before the
    // answer comes.
    m_client->browseTags(this, path, [self, path, topLevel, generation](bool ok, QList<TagBrowseEntry> entries, QString error) {
        if (!self)
            return;
        // Never inside the client's reply handling: the tree may change under it.
        QMetaObject::invokeMethod(
            self.data(),
            [self, path, topLevel, generation, ok, entries = std::move(entries), error = std::move(error)] {
                if (self)
                    self->handleBrowseResult(path, topLevel, generation, ok, entries, error);
            },
            Qt::QueuedConnection);
    });
}

void LazyTagTree::handleBrowseResult(const QString &path, bool topLevel, int generation, bool ok,
                                     const QList<TagBrowseEntry> &entries, const QString &error)
{
    if (generation != m_generation)
        return;
    QTreeWidgetItem *parent = nullptr;
    if (topLevel) {
        clear();
    } else {
        parent = findByNodePath(path);
        if (!parent)
            return;
        qDeleteAll(parent->takeChildren());
    }
    if (!ok) {
        emit browseFailed(path, error);
        if (parent)
            addPlaceholder(parent, tr("Browse failed: %1").arg(error), themeColor(ThemeColors::error));
        else
            emit rootBrowseFinished(false, 0, error);
        emit treeContentChanged();
        return;
    }
    // One icon of each kind for the whole level: an engine per row costs as much as the row.
    const EntryLook look{themeColor(ThemeColors::text),
                         themeColor(ThemeColors::muted),
                         entryIcon(QStringLiteral(":/icons/tag-provider.svg")),
                         entryIcon(QStringLiteral(":/icons/folder-udt-instance.svg")),
                         entryIcon(QStringLiteral(":/icons/tag.svg")),
                         entryIcon(QStringLiteral(":/icons/folder.svg"))};
    QList<QTreeWidgetItem *> added;
    added.reserve(entries.size());
    for (const TagBrowseEntry &e : entries)
        added.append(makeEntryItem(e, look));
    // The rows must be in the tree before the steps below, because a detached item has no view in
    // which to be expanded or selected.
    if (parent)
        parent->addChildren(added);
    else
        addTopLevelItems(added);
    // Only containers open; a level of tags has no key worth building.
    const QString parentKey = parent ? treeItemKey(parent) : QString();
    if (!m_expandedKeys.isEmpty()) {
        for (QTreeWidgetItem *child : std::as_const(added))
            if (child->childCount() > 0)
                restoreExpansion(child, parentKey);
    }
    if (!m_pending.isEmpty()) {
        // Either the wanted tag is in this level, or one of its ancestors is opened here, whose
        // own browse brings the next level back to this loop.
        for (QTreeWidgetItem *child : std::as_const(added)) {
            if (child->data(0, IsTagRole).toBool() && child->data(0, TagPathRole).toString() == m_pending) {
                setCurrentItem(child);
                scrollToItem(child, QAbstractItemView::PositionAtCenter);
                // Forgotten once found, so later browses do not move the selection again.
                m_pending.clear();
                break;
            }
            const QString node = child->data(0, NodePathRole).toString();
            // A plain prefix is not enough. With "[p]area/x" pending, "[p]" passes by its closing
            // bracket and "[p]area" because a slash follows, while "[p]ar" fails because an "e"
            // follows. The size test comes first and keeps at() within the string.
            if (!node.isEmpty() && node.size() < m_pending.size() && m_pending.startsWith(node)
                && (node.endsWith(QLatin1Char(']')) || m_pending.at(node.size()) == QLatin1Char('/')))
                child->setExpanded(true);
        }
    }
    if (topLevel)
        emit rootBrowseFinished(true, topLevelItemCount(), QString());
    emit treeContentChanged();
}

void LazyTagTree::onItemExpanded(QTreeWidgetItem *item)
{
    if (!item || item->data(0, IsTagRole).toBool() || !needsBrowse(item))
        return;
    const QString path = item->data(0, NodePathRole).toString();
    const int generation = m_generation;
    // Queued because browse() replaces the node's children, which should not happen while the view
    // is still handling the expansion.
    QMetaObject::invokeMethod(
        this,
        [this, path, generation] {
            if (generation != m_generation)
                return;
            // The item is looked up afresh since it may be gone by now, and needsBrowse() is asked
            // again in case the level was filled in the meantime.
            QTreeWidgetItem *again = findByNodePath(path);
            if (again && needsBrowse(again))
                browse(path, again);
        },
        Qt::QueuedConnection);
}

void LazyTagTree::onItemDoubleClicked(QTreeWidgetItem *item, int)
{
    if (!item || !item->data(0, IsTagRole).toBool())
        return;
    const QString path = item->data(0, TagPathRole).toString();
    if (!path.isEmpty())
        emit tagActivated(path);
}

} // namespace ostrel::tessan
