// (1) Streamed chats through /api/ai/chat beside curl -N straight to the
// provider stand-in with the same body, 2,000 unpaused pieces each, 20 in a
// row and 8 at once, in one run. (2) redactSecrets over 1 MiB of JSON and log
// text beside one classifying pass over the same bytes.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <future>

#include "ai/SecretRedaction.h"
#include "support/LlmStandIn.h"
#include "support/SignedInGateway.h"

namespace {

using nlohmann::json;
using ostrel::test::httpRequest;

struct Setup {
    ostrel::test::LlmStandIn standIn;
    ostrel::test::SignedInGateway gw{ostrel::test::LlmStandIn::reachableFrom()};
    std::string body;
    Setup() {
        // Each streamed reply is 2,000 pieces of five characters, 10,000 characters in all, so the
        // cost per piece dominates and not the text itself.
        std::vector<std::string> pieces(2000, "word ");
        standIn.setDefault({{"deltas", pieces}});
        gw.send("POST", "/api/ai/providers",
                json{{"id", "bench"}, {"name", "Bench"}, {"baseUrl", standIn.baseUrl() + "/v1"}, {"model", "m"},
                     {"apiKey", "sk-bench-0123456789abcdef"}}
                    .dump());
        // The two gateway cases send 28 chats in quick succession, so the request and token limits
        // are set here and not left at their defaults.
        gw.send("PUT", "/api/ai/settings",
                json{{"features", {{"operatorChat", true}}}, {"perPrincipal", {{"requestsPerMinute", 0}}},
                     {"sessionRequestsPerMinute", 0}, {"sessionTokenCap", 0}}
                    .dump());
        body = json{{"feature", "operatorChat"}, {"messages", {{{"role", "user"}, {"content", "go"}}}}, {"stream", true}}.dump();
        // A person has at most two chats in progress: the parallel streams come from four people.
        tokens.push_back(gw.token);
        for (int i = 1; i < 4; ++i) {
            const json user = {{"username", "bench" + std::to_string(i)}, {"password", "correct horse battery"}};
            // The role belongs only in the request that creates the user; the login below sends
            // just the name and password.
            json created = user;
            created["role"] = "Admin";
            gw.send("POST", "/api/config/users", created.dump());
            const auto r = httpRequest(gw.url("/api/auth/login"),
                                       {"-X", "POST", "-H", "Content-Type: application/json", "-d", user.dump()});
            // A reply without a token makes this conversion throw, so a failed sign-in ends the
            // setup at once.
            tokens.push_back(json::parse(r.body)["token"].get<std::string>());
        }
    }
    std::vector<std::string> tokens;
    // Counts the chats sent through the gateway to hand out tokens in turn. It is atomic because
    // eight threads may draw from it at once.
    std::atomic<unsigned> next{0};
};

Setup& setup() {
    static Setup s;
    return s;
}

void viaGateway() {
    auto& s = setup();
    // Any eight consecutive counter values spread over four tokens give each person exactly two
    // chats, the most allowed. With fewer tokens the parallel case would go over that limit.
    const std::string& token = s.tokens[s.next++ % s.tokens.size()];
    const auto r = httpRequest(s.gw.url("/api/ai/chat"), {"-N", "--max-time", "120", "-X", "POST", "-H",
                                                          "Content-Type: application/json", "-H",
                                                          "Authorization: Bearer " + token, "-d", s.body});
    // The closing event shows that the stream ran to its end. A refused or broken chat would be
    // quicker than a whole one, so the run is aborted.
    if (r.body.find("event: done") == std::string::npos) std::abort();
}

void direct() {
    auto& s = setup();
    // Names the model itself, which on the gateway's route comes from the provider registered in
    // Setup.
    const json body = {{"model", "m"}, {"messages", {{{"role", "user"}, {"content", "go"}}}}, {"stream", true}};
    const auto r = httpRequest(s.standIn.baseUrl() + "/v1/chat/completions",
                               {"-N", "--max-time", "120", "-X", "POST", "-H", "Content-Type: application/json", "-d", body.dump()});
    // [DONE] is the line that ends a chat completions stream.
    if (r.body.find("[DONE]") == std::string::npos) std::abort();
}

void runSequential(benchmark::State& state, void (*one)()) {
    for (auto _ : state)
        for (int i = 0; i < 20; ++i) one();
}

void runParallel(benchmark::State& state, void (*one)()) {
    for (auto _ : state) {
        std::vector<std::future<void>> all;
        // The async policy forces a thread per chat; the default policy could defer the calls and
        // run them one after another.
        for (int i = 0; i < 8; ++i) all.push_back(std::async(std::launch::async, one));
        // Waits for all eight, so the measured time is that of the slowest chat, and an exception
        // from a thread is rethrown here.
        for (auto& f : all) f.get();
    }
}

void BM_Stream20SequentialDirect(benchmark::State& s) { runSequential(s, direct); }
void BM_Stream20SequentialGateway(benchmark::State& s) { runSequential(s, viaGateway); }
void BM_Stream8ParallelDirect(benchmark::State& s) { runParallel(s, direct); }
void BM_Stream8ParallelGateway(benchmark::State& s) { runParallel(s, viaGateway); }
// One iteration is 20 whole chats, so divide the reported time by 20 for a single one. Real time
// is used because the work happens in other processes and threads, which this thread's CPU time
// would miss.
BENCHMARK(BM_Stream20SequentialDirect)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Stream20SequentialGateway)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Stream8ParallelDirect)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Stream8ParallelGateway)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Built on the first call and shared by both passes, so they work on identical bytes.
const std::string& mixedText() {
    static const std::string text = [] {
        std::string t;
        int i = 0;
        // Lines are added in pairs, so the text ends on a whole line and runs slightly past 1 MiB.
        while (t.size() < (1u << 20)) {
            // The numbers vary from line to line: i = 3 gives the value 21, and i = 20 gives 140 %
            // 113 = 27. The password member is one of the three kinds of secret in the text.
            t += R"({"tag":"[default]Plant/Pump)" + std::to_string(i) + R"(/Temp","value":)" + std::to_string(i * 7 % 113) +
                 R"(,"quality":"Good","password":"hunter)" + std::to_string(i) + "\"}\n";
            // The log line adds the other two kinds: a bearer token and a user with password
            // inside a URL.
            t += "2026-05-01 12:00:0" + std::to_string(i % 10) +
                 " [INFO] [Driver] read 24 registers from 10.0.0." + std::to_string(i % 250) +
                 " in 3 ms; Authorization: Bearer abc" + std::to_string(i) + " url=https://u:p@host/x\n";
            ++i;
        }
        return t;
    }();
    return text;
}

void BM_RedactSecrets(benchmark::State& state) {
    const auto& text = mixedText();
    for (auto _ : state) benchmark::DoNotOptimize(ostrel::ai::redactSecrets(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// A lower bound for touching each byte once: one table lookup and one increment. Both passes
// report bytes per second over the same text, so their rates compare directly.
void BM_ClassifyingPass(benchmark::State& state) {
    const auto& text = mixedText();
    std::array<std::uint8_t, 256> classes{};
    for (int c = 0; c < 256; ++c) classes[c] = std::isalnum(c) ? 1 : std::isspace(c) ? 2 : 4;
    for (auto _ : state) {
        std::array<std::size_t, 8> counts{};
        // The unsigned type keeps bytes above 127 from becoming negative indexes. The classes are
        // 1, 2 and 4, all inside the eight counters.
        for (unsigned char c : text) ++counts[classes[c]];
        benchmark::DoNotOptimize(counts);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RedactSecrets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassifyingPass)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
