// The pipeline scene's load against bare Qt, in one run (offscreen):
// - scene: PipelineScene::loadPipeline of 2,000 nodes and 2,000 links, each round
//   replacing the previous round's items;
// - bare: 2,000 QGraphicsRectItem and 2,000 QGraphicsPathItem (a cubic each) added
//   to a QGraphicsScene, the previous round's cleared first.
// Target: scene <= 3x bare per load.
// And one mouse move of a drag that holds every node:
// - scene: every node item of the loaded pipeline moves one pixel, so each one's links
//   follow, as QGraphicsScene does for a dragged selection;
// - bare: the same rectangles move one pixel and the curves at their ends are rebuilt from
//   a list made once.
// Target: scene <= 5x bare per move (a drag of the whole pipeline keeps up with the mouse).
// Run: build/bench/bench_tessan_pipelines
#include "model/AlarmPipeline.h"
#include "pipelines/PipelineItems.h"
#include "pipelines/PipelineScene.h"
#include "BareGraphDrag.h"
#include "QtBenchRun.h"

#include <QApplication>
#include <QGraphicsPathItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QJsonArray>

#include <benchmark/benchmark.h>

namespace {

constexpr int kNodes = 2000;
constexpr int kLinks = 2000;
constexpr int kRounds = 30;

QPointF placeOf(int i)
{
    return {double(i % 50) * 200.0, double(i / 50) * 120.0};
}

ostrel::tessan::AlarmPipeline bigPipeline()
{
    const char *kinds[] = {"log", "delay", "notification", "set-property", "webhook"};
    QJsonArray nodes;
    for (int i = 0; i < kNodes; ++i) {
        const QPointF at = placeOf(i);
        nodes.append(QJsonObject{{"id", QStringLiteral("n%1").arg(i)},
                                 {"type", QString::fromLatin1(i == 0 ? "start" : kinds[i % 5])},
                                 {"x", at.x()},
                                 {"y", at.y()},
                                 {"props", QJsonObject{{"message", QStringLiteral("Alarm %1").arg(i)}}}});
    }
    QJsonArray edges;
    for (int i = 0; i < kLinks; ++i)
        edges.append(QJsonObject{{"id", QStringLiteral("e%1").arg(i)},
                                 {"fromNode", QStringLiteral("n%1").arg(i % (kNodes - 1))},
                                 {"fromPort", "out"},
                                 {"toNode", QStringLiteral("n%1").arg(i % (kNodes - 1) + 1)},
                                 {"toPort", "in"}});
    return ostrel::tessan::pipelineFromJson(
        {{"id", "big"}, {"name", "Big"}, {"nodes", nodes}, {"edges", edges}});
}

void BM_SceneLoad(benchmark::State &state)
{
    const ostrel::tessan::AlarmPipeline pipeline = bigPipeline();
    ostrel::tessan::PipelineScene scene;
    qsizetype items = 0;
    for (auto _ : state) {
        scene.loadPipeline(pipeline);
        items = scene.items().size();
    }
    state.counters["items"] = double(items);
}
BENCHMARK(BM_SceneLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);

void BM_BareItems(benchmark::State &state)
{
    QGraphicsScene scene;
    qsizetype items = 0;
    for (auto _ : state) {
        scene.clear();
        for (int i = 0; i < kNodes; ++i) {
            auto *rect = new QGraphicsRectItem(0, 0, 160, 82);
            rect->setPos(placeOf(i));
            rect->setFlags(QGraphicsItem::ItemIsMovable | QGraphicsItem::ItemIsSelectable);
            scene.addItem(rect);
        }
        for (int i = 0; i < kLinks; ++i) {
            const QPointF from = placeOf(i % (kNodes - 1)) + QPointF(160, 55);
            const QPointF to = placeOf(i % (kNodes - 1) + 1) + QPointF(0, 55);
            QPainterPath path(from);
            path.cubicTo(from + QPointF(60, 0), to - QPointF(60, 0), to);
            auto *curve = new QGraphicsPathItem(path);
            curve->setFlag(QGraphicsItem::ItemIsSelectable);
            scene.addItem(curve);
        }
        items = scene.items().size();
    }
    state.counters["items"] = double(items);
}
BENCHMARK(BM_BareItems)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);

void BM_SceneDragAll(benchmark::State &state)
{
    ostrel::tessan::PipelineScene scene;
    scene.loadPipeline(bigPipeline());
    ostrel::bench::runSceneDragAll(state, scene, scene.nodeItems());
}
BENCHMARK(BM_SceneDragAll)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_BareDragAll(benchmark::State &state)
{
    ostrel::bench::BareGraph graph{kNodes, {}, 160, 82, 55, placeOf};
    for (int i = 0; i < kLinks; ++i)
        graph.links.append({i % (kNodes - 1), i % (kNodes - 1) + 1});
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
