// What GET /api/projects/{name} and GET /api/project-templates cost beside their
// yardsticks: the project read (load the file and its tree, resolve inheritance, write
// the reply) against reading and parsing the same files in a bare loop, and the template
// listing of 200 company templates of 1 MiB each.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "config/ConfigDocument.h"
#include "project/ProjectDocument.h"
#include "templates/TemplateStore.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Builds two data sets in temporary directories, a 500-screen project and 200 large templates, and
// times the project and template code on them beside plain nlohmann parsing of the same files.
// Each set is a function-local static, built when a benchmark first asks for it, ahead of the
// timed loop, and shared by later benchmarks. The directories are removed when the statics are
// destroyed at exit, so the benchmarks must only read the files.
struct Scratch {
    fs::path dir;
    Scratch() {
        // mkdtemp overwrites the six X characters in place, so it needs a writable string.
        std::string tmpl = (fs::temp_directory_path() / "ostrel-bench-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Only the name and route depend on i; the ten labels, c0 to c9, are the same on every screen.
json screen(int i) {
    json children = json::array();
    for (int c = 0; c < 10; ++c)
        children.push_back({{"id", "c" + std::to_string(c)},
                            {"type", "label"},
                            {"props", {{"text", "Motor " + std::to_string(c)}, {"binding", "[DEFAULT]Line/M" + std::to_string(c)}}}});
    return {{"name", "Screen" + std::to_string(i)}, {"route", "/s" + std::to_string(i)},
            {"root", {{"id", "root"}, {"type", "container"}, {"children", children}}}};
}

// A project of 500 screens, saved the way the gateway saves it (project file and tree).
struct BigProject {
    // scratch must stay declared before file, whose initializer reads scratch.dir.
    Scratch scratch;
    fs::path file = scratch.dir / "ostrel_project.json";
    BigProject() {
        json screens = json::array();
        for (int i = 0; i < 500; ++i) screens.push_back(screen(i));
        // The extra pair of braces after "projects" makes it an array holding one project object.
        json doc = {{"schemaVersion", 5}, {"projects", {{{"name", "Big"}, {"screens", screens}}}}};
        // The unnamed stream closes at the end of the statement, so the stub is on disk before
        // saveConfigDocument runs.
        std::ofstream(file) << "{\"schemaVersion\":5}";
        ostrel::config::saveConfigDocument(file, doc);
    }
    // Walks the whole tree, so it returns the project file along with the .json files saved
    // beneath it, in no set order.
    std::vector<fs::path> files() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::recursive_directory_iterator(scratch.dir))
            if (e.is_regular_file() && e.path().extension() == ".json") out.push_back(e.path());
        return out;
    }
};

// The library may call a benchmark function several times while it picks an iteration count; the
// static keeps the project from being rebuilt each time.
BigProject& bigProject() {
    static BigProject p;
    return p;
}

void BM_ProjectRead(benchmark::State& state) {
    const auto& p = bigProject();
    for (auto _ : state) {
        // As the project read does it: load, resolve, write the reply.
        auto doc = ostrel::config::loadConfigDocument(p.file);
        // The index has to be taken before doc is moved from on the next line. That move is also
        // why each iteration loads a new document.
        const int index = ostrel::project::indexOfProject(doc, "Big");
        auto effective = ostrel::project::effectiveProject(std::move(doc), index, {"agents"});
        auto body = effective.dump();
        benchmark::DoNotOptimize(body);
    }
    state.SetItemsProcessed(state.iterations());
}

// Subtracting this time from BM_ProjectRead leaves roughly the cost of resolving and writing the
// reply.
void BM_ProjectDocumentLoadOnly(benchmark::State& state) {
    const auto& p = bigProject();
    for (auto _ : state) {
        auto doc = ostrel::config::loadConfigDocument(p.file);
        benchmark::DoNotOptimize(doc);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BareParseOfTheSameFiles(benchmark::State& state) {
    // The paths are collected once, so the directory walk stays out of the measured time.
    const auto files = bigProject().files();
    for (auto _ : state) {
        for (const auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            auto parsed = json::parse(text);
            benchmark::DoNotOptimize(parsed);
        }
    }
    // One item is a pass over all the files, which matches one project read.
    state.SetItemsProcessed(state.iterations());
}

// 200 company project templates of about 1 MiB each.
struct TemplateFolder {
    Scratch scratch;
    ostrel::templates::TemplateRoots roots =
        ostrel::templates::makeTemplateRoots(scratch.dir / "templates", scratch.dir / "shipped");
    TemplateFolder() {
        // ofstream does not create missing directories, so the folder must exist before the
        // templates are written.
        fs::create_directories(roots.companyProjects);
        json big = json::array();
        // Child 0 is the same label on every screen. It dumps to 82 bytes plus a comma, so 13,000
        // of them take 1,079,000 bytes, about 1.03 MiB.
        for (int i = 0; i < 13000; ++i) big.push_back(screen(i % 50)["root"]["children"][0]);
        for (int t = 0; t < 200; ++t) {
            json doc = {{"name", "T" + std::to_string(t)},
                        {"screens", {{{"name", "S"}, {"root", {{"children", big}}}}}},
                        {"template", {{"kind", "project"}, {"source", "company"}}}};
            std::ofstream(roots.companyProjects / ("t" + std::to_string(t) + ".json")) << doc.dump();
        }
    }
};

TemplateFolder& templateFolder() {
    static TemplateFolder f;
    return f;
}

void BM_TemplateListing200x1MiB(benchmark::State& state) {
    const auto& roots = templateFolder().roots;
    for (auto _ : state) {
        // Created anew in each iteration, so issues do not pile up from one pass to the next.
        std::vector<ostrel::templates::TemplateIssue> issues;
        auto list = ostrel::templates::listProjectTemplates(roots, &issues);
        json reply = json::array();
        for (const auto& t : list) reply.push_back({{"id", t.id}, {"name", t.name}, {"screenCount", t.screenCount}});
        auto body = reply.dump();
        benchmark::DoNotOptimize(body);
    }
    // t0.json can stand for all 200, since the files differ only in the digits of their names.
    state.SetItemsProcessed(state.iterations());
    state.counters["MiB per template"] =
        static_cast<double>(fs::file_size(roots.companyProjects / "t0.json")) / (1024.0 * 1024.0);
}

void BM_TemplateBareParse200x1MiB(benchmark::State& state) {
    const auto& roots = templateFolder().roots;
    for (auto _ : state) {
        // Unlike files(), this lists the folder inside the timed loop and parses whatever it
        // finds, so the folder should hold nothing but templates.
        for (const auto& e : fs::directory_iterator(roots.companyProjects)) {
            std::ifstream in(e.path(), std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            auto parsed = json::parse(text);
            benchmark::DoNotOptimize(parsed);
        }
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ProjectRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectDocumentLoadOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareParseOfTheSameFiles)->Unit(benchmark::kMillisecond);
// The count is fixed at 3 because one pass covers about 206 MiB of JSON.
BENCHMARK(BM_TemplateListing200x1MiB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TemplateBareParse200x1MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
