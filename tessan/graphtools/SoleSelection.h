#pragma once

#include <QGraphicsItem>
#include <QGraphicsScene>

namespace ostrel::tessan::graphtools {

// The item a graph editor's form shows: the selection's only item, if it is of that kind. With
// several selected (select all, a rubber band) the form shows none rather than one of them.
template <typename Item>
Item *soleSelected(const QGraphicsScene *scene)
{
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    if (selected.size() != 1 || selected.first()->type() != Item::Type)
        return nullptr;
    return static_cast<Item *>(selected.first());
}

} // namespace ostrel::tessan::graphtools
