#pragma once
// Trust on first use of OPC UA server certificates: the pin file of the gateway's client and
// the decision taken at every secured connect.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::opcua {

struct ClientTrustPin {
    std::string fingerprintSha256;
    std::string subject;
    std::int64_t firstSeenEpochMs = 0;
};

// Unreadable: the pin file exists but is not a JSON object; nothing is trusted and the file
// is left as it is for the operator.
enum class PinOutcome : int { FirstUse = 0, Match = 1, Moved = 2, Changed = 3, Unreadable = 4 };

struct PinDecision {
    PinOutcome outcome = PinOutcome::Changed;
    std::string pinnedFingerprint;
    bool saved = true;
};

std::string clientPinKey(const std::string& endpointUrl, const std::string& serverApplicationUri);
// The file as a JSON object; {} when it does not exist; nothing when it cannot be read or is
// not a JSON object (logged).
std::optional<nlohmann::json> readClientPinFile(const std::string& path);
std::optional<ClientTrustPin> findClientPin(const nlohmann::json& document, const std::string& key);
bool writeClientPin(const std::string& path, nlohmann::json& document, const std::string& key,
                    const ClientTrustPin& pin);
// Reads, decides and writes under one process-wide lock, so concurrent set-ups never lose pins.
PinDecision decideServerPin(const std::string& path, const std::string& deviceName, const std::string& endpointUrl,
                            const std::string& serverApplicationUri, const std::string& fingerprint,
                            const std::string& subject);

}  // namespace ostrel::opcua
