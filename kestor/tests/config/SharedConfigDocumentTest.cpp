/*
 * Checks that the shared copy of the configuration document stays in step with the files on disk.
 * A temporary project is saved with one number stamped through its tree, and the tests compare the
 * pointer sharedConfigDocument returns before and after a change: the same pointer means the kept
 * copy was reused, another one means the files were loaded again. Where content matters, the
 * result is also compared with a direct loadConfigDocument. Further tests race readers against a
 * writer, go past the limit on kept copies, and make loads throw.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/ConfigDocument.h"
#include "config/SharedConfigDocument.h"
#include "support/TestFiles.h"

using namespace ostrel::config;
using nlohmann::json;
using ostrel::test::slurp;
using ostrel::test::spit;
namespace fs = std::filesystem;

namespace {

// A project whose project file and every screen carry the same mark as the
// project, so a read that joined two saves shows it.
json markedDocument(int mark, int screens = 20) {
    // Starts as an explicit array, so that screens = 0 still gives [] and not null.
    json list = json::array();
    for (int i = 0; i < screens; ++i) list.push_back({{"name", "S" + std::to_string(i)}, {"mark", mark}});
    return {{"schemaVersion", 5}, {"mark", mark}, {"projects", {{{"name", "P"}, {"mark", mark}, {"screens", list}}}}};
}

// Returns the common mark, or -1 when the root or a screen disagrees with the project: root 7,
// project 7 and one screen at 6 gives -1. A root without a mark passes, because value() falls back
// to the project's number, while a missing project or screen mark throws through at().
int markOf(const json& document) {
    const auto& project = document.at("projects").at(0);
    const int mark = project.at("mark").get<int>();
    if (document.value("mark", mark) != mark) return -1;
    for (const auto& screen : project.at("screens"))
        if (screen.at("mark").get<int>() != mark) return -1;
    return mark;
}

// tmp must stay declared before file, because members are initialised in declaration order and
// file is built from tmp.path().
struct KeptDocumentFiles {
    ostrel::test::TempDir tmp;
    fs::path file = fs::path(tmp.path()) / "ostrel_project.json";
    KeptDocumentFiles() { saveConfigDocument(file, markedDocument(1)); }
    fs::path screenFile() const { return fs::path(tmp.path()) / "projects/P/screens/S0.json"; }
};

}  // namespace

TEST(SharedConfigDocument, ReadersShareOneCopyUntilTheFilesChange) {
    KeptDocumentFiles f;
    // Held until the end of the test, so its address cannot be freed and reused while it is
    // compared.
    const auto first = sharedConfigDocument(f.file);
    EXPECT_EQ(*first, loadConfigDocument(f.file));
    EXPECT_EQ(sharedConfigDocument(f.file).get(), first.get());
    // The extra "." spells the same file another way, so a lookup by the raw path text would load
    // a second copy.
    EXPECT_EQ(sharedConfigDocument(fs::path(f.tmp.path()) / "." / "ostrel_project.json").get(), first.get());
}

// Every way the files can change makes the next reader read them again: the
// gateway's own writers (git restores and backup restores save through them
// too) and hands outside the gateway.
TEST(SharedConfigDocument, EveryWriterInvalidatesTheKeptCopy) {
    struct Case {
        const char* what;
        std::function<void(const KeptDocumentFiles&)> write;
        std::function<bool(const json&)> shows;
    };
    const Case cases[] = {
        {"save of the document", [](const KeptDocumentFiles& f) { saveConfigDocument(f.file, markedDocument(2)); },
         [](const json& d) { return markOf(d) == 2; }},
        {"edit of the document",
         [](const KeptDocumentFiles& f) {
             editConfigDocument(f.file, [](json& d) { d["kestor"] = {{"name", "edited"}}; });
         },
         [](const json& d) { return d.contains("kestor"); }},
        {"a failed save",
         // Refused before anything is written; a failure further on may have moved the tree.
         [](const KeptDocumentFiles& f) { EXPECT_ANY_THROW(saveConfigDocument(f.file, json::array())); },
         [](const json& d) { return markOf(d) == 1; }},
        {"project file rewritten in place, other size",
         [](const KeptDocumentFiles& f) {
             auto root = json::parse(slurp(f.file));
             root["gatewayNote"] = "by hand";
             spit(f.file, root.dump());
         },
         [](const json& d) { return d.value("gatewayNote", "") == "by hand"; }},
        {"project file replaced by rename, same size and time",
         [](const KeptDocumentFiles& f) {
             // The rename keeps size and write time equal: both schemaVersion texts are 18
             // characters long, and the old time is set on the new file before it is moved. A
             // check of size and time alone would miss this change.
             const auto time = fs::last_write_time(f.file);
             auto text = slurp(f.file);
             const auto at = text.find("\"schemaVersion\": 5");
             // Leaves only this lambda; the file is then unchanged and the check for version 4
             // fails afterwards.
             ASSERT_NE(at, std::string::npos);
             text.replace(at, 18, "\"schemaVersion\": 4");
             const auto fresh = fs::path(f.tmp.path()) / "fresh.json";
             spit(fresh, text);
             fs::last_write_time(fresh, time);
             fs::rename(fresh, f.file);
         },
         [](const json& d) { return d.at("schemaVersion") == 4; }},
        {"screen file below the tree rewritten, other size",
         [](const KeptDocumentFiles& f) {
             // The project file itself is not touched here, so watching that one file would not be
             // enough.
             auto screen = json::parse(slurp(f.screenFile()));
             screen["note"] = "by hand";
             spit(f.screenFile(), screen.dump());
         },
         [](const json& d) { return d.at("projects").at(0).at("screens").at(0).value("note", "") == "by hand"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KeptDocumentFiles f;
        const auto before = sharedConfigDocument(f.file);
        ASSERT_EQ(markOf(*before), 1);
        c.write(f);
        const auto after = sharedConfigDocument(f.file);
        // This holds for the failed save too: the mark is still 1, yet the next reader gets a new
        // object.
        EXPECT_NE(after.get(), before.get());
        EXPECT_TRUE(c.shows(*after)) << after->dump();
        EXPECT_EQ(*after, loadConfigDocument(f.file));
        EXPECT_EQ(markOf(*before), 1) << "a copy handed out never changes";
    }
}

// Saves follow each other with hardly a gap, so a reader that only waited a
// while for a quiet moment would read while the tree is renamed into place.
// Readers go through the kept copy and straight to the files.
TEST(SharedConfigDocument, ReadersNeverSeeHalfASaveAndAlwaysSeeTheLastFinishedOne) {
    KeptDocumentFiles f;
    constexpr int kSaves = 200;
    std::atomic<int> saved{1};
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> torn{0};
    std::atomic<int> stale{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 8; ++r)
        readers.emplace_back([&, shared = r % 2 == 0] {
            while (!done.load()) {
                // Taken before the load: this save had finished when the read began. With finished
                // at 5, mark 4 is stale, while 6 is fine because the writer may have moved on
                // meanwhile.
                const int finished = saved.load();
                try {
                    const int mark =
                        markOf(shared ? *sharedConfigDocument(f.file) : loadConfigDocument(f.file));
                    if (mark < 0) ++torn;
                    else if (mark < finished) ++stale;
                } catch (const std::exception&) {
                    // Counted here because an exception leaving a thread function would end the
                    // whole test program.
                    ++failed;
                }
                ++reads;
            }
        });
    for (int mark = 2; mark <= kSaves; ++mark) {
        saveConfigDocument(f.file, markedDocument(mark));
        // Set after the save has returned; set earlier, a correct read of the previous save would
        // count as stale.
        saved.store(mark);
    }
    // Must come before the joins, as the readers loop until they see it.
    done.store(true);
    for (auto& t : readers) t.join();
    // Without a single read the zero counts below would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(stale.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(markOf(*sharedConfigDocument(f.file)), kSaves);
}

TEST(SharedConfigDocument, KeepsABoundedNumberOfCopies) {
    std::vector<KeptDocumentFiles> files(kMaxSharedDocuments + 1);
    std::vector<const json*> first;
    // The temporary owner is gone after each push_back, so these pointers serve for comparing
    // addresses and must not be dereferenced.
    for (const auto& f : files) first.push_back(sharedConfigDocument(f.file).get());
    // The newest ones are still kept, the one read longest ago was let go.
    const auto newest = sharedConfigDocument(files.back().file);
    EXPECT_EQ(newest.get(), first.back());
    const auto oldest = sharedConfigDocument(files.front().file);
    EXPECT_EQ(*oldest, loadConfigDocument(files.front().file));
    EXPECT_NE(oldest.get(), first.front());
}

TEST(SharedConfigDocument, FailuresAreNotKept) {
    KeptDocumentFiles f;
    spit(f.file, "{ not json");
    EXPECT_ANY_THROW(sharedConfigDocument(f.file));
    saveConfigDocument(f.file, markedDocument(3));
    EXPECT_EQ(markOf(*sharedConfigDocument(f.file)), 3);
    // The copy with mark 3 has just been served, and must not be served once its file is gone.
    fs::remove(f.file);
    EXPECT_ANY_THROW(sharedConfigDocument(f.file));
}
