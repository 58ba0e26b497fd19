#include "graphtools/GraphViewZoom.h"

#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsView>

#include <algorithm>
#include <cmath>

namespace ostrel::tessan::graphtools {

void fitViewToItems(QGraphicsView *view, double margin, double minScale)
{
    QRectF r;
    if (const QGraphicsScene *scene = view->scene())
        for (const QGraphicsItem *item : scene->items())
            if (item->isVisible())
                r |= item->sceneBoundingRect();
    if (r.isEmpty()) {
        view->resetTransform();
        return;
    }
    r.adjust(-margin, -margin, margin, margin);
    const QSize viewport = view->viewport()->size();
    double factor = 1;
    if (viewport.width() > 0 && viewport.height() > 0)
        factor = std::min({1.0, viewport.width() / r.width(), viewport.height() / r.height()});
    view->resetTransform();
    const double scale = std::max(factor, minScale);
    view->scale(scale, scale);
    view->centerOn(r.center());
}

QString zoomPercentText(const QGraphicsView *view)
{
    return QStringLiteral("%1%").arg(std::lround(view->transform().m11() * 100));
}

} // namespace ostrel::tessan::graphtools
