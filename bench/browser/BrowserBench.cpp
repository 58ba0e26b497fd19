// The project browser and the project search against bare Qt, in one run (offscreen,
// the designer's style):
// - populate: ProjectBrowserPanel::populate of 2,000 views with 20 components each (two
//   levels, in folders of 50 views), the old rows removed and the new made, beside
//   inserting as many plain QTreeWidgetItems (views, their root and components) with
//   updates off. Target: populate <= 3x bare. Beside it, populate after one component of
//   that project was nudged.
//   The browser gets the page model as the bridge builds it (its entries kept as JSON).
// - search: searchProject over the same page model for "pump 1", beside a bare recursive
//   walk of the same QVariant tree comparing every string with the same text.
// - edits: the browser's work after one canvas edit on a view of 600 components (one view
//   of a 20-view project, its tree open): populate with the page model as the bridge hands
//   it after the edit (read anew from the project's JSON, its entries kept as JSON), then selectComponent
//   as the window does. Edits: a nudge, a rename, a component added; the baseline is a
//   view added at the end, which changes the tree's frame and so rebuilds it whole.
// Run: build/bench/bench_tessan_browser
#include "browser/ProjectBrowserPanel.h"
#include "model/PageModelEntries.h"
#include "model/ProjectSearch.h"

#include "ostrel/tags/OstrelTreeWidget.h"

#include "StyledWidgetRun.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QMainWindow>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

namespace {

constexpr int kViews = 2000;
constexpr int kComponents = 20;

// `nudge` moves one component of view 1000 by that many pixels.
QVariantMap buildPageModel(int nudge)
{
    QVariantList screens;
    for (int v = 0; v < kViews; ++v) {
        QVariantList children;
        for (int c = 0; c < kComponents / 2; ++c) {
            const QString id = QStringLiteral("c%1_%2").arg(v).arg(c);
            const QVariantMap inner{{"id", id + QStringLiteral("i")},
                                    {"type", "value-display"},
                                    {"x", v == 1000 && c == 5 ? 10 + nudge : 10},
                                    {"props", QVariantMap{{"meta", QVariantMap{{"name", QStringLiteral("Speed %1").arg(c)}}}}},
                                    {"bindings", QVariantMap{{"value", QVariantMap{{"type", "tag"},
                                                                                  {"path", QStringLiteral("[default]Line%1/Pump%2/Speed").arg(v).arg(c)}}}}}};
            children << QVariantMap{{"id", id},
                                    {"type", "flex-row"},
                                    {"props", QVariantMap{{"meta", QVariantMap{{"name", QStringLiteral("Pump %1").arg(c)}}}}},
                                    {"children", QVariantList{inner}}};
        }
        screens << QVariantMap{{"name", QStringLiteral("Area %1/View %2").arg(v / 50).arg(v)},
                               {"root", QVariantMap{{"id", QStringLiteral("root%1").arg(v)}, {"type", "coordinate"},
                                                    {"children", children}}}};
    }
    return QVariantMap{{"screens", screens}};
}

// The page model as the bridge hands it on: read from the project's JSON, its entries kept as JSON.
QVariantMap asBridgeBuildsIt(const QVariantMap &model)
{
    return ostrel::tessan::pageModelMembers(QJsonObject::fromVariantMap(model));
}

QVariantMap pageModel()
{
    static const QVariantMap model = buildPageModel(0);
    return model;
}

void BM_BrowserPopulate(benchmark::State &state)
{
    QMainWindow window;
    ostrel::tessan::ProjectBrowserPanel panel(&window);
    window.setCentralWidget(&panel);
    window.resize(300, 800);
    window.show();
    const QVariantMap model = asBridgeBuildsIt(pageModel());
    // Through an empty project each time: an unchanged project would leave the tree as it is.
    const QVariantMap empty{{"screens", QVariantList{}}};
    for (auto _ : state) {
        panel.populate(empty, QStringLiteral("Bench"));
        panel.populate(model, QStringLiteral("Bench"));
    }
    window.takeCentralWidget();
}
BENCHMARK(BM_BrowserPopulate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// One component of the 2,000 views nudged: populate with the page model built anew, as the bridge does.
void BM_BrowserNudgeOf2000Views(benchmark::State &state)
{
    QMainWindow window;
    ostrel::tessan::ProjectBrowserPanel panel(&window);
    window.setCentralWidget(&panel);
    window.resize(300, 800);
    window.show();
    const QVariantMap models[2] = {asBridgeBuildsIt(buildPageModel(0)), asBridgeBuildsIt(buildPageModel(1))};
    panel.populate(models[0], QStringLiteral("Bench"));
    int turn = 0;
    for (auto _ : state) {
        turn = 1 - turn;
        panel.populate(models[turn], {});
        panel.selectComponent(QStringLiteral("c1000_5i"), QStringLiteral("Area 20/View 1000"));
    }
    window.takeCentralWidget();
}
BENCHMARK(BM_BrowserNudgeOf2000Views)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_BareTreeInsert(benchmark::State &state)
{
    QTreeWidget tree;
    tree.setHeaderHidden(true);
    tree.resize(300, 800);
    tree.show();
    for (auto _ : state) {
        tree.setUpdatesEnabled(false);
        tree.clear();
        QTreeWidgetItem *folder = nullptr;
        for (int v = 0; v < kViews; ++v) {
            if (v % 50 == 0)
                folder = new QTreeWidgetItem(&tree, QStringList{QStringLiteral("Area %1").arg(v / 50)});
            auto *view = new QTreeWidgetItem(folder, QStringList{QStringLiteral("View %1").arg(v)});
            auto *root = new QTreeWidgetItem(view, QStringList{QStringLiteral("Root")});
            for (int c = 0; c < kComponents / 2; ++c) {
                auto *outer = new QTreeWidgetItem(root, QStringList{QStringLiteral("Pump %1").arg(c)});
                new QTreeWidgetItem(outer, QStringList{QStringLiteral("Speed %1").arg(c)});
            }
        }
        tree.setUpdatesEnabled(true);
    }
}
BENCHMARK(BM_BareTreeInsert)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_SearchProject(benchmark::State &state)
{
    const QVariantMap model = pageModel();
    qsizetype hits = 0;
    for (auto _ : state)
        hits = ostrel::tessan::searchProject(model, QStringLiteral("pump 1")).size();
    state.counters["hits"] = double(hits);
}
BENCHMARK(BM_SearchProject)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

qsizetype walk(const QVariant &value, const QString &needle)
{
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        qsizetype n = 0;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            n += walk(it.value(), needle);
        return n;
    }
    case QMetaType::QVariantList: {
        qsizetype n = 0;
        for (const QVariant &element : value.toList())
            n += walk(element, needle);
        return n;
    }
    case QMetaType::QString:
        return value.toString().contains(needle, Qt::CaseInsensitive) ? 1 : 0;
    default:
        return 0;
    }
}

void BM_BareJsonWalk(benchmark::State &state)
{
    const QVariantMap model = pageModel();
    qsizetype hits = 0;
    for (auto _ : state)
        hits = walk(model, QStringLiteral("pump 1"));
    state.counters["hits"] = double(hits);
}
BENCHMARK(BM_BareJsonWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The 20-view project of the edit cases, with one edit made in it.
enum class Edit { None, Nudge, Rename, AddComponent, AddView };

QVariantMap editModel(Edit edit)
{
    QVariantList screens;
    for (int v = 0; v < 20; ++v) {
        QVariantList children;
        const int count = v == 0 ? (edit == Edit::AddComponent ? 601 : 600) : 50;
        for (int c = 0; c < count; ++c) {
            const bool edited = v == 0 && c == 300;
            const QString name = edited && edit == Edit::Rename ? QStringLiteral("Renamed") : QStringLiteral("C%1").arg(c);
            children << QVariantMap{{"id", QStringLiteral("s%1-c%2").arg(v).arg(c)},
                                    {"type", c % 3 ? "gauge" : "label"},
                                    {"x", (c % 20) * 60 + (edited && edit == Edit::Nudge ? 1 : 0)},
                                    {"y", (c / 20) * 60},
                                    {"props", QVariantMap{{"meta", QVariantMap{{"name", name}}},
                                                          {"text", QStringLiteral("Value %1").arg(c)}}}};
        }
        screens << QVariantMap{{"name", QStringLiteral("Area %1/Screen %2").arg(v / 5).arg(v)},
                               {"root", QVariantMap{{"id", QStringLiteral("root%1").arg(v)}, {"type", "coordinate"},
                                                    {"children", children}}}};
    }
    if (edit == Edit::AddView)
        screens << QVariantMap{{"name", QStringLiteral("Spare")}};
    return QVariantMap{{"screens", screens}};
}

void runEdits(benchmark::State &state, Edit edit)
{
    QMainWindow window;
    ostrel::tessan::ProjectBrowserPanel panel(&window);
    window.setCentralWidget(&panel);
    window.resize(300, 800);
    window.show();
    // Before and after the edit, each its own copy, as the bridge builds the page model anew.
    const QVariantMap models[2] = {asBridgeBuildsIt(editModel(Edit::None)), asBridgeBuildsIt(editModel(edit))};
    panel.populate(models[0], QStringLiteral("Bench"));
    panel.findLeaf(ostrel::tessan::ProjectBrowserPanel::Screen, QStringLiteral("Area 0/Screen 0"))->setExpanded(true);
    panel.findLeaf(ostrel::tessan::ProjectBrowserPanel::ScreenRoot, QStringLiteral("root0"))->setExpanded(true);
    panel.selectComponent(QStringLiteral("s0-c300"), QStringLiteral("Area 0/Screen 0"));
    int turn = 0;
    for (auto _ : state) {
        turn = 1 - turn;
        panel.populate(models[turn], {});
        panel.selectComponent(QStringLiteral("s0-c300"), QStringLiteral("Area 0/Screen 0"));
        // The tree laid out and drawn again, as the window's next frame does.
        QCoreApplication::sendPostedEvents();
        panel.tree()->viewport()->repaint();
    }
    window.takeCentralWidget();
}

void BM_BrowserEditViewAdded(benchmark::State &state)
{
    runEdits(state, Edit::AddView);
}
BENCHMARK(BM_BrowserEditViewAdded)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_BrowserEditNudge(benchmark::State &state)
{
    runEdits(state, Edit::Nudge);
}
BENCHMARK(BM_BrowserEditNudge)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_BrowserEditRename(benchmark::State &state)
{
    runEdits(state, Edit::Rename);
}
BENCHMARK(BM_BrowserEditRename)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_BrowserEditComponentAdded(benchmark::State &state)
{
    runEdits(state, Edit::AddComponent);
}
BENCHMARK(BM_BrowserEditComponentAdded)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    return ostrel::bench::runStyledWidgetBenchmarks(argc, argv);
}
