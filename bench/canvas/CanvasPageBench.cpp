// The designer's canvas page in one QtWebEngine run, beside a bare page:
// - render: "screenSelected" of a 2,000-component view until the page has drawn and laid it out,
//   beside a bare page told over its own web channel to build 2,000 positioned divs (target <= 3x);
// - drag step: one mouse move of a drag on the canvas, beside moving one div of the bare page,
//   both laid out (target <= 3x);
// - select all: Ctrl+A over the 2,000 components until the page has drawn every selection box,
//   beside the render above (target <= 1x: a selection is no dearer than drawing the view);
// - Preview: 200 bound labels fed 1,000 tag updates a second for 3 s; the counters say how many
//   frames showed them and whether every label ended on its last value.
// The view comes from the real gateway through the real bridge.
// Run under X: xvfb-run -a -s "-screen 0 1366x768x24" build/bench/bench_canvas_page
#include "bridge/TessanBridge.h"
#include "clients/GatewayFixture.h"
#include "support/BuildPaths.h"

#include "QtBenchRun.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <unistd.h>

using namespace ostrel::tessan;

namespace {

constexpr int kComponents = 2000;
constexpr int kBound = 200;

// The bare page's channel object: one signal asking it to build its divs.
class BareProbe : public QObject
{
    Q_OBJECT
signals:
    void build(int count);
};

const char *const kBarePage = R"(<!doctype html><html><head><script src="qwebchannel.js"></script></head>
<body style="margin:0"><div id="stage" style="position:relative;width:1920px;height:1080px"></div><script>
window.built = 0;
new QWebChannel(qt.webChannelTransport, function (channel) {
  channel.objects.bare.build.connect(function (count) {
    var stage = document.getElementById("stage");
    while (stage.firstChild) stage.removeChild(stage.firstChild);
    var f = document.createDocumentFragment();
    for (var i = 0; i < count; ++i) {
      var d = document.createElement("div");
      d.style.position = "absolute";
      d.style.left = (i % 40) * 48 + "px";
      d.style.top = Math.floor(i / 40) * 21 + "px";
      d.style.width = "46px";
      d.style.height = "19px";
      d.style.border = "1px solid #999";
      d.textContent = "Label " + i;
      f.appendChild(d);
    }
    stage.appendChild(f);
    window.built++;
  });
  window.ready = true;
});
window.moveOne = function (steps) {
  var d = document.getElementById("stage").children[0], t = performance.now();
  for (var i = 0; i < steps; ++i) { d.style.left = (i % 100) + "px"; d.getBoundingClientRect(); }
  return (performance.now() - t) / steps;
};
</script></body></html>)";

// A drag of the first component on the canvas page, step by step, each step laid out.
const char *const kCanvasDrag = R"((function (steps) {
  var el = document.querySelector('[data-id="c-0"]'), r = el.getBoundingClientRect();
  var x = r.left + 5, y = r.top + 5;
  el.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, clientX: x, clientY: y }));
  document.dispatchEvent(new MouseEvent("mousemove", { bubbles: true, clientX: x + 10, clientY: y }));
  var t = performance.now();
  for (var i = 0; i < steps; ++i) {
    document.dispatchEvent(new MouseEvent("mousemove", { bubbles: true, clientX: x + 10 + (i % 100), clientY: y }));
    el.getBoundingClientRect();
  }
  var per = (performance.now() - t) / steps;
  // Back where it started: the drop changes nothing, so nothing is written.
  document.dispatchEvent(new MouseEvent("mouseup", { bubbles: true, button: 0, clientX: x, clientY: y }));
  return per;
})(%1))";

// Ctrl+A on the canvas, timed until its selection boxes are laid out; Escape clears it again untimed.
const char *const kCanvasSelectAll = R"((function () {
  var t = performance.now();
  document.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, key: "a", ctrlKey: true }));
  document.getElementById("overlay").getBoundingClientRect();
  var ms = performance.now() - t;
  var boxes = document.querySelectorAll("#overlay .sel").length;
  document.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, key: "Escape" }));
  return [ms, boxes];
})())";

struct Setup {
    std::unique_ptr<test::GatewayFixture> gateway;
    std::unique_ptr<TessanBridge> bridge;
    std::unique_ptr<QWebEngineView> canvas;
    std::unique_ptr<QWebEngineView> bare;
    BareProbe probe;
    QTemporaryDir bareDir;
};

Setup *setup = nullptr;

void waitFor(const std::function<bool()> &done, const char *what)
{
    ostrel::bench::waitFor(done, what, [] {
        if (setup && setup->gateway)
            setup->gateway->stop();
    });
}

QVariant run(QWebEngineView *view, const QString &script)
{
    QVariant result;
    bool done = false;
    view->page()->runJavaScript(script, [&](const QVariant &v) {
        result = v;
        done = true;
    });
    waitFor([&] { return done; }, "a page script");
    return result;
}

QJsonObject plant()
{
    QJsonArray children;
    for (int i = 0; i < kComponents; ++i) {
        QJsonObject c{{"id", QStringLiteral("c-%1").arg(i)},
                      {"type", "label"},
                      {"x", (i % 40) * 48},
                      {"y", (i / 40) * 21},
                      {"width", 46},
                      {"height", 19},
                      {"props", QJsonObject{{"text", QStringLiteral("Label %1").arg(i)}}}};
        if (i < kBound)
            c.insert(QStringLiteral("bindings"),
                     QJsonObject{{"text", QJsonObject{{"type", "tag"}, {"path", QStringLiteral("[default]Bench/T%1").arg(i)}}}});
        children.append(c);
    }
    const QJsonObject root{{"id", "root"}, {"type", "coordinate"}, {"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080},
                           {"children", children}};
    return QJsonObject{{"name", "Plant"},
                       {"screens", QJsonArray{QJsonObject{{"name", "Big"}, {"root", root}},
                                              QJsonObject{{"name", "Small"},
                                                          {"root", QJsonObject{{"id", "r2"}, {"type", "coordinate"},
                                                                               {"width", 100}, {"height", 100},
                                                                               {"children", QJsonArray()}}}}}}};
}

int draws() { return run(setup->canvas.get(), QStringLiteral("ostrelCanvas.draws() + (document.body.offsetHeight ? 0 : 0)")).toInt(); }

void selectScreen(const QString &name)
{
    const int before = draws();
    setup->bridge->postMessage(QStringLiteral("screenSelected"), {{QStringLiteral("name"), name}});
    waitFor([&] { return draws() > before; }, "the canvas to draw");
}

void BM_BarePageBuilds2000Divs(benchmark::State &state)
{
    for (auto _ : state) {
        const int before = run(setup->bare.get(), QStringLiteral("window.built")).toInt();
        emit setup->probe.build(kComponents);
        waitFor([&] { return run(setup->bare.get(), QStringLiteral("window.built + (document.body.offsetHeight ? 0 : 0)")).toInt() > before; },
                "the bare page");
    }
}
BENCHMARK(BM_BarePageBuilds2000Divs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_CanvasRendersAfterScreenSelected(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        selectScreen(QStringLiteral("Small"));
        state.ResumeTiming();
        selectScreen(QStringLiteral("Big"));
    }
    state.counters["components"] = run(setup->canvas.get(), QStringLiteral("ostrelCanvas.componentCount()")).toInt();
}
BENCHMARK(BM_CanvasRendersAfterScreenSelected)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_BarePageMovesOneDiv(benchmark::State &state)
{
    double ms = 0;
    for (auto _ : state) {
        ms = run(setup->bare.get(), QStringLiteral("moveOne(200)")).toDouble();
        state.SetIterationTime(ms / 1000.0);
    }
}
BENCHMARK(BM_BarePageMovesOneDiv)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(20);

void BM_CanvasDragStep(benchmark::State &state)
{
    for (auto _ : state) {
        const double ms = run(setup->canvas.get(), QString::fromLatin1(kCanvasDrag).arg(200)).toDouble();
        state.SetIterationTime(ms / 1000.0);
    }
}
BENCHMARK(BM_CanvasDragStep)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(20);

void BM_CanvasSelectsAll(benchmark::State &state)
{
    int boxes = 0;
    for (auto _ : state) {
        const QVariantList result = run(setup->canvas.get(), QString::fromLatin1(kCanvasSelectAll)).toList();
        state.SetIterationTime(result.value(0).toDouble() / 1000.0);
        boxes = result.value(1).toInt();
    }
    state.counters["selected"] = boxes;
}
BENCHMARK(BM_CanvasSelectsAll)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_PreviewKeepsUpWith1000UpdatesPerSecond(benchmark::State &state)
{
    setup->bridge->postMessage(QStringLiteral("setPlayMode"), {{QStringLiteral("active"), true}});
    waitFor([] { return run(setup->canvas.get(), QStringLiteral("document.getElementById('stage').className")).toString() == QLatin1String("play"); },
            "Preview");
    for (auto _ : state) {
        const int framesBefore = run(setup->canvas.get(), QStringLiteral("ostrelCanvas.frames()")).toInt();
        QElapsedTimer clock;
        clock.start();
        qint64 sent = 0;
        while (clock.elapsed() < 3000) {
            // Catch up with 1,000 a second, whatever the event loop's own pace.
            const qint64 due = clock.elapsed();
            for (; sent < due; ++sent) {
                const int i = int(sent % kBound);
                setup->bridge->postMessage(QStringLiteral("tagUpdate"),
                                           {{QStringLiteral("id"), QStringLiteral("c-%1|text").arg(i)},
                                            {QStringLiteral("path"), QStringLiteral("[default]Bench/T%1").arg(i)},
                                            {QStringLiteral("value"), double(sent)},
                                            {QStringLiteral("quality"), QStringLiteral("Good")}});
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        // Every label shows the last value it was sent.
        const QString check = QStringLiteral(
            "(function(){var ok=0;for(var i=0;i<%1;++i){var last=%2-1-((%2-1-i)%%3);"
            "var e=document.querySelector('[data-id=\"c-'+i+'\"] .osr-text');if(e&&e.textContent===String(last))ok++;}return ok;})()")
                                  .arg(kBound)
                                  .arg(sent)
                                  .arg(kBound);
        int shown = 0;
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 5000 && (shown = run(setup->canvas.get(), check).toInt()) < kBound)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double seconds = clock.elapsed() / 1000.0;
        state.counters["updates_per_s"] = double(sent) / seconds;
        state.counters["frames_per_s"] =
            (run(setup->canvas.get(), QStringLiteral("ostrelCanvas.frames()")).toInt() - framesBefore) / seconds;
        state.counters["labels_on_last_value"] = shown;
        state.counters["settle_ms"] = double(settle.elapsed());
    }
    setup->bridge->postMessage(QStringLiteral("setPlayMode"), {{QStringLiteral("active"), false}});
}
BENCHMARK(BM_PreviewKeepsUpWith1000UpdatesPerSecond)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

bool prepare(Setup &s)
{
    s.gateway = std::make_unique<test::GatewayFixture>();
    if (!s.gateway->start())
        return false;
    if (s.gateway->call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"), plant()).status / 100 != 2)
        return false;
    s.bridge = std::make_unique<TessanBridge>();
    s.bridge->configureGateway(s.gateway->baseUrl(), s.gateway->token(), QStringLiteral("Plant"));
    bool fetched = false;
    QObject::connect(s.bridge.get(), &TessanBridge::projectScreensFetched, [&fetched] { fetched = true; });
    s.bridge->reloadProjectScreens();
    waitFor([&] { return fetched; }, "the fetch");

    s.canvas = std::make_unique<QWebEngineView>();
    auto *channel = new QWebChannel(s.canvas->page());
    channel->registerObject(QStringLiteral("tessanBridge"), s.bridge.get());
    s.canvas->page()->setWebChannel(channel);
    s.canvas->resize(1366, 768);
    s.canvas->show();
    s.canvas->load(QUrl::fromLocalFile(QString::fromStdString(ostrel::test::sourceDir()) +
                                       QStringLiteral("/web/designer/dist/index.html")));
    waitFor([&] { return run(s.canvas.get(), QStringLiteral("typeof ostrelCanvas === 'object' && ostrelCanvas.draws() === 0")).toBool(); },
            "the canvas page");
    selectScreen(QStringLiteral("Big"));

    QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QFile copy(s.bareDir.filePath(QStringLiteral("qwebchannel.js")));
    QFile html(s.bareDir.filePath(QStringLiteral("index.html")));
    if (!library.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly) || !html.open(QIODevice::WriteOnly))
        return false;
    copy.write(library.readAll());
    copy.close();
    html.write(kBarePage);
    html.close();
    s.bare = std::make_unique<QWebEngineView>();
    auto *bareChannel = new QWebChannel(s.bare->page());
    bareChannel->registerObject(QStringLiteral("bare"), &s.probe);
    s.bare->page()->setWebChannel(bareChannel);
    s.bare->resize(1366, 768);
    s.bare->show();
    s.bare->load(QUrl::fromLocalFile(s.bareDir.filePath(QStringLiteral("index.html"))));
    waitFor([&] { return run(s.bare.get(), QStringLiteral("window.ready === true")).toBool(); }, "the bare page");
    emit s.probe.build(kComponents);
    waitFor([&] { return run(s.bare.get(), QStringLiteral("window.built")).toInt() > 0; }, "the bare page's divs");
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        QDir().mkpath(home.filePath(QString::fromLatin1(name)));
        qputenv(name, home.filePath(QString::fromLatin1(name)).toLocal8Bit());
    }
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication application(argc, argv);
    Setup state;
    setup = &state;
    if (!prepare(state)) {
        std::fprintf(stderr, "bench setup failed\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "CanvasPageBench.moc"
