// The bridge's fetch of a project when the gateway's lists are very long: 400 000 projects
// in GET /api/projects (200 000 names, each twice), or 400 000 folder views in the project,
// beside the same two requests answered by the same local server and read bare in the same
// run (parsed, the names gathered and made unique, nothing else). Offscreen, no page.
// Run: build/bench/bench_tessan_bridge_lists
#include "bridge/TessanBridge.h"
#include "shell/ShellTests.h"

#include "QtBenchRun.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <functional>

using namespace ostrel::tessan;

namespace {

// Serves two canned JSON bodies from a local server and times how long two readers take to get
// through them. Benchmark argument 0 makes the project list long, argument 1 the folder views.
// names() builds the long array, listsFor() places it in one of the two bodies and serve() answers
// with them. Each benchmark keeps its server for the whole run, repeats the requests per iteration
// and reports how many distinct names it ended with.
constexpr int kEntries = 400000;
constexpr int kDistinct = 200000;

// Returns the array without its closing bracket, so that the caller can append a last entry or
// close it. The index wraps at kDistinct: entries 0 and 200000 are both number 0.
QByteArray names(const char *prefix, bool objects)
{
    QByteArray list = "[";
    for (int i = 0; i < kEntries; ++i) {
        const QByteArray name = "\"" + QByteArray(prefix) + QByteArray::number(i % kDistinct) + "\"";
        list += QByteArray(i ? "," : "") + (objects ? "{\"name\":" + name + "}" : name);
    }
    return list;
}

struct Lists {
    QByteArray projectList;
    QByteArray project;
};

// Argument 0: the long project list; 1: the many folder views.
Lists listsFor(int kind)
{
    // The extra entry P puts the project that is then fetched on the list too, and the bracket
    // left open by names() is closed here.
    if (kind == 0)
        return {names("Area ", true) + ",{\"name\":\"P\"}]", "{\"name\":\"P\",\"screens\":[]}"};
    return {"[{\"name\":\"P\"}]", "{\"name\":\"P\",\"screens\":[],\"folderViews\":" + names("Folder ", false) + "]}"};
}

using ostrel::bench::waitFor;

ostrel::test::FixtureHttpServer *serve(const Lists &lists)
{
    // The handler holds its own copy of the lists because callers pass a temporary. A target other
    // than the list path gets the project body. The caller owns the returned server.
    return new ostrel::test::FixtureHttpServer([lists](const ostrel::test::FixtureRequest &request) {
        ostrel::test::FixtureReply reply;
        reply.body = request.target == "/api/projects" ? lists.projectList : lists.project;
        return reply;
    });
}

void BM_BareReadOfLongLists(benchmark::State &state)
{
    const std::unique_ptr<ostrel::test::FixtureHttpServer> served(serve(listsFor(int(state.range(0)))));
    QNetworkAccessManager network;
    qsizetype unique = 0;
    for (auto _ : state) {
        QStringList seen;
        int answered = 0;
        // Both requests are under way before the wait starts, so their answers may arrive in
        // either order.
        for (const QString path : {QStringLiteral("/api/projects"), QStringLiteral("/api/projects/P")}) {
            QNetworkReply *reply = network.get(QNetworkRequest(QUrl(served->baseUrl() + path)));
            QObject::connect(reply, &QNetworkReply::finished, reply, [reply, &seen, &answered] {
                const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
                // One handler reads both answers: an array is the project list, an object is the
                // project. A project without folderViews gives an empty array and adds no names.
                const QJsonArray entries = doc.isArray() ? doc.array() : doc.object().value("folderViews").toArray();
                for (const QJsonValue &entry : entries)
                    seen << (entry.isObject() ? entry.toObject().value("name").toString() : entry.toString());
                ++answered;
                reply->deleteLater();
            });
        }
        waitFor([&answered] { return answered == 2; }, "the bare answers");
        // Both arguments end at 200001 here: 200000 generated names plus P from the project list.
        seen.removeDuplicates();
        unique = seen.size();
    }
    state.counters["names"] = double(unique);
}
BENCHMARK(BM_BareReadOfLongLists)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_BridgeFetchOfLongLists(benchmark::State &state)
{
    const int kind = int(state.range(0));
    const std::unique_ptr<ostrel::test::FixtureHttpServer> served(serve(listsFor(kind)));
    qsizetype unique = 0;
    for (auto _ : state) {
        // A new bridge per iteration starts without the lists of the previous fetch; making and
        // destroying it is part of the measured time.
        TessanBridge bridge;
        bridge.configureGateway(served->baseUrl(), QString(), QStringLiteral("P"));
        bool fetched = false;
        QObject::connect(&bridge, &TessanBridge::projectScreensFetched, [&fetched] { fetched = true; });
        bridge.reloadProjectScreens();
        waitFor([&fetched] { return fetched; }, "the bridge's fetch");
        unique = kind == 0 ? bridge.document().value("projects").toArray().size()
                           : bridge.latestProjectScreens().value("folderViews").toList().size();
    }
    state.counters["names"] = double(unique);
}
BENCHMARK(BM_BridgeFetchOfLongLists)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    ostrel::bench::OffscreenRun run;
    QCoreApplication application(argc, argv);
    return ostrel::bench::runBenchmarks(argc, argv);
}
