// Arrow presses on every picked shape of a report layout, against a bare pass, in one run
// (offscreen, the designer's style):
// - nudge: the report editor with 5,000 shapes on its detail band, all picked, one arrow
//   press each iteration (right, then left), as one undo step on the editor's stack;
// - bare: the same picked items each moved by a point and its record written, in one pass.
// Target: nudge <= 20x bare per press: each press also writes the whole report out once, to
// commit it; what it costs for the shapes themselves grows with their number, not its square.
// Run: build/bench/bench_tessan_reports
#include "reports/ReportEditorWidget.h"
#include "reports/ReportLayoutCanvas.h"
#include "reports/ReportShapeItem.h"

#include "model/ReportDefinition.h"

#include "StyledWidgetRun.h"

#include <QGraphicsScene>
#include <QUndoStack>

#include <benchmark/benchmark.h>

namespace {

constexpr int kShapes = 5000;

ostrel::tessan::ReportData largeReport()
{
    ostrel::tessan::ReportData report;
    report.id = QStringLiteral("r1");
    report.name = QStringLiteral("large");
    report.layout = ostrel::tessan::defaultReportLayout();
    for (int i = 0; i < kShapes; ++i) {
        ostrel::tessan::ReportShape shape;
        shape.id = QStringLiteral("s%1").arg(i);
        shape.type = QStringLiteral("rectangle");
        shape.x = 40 + (i % 50) * 10;
        shape.y = (i / 50) % 400;
        shape.width = 8;
        shape.height = 4;
        report.layout.bands[1].shapes.append(shape);
    }
    return report;
}

struct PickedLayout {
    QUndoStack stack;
    ostrel::tessan::ReportEditorWidget editor;
    ostrel::tessan::ReportLayoutCanvas *canvas = editor.layoutCanvas();

    PickedLayout()
    {
        editor.resize(1100, 900);
        editor.setUndoStack(&stack);
        editor.show();
        ostrel::tessan::ReportConfig module;
        module.reports = {largeReport()};
        editor.setModule(module);
        canvas->selectAllShapes();
    }
};

void BM_NudgeAllPicked(benchmark::State &state)
{
    PickedLayout layout;
    double dx = 1;
    for (auto _ : state) {
        layout.canvas->nudgeSelectedShapes(dx, 0);
        dx = -dx;
    }
}
BENCHMARK(BM_NudgeAllPicked)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_BareMoveAllPicked(benchmark::State &state)
{
    PickedLayout layout;
    const QList<QGraphicsItem *> picked = layout.canvas->scene()->selectedItems();
    double dx = 1;
    for (auto _ : state) {
        for (QGraphicsItem *item : picked)
            if (auto *shape = dynamic_cast<ostrel::tessan::ReportShapeItem *>(item))
                if (ostrel::tessan::ReportShape *record = shape->shapeData()) {
                    record->x += dx;
                    shape->syncFromShape();
                }
        dx = -dx;
    }
}
BENCHMARK(BM_BareMoveAllPicked)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    return ostrel::bench::runStyledWidgetBenchmarks(argc, argv);
}
