#include "config/ConfigDocument.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "config/ProjectTreeReader.h"
#include "config/ProjectTreeWriter.h"
#include "config/SecretReferences.h"
#include "core/TagConfigDocument.h"
#include "platform/AtomicFile.h"
#include "platform/BoundedFileRead.h"
#include "platform/BoundedJson.h"
#include "platform/LogText.h"

namespace ostrel::config {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// How long a load waits for a save to finish, and a save for the loads
// already under way; past it the call fails rather than join two states.
constexpr auto kFilesWait = std::chrono::seconds(60);

std::atomic<std::uint64_t> writeGeneration{0};

// A save writes the tree and then the project file, renaming folders on the
// way: a load that overlapped it could join files of two saves, or fail on a
// file renamed away under it. So a save holds the files alone and loads share
// them. Loads that waited through a save come in before the next save starts,
// and loads that come while a save waits queue behind it, so neither a run of
// saves nor a run of loads keeps the other out.
class FilesGate {
public:
    bool beginLoad(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        if (!saving_ && saversWaiting_ == 0) {
            ++loading_;
            return true;
        }
        const std::uint64_t ended = savesEnded_;
        ++loadersWaiting_;
        const bool in = changed_.wait_until(lock, deadline, [&] {
            return savesEnded_ != ended || (!saving_ && saversWaiting_ == 0) || stopped_;
        }) && (!saving_ && saversWaiting_ == 0);
        // A save that ended counted the waiting loads in before it woke them.
        if (savesEnded_ != ended) return true;
        --loadersWaiting_;
        if (in) ++loading_;
        return in;
    }

    void endLoad() {
        std::lock_guard lock(mutex_);
        if (--loading_ == 0) changed_.notify_all();
    }

    bool beginSave(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        ++saversWaiting_;
        const bool in = changed_.wait_until(lock, deadline, [&] { return (!saving_ && loading_ == 0) || stopped_; }) &&
                        !saving_ && loading_ == 0;
        --saversWaiting_;
        if (!in) {
            changed_.notify_all();
            return false;
        }
        saving_ = true;
        return true;
    }

    void endSave() {
        std::lock_guard lock(mutex_);
        saving_ = false;
        loading_ += loadersWaiting_;
        loadersWaiting_ = 0;
        ++savesEnded_;
        changed_.notify_all();
    }

    void setStopped(bool stopped) {
        std::lock_guard lock(mutex_);
        stopped_ = stopped;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
    int loading_ = 0;
    int loadersWaiting_ = 0;
    int saversWaiting_ = 0;
    bool saving_ = false;
    std::uint64_t savesEnded_ = 0;
};

FilesGate& filesGate() {
    static FilesGate gate;
    return gate;
}

// Set while this thread saves: a load from inside the save (an observer)
// reads the files as they are instead of waiting for itself.
thread_local bool savingOnThisThread = false;

std::mutex& observerMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<ConfigWriteObserver>& observerSlot() {
    static std::shared_ptr<ConfigWriteObserver> slot;
    return slot;
}

std::shared_ptr<ConfigSaveIntentObserver>& intentSlot() {
    static std::shared_ptr<ConfigSaveIntentObserver> slot;
    return slot;
}

std::shared_ptr<ConfigSaveFailedObserver>& failedSlot() {
    static std::shared_ptr<ConfigSaveFailedObserver> slot;
    return slot;
}

std::atomic<std::uint64_t> saveNumbers{0};

}  // namespace

std::uint64_t configWriteGeneration() { return writeGeneration.load(); }
void advanceConfigWriteGeneration() { writeGeneration.fetch_add(1); }

ConfigStamp readConfigStamp(const fs::path& path) {
    ConfigStamp s;
    s.generation = configWriteGeneration();
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    s.fileSize = ec ? -1 : static_cast<std::int64_t>(size);
    const auto time = fs::last_write_time(path, ec);
    s.fileTime = ec ? fs::file_time_type::min() : time;
    const fs::path dir = (path.has_parent_path() ? path.parent_path() : fs::path(".")) / "projects";
    s.dirPresent = fs::is_directory(dir, ec);
    if (s.dirPresent) {
        const auto dt = fs::last_write_time(dir, ec);
        s.dirTime = ec ? fs::file_time_type::min() : dt;
    }
    return s;
}

void setConfigWriteObserver(ConfigWriteObserver observer) {
    std::shared_ptr<ConfigWriteObserver> holder;
    if (observer) holder = std::make_shared<ConfigWriteObserver>(std::move(observer));
    std::lock_guard lock(observerMutex());
    observerSlot().swap(holder);
}

void setConfigFileWaitsStopped(bool stopped) { filesGate().setStopped(stopped); }

void setConfigSaveIntentObserver(ConfigSaveIntentObserver observer) {
    std::shared_ptr<ConfigSaveIntentObserver> holder;
    if (observer) holder = std::make_shared<ConfigSaveIntentObserver>(std::move(observer));
    std::lock_guard lock(observerMutex());
    intentSlot().swap(holder);
}

void setConfigSaveFailedObserver(ConfigSaveFailedObserver observer) {
    std::shared_ptr<ConfigSaveFailedObserver> holder;
    if (observer) holder = std::make_shared<ConfigSaveFailedObserver>(std::move(observer));
    std::lock_guard lock(observerMutex());
    failedSlot().swap(holder);
}

json readConfigRootFile(const fs::path& path) {
    // A pipe, a device or a huge file in the project file's place is unreadable, not waited on.
    const auto read = platform::readBoundedRegularFile(path);
    if (!read) throw std::runtime_error("Cannot open config file: " + platform::sanitizedForLog(path.string()));
    const std::string& text = *read;
    if (platform::nestsDeeperThan(text, platform::kMaxStoredJsonDepth))
        throw std::runtime_error("Config file " + platform::sanitizedForLog(path.string()) + " nests arrays and objects deeper than " +
                                 std::to_string(platform::kMaxStoredJsonDepth) + " levels");
    return json::parse(text, nullptr, true, false);
}

std::string configRootFileText(const json& root) {
    const json* doc = &root;
    json copy;
    auto version = root.find("schemaVersion");
    if (version == root.end() || !version->is_number_integer()) {
        copy = root;
        copy["schemaVersion"] = 5;
        doc = &copy;
    }
    // A file past what a load reads would keep every later load, the start included, from reading it.
    auto text = platform::dumpWithin(*doc, 2, static_cast<std::size_t>(platform::kMaxProjectFileReadBytes),
                                     json::error_handler_t::strict);
    if (!text) {
        throw UnstorableProjects(cannotBeStored({"the gateway's settings would be stored as a file of more than " +
                                                 std::to_string(platform::kMaxProjectFileReadBytes) +
                                                 " bytes, which the gateway cannot read back"}));
    }
    return std::move(*text);
}

void writeConfigRootFile(const fs::path& path, const json& root) {
    writeProjectFileText(path, configRootFileText(root));
}

void writeProjectFileText(const fs::path& path, std::string_view text) {
    platform::writeFileAtomic(path, text, true);
}

json loadConfigDocument(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(fs::status(path, ec)) || ec) throw std::runtime_error("Cannot open config file: " + platform::sanitizedForLog(path.string()));

    std::expected<json, std::string> result = std::unexpected(std::string());
    if (savingOnThisThread) {
        result = readConfigWithProjectTree(path, readConfigRootFile);
    } else {
        if (!filesGate().beginLoad(std::chrono::steady_clock::now() + kFilesWait))
            throw std::runtime_error("cannot read the gateway config: a save of it has not finished within " +
                                     std::to_string(kFilesWait.count()) + " s, or the gateway is stopping");
        struct Loaded {
            ~Loaded() { filesGate().endLoad(); }
        } loaded;
        result = readConfigWithProjectTree(path, readConfigRootFile);
    }
    if (!result) throw std::runtime_error(result.error());
    return std::move(*result);
}

void saveConfigDocument(const fs::path& path, const json& document) {
    std::uint64_t save = 0;
    std::expected<bool, std::string> result;
    {
        // Two overlapping saves would interleave their staged trees and files.
        std::lock_guard writers(core::configWriteMutex());
        // A save from inside this thread's save (an observer) already holds the files.
        const bool gated = !savingOnThisThread;
        if (gated && !filesGate().beginSave(std::chrono::steady_clock::now() + kFilesWait))
            throw std::runtime_error("cannot write the gateway config: reads of it have not finished within " +
                                     std::to_string(kFilesWait.count()) + " s, or the gateway is stopping");
        // Whatever the save did is counted before loads may look again, so a
        // copy kept of the files before it is never taken for the files after it.
        struct Saving {
            bool gated;
            ~Saving() {
                writeGeneration.fetch_add(1);
                if (!gated) return;
                savingOnThisThread = false;
                filesGate().endSave();
            }
        } saving{gated};
        savingOnThisThread = true;
        // Numbered in write order, so staging save N takes in every save below N.
        save = saveNumbers.fetch_add(1) + 1;
        bool intentTold = false;
        const auto tellFailed = [&] {
            if (!intentTold) return;
            std::shared_ptr<ConfigSaveFailedObserver> failed;
            {
                std::lock_guard lock(observerMutex());
                failed = failedSlot();
            }
            if (!failed) return;
            try {
                (*failed)(save, path);
            } catch (const std::exception& e) {
                spdlog::warn("[Kestor] A failed config save could not be recorded as failed: {}",
                             platform::sanitizedForLog(e.what()));
            }
        };
        try {
            std::shared_ptr<ConfigSaveIntentObserver> intent;
            {
                std::lock_guard lock(observerMutex());
                intent = intentSlot();
            }
            // The project file's text is made once, before anything is written (a text past what a
            // load reads refuses the save), told to the observer and written.
            std::string text;
            const auto before = [&](const json& gateway, const std::vector<TreeFile>* tree) {
                text = configRootFileText(gateway);
                if (!intent) return;
                intentTold = true;
                try {
                    (*intent)(save, path, text, tree);
                } catch (const std::exception& e) {
                    spdlog::warn("[Kestor] A config save could not be recorded before its write: {}",
                                 platform::sanitizedForLog(e.what()));
                }
            };
            const auto writer = [&](const fs::path& file, const json&) { writeProjectFileText(file, text); };
            result = writeConfigWithProjectTree(path, document, writer, true, before);
        } catch (...) {
            tellFailed();
            throw;
        }
        if (!result) tellFailed();
    }
    if (!result) {
        if (isUnstorableProjectsError(result.error())) throw UnstorableProjects(result.error());
        throw std::runtime_error(result.error());
    }

    std::shared_ptr<ConfigWriteObserver> observer;
    {
        std::lock_guard lock(observerMutex());
        observer = observerSlot();
    }
    if (!observer) return;
    try {
        (*observer)(path, *result, save);
    } catch (const std::exception& e) {
        spdlog::warn("[Kestor] The config was saved, but recording the write for source control failed: {}",
                     platform::sanitizedForLog(e.what()));
    }
}

void editConfigDocument(const fs::path& path, const std::function<void(json&)>& edit) {
    std::lock_guard writers(core::configWriteMutex());
    json document = loadConfigDocument(path);
    edit(document);
    saveConfigDocument(path, document);
}

}  // namespace ostrel::config
