#pragma once
// Finding a row of a tree widget by its text, for the tests of the trees the designer shows.
#include <QString>
#include <QTreeWidget>
#include <QTreeWidgetItem>

namespace ostrel::tessan::test {

// The child of parent (a top-level row without one) whose first column reads text.
inline QTreeWidgetItem *rowNamed(QTreeWidget *tree, const QString &text, QTreeWidgetItem *parent = nullptr)
{
    const int count = parent ? parent->childCount() : tree->topLevelItemCount();
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem *item = parent ? parent->child(i) : tree->topLevelItem(i);
        if (item->text(0) == text)
            return item;
    }
    return nullptr;
}

// False while the tree animates a folder opening or closing: a press then sets no row for a
// double-click to pair with, so a double-click that starts in it picks nothing.
inline bool treeSettled(const QTreeWidget *tree)
{
    struct View : QTreeWidget {
        static bool settled(const QTreeWidget *tree) { return (tree->*(&View::state))() == NoState; }
    };
    return View::settled(tree);
}

} // namespace ostrel::tessan::test
