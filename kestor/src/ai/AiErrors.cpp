/*
 * Maps the assistant's error codes to HTTP statuses through one fixed table.
 */
#include "ai/AiErrors.h"

#include <array>
#include <utility>

namespace ostrel::ai {

int aiErrorHttpStatus(std::string_view code) {
    // The array size must equal the number of rows. Spare elements would hold an empty name with
    // status 0, and an empty code would then match one instead of reaching the 500 below. A
    // provider's own rate limit maps to 502, while the gateway's limits map to 429.
    static constexpr std::array<std::pair<std::string_view, int>, 25> kStatuses{{
        {"BAD_REQUEST", 400},
        {"FORBIDDEN", 403},
        {"FEATURE_DISABLED", 403},
        {"NOT_FOUND", 404},
        {"AGENT_INVALID", 409},
        {"AGENT_DISABLED", 409},
        {"DUPLICATE_TRIGGER", 409},
        {"PAYLOAD_TOO_LARGE", 413},
        {"STEP_LIMIT", 422},
        {"VALIDATION_FAILED", 422},
        {"BUDGET_EXCEEDED", 429},
        {"RATE_LIMITED", 429},
        {"TRIGGER_CAP", 429},
        {"CANCELLED", 499},
        {"PROVIDER_UNREACHABLE", 502},
        {"PROVIDER_ERROR", 502},
        {"PROVIDER_BAD_RESPONSE", 502},
        {"PROVIDER_RATE_LIMITED", 502},
        {"PROVIDER_REJECTED", 502},
        {"PROVIDER_RESPONSE_TOO_LARGE", 502},
        {"NOT_CONFIGURED", 503},
        {"UNAVAILABLE", 503},
        {"BUSY", 503},
        {"STOPPING", 503},
        {"PROVIDER_TIMEOUT", 504},
    }};
    for (const auto& [name, status] : kStatuses)
        if (name == code) return status;
    return 500;
}

}  // namespace ostrel::ai
