// Two of the tag editors' gateway roads against the least they can cost, each pair in one run:
// - editor open: a TagEditorDialog on [DEFAULT]Tank/Level (an alarm, history, a tag group)
//   from construction until its sheet is built; beside one curl making the same five GETs
//   in parallel (the property list, the tag, its stored configuration, the tag groups and
//   the historian connections). Rounds alternate; medians.
//   Target: the editor <= 1.5x curl + 100 ms.
// - paste: 10,000 tags on the clipboard pasted into the tag browser until its result box
//   shows; beside curl posting the same import body. Each round pastes into a folder of
//   its own, so nothing collides, and deletes both afterwards. The figure is the median of
//   the rounds' ratios. Target: <= 1.3x curl.
// Run: build/bench/bench_tessan_tags
#include "tags/TagEditorsFixture.h"

#include "clients/KestorTagClient.h"
#include "tags/TagBrowserPanel.h"
#include "tags/TagEditorDialog.h"
#include "QtBenchRun.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QProcess>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using namespace tageditorstest;

namespace {

constexpr int kOpenRounds = 15;
constexpr int kPasteRounds = 5;
constexpr int kPastedTags = 10000;
const QString kEditedTag = QStringLiteral("[DEFAULT]Tank/Level");

using ostrel::bench::median;

// curl's own figure: the slowest of its transfers (process start left out), in ms; -1 on failure.
double curlRun(const QStringList &arguments)
{
    // Waited for in an event loop: the gateway's log pipe must drain meanwhile, or the
    // gateway stalls on a full pipe.
    QProcess curl;
    QEventLoop loop;
    QObject::connect(&curl, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(300000, &loop, &QEventLoop::quit);
    curl.start(QStringLiteral("curl"), arguments);
    loop.exec();
    if (curl.state() != QProcess::NotRunning || curl.exitCode() != 0) {
        qWarning("curl: exit %d, %s", curl.exitCode(), curl.readAllStandardError().left(300).constData());
        return -1;
    }
    double slowest = 0;
    for (const QByteArray &line : curl.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() != 2)
            continue;
        if (parts.at(1).toInt() != 200) {
            qWarning("curl: HTTP %s", parts.at(1).constData());
            return -1;
        }
        slowest = std::max(slowest, parts.at(0).toDouble() * 1000);
    }
    return slowest;
}

QStringList curlHead(const GatewayFixture &gateway)
{
    return {QStringLiteral("-s"), QStringLiteral("-H"), QStringLiteral("Authorization: Bearer ") + gateway.token()};
}

// The five reads of the editor, all at once.
double curlFiveReads(const GatewayFixture &gateway)
{
    const QString tag = encodedTagPath(kEditedTag);
    QStringList arguments = curlHead(gateway);
    arguments << QStringLiteral("--parallel") << QStringLiteral("--parallel-immediate");
    for (const QString &path : {QStringLiteral("/api/tags/members"), QStringLiteral("/api/tags/") + tag,
                                QStringLiteral("/api/config/tags/") + tag, QStringLiteral("/api/config/tag-groups"),
                                QStringLiteral("/api/config/historian/connections")})
        arguments << QStringLiteral("-o") << QStringLiteral("/dev/null") << QStringLiteral("-w")
                  << QStringLiteral("%{time_total} %{http_code}\\n") << gateway.baseUrl() + path;
    return curlRun(arguments);
}

// Construction to the built sheet, in ms; -1 when it did not build.
double openEditor(KestorTagClient &client)
{
    QElapsedTimer clock;
    clock.start();
    TagEditorDialog dialog(&client, kEditedTag, adminCapabilities());
    dialog.show();
    auto *pages = dialog.findChild<QStackedWidget *>(QStringLiteral("tagEditorPages"));
    double built = -1;
    QEventLoop loop;
    // The first page added becomes current; the queued call runs once the whole sheet is built.
    QObject::connect(pages, &QStackedWidget::currentChanged, &loop, [&] {
        QTimer::singleShot(0, &loop, [&] {
            if (built < 0 && dialog.isSheetBuilt())
                built = double(clock.nsecsElapsed()) / 1e6;
            loop.quit();
        });
    }, Qt::SingleShotConnection);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    return built;
}

void BM_TagEditorOpen(benchmark::State &state)
{
    GatewayFixture gateway(editorsProject());
    if (!gateway.start()) {
        state.SkipWithError("the gateway did not start");
        return;
    }
    QList<double> editor, curl;
    for (auto _ : state) {
        for (int round = 0; round < kOpenRounds; ++round) {
            // A client of its own each round: its connections open like curl's.
            KestorTagClient client(gateway.baseUrl(), gateway.token());
            const double shown = openEditor(client);
            const double read = curlFiveReads(gateway);
            if (shown < 0 || read < 0) {
                state.SkipWithError("a round failed");
                return;
            }
            editor << shown;
            curl << read;
        }
    }
    const double editorMs = median(editor), curlMs = median(curl);
    state.counters["editor_ms"] = editorMs;
    state.counters["curl_ms"] = curlMs;
    state.counters["allowed_ms"] = 1.5 * curlMs + 100;
    state.counters["editor_vs_allowed"] = editorMs / (1.5 * curlMs + 100);
}
BENCHMARK(BM_TagEditorOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

QJsonArray pastedTags(const QString &folder)
{
    QJsonArray tags;
    for (int i = 0; i < kPastedTags; ++i)
        tags.append(QJsonObject{{QStringLiteral("path"), QStringLiteral("%1/T%2").arg(folder).arg(i, 5, 10, QLatin1Char('0'))},
                                {QStringLiteral("dataType"), QStringLiteral("double")},
                                {QStringLiteral("initialValue"), i * 0.5},
                                {QStringLiteral("engUnit"), QStringLiteral("m")}});
    return tags;
}

// Answers the result box of a paste: the ms from the paste until it showed, and its text.
class ResultBoxWatch : public QObject
{
public:
    QElapsedTimer clock;
    double shownMs = -1;
    QString text;
    QEventLoop loop;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *box = qobject_cast<QMessageBox *>(watched);
        if (box && event->type() == QEvent::Show && shownMs < 0) {
            shownMs = double(clock.nsecsElapsed()) / 1e6;
            // The outcome list comes in an information box, a refusal in a warning.
            text = box->icon() == QMessageBox::Information ? box->text() : QString();
            if (text.isEmpty())
                qWarning("paste refused after %.0f ms: %s", shownMs, qPrintable(box->text().left(300)));
            QTimer::singleShot(0, box, [box] { box->done(QMessageBox::Ok); });
            QTimer::singleShot(0, &loop, [this] { loop.quit(); });
        }
        return false;
    }
};

double pasteInto(TagBrowserPanel &panel, const QString &folder)
{
    QApplication::clipboard()->setText(QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("schemaVersion"), 5}, {QStringLiteral("tags"), pastedTags(folder)}})
            .toJson(QJsonDocument::Indented)));
    ResultBoxWatch watch;
    qApp->installEventFilter(&watch);
    watch.clock.start();
    QTimer::singleShot(0, &panel, &TagBrowserPanel::pasteTagsJson);
    QTimer::singleShot(300000, &watch.loop, &QEventLoop::quit);
    watch.loop.exec();
    qApp->removeEventFilter(&watch);
    return watch.text.isEmpty() ? -1 : watch.shownMs;
}

double curlImport(const GatewayFixture &gateway, const QString &provider, const QString &folder, const QString &scratch)
{
    QFile body(scratch + QStringLiteral("/import.json"));
    if (!body.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    // The body the browser sends.
    body.write(QJsonDocument(QJsonObject{{QStringLiteral("provider"), provider},
                                         {QStringLiteral("collision"), QStringLiteral("refuse")},
                                         {QStringLiteral("tags"), pastedTags(folder)}})
                   .toJson(QJsonDocument::Indented));
    body.close();
    QStringList arguments = curlHead(gateway);
    arguments << QStringLiteral("-o") << QStringLiteral("/dev/null") << QStringLiteral("-w")
              << QStringLiteral("%{time_total} %{http_code}\\n") << QStringLiteral("-H")
              << QStringLiteral("Content-Type: application/json")
              // As the designer posts it: the body at once, without waiting for a 100 Continue.
              << QStringLiteral("-H") << QStringLiteral("Expect:") << QStringLiteral("--data-binary")
              << QStringLiteral("@") + body.fileName() << gateway.baseUrl() + QStringLiteral("/api/config/tags/import");
    return curlRun(arguments);
}

void BM_PasteTenThousandTags(benchmark::State &state)
{
    GatewayFixture gateway(editorsProject());
    if (!gateway.start()) {
        state.SkipWithError("the gateway did not start");
        return;
    }
    QTemporaryDir scratch;
    KestorTagClient client(gateway.baseUrl(), gateway.token());
    TagBrowserPanel panel;
    panel.show();
    panel.setTagClient(&client);
    panel.setCapabilities(adminCapabilities().names, true);
    panel.refresh();
    if (!QTest::qWaitFor([&panel] { return !panel.currentProvider().isEmpty(); }, 30000)) {
        state.SkipWithError("no provider");
        return;
    }
    QList<double> pasted, curl, ratios;
    for (auto _ : state) {
        for (int round = 0; round < kPasteRounds; ++round) {
            // Each import meets the starting configuration: the folder it made is deleted
            // before the next one runs. Turn about, so that neither always goes first.
            const auto reset = [&gateway](const QString &folder) {
                gateway.call(QStringLiteral("DELETE"), QStringLiteral("/api/tags/") + encodedTagPath(QStringLiteral("[DEFAULT]") + folder));
            };
            const QString pasteFolder = QStringLiteral("Paste%1").arg(round), curlFolder = QStringLiteral("Curl%1").arg(round);
            double shown = 0, posted = 0;
            for (int step = 0; step < 2; ++step) {
                if ((step == 0) == (round % 2 == 1)) {
                    shown = pasteInto(panel, pasteFolder);
                    reset(pasteFolder);
                } else {
                    posted = curlImport(gateway, panel.currentProvider(), curlFolder, scratch.path());
                    reset(curlFolder);
                }
            }
            qInfo("round %d: paste %.0f ms, curl %.0f ms", round, shown, posted);
            if (shown < 0 || posted < 0) {
                state.SkipWithError("a round failed");
                return;
            }
            pasted << shown;
            curl << posted;
            ratios << shown / posted;
        }
    }
    state.counters["paste_ms"] = median(pasted);
    state.counters["curl_ms"] = median(curl);
    state.counters["paste_vs_curl"] = median(ratios);
}
BENCHMARK(BM_PasteTenThousandTags)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    const ostrel::bench::OffscreenRun run;
    QApplication app(argc, argv);
    return ostrel::bench::runBenchmarks(argc, argv);
}
