// The real gateway killed with SIGKILL in the middle of saves, again and again:
// every stored file must hold a whole old or new version, and the gateway must
// start on what is left.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/BuildPaths.h"
#include "support/Http.h"
#include "support/Process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ostrel::test::HttpReply;
using ostrel::test::httpRequest;
using ostrel::test::Process;
using ostrel::test::readWholeFile;
using ostrel::test::TempDir;

constexpr int kCycles = 50;
constexpr int kFirstTimeout = 1000;
constexpr double kFirstMemValue = 0.5;
const std::string kFirstDescription = "first";

// Values each writer has sent (or started to send) so far: whatever a file
// holds after a kill must be one of them.
class SentValues {
public:
    template <typename T>
    void add(const T& v) {
        std::lock_guard l(mutex_);
        values_.insert(json(v).dump());
    }
    bool contains(const json& v) const {
        std::lock_guard l(mutex_);
        return values_.contains(v.dump());
    }

private:
    mutable std::mutex mutex_;
    std::set<std::string> values_;
};

struct KilledGateway {
    TempDir dir;
    int port = ostrel::test::freeTcpPort();
    std::unique_ptr<Process> process;
    std::string token;

    KilledGateway() {
        const json project = {
            {"kestor", {{"bindAddress", "127.0.0.1"}, {"port", port}, {"tlsDisable", true}}},
            {"outboundHttp", {{"timeoutMs", kFirstTimeout}}},
            {"providers",
             json::array({{{"name", "Default"},
                           {"type", "internal"},
                           {"tags", json::array({{{"path", "Mem"},
                                                  {"dataType", "double"},
                                                  {"persistent", true},
                                                  {"initialValue", kFirstMemValue}},
                                                 {{"path", "MemB"},
                                                  {"dataType", "double"},
                                                  {"persistent", true},
                                                  {"initialValue", kFirstMemValue}},
                                                 {{"path", "MemC"},
                                                  {"dataType", "double"},
                                                  {"persistent", true},
                                                  {"initialValue", kFirstMemValue}}})}}})},
            {"projects", json::array({{{"name", "Plant"}, {"description", kFirstDescription}, {"screens", json::array()}}})},
        };
        std::ofstream(dir / "ostrel_project.json") << project.dump(2);
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    HttpReply send(const std::string& method, const std::string& path, const std::string& body = {}) const {
        std::vector<std::string> args = {"-g", "-X", method, "-H", "Expect:", "--max-time", "5"};
        if (!body.empty()) args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
        if (!token.empty()) args.insert(args.end(), {"-H", "Authorization: Bearer " + token});
        return httpRequest(url(path), args);
    }

    // Starts the gateway on what the last run left; false when it does not open.
    bool start() {
        process = std::make_unique<Process>(
            std::vector<std::string>{ostrel::test::kestorBinary(), "--data-dir", dir.path()},
            std::map<std::string, std::string>{{"OSTREL_LOG_PATH", ""}, {"OSTREL_PROJECT", ""},
                                               {"OSTREL_WEB_DIST", ""}, {"OSTREL_ESIGNATURE_HMAC_KEY", ""}});
        if (!process->waitForOutput("gate OPEN")) return false;
        const json admin = {{"username", "admin"}, {"password", "correct horse"}};
        if (fs::exists(dir / "ostrel_first_boot.txt")) {
            std::ifstream in(dir / "ostrel_first_boot.txt");
            std::string line, firstBoot;
            while (std::getline(in, line))
                if (line.size() == 68 && line.starts_with("    ")) firstBoot = line.substr(4);
            httpRequest(url("/api/commissioning/admin"),
                        {"-X", "POST", "-H", "Content-Type: application/json", "-H",
                         "X-Ostrel-Commissioning-Token: " + firstBoot, "-d", admin.dump()});
        }
        const auto r = httpRequest(url("/api/auth/login"),
                                   {"-X", "POST", "-H", "Content-Type: application/json", "-d", admin.dump()});
        if (r.status != 200) return false;
        token = json::parse(r.body)["token"].get<std::string>();
        return true;
    }

    std::string log() const { return process ? process->out() + process->err() : std::string(); }
};

// Parses a stored file; a partial write shows as a parse error here.
json parsedFile(const fs::path& path) {
    const std::string text = readWholeFile(path.string());
    return json::parse(text, nullptr, false);
}

TEST(CrashSafetyProcess, KillsDuringSavesLeaveWholeFilesAndTheGatewayStarts) {
    KilledGateway gw;
    ASSERT_TRUE(gw.start()) << gw.log();
    const json firstSecrets = parsedFile(gw.dir / "ostrel_secrets.json");
    ASSERT_TRUE(firstSecrets.contains("jwtSecret"));

    SentValues timeouts, secretValues, memValues, descriptions;
    timeouts.add(kFirstTimeout);
    memValues.add(kFirstMemValue);
    descriptions.add(kFirstDescription);

    std::mt19937 random{std::random_device{}()};
    std::atomic<int> counter{0};
    std::atomic<int> saved[3] = {0, 0, 0};  // replies of 200, per writer

    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        std::atomic<bool> stop{false};
        // Each writer saves one kind of stored file as fast as it can.
        const std::vector<std::function<void()>> saves = {
            [&] {
                // The project file and the secret store, in one request.
                const int n = ++counter;
                timeouts.add(kFirstTimeout + n);
                secretValues.add("v-" + std::to_string(n));
                const json body = {{"timeoutMs", kFirstTimeout + n},
                                   {"secrets", {{{"name", "tok"}, {"hosts", {"*"}}, {"value", "v-" + std::to_string(n)}}}}};
                if (gw.send("PUT", "/api/config/outbound-http", body.dump()).status == 200) ++saved[0];
            },
            [&] {
                const double v = ++counter + 0.25;
                memValues.add(v);
                if (gw.send("POST", "/api/tags/[DEFAULT]Mem", json{{"value", v}}.dump()).status == 200) ++saved[1];
            },
            [&] {
                const std::string d = "d-" + std::to_string(++counter);
                descriptions.add(d);
                if (gw.send("POST", "/api/projects/Plant", json{{"description", d}, {"screens", json::array()}}.dump())
                        .status == 200)
                    ++saved[2];
            },
        };
        std::vector<std::thread> writers;
        for (const auto& save : saves)
            writers.emplace_back([&stop, save] {
                while (!stop) save();
            });
        // Each writer has had a save go through before the kill (a loaded machine saves slowly),
        // then the kill comes at a random moment among the next ones.
        const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        const auto allSaved = [&] {
            for (const auto& count : saved)
                if (count.load() < cycle + 2) return false;
            return true;
        };
        while (!allSaved() && std::chrono::steady_clock::now() < due)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution(0, 300)(random)));
        gw.process->signal(SIGKILL);
        gw.process->wait(std::chrono::seconds(10));
        stop = true;
        for (auto& w : writers) w.join();

        // Every stored JSON file is whole, and holds a value that was sent.
        // A staged save killed before its commit marker is thrown away at the next start,
        // so only committed transactions must hold whole files.
        const auto uncommittedStage = [&](const fs::path& path) {
            const fs::path rel = path.lexically_relative(fs::path(gw.dir.path()));
            if (rel.empty() || *rel.begin() != ".ostrel-staging") return false;
            auto part = rel.begin();
            if (++part == rel.end()) return false;
            return !fs::exists(fs::path(gw.dir.path()) / ".ostrel-staging" / *part / "COMMITTED");
        };
        for (const auto& entry : fs::recursive_directory_iterator(gw.dir.path())) {
            if (entry.path().filename().string().find(".tmp-") != std::string::npos) continue;
            if (uncommittedStage(entry.path())) continue;
            if (entry.is_regular_file() && entry.path().extension() == ".json")
                EXPECT_FALSE(parsedFile(entry.path()).is_discarded()) << entry.path() << " is partial";
        }
        const json project = parsedFile(gw.dir / "ostrel_project.json");
        ASSERT_TRUE(project.is_object()) << readWholeFile(gw.dir / "ostrel_project.json");
        EXPECT_TRUE(timeouts.contains(project["outboundHttp"]["timeoutMs"])) << project["outboundHttp"].dump();
        const json secrets = parsedFile(gw.dir / "ostrel_secrets.json");
        ASSERT_TRUE(secrets.is_object());
        EXPECT_EQ(secrets["jwtSecret"], firstSecrets["jwtSecret"]);
        if (secrets.contains("secrets") && secrets["secrets"].contains("outbound-tok"))
            EXPECT_TRUE(secretValues.contains(secrets["secrets"]["outbound-tok"])) << secrets["secrets"].dump();

        // It starts on what is left, with the last saved values.
        ASSERT_TRUE(gw.start()) << gw.log();
        const auto mem = gw.send("GET", "/api/tags/[DEFAULT]Mem");
        ASSERT_EQ(mem.status, 200) << mem.body;
        EXPECT_TRUE(memValues.contains(json::parse(mem.body)["value"])) << mem.body;
        const auto plant = gw.send("GET", "/api/projects/Plant");
        ASSERT_EQ(plant.status, 200) << plant.body;
        EXPECT_TRUE(descriptions.contains(json::parse(plant.body)["description"])) << plant.body;
    }
    // The kills landed among saves that went through, not only refused ones.
    for (const auto& count : saved) EXPECT_GT(count.load(), kCycles);
}

// A memory tag write that was answered is stored: writes arriving together from
// several clients, then a kill right after their answers, lose none of them.
TEST(CrashSafetyProcess, AnsweredMemoryTagWritesSurviveAKill) {
    KilledGateway gw;
    ASSERT_TRUE(gw.start()) << gw.log();
    const std::vector<std::string> tags = {"Mem", "MemB", "MemC"};
    std::vector<double> answered(tags.size(), kFirstMemValue);
    std::vector<std::thread> writers;
    for (std::size_t i = 0; i < tags.size(); ++i)
        writers.emplace_back([&, i] {
            for (int n = 1; n <= 40; ++n) {
                const double v = static_cast<double>(i * 1000 + n) + 0.5;
                if (gw.send("POST", "/api/tags/[DEFAULT]" + tags[i], json{{"value", v}}.dump()).status == 200)
                    answered[i] = v;
            }
        });
    for (auto& w : writers) w.join();
    gw.process->signal(SIGKILL);
    gw.process->wait(std::chrono::seconds(10));

    ASSERT_TRUE(gw.start()) << gw.log();
    for (std::size_t i = 0; i < tags.size(); ++i) {
        EXPECT_NE(answered[i], kFirstMemValue) << tags[i] << ": no write was answered";
        const auto r = gw.send("GET", "/api/tags/[DEFAULT]" + tags[i]);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(json::parse(r.body)["value"], answered[i]) << tags[i];
    }
}

}  // namespace
