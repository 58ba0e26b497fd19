// The report layout canvas moving one shape against bare Qt, in one run (offscreen, the
// designer's style):
// - canvas: ReportLayoutCanvas showing a report of 10 bands with 100 shapes each (labels,
//   rectangles, lines and ellipses in turn); each iteration pushes one MoveShapeCommand
//   on an undo stack with the notice the canvas gives its own moves (the moved item
//   follows its record and the scene repaints what changed), then lets the view paint;
// - bare: a QGraphicsView on a QGraphicsScene of 1,000 rectangle items, moving one item a
//   point each iteration and letting the view paint.
// Both views paint in full and make one move before the moves are timed: the first change
// after a view shows repaints what was placed before it (for the canvas, the whole page). Besides the mean, each reports
// the median move ("median_us"): on a shared host a few moves wait for the processor.
// Target: canvas <= 5x bare per move.
// Run: build/bench/bench_report_layout
#include "model/ReportDefinition.h"
#include "model/ReportLayoutCommands.h"
#include "reports/ReportLayoutCanvas.h"
#include "reports/ReportPageItem.h"

#include "StyledWidgetRun.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QJsonObject>
#include <QUndoStack>

#include <benchmark/benchmark.h>

#include <functional>

namespace {

constexpr int kBands = 10;
constexpr int kShapesPerBand = 100;

// Shows the view and lets it paint in full, so the first move is not timed with the first picture.
void showPainted(QGraphicsView &view)
{
    view.show();
    ostrel::bench::untilPaintedAndQuiet(view.viewport(), 30000);
}

// One move before the timed ones, then each timed apart as well, for the median.
void timeMoves(benchmark::State &state, const std::function<void()> &move)
{
    move();
    QList<double> times;
    QElapsedTimer clock;
    for (auto _ : state) {
        clock.start();
        move();
        times << double(clock.nsecsElapsed()) / 1000.0;
    }
    if (!times.isEmpty())
        state.counters["median_us"] = ostrel::bench::median(times);
}

ostrel::tessan::ReportData benchReport()
{
    static const char *const kinds[] = {"label", "rectangle", "line", "ellipse"};
    ostrel::tessan::ReportData report;
    report.id = QStringLiteral("bench");
    report.name = QStringLiteral("bench");
    report.pageSize = QStringLiteral("tabloid");
    report.layout = ostrel::tessan::defaultReportLayout();
    report.layout.bands.clear();
    for (int b = 0; b < kBands; ++b) {
        ostrel::tessan::ReportBand band;
        band.id = QStringLiteral("band-%1").arg(b);
        band.type = b == 0 ? QStringLiteral("pageHeader") : QStringLiteral("detail");
        band.height = 100;
        for (int s = 0; s < kShapesPerBand; ++s) {
            ostrel::tessan::ReportShape shape;
            shape.id = QStringLiteral("s-%1-%2").arg(b).arg(s);
            shape.type = QString::fromLatin1(kinds[s % 4]);
            shape.x = 10 + (s % 20) * 36;
            shape.y = 5 + (s / 20) * 18;
            shape.width = 30;
            shape.height = 14;
            if (shape.type == QLatin1String("label"))
                shape.properties.insert(QStringLiteral("text"), QStringLiteral("Value %1").arg(s));
            band.shapes << shape;
        }
        report.layout.bands << band;
    }
    return report;
}

void BM_CanvasMoveShape(benchmark::State &state)
{
    ostrel::tessan::ReportData report = benchReport();
    QUndoStack stack;
    ostrel::tessan::ReportLayoutCanvas canvas;
    canvas.resize(1200, 900);
    canvas.setUndoStack(&stack);
    canvas.setReport(&report);
    showPainted(canvas);
    const ostrel::tessan::ReportLayoutResolver resolver = canvas.layoutResolver();
    const QString band = QStringLiteral("band-5");
    const QString shape = QStringLiteral("s-5-50");
    const auto notify = canvas.shapeRefresh(band, shape);
    QDateTime at = QDateTime::currentDateTime();
    double x = report.layout.bands.at(5).shapes.at(50).x;
    const double y = report.layout.bands.at(5).shapes.at(50).y;
    const auto move = [&] {
        // Steps far apart in time, so none merges with the one before.
        at = at.addSecs(1);
        stack.push(new ostrel::tessan::MoveShapeCommand(resolver, band, shape, x, y, x + 1, y, notify, at));
        x += 1;
        QCoreApplication::processEvents();
    };
    timeMoves(state, move);
    canvas.setReport(nullptr);
}
BENCHMARK(BM_CanvasMoveShape)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(300);

void BM_BareSceneMoveItem(benchmark::State &state)
{
    QGraphicsScene scene(0, 0, 800, 1100);
    QGraphicsView view(&scene);
    view.resize(1200, 900);
    QGraphicsRectItem *moved = nullptr;
    for (int b = 0; b < kBands; ++b)
        for (int s = 0; s < kShapesPerBand; ++s) {
            auto *item = scene.addRect(0, 0, 30, 14);
            item->setPos(10 + (s % 20) * 36, b * 100 + 5 + (s / 20) * 18);
            if (b == 5 && s == 50)
                moved = item;
        }
    showPainted(view);
    const auto move = [moved] {
        moved->moveBy(1, 0);
        QCoreApplication::processEvents();
    };
    timeMoves(state, move);
}
BENCHMARK(BM_BareSceneMoveItem)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(300);

} // namespace

int main(int argc, char **argv)
{
    return ostrel::bench::runStyledWidgetBenchmarks(argc, argv);
}
