// list_devices, get_gateway_diagnostics, read_logs and query_audit_log: the
// gateway itself rather than the plant. Whatever may carry a credential is
// redacted before it leaves.
#include <algorithm>
#include <deque>
#include <fstream>
#include <string_view>
#include <utility>

#include "ai/SecretRedaction.h"
#include "ai/tools/ReadTools.h"
#include "core/TagManager.h"
#include "drivers/DeviceConnectionManager.h"
#include "security/AuditLogger.h"

namespace ostrel::ai {

using nlohmann::json;

namespace {

// Longest log text returned per line, in bytes, before the ellipsis is added.
constexpr std::size_t kLogLineBytes = 2000;
// A line longer than this is judged on its first part only, so one runaway
// line cannot take the gateway's memory.
constexpr std::size_t kLogLineReadLimit = 1 << 20;

// A missing key or a value that is not a string gives an empty string, so an odd status entry does
// not make the typed get throw.
std::string statusText(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The ranks only need to be ordered. Unknown text gets -1, below every real level, so a line
// without a recognised level is dropped as soon as a minimum is set.
int logLevelRank(std::string_view level) {
    if (level == "trace") return 0;
    if (level == "debug") return 1;
    if (level == "info") return 2;
    if (level == "warning" || level == "warn") return 3;
    if (level == "error" || level == "err") return 4;
    if (level == "critical") return 5;
    return -1;
}

// Folds ASCII letters only; the bytes of multi-byte UTF-8 characters pass through unchanged.
std::string logLowerText(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Takes the text between the first "] [" and the next ']'. A line such as "[12:00:01] [Info]
// started" gives "info". More than 10 characters there are not taken for a level, and the result
// is empty.
std::string lineLevel(const std::string& line) {
    const auto open = line.find("] [");
    if (open == std::string::npos) return {};
    const auto start = open + 3;
    const auto close = line.find(']', start);
    if (close == std::string::npos || close - start > 10) return {};
    return logLowerText(line.substr(start, close - start));
}

// Reads a file's lines from its end, newest first, in blocks, so that the
// last lines of a large log cost only what they hold. A line keeps at most
// its first kLogLineReadLimit bytes, without its carriage return.
class BackwardLogReader {
public:
    // The end is measured once, so lines appended to the log later are not seen. If the position
    // cannot be determined, tellg gives -1 and the reader behaves as for an empty file. The stream
    // is held by reference and must outlive the reader.
    explicit BackwardLogReader(std::ifstream& in) : in_(in) {
        in_.seekg(0, std::ios::end);
        const auto end = in_.tellg();
        position_ = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    }

    // Each pass either cuts one line off the end of block_ or loads the block before it. For
    // "a\nb\n" the final line feed is skipped, then "b" is returned, then "a" once the start of
    // the file is reached, then false.
    bool next(std::string& line) {
        for (;;) {
            if (const auto nl = block_.rfind('\n'); nl != std::string::npos) {
                prepend(std::string(std::string_view(block_).substr(nl + 1)));
                // Drops the line feed together with the text just handed to prepend, so the next
                // search finds the line feed before it.
                block_.resize(nl);
                // The line feed that ends the file starts no empty line after it.
                if (std::exchange(first_, false) && held_ == 0) continue;
                return take(line);
            }
            // No line feed is left, so the rest of the block is the end of a line that starts in
            // an earlier block. It is set aside before block_ is refilled.
            prepend(std::exchange(block_, std::string()));
            if (position_ == 0) {
                if (done_) return false;
                // The first line of the file has no line feed before it, so reaching offset 0
                // completes it. done_ ensures it is returned only once.
                done_ = true;
                // Only an empty file gets here with nothing held and first_ still set; it has no
                // lines at all.
                if (std::exchange(first_, false) && held_ == 0) return false;
                return take(line);
            }
            // The last block read may be shorter. A file of 100,000 bytes is read as 65,536 bytes
            // from offset 34,464, then 34,464 bytes from offset 0.
            const std::uint64_t size = std::min<std::uint64_t>(position_, kBlock);
            position_ -= size;
            block_.resize(size);
            in_.seekg(static_cast<std::streamoff>(position_));
            // A short read ends the walk, and the part of a line held so far is not returned.
            if (!in_.read(block_.data(), static_cast<std::streamsize>(size))) return false;
        }
    }

private:
    static constexpr std::uint64_t kBlock = 65536;

    // The line's blocks, earliest first, are joined once it is whole: a line without end costs
    // each block once, not a copy of all held so far. Blocks wholly past the kept start go.
    void prepend(std::string earlier) {
        if (earlier.empty()) return;
        held_ += earlier.size();
        blocks_.push_front(std::move(earlier));
        // The last block goes only while the others still hold the full limit. With blocks of
        // 65,536 bytes, 16 make up the limit, so adding a 17th full one removes the last. A single
        // block is never removed, because 0 bytes would remain without it, so back() always has an
        // element.
        while (held_ - blocks_.back().size() >= kLogLineReadLimit) {
            held_ -= blocks_.back().size();
            blocks_.pop_back();
        }
    }
    bool take(std::string& line) {
        line.clear();
        line.reserve(std::min<std::size_t>(held_, kLogLineReadLimit));
        for (const auto& block : blocks_) {
            // append stops at the end of the block if that comes first, so only the block that
            // crosses the limit is cut.
            line.append(block, 0, kLogLineReadLimit - line.size());
            if (line.size() == kLogLineReadLimit) break;
        }
        // Both must be reset together, since held_ has to match the blocks for the next line.
        blocks_.clear();
        held_ = 0;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    }

    std::ifstream& in_;
    // File offset at which the loaded block begins; everything before it is still unread.
    std::uint64_t position_ = 0;
    // The part of the loaded block not yet split into lines.
    std::string block_;
    std::deque<std::string> blocks_;
    std::size_t held_ = 0;  // bytes in blocks_
    // True until the end of the file has been examined for a closing line feed.
    bool first_ = true;
    bool done_ = false;
};

ToolResult listDevices(const ReadToolServices& s, const json& args, ToolContext& ctx) {
    if (!s.deviceManager) return toolUnavailable("The device manager");
    const json status = s.deviceManager->statusJson();
    std::vector<json> items;
    // A status that is not an array yields an empty list rather than an error.
    if (status.is_array()) {
        for (const auto& d : status) {
            if (!d.is_object()) continue;
            // Each field's type is checked before it is read. A missing or mistyped "connected"
            // counts as false, and such a lastAttemptMs as 0.
            json item = {{"name", statusText(d, "name")},
                         {"driver", statusText(d, "driver")},
                         {"connected", d.contains("connected") && d["connected"].is_boolean() && d["connected"].get<bool>()},
                         {"lastError", redactSecrets(statusText(d, "lastError"))},
                         {"lastAttemptMs", d.contains("lastAttemptMs") && d["lastAttemptMs"].is_number_integer()
                                               ? d["lastAttemptMs"].get<std::int64_t>()
                                               : 0}};
            if (d.contains("endpoint")) {
                const json& e = d["endpoint"];
                // An endpoint that is not a string is dumped to text so that redactSecrets can run
                // over it whatever its shape. The replace handler matters because dump would
                // otherwise throw on invalid UTF-8.
                item["endpoint"] = redactSecrets(e.is_string() ? e.get<std::string>()
                                                               : e.dump(-1, ' ', false, json::error_handler_t::replace));
            }
            items.push_back(std::move(item));
        }
    }
    return pageToolResult(std::move(items), args, 200, 1000, ctx, "devices");
}

// Neither manager is required: without the tag manager systemTags stays empty and tagCount is
// absent, and without the device manager the devices entry is absent.
ToolResult gatewayDiagnostics(const ReadToolServices& s) {
    json out = {{"version", s.version}, {"time", formatToolTime(core::nowTicks())}, {"systemTags", json::object()}};
    if (s.tagManager) {
        const auto tags = s.tagManager->listAllTags();
        for (const auto& [path, sample] : tags) {
            if (!path.starts_with("[SYSTEM]")) continue;
            out["systemTags"][path] = {{"value", toolTagValueJson(sample.value)},
                                       {"quality", toolQualityName(static_cast<std::int32_t>(sample.quality))}};
        }
        // Counts every tag listed, not just the [SYSTEM] ones shown.
        out["tagCount"] = tags.size();
    }
    if (s.deviceManager) {
        const json status = s.deviceManager->statusJson();
        std::uint64_t total = 0, connected = 0;
        if (status.is_array()) {
            for (const auto& d : status) {
                ++total;
                if (d.is_object() && d.contains("connected") && d["connected"].is_boolean() && d["connected"].get<bool>())
                    ++connected;
            }
        }
        out["devices"] = {{"total", total}, {"connected", connected}};
    }
    return ToolResult::success(std::move(out));
}

ToolResult readLogs(const ReadToolServices& s, const json& args, ToolContext& ctx) {
    if (s.logFile.empty()) return toolUnavailable("The log file");
    // Binary mode keeps offsets equal to byte positions, which the backward reader's seeks rely
    // on. It also leaves carriage returns in place, and the reader strips them.
    std::ifstream in(s.logFile, std::ios::in | std::ios::binary);
    if (!in.is_open()) return ToolResult::error("UNAVAILABLE", "The log file could not be opened.");
    const std::size_t wanted = args.contains("lines") ? args["lines"].get<std::size_t>() : 100;
    const int minimum = args.contains("minLevel") ? logLevelRank(args["minLevel"].get<std::string>()) : -1;
    const std::string needle = args.contains("contains") ? logLowerText(args["contains"].get<std::string>()) : "";
    // Newest first, and no further back than the lines asked for (or the call's time) reach.
    std::deque<std::string> ring;
    std::string line;
    BackwardLogReader reader(in);
    // The size is tested first, so no further line is read once enough have matched.
    while (ring.size() < wanted && reader.next(line)) {
        // Running out of time is not an error: the lines found so far are returned.
        if (ctx.expired()) break;
        // Both filters see the line before it is shortened, so text beyond the first 2000 bytes
        // can still match.
        if (minimum >= 0 && logLevelRank(lineLevel(line)) < minimum) continue;
        if (!needle.empty() && logLowerText(line).find(needle) == std::string::npos) continue;
        if (line.size() > kLogLineBytes) {
            std::size_t cut = kLogLineBytes;
            while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
            // The cut has moved back off UTF-8 continuation bytes, so no character is split. If a
            // three-byte character starts at byte 1999, byte 2000 is a continuation byte and the
            // cut falls at 1999. The ellipsis adds three bytes.
            line = line.substr(0, cut) + "\xE2\x80\xA6";
        }
        // Lines arrive newest first, so pushing to the front leaves them in the file's order,
        // oldest first.
        ring.push_front(std::move(line));
    }
    std::deque<std::string> kept;
    std::size_t used = 256;
    // Runs from the newest line back, so the oldest lines are the ones dropped at the cap. Sizes
    // are taken after redaction, which can change a line's length. With a cap of 4096 and lines of
    // 1000 bytes, three bring the total to 3280 and a fourth would make 4288, so three are kept.
    for (auto it = ring.rbegin(); it != ring.rend(); ++it) {
        std::string redacted = redactSecrets(*it);
        used += redacted.size() + 8;
        if (used > ctx.responseCap) break;
        kept.push_front(std::move(redacted));
    }
    // True only when the byte cap dropped lines, not when the time ran out or the log held fewer
    // than asked for.
    const bool truncated = kept.size() < ring.size();
    return ToolResult::success({{"lines", json(std::vector<std::string>(kept.begin(), kept.end()))},
                                {"truncatedByBytes", truncated}});
}

ToolResult queryAuditLog(const ReadToolServices& s, const json& args, ToolContext& ctx) {
    if (!s.auditLogger) return toolUnavailable("The audit log");
    const std::int64_t now = core::nowTicks();
    // A bound that is not given stays an empty string and is passed to the query like that.
    std::string from, to;
    for (const char* name : {"from", "to"}) {
        if (!args.contains(name)) continue;
        const auto t = parseTimeArg(args[name].get<std::string>(), now);
        if (!t)
            return ToolResult::error("BAD_ARGUMENT",
                                     std::string("'") + name + "' must be \"now\", \"-<n>[smhd]\" or ISO-8601 UTC.");
        (std::string_view(name) == "from" ? from : to) = formatToolTimeSeconds(*t);
    }
    const std::string user = args.contains("user") ? args["user"].get<std::string>() : "";
    const std::string action = args.contains("action") ? args["action"].get<std::string>() : "";
    std::vector<json> items;
    for (const auto& e : s.auditLogger->query(from, to, user, 5000)) {
        // The action is compared here, after the query's row limit, so a rare action may have
        // older matches that are not found. The comparison is exact, including case.
        if (!action.empty() && e.action != action) continue;
        json item = {{"timestamp", e.timestamp}, {"username", e.username}, {"role", e.role},   {"action", e.action},
                     {"target", redactSecrets(e.target)}, {"result", e.result}, {"ip", e.ip}};
        // If either value is present both are returned, so an empty one beside a filled one shows
        // that the value was set or cleared.
        if (!e.oldValue.empty() || !e.newValue.empty()) {
            item["oldValue"] = redactSecrets(e.oldValue);
            item["newValue"] = redactSecrets(e.newValue);
        }
        items.push_back(std::move(item));
    }
    return pageToolResult(std::move(items), args, 100, 500, ctx, "events");
}

}  // namespace

void registerGatewayStateTools(ToolRegistry& registry, const ReadToolServices& services) {
    ToolSpec devices;
    devices.name = "list_devices";
    devices.title = "List device connections";
    devices.description = "Every configured device connection: driver, connection state, and why it is down if it is.";
    devices.inputSchema = objectSchema(pagingSchemaProperties());
    devices.capabilities = {Capability::DeviceStatusRead};
    devices.handler = [services](const json& args, ToolContext& ctx) { return listDevices(services, args, ctx); };
    registry.add(std::move(devices));

    ToolSpec diagnostics;
    diagnostics.name = "get_gateway_diagnostics";
    diagnostics.title = "Gateway diagnostics";
    diagnostics.description = "The gateway's [SYSTEM] diagnostic tags (CPU, memory, threads, tag and subscription counts, "
                              "resource health) and a device summary.";
    diagnostics.inputSchema = objectSchema(json::object());
    diagnostics.capabilities = {Capability::DeviceStatusRead};
    // This handler takes no arguments and returns a single object, so it needs neither paging nor
    // the call context.
    diagnostics.handler = [services](const json&, ToolContext&) { return gatewayDiagnostics(services); };
    registry.add(std::move(diagnostics));

    ToolSpec logs;
    logs.name = "read_logs";
    logs.title = "Read the gateway log";
    logs.description = "The newest lines of the gateway log, oldest first, optionally at or above 'minLevel' and "
                       "containing 'contains'. Secrets are redacted.";
    // Every minLevel name offered here must be known to logLevelRank, since an unknown one would
    // rank -1 and switch the filter off.
    logs.inputSchema = objectSchema(
        {{"lines", {{"type", "integer"}, {"minimum", 1}, {"maximum", 500}}},
         {"minLevel", {{"type", "string"}, {"enum", {"trace", "debug", "info", "warning", "error", "critical"}}}},
         {"contains", {{"type", "string"}, {"maxLength", 128}}}});
    // The log needs a different capability from the two device status tools above.
    logs.capabilities = {Capability::KestorConfig};
    logs.handler = [services](const json& args, ToolContext& ctx) { return readLogs(services, args, ctx); };
    registry.add(std::move(logs));
}

// Registered by its own call, so a registry can hold the other gateway tools without this one.
void registerAuditReadTool(ToolRegistry& registry, const ReadToolServices& services) {
    ToolSpec audit;
    audit.name = "query_audit_log";
    audit.title = "Query the audit log";
    audit.description = "Audit events, newest first, filtered by time ('from'/'to' as \"now\", \"-2h\", \"-7d\" or ISO-8601 "
                        "UTC), user and action. Scans at most 5000 rows. Secret-shaped text is redacted.";
    audit.inputSchema = objectSchema(mergeSchemaProperties({{"from", {{"type", "string"}, {"maxLength", 40}}},
                                                            {"to", {{"type", "string"}, {"maxLength", 40}}},
                                                            {"user", {{"type", "string"}, {"maxLength", 128}}},
                                                            {"action", {{"type", "string"}, {"maxLength", 64}}}},
                                                           pagingSchemaProperties()));
    audit.capabilities = {Capability::KestorConfig, Capability::AuditLogAccess};
    audit.handler = [services](const json& args, ToolContext& ctx) { return queryAuditLog(services, args, ctx); };
    registry.add(std::move(audit));
}

}  // namespace ostrel::ai
