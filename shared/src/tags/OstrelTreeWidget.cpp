#include "ostrel/tags/OstrelTreeWidget.h"
#include "ostrel/shell/KitSettings.h"

#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/UiFactories.h"

#include <QHelpEvent>
#include <QPainter>
#include <QSettings>
#include <QStyleOption>
#include <QToolTip>

#include <memory>

namespace ostrel::tessan {

OstrelTreeWidget::OstrelTreeWidget(QWidget *parent)
    : QTreeWidget(parent)
{
}

bool OstrelTreeWidget::isTextCut(const QModelIndex &index) const
{
    if (!index.isValid() || index.data(Qt::DisplayRole).toString().isEmpty())
        return false;
    const QRect cell = visualRect(index);
    if (cell.isEmpty())
        return false;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = cell;
    QAbstractItemDelegate *delegate = itemDelegateForIndex(index);
    return delegate && delegate->sizeHint(option, index).width() > cell.width();
}

bool OstrelTreeWidget::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        if (index.isValid() && index.data(Qt::ToolTipRole).toString().isEmpty()) {
            // A row's text is a name from a device, a file or the gateway: its tip shows it as written.
            if (isTextCut(index))
                QToolTip::showText(help->globalPos(), ui::plainToolTip(index.data(Qt::DisplayRole).toString()), viewport(),
                                   visualRect(index));
            else
                QToolTip::hideText();
            return true;
        }
    }
    return QTreeWidget::viewportEvent(event);
}

// Painted here rather than through the style: with the application style sheet
// in force, the sheet layer fills the branch area and never asks the style.
void OstrelTreeWidget::drawBranches(QPainter *painter, const QRect &rect, const QModelIndex &index) const
{
    const int indent = indentation();
    if (!index.isValid() || !index.model() || indent <= 0)
        return;
    const int levels = rect.width() / indent;
    if (levels <= 0)
        return;
    // Whether the node at each level, from the row itself up, has a sibling below it.
    QList<bool> followed(levels, false);
    QModelIndex at = index;
    for (int level = levels - 1; level >= 0 && at.isValid(); --level) {
        followed[level] = at.sibling(at.row() + 1, 0).isValid();
        at = at.parent();
    }
    painter->save();
    painter->setPen(QPen(QColor(QLatin1String(ThemeColors::borderSubtle)), 1, Qt::SolidLine));
    const int y = rect.center().y();
    for (int i = 0; i < levels; ++i) {
        const int x = rect.left() + indent / 2 + i * indent;
        if (i == levels - 1) {
            painter->drawLine(x, rect.top(), x, y);
            if (followed[i])
                painter->drawLine(x, y, x, rect.bottom());
            painter->drawLine(x, y, rect.left() + i * indent + indent, y);
        } else if (followed[i]) {
            painter->drawLine(x, rect.top(), x, rect.bottom());
        }
    }
    if (model()->hasChildren(index)) {
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(QLatin1String(ThemeColors::muted)));
        const qreal cx = rect.left() + (levels - 1) * indent + indent / 2.0;
        const qreal cy = rect.top() + rect.height() / 2.0;
        constexpr qreal h = 3.5;
        QPolygonF triangle;
        if (isExpanded(index))
            triangle << QPointF(cx - h, cy - h) << QPointF(cx + h, cy - h) << QPointF(cx, cy + h);
        else
            triangle << QPointF(cx - h, cy - h) << QPointF(cx + h, cy) << QPointF(cx - h, cy + h);
        painter->drawPolygon(triangle);
    }
    painter->restore();
}

QString treeItemKey(const QTreeWidgetItem *item)
{
    QStringList parts;
    for (const QTreeWidgetItem *i = item; i; i = i->parent())
        parts.prepend(i->text(0));
    return parts.join(kTreeKeySeparator);
}

namespace {
// The key is built down the walk, not again from the top for every row; by model index, as
// the collection below is.
void applyToItem(QTreeWidget *tree, const QModelIndex &index, const QSet<QString> &paths, const QString &key)
{
    const bool expanded = paths.contains(key);
    if (tree->isExpanded(index) != expanded)
        tree->setExpanded(index, expanded);
    const QAbstractItemModel *model = tree->model();
    const int rows = model->rowCount(index);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex child = model->index(row, 0, index);
        applyToItem(tree, child, paths, key + kTreeKeySeparator + child.data(Qt::DisplayRole).toString());
    }
}

// Walked by model index: an item asked whether it is expanded first looks for its own row among
// its siblings, which over a level of 50,000 rows is seconds.
void collectExpanded(const QTreeWidget *tree, const QModelIndex &index, const QString &key, QSet<QString> &out)
{
    if (tree->isExpanded(index))
        out.insert(key);
    const QAbstractItemModel *model = tree->model();
    const int rows = model->rowCount(index);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex child = model->index(row, 0, index);
        collectExpanded(tree, child, key + kTreeKeySeparator + child.data(Qt::DisplayRole).toString(), out);
    }
}
} // namespace

QSet<QString> expandedTreePaths(QTreeWidget *tree)
{
    QSet<QString> out;
    if (!tree)
        return out;
    const QAbstractItemModel *model = tree->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex top = model->index(row, 0);
        collectExpanded(tree, top, top.data(Qt::DisplayRole).toString(), out);
    }
    return out;
}

void saveTreeExpansion(QTreeWidget *tree, const QString &key)
{
    const QSet<QString> paths = expandedTreePaths(tree);
    shell::kitSettings::setValue(key, QStringList(paths.cbegin(), paths.cend()));
}

void applyTreeExpansion(QTreeWidget *tree, const QSet<QString> &paths)
{
    const QAbstractItemModel *model = tree->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex top = model->index(row, 0);
        applyToItem(tree, top, paths, top.data(Qt::DisplayRole).toString());
    }
}

void restoreTreeExpansion(QTreeWidget *tree, const QString &key)
{
    if (!shell::kitSettings::contains(key))
        return;
    const QStringList list = shell::kitSettings::value(key).toStringList();
    applyTreeExpansion(tree, QSet<QString>(list.begin(), list.end()));
}

} // namespace ostrel::tessan
