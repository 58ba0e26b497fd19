#pragma once
// The bare yardstick of a graph editor's drag: plain rectangles for cards and cubic paths for
// links in a QGraphicsScene; each round moves every rectangle one pixel and rebuilds the curves
// at its ends from a list made once, as an editor whose links know their cards would.

#include <QGraphicsPathItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QList>
#include <QPainterPath>
#include <QPointF>

#include <benchmark/benchmark.h>

#include <functional>

namespace ostrel::bench {

struct BareGraph
{
    int cards = 0;
    // Each link's cards, by index.
    QList<std::pair<int, int>> links;
    double cardWidth = 160;
    double cardHeight = 64;
    // Where links leave and enter a card, down from its top.
    double portY = 46;
    std::function<QPointF(int)> placeOf;
};

inline QPainterPath bareLinkCurve(const QPointF &from, const QPointF &to)
{
    QPainterPath path(from);
    path.cubicTo(from + QPointF(60, 0), to - QPointF(60, 0), to);
    return path;
}

inline void runBareDragAll(benchmark::State &state, const BareGraph &graph)
{
    QGraphicsScene scene;
    QList<QGraphicsRectItem *> rects;
    for (int i = 0; i < graph.cards; ++i) {
        auto *rect = new QGraphicsRectItem(0, 0, graph.cardWidth, graph.cardHeight);
        rect->setPos(graph.placeOf(i));
        rect->setFlags(QGraphicsItem::ItemIsMovable | QGraphicsItem::ItemIsSelectable);
        scene.addItem(rect);
        rects << rect;
    }
    const auto curveOf = [&](const std::pair<int, int> &link) {
        return bareLinkCurve(rects[link.first]->pos() + QPointF(graph.cardWidth, graph.portY),
                             rects[link.second]->pos() + QPointF(0, graph.portY));
    };
    QList<QGraphicsPathItem *> curves;
    QList<QList<int>> linksAt(graph.cards);
    for (qsizetype i = 0; i < graph.links.size(); ++i) {
        auto *path = new QGraphicsPathItem(curveOf(graph.links[i]));
        path->setFlag(QGraphicsItem::ItemIsSelectable);
        scene.addItem(path);
        curves << path;
        linksAt[graph.links[i].first] << int(i);
        if (graph.links[i].second != graph.links[i].first)
            linksAt[graph.links[i].second] << int(i);
    }
    double step = 1;
    for (auto _ : state) {
        for (int i = 0; i < graph.cards; ++i) {
            rects[i]->moveBy(step, 0);
            for (int at : std::as_const(linksAt[i]))
                curves[at]->setPath(curveOf(graph.links[at]));
        }
        step = -step;
    }
    state.counters["items"] = double(scene.items().size());
}

// The editor's own scene, every card moved to and fro as a drag of all does, beside the bare one.
template <typename Scene, typename Node>
void runSceneDragAll(benchmark::State &state, const Scene &scene, const QList<Node *> &nodes)
{
    double step = 1;
    for (auto _ : state) {
        for (Node *node : nodes)
            node->moveBy(step, 0);
        step = -step;
    }
    state.counters["items"] = double(scene.items().size());
}

} // namespace ostrel::bench
