// The project browser and the project search against bare Qt, in one run (offscreen,
// the designer's style):
// - populate: ProjectBrowserPanel::populate of 2,000 views with 20 components each (two
//   levels, in folders of 50 views), beside inserting as many plain QTreeWidgetItems
//   (views, their root and components) with updates off. Target: populate <= 3x bare.
// - search: searchProject over the same page model for "pump 1", beside a bare recursive
//   walk of the same QVariant tree comparing every string with the same text.
// Run: build/bench/bench_tessan_browser
#include "browser/ProjectBrowserPanel.h"
#include "model/ProjectSearch.h"

#include "StyledWidgetRun.h"

#include <QMainWindow>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

namespace {

constexpr int kViews = 2000;
constexpr int kComponents = 20;

QVariantMap pageModel()
{
    static const QVariantMap model = [] {
        QVariantList screens;
        for (int v = 0; v < kViews; ++v) {
            QVariantList children;
            for (int c = 0; c < kComponents / 2; ++c) {
                const QString id = QStringLiteral("c%1_%2").arg(v).arg(c);
                const QVariantMap inner{{"id", id + QStringLiteral("i")},
                                        {"type", "value-display"},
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
    }();
    return model;
}

void BM_BrowserPopulate(benchmark::State &state)
{
    QMainWindow window;
    ostrel::tessan::ProjectBrowserPanel panel(&window);
    window.setCentralWidget(&panel);
    window.resize(300, 800);
    window.show();
    const QVariantMap model = pageModel();
    for (auto _ : state)
        panel.populate(model, QStringLiteral("Bench"));
    window.takeCentralWidget();
}
BENCHMARK(BM_BrowserPopulate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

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

} // namespace

int main(int argc, char **argv)
{
    return ostrel::bench::runStyledWidgetBenchmarks(argc, argv);
}
