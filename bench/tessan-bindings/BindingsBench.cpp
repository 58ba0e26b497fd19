// Two of the designer's gateway roads against the least they can cost, each pair in one run:
// - tag page typing: "[DEFAULT]Area7/Tank/Level" typed at 10 keys/s into the binding
//   manager's tag page on a gateway of 100,000 memory tags, counted by a relay in front of
//   the gateway; beside curl reading GET /api/tags/<that path>.
//   Targets: <= 2 requests, <= 2x curl's bytes, the value shown within 350 ms + 2x curl's time.
// - live values: the tag browser with 200 expression tags on screen, all following one memory
//   tag written 50 times a second (10,000 changes/s); beside a bare QWebSocket client on its own
//   thread subscribed to the same 200 paths, counting tagUpdate frames.
//   Targets: the panel >= 0.9x the bare client's frames/s, its GUI thread busy < 50 %.
// Run: build/bench/bench_tessan_bindings
#include "bindings/BindingManagerDialog.h"
#include "clients/CountingProxy.h"
#include "clients/GatewayFixture.h"
#include "clients/TagWebSocketClient.h"
#include "tags/TagBrowserPanel.h"

#include "ostrel/tags/LazyTagTree.h"
#include "QtBenchRun.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QWebSocket>

#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;

namespace {

// Runs a designer widget and a plain client against a gateway started for the benchmark, and
// reports both sides and their ratio as counters. The widgets stay on the main thread, whose event
// loop has to keep turning for them to work, so waits there are event loops or polls. The relay,
// the bare socket client and the writer each live on a thread of their own, reached through queued
// calls and atomics, so their work is not charged to the GUI thread. Those threads are stopped and
// joined before the objects they use go out of scope.
constexpr int kLiveRows = 200;
constexpr int kDriveWritesPerSecond = 50;
constexpr int kLiveSeconds = 10;
const QString kTypedPath = QStringLiteral("[DEFAULT]Area7/Tank/Level");

// Counts the calling thread alone, so both readings of a difference must come from the same
// thread. Time spent asleep adds nothing.
double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

QJsonObject provider(const QJsonArray &tags)
{
    return QJsonObject{{QStringLiteral("providers"),
                        QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Default")},
                                               {QStringLiteral("type"), QStringLiteral("internal")},
                                               {QStringLiteral("tags"), tags}}}}};
}

// 10,000 areas of ten tags each.
QJsonObject hundredThousandTags()
{
    QJsonArray tags;
    const QStringList names{"Tank/Level", "Tank/Temp", "Tank/Valve", "Pump/Speed", "Pump/Run",
                            "Pump/Fault", "Flow", "Pressure", "Mode", "Alarm"};
    // Area 7 with name 0 gives Area7/Tank/Level, the path that is typed later, with initial value
    // 7; its neighbour Tank/Temp starts at 7.5.
    for (int area = 0; area < 10000; ++area)
        for (int i = 0; i < names.size(); ++i)
            tags.append(QJsonObject{{QStringLiteral("path"), QStringLiteral("Area%1/%2").arg(area).arg(names.at(i))},
                                    {QStringLiteral("dataType"), QStringLiteral("double")},
                                    {QStringLiteral("initialValue"), area + i * 0.5}});
    return provider(tags);
}

// One memory tag that drives 200 expression tags.
QJsonObject drivenTags()
{
    // A fast scan: expression tags follow their inputs at their group's rate.
    QJsonArray tags{QJsonObject{{QStringLiteral("path"), QStringLiteral("Drive")},
                                {QStringLiteral("dataType"), QStringLiteral("double")},
                                {QStringLiteral("initialValue"), 0}}};
    // Row 7 is Live/E007 with the value Drive + 7, so one write to Drive changes all the rows.
    // BareCounter builds the same three-digit names, and the two must stay alike.
    for (int i = 0; i < kLiveRows; ++i)
        tags.append(QJsonObject{{QStringLiteral("path"), QStringLiteral("Live/E%1").arg(i, 3, 10, QLatin1Char('0'))},
                                {QStringLiteral("type"), QStringLiteral("expression")},
                                {QStringLiteral("dataType"), QStringLiteral("double")},
                                {QStringLiteral("expression"), QStringLiteral("{[DEFAULT]Drive} + %1").arg(i)},
                                {QStringLiteral("tagGroup"), QStringLiteral("fast")}});
    QJsonObject project = provider(tags);
    // The name must match the tagGroup given above. A rate of 10 ms is half the 20 ms between two
    // writes; a scan slower than the writes could skip values and lower both frame rates.
    project.insert(QStringLiteral("tagGroups"),
                   QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("fast")},
                                          {QStringLiteral("mode"), QStringLiteral("direct")},
                                          {QStringLiteral("rateMs"), 10}}});
    return project;
}

struct CurlRead {
    double seconds = 0;
    double bytes = 0;
};

// curl reading one tag with the same token, best of five.
CurlRead curlRead(const GatewayFixture &gateway, const QString &path)
{
    // Starts so high that the first readable run replaces it. If none is readable, bytes stays 0,
    // which the caller checks before dividing.
    CurlRead best{1e9, 0};
    for (int i = 0; i < 5; ++i) {
        QProcess curl;
        // Goes straight to the gateway, not through the relay. The path is encoded whole, slashes
        // too: %5BDEFAULT%5DArea7%2FTank%2FLevel. The body is thrown away and only the three
        // figures of -w reach standard output.
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                    QStringLiteral("%{size_header} %{size_download} %{time_total}"), QStringLiteral("-H"),
                    QStringLiteral("Authorization: Bearer ") + gateway.token(),
                    gateway.baseUrl() + QStringLiteral("/api/tags/") + QString::fromLatin1(QUrl::toPercentEncoding(path))});
        curl.waitForFinished(30000);
        // Headers and body, as the relay counts what the gateway sends.
        const QStringList out = QString::fromLatin1(curl.readAllStandardOutput()).split(QLatin1Char(' '));
        // Fewer than three fields means curl gave no figures, and the run is passed over. The
        // bytes kept are those of the fastest run.
        if (out.size() == 3 && out.at(2).toDouble() < best.seconds)
            best = CurlRead{out.at(2).toDouble(), out.at(0).toDouble() + out.at(1).toDouble()};
    }
    return best;
}

// Types the path into the dialog's tag page at 10 keys/s; the milliseconds from the last key
// until the value shows. The keys come from a timer in a plain event loop, which (unlike
// QTest::qWait) never sleeps.
double typeTagPath(BindingManagerDialog &dialog)
{
    auto *path = dialog.findChild<QWidget *>(QStringLiteral("bindingTagPathEdit"))->findChild<QLineEdit *>();
    auto *output = dialog.findChild<QPlainTextEdit *>(QStringLiteral("bindingTagOutput"));
    path->clear();
    // Lets whatever clearing the field sets off finish before the output is watched, so text left
    // from an earlier typing is not taken for the new value.
    QTest::qWait(1000);
    QElapsedTimer sinceLastKey;
    // Stays -1 until a value shows, and is returned as such if the 30 seconds run out.
    double shown = -1;
    QEventLoop loop;
    // The loop is the context object here and for the key timer below, so both connections end
    // with it and the captured locals are not touched after the return.
    QObject::connect(output, &QPlainTextEdit::textChanged, &loop, [output, &sinceLastKey, &shown, &loop] {
        if (shown < 0 && output->toPlainText().startsWith(QLatin1String("Raw: "))) {
            shown = double(sinceLastKey.nsecsElapsed()) / 1e6;
            loop.quit();
        }
    });
    QTimer keys;
    keys.setTimerType(Qt::PreciseTimer);
    qsizetype typed = 0;
    QObject::connect(&keys, &QTimer::timeout, &loop, [&] {
        // The path has 25 characters, so the last key falls about 2.5 s after the start and the
        // tick after it stops the timer.
        if (typed == kTypedPath.size()) {
            keys.stop();
            return;
        }
        path->insert(QString(kTypedPath.at(typed++)));
        // Restarted at each key, so once typing is over it measures from the last one.
        sinceLastKey.start();
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    keys.start(100);
    loop.exec();
    return shown;
}

// Types through the relay once to count requests and bytes, then six times in a second dialog
// without the relay, so that its extra hop is not in the times.
void BM_TagPageTyping(benchmark::State &state)
{
    GatewayFixture gateway(hundredThousandTags());
    if (!gateway.start()) {
        state.SkipWithError("the gateway did not start");
        return;
    }
    // The relay counts requests and bytes; it runs on a thread of its own.
    QThread proxyThread;
    // An empty object that lives on the relay's thread, so that work can be sent there.
    QObject proxyHome;
    proxyHome.moveToThread(&proxyThread);
    proxyThread.start();
    // Blocks until the work has run, which makes it fine for the work to capture locals by
    // reference and fill them. It needs the thread's event loop running, and would deadlock if
    // called from that thread itself.
    const auto inProxy = [&proxyHome](const std::function<void()> &work) {
        QMetaObject::invokeMethod(&proxyHome, work, Qt::BlockingQueuedConnection);
    };
    CountingProxy *proxy = nullptr;
    // Built on the relay's thread so that the QObject belongs to it; the deletion below is sent
    // there for the same reason.
    inProxy([&proxy, &gateway] { proxy = new CountingProxy(gateway.port()); });
    const QString proxyUrl = proxy->baseUrl();
    const CurlRead curl = curlRead(gateway, kTypedPath);
    double requests = 0, bytes = 0, shownMs = 0, firstShownMs = 0;
    for (auto _ : state) {
        BindingManagerDialog counted(nullptr, {}, proxyUrl, gateway.token(), {}, {}, {}, {}, {}, {});
        counted.show();
        // Drops what was counted while the dialog was set up, so the figures start with the
        // typing.
        inProxy([proxy] { proxy->reset(); });
        // The time is not used here; the call matters because it returns once the value shows, and
        // the counters are read after that.
        typeTagPath(counted);
        inProxy([&] {
            requests = proxy->count(QStringLiteral("GET /api/tags"));
            bytes = double(proxy->bytesFromGateway());
        });
        // Timed straight to the gateway, as curl reads it: the first typing opens the
        // connection, the median of five more is the figure.
        BindingManagerDialog timed(nullptr, {}, gateway.baseUrl(), gateway.token(), {}, {}, {}, {}, {}, {});
        timed.show();
        firstShownMs = typeTagPath(timed);
        QList<double> warm;
        for (int i = 0; i < 5; ++i)
            warm << typeTagPath(timed);
        shownMs = ostrel::bench::median(warm);
    }
    // Must come before quit(): once the loop has ended, the blocking call would never return.
    inProxy([&proxy] { delete proxy; });
    proxyThread.quit();
    proxyThread.wait();
    state.counters["requests"] = requests;
    state.counters["bytes"] = bytes;
    state.counters["curl_bytes"] = curl.bytes;
    state.counters["bytes_vs_curl"] = curl.bytes > 0 ? bytes / curl.bytes : 0;
    state.counters["shown_ms_after_last_key"] = shownMs;
    state.counters["first_shown_ms"] = firstShownMs;
    state.counters["curl_ms"] = curl.seconds * 1000;
    // With curl at 5 ms the allowance is 350 + 10 = 360 ms.
    state.counters["allowed_ms"] = 350 + 2 * curl.seconds * 1000;
}
// One iteration, since a round types seven times and each takes about 3.5 s with the pause before
// it, some 25 s in all. Real time, because most of that is waiting.
BENCHMARK(BM_TagPageTyping)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Counts tagUpdate frames for the paths on a thread of its own.
class BareCounter : public QObject
{
public:
    // Only stores its arguments. The socket waits for start(), because the object is moved to
    // another thread in between.
    BareCounter(const QUrl &url, const QString &token)
        : m_url(url)
        , m_token(token)
    {
    }
    // Must run on the object's own thread, as the socket is made here with this object as parent.
    // From then on replies drive it: connected sends the token, authOk sends the 200
    // subscriptions, and each tagUpdate after that is counted.
    void start()
    {
        m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        connect(m_socket, &QWebSocket::connected, this, [this] {
            m_socket->sendTextMessage(QString::fromUtf8(
                QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("auth")}, {QStringLiteral("token"), m_token}})
                    .toJson(QJsonDocument::Compact)));
        });
        connect(m_socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
            // A text search instead of parsing keeps the yardstick cheap. Updates are tested first
            // because they are by far the most frequent frames.
            if (text.contains(QLatin1String("\"tagUpdate\""))) {
                frames.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            if (!text.contains(QLatin1String("\"authOk\"")))
                return;
            for (int i = 0; i < kLiveRows; ++i) {
                const QString path = QStringLiteral("[DEFAULT]Live/E%1").arg(i, 3, 10, QLatin1Char('0'));
                m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("subscribe")},
                                                                                      {QStringLiteral("id"), path},
                                                                                      {QStringLiteral("path"), path}})
                                                                .toJson(QJsonDocument::Compact)));
            }
        });
        QUrl url = m_url;
        url.setQuery(QStringLiteral("protocol=1"));
        m_socket->open(url);
    }
    // Raised on the socket's thread and read from the GUI thread while frames keep coming, hence
    // atomic.
    std::atomic<qint64> frames{0};

private:
    QUrl m_url;
    QString m_token;
    QWebSocket *m_socket = nullptr;
};

// Brings the panel to the point where it follows all 200 rows, then starts the bare client and the
// writer and compares both over the same window.
void BM_LiveValues(benchmark::State &state)
{
    GatewayFixture gateway(drivenTags());
    if (!gateway.start()) {
        state.SkipWithError("the gateway did not start");
        return;
    }
    double panelRate = 0, bareRate = 0, busy = 0;
    for (auto _ : state) {
        TagBrowserPanel panel;
        // Tall enough to have all the rows in view at once: 8000 pixels leave about 40 for each of
        // the 200.
        panel.resize(360, 8000);
        panel.show();
        KestorTagClient client(gateway.baseUrl(), gateway.token());
        panel.setTagClient(&client);
        panel.setLiveEndpoint(gateway.baseUrl(), gateway.token());
        panel.refresh();
        auto *tree = panel.findChild<QTreeWidget *>(QStringLiteral("tagBrowserTree"));
        QTreeWidgetItem *live = nullptr;
        // The tree fills while the event loop runs, so the folder is looked for again and again;
        // qWaitFor handles events between tries.
        if (!QTest::qWaitFor([tree, &live] {
                for (int i = 0; i < tree->topLevelItemCount(); ++i)
                    if (tree->topLevelItem(i)->text(0) == QLatin1String("Live"))
                        live = tree->topLevelItem(i);
                return live != nullptr;
            }, 30000)) {
            state.SkipWithError("no Live folder within 30 s");
            return;
        }
        live->setExpanded(true);
        // Expanding only starts the subscriptions. Counting before all 200 stand would put the
        // panel behind the bare client.
        if (!QTest::qWaitFor([&panel] { return panel.subscribedPaths().size() == kLiveRows; }, 30000)) {
            state.SkipWithError("the panel did not subscribe to every shown row within 30 s");
            return;
        }
        std::atomic<qint64> panelFrames{0};
        auto *socket = panel.findChild<TagWebSocketClient *>();
        // With the panel as context the count runs on the GUI thread, so a frame counts only once
        // that thread has got round to it.
        QObject::connect(socket, &TagWebSocketClient::tagUpdated, &panel,
                         [&panelFrames](const TagUpdate &) { panelFrames.fetch_add(1, std::memory_order_relaxed); });

        QThread bareThread;
        BareCounter bare(socketUrl(gateway.baseUrl()), gateway.token());
        bare.moveToThread(&bareThread);
        bareThread.start();
        // Queued, so start() runs in bareThread's loop and the socket is made there.
        QMetaObject::invokeMethod(&bare, [&bare] { bare.start(); }, Qt::QueuedConnection);

        // The writer: one memory tag, 50 writes a second, on a thread of its own.
        QThread writerThread;
        QObject writer;
        writer.moveToThread(&writerThread);
        writerThread.start();
        std::atomic<bool> writing{true};
        // The network manager and the timer are made inside the call so that they belong to the
        // writer's thread. The references to writing and gateway hold because that thread is
        // joined before either goes away.
        QMetaObject::invokeMethod(&writer, [&writer, &writing, &gateway] {
            auto *manager = new QNetworkAccessManager(&writer);
            auto *timer = new QTimer(&writer);
            timer->setTimerType(Qt::PreciseTimer);
            // Shared and captured by value, since the timer's handler goes on running after this
            // setup function has returned.
            auto value = std::make_shared<int>(0);
            QObject::connect(timer, &QTimer::timeout, &writer, [manager, value, &writing, &gateway, timer] {
                if (!writing) {
                    timer->stop();
                    return;
                }
                QNetworkRequest request(QUrl(gateway.baseUrl() + QStringLiteral("/api/tags/%5BDEFAULT%5DDrive")));
                request.setRawHeader("Authorization", "Bearer " + gateway.token().toUtf8());
                request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
                // Each write raises the number by one, so no write repeats the value before it:
                // from 41 to 42, Live/E007 goes from 48 to 49. The post does not wait for the
                // previous reply.
                QNetworkReply *reply = manager->post(request, QByteArray("{\"value\":") + QByteArray::number(++*value) + '}');
                QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
            });
            timer->start(1000 / kDriveWritesPerSecond);
        });
        // Settle, then count over the measured window.
        QTest::qWait(2000);
        // Only differences from these readings count, so frames from the settling time and the
        // first values sent on subscribing stay out.
        const qint64 panelStart = panelFrames, bareStart = bare.frames;
        // Taken here on the GUI thread, as is the reading after the wait; qWait runs the panel's
        // events on this same thread.
        const double cpuStart = threadCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        QTest::qWait(kLiveSeconds * 1000);
        // The time that really passed, as qWait may overrun. With 3 s of processor time in a 10 s
        // window, busy is 0.3.
        const double seconds = wall.elapsed() / 1000.0;
        busy = (threadCpuSeconds() - cpuStart) / seconds;
        panelRate = (panelFrames - panelStart) / seconds;
        bareRate = (bare.frames - bareStart) / seconds;
        // Set first so that the timer posts no more, then each thread's loop is ended and joined
        // while the objects living on it still exist.
        writing = false;
        writerThread.quit();
        writerThread.wait();
        bareThread.quit();
        bareThread.wait();
    }
    state.counters["panel_frames_per_s"] = panelRate;
    state.counters["bare_frames_per_s"] = bareRate;
    state.counters["panel_vs_bare"] = bareRate > 0 ? panelRate / bareRate : 0;
    state.counters["gui_thread_busy"] = busy;
}
BENCHMARK(BM_LiveValues)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    // Declared before the application, so it is also destroyed after it and the settings folder
    // outlasts everything that may write to it.
    const ostrel::bench::OffscreenRun run;
    QApplication app(argc, argv);
    return ostrel::bench::runBenchmarks(argc, argv);
}
