// One screen edit of a 300-screen, 50,000-component project through the canvas
// bridge until the page has the new model, beside the least any such delivery
// costs: the same project parsed to a variant map and echoed over a bare web
// channel. Both in one run, against the real gateway that serves the project.
// Run under X: xvfb-run -a build/bench/bench_tessan_bridge_upsert
#include "bridge/TessanBridge.h"
#include "clients/GatewayFixture.h"

#include "QtBenchRun.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

using namespace ostrel::tessan;

namespace {

// Sends models from C++ to a page in a web view and times how long each takes to arrive. prepare()
// starts the gateway, fetches the project into the bridge, prepares one edited copy per screen and
// loads a page connected to three channel objects: the bridge, Echo and Probe. Both benchmarks
// then note Probe's counter, send a model and process events until the page has called back. The
// page reports in the same way for both senders, so the way back costs the two the same.
constexpr int kScreens = 300;
constexpr int kComponents = 50000;

// The page's side: tells the host when a model arrived.
class Probe : public QObject
{
    Q_OBJECT
public:
    // A running count rather than a flag: each iteration compares it with the value it read before
    // sending, so nothing has to be reset in between.
    int received = 0;
    bool ready = false;
public slots:
    // Called from the page's script. The web channel offers public slots to the page, so these
    // have to stay public and keep the names the script uses.
    void modelArrived() { ++received; }
    void pageReady() { ready = true; }
};

// The bare channel object of the baseline: one signal carrying the model.
class Echo : public QObject
{
    Q_OBJECT
signals:
    void modelChanged(const QVariantMap &model);
};

// Models without screens are not reported, so an empty one cannot end a wait early. pageReady
// comes after both connections are made, so a model sent once the host has seen it finds the page
// listening.
const char *const kPage = R"(<!doctype html><html><head><script src="qwebchannel.js"></script></head><body><script>
new QWebChannel(qt.webChannelTransport, function (channel) {
  var probe = channel.objects.probe;
  channel.objects.tessanBridge.hostEvent.connect(function (type, payload) {
    if (type === "screensModelChanged" && payload.screens.length) probe.modelArrived();
  });
  channel.objects.echo.modelChanged.connect(function (model) { if (model.screens.length) probe.modelArrived(); });
  probe.pageReady();
});
</script></body></html>)";

QJsonObject largeProject()
{
    QJsonArray screens;
    int made = 0;
    for (int s = 0; s < kScreens; ++s) {
        // Divides what is left by the screens that are left, so rounding never loses components:
        // the first 100 screens get 166, the other 200 get 167, 50000 in total.
        const int count = (kComponents - made) / (kScreens - s);
        QJsonArray children;
        for (int c = 0; c < count; ++c, ++made)
            children.append(QJsonObject{{"id", QStringLiteral("c-%1-%2").arg(s).arg(c)},
                                        {"type", "label"},
                                        {"x", (c % 20) * 40},
                                        {"y", (c / 20) * 24},
                                        {"width", 38},
                                        {"height", 22},
                                        {"props", QJsonObject{{"text", QStringLiteral("Tag %1").arg(c)},
                                                              {"value", QStringLiteral("{[default]Area%1/Tag%2}").arg(s).arg(c)}}},
                                        {"children", QJsonArray()}});
        screens.append(QJsonObject{{"name", QStringLiteral("Screen %1").arg(s)},
                                   {"root", QJsonObject{{"id", QStringLiteral("root-%1").arg(s)},
                                                        {"type", "coordinate"},
                                                        {"width", 1920},
                                                        {"height", 1080},
                                                        {"props", QJsonObject()},
                                                        {"children", children}}}});
    }
    return QJsonObject{{"projects", QJsonArray{QJsonObject{{"name", "Plant"}, {"screens", screens}}}}};
}

// Shared by both benchmarks through the global pointer. The view is declared after the bridge and
// so destroyed before it, which keeps the bridge alive as long as the page that is connected to
// it.
struct Setup {
    std::unique_ptr<test::GatewayFixture> gateway;
    std::unique_ptr<TessanBridge> bridge;
    std::unique_ptr<QWebEngineView> view;
    Probe probe;
    Echo echo;
    QTemporaryDir pageDir;
    QByteArray projectBytes;
    QList<QVariantMap> editedScreens;
};

Setup *setup = nullptr;

void waitFor(const std::function<bool()> &done, const char *what)
{
    ostrel::bench::waitFor(done, what, [] {
        if (setup && setup->gateway)
            setup->gateway->stop();
    });
}

void BM_ParseAndEchoOverBareChannel(benchmark::State &state)
{
    for (auto _ : state) {
        // Read before the model is sent, so that its arrival is certain to raise the count above
        // this value.
        const int before = setup->probe.received;
        const QVariantMap model = QJsonDocument::fromJson(setup->projectBytes).object().toVariantMap();
        emit setup->echo.modelChanged(model);
        waitFor([&] { return setup->probe.received > before; }, "the page");
    }
}
// Wall time is what counts here: the page runs in a web engine process of its own, whose work this
// process's CPU time would not show.
BENCHMARK(BM_ParseAndEchoOverBareChannel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_UpsertScreenUntilPageHasModel(benchmark::State &state)
{
    int next = 0;
    for (auto _ : state) {
        const int before = setup->probe.received;
        // The 20 iterations go through the first 20 of the 300 edited screens, so no screen is
        // sent a second time with content the bridge already has.
        setup->bridge->upsertScreen(setup->editedScreens.at(next++ % setup->editedScreens.size()));
        waitFor([&] { return setup->probe.received > before; }, "the page");
    }
}
BENCHMARK(BM_UpsertScreenUntilPageHasModel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

bool prepare(Setup &s)
{
    const QJsonObject project = largeProject();
    s.gateway = std::make_unique<test::GatewayFixture>(project);
    std::fprintf(stderr, "bench: starting the gateway\n");
    if (!s.gateway->start())
        return false;
    std::fprintf(stderr, "bench: fetching\n");
    // The one project object without the list around it, so that screens is at the top of the
    // parsed map, where the page's script looks for it.
    s.projectBytes = QJsonDocument(project.value("projects").toArray().at(0).toObject()).toJson(QJsonDocument::Compact);
    s.bridge = std::make_unique<TessanBridge>();
    s.bridge->configureGateway(s.gateway->baseUrl(), s.gateway->token(), QStringLiteral("Plant"));
    bool fetched = false;
    QObject::connect(s.bridge.get(), &TessanBridge::projectScreensFetched, [&fetched] { fetched = true; });
    s.bridge->reloadProjectScreens();
    QObject::connect(s.bridge.get(), &TessanBridge::projectScreensFetchFailed, [](const QString &error) {
        std::fprintf(stderr, "bench: fetch failed: %s\n", qPrintable(error));
        // std::exit does not destroy main()'s local objects, the Setup among them, so the gateway
        // has to be stopped by hand first.
        setup->gateway->stop();
        std::exit(1);
    });
    waitFor([&] { return fetched; }, "the fetch");
    std::fprintf(stderr, "bench: loading the page\n");
    for (const QVariant &screen : s.bridge->listScreens()) {
        QVariantMap edited = screen.toMap();
        // The change goes into a props member of the screen itself, which largeProject() does not
        // write. The root and its components stay as fetched.
        edited.insert(QStringLiteral("props"), QVariantMap{{"title", "edited"}});
        s.editedScreens.append(edited);
    }
    if (s.editedScreens.size() != kScreens)
        return false;

    // Qt WebChannel carries its script as a resource. The page loads it by a relative name, so a
    // copy has to lie beside index.html.
    QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QFile copy(s.pageDir.filePath(QStringLiteral("qwebchannel.js")));
    QFile html(s.pageDir.filePath(QStringLiteral("index.html")));
    if (!library.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly) || !html.open(QIODevice::WriteOnly))
        return false;
    copy.write(library.readAll());
    // Closing writes out what is still buffered; the page must find the complete file when it
    // loads.
    copy.close();
    html.write(kPage);
    html.close();
    s.view = std::make_unique<QWebEngineView>();
    // The page is the channel's parent and deletes it together with itself.
    auto *channel = new QWebChannel(s.view->page());
    // The three names are those the script looks up in channel.objects. They are registered before
    // the page loads, so its first exchange with the host already lists them.
    channel->registerObject(QStringLiteral("tessanBridge"), s.bridge.get());
    channel->registerObject(QStringLiteral("echo"), &s.echo);
    channel->registerObject(QStringLiteral("probe"), &s.probe);
    s.view->page()->setWebChannel(channel);
    s.view->resize(800, 600);
    s.view->show();
    s.view->load(QUrl::fromLocalFile(s.pageDir.filePath(QStringLiteral("index.html"))));
    waitFor([&] { return s.probe.ready; }, "the page to load");
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    // Set before the application is created, so that settings, data and cache go to a temporary
    // directory that is removed at the end, and a run neither reads nor changes the user's own.
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        QDir().mkpath(home.filePath(QString::fromLatin1(name)));
        qputenv(name, home.filePath(QString::fromLatin1(name)).toLocal8Bit());
    }
    // Chromium refuses to start as root with its sandbox on. The variable has to be set before the
    // web engine starts.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication application(argc, argv);
    Setup state;
    // Has to come before prepare(), whose waits and failure handler reach the gateway through this
    // pointer.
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

#include "BridgeUpsertBench.moc"
