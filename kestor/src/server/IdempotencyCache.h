#pragma once
// Answers of writes kept by their "Idempotency-Key", so a retried request is
// answered as the first one was instead of being carried out twice.

#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ostrel::api {

struct IdempotentAnswer {
    int status = 0;
    std::string body;
};

enum class IdempotencyLookup : std::int32_t {
    Begun = 0,       // a new entry is in progress; go on with the request
    Replay = 1,      // a finished answer younger than the lifetime is in `answer`
    InProgress = 2,  // an earlier request with the key still runs
    Mismatch = 3,    // the key was used with a different request
};

class IdempotencyCache {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kCapacity = 1024;
    static constexpr std::chrono::seconds kLifetime{300};

    // `fingerprint` identifies the request's content; an entry under the same
    // key with another fingerprint is never replayed.
    IdempotencyLookup lookupOrBegin(const std::string& key, const std::string& fingerprint, IdempotentAnswer& answer,
                                    Clock::time_point now);
    void store(const std::string& key, IdempotentAnswer answer, Clock::time_point now);
    void abandon(const std::string& key);
    std::size_t size() const;

private:
    struct Entry {
        std::string fingerprint;
        bool finished = false;
        IdempotentAnswer answer;
        Clock::time_point at;
        std::list<std::string>::iterator order;
    };
    void erase(std::unordered_map<std::string, Entry>::iterator it);

    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    std::list<std::string> order_;  // oldest first
};

// The process-wide cache shared by the write routes.
IdempotencyCache& sharedIdempotencyCache();

// Empty when the header is empty or longer than 128 characters; otherwise
// the user, the path, the header and the scope text joined by line feeds.
std::string makeIdempotencyKey(std::string_view header, std::string_view username, std::string_view normalisedPath,
                               std::string_view scope);

}  // namespace ostrel::api
