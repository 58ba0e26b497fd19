// Time from nothing to the HMI page loaded and painted: a kiosk shell for a saved view
// (boot screen, probe, page bridge, relay script, own web profile) beside a bare
// QWebEngineView loading the same URL, in one run against the real gateway.
// Run under X: xvfb-run build/bench/bench_oculan_startup
#include "KioskShell.h"
#include "KioskWindow.h"
#include "support/BuildPaths.h"

#include "QtBenchRun.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebEngineView>

#include <benchmark/benchmark.h>

#include <memory>
#include <unistd.h>

using namespace ostrel::oculan;

namespace {

// One gateway process serves the whole run, and two benchmarks time how long a new view takes to
// get its page. main prepares the environment, creates the application and starts the gateway,
// whose start() fills gatewayUrl; the benchmarks read that global and so may run only after
// start() returned true. Each pass builds its view from nothing and runs the event loop in
// waitUntil until the load is reported.
QApplication *app = nullptr;
QUrl gatewayUrl;

quint16 freePort()
{
    // Port 0 lets the system pick a free port. The listener closes on return, which frees the
    // number for the gateway to bind.
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

class Gateway
{
public:
    bool start()
    {
        const quint16 port = freePort();
        QFile project(m_dir.filePath(QStringLiteral("ostrel_project.json")));
        project.open(QIODevice::WriteOnly);
        project.write(QStringLiteral(R"({"kestor": {"bindAddress": "127.0.0.1", "port": %1, "httpsPort": %2}})")
                          .arg(port)
                          .arg(freePort())
                          .toUtf8());
        // Closing flushes the file, so the process started below reads it whole.
        project.close();
        // With both channels merged, the ready message is found whether it goes to stdout or
        // stderr.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QString::fromStdString(ostrel::test::kestorBinary()),
                        {QStringLiteral("--data-dir"), m_dir.path(), QStringLiteral("--web-dist"),
                         QString::fromStdString(ostrel::test::sourceDir()) + QStringLiteral("/oculan/tests/hmi")});
        QByteArray out;
        QElapsedTimer t;
        t.start();
        // Output is collected in one buffer because the message may arrive split over two reads.
        // The 200 ms wait keeps the 60 s limit checked even when the process prints nothing.
        while (t.elapsed() < 60000 && !out.contains("gate OPEN")) {
            if (m_process.waitForReadyRead(200))
                out += m_process.readAll();
        }
        gatewayUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
        return out.contains("gate OPEN");
    }
    ~Gateway()
    {
        m_process.terminate();
        m_process.waitForFinished(20000);
    }

private:
    // Declared before the process, so the directory is removed only after the process object is
    // gone.
    QTemporaryDir m_dir;
    QProcess m_process;
};

QUrl pageUrl()
{
    QUrl url = gatewayUrl;
    url.setPath(QStringLiteral("/runtime/Line%201"), QUrl::StrictMode);
    url.setQuery(QStringLiteral("ostrelClient=oculan"));
    return url;
}

void waitUntil(const std::function<bool()> &done)
{
    ostrel::bench::waitFor(done, "a page to load");
}

void BM_BareWebViewToLoadedPage(benchmark::State &state)
{
    for (auto _ : state) {
        auto view = std::make_unique<QWebEngineView>();
        bool loaded = false;
        // A failed load passes false and leaves the wait running, so only a page that loaded ends
        // the pass.
        QObject::connect(view.get(), &QWebEngineView::loadFinished, [&loaded](bool ok) { loaded = ok; });
        view->resize(1280, 800);
        view->show();
        view->setUrl(pageUrl());
        waitUntil([&] { return loaded; });
    }
}
BENCHMARK(BM_BareWebViewToLoadedPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_KioskViewToLoadedPage(benchmark::State &state)
{
    int run = 0;
    for (auto _ : state) {
        OculanView view;
        // The ids run bench-1, bench-2 and so on, so no two passes share one.
        view.id = QStringLiteral("bench-%1").arg(++run);
        view.name = QStringLiteral("Bench");
        view.url = gatewayUrl.toString();
        view.project = QStringLiteral("Line 1");
        view.mode = OculanViewMode::Windowed;
        auto shell = std::make_unique<KioskShell>(view, false);
        showKioskShell(shell.get());
        waitUntil([&] { return shell->pageShown(); });
    }
}
// Real time is needed because much of the loading happens outside this thread, where its CPU time
// would not show it.
BENCHMARK(BM_KioskViewToLoadedPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    // Set before QApplication exists, so that Qt resolves its config, data and cache paths inside
    // the temporary directory and no earlier profile affects the timing.
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        QDir().mkpath(home.filePath(QString::fromLatin1(name)));
        qputenv(name, home.filePath(QString::fromLatin1(name)).toLocal8Bit());
    }
    // Chromium refuses to start as root with its sandbox on; for other users the setting stays
    // untouched.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ostrel Oculan Bench"));
    QApplication::setOrganizationName(QStringLiteral("Ostrel"));
    app = &application;
    // Created after the application and so destroyed first; this also stops the process when
    // start() fails and main returns 1.
    Gateway gateway;
    if (!gateway.start())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
