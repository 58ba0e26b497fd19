// Small GETs to a loopback HTTPS server through the guarded sender, beside a
// bare libcurl loop that reuses its connections, in the same run.
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "outbound/OutboundHttp.h"
#include "outbound/OutboundHttpSettings.h"
#include "support/BuildPaths.h"
#include "support/Process.h"

using namespace ostrel::api;

namespace {

// Times 1,000 HTTPS GETs per iteration in two pairs: OutboundHttp against one curl handle in
// sequence, then OutboundHttp on 16 threads against a curl multi loop with 16 handles. Each
// benchmark calls server() before its timed loop. The first such call makes a certificate, starts
// the Python server, waits for its port and sets the sender's trust file, and later calls share
// that server. Calling server() ahead of the sender means the trust file is set before a request
// goes out.
constexpr int kRequests = 1000;
constexpr int kParallel = 16;

// Members are destroyed in reverse order, so process goes before the directory that holds its
// certificate, key and port file.
struct Server {
    ostrel::test::TempDir dir;
    std::unique_ptr<ostrel::test::Process> process;
    std::string url;

    Server() {
        const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
                                "-addext subjectAltName=IP:127.0.0.1 -keyout '" + dir / "key.pem" + "' -out '" +
                                dir / "cert.pem" + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) std::abort();
        process = std::make_unique<ostrel::test::Process>(std::vector<std::string>{
            "/usr/bin/python3", ostrel::test::sourceDir() + "/kestor/tests/outbound/http_test_server.py",
            dir / "port", dir / "cert.pem", dir / "key.pem"});
        int port = 0;
        // Polls at most 500 times with 20 ms sleeps, about 10 s. While the file is missing or
        // empty, port stays 0 and the loop goes on.
        for (int i = 0; i < 500 && port == 0; ++i) {
            std::ifstream in(dir / "port");
            if (!(in >> port)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        url = "https://127.0.0.1:" + std::to_string(port) + "/bytes?n=64";
        // The certificate is self-signed, so it acts as its own CA here and in bareHandle.
        OutboundHttp::setTrustFile(dir / "cert.pem");
    }
};

Server& server() {
    static Server s;
    return s;
}

OutboundPolicy loopbackPolicy() {
    return *parseOutboundHttpSettings({{"allow", {"127.0.0.1"}}, {"maxConcurrent", 64}}, nullptr);
}

// Returning the full byte count tells curl the data was taken; a smaller count would end the
// transfer with a write error.
std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

// The caller owns the handle and must clean it up. curl copies the URL and CA path, so both
// strings may go out of scope afterwards.
CURL* bareHandle(const std::string& url, const std::string& caFile) {
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    return h;
}

void BM_SenderSequential(benchmark::State& state) {
    Server& s = server();
    OutboundHttp sender(loopbackPolicy());
    OutboundRequest request;
    request.url = s.url;
    request.caller = "bench";
    for (auto _ : state)
        for (int i = 0; i < kRequests; ++i)
            if (!sender.send(request).ok) state.SkipWithError("request failed");
    state.SetItemsProcessed(state.iterations() * kRequests);
}

void BM_BareCurlSequential(benchmark::State& state) {
    Server& s = server();
    // One handle for the whole run, because its connection cache lives as long as the handle does.
    CURL* h = bareHandle(s.url, s.dir / "cert.pem");
    for (auto _ : state)
        for (int i = 0; i < kRequests; ++i)
            if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("request failed");
    curl_easy_cleanup(h);
    state.SetItemsProcessed(state.iterations() * kRequests);
}

void BM_SenderParallel16(benchmark::State& state) {
    Server& s = server();
    OutboundHttp sender(loopbackPolicy());
    for (auto _ : state) {
        // Shared ticket counter: tickets 0 to 999 each send one request. Each of the 16 threads
        // then draws one ticket too many and stops, so next ends at 1016.
        std::atomic<int> next{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kParallel; ++t)
            threads.emplace_back([&] {
                OutboundRequest request;
                request.url = s.url;
                request.caller = "bench";
                while (next.fetch_add(1) < kRequests) sender.send(request);
            });
        for (auto& t : threads) t.join();
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
}

void BM_BareCurlMulti16(benchmark::State& state) {
    Server& s = server();
    const std::string ca = s.dir / "cert.pem";
    for (auto _ : state) {
        CURLM* multi = curl_multi_init();
        // The option is read through varargs as a long, hence the cast.
        curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, long(kParallel));
        std::vector<CURL*> handles;
        int started = 0, done = 0;
        auto add = [&] {
            CURL* h = bareHandle(s.url, ca);
            handles.push_back(h);
            curl_multi_add_handle(multi, h);
            ++started;
        };
        // Starts 16 transfers; the other 984 start one by one as earlier ones finish.
        for (int i = 0; i < kParallel; ++i) add();
        while (done < kRequests) {
            int running = 0;
            curl_multi_perform(multi, &running);
            // Sleeps until a socket is ready or 100 ms pass, so the loop does not spin.
            curl_multi_poll(multi, nullptr, 0, 100, nullptr);
            int left = 0;
            while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
                if (m->msg != CURLMSG_DONE) continue;
                ++done;
                curl_multi_remove_handle(multi, m->easy_handle);
                // Re-adding the same handle reuses its connection.
                if (started < kRequests) {
                    curl_multi_add_handle(multi, m->easy_handle);
                    ++started;
                }
            }
        }
        for (CURL* h : handles) curl_easy_cleanup(h);
        curl_multi_cleanup(multi);
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
}

}  // namespace

// Wall time is used because much of the work is waiting on the server or happens on other threads,
// which the main thread's CPU time would miss.
BENCHMARK(BM_SenderSequential)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_BareCurlSequential)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SenderParallel16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_BareCurlMulti16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) {
    spdlog::set_level(spdlog::level::warn);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
