// 1,000 alarms raised within one second, each paging a three-contact roster by
// e-mail through aiosmtpd, beside a bare Python smtplib loop sending the same
// 3,000 mails to the same kind of server in the same run; and how long an
// acknowledgement takes to stop an alarm's paging under that load.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "notify/AlarmNotificationService.h"
#include "notify/DeliveryDrivers.h"
#include "notify/MailSender.h"
#include "notify/NotifyPeers.h"

using namespace ostrel::core::notify;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Each benchmark opens a fresh mail sink per pass, has 3,000 mails sent to it and takes the pass
// as done once that many .json files lie in the sink's directory. The Python side runs a script
// and believes the seconds it prints. The service side builds its configuration from project(),
// parks the probe alarms as waiting runs, then paces the burst and acknowledges one probe after
// another in between. Both hand their time over through SetIterationTime, which is why they are
// registered with manual time.
constexpr int kAlarms = 1000;
// Three because the "crew" roster in project() has three entries with one channel each. A change
// to that roster must be matched here, or the wait for files ends too early or runs into its
// deadline.
constexpr int kMails = 3 * kAlarms;
// The burst acknowledges at i = 10, 30, ... 990, which makes exactly 50 moments for 1,000 alarms.
constexpr int kProbes = 50;

std::size_t fileCount(const std::string& dir) {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.path().extension() == ".json";
    return n;
}

// A timeout is reported only through state; the caller gets no return value and runs on.
void waitForFiles(const std::string& dir, std::size_t count, benchmark::State& state) {
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (fileCount(dir) < count) {
        if (std::chrono::steady_clock::now() > end) {
            const std::string error = "only " + std::to_string(fileCount(dir)) + " of " + std::to_string(count) + " mails arrived";
            return state.SkipWithError(error.c_str());
        }
        // The poll interval also limits precision: the service benchmark stops its clock after
        // this wait, so its end can be seen some 5 ms late.
        std::this_thread::sleep_for(5ms);
    }
}

// Both pipelines have the same shape and differ in the policy. "once" pages the crew, while "held"
// names a roster that is not defined here, so probe alarms add nothing to the expected mail count.
// In these initializers a list made up of pairs that start with a string becomes an object and
// other lists become arrays, so one brace level more or less changes the document.
json project() {
    return {{"notification",
             {{"enabled", true},
              {"contacts", {{{"id", "a"}, {"email", "op0@plant.example"}}, {{"id", "b"}, {"email", "op1@plant.example"}},
                            {{"id", "c"}, {"email", "op2@plant.example"}}}},
              {"rosters", {{{"id", "crew"}, {"entries", {{{"contact", "a"}, {"channels", {"email"}}},
                                                         {{"contact", "b"}, {"channels", {"email"}}},
                                                         {{"contact", "c"}, {"channels", {"email"}}}}}}}},
              {"policies", {{{"id", "once"}, {"stages", {{{"roster", "crew"}, {"ackTimeoutSec", 0}}}}},
                            {{"id", "held"}, {"stages", {{{"roster", "nobody"}, {"ackTimeoutSec", 600}}}}}}}}},
            {"alarmPipelines",
             {{"enabled", true},
              {"pipelines",
               {{{"id", "main"},
                 {"nodes", {{{"id", "s"}, {"type", "start"}}, {{"id", "n"}, {"type", "notification"}, {"props", {{"policy", "once"}}}}}},
                 {"edges", {{{"fromNode", "s"}, {"toNode", "n"}}}}},
                {{"id", "probe"},
                 {"nodes", {{{"id", "s"}, {"type", "start"}}, {{"id", "n"}, {"type", "notification"}, {"props", {{"policy", "held"}}}}}},
                 {"edges", {{{"fromNode", "s"}, {"toNode", "n"}}}}}}}}}};
}

ostrel::core::AlarmRecord alarm(const std::string& id, const std::string& pipeline) {
    ostrel::core::AlarmRecord r;
    r.id = id;
    r.tagPath = "[DEFAULT]" + id;
    r.limitKey = "hi";
    r.message = "Tank level high";
    r.priority = ostrel::core::AlarmPriority::High;
    r.pipelineId = pipeline;
    // Constant, so an acknowledgement built later carries the same activation time as the alarm it
    // answers.
    r.activeTime = 17'000'000'000'000'000LL;
    return r;
}

void BM_PythonSmtplibLoop(benchmark::State& state) {
    for (auto _ : state) {
        ostrel::test::SmtpSink sink;
        const auto r = ostrel::test::runProcess({"/usr/bin/python3", ostrel::test::sourceDir() + "/bench/notify/smtplib_loop.py",
                                                 std::to_string(sink.port), std::to_string(kMails)});
        if (r.exitCode != 0) return state.SkipWithError(r.err.c_str());
        waitForFiles(sink.dir.path(), kMails, state);
        // The script must print plain seconds, the unit SetIterationTime expects; std::stod throws
        // if no number comes first.
        state.SetIterationTime(std::stod(r.out));
    }
    state.counters["mails"] = kMails;
}

void BM_GatewayServiceThreeContactRoster(benchmark::State& state) {
    spdlog::set_level(spdlog::level::warn);
    std::vector<double> ackMs;
    for (auto _ : state) {
        ostrel::test::SmtpSink sink;
        ostrel::api::SmtpSettings smtp;
        smtp.host = "127.0.0.1";
        smtp.port = sink.port;
        smtp.useTls = false;
        smtp.fromAddress = "kestor@plant.example";
        ostrel::api::MailSender mail(smtp);
        ostrel::api::EmailDeliveryDriver driver(mail);
        AlarmNotificationService service;
        // The service gets the driver's address. Declared after the driver, it is destroyed before
        // it.
        service.addDeliveryDriver(&driver);
        const json doc = project();
        service.applyConfig(parseAlarmPipelines(doc), parseNotificationSettings(doc));
        service.start();
        // All probe runs must exist before the burst. Otherwise hasRun could be false at once and
        // an acknowledgement would seem to take no time.
        for (int p = 0; p < kProbes; ++p) service.enqueueEvent(alarm("probe" + std::to_string(p), "probe"));
        while (service.runCount() < kProbes) std::this_thread::sleep_for(1ms);

        const auto start = std::chrono::steady_clock::now();
        int probe = 0;
        for (int i = 0; i < kAlarms; ++i) {
            service.enqueueEvent(alarm("tank" + std::to_string(i), "main"));
            if (i % 20 == 10 && probe < kProbes) {
                // An acknowledgement in the middle of the burst; time until its run is gone.
                auto ack = alarm("probe" + std::to_string(probe), "probe");
                ack.state = ostrel::core::AlarmState::Acknowledged;
                // Taken before the enqueue, so time spent waiting in the service's queue counts
                // too.
                const auto sent = std::chrono::steady_clock::now();
                service.enqueueEvent(ack);
                while (service.hasRun(ack.id)) std::this_thread::sleep_for(100us);
                ackMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
                ++probe;
            }
            // The target is absolute, i + 1 ms after the start, so delays do not add up. If an
            // acknowledgement holds the loop for 3 ms, the next sleeps return at once until the
            // schedule is met again.
            std::this_thread::sleep_until(start + std::chrono::microseconds(1000 * (i + 1)));
        }
        waitForFiles(sink.dir.path(), kMails, state);
        // Includes the pacing, so the result cannot fall below about one second.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        service.stop();
    }
    std::sort(ackMs.begin(), ackMs.end());
    state.counters["mails"] = kMails;
    // With 50 samples the index is min(49, 50 * 99 / 100) = 49, the slowest one. The check for
    // empty matters because size() - 1 would wrap around.
    if (!ackMs.empty()) state.counters["ack_p99_ms"] = ackMs[std::min(ackMs.size() - 1, ackMs.size() * 99 / 100)];
}

}  // namespace

BENCHMARK(BM_PythonSmtplibLoop)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GatewayServiceThreeContactRoster)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
