// The window's commands against bare Qt on the real gateway, in one run:
// - import: a 500-screen export file through "Import screen from JSON" (read, checks,
//   plan, add, one save answered by the gateway), beside parsing the same file with
//   QJsonDocument and one POST of the resulting project by a bare QNetworkAccessManager
//   (target: import <= 2x bare);
// - problems: one run over 500 screens that use 2,000 tag paths, to its answer, beside a
//   bare POST of those paths to /api/tags/validate (target: <= 1.5x).
// Run under X: xvfb-run -s "-screen 0 1366x768x24" build/bench/bench_tessan_commands
#include "app/TessanMainWindow.h"
#include "bridge/TessanBridge.h"
#include "clients/GatewayFixture.h"
#include "model/ProblemsValidation.h"
#include "support/BuildPaths.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <unistd.h>

using namespace ostrel::tessan;

namespace {

// Runs two window commands, importing a file and checking for problems, and beside each the bare
// requests that do comparable network work. setUp() starts a gateway, stores a project with one
// view, writes the import file, generates the views and paths for the check and opens the window
// on that project. The benchmarks share this state and the one stored project, so the import and
// its counterpart put the project back before each timed run. Waiting is done by processing events
// until a condition holds.
constexpr int kScreens = 500;
constexpr int kComponentsPerScreen = 20;
// Has to be a multiple of kScreens: the paths are dealt out evenly, 2000 over 500 screens making 4
// each. That share also has to fit in kComponentsPerScreen.
constexpr int kTagPaths = 2000;

// Plain pointers that main() deletes at the end, after the window that uses the gateway is gone.
ostrel::tessan::test::GatewayFixture *gateway = nullptr;
QTemporaryDir *scratch = nullptr;
std::unique_ptr<TessanMainWindow> window;
QJsonArray originalScreens;
QString importFile;
QVariantList problemScreens;
QStringList problemPaths;

QJsonObject root(const QString &id, const QJsonArray &children)
{
    return QJsonObject{{"id", id}, {"type", "coordinate"}, {"width", 1280}, {"height", 800}, {"children", children}};
}

// A view of components of which `tagged` are bound to tags from `firstTag` on.
QJsonObject benchScreen(const QString &name, int tagged, int firstTag)
{
    QJsonArray children;
    for (int c = 0; c < kComponentsPerScreen; ++c) {
        QJsonObject component{{"id", QStringLiteral("%1-c%2").arg(name).arg(c)},
                              {"type", "value-display"},
                              {"x", 10 * c},
                              {"y", 20},
                              {"width", 120},
                              {"height", 32},
                              {"props", QJsonObject{{"meta", QJsonObject{{"name", QStringLiteral("Value %1").arg(c)}}},
                                                    {"format", "0.00"}}}};
        // The first `tagged` components get a binding, the rest none. Tags are grouped by the
        // hundred, so tag 1234 becomes "[DEFAULT]Area12/Tag1234". With tagged at 0 the screen uses
        // no tags at all.
        if (c < tagged)
            component.insert("bindings", QJsonObject{{"value", QJsonObject{{"type", "tag"},
                                                                          {"path", QStringLiteral("[DEFAULT]Area%1/Tag%2")
                                                                                       .arg((firstTag + c) / 100)
                                                                                       .arg(firstTag + c)}}}});
        children.append(component);
    }
    return QJsonObject{{"name", name}, {"root", root(name + QStringLiteral("-root"), children)}};
}

// The condition is tested before any events are processed, so one that already holds returns at
// once. False means the time ran out; the default allows ten minutes.
bool waitFor(const std::function<bool()> &condition, int timeoutMs = 600000)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

bool saveAndWait()
{
    // The spy exists before the save starts, so the signal cannot be missed.
    QSignalSpy saved(window->bridge(), &TessanBridge::projectScreensSaved);
    window->bridge()->saveProjectScreens();
    // The signal alone does not end the wait: the bridge must also have no save in flight, so the
    // next step does not begin during one.
    return waitFor([&] { return saved.count() > 0 && !window->bridge()->saveInFlight(); });
}

bool setUp()
{
    scratch = new QTemporaryDir;
    gateway = new ostrel::tessan::test::GatewayFixture;
    if (!gateway->start())
        return false;
    originalScreens = QJsonArray{QJsonObject{{"name", "Main"}, {"root", root("root-main", {})}}};
    // The project is stored before the window is made, because the window opens it by name and
    // setUp() waits for its single view.
    if (gateway->call("POST", "/api/projects/Plant", QJsonObject{{"name", "Plant"}, {"screens", originalScreens}}).status != 200)
        return false;

    QJsonArray screens;
    // Screens for the import use no tags, and their names differ from each other and from Main, so
    // none takes the place of another.
    for (int s = 0; s < kScreens; ++s)
        screens.append(benchScreen(QStringLiteral("Imported %1").arg(s), 0, 0));
    importFile = scratch->filePath("screens.json");
    QFile file(importFile);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(QJsonObject{{"schemaVersion", 5}, {"screens", screens}}).toJson());
    // Closed so that the whole text is on disk before the import reads it.
    file.close();

    // Screen s takes the four tags from 4 * s on: screen 3 has 12 to 15 and screen 499 has 1996 to
    // 1999. Together they use each of the 2000 paths once.
    for (int s = 0; s < kScreens; ++s)
        problemScreens << benchScreen(QStringLiteral("Checked %1").arg(s), kTagPaths / kScreens, s * (kTagPaths / kScreens))
                              .toVariantMap();
    // Formed exactly as in benchScreen(), so the bare request asks about the same paths the
    // problem run meets. The two have to be changed together.
    for (int p = 0; p < kTagPaths; ++p)
        problemPaths << QStringLiteral("[DEFAULT]Area%1/Tag%2").arg(p / 100).arg(p);

    window = std::make_unique<TessanMainWindow>(gateway->token(),
                                                KestorConnection{"bench", "bench", gateway->baseUrl(), "Plant"},
                                                QStringLiteral("Plant"), QString());
    window->resize(1366, 768);
    window->show();
    // The view stored above has arrived once the bridge lists exactly one screen; until then the
    // window has no project to work on.
    return waitFor([] { return window->bridge()->listScreens().size() == 1; });
}

// The imported views go again between runs, so each run imports into the same project.
bool resetProject()
{
    window->bridge()->setActiveProjectField("screens", originalScreens.toVariantList());
    return saveAndWait();
}

void BM_ImportScreensFromFile(benchmark::State &state)
{
    for (auto _ : state) {
        // Putting the project back includes a save of its own, which must not count as import
        // time.
        state.PauseTiming();
        if (!resetProject()) {
            state.SkipWithError("reset failed");
            return;
        }
        // Created after the reset, so it counts the import's save and not the one that restored
        // the project.
        QSignalSpy saved(window->bridge(), &TessanBridge::projectScreensSaved);
        state.ResumeTiming();
        window->importScreensFromFile(importFile);
        if (!waitFor([&] { return saved.count() > 0 && !window->bridge()->saveInFlight(); })) {
            state.SkipWithError("import was not saved");
            return;
        }
        state.PauseTiming();
        // The 500 imported views plus Main. Checked with the timer stopped, so listing the screens
        // is not measured.
        if (window->bridge()->listScreens().size() != kScreens + 1)
            state.SkipWithError("not every view was imported");
        // The timer has to be running again when the iteration ends, as the benchmark loop stops
        // it itself after the last one.
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ImportScreensFromFile)->Unit(benchmark::kMillisecond)->Iterations(5);

// One POST by a bare network manager; true when the gateway took it.
bool barePost(QNetworkAccessManager &network, const QJsonArray &screens)
{
    QNetworkRequest request(QUrl(gateway->baseUrl() + "/api/projects/Plant"));
    request.setRawHeader("Authorization", "Bearer " + gateway->token().toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply *reply = network.post(
        request, QJsonDocument(QJsonObject{{"name", "Plant"}, {"screens", screens}}).toJson(QJsonDocument::Compact));
    // Processes events until the reply is finished, which makes the call behave like a blocking
    // one. The result of the wait is not used; the reply's own error decides.
    waitFor([reply] { return reply->isFinished(); });
    // The reply is deleted when control returns to the event loop, so its error can still be read
    // on the next line.
    reply->deleteLater();
    return reply->error() == QNetworkReply::NoError;
}

void BM_BareParseAndPost(benchmark::State &state)
{
    QNetworkAccessManager network;
    for (auto _ : state) {
        // As for the import, each timed post changes the stored project.
        state.PauseTiming();
        // The outcome is kept and tested together with the timed post below, so a failed reset
        // also marks the run as failed.
        const bool reset = barePost(network, originalScreens);
        state.ResumeTiming();
        QFile file(importFile);
        file.open(QIODevice::ReadOnly);
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        // Starts from the original view, so the posted project has 501 screens, as many as the
        // bridge holds after an import.
        QJsonArray screens = originalScreens;
        for (const QJsonValue &screen : document.object().value("screens").toArray())
            screens.append(screen);
        if (!reset || !barePost(network, screens))
            state.SkipWithError("post failed");
    }
}
BENCHMARK(BM_BareParseAndPost)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ProblemsRun(benchmark::State &state)
{
    // Changes the bridge's project without saving it, so the gateway's stored project is left
    // alone.
    window->bridge()->setActiveProjectField("screens", problemScreens);
    int answers = 0;
    QList<projectindex::Problem> rows;
    const QMetaObject::Connection listening = QObject::connect(window->problemsValidation(), &ProblemsValidation::problemsReady, window.get(),
                     [&](const QList<projectindex::Problem> &found) {
                         rows = found;
                         ++answers;
                     });
    // The run the model change started is over before timing starts.
    waitFor([&] { return answers > 0; }, 30000);
    for (auto _ : state) {
        // Taken before the run is started, so the wait ends with an answer that came after this
        // point and not with an earlier one.
        const int before = answers;
        window->runProblemsValidation();
        if (!waitFor([&] { return answers > before; })) {
            state.SkipWithError("no answer");
            return;
        }
    }
    state.counters["rows"] = double(rows.size());
    // The lambda writes to this function's locals, so it must not stay connected to the window's
    // validation after they are gone.
    QObject::disconnect(listening);
}
BENCHMARK(BM_ProblemsRun)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_BareTagValidate(benchmark::State &state)
{
    QNetworkAccessManager network;
    // Built once before the loop: the timing covers the request and reading its answer, not
    // writing the paths as JSON.
    const QByteArray body = QJsonDocument(QJsonObject{{"paths", QJsonArray::fromStringList(problemPaths)}}).toJson(QJsonDocument::Compact);
    for (auto _ : state) {
        QNetworkRequest request(QUrl(gateway->baseUrl() + "/api/tags/validate"));
        request.setRawHeader("Authorization", "Bearer " + gateway->token().toUtf8());
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply *reply = network.post(request, body);
        waitFor([reply] { return reply->isFinished(); });
        const QJsonArray missing = QJsonDocument::fromJson(reply->readAll()).object().value("missing").toArray();
        // The gateway is expected to know none of these tags and so to name all 2000 as missing. A
        // failed request has no such list and ends up here too.
        if (missing.size() != kTagPaths)
            state.SkipWithError("unexpected answer");
        reply->deleteLater();
    }
}
BENCHMARK(BM_BareTagValidate)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir settings;
    // Set before the application and the window exist, so that their settings and data go to the
    // temporary directory instead of the user's own.
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", settings.path().toLocal8Bit());
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    // Qt derives the default settings location from these two names, so they are set before
    // setUp() opens the window.
    QApplication::setOrganizationName(QStringLiteral("Ostrel"));
    QApplication::setApplicationName(QStringLiteral("Ostrel Tessan"));
    if (!setUp()) {
        std::fprintf(stderr, "could not start the gateway or open the window\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The window is a global and would otherwise be destroyed after main() has returned, when the
    // application no longer exists. It also has to go before the gateway it is connected to.
    window.reset();
    delete gateway;
    delete scratch;
    return 0;
}
