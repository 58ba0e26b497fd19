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

void OstrelTreeWidget::drawBranches(QPainter *painter, const QRect &rect, const QModelIndex &index) const
{
    const int indent = indentation();
    QStyleOption opt;
    opt.initFrom(this);
    opt.rect = QRect(rect.right() - indent + 1, rect.top(), indent, rect.height());
    opt.state = QStyle::State_None;
    if (model()->hasChildren(index))
        opt.state |= QStyle::State_Children;
    if (isExpanded(index))
        opt.state |= QStyle::State_Open;
    style()->drawPrimitive(QStyle::PE_IndicatorBranch, &opt, painter, this);
}

QString treeItemKey(const QTreeWidgetItem *item)
{
    QStringList parts;
    for (const QTreeWidgetItem *i = item; i; i = i->parent())
        parts.prepend(i->text(0));
    return parts.join(kTreeKeySeparator);
}

namespace {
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

} // namespace ostrel::tessan
