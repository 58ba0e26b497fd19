// The history page of GET /api/git/log?limit=500 (the repository walk with each
// commit's changed files, and the JSON reply) on a repository of 10,000 commits
// (the walk order is kept per HEAD, so this is every page after the first),
// beside `git log -500` on the same repository: with --format alone, and with
// --name-status, which also lists each commit's files as the reply does.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <git2.h>
#include <nlohmann/json.hpp>

#include "server/git/GitReplies.h"
#include "source_control/ProjectRepository.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using ostrel::source_control::ProjectRepository;

int runQuiet(std::vector<std::string> args, const fs::path& input = {}) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!input.empty()) posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct History {
    fs::path dir;
    std::unique_ptr<ProjectRepository> repo;
    History() {
        std::string tmpl = (fs::temp_directory_path() / "ostrel-bench-git-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        // 10,000 commits, each changing one screen file of a project, made by git fast-import.
        const fs::path stream = dir / "import.txt";
        {
            std::ofstream out(stream, std::ios::binary);
            for (int i = 1; i <= 10000; ++i) {
                const std::string text = "{\"screen\":" + std::to_string(i % 50) + ",\"rev\":" + std::to_string(i) + "}\n";
                const std::string message = "Change " + std::to_string(i) + "\n";
                out << "commit refs/heads/main\n"
                    << "committer Bench <bench> " << 1700000000 + i << " +0000\n"
                    << "data " << message.size() << "\n" << message;
                if (i == 1) out << "M 100644 inline ostrel_project.json\ndata 3\n{}\n";
                out << "M 100644 inline projects/Plant/screens/S" << i % 50 << ".json\n"
                    << "data " << text.size() << "\n" << text << "\n";
            }
        }
        runQuiet({"/usr/bin/git", "init", "-q", "-b", "main", dir.string()});
        runQuiet({"/usr/bin/git", "-C", dir.string(), "fast-import", "--quiet"}, stream);
        runQuiet({"/usr/bin/git", "-C", dir.string(), "reset", "-q", "--hard", "main"});
        fs::remove(stream);
        auto opened = ProjectRepository::open(dir, "ostrel_project.json", {"Bench", ""});
        if (opened) repo = std::move(*opened);
    }
    ~History() {
        repo.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

History& history() {
    static History h;
    return h;
}

void BM_RestLogPage(benchmark::State& state) {
    auto& h = history();
    if (!h.repo) return state.SkipWithError("repository not opened");
    for (auto _ : state) {
        auto commits = h.repo->log(500, 0, "");
        nlohmann::json list = nlohmann::json::array();
        for (const auto& c : *commits) list.push_back(ostrel::api::commitInfoJson(c));
        auto body = nlohmann::json{{"commits", std::move(list)}}.dump();
        benchmark::DoNotOptimize(body);
    }
}

void BM_RepositoryWalkOnly(benchmark::State& state) {
    auto& h = history();
    if (!h.repo) return state.SkipWithError("repository not opened");
    for (auto _ : state) benchmark::DoNotOptimize(h.repo->log(500, 0, ""));
}

// The walk order alone, as the first page after a new HEAD makes it once: the
// library's topological and time order (argument 3), which reads the whole
// history, beside its unsorted walk (0).
void BM_HistoryOrderPass(benchmark::State& state) {
    auto& h = history();
    git_libgit2_init();
    git_repository* repo = nullptr;
    git_repository_open(&repo, h.dir.c_str());
    for (auto _ : state) {
        git_revwalk* walk = nullptr;
        git_revwalk_new(&walk, repo);
        git_revwalk_sorting(walk, static_cast<unsigned>(state.range(0)));
        git_revwalk_push_head(walk);
        git_oid id;
        int n = 0;
        while (n < 500 && git_revwalk_next(&id, walk) == 0) ++n;
        git_revwalk_free(walk);
    }
    git_repository_free(repo);
}

void BM_GitLogFormat(benchmark::State& state) {
    auto& h = history();
    for (auto _ : state)
        runQuiet({"/usr/bin/git", "-C", h.dir.string(), "log", "-500", "--format=%H %P %an %ae %at %s%n%B"});
}

void BM_GitLogFormatNameStatus(benchmark::State& state) {
    auto& h = history();
    for (auto _ : state)
        runQuiet({"/usr/bin/git", "-C", h.dir.string(), "log", "-500", "--name-status",
                  "--format=%H %P %an %ae %at %s%n%B"});
}

}  // namespace

BENCHMARK(BM_RestLogPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RepositoryWalkOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HistoryOrderPass)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GitLogFormat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GitLogFormatNameStatus)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
