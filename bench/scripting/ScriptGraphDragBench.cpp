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
#include "BareGraphDrag.h"
#include "QtBenchRun.h"

#include <QApplication>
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
    ostrel::bench::runSceneDragAll(state, scene, scene.nodeItems());
}
BENCHMARK(BM_SceneDragAll)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_BareDragAll(benchmark::State &state)
{
    ostrel::bench::BareGraph graph{kNodes, {}, 160, 64, 46, placeOf};
    for (int i = 1; i < kNodes; ++i)
        graph.links.append({i - 1, i});
    ostrel::bench::runBareDragAll(state, graph);
}
BENCHMARK(BM_BareDragAll)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

} // namespace

int main(int argc, char **argv)
{
    const ostrel::bench::OffscreenRun run;
    QApplication app(argc, argv);
    return ostrel::bench::runBenchmarks(argc, argv);
}
