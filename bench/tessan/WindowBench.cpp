// The designer's main window against bare Qt, in one run:
// - cold start: process start to the window's first painted frame, shown once Plant is fetched
//   from the real gateway and the stand-in canvas page is loaded and ready, beside a bare program
//   loading the same page in a QWebEngineView with a QWebChannel to its "ready" (target: window
//   <= 2x bare); and to "[TessanMainWindow] Loading complete", the coordinator's 400 ms later;
// - theme switch: Day <-> Night on the whole window, beside setStyleSheet of the resolved
//   sheet on the same window (target: <= 3x).
// Run under X: xvfb-run -s "-screen 0 1366x768x24" build/bench/bench_tessan_window
#include "app/TessanMainWindow.h"
#include "clients/GatewayFixture.h"
#include "support/BuildPaths.h"

#include "ostrel/style/OstrelStyle.h"
#include "ostrel/theme/OstrelTheme.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <memory>
#include <unistd.h>

using namespace ostrel::tessan;

namespace {

ostrel::tessan::test::GatewayFixture *gateway = nullptr;
QString token;
QTemporaryDir *pageDir = nullptr;
QTemporaryDir *home = nullptr;

QString besideMe(const char *name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name);
}

QString pagePath()
{
    return pageDir->filePath(QStringLiteral("index.html"));
}

bool setUp()
{
    pageDir = new QTemporaryDir;
    home = new QTemporaryDir;
    QFile::copy(QString::fromStdString(ostrel::test::sourceDir()) + QStringLiteral("/tessan/tests/window/page/index.html"),
                pagePath());
    QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QFile copy(pageDir->filePath(QStringLiteral("qwebchannel.js")));
    if (!channel.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly))
        return false;
    copy.write(channel.readAll());
    copy.close();
    gateway = new ostrel::tessan::test::GatewayFixture;
    if (!gateway->start())
        return false;
    const QJsonObject root{{"id", "root"}, {"type", "coordinate"}, {"width", 1280}, {"height", 800}, {"children", QJsonArray()}};
    const QJsonObject plant{{"name", "Plant"},
                            {"screens", QJsonArray{QJsonObject{{"name", "Main"}, {"root", root}},
                                                   QJsonObject{{"name", "Pumps"}, {"root", root}}}}};
    if (gateway->call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"), plant).status != 200)
        return false;
    token = gateway->token();
    return true;
}

// Milliseconds from start to the marker; -1 when it never came.
double startToMarker(const QString &program, const QStringList &arguments, const QByteArray &marker)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home->filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home->filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("OSTREL_KESTOR_BASE_URL"), gateway->baseUrl());
    env.insert(QStringLiteral("OSTREL_KESTOR_TOKEN"), token);
    env.insert(QStringLiteral("OSTREL_TESSAN_DESIGNER_URL"), pagePath());
    if (geteuid() == 0)
        env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer t;
    t.start();
    p.start(program, arguments);
    QByteArray out;
    double ms = -1;
    while (t.elapsed() < 60000 && p.state() != QProcess::NotRunning) {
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

void runColdStart(benchmark::State &state, const QString &program, const QStringList &arguments, const QByteArray &marker)
{
    for (auto _ : state) {
        const double ms = startToMarker(program, arguments, marker);
        if (ms < 0) {
            state.SkipWithError("marker never appeared");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
    }
}

void BM_BareCanvasPageToReady(benchmark::State &state)
{
    runColdStart(state, besideMe("bench_tessan_bare_canvas"), {pagePath()}, "ready");
}
BENCHMARK(BM_BareCanvasPageToReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The window shown when its canvas is ready, to its first painted frame: what the bare program
// shows at its "ready".
void BM_MainWindowColdStartToFirstFrame(benchmark::State &state)
{
    runColdStart(state, QCoreApplication::applicationDirPath() + QStringLiteral("/../tessan/tests/window/tessan_window_host"),
                 {QStringLiteral("Plant")}, "[WindowHost] First frame");
}
BENCHMARK(BM_MainWindowColdStartToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Loading complete comes the coordinator's fixed 400 ms after the canvas is ready.
void BM_MainWindowColdStartToLoadingComplete(benchmark::State &state)
{
    runColdStart(state, QCoreApplication::applicationDirPath() + QStringLiteral("/../tessan/tests/window/tessan_window_host"),
                 {QStringLiteral("Plant")}, "[TessanMainWindow] Loading complete");
}
BENCHMARK(BM_MainWindowColdStartToLoadingComplete)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// One window for the two theme benchmarks, loaded once, deleted before the application.
std::unique_ptr<TessanMainWindow> benchWindow;

TessanMainWindow *themedWindow()
{
    if (!benchWindow) {
        benchWindow.reset([] {
        qputenv("OSTREL_TESSAN_DESIGNER_URL", pagePath().toLocal8Bit());
        auto *w = new TessanMainWindow(token, KestorConnection{QStringLiteral("bench"), QStringLiteral("bench"),
                                                               gateway->baseUrl(), QStringLiteral("Plant")},
                                       QStringLiteral("Plant"), QString());
        QSignalSpy complete(w, &TessanMainWindow::loadingComplete);
        w->resize(1366, 768);
        w->show();
        complete.wait(60000);
        w->openScreen(QStringLiteral("Main"));
        QCoreApplication::processEvents();
        return w;
    }());
    }
    return benchWindow.get();
}

void BM_BareStyleSheetOnWindow(benchmark::State &state)
{
    TessanMainWindow *window = themedWindow();
    setTheme(OstrelTheme::Night);
    const QString night = qApp->styleSheet();
    setTheme(OstrelTheme::Daylight);
    const QString day = qApp->styleSheet();
    bool dark = false;
    for (auto _ : state) {
        dark = !dark;
        window->setStyleSheet(dark ? night : day);
        QCoreApplication::processEvents();
    }
    window->setStyleSheet(QString());
}
BENCHMARK(BM_BareStyleSheetOnWindow)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ThemeSwitchOnWindow(benchmark::State &state)
{
    themedWindow();
    bool dark = false;
    for (auto _ : state) {
        dark = !dark;
        setTheme(dark ? OstrelTheme::Night : OstrelTheme::Daylight);
        QCoreApplication::processEvents();
    }
    setTheme(OstrelTheme::Daylight);
}
BENCHMARK(BM_ThemeSwitchOnWindow)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Ostrel"));
    QApplication::setApplicationName(QStringLiteral("Ostrel Tessan"));
    OstrelStyle::apply(app);
    if (!setUp()) {
        std::fprintf(stderr, "could not start the gateway or write the page\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    benchWindow.reset();
    delete gateway;
    delete pageDir;
    delete home;
    return 0;
}
