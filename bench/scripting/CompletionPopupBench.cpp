// Typing "ostrel." in the script editor over a scripting catalogue of 70,000 members under
// one module (what the 4 MB catalogue reply can hold), beside a catalogue of 1,000 (as many
// rows as the popup shows). Each round builds the candidates and shows the popup; only the
// dedupe and the sort should grow with the catalogue. Target: within 5x the baseline.
// Run: build/bench/bench_tessan_completion
#include "scripting/CodeCompleter.h"
#include "QtBenchRun.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QPlainTextEdit>
#include <QTest>

#include <benchmark/benchmark.h>

using ostrel::tessan::CodeCompleter;
using ostrel::tessan::completion::ApiEntry;

namespace {

QList<ApiEntry> catalogue(qsizetype members)
{
    QList<ApiEntry> api;
    api.reserve(members);
    // Out of order, as a gateway may list them, so the sort has work to do.
    for (qsizetype i = members - 1; i >= 0; --i)
        api.append({QStringLiteral("ostrel.member_%1").arg(i, 6, 10, QLatin1Char('0')), QStringLiteral("function"),
                    QStringLiteral("member_%1(path, value, timeout=5)").arg(i), QString()});
    return api;
}

void BM_CompletionPopup(benchmark::State &state)
{
    QPlainTextEdit editor;
    CodeCompleter completer(&editor);
    completer.setApiEntries(catalogue(state.range(0)));
    editor.show();
    editor.activateWindow();
    editor.setFocus();
    if (!QTest::qWaitForWindowActive(&editor, 30000)) {
        state.SkipWithError("the editor never became active");
        return;
    }
    QAbstractItemView *popup = completer.completer()->popup();
    for (auto _ : state) {
        state.PauseTiming();
        editor.clear();
        state.ResumeTiming();
        editor.insertPlainText(QStringLiteral("ostrel."));
    }
    if (!popup->isVisible())
        state.SkipWithError("the popup did not show");
    state.counters["rows"] = double(popup->model()->rowCount());
}
BENCHMARK(BM_CompletionPopup)->Arg(1000)->Arg(70000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    const ostrel::bench::OffscreenRun run;
    QApplication app(argc, argv);
    return ostrel::bench::runBenchmarks(argc, argv);
}
