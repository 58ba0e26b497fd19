// A tag path rewritten in a text holding it a million times (8 MB, as a script or expression
// naming one tag over and over), beside QString::replace of the same occurrences in the same run
// (no check of what stands around them).
// Run: build/bench/bench_tessan_tag_path_rewrite
#include "bridge/ReferenceRewriting.h"

#include <QString>

#include <benchmark/benchmark.h>

using namespace ostrel::tessan;

namespace {

constexpr int kTimes = 1000000;

const QString &text()
{
    static const QString held = QStringLiteral("{[D]a/b}").repeated(kTimes);
    return held;
}

void BM_BareReplaceOfEveryOccurrence(benchmark::State &state)
{
    qsizetype size = 0;
    for (auto _ : state) {
        QString copy = text();
        copy.replace(QStringLiteral("[D]a/b"), QStringLiteral("[D]cc/dd"));
        size = copy.size();
    }
    state.counters["chars"] = double(size);
}
BENCHMARK(BM_BareReplaceOfEveryOccurrence)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_TagPathRewrite(benchmark::State &state)
{
    int count = 0;
    for (auto _ : state) {
        QString copy = text();
        count = replaceTagPathInText(copy, QStringLiteral("[D]a/b"), QStringLiteral("[D]cc/dd"), true);
    }
    state.counters["replaced"] = double(count);
}
BENCHMARK(BM_TagPathRewrite)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
