/*
 * Runs network scans in the background and remembers whether the first-run prompt has been dealt
 * with. configure() must come first; startScan() then takes a slot and starts a thread that runs
 * runScanJob, which scans, marks known devices, writes the audit entry, records the first-run
 * state, replies and frees the slot. stop() refuses new scans, waits, detaches the logger and
 * device manager, closes replies and joins the threads. All state is global to the process, with
 * separate mutexes for slots, dependencies, transports, replies and the state file.
 */
#include "discovery/DeviceDiscovery.h"

#include <condition_variable>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include <spdlog/spdlog.h>

#include "config/ConfigDocument.h"
#include "discovery/DiscoveryRun.h"
#include "drivers/DeviceConnectionManager.h"
#include "platform/AtomicFile.h"
#include "platform/BoundedFileRead.h"
#include "platform/BoundedJson.h"
#include "platform/LogText.h"
#include "security/AuditLogger.h"

namespace ostrel::drivers::discovery {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxScans = 2;

// The thread sets finished as its last step, so reapFinishedScans can join it with almost no wait.
// The flag is shared because both the thread and the list entry hold it.
struct ScanThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
};

// Written by configure() before requests are served.
std::string g_projectPath;

// Held for as long as either pointer below is in use, so stop() cannot clear them halfway through
// a call.
std::mutex g_dependenciesMutex;
security::AuditLogger* g_auditLogger = nullptr;
DeviceConnectionManager* g_deviceManager = nullptr;

std::mutex g_slotMutex;
std::condition_variable g_slotFreed;
int g_activeScans = 0;
bool g_stopping = false;
std::list<ScanThread> g_scanThreads;

std::mutex g_transportsMutex;
std::unique_ptr<DiscoveryTransports> g_transports;

std::mutex g_stateFileMutex;

// Replies go out only while the web server still runs.
std::mutex g_replyMutex;
bool g_repliesClosed = false;

// Creates the default transports on first use, unless setTransports came earlier. The caller must
// hold g_transportsMutex.
DiscoveryTransports& sharedDiscoveryTransports() {
    if (!g_transports) g_transports = std::make_unique<DiscoveryTransports>(defaultDiscoveryTransports());
    return *g_transports;
}

void releaseScanSlot() {
    {
        std::lock_guard lock(g_slotMutex);
        if (g_activeScans > 0) --g_activeScans;
    }
    g_slotFreed.notify_all();
}

// The lock is held while the reply is sent, so once stop() has set g_repliesClosed no reply is
// still under way.
void sendScanReply(const ScanReply& reply, int status, const nlohmann::json& body) {
    std::lock_guard lock(g_replyMutex);
    if (g_repliesClosed) return;
    reply(status, body);
}

void runScanJob(const DiscoveryRequest& request, const ScanCaller& caller, const ScanReply& reply,
                const std::string& projectPath) {
    // Set before each send, not after: if sending throws, the fallback at the end must not call
    // reply a second time.
    bool replied = false;
    try {
        bool success = true;
        DiscoveryResult result;
        try {
            DiscoveryTransports transports;
            {
                std::lock_guard lock(g_transportsMutex);
                // Works on a copy, so the lock is not held for the length of the scan and a later
                // setTransports does not affect this one.
                transports = sharedDiscoveryTransports();
            }
            result = runDiscovery(request, transports);
            if (!projectPath.empty()) {
                try {
                    // Read after the scan, so devices added meanwhile are recognised. A failure
                    // here costs the alreadyConfigured marks, not the scan.
                    const nlohmann::json document = config::loadConfigDocument(projectPath);
                    const auto it = document.find("deviceConnections");
                    markAlreadyConfigured(result, it != document.end() ? *it : nlohmann::json::array());
                } catch (const std::exception& e) {
                    spdlog::warn("[DeviceDiscovery] could not read the device list: {}",
                                 platform::sanitizedForLog(e.what()));
                }
            }
        } catch (const std::exception& e) {
            spdlog::warn("[DeviceDiscovery] scan failed: {}", platform::sanitizedForLog(e.what()));
            // A failed scan is still audited, with results=0 and the outcome "failure".
            result = DiscoveryResult{};
            success = false;
        }
        const std::size_t n = result.devices.size();
        const std::string summary = discoverySummary(request, n);
        {
            std::lock_guard lock(g_dependenciesMutex);
            if (g_auditLogger)
                g_auditLogger->log(caller.username, caller.role, "DEVICE_DISCOVERY", summary,
                                   success ? "success" : "failure", caller.clientAddress);
        }
        spdlog::info("[DeviceDiscovery] {} found {} device(s) ({})", platform::sanitizedForLog(caller.username), n,
                     summary);
        if (success) {
            // Written before the reply, so a client that asks about the first run right after its
            // answer already sees it as handled.
            writeFirstRunState(projectPath, caller.username, "scan");
            replied = true;
            sendScanReply(reply, 200, discoveryResultToJson(result));
        } else {
            replied = true;
            sendScanReply(reply, 500, {{"error", "The search failed"}});
        }
    } catch (const std::exception& e) {
        spdlog::error("[DeviceDiscovery] scan worker failed: {}", platform::sanitizedForLog(e.what()));
    } catch (...) {
        spdlog::error("[DeviceDiscovery] scan worker failed with an unknown error");
    }
    if (!replied) {
        try {
            sendScanReply(reply, 500, {{"error", "The search failed"}});
        } catch (...) {
        }
    }
    // Reached after failures too, since the handlers above swallow them. A slot that was never
    // freed would count against kMaxScans for good, and two of them would leave startScan
    // answering Busy.
    releaseScanSlot();
}

// Joins the scan threads that have ended; the slot lock is held.
void reapFinishedScans() {
    for (auto it = g_scanThreads.begin(); it != g_scanThreads.end();) {
        if (it->finished->load()) {
            // Joining under the slot lock cannot deadlock: a thread whose flag is set has already
            // been through releaseScanSlot and needs the lock no more.
            if (it->thread.joinable()) it->thread.join();
            it = g_scanThreads.erase(it);
        } else {
            ++it;
        }
    }
}

// Asks the live device manager if there is one, otherwise counts the entries in the project file.
// No project path, no list or a failed read counts as 0.
std::size_t configuredDeviceCount() {
    std::lock_guard lock(g_dependenciesMutex);
    if (g_deviceManager) return g_deviceManager->commsStatuses().size();
    if (g_projectPath.empty()) return 0;
    try {
        const nlohmann::json document = config::loadConfigDocument(g_projectPath);
        const auto it = document.find("deviceConnections");
        return it != document.end() && it->is_array() ? it->size() : 0;
    } catch (const std::exception& e) {
        spdlog::warn("[DeviceDiscovery] could not read the device list: {}", platform::sanitizedForLog(e.what()));
        return 0;
    }
}

}  // namespace

void DeviceDiscovery::configure(security::AuditLogger* audit, DeviceConnectionManager* devices,
                                std::string projectPath) {
    {
        std::lock_guard lock(g_dependenciesMutex);
        g_auditLogger = audit;
        g_deviceManager = devices;
    }
    g_projectPath = std::move(projectPath);
    {
        std::lock_guard lock(g_slotMutex);
        g_stopping = false;
    }
    {
        std::lock_guard lock(g_replyMutex);
        g_repliesClosed = false;
    }
    // Together with the two flags reset above, this lets scans run again after an earlier stop().
    clearDiscoveryStop();
}

void DeviceDiscovery::setTransports(const DiscoveryTransports& transports) {
    std::lock_guard lock(g_transportsMutex);
    g_transports = std::make_unique<DiscoveryTransports>(transports);
}

// The reply is called only for a scan that returns Started; on Busy or ThreadFailed the caller has
// to answer the request itself.
ScanStart DeviceDiscovery::startScan(DiscoveryRequest request, ScanCaller caller, ScanReply reply) {
    std::lock_guard lock(g_slotMutex);
    reapFinishedScans();
    if (g_stopping || g_activeScans >= kMaxScans) return ScanStart::Busy;
    // Counted before the thread exists, so its releaseScanSlot always finds its own slot to give
    // back.
    ++g_activeScans;
    try {
        ScanThread& scan = g_scanThreads.emplace_back();
        scan.thread = std::thread([request = std::move(request), caller = std::move(caller), reply = std::move(reply),
                                   projectPath = g_projectPath, finished = scan.finished] {
            runScanJob(request, caller, reply, projectPath);
            finished->store(true);
        });
        return ScanStart::Started;
    } catch (const std::exception& e) {
        g_scanThreads.pop_back();
        if (g_activeScans > 0) --g_activeScans;
        spdlog::error("[DeviceDiscovery] could not start the scan thread: {}", platform::sanitizedForLog(e.what()));
        return ScanStart::ThreadFailed;
    }
}

void DeviceDiscovery::stop(std::chrono::milliseconds wait) {
    {
        std::lock_guard lock(g_slotMutex);
        // Set before the wait, so no new scan can take a slot while the running ones drain.
        g_stopping = true;
    }
    requestDiscoveryStop();
    bool done = false;
    {
        std::unique_lock lock(g_slotMutex);
        // A slot is freed after the reply, so a count of 0 means that every scan has finished
        // replying.
        done = g_slotFreed.wait_for(lock, wait, [] { return g_activeScans == 0; });
    }
    {
        std::lock_guard lock(g_dependenciesMutex);
        // Cleared after the wait, so scans that end in time are still audited; a later one finds
        // null and skips the entry.
        g_auditLogger = nullptr;
        g_deviceManager = nullptr;
    }
    if (!done) spdlog::warn("[DeviceDiscovery] a scan was still running at shutdown; it was told to stop");
    {
        std::lock_guard lock(g_replyMutex);
        g_repliesClosed = true;
    }
    // The stop flag ends every listen and sweep within one probe step.
    std::list<ScanThread> threads;
    {
        std::lock_guard lock(g_slotMutex);
        // The threads are moved out so that they are joined without the slot lock. A scan that is
        // still ending needs that lock in releaseScanSlot, and joining with it held would
        // deadlock.
        threads.swap(g_scanThreads);
    }
    for (auto& scan : threads)
        if (scan.thread.joinable()) scan.thread.join();
}

bool DeviceDiscovery::isFirstRunPending() {
    if (readFirstRunHandled(g_projectPath)) return false;
    if (configuredDeviceCount() == 0) return true;
    // Recorded so that the prompt does not come back if all devices are removed later.
    writeFirstRunState(g_projectPath, "system", "hasDevices");
    return false;
}

void DeviceDiscovery::dismissFirstRun(const std::string& by) {
    writeFirstRunState(g_projectPath, by, "dismissed");
}

fs::path firstRunStatePath(const std::string& projectPath) {
    if (projectPath.empty()) return {};
    std::string generic = projectPath;
    for (char& c : generic)
        if (c == '\\') c = '/';
    const fs::path parent = fs::path(generic).parent_path();
    return parent.empty() ? fs::path("device_discovery_state.json") : parent / "device_discovery_state.json";
}

bool readFirstRunHandled(const std::string& projectPath) {
    const fs::path path = firstRunStatePath(projectPath);
    // Without a project there is nowhere to store the answer, so the prompt counts as handled
    // rather than returning each time.
    if (path.empty()) return true;
    std::lock_guard lock(g_stateFileMutex);
    std::error_code ec;
    // A missing file is the normal first run and gives no warning. The link itself is examined, so
    // a dangling link goes on to the read below.
    if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return false;
    // A pipe, a device or a huge file in its place must hold neither this reader nor the dismiss.
    const auto text = platform::readBoundedRegularFile(path);
    if (!text) {
        // The reason names the path already escaped and cut short.
        spdlog::warn("[DeviceDiscovery] The first-run state is taken as not handled: {}", text.error());
        return false;
    }
    const nlohmann::json state = platform::parseBoundedJson(*text, platform::kMaxStoredJsonDepth);
    if (!state.is_object()) return false;
    const auto it = state.find("firstRunHandled");
    // Only a boolean true counts; the text "true" or the number 1 leaves the prompt pending.
    return it != state.end() && it->is_boolean() && it->get<bool>();
}

void writeFirstRunState(const std::string& projectPath, const std::string& by, const std::string& how) {
    const fs::path path = firstRunStatePath(projectPath);
    if (path.empty()) return;
    std::lock_guard lock(g_stateFileMutex);
    try {
        // The replace handler matters because dump() otherwise throws on invalid UTF-8, which a
        // user name in "by" could contain.
        const nlohmann::json state = {
            {"firstRunHandled", true}, {"by", by}, {"how", how}, {"at", static_cast<std::int64_t>(std::time(nullptr))}};
        // Flushed and renamed over the old file like every other state file: a crash leaves the old or the new one.
        platform::writeFileAtomic(path, state.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), false);
    } catch (const std::exception& e) {
        spdlog::warn("[DeviceDiscovery] could not save first-run state; the previous file is kept: {}",
                     platform::sanitizedForLog(e.what()));
    }
}

}  // namespace ostrel::drivers::discovery
