#pragma once
// Access tokens whose signature and fixed claims were already checked, so a
// caller's next request skips the HMAC and the claims' JSON. Only what a token
// says of itself is kept: its times are compared with the clock and its
// revocation and rights are looked up on every request all the same.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/TokenClaims.h"

namespace ostrel::security {

class VerifiedTokenCache {
public:
    struct Entry {
        api::TokenClaims claims;
        // The token's time claims in ticks, where present.
        std::optional<std::int64_t> expires, issued, notBefore;
    };

    explicit VerifiedTokenCache(std::size_t capacity = 1024) : capacity_(capacity) {}

    std::optional<Entry> find(const std::string& token) const;
    // Only for a token whose signature and claims passed.
    void insert(const std::string& token, Entry entry);
    void erase(const std::string& token);

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace ostrel::security
