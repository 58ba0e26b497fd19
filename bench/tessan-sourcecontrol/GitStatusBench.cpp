// The Source Control dock reading a repository with 5,000 uncommitted files from
// the real gateway, in one run:
// - bare: a QNetworkAccessManager GET of /api/git/status with the bearer token and a
//   QJsonDocument parse of the reply;
// - dock: GitDockPanel::refresh, that is KestorGitClient::fetchStatus and showStatus
//   filling the changes tree (target: <= 1.5x bare);
// - tree fill alone: showStatus of the already parsed status, reported apart.
// Run: build/bench/bench_tessan_sourcecontrol (offscreen).
#include "clients/GatewayFixture.h"

#include "clients/KestorGitClient.h"
#include "ui/sourcecontrol/GitDockPanel.h"

#include <QApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>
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
    if (gateway->call(QStringLiteral("POST"), QStringLiteral("/api/git/commit"), {{"message", "start"}}).status != 201)
        return false;
    QJsonArray screens;
    for (int i = 1; i <= kFiles; ++i)
        screens.append(screen(i));
    return gateway->call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"),
                         QJsonObject{{"name", "Plant"}, {"screens", screens}})
               .status == 200;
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

void BM_DockRefreshToTree(benchmark::State &state)
{
    git::KestorGitClient client(gateway->baseUrl(), gateway->token());
    GitDockPanel panel;
    panel.projectName = QStringLiteral("Plant");
    auto *status = panel.findChild<QLabel *>(QStringLiteral("gitStatusLabel"));
    auto *tree = panel.findChild<QTreeWidget *>(QStringLiteral("gitChangesTree"));
    // Waits until the status read last is shown (the label clears then).
    const auto shown = [status] {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (status->text().isEmpty())
                loop.quit();
        });
        poll.start(1);
        loop.exec();
    };
    panel.setClient(&client);
    shown();
    for (auto _ : state) {
        panel.refresh();
        shown();
    }
    state.counters["files"] = double(tree->topLevelItemCount() ? tree->topLevelItem(0)->childCount() : 0);
}
BENCHMARK(BM_DockRefreshToTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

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
    for (auto _ : state)
        panel.showStatus(parsed);
    state.counters["files"] = double(parsed.uncommitted.size());
}
BENCHMARK(BM_TreeFillOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!setUp()) {
        std::fprintf(stderr, "could not start the gateway or save the project\n");
        delete gateway;
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete gateway;
    return 0;
}
