// Process start to the first painted frame: the designer's gateway grid
// ("[TessanHomeDialog] Gateway grid painted") against a bare one-window Qt
// program ("first paint"), both offscreen, in the same run.
// Run: build/bench/bench_tessan_startup  (target: designer <= 3x the bare program)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QString besideMe(const char *name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name);
}

// Milliseconds from start to the marker line; -1 when it never came.
double startToMarker(const QString &program, const QByteArray &marker, const QString &home)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer t;
    t.start();
    p.start(program, {});
    QByteArray out;
    double ms = -1;
    while (t.elapsed() < 30000 && p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(5);
        out += p.readAll();
        if (out.contains(marker)) {
            ms = t.nsecsElapsed() / 1e6;
            break;
        }
    }
    p.kill();
    p.waitForFinished(5000);
    return ms;
}

void run(benchmark::State &state, const QString &program, const QByteArray &marker)
{
    QTemporaryDir home;
    for (auto _ : state) {
        const double ms = startToMarker(program, marker, home.path());
        if (ms < 0) {
            state.SkipWithError("marker never appeared");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
    }
}

void BM_BareQtWindowFirstPaint(benchmark::State &state)
{
    run(state, besideMe("bench_tessan_bare_window"), "first paint");
}

void BM_TessanStartScreenFirstPaint(benchmark::State &state)
{
    run(state, QCoreApplication::applicationDirPath() + QStringLiteral("/../tessan/ostrel_tessan"),
        "[TessanHomeDialog] Gateway grid painted");
}

BENCHMARK(BM_BareQtWindowFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_TessanStartScreenFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
