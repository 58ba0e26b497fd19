#include "graphtools/BulkSelection.h"

#include <QGraphicsScene>

namespace ostrel::tessan::graphtools {

BulkSelection::Hold::Hold(BulkSelection &bulk)
    : m_bulk(bulk)
{
    if (m_bulk.m_depth == 0) {
        const QList<QGraphicsItem *> selected = m_bulk.m_scene->selectedItems();
        m_before = QSet<QGraphicsItem *>(selected.cbegin(), selected.cend());
    }
    ++m_bulk.m_depth;
}

BulkSelection::Hold::~Hold()
{
    if (--m_bulk.m_depth > 0)
        return;
    // Compared as pointers only: items deleted meanwhile are not touched.
    const QList<QGraphicsItem *> selected = m_bulk.m_scene->selectedItems();
    if (QSet<QGraphicsItem *>(selected.cbegin(), selected.cend()) != m_before)
        emit m_bulk.m_scene->selectionChanged();
}

} // namespace ostrel::tessan::graphtools
