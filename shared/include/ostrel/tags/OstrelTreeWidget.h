#pragma once

#include <QSet>
#include <QTreeWidget>

namespace ostrel::tessan {

// A tree widget with the designer's own branch lines and disclosure triangles. A cell whose
// text is cut short ("…") and that has no tool tip of its own shows its whole text as one.
class OstrelTreeWidget : public QTreeWidget
{
    Q_OBJECT
public:
    explicit OstrelTreeWidget(QWidget *parent = nullptr);

    // True when the cell's text does not fit the cell as it is laid out now.
    bool isTextCut(const QModelIndex &index) const;

protected:
    void drawBranches(QPainter *painter, const QRect &rect, const QModelIndex &index) const override;
    bool viewportEvent(QEvent *event) override;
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
