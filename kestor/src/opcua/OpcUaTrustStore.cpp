/*
 * Keeps certificates and their trust states in a map keyed by fingerprint, and moves that map to
 * and from a JSON file. recordAttempt enters an unknown certificate as quarantined, and the mark
 * methods change its state later. These changes stay in memory until save is called. mutex_ guards
 * the map, while saveMutex_ spans a whole save and is taken first; mutex_ is then held only while
 * the document is built, so lookups do not wait for the disk.
 */
#include "opcua/OpcUaTrustStore.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "platform/AtomicFile.h"
#include "platform/LogText.h"

namespace ostrel::opcua {
namespace {

namespace fs = std::filesystem;
// The position of a character is its six-bit value: 'A' is 0, 'a' 26, '0' 52 and '/' 63.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Turns one array element into an entry, or logs why not and returns nothing, so one bad element
// costs only itself and not the file. Subject and application URI are optional; the other members
// are required.
std::optional<TrustStoreEntry> parseEntry(const nlohmann::json& e) {
    if (!e.is_object()) {
        spdlog::error("[OpcUaTrustStore] a trust-store entry is not an object — skipped.");
        return std::nullopt;
    }
    // Checked first because the later messages name the entry by its fingerprint.
    auto fp = e.find("fingerprintSha256");
    if (fp == e.end() || !fp->is_string() || fp->get_ref<const std::string&>().empty()) {
        spdlog::error("[OpcUaTrustStore] entry missing a non-empty 'fingerprintSha256' — skipped.");
        return std::nullopt;
    }
    TrustStoreEntry out;
    out.fingerprintSha256 = fp->get<std::string>();
    const auto& id = out.fingerprintSha256;
    auto der = e.find("certificateDerBase64");
    if (der == e.end() || !der->is_string()) {
        spdlog::error("[OpcUaTrustStore] entry '{}' missing 'certificateDerBase64' — skipped.",
                      platform::sanitizedForLog(id));
        return std::nullopt;
    }
    // Empty text is refused here as well, since base64Decode returns nothing for it.
    auto decoded = base64Decode(der->get_ref<const std::string&>());
    if (!decoded) {
        spdlog::error("[OpcUaTrustStore] entry '{}' has malformed base64 in 'certificateDerBase64' — skipped.",
                      platform::sanitizedForLog(id));
        return std::nullopt;
    }
    out.certificateDer = std::move(*decoded);
    auto state = e.find("state");
    if (state == e.end() || !state->is_string()) {
        spdlog::error("[OpcUaTrustStore] entry '{}' missing a string 'state' — skipped.",
                      platform::sanitizedForLog(id));
        return std::nullopt;
    }
    auto parsed = parseTrustState(state->get_ref<const std::string&>());
    if (!parsed) {
        spdlog::error("[OpcUaTrustStore] entry '{}' has an unrecognized 'state' value '{}' — skipped.",
                      platform::sanitizedForLog(id), state->get<std::string>());
        return std::nullopt;
    }
    out.state = *parsed;
    auto first = e.find("firstSeenEpochMs");
    if (first == e.end() || !first->is_number_integer()) {
        spdlog::error("[OpcUaTrustStore] entry '{}' missing a numeric 'firstSeenEpochMs' — skipped.",
                      platform::sanitizedForLog(id));
        return std::nullopt;
    }
    auto last = e.find("lastSeenEpochMs");
    if (last == e.end() || !last->is_number_integer()) {
        spdlog::error("[OpcUaTrustStore] entry '{}' missing a numeric 'lastSeenEpochMs' — skipped.",
                      platform::sanitizedForLog(id));
        return std::nullopt;
    }
    auto count = e.find("attemptCount");
    // The unsigned test comes first because a count above the signed 64-bit maximum would turn
    // negative when read as int64: 9223372036854775808 is accepted only through this order.
    if (count == e.end() || !count->is_number_integer() ||
        (!count->is_number_unsigned() && count->get<std::int64_t>() < 0)) {
        spdlog::error("[OpcUaTrustStore] entry '{}' missing a non-negative integer 'attemptCount' — skipped.",
                      platform::sanitizedForLog(id));
        return std::nullopt;
    }
    // Read only after the type checks above, since get throws on a value that is not a number.
    out.firstSeenEpochMs = first->get<std::int64_t>();
    out.lastSeenEpochMs = last->get<std::int64_t>();
    out.attemptCount = count->get<std::uint64_t>();
    if (auto s = e.find("subject"); s != e.end() && s->is_string()) out.subject = s->get<std::string>();
    if (auto u = e.find("applicationUri"); u != e.end() && u->is_string()) out.applicationUri = u->get<std::string>();
    return out;
}

// Keeps a refused file for the operator instead of letting the next save overwrite it.
void moveAside(const std::string& path) {
    // The time in the name keeps files refused at different moments apart, so a later one does not
    // replace an earlier one.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const std::string aside = path + ".malformed-" + std::to_string(ms);
    // A failed rename is only logged: load still empties the map and returns false, and the
    // refused file stays at its path.
    if (auto ec = platform::replacingRename(path, aside))
        spdlog::error("[OpcUaTrustStore] cannot move the refused file '{}' aside: {}", platform::sanitizedForLog(path),
                      platform::systemMessage(ec));
    else
        spdlog::warn("[OpcUaTrustStore] the refused file was kept as '{}'.", platform::sanitizedForLog(aside));
}

}  // namespace

// These words are what save writes and parseTrustState reads, so both must change together or load
// would skip the saved entries. A value outside the enum is written as quarantined, never as
// trusted.
const char* trustStateName(TrustState state) {
    switch (state) {
        case TrustState::Trusted: return "trusted";
        case TrustState::Rejected: return "rejected";
        default: return "quarantined";
    }
}

// The comparison is exact, including case: "Trusted" gives nothing, and parseEntry then skips the
// entry.
std::optional<TrustState> parseTrustState(std::string_view text) {
    if (text == "quarantined") return TrustState::Quarantined;
    if (text == "trusted") return TrustState::Trusted;
    if (text == "rejected") return TrustState::Rejected;
    return std::nullopt;
}

// Drops white space first, so wrapped text decodes too, then turns each group of four characters
// into up to three bytes. Nothing is returned for a character outside the alphabet.
std::optional<std::string> base64Decode(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) clean.push_back(c);
    // Padding is required: "TWE=" passes, while "TWE" has three characters and is refused.
    if (clean.empty() || clean.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(clean.size() / 4 * 3);
    for (std::size_t i = 0; i < clean.size(); i += 4) {
        unsigned v = 0;
        int pads = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = clean[i + j];
            unsigned d = 0;
            // A pad adds six zero bits, which keeps the other digits of the group at their place
            // in the 24-bit value.
            if (c == '=') {
                ++pads;
            } else {
                const auto pos = kAlphabet.find(c);
                if (pos == std::string_view::npos) return std::nullopt;
                d = static_cast<unsigned>(pos);
            }
            v = (v << 6) | d;
        }
        // "TWE=" has the digits 19, 22, 4 and a pad, so v is 0x4D6100. The bytes 4D and 61 are
        // written, and the one pad suppresses the third.
        out.push_back(static_cast<char>((v >> 16) & 0xFF));
        if (pads < 2) out.push_back(static_cast<char>((v >> 8) & 0xFF));
        if (pads < 1) out.push_back(static_cast<char>(v & 0xFF));
    }
    return out;
}

// Replaces the map with the file's entries. A missing file counts as success and leaves the map as
// it is; a file of the wrong form is moved aside, empties the map and gives false.
bool OpcUaTrustStore::load(const std::string& path) {
    if (!fs::exists(path)) return true;  // a status failure other than "not found" throws
    std::ifstream in(path, std::ios::binary);
    // A file that exists but cannot be opened changes nothing: the map keeps its entries and the
    // file stays in place.
    if (!in) {
        spdlog::error("[OpcUaTrustStore] cannot open '{}' for reading.", platform::sanitizedForLog(path));
        return false;
    }
    nlohmann::json document;
    try {
        in >> document;  // the first value only; what follows it is not read
    } catch (const std::exception& e) {
        // Closed before moveAside, because some platforms, Windows among them, refuse to rename a
        // file that is still open.
        in.close();
        spdlog::error("[OpcUaTrustStore] malformed trust-store file '{}': {} — refusing the whole file, starting empty.",
                      platform::sanitizedForLog(path), platform::sanitizedForLog(e.what()));
        moveAside(path);
        // Taken only after the file has been moved, so other threads do not wait for that.
        std::lock_guard lock(mutex_);
        entries_.clear();
        return false;
    }
    in.close();
    // The order matters: operator[] on this non-const document would insert a null member if
    // "certificates" were absent, and would throw if the document were an array.
    if (!document.is_object() || !document.contains("certificates") || !document["certificates"].is_array()) {
        spdlog::error("[OpcUaTrustStore] trust-store file '{}' has an unexpected shape (expected an object with a "
                      "'certificates' array) — refusing the whole file, starting empty.",
                      platform::sanitizedForLog(path));
        moveAside(path);
        std::lock_guard lock(mutex_);
        entries_.clear();
        return false;
    }
    // Filled outside the lock and moved in as a whole, so readers see either the old set or the
    // new one, never a part.
    std::unordered_map<std::string, TrustStoreEntry> loaded;
    // try_emplace keeps the first of two entries with the same fingerprint; the later one is
    // dropped without a message.
    for (const auto& element : document["certificates"])
        if (auto entry = parseEntry(element)) loaded.try_emplace(entry->fingerprintSha256, std::move(*entry));
    std::lock_guard lock(mutex_);
    entries_ = std::move(loaded);
    return true;
}

bool OpcUaTrustStore::save(const std::string& path) {
    // Held to the end of the write, so two saves cannot overtake each other and leave the older
    // snapshot in the file.
    std::lock_guard saving(saveMutex_);
    nlohmann::json document;
    {
        std::lock_guard lock(mutex_);
        // An explicit array makes an empty store come out as [], where a default json value would
        // be null, which load refuses as an unexpected shape.
        auto list = nlohmann::json::array();
        for (const auto& [_, e] : entries_)
            list.push_back({{"fingerprintSha256", e.fingerprintSha256},
                            {"subject", e.subject},
                            {"applicationUri", e.applicationUri},
                            {"certificateDerBase64", base64Encode(e.certificateDer)},
                            {"state", trustStateName(e.state)},
                            {"firstSeenEpochMs", e.firstSeenEpochMs},
                            {"lastSeenEpochMs", e.lastSeenEpochMs},
                            {"attemptCount", e.attemptCount}});
        document["certificates"] = std::move(list);
    }
    // A client's certificate text may be any bytes: replaced, so one such peer cannot stop every later save.
    const std::string text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    // A bare file name has no parent, so there is no directory to create.
    const auto parent = fs::path(path).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) {
            spdlog::error("[OpcUaTrustStore] cannot create directory '{}': {}",
                          platform::sanitizedForLog(parent.string()), ec.message());
            return false;
        }
    }
    // A failed write leaves the map untouched, so a later save can try again with the same
    // entries.
    try {
        platform::writeFileAtomic(path, text, true);
    } catch (const std::exception& e) {
        spdlog::error("[OpcUaTrustStore] cannot write '{}': {}", platform::sanitizedForLog(path),
                      platform::sanitizedForLog(e.what()));
        return false;
    }
    return true;
}

// Counts a connection attempt and returns true only when the fingerprint was new. For a known one,
// only the last-seen time and the count change: the state, certificate and texts stay as first
// stored, so a rejected certificate remains rejected however often it returns.
bool OpcUaTrustStore::recordAttempt(const std::string& certificateDer, const std::string& fingerprint,
                                    const std::string& subject, const std::string& applicationUri,
                                    std::int64_t nowMs) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = entries_.try_emplace(fingerprint);
    auto& e = it->second;
    if (inserted) {
        e.fingerprintSha256 = fingerprint;
        e.subject = subject;
        e.applicationUri = applicationUri;
        e.certificateDer = certificateDer;
        e.state = TrustState::Quarantined;
        e.firstSeenEpochMs = nowMs;
        // The shared increment below brings a new entry to 1.
        e.attemptCount = 0;
    }
    e.lastSeenEpochMs = nowMs;
    ++e.attemptCount;
    return inserted;
}

// Does the same counting for a caller that has only the fingerprint, and never creates an entry.
// Nothing comes back if the fingerprint is unknown, for example after dropOldestQuarantined
// removed it; recordAttempt can then enter it again with its certificate.
std::optional<OpcUaTrustStore::KnownCertificate> OpcUaTrustStore::recordRepeatedAttempt(const std::string& fingerprint,
                                                                                        std::int64_t nowMs) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(fingerprint);
    if (it == entries_.end()) return std::nullopt;
    it->second.lastSeenEpochMs = nowMs;
    ++it->second.attemptCount;
    return KnownCertificate{it->second.subject, it->second.applicationUri};
}

// Limits the quarantined entries to keep and returns how many were removed. Trusted and rejected
// ones are neither counted nor dropped. Age goes by first sight, so repeated attempts do not
// extend an entry's stay.
std::size_t OpcUaTrustStore::dropOldestQuarantined(std::size_t keep) {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::int64_t, std::string>> quarantined;
    for (const auto& [fp, e] : entries_)
        if (e.state == TrustState::Quarantined) quarantined.emplace_back(e.firstSeenEpochMs, fp);
    // Also keeps the unsigned subtraction below from wrapping around.
    if (quarantined.size() <= keep) return 0;
    const std::size_t excess = quarantined.size() - keep;
    // Only the entries to be removed need sorting. With first-seen times 30, 10 and 20 and keep 1,
    // the excess is 2, so 10 and 20 come to the front and are erased. Equal times are ordered by
    // fingerprint.
    std::partial_sort(quarantined.begin(), quarantined.begin() + static_cast<std::ptrdiff_t>(excess),
                      quarantined.end());
    for (std::size_t i = 0; i < excess; ++i) entries_.erase(quarantined[i].second);
    return excess;
}

// Allows a change from any state to any other. An unknown fingerprint gives false and is not
// added, so a certificate must have been recorded or loaded before it can be marked.
bool OpcUaTrustStore::mark(const std::string& fingerprint, TrustState state) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(fingerprint);
    if (it == entries_.end()) return false;
    it->second.state = state;
    return true;
}

bool OpcUaTrustStore::markTrusted(const std::string& fingerprint) { return mark(fingerprint, TrustState::Trusted); }
bool OpcUaTrustStore::markRejected(const std::string& fingerprint) { return mark(fingerprint, TrustState::Rejected); }

// Returns copies, which later changes to the store do not affect. Their order is that of the
// unordered map, so a caller that needs a stable order must sort them.
std::vector<TrustStoreEntry> OpcUaTrustStore::entries() const {
    std::lock_guard lock(mutex_);
    std::vector<TrustStoreEntry> out;
    for (const auto& [_, e] : entries_) out.push_back(e);
    return out;
}

std::vector<TrustStoreEntry> OpcUaTrustStore::entriesInState(TrustState state) const {
    std::lock_guard lock(mutex_);
    std::vector<TrustStoreEntry> out;
    for (const auto& [_, e] : entries_)
        if (e.state == state) out.push_back(e);
    return out;
}

// Nothing means the fingerprint is unknown, which is different from a known certificate still in
// quarantine.
std::optional<TrustState> OpcUaTrustStore::stateOf(const std::string& fingerprint) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(fingerprint);
    if (it == entries_.end()) return std::nullopt;
    return it->second.state;
}

// Gives the DER bytes as they are at this moment: a certificate marked afterwards appears only in
// the next call's result.
std::vector<std::string> OpcUaTrustStore::trustedCertificates() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [_, e] : entries_)
        if (e.state == TrustState::Trusted) out.push_back(e.certificateDer);
    return out;
}

}  // namespace ostrel::opcua
