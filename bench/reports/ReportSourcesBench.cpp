// The report editor loading a report's data sources against bare Qt, in one run (offscreen,
// the designer's style):
// - editor: a ReportEditorWidget on its Data sources tab, handed a module whose one report
//   has N data sources (tag, query, expression, named query, tag history and script rows in
//   turn); each round hands it the other of two such modules and lets the table paint;
// - bare: a QTableWidget of the same N rows, three text cells each, filled afresh each round
//   and painted the same way.
// N is 1,000 and 5,000. Besides the mean, each reports its median round ("median_ms") and the
// widgets the table holds after the last round ("widgets").
// Target: the editor's load of 5,000 sources at most twice its load of 1,000, as the bare
// table's grows (what it makes follows the rows on screen, not the rows there are).
// Run: build/bench/bench_report_sources
#include "model/ReportDefinition.h"
#include "reports/ReportEditorWidget.h"

#include "StyledWidgetRun.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTabWidget>
#include <QTableWidget>

#include <benchmark/benchmark.h>

#include <functional>

namespace {

// Rounds of each case; OSTREL_BENCH_ROUNDS sets another count (one round of the old editor's
// 5,000 rows took minutes).
int rounds()
{
    bool ok = false;
    const int wanted = qEnvironmentVariableIntValue("OSTREL_BENCH_ROUNDS", &ok);
    return ok && wanted > 0 ? wanted : 5;
}

ostrel::tessan::ReportConfig sourcesModule(int count, int salt)
{
    static const char *const kinds[] = {"tag", "query", "expression", "namedQuery", "tagHistory", "script"};
    ostrel::tessan::ReportData report;
    report.id = QStringLiteral("bench");
    report.name = QStringLiteral("bench");
    report.layout = ostrel::tessan::defaultReportLayout();
    for (int i = 0; i < count; ++i) {
        ostrel::tessan::ReportDataSource source;
        source.id = QStringLiteral("ds-%1").arg(i);
        source.name = QStringLiteral("source%1_%2").arg(i).arg(salt);
        source.type = QString::fromLatin1(kinds[i % 6]);
        switch (i % 6) {
        case 0:
            source.definition = QStringLiteral("[DEFAULT]Line%1/Speed").arg(i);
            break;
        case 1:
            source.definition = QStringLiteral("SELECT * FROM runs WHERE line = %1").arg(i);
            break;
        case 2:
            source.definition = QStringLiteral("={ds.source%1_%2.v} * 2").arg(i - 2).arg(salt);
            break;
        case 3:
            source.definition = QStringLiteral("Levels");
            break;
        case 4:
            source.definition = QStringLiteral(R"({"aggregate":"avg","interval":"1h","tags":["[DEFAULT]Tank%1/Level"]})").arg(i);
            break;
        default:
            source.definition = QStringLiteral("shiftTotals");
        }
        report.dataSources << source;
    }
    ostrel::tessan::ReportConfig module;
    module.reports << report;
    return module;
}

// Lets the old rows go and the widget lay out and paint until it is quiet.
void settle(QWidget *viewport)
{
    // What the event loop would delete on its way: the old rows' widgets.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents();
    ostrel::bench::untilPaintedAndQuiet(viewport, 60000);
}

void timeRounds(benchmark::State &state, const std::function<void(int)> &round)
{
    QList<double> times;
    QElapsedTimer clock;
    int index = 0;
    for (auto _ : state) {
        clock.start();
        round(index++);
        times << double(clock.nsecsElapsed()) / 1e6;
    }
    state.counters["median_ms"] = ostrel::bench::median(times);
}

void BM_EditorLoadsDataSources(benchmark::State &state)
{
    const int count = int(state.range(0));
    const ostrel::tessan::ReportConfig modules[2] = {sourcesModule(count, 0), sourcesModule(count, 1)};
    ostrel::tessan::ReportEditorWidget editor;
    editor.setNamedQueries({QVariantMap{{QStringLiteral("name"), QStringLiteral("Levels")}}});
    editor.resize(1100, 800);
    editor.show();
    auto *tabs = editor.findChild<QTabWidget *>(QStringLiteral("reportTabs"));
    auto *table = editor.findChild<QTableWidget *>(QStringLiteral("dataSourcesTable"));
    editor.setModule(sourcesModule(1, 2));
    tabs->setCurrentIndex(3);
    settle(table->viewport());
    timeRounds(state, [&](int round) {
        editor.setModule(modules[round % 2]);
        settle(table->viewport());
    });
    if (table->rowCount() != count)
        state.SkipWithError("the table does not hold every source");
    state.counters["widgets"] = double(table->findChildren<QWidget *>().size());
}

void BM_BareTableLoads(benchmark::State &state)
{
    const int count = int(state.range(0));
    const ostrel::tessan::ReportConfig modules[2] = {sourcesModule(count, 0), sourcesModule(count, 1)};
    QTableWidget table(0, 3);
    table.setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("Definition")});
    table.horizontalHeader()->setStretchLastSection(true);
    table.resize(1100, 800);
    table.show();
    settle(table.viewport());
    timeRounds(state, [&](int round) {
        const QList<ostrel::tessan::ReportDataSource> &sources = modules[round % 2].reports.at(0).dataSources;
        table.setRowCount(0);
        table.setRowCount(int(sources.size()));
        for (int row = 0; row < sources.size(); ++row) {
            table.setItem(row, 0, new QTableWidgetItem(sources.at(row).name));
            table.setItem(row, 1, new QTableWidgetItem(sources.at(row).type));
            table.setItem(row, 2, new QTableWidgetItem(sources.at(row).definition));
        }
        settle(table.viewport());
    });
    state.counters["widgets"] = double(table.findChildren<QWidget *>().size());
}

} // namespace

int main(int argc, char **argv)
{
    for (const auto &[name, run] : {std::pair{"BM_EditorLoadsDataSources", &BM_EditorLoadsDataSources},
                                    std::pair{"BM_BareTableLoads", &BM_BareTableLoads}})
        benchmark::RegisterBenchmark(name, run)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(rounds());
    return ostrel::bench::runStyledWidgetBenchmarks(argc, argv);
}
