/*
 * Decides whether a server certificate is accepted by comparing its fingerprint with pins kept in
 * a JSON file. decideServerPin reads the file once, then tries the exact key, another pin of the
 * same endpoint and a pin under the bare device name, in that order; only when none is found does
 * it take the certificate as first use. The other functions take no lock, so the whole read,
 * decide and write sequence relies on the one held there.
 */
#include "opcua/ClientPins.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "platform/AtomicFile.h"
#include "platform/LogText.h"

namespace ostrel::opcua {
namespace {

// A function-local static is constructed on the first call, even when several threads arrive
// together.
std::mutex& pinFileMutex() {
    static std::mutex m;
    return m;
}

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// decideServerPin searches with the endpoint and "|" as a prefix, so the order and the separator
// must change in both places. Existing files would no longer match either.
std::string clientPinKey(const std::string& endpointUrl, const std::string& serverApplicationUri) {
    return endpointUrl + "|" + serverApplicationUri;
}

std::optional<nlohmann::json> readClientPinFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::error_code ec;
        // Only a definite "not there" counts as an empty document. When the existence check itself
        // fails, the result must be nothing, because {} would turn a known server into a first
        // use.
        if (!std::filesystem::exists(path, ec) && !ec) return nlohmann::json::object();
        spdlog::error("[DeviceConnection] cannot read the OPC-UA client trust-pin file '{}'.",
                      platform::sanitizedForLog(path));
        return std::nullopt;
    }
    nlohmann::json document;
    try {
        in >> document;  // the first value only; what follows it is not read
    } catch (const std::exception& e) {
        spdlog::error("[DeviceConnection] malformed OPC-UA client trust-pin file '{}': {} — trusting no server "
                      "certificate on first use until it is repaired or removed.",
                      platform::sanitizedForLog(path), platform::sanitizedForLog(e.what()));
        return std::nullopt;
    }
    // Valid JSON can still be an array or a number, on which the later document[key] would throw.
    if (!document.is_object()) {
        spdlog::error("[DeviceConnection] OPC-UA client trust-pin file '{}' is not a JSON object — trusting no server "
                      "certificate on first use until it is repaired or removed.",
                      platform::sanitizedForLog(path));
        return std::nullopt;
    }
    return document;
}

// A member without a non-empty string fingerprint counts as no pin. Subject and time are optional
// and keep their defaults when absent or of another type.
std::optional<ClientTrustPin> findClientPin(const nlohmann::json& document, const std::string& key) {
    if (!document.is_object()) return std::nullopt;
    auto it = document.find(key);
    if (it == document.end() || !it->is_object()) return std::nullopt;
    auto fp = it->find("fingerprintSha256");
    if (fp == it->end() || !fp->is_string() || fp->get_ref<const std::string&>().empty()) return std::nullopt;
    ClientTrustPin pin;
    pin.fingerprintSha256 = fp->get<std::string>();
    if (auto s = it->find("subject"); s != it->end() && s->is_string()) pin.subject = s->get<std::string>();
    if (auto t = it->find("firstSeenEpochMs"); t != it->end() && t->is_number_integer())
        pin.firstSeenEpochMs = t->get<std::int64_t>();
    return pin;
}

bool writeClientPin(const std::string& path, nlohmann::json& document, const std::string& key,
                    const ClientTrustPin& pin) {
    // Replaces the whole member in memory before anything is written, so after a failed write the
    // document differs from the file.
    document[key] = nlohmann::json{{"fingerprintSha256", pin.fingerprintSha256},
                                   {"subject", pin.subject},
                                   {"firstSeenEpochMs", pin.firstSeenEpochMs}};
    const auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) {
            spdlog::error("[DeviceConnection] cannot create directory '{}': {}",
                          platform::sanitizedForLog(parent.string()), ec.message());
            return false;
        }
    }
    // dump throws on text that is not valid UTF-8, such as a subject with stray bytes. This
    // happens before the write starts, and the caller gets false.
    try {
        // nlohmann::json keeps members in byte order of their keys.
        platform::writeFileAtomic(path, document.dump(2), false);
    } catch (const std::exception& e) {
        spdlog::error("[DeviceConnection] cannot write '{}': {}", platform::sanitizedForLog(path),
                      platform::sanitizedForLog(e.what()));
        return false;
    }
    return true;
}

PinDecision decideServerPin(const std::string& path, const std::string& deviceName, const std::string& endpointUrl,
                            const std::string& serverApplicationUri, const std::string& fingerprint,
                            const std::string& subject) {
    std::lock_guard lock(pinFileMutex());
    const auto key = clientPinKey(endpointUrl, serverApplicationUri);
    // Starts as a refusal, so the mismatch branches below only fill in the pinned fingerprint.
    // saved stays true where nothing had to be written.
    PinDecision decision{PinOutcome::Changed, fingerprint, true};
    auto read = readClientPinFile(path);
    if (!read) {
        decision.outcome = PinOutcome::Unreadable;
        decision.pinnedFingerprint.clear();
        return decision;
    }
    auto& document = *read;
    if (auto pin = findClientPin(document, key)) {
        decision.pinnedFingerprint = pin->fingerprintSha256;
        decision.outcome = pin->fingerprintSha256 == fingerprint ? PinOutcome::Match : PinOutcome::Changed;
        return decision;
    }
    // The same endpoint under another application URI: the first usable pin in key order decides.
    // With "E|urn:a" pinned to AA, a server at E presenting urn:b and AA is a Match and gains its
    // own key; with BB it is Changed and AA is reported.
    const std::string prefix = endpointUrl + "|";
    for (const auto& [memberKey, _] : document.items()) {  // nlohmann::json iterates in key order
        // The "|" in the prefix keeps an endpoint ending in 484 from matching one ending in 4840.
        if (!memberKey.starts_with(prefix)) continue;
        auto pin = findClientPin(document, memberKey);
        if (!pin) continue;
        if (pin->fingerprintSha256 != fingerprint) {
            decision.pinnedFingerprint = pin->fingerprintSha256;
            return decision;
        }
        decision.outcome = PinOutcome::Match;
        // Inserts into the document being iterated, so the function returns at once instead of
        // continuing the loop.
        decision.saved = writeClientPin(path, document, key, {fingerprint, subject, nowMs()});
        return decision;
    }
    if (!deviceName.empty()) {
        if (auto pin = findClientPin(document, deviceName)) {
            if (pin->fingerprintSha256 != fingerprint) {
                decision.pinnedFingerprint = pin->fingerprintSha256;
                return decision;
            }
            // The pin is copied to the new key with its original first-seen time, and its old
            // subject if none was presented. The member under the device name stays.
            decision.outcome = PinOutcome::Moved;
            decision.saved = writeClientPin(path, document, key,
                                            {fingerprint, subject.empty() ? pin->subject : subject,
                                             pin->firstSeenEpochMs});
            return decision;
        }
    }
    // The outcome is FirstUse even when the write fails; only saved tells the caller that the next
    // connect will not find this pin.
    decision.outcome = PinOutcome::FirstUse;
    decision.saved = writeClientPin(path, document, key, {fingerprint, subject, nowMs()});
    return decision;
}

}  // namespace ostrel::opcua
