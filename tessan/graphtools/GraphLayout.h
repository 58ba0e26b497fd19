#pragma once

#include <QJsonObject>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

// What the node-graph editors compute alike: the undo text of a change and where a
// new node goes.
namespace ostrel::tessan::graphtools {

// "Add node", "Delete node", "Connect nodes", "Disconnect nodes", "Reconnect nodes",
// "Edit node" or "Move node", comparing the "nodes" and "edges" arrays of two graphs.
QString describeGraphChange(const QJsonObject &before, const QJsonObject &after);

// A top-left point where a card of `size` keeps 12 clear of every occupied rectangle:
// the preferred point, then down the diagonal in steps of 28, then a 40 x 40 grid;
// the preferred point when nothing is free.
QPointF findFreeSpot(const QList<QRectF> &occupied, const QPointF &preferred, const QSizeF &size);

} // namespace ostrel::tessan::graphtools
