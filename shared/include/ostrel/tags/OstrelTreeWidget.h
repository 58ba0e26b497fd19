#pragma once

#include <QSet>
#include <QTreeWidget>

namespace ostrel::tessan {

// A tree widget with the designer's own branch lines and disclosure triangles.
class OstrelTreeWidget : public QTreeWidget
{
    Q_OBJECT
public:
    explicit OstrelTreeWidget(QWidget *parent = nullptr);

protected:
    void drawBranches(QPainter *painter, const QRect &rect, const QModelIndex &index) const override;
};

inline constexpr QChar kTreeKeySeparator = QChar(0x1F);

QString treeItemKey(const QTreeWidgetItem *item);
QSet<QString> expandedTreePaths(QTreeWidget *tree);
void saveTreeExpansion(QTreeWidget *tree, const QString &key);
// Expands exactly the rows whose treeItemKey is listed.
void applyTreeExpansion(QTreeWidget *tree, const QSet<QString> &paths);
// Applies what saveTreeExpansion stored under the key; an absent key changes nothing.
void restoreTreeExpansion(QTreeWidget *tree, const QString &key);

} // namespace ostrel::tessan
