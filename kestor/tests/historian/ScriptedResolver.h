#pragma once

#include <netdb.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/HostLookup.h"

namespace ostrel::historian::test {

// Answers host lookups in place of the system's resolver (whose files a test must not touch): every
// name with one numeric address, or no such name; while silent, not at all until told (as a DNS
// server that does not answer), and at the latest when the resolver goes.
class ScriptedResolver {
public:
    explicit ScriptedResolver(std::string address = "127.0.0.1") : state_(std::make_shared<State>()) {
        state_->address = std::move(address);
    }
    ~ScriptedResolver() { silent(false); }
    ScriptedResolver(const ScriptedResolver&) = delete;
    ScriptedResolver& operator=(const ScriptedResolver&) = delete;

    // Off: the lookups held so far answer now.
    void silent(bool on) {
        {
            std::lock_guard lock(state_->mutex);
            state_->silent = on;
        }
        state_->changed.notify_all();
    }
    void knowsNoName(bool on = true) { state_->unknown = on; }
    int asked() const { return state_->asked.load(); }

    platform::SystemLookup lookup() const {
        return [state = state_](const std::string&, const std::string& port, const addrinfo& hints, addrinfo** found) {
            ++state->asked;
            std::unique_lock lock(state->mutex);
            state->changed.wait(lock, [&] { return !state->silent; });
            if (state->unknown) return EAI_NONAME;
            addrinfo numeric = hints;
            numeric.ai_flags |= AI_NUMERICHOST;
            return ::getaddrinfo(state->address.c_str(), port.c_str(), &numeric, found);
        };
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool silent = false;
        std::atomic<bool> unknown{false};
        std::string address;
        std::atomic<int> asked{0};
    };
    std::shared_ptr<State> state_;
};

// A server backend whose host lookups the resolver answers.
template <class Backend>
class ResolvedBy : public Backend {
public:
    template <class... Args>
    explicit ResolvedBy(const ScriptedResolver& resolver, Args&&... args)
        : Backend(std::forward<Args>(args)...), lookup_(resolver.lookup()) {}

protected:
    std::expected<std::shared_ptr<platform::HostLookup>, platform::LookupFailure> startLookup(
        const std::string& host, const std::string& port) override {
        return platform::HostLookup::start(host, port, lookup_);
    }

private:
    platform::SystemLookup lookup_;
};

}  // namespace ostrel::historian::test
