// One mouse move of a drag that holds every node of a large script graph, against bare Qt,
// in one run (offscreen):
// - scene: ScriptGraphScene with a 2,000-node chain (2,000 links); every node item moves one
//   pixel, so each one's links follow, as QGraphicsScene does for a dragged selection;
// - bare: 2,000 QGraphicsRectItem and 2,000 QGraphicsPathItem (a cubic each); every rectangle
//   moves one pixel and the two curves at its ends are rebuilt from a list made once.
// Target: scene <= 5x bare per move (a drag of the whole graph keeps up with the mouse).
// Run: build/bench/bench_tessan_script_graph_drag
#include "model/ScriptGraph.h"
#include "scriptgraph/ScriptGraphItems.h"
#include "scriptgraph/ScriptGraphScene.h"
#include "QtBenchRun.h"

#include <QApplication>
#include <QGraphicsPathItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QJsonArray>

#include <benchmark/benchmark.h>

namespace {

constexpr int kNodes = 2000;

QPointF placeOf(int i)
{
    return {double(i % 50) * 200.0, double(i / 50) * 120.0};
}

ostrel::tessan::ScriptGraph chain()
{
    QJsonArray nodes;
    QJsonArray edges;
    for (int i = 0; i < kNodes; ++i) {
        const QPointF at = placeOf(i);
        nodes.append(QJsonObject{{"id", QStringLiteral("n%1").arg(i)},
                                 {"type", i == 0 ? "start" : "log"},
                                 {"x", at.x()},
                                 {"y", at.y()},
                                 {"props", QJsonObject{{"message", QStringLiteral("Step %1").arg(i)}}}});
        if (i > 0)
            edges.append(QJsonObject{{"id", QStringLiteral("e%1").arg(i)},
                                     {"fromNode", QStringLiteral("n%1").arg(i - 1)},
                                     {"fromPort", "out"},
                                     {"toNode", QStringLiteral("n%1").arg(i)},
                                     {"toPort", "in"}});
    }
    return ostrel::tessan::scriptGraphFromJson({{"nodes", nodes}, {"edges", edges}});
}

void BM_SceneDragAll(benchmark::State &state)
{
    ostrel::tessan::ScriptGraphScene scene;
    scene.loadGraph(chain());
    const QList<ostrel::tessan::ScriptGraphNodeItem *> nodes = scene.nodeItems();
    double step = 1;
    for (auto _ : state) {
        for (ostrel::tessan::ScriptGraphNodeItem *node : nodes)
            node->moveBy(step, 0);
        step = -step;
    }
    state.counters["items"] = double(scene.items().size());
}
BENCHMARK(BM_SceneDragAll)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

QPainterPath curve(const QPointF &from, const QPointF &to)
{
    QPainterPath path(from);
    path.cubicTo(from + QPointF(60, 0), to - QPointF(60, 0), to);
    return path;
}

void BM_BareDragAll(benchmark::State &state)
{
    QGraphicsScene scene;
    QList<QGraphicsRectItem *> rects;
    for (int i = 0; i < kNodes; ++i) {
        auto *rect = new QGraphicsRectItem(0, 0, 160, 64);
        rect->setPos(placeOf(i));
        rect->setFlags(QGraphicsItem::ItemIsMovable | QGraphicsItem::ItemIsSelectable);
        scene.addItem(rect);
        rects << rect;
    }
    QList<QGraphicsPathItem *> curves{nullptr};
    for (int i = 1; i < kNodes; ++i) {
        auto *path = new QGraphicsPathItem(curve(rects[i - 1]->pos() + QPointF(160, 46), rects[i]->pos() + QPointF(0, 46)));
        path->setFlag(QGraphicsItem::ItemIsSelectable);
        scene.addItem(path);
        curves << path;
    }
    const auto follow = [&](int link) {
        if (link > 0 && link < kNodes)
            curves[link]->setPath(curve(rects[link - 1]->pos() + QPointF(160, 46), rects[link]->pos() + QPointF(0, 46)));
    };
    double step = 1;
    for (auto _ : state) {
        for (int i = 0; i < kNodes; ++i) {
            rects[i]->moveBy(step, 0);
            follow(i);
            follow(i + 1);
        }
        step = -step;
    }
    state.counters["items"] = double(scene.items().size());
}
BENCHMARK(BM_BareDragAll)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

} // namespace

int main(int argc, char **argv)
{
    const ostrel::bench::OffscreenRun run;
    QApplication app(argc, argv);
    return ostrel::bench::runBenchmarks(argc, argv);
}
