// The bridge's page model after one canvas edit on a view of 600 components (one of 20
// views of a project that inherits 10 more from its parent, with 20 alarm pipelines of 12
// nodes, 10 reports of 50 shapes and 60 style classes), beside the whole rebuild of
// the same model from the project's document in the same run. Each edit goes through
// upsertScreen as the canvas page and the window send it (the whole view as a variant
// map), 50 edits of a kind one after the other, each timed until the bridge has announced
// the new model. The project is fetched from the real gateway (offscreen, no page).
// Run: build/bench/bench_tessan_bridge_model
#include "bridge/TessanBridge.h"
#include "clients/GatewayFixture.h"
#include "model/PageModelEntries.h"

#include "QtBenchRun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

using namespace ostrel::tessan;

namespace {

// Builds a project and its parent as JSON, has a gateway serve them, fetches them through a bridge
// and then times edits of one large view. prepare() fills the Setup that the other functions reach
// through a global pointer, and main() sets that pointer before calling it. The edit benchmarks
// differ in the step they hand to timeEdits(), which works out the edited views beforehand and
// puts the original view back afterwards. That lets the benchmarks share one bridge, each starting
// from the same view.
constexpr int kViews = 20;
constexpr int kParentViews = 10;
// An index into the project's own views, so the large one is "Line/View 7". It has to stay below
// kViews, or no view gets kBigComponents.
constexpr int kBigView = 7;
constexpr int kBigComponents = 600;
constexpr int kSmallComponents = 30;
constexpr int kPipelines = 20;
constexpr int kNodesPerPipeline = 12;
constexpr int kReports = 10;
constexpr int kBandsPerReport = 5;
constexpr int kShapesPerBand = 10;
constexpr int kStyleClasses = 60;

// Lays the components out in rows of 20: component 45 stands at x 300, y 60. The view number is
// part of the id and of the tag path, so components of different views share neither.
QJsonObject component(int view, int c)
{
    const QString id = QStringLiteral("c%1_%2").arg(view).arg(c);
    return QJsonObject{
        {"id", id},
        {"type", c % 3 == 0 ? "value-display" : "label"},
        {"x", (c % 20) * 60},
        {"y", (c / 20) * 30},
        {"width", 56},
        {"height", 26},
        {"props", QJsonObject{{"text", QStringLiteral("Pump %1").arg(c)},
                              {"meta", QJsonObject{{"name", QStringLiteral("Pump %1").arg(c)}}},
                              {"style", QJsonObject{{"classes", "tile"}, {"fontSize", 12}}}}},
        {"bindings", QJsonObject{{"value", QJsonObject{{"type", "tag"},
                                                        {"path", QStringLiteral("[default]Line%1/Pump%2/Speed").arg(view).arg(c)}}}}},
        {"children", QJsonArray()}};
}

// The index goes into ids, not into the name. Callers keep the ranges apart: 0 to 19 for the
// project's own views, 100 to 109 for the parent's and 200 for the override.
QJsonObject view(const QString &name, int index, int components)
{
    QJsonArray children;
    for (int c = 0; c < components; ++c)
        children.append(component(index, c));
    return QJsonObject{{"name", name},
                       {"root", QJsonObject{{"id", QStringLiteral("root%1").arg(index)},
                                            {"type", "coordinate"},
                                            {"width", 1920},
                                            {"height", 1080},
                                            {"props", QJsonObject{{"backgroundColor", "#D8D8D8"}}},
                                            {"children", children}}}};
}

QJsonObject benchProjects()
{
    QJsonArray parentViews;
    for (int v = 0; v < kParentViews; ++v)
        parentViews.append(view(QStringLiteral("Shared/View %1").arg(v), 100 + v, kSmallComponents));
    QJsonArray lineViews;
    for (int v = 0; v < kViews; ++v)
        lineViews.append(view(QStringLiteral("Line/View %1").arg(v), v, v == kBigView ? kBigComponents : kSmallComponents));
    // One of the parent's views overridden.
    lineViews.append(view(QStringLiteral("Shared/View 0"), 200, kSmallComponents));
    // The project's other members the model carries: alarm pipelines, reports, style classes.
    QJsonArray pipelines;
    QJsonArray reports;
    for (int p = 0; p < kPipelines; ++p) {
        QJsonArray nodes;
        QJsonArray edges;
        for (int n = 0; n < kNodesPerPipeline; ++n) {
            nodes.append(QJsonObject{{"id", QStringLiteral("n%1").arg(n)},
                                     {"type", n == 0 ? "start" : "set-property"},
                                     {"x", n * 120},
                                     {"y", 40},
                                     {"props", QJsonObject{{"tag", QStringLiteral("[default]Ack%1/%2").arg(p).arg(n)}}}});
            // Each edge joins a node to the one before it, so the first node adds none and 12
            // nodes give 11 edges.
            if (n > 0)
                edges.append(QJsonObject{{"id", QString::number(n)}, {"fromNode", QStringLiteral("n%1").arg(n - 1)},
                                         {"toNode", QStringLiteral("n%1").arg(n)}, {"toPort", "in"}});
        }
        pipelines.append(QJsonObject{{"id", QStringLiteral("p%1").arg(p)}, {"name", QStringLiteral("Pipeline %1").arg(p)},
                                     {"nodes", nodes}, {"edges", edges}});
    }
    for (int r = 0; r < kReports; ++r) {
        QJsonArray bands;
        for (int b = 0; b < kBandsPerReport; ++b) {
            QJsonArray shapes;
            for (int e = 0; e < kShapesPerBand; ++e)
                shapes.append(QJsonObject{{"id", QStringLiteral("s%1_%2").arg(b).arg(e)}, {"type", "text"},
                                          {"x", e * 50}, {"y", 2}, {"width", 48}, {"height", 16},
                                          {"text", QStringLiteral("{row.value%1}").arg(e)}, {"fontSize", 9}});
            bands.append(QJsonObject{{"id", QStringLiteral("b%1").arg(b)}, {"type", b == 0 ? "header" : "detail"},
                                     {"height", 20}, {"visible", true}, {"shapes", shapes}});
        }
        reports.append(QJsonObject{{"id", QStringLiteral("r%1").arg(r)}, {"name", QStringLiteral("Report %1").arg(r)},
                                   {"format", "pdf"}, {"pageSize", "A4"},
                                   {"layout", QJsonObject{{"marginTop", 36}, {"bands", bands}}}});
    }
    QJsonObject styleClasses;
    for (int c = 0; c < kStyleClasses; ++c)
        styleClasses.insert(QStringLiteral("class%1").arg(c),
                            QJsonObject{{"color", "#333"}, {"fontSize", 10 + c % 8}, {"padding", "2px 4px"}});
    // The class that component() names in each style, so the components refer to a class that
    // exists. It comes on top of the 60 numbered ones.
    styleClasses.insert("tile", QJsonObject{{"color", "#333"}});

    const QJsonObject parent{{"name", "Plant"}, {"screens", parentViews}};
    // Line is the project the bridge opens. inheritsFrom has to match the parent's name above for
    // the parent's views to come with it.
    const QJsonObject line{{"name", "Line"},
                           {"inheritsFrom", "Plant"},
                           {"screens", lineViews},
                           {"pages", QJsonArray{QJsonObject{{"route", "/"}, {"primaryView", "Line/View 0"}}}},
                           {"styleClasses", styleClasses},
                           {"alarmPipelines", QJsonObject{{"enabled", true}, {"pipelines", pipelines}}},
                           {"reporting", QJsonObject{{"reports", reports}}},
                           {"sharedPageSettings", QJsonObject{{"dockTop", QJsonObject{{"view", "Line/View 1"}, {"size", 60}}}}}};
    return QJsonObject{{"projects", QJsonArray{parent, line}}};
}

// Members are destroyed from the last to the first, so the bridge goes before the gateway it talks
// to.
struct Setup {
    std::unique_ptr<test::GatewayFixture> gateway;
    std::unique_ptr<TessanBridge> bridge;
    QVariantMap original;
};

// Null until main() points it at its own Setup. waitFor() checks for that, while bigView() and the
// benchmarks use it unchecked and need prepare() to have filled it.
Setup *setup = nullptr;

// Adds to the shared wait a callback that stops the gateway, if one has been created by then.
void waitFor(const std::function<bool()> &done, const char *what)
{
    ostrel::bench::waitFor(done, what, [] {
        if (setup && setup->gateway)
            setup->gateway->stop();
    });
}

// Looks the view up in the bridge rather than in the generated JSON, so edits start from the form
// the bridge itself hands out. Without a match the map is empty, which prepare() then counts as 0
// components and refuses.
QVariantMap bigView()
{
    const QString name = QStringLiteral("Line/View %1").arg(kBigView);
    for (const QVariant &entry : setup->bridge->listScreens())
        if (pageModelMember(entry, QStringLiteral("name")).toString() == name)
            return entry.toMap();
    return {};
}

// Serves both as the number of prepared views and as the iteration count, so each timed edit sends
// a view of its own.
constexpr int kRounds = 50;

// The view's children after `round` steps of `step`, each step from the one before.
using Step = std::function<void(QVariantList &children, int round)>;

// Steps add up, because each round starts from the screen the previous one left: appending one
// component per round gives 601 children in the first view and 650 in the last.
QList<QVariantMap> successiveViews(const Step &step)
{
    QList<QVariantMap> out;
    QVariantMap screen = setup->original;
    for (int round = 1; round <= kRounds; ++round) {
        QVariantMap root = screen.value(QStringLiteral("root")).toMap();
        QVariantList children = root.value(QStringLiteral("children")).toList();
        step(children, round);
        // The maps and lists taken out above are copies, so the changed children have to go back
        // into root and root into the screen. Views already in the result keep their values when
        // later rounds change the screen.
        root.insert(QStringLiteral("children"), children);
        screen.insert(QStringLiteral("root"), root);
        out << screen;
    }
    return out;
}

// Replaces the whole entry, as at() gives no way to change it in place. The index has to exist in
// the list.
void setMember(QVariantList &children, int index, const QString &key, const QVariant &value)
{
    QVariantMap c = children.at(index).toMap();
    c.insert(key, value);
    children.replace(index, c);
}

// Times each upsert of the successive views until the model is announced: edits one after
// the other, as a held arrow key or a row of pastes makes them. The view goes back untimed.
void timeEdits(benchmark::State &state, const Step &step)
{
    // Made before the timed loop, so building the variant maps does not count towards the edit.
    const QList<QVariantMap> views = successiveViews(step);
    setup->bridge->upsertScreenWithoutUndo(setup->original);
    int announced = 0;
    const auto connection = QObject::connect(setup->bridge.get(), &TessanBridge::screensModelChanged,
                                             [&announced] { ++announced; });
    qsizetype next = 0;
    for (auto _ : state) {
        const int before = announced;
        setup->bridge->upsertScreen(views.at(next++ % views.size()));
        // No events are processed between the call and this check, so the model has to be
        // announced before upsertScreen returns. An announcement queued for later would count as
        // missing.
        if (announced == before) {
            state.SkipWithError("the edit announced no model");
            // SkipWithError does not leave the loop by itself, so the break is needed.
            break;
        }
    }
    // The lambda writes to a local counter. It has to be disconnected before this function
    // returns, or a later edit's signal would write to a variable that is gone.
    QObject::disconnect(connection);
    setup->bridge->upsertScreenWithoutUndo(setup->original);
}

void BM_WholeModelRebuild(benchmark::State &state)
{
    qsizetype screens = 0;
    for (auto _ : state) {
        // Asks for the full model with no edit before it, which gives the figure the edits are
        // compared with.
        const QVariantMap model = setup->bridge->buildScreensModel();
        screens = model.value(QStringLiteral("screens")).toList().size();
        benchmark::DoNotOptimize(screens);
    }
    state.counters["screens"] = double(screens);
}
BENCHMARK(BM_WholeModelRebuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);

void BM_EditNudge(benchmark::State &state)
{
    // Component 300 starts at x 0, being the first of its row, and the rounds move it to 301 up to
    // 350. Each edit is therefore a real change.
    timeEdits(state, [](QVariantList &children, int round) { setMember(children, 300, QStringLiteral("x"), 300 + round); });
}
BENCHMARK(BM_EditNudge)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);

void BM_EditRename(benchmark::State &state)
{
    timeEdits(state, [](QVariantList &children, int round) {
        // props is taken whole and put back, so text and style survive. The meta map is replaced
        // outright; name is the one member component() gives it.
        QVariantMap props = children.at(300).toMap().value(QStringLiteral("props")).toMap();
        props.insert(QStringLiteral("meta"), QVariantMap{{QStringLiteral("name"), QStringLiteral("Renamed %1").arg(round)}});
        setMember(children, 300, QStringLiteral("props"), props);
    });
}
BENCHMARK(BM_EditRename)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);

void BM_EditAdd(benchmark::State &state)
{
    timeEdits(state, [](QVariantList &children, int round) {
        // The round number in the id keeps the 50 added components distinct within the view.
        children.append(QJsonObject{{"id", QStringLiteral("added%1").arg(round)}, {"type", "label"}, {"x", 5}, {"y", 5}}
                            .toVariantMap());
    });
}
BENCHMARK(BM_EditAdd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);

void BM_EditRemove(benchmark::State &state)
{
    // Each removal moves the rest up one place, so the same index takes out original components
    // 300 to 349 in turn. The list ends at 550 entries, which keeps index 300 in range.
    timeEdits(state, [](QVariantList &children, int) { children.removeAt(300); });
}
BENCHMARK(BM_EditRemove)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);

// Fills the given Setup, which must be the one the global pointer already refers to, because
// waitFor() and bigView() go through that pointer. On false, a gateway that was created is left
// for main() to stop.
bool prepare(Setup &s)
{
    s.gateway = std::make_unique<test::GatewayFixture>(benchProjects());
    std::fprintf(stderr, "bench: starting the gateway\n");
    if (!s.gateway->start())
        return false;
    s.bridge = std::make_unique<TessanBridge>();
    s.bridge->configureGateway(s.gateway->baseUrl(), s.gateway->token(), QStringLiteral("Line"));
    bool fetched = false;
    bool failed = false;
    QObject::connect(s.bridge.get(), &TessanBridge::projectScreensFetched, [&fetched] { fetched = true; });
    QObject::connect(s.bridge.get(), &TessanBridge::projectScreensFetchFailed, [&failed](const QString &error) {
        std::fprintf(stderr, "bench: fetch failed: %s\n", qPrintable(error));
        failed = true;
    });
    s.bridge->reloadProjectScreens();
    // A failure ends the wait as well as a success, so a refused fetch is reported at once.
    waitFor([&] { return fetched || failed; }, "the fetch");
    if (failed)
        return false;
    s.original = bigView();
    const qsizetype components =
        s.original.value(QStringLiteral("root")).toMap().value(QStringLiteral("children")).toList().size();
    const qsizetype inherited = s.bridge->latestProjectScreens().value(QStringLiteral("inheritedScreens")).toList().size();
    // Guards the figures against a project that arrived incomplete. Nine inherited views are
    // expected, not ten, because the project overrides "Shared/View 0" with a view of its own.
    if (components != kBigComponents || inherited != kParentViews - 1) {
        std::fprintf(stderr, "bench: the project came back with %lld components and %lld inherited views\n",
                     qlonglong(components), qlonglong(inherited));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    ostrel::bench::OffscreenRun run;
    QCoreApplication application(argc, argv);
    // Declared after the application, so the bridge in it is destroyed while the application still
    // exists.
    Setup state;
    setup = &state;
    if (!prepare(state)) {
        std::fprintf(stderr, "bench setup failed\n");
        if (state.gateway)
            state.gateway->stop();
        return 1;
    }
    const int status = ostrel::bench::runBenchmarks(argc, argv);
    // The bridge goes first, so it is not left talking to a gateway that has stopped.
    state.bridge.reset();
    state.gateway->stop();
    return status;
}
