// A project of 500 screens with 200 components each (plus pipelines, graph
// scripts and reports): loading, validating and saving it through the
// designer's model, beside parsing and writing the same text with
// QJsonDocument alone; the screen diff of two such projects; and the project copies of a
// select-all of 600 components, one look-up each beside one pass; and the problems checks of a
// project of 200 views with 200 components each (10,000 tags) beside a plain walk of it, and
// how long a problems run holds the thread that asks for it; and the text of a save of such a
// project beside a plain walk of it; and the names of a pasted container of 20,000 like-named
// components made unique, beside seeing each name once.
// Run: build/bench/bench_tessan_model
#include "model/AlarmPipeline.h"
#include "model/ComponentQueries.h"
#include "model/ComponentTree.h"
#include "model/ModuleProblems.h"
#include "model/PageModelEntries.h"
#include "model/ProblemsValidation.h"
#include "model/ReportDefinition.h"
#include "model/ScreenDiff.h"
#include "model/ScriptGraph.h"
#include "model/TagReferences.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

using namespace ostrel::tessan;

namespace {

constexpr int kScreens = 500;
constexpr int kComponents = 200;

QJsonObject component(int screen, int i, int variant)
{
    return QJsonObject{
        {QStringLiteral("id"), QStringLiteral("s%1-c%2").arg(screen).arg(i)},
        {QStringLiteral("type"), i % 3 ? QStringLiteral("gauge") : QStringLiteral("label")},
        {QStringLiteral("x"), (i % 20) * 60 + variant},
        {QStringLiteral("y"), (i / 20) * 60},
        {QStringLiteral("width"), 50},
        {QStringLiteral("height"), 50},
        {QStringLiteral("props"), QJsonObject{{QStringLiteral("meta"), QJsonObject{{QStringLiteral("name"), QStringLiteral("C%1").arg(i)}}},
                                              {QStringLiteral("text"), QStringLiteral("Value %1").arg(i)},
                                              {QStringLiteral("max"), 100 + i}}},
        {QStringLiteral("bindings"),
         QJsonObject{{QStringLiteral("value"), QJsonObject{{QStringLiteral("type"), QStringLiteral("tag")},
                                                           {QStringLiteral("path"), QStringLiteral("[DEFAULT]Area%1/Tag%2").arg(screen).arg(i)}}}}},
        {QStringLiteral("events"),
         QJsonObject{{QStringLiteral("onClick"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("writeTag")},
                                                                        {QStringLiteral("tagPath"), QStringLiteral("[DEFAULT]Cmd%1").arg(i)},
                                                                        {QStringLiteral("writeValue"), QStringLiteral("1")}}}}}}};
}

QByteArray projectText(int variant)
{
    QJsonArray screens;
    for (int s = 0; s < kScreens; ++s) {
        QJsonArray children;
        for (int i = 0; i < kComponents; ++i)
            children.append(component(s, i, i % 50 == 0 ? variant : 0));
        screens.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("Screen %1").arg(s)},
                                   {QStringLiteral("root"), QJsonObject{{QStringLiteral("id"), QStringLiteral("root%1").arg(s)},
                                                                        {QStringLiteral("type"), QStringLiteral("coordinate")},
                                                                        {QStringLiteral("children"), children}}}});
    }
    QJsonArray pipelines, scripts, reports;
    for (int p = 0; p < 20; ++p) {
        QJsonArray nodes{QJsonObject{{QStringLiteral("id"), QStringLiteral("s")}, {QStringLiteral("type"), QStringLiteral("start")}},
                         QJsonObject{{QStringLiteral("id"), QStringLiteral("w")}, {QStringLiteral("type"), QStringLiteral("set-property")},
                                     {QStringLiteral("props"), QJsonObject{{QStringLiteral("tag"), QStringLiteral("[DEFAULT]Ack%1").arg(p)}}}},
                         QJsonObject{{QStringLiteral("id"), QStringLiteral("e")}, {QStringLiteral("type"), QStringLiteral("end")}}};
        QJsonArray edges{QJsonObject{{QStringLiteral("id"), QStringLiteral("1")}, {QStringLiteral("fromNode"), QStringLiteral("s")},
                                     {QStringLiteral("toNode"), QStringLiteral("w")}, {QStringLiteral("toPort"), QStringLiteral("in")}},
                         QJsonObject{{QStringLiteral("id"), QStringLiteral("2")}, {QStringLiteral("fromNode"), QStringLiteral("w")},
                                     {QStringLiteral("toNode"), QStringLiteral("e")}, {QStringLiteral("toPort"), QStringLiteral("in")}}};
        pipelines.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("p%1").arg(p)}, {QStringLiteral("name"), QStringLiteral("P%1").arg(p)},
                                     {QStringLiteral("nodes"), nodes}, {QStringLiteral("edges"), edges}});
        scripts.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("g%1").arg(p)}, {QStringLiteral("kind"), QStringLiteral("node")},
                                   {QStringLiteral("graph"), QJsonObject{{QStringLiteral("nodes"), nodes}, {QStringLiteral("edges"), edges}}}});
        reports.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("r%1").arg(p)}, {QStringLiteral("name"), QStringLiteral("R%1").arg(p)}});
    }
    const QJsonObject project{{QStringLiteral("name"), QStringLiteral("Big")},
                              {QStringLiteral("screens"), screens},
                              {QStringLiteral("alarmPipelines"), QJsonObject{{QStringLiteral("enabled"), true}, {QStringLiteral("pipelines"), pipelines}}},
                              {QStringLiteral("scripts"), scripts},
                              {QStringLiteral("reporting"), QJsonObject{{QStringLiteral("reports"), reports}}}};
    return QJsonDocument(project).toJson(QJsonDocument::Compact);
}

const QByteArray &sample(int variant)
{
    static const QByteArray a = projectText(0);
    static const QByteArray b = projectText(7);
    return variant ? b : a;
}

void BM_QJsonDocumentOnly(benchmark::State &state)
{
    const QByteArray &text = sample(0);
    for (auto _ : state) {
        const QJsonDocument doc = QJsonDocument::fromJson(text);
        benchmark::DoNotOptimize(doc.toJson(QJsonDocument::Compact));
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}

// Every local check of a problems run, as the worker runs them.
void runLocalChecks(const QVariantMap &model)
{
    benchmark::DoNotOptimize(collectProjectTagReferences(model));
    benchmark::DoNotOptimize(screenContainerProblems(model));
    benchmark::DoNotOptimize(checkModules(model, std::nullopt));
}

void BM_LoadValidateSave(benchmark::State &state)
{
    const QByteArray &text = sample(0);
    for (auto _ : state) {
        const QJsonObject project = QJsonDocument::fromJson(text).object();
        // Load: the page model (entries held as read) and the module documents.
        const QVariantMap pageModel = pageModelMembers(project);
        const AlarmPipelineConfig pipelines = alarmPipelineConfigFromJson(project.value(QStringLiteral("alarmPipelines")).toObject());
        const ReportConfig reporting = reportingConfigFromJson(project.value(QStringLiteral("reporting")).toObject());
        QList<ScriptGraph> graphs;
        for (const QJsonValue &script : project.value(QStringLiteral("scripts")).toArray())
            graphs << scriptGraphFromJson(script.toObject().value(QStringLiteral("graph")).toObject());
        // Validate: every local check of a problems run.
        runLocalChecks(pageModel);
        // Save.
        QJsonObject out = pageModelJson(pageModel);
        out.insert(QStringLiteral("alarmPipelines"), alarmPipelineConfigToJson(pipelines));
        out.insert(QStringLiteral("reporting"), reportingConfigToJson(reporting));
        QJsonArray scripts = out.value(QStringLiteral("scripts")).toArray();
        for (qsizetype i = 0; i < scripts.size(); ++i) {
            QJsonObject script = scripts.at(i).toObject();
            script.insert(QStringLiteral("graph"), scriptGraphToJson(graphs.at(i)));
            scripts[i] = script;
        }
        out.insert(QStringLiteral("scripts"), scripts);
        benchmark::DoNotOptimize(QJsonDocument(out).toJson(QJsonDocument::Compact));
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}

// The whole project converted to Qt variants and back, as the page model was
// once built and written: what holding the entries as JSON saves.
void BM_VariantRoundTripOnly(benchmark::State &state)
{
    const QByteArray &text = sample(0);
    for (auto _ : state) {
        const QVariantMap pageModel = QJsonDocument::fromJson(text).object().toVariantMap();
        benchmark::DoNotOptimize(QJsonDocument(QJsonObject::fromVariantMap(pageModel)).toJson(QJsonDocument::Compact));
    }
}

void BM_ValidateOnly(benchmark::State &state)
{
    const QVariantMap pageModel = pageModelMembers(QJsonDocument::fromJson(sample(0)).object());
    for (auto _ : state) {
        runLocalChecks(pageModel);
    }
}

void BM_ScreenDiffOfTwoProjects(benchmark::State &state)
{
    const QJsonArray a = QJsonDocument::fromJson(sample(0)).object().value(QStringLiteral("screens")).toArray();
    const QJsonArray b = QJsonDocument::fromJson(sample(1)).object().value(QStringLiteral("screens")).toArray();
    qsizetype changes = 0;
    for (auto _ : state) {
        changes = 0;
        for (qsizetype i = 0; i < a.size(); ++i)
            changes += diffScreens(a.at(i).toObject(), b.at(i).toObject()).changes.size();
        benchmark::DoNotOptimize(changes);
    }
    state.counters["changes"] = double(changes);
}

void BM_LineDiffLongScripts(benchmark::State &state)
{
    // Two scripts of 4000 lines: above the table limit, so the linear-space walk runs.
    QStringList a, b;
    for (int i = 0; i < 4000; ++i) {
        a << QStringLiteral("    value_%1 = read(%2)").arg(i % 700).arg(i);
        b << (i % 9 ? a.last() : QStringLiteral("    changed_%1()").arg(i));
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(diffLineLists(a, b));
}

// 200 views of 200 components each, bound to 10,000 tags in all.
const QJsonObject &bigProject()
{
    static const QJsonObject project = [] {
        QJsonArray screens;
        for (int s = 0; s < 200; ++s) {
            QJsonArray children;
            for (int i = 0; i < 200; ++i)
                children.append(component(s % 50, i, 0));
            screens.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("View %1").arg(s)},
                                       {QStringLiteral("root"), QJsonObject{{QStringLiteral("id"), QStringLiteral("root%1").arg(s)},
                                                                            {QStringLiteral("type"), QStringLiteral("coordinate")},
                                                                            {QStringLiteral("children"), children}}}});
        }
        return QJsonObject{{QStringLiteral("name"), QStringLiteral("Big")}, {QStringLiteral("screens"), screens}};
    }();
    return project;
}

const QVariantMap &problemsModel()
{
    static const QVariantMap model = pageModelMembers(bigProject());
    return model;
}

qsizetype walk(const QJsonObject &component)
{
    qsizetype seen = component.value(QLatin1String("bindings")).toObject().size();
    for (const QJsonValue &child : component.value(QLatin1String("children")).toArray())
        seen += walk(child.toObject());
    return seen;
}

// Baseline: every component of every view visited once, its bindings looked at.
void BM_ProblemsPlainWalk(benchmark::State &state)
{
    const QVariantMap &model = problemsModel();
    for (auto _ : state) {
        qsizetype seen = 0;
        for (const QVariant &screen : model.value(QStringLiteral("screens")).toList())
            seen += walk(pageModelObject(screen).value(QLatin1String("root")).toObject());
        benchmark::DoNotOptimize(seen);
    }
}

// The local checks of a problems run over the same project.
void BM_ProblemsChecks(benchmark::State &state)
{
    const QVariantMap &model = problemsModel();
    for (auto _ : state) {
        runLocalChecks(model);
    }
}

// How long asking for a run holds the asking (GUI) thread: the checks run on a worker.
void BM_ProblemsRunHoldsTheCaller(benchmark::State &state)
{
    const QVariantMap &model = problemsModel();
    ProblemsValidation problems;
    for (auto _ : state)
        problems.run(model);
}

// The same 200 views as the project a save sends.
const QJsonObject &saveBody()
{
    return bigProject();
}

// Baseline: every component of the save's project visited once.
void BM_SaveBodyPlainWalk(benchmark::State &state)
{
    const QJsonObject &body = saveBody();
    for (auto _ : state) {
        qsizetype seen = 0;
        for (const QJsonValue &screen : body.value(QStringLiteral("screens")).toArray())
            seen += walk(screen.toObject().value(QLatin1String("root")).toObject());
        benchmark::DoNotOptimize(seen);
    }
}

// What every save does with the project before it posts it.
void BM_SaveBodyToJson(benchmark::State &state)
{
    const QJsonObject &body = saveBody();
    qsizetype bytes = 0;
    for (auto _ : state) {
        QByteArray text = QJsonDocument(body).toJson(QJsonDocument::Compact);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = double(bytes);
}

} // namespace

// The window's select-all on a view of 600 components (one view of a 20-view project): the
// project's copy of each selected component, one look-up per component beside one pass.
QVariantMap selectionModel(QVariantList &selection)
{
    QJsonArray screens;
    for (int s = 0; s < 20; ++s) {
        QJsonArray children;
        for (int i = 0; i < (s == 0 ? 600 : 50); ++i)
            children.append(component(s, i, 0));
        screens.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("Screen %1").arg(s)},
                                   {QStringLiteral("root"), QJsonObject{{QStringLiteral("id"), QStringLiteral("root%1").arg(s)},
                                                                        {QStringLiteral("type"), QStringLiteral("coordinate")},
                                                                        {QStringLiteral("children"), children}}}});
    }
    for (int i = 0; i < 600; ++i)
        selection << QVariantMap{{QStringLiteral("id"), QStringLiteral("s0-c%1").arg(i)}, {QStringLiteral("screenName"), QStringLiteral("Screen 0")}};
    return pageModelMembers(QJsonObject{{QStringLiteral("screens"), screens}});
}

void BM_SelectionCopiesOneLookUpEach(benchmark::State &state)
{
    QVariantList selection;
    const QVariantMap pageModel = selectionModel(selection);
    for (auto _ : state)
        for (const QVariant &entry : selection) {
            const QVariantMap one = entry.toMap();
            benchmark::DoNotOptimize(componentInView(pageModel, one.value(QStringLiteral("id")).toString(),
                                                     one.value(QStringLiteral("screenName")).toString()));
        }
    state.SetItemsProcessed(state.iterations() * selection.size());
}

void BM_SelectionCopiesOnePass(benchmark::State &state)
{
    QVariantList selection;
    const QVariantMap pageModel = selectionModel(selection);
    for (auto _ : state)
        benchmark::DoNotOptimize(componentsInViews(pageModel, selection));
    state.SetItemsProcessed(state.iterations() * selection.size());
}

// A pasted container of 20,000 components all called "Label" (a 0.3 MB clipboard): making
// their names unique beside seeing each name once.
QVariantMap widePaste()
{
    QVariantList children;
    for (int i = 0; i < 20000; ++i)
        children << QVariantMap{{QStringLiteral("type"), QStringLiteral("label")},
                                {QStringLiteral("props"), QVariantMap{{QStringLiteral("meta"), QVariantMap{{QStringLiteral("name"), QStringLiteral("Label")}}}}}};
    return {{QStringLiteral("type"), QStringLiteral("coordinate")}, {QStringLiteral("children"), children}};
}

void BM_WidePasteNamesSeenOnce(benchmark::State &state)
{
    const QVariantMap pasted = widePaste();
    for (auto _ : state) {
        QSet<QString> names;
        collectComponentNames(pasted, names);
        benchmark::DoNotOptimize(names);
    }
}

void BM_WidePasteNamesMadeUnique(benchmark::State &state)
{
    const QVariantMap pasted = widePaste();
    for (auto _ : state) {
        QVariantMap copy = pasted;
        QSet<QString> names;
        benchmark::DoNotOptimize(ensureUniqueComponentNames(copy, names));
    }
}

BENCHMARK(BM_QJsonDocumentOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadValidateSave)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VariantRoundTripOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ValidateOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScreenDiffOfTwoProjects)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LineDiffLongScripts)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SelectionCopiesOneLookUpEach)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SelectionCopiesOnePass)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ProblemsPlainWalk)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ProblemsChecks)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ProblemsRunHoldsTheCaller)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SaveBodyPlainWalk)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SaveBodyToJson)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WidePasteNamesSeenOnce)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WidePasteNamesMadeUnique)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
