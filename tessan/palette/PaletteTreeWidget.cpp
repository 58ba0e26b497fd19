/*
 * Adds rubber-band selection on top of the normal tree mouse handling. A left press on empty space
 * shows the band, and while it is visible moves and releases go to it instead of the base class.
 * Its visibility is thus the only drag flag, and all its coordinates are the viewport's, as itemAt
 * and visualRect expect.
 */
#include "palette/PaletteTreeWidget.h"

#include "palette/PaletteRoles.h"

#include <QItemSelection>
#include <QMouseEvent>
#include <QRubberBand>
#include <QTreeWidgetItemIterator>

namespace ostrel::tessan {

using namespace palette;

PaletteTreeWidget::PaletteTreeWidget(QWidget *parent)
    : QTreeWidget(parent)
{
}

PaletteTreeWidget::~PaletteTreeWidget() = default;

void PaletteTreeWidget::mousePressEvent(QMouseEvent *event)
{
    const QPoint point = viewport()->mapFromGlobal(event->globalPosition().toPoint());
    if (event->button() == Qt::LeftButton && !itemAt(point)) {
        m_origin = point;
        // Starts as a null rectangle, which intersects nothing, so a plain click on empty space
        // just clears the selection.
        m_bandRect = QRect(m_origin, QSize(0, 0));
        if (!m_band)
            m_band = new QRubberBand(QRubberBand::Rectangle, viewport());
        m_band->setGeometry(m_bandRect);
        m_band->show();
        clearSelection();
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

void PaletteTreeWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (m_band && m_band->isVisible()) {
        // Dragging up or left would give a negative size; normalizing swaps the corners.
        m_bandRect = QRect(m_origin, viewport()->mapFromGlobal(event->globalPosition().toPoint())).normalized();
        m_band->setGeometry(m_bandRect);
        selectItemsInBand();
        return;
    }
    QTreeWidget::mouseMoveEvent(event);
}

void PaletteTreeWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_band && m_band->isVisible()) {
        m_band->hide();
        selectItemsInBand();
        return;
    }
    QTreeWidget::mouseReleaseEvent(event);
}

void PaletteTreeWidget::selectItemsInBand()
{
    QItemSelection selection;
    for (QTreeWidgetItemIterator it(this); *it; ++it) {
        QTreeWidgetItem *item = *it;
        const int kind = item->data(0, RowKindRole).toInt();
        if ((kind != Component && kind != Template) || item->isHidden())
            continue;
        const QModelIndex index = indexFromItem(item);
        // Rows under a collapsed parent are not hidden themselves, but their visual rectangle is
        // empty and never intersects.
        if (index.isValid() && visualRect(index).intersects(m_bandRect))
            selection.select(index, index);
    }
    // Replaces the whole selection, so rows the band has withdrawn from are dropped.
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

} // namespace ostrel::tessan
