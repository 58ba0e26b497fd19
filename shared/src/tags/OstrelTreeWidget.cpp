#include "ostrel/tags/OstrelTreeWidget.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QPainter>
#include <QSettings>
#include <QStyleOption>

#include <memory>

namespace ostrel::tessan {

OstrelTreeWidget::OstrelTreeWidget(QWidget *parent)
    : QTreeWidget(parent)
{
}

// Painted here rather than through the style: with the application style sheet
// in force, the sheet layer fills the branch area and never asks the style.
void OstrelTreeWidget::drawBranches(QPainter *painter, const QRect &rect, const QModelIndex &index) const
{
    if (!model()->hasChildren(index))
        return;
    const int indent = indentation();
    const QRect r(rect.right() - indent + 1, rect.top(), indent, rect.height());
    const qreal x0 = r.left() + r.width() / 2 - 3.5;
    const qreal y0 = r.top() + r.height() / 2 - 3.5;
    QPolygonF tri;
    if (isExpanded(index))
        tri << QPointF(x0, y0) << QPointF(x0 + 7, y0) << QPointF(x0 + 3, y0 + 7);
    else
        tri << QPointF(x0, y0) << QPointF(x0 + 7, y0 + 3) << QPointF(x0, y0 + 7);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    painter->setBrush(tokenColor(ColorToken::muted));
    painter->drawPolygon(tri);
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
void applyToItem(QTreeWidgetItem *item, const QSet<QString> &paths)
{
    item->setExpanded(paths.contains(treeItemKey(item)));
    for (int i = 0; i < item->childCount(); ++i)
        applyToItem(item->child(i), paths);
}

void collectExpanded(QTreeWidget *tree, QTreeWidgetItem *item, QSet<QString> &out)
{
    if (item->isExpanded())
        out.insert(treeItemKey(item));
    for (int i = 0; i < item->childCount(); ++i)
        collectExpanded(tree, item->child(i), out);
}
} // namespace

QSet<QString> expandedTreePaths(QTreeWidget *tree)
{
    QSet<QString> out;
    if (!tree)
        return out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        collectExpanded(tree, tree->topLevelItem(i), out);
    return out;
}

void saveTreeExpansion(QTreeWidget *tree, const QString &key)
{
    const QSet<QString> paths = expandedTreePaths(tree);
    std::unique_ptr<QSettings> s(settingsStore());
    s->setValue(key, QStringList(paths.cbegin(), paths.cend()));
}

void applyTreeExpansion(QTreeWidget *tree, const QSet<QString> &paths)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        applyToItem(tree->topLevelItem(i), paths);
}

void restoreTreeExpansion(QTreeWidget *tree, const QString &key)
{
    std::unique_ptr<QSettings> s(settingsStore());
    if (!s->contains(key))
        return;
    const QStringList list = s->value(key).toStringList();
    applyTreeExpansion(tree, QSet<QString>(list.begin(), list.end()));
}

} // namespace ostrel::tessan
