// The Source Control dock reading a repository with 5,000 uncommitted files from
// the real gateway, in one run:
// - bare: a QNetworkAccessManager GET of /api/git/status with the bearer token and a
//   QJsonDocument parse of the reply;
// - dock: KestorGitClient::fetchStatus, and GitDockPanel::showStatus filling the
//   changes tree from its callback (target: <= 1.5x bare);
// - tree fill alone: showStatus of the already parsed status and the layout of the
//   visible rows, reported apart.
// The panel is shown in both, as the dock is when it refreshes.
// Run: build/bench/bench_tessan_sourcecontrol (offscreen).
#include "clients/GatewayFixture.h"

#include "clients/KestorGitClient.h"
#include "ui/sourcecontrol/GitDockPanel.h"
#include "QtBenchRun.h"

#include <QApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

using namespace ostrel::tessan;

namespace {

constexpr int kFiles = 5000;

ostrel::tessan::test::GatewayFixture *gateway = nullptr;

QJsonObject screen(int i)
{
    return QJsonObject{{"name", QStringLiteral("Screen%1").arg(i, 4, 10, QLatin1Char('0'))},
                       {"root", QJsonObject{{"id", "root"}, {"type", "coordinate"}, {"width", 1280}, {"height", 800}}}};
}

bool setUp()
{
    gateway = new ostrel::tessan::test::GatewayFixture(
        QJsonObject{{"projects", QJsonArray{QJsonObject{{"name", "Plant"}, {"screens", QJsonArray{screen(0)}}}}}});
    if (!gateway->start())
        return false;
    const auto refused = [](const char *step, const ostrel::tessan::test::HttpAnswer &answer) {
        std::fprintf(stderr, "%s: HTTP %d %s\n", step, answer.status, answer.body.left(300).constData());
        return false;
    };
    const auto started = gateway->call(QStringLiteral("POST"), QStringLiteral("/api/git/commit"), {{"message", "start"}});
    if (started.status != 201)
        return refused("first commit", started);
    QJsonArray screens;
    for (int i = 1; i <= kFiles; ++i)
        screens.append(screen(i));
    // Writing 5,000 screen files may outlast the fixture's own bound on a loaded host.
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(gateway->baseUrl() + QStringLiteral("/api/projects/Plant")));
    request.setTransferTimeout(180000);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer " + gateway->token().toUtf8());
    QNetworkReply *reply =
        manager.post(request, QJsonDocument(QJsonObject{{"name", "Plant"}, {"screens", screens}}).toJson());
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const ostrel::tessan::test::HttpAnswer saved{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                                                 reply->readAll()};
    delete reply;
    return saved.status == 200 || refused("project save", saved);
}

void BM_BareGetAndParse(benchmark::State &state)
{
    QNetworkAccessManager manager;
    qsizetype files = 0;
    for (auto _ : state) {
        QNetworkRequest request(QUrl(gateway->baseUrl() + QStringLiteral("/api/git/status")));
        request.setRawHeader("Authorization", "Bearer " + gateway->token().toUtf8());
        QNetworkReply *reply = manager.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
        files = doc.object().value(QStringLiteral("uncommitted")).toArray().size();
        delete reply;
    }
    state.counters["files"] = double(files);
}
BENCHMARK(BM_BareGetAndParse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_FetchStatusAndShow(benchmark::State &state)
{
    git::KestorGitClient client(gateway->baseUrl(), gateway->token());
    GitDockPanel panel;
    panel.projectName = QStringLiteral("Plant");
    panel.show(); // as in the window: a visible dock lays its rows out
    auto *tree = panel.findChild<QTreeWidget *>(QStringLiteral("gitChangesTree"));
    bool ok = true;
    for (auto _ : state) {
        QEventLoop loop;
        client.fetchStatus([&](bool fetched, const git::gateway::Status &status, const QString &) {
            ok = ok && fetched;
            panel.showStatus(status);
            loop.quit();
        });
        loop.exec();
    }
    if (!ok)
        state.SkipWithError("the status request failed");
    state.counters["files"] = double(tree->topLevelItemCount() ? tree->topLevelItem(0)->childCount() : 0);
}
BENCHMARK(BM_FetchStatusAndShow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_TreeFillOnly(benchmark::State &state)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(gateway->baseUrl() + QStringLiteral("/api/git/status")));
    request.setRawHeader("Authorization", "Bearer " + gateway->token().toUtf8());
    QNetworkReply *reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const git::gateway::Status parsed = git::parseStatus(reply->readAll()).value_or(git::gateway::Status{});
    delete reply;
    GitDockPanel panel;
    panel.projectName = QStringLiteral("Plant");
    panel.show();
    for (auto _ : state) {
        panel.showStatus(parsed);
        QCoreApplication::processEvents(); // the layout of the new rows
    }
    state.counters["files"] = double(parsed.uncommitted.size());
}
BENCHMARK(BM_TreeFillOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    const ostrel::bench::OffscreenRun run;
    QApplication app(argc, argv);
    if (!setUp()) {
        std::fprintf(stderr, "could not start the gateway or save the project\n");
        delete gateway;
        return 1;
    }
    const int status = ostrel::bench::runBenchmarks(argc, argv);
    delete gateway;
    return status;
}
