// 100,000 "delta" events of 40 bytes from a loopback peer through the assistant
// client with an empty delta handler, beside a bare network reply reader that counts
// the "data:" lines of the same stream. Both in one run; the client's target is at
// least half the bare reader's rate. Run: build/bench/bench_ondira_stream
#include "ondira/OndiraClient.h"
#include "QtBenchRun.h"
#include "SseReplayServer.h"

#include <QApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <cstdio>

namespace {

// Two readers get the same prepared bytes from one local server, which server() sets up on first
// use and both benchmarks share. Each pass posts one request, runs the event loop in waitFor until
// its callbacks set a flag, and then checks that the stream came through complete before the pass
// counts. Rates are worked out from the constants below, not from what was received, so those
// checks are what makes the figures valid.
constexpr int kEvents = 100000;
// Size of a whole event with its framing. The head takes 28 bytes and the tail 4, which leaves 8
// for the text; a value under 32 would leave no room and the events would be longer than stated.
constexpr qsizetype kEventBytes = 40;
constexpr int kDeadlineMs = 120000;

QByteArray makeStream()
{
    QByteArray stream;
    const QByteArray head = "event: delta\ndata: {\"text\":\"";
    const QByteArray tail = "\"}\n\n";
    const QByteArray text(kEventBytes - head.size() - tail.size(), 'x');
    // 4,000,000 bytes for the events; the spare 64 hold the closing event of 34 bytes, so the
    // buffer is not reallocated.
    stream.reserve(kEvents * kEventBytes + 64);
    for (int i = 0; i < kEvents; ++i)
        stream += head + text + tail;
    stream += "event: done\ndata: {\"content\":\"\"}\n\n";
    return stream;
}

ostrel::test::SseReplayServer &server()
{
    static ostrel::test::SseReplayServer peer;
    // The static initializer runs its lambda once, so the 4 MB body is built a single time,
    // however often server() is called.
    static const bool scripted = [] {
        peer.next.body = makeStream();
        peer.next.pieceBytes = 64 * 1024;
        return true;
    }();
    (void)scripted;
    return peer;
}

// Runs the loop until `finished` says so or the deadline passes.
void waitFor(QEventLoop &loop, bool &finished)
{
    QTimer deadline;
    // Single shot matters: once fired, the timer is no longer active and the loop below ends. Its
    // event also wakes processEvents, which would otherwise block for good on a silent connection.
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(kDeadlineMs);
    while (!finished && deadline.isActive())
        loop.processEvents(QEventLoop::WaitForMoreEvents);
}

void BM_OndiraClientStream(benchmark::State &state)
{
    ostrel::test::SseReplayServer &peer = server();
    ostrel::tessan::ondira::OndiraClient client(peer.baseUrl(), QStringLiteral("token"));
    for (auto _ : state) {
        bool finished = false;
        bool ok = false;
        ostrel::tessan::ondira::ChatHandlers handlers;
        handlers.onDelta = [](const QString &) {};
        handlers.onDone = [&](const ostrel::tessan::ondira::ChatStreamEvent &) { finished = ok = true; };
        // Sets finished but not ok, so an error ends the wait at once and is still told apart from
        // a proper end. A passed deadline leaves both false and is reported the same way.
        handlers.onError = [&](int, const QString &, const QString &) { finished = true; };
        QEventLoop loop;
        client.chatStream(QJsonArray{QJsonObject{{"role", "user"}, {"content", "go"}}}, {}, handlers);
        waitFor(loop, finished);
        if (!ok) {
            state.SkipWithError("the stream did not end with done");
            return;
        }
        peer.requests.clear();
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
    state.SetBytesProcessed(state.iterations() * kEvents * kEventBytes);
}

void BM_BareReplyDataLines(benchmark::State &state)
{
    ostrel::test::SseReplayServer &peer = server();
    QNetworkAccessManager manager;
    for (auto _ : state) {
        QNetworkRequest request(QUrl(peer.baseUrl() + QStringLiteral("/api/ai/chat")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply *reply = manager.post(request, QByteArray("{}"));
        qint64 dataLines = 0;
        // Holds the unfinished line between reads, since a read can end anywhere within a line.
        QByteArray partial;
        bool finished = false;
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
            partial += reply->readAll();
            qsizetype start = 0;
            for (qsizetype end; (end = partial.indexOf('\n', start)) >= 0; start = end + 1)
                if (QByteArrayView(partial).sliced(start, end - start).startsWith("data:"))
                    ++dataLines;
            // Consumed lines are dropped once per read and not one by one, which would shift the
            // rest of the buffer for every line.
            partial.remove(0, start);
        });
        // This signal also comes after a failed request, so success is judged by the line count
        // below.
        QObject::connect(reply, &QNetworkReply::finished, reply, [&] { finished = true; });
        QEventLoop loop;
        waitFor(loop, finished);
        // The manager owns its replies and would otherwise keep each one until it is destroyed
        // itself.
        reply->deleteLater();
        // The closing event has a data line too, so a complete stream gives 100,001.
        if (dataLines != kEvents + 1) {
            state.SkipWithError("the bare reader missed data lines");
            return;
        }
        peer.requests.clear();
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
    state.SetBytesProcessed(state.iterations() * kEvents * kEventBytes);
}

// Real time, because a pass spends part of its time waiting for the socket, which CPU time leaves
// out.
BENCHMARK(BM_BareReplyDataLines)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_OndiraClientStream)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    ostrel::bench::OffscreenRun run;
    QApplication app(argc, argv);
    return ostrel::bench::runBenchmarks(argc, argv);
}
