#pragma once
// The certificates that the gateway's OPC UA server turned away, with the operator's verdict
// on each, kept in memory and in one JSON file that the owner names.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/TextCodecs.h"

namespace ostrel::opcua {

enum class TrustState : std::int32_t { Quarantined = 0, Trusted = 1, Rejected = 2 };

struct TrustStoreEntry {
    std::string fingerprintSha256;
    std::string subject;
    std::string applicationUri;
    std::string certificateDer;
    TrustState state = TrustState::Quarantined;
    std::int64_t firstSeenEpochMs = 0;
    std::int64_t lastSeenEpochMs = 0;
    std::uint64_t attemptCount = 0;
};

class OpcUaTrustStore {
public:
    // A file that does not parse or has the wrong shape is moved aside ("<file>.malformed-<ms>")
    // before the store starts empty, so the next save cannot destroy the operator's verdicts.
    bool load(const std::string& path);
    // Replaces the file as a whole, owner-only; saves are serialised.
    bool save(const std::string& path);
    struct KnownCertificate {
        std::string subject;
        std::string applicationUri;
    };
    // True when the fingerprint was new; a known one only has its count and last seen updated.
    bool recordAttempt(const std::string& certificateDer, const std::string& fingerprint, const std::string& subject,
                       const std::string& applicationUri, std::int64_t nowMs);
    // recordAttempt for a fingerprint already held, without the certificate's details; nothing when unknown.
    std::optional<KnownCertificate> recordRepeatedAttempt(const std::string& fingerprint, std::int64_t nowMs);
    // Drops the quarantined entries seen longest ago until at most `keep` remain;
    // trusted and rejected entries stay. Returns how many went.
    std::size_t dropOldestQuarantined(std::size_t keep);
    bool markTrusted(const std::string& fingerprint);
    bool markRejected(const std::string& fingerprint);
    std::vector<TrustStoreEntry> entries() const;
    std::vector<TrustStoreEntry> entriesInState(TrustState state) const;
    std::optional<TrustState> stateOf(const std::string& fingerprint) const;
    std::vector<std::string> trustedCertificates() const;

private:
    bool mark(const std::string& fingerprint, TrustState state);

    mutable std::mutex mutex_;
    std::mutex saveMutex_;
    std::unordered_map<std::string, TrustStoreEntry> entries_;
};

const char* trustStateName(TrustState state);
std::optional<TrustState> parseTrustState(std::string_view text);
using platform::base64Encode;
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace ostrel::opcua
