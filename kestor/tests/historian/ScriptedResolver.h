#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "historian/HostLookup.h"

namespace ostrel::historian::test {

// Answers the backends' host lookups in place of the system's resolver: with the given addresses, or,
// while silent, never until the test ends (as a DNS server that does not answer).
class ScriptedResolver {
public:
    ScriptedResolver() : state_(std::make_shared<State>()) {}
    ~ScriptedResolver() { state_->release.set_value(); }
    ScriptedResolver(const ScriptedResolver&) = delete;
    ScriptedResolver& operator=(const ScriptedResolver&) = delete;

    void answer(std::vector<std::string> addresses) { state_->addresses = std::move(addresses); }
    void silent(bool on) { state_->silent = on; }
    int asked() const { return state_->asked.load(); }

    HostLookup::Resolve resolve() const {
        return [state = state_](const std::string&, std::string& error) {
            ++state->asked;
            if (state->silent.load()) {
                state->released.wait();
                error = "the test ended";
                return std::vector<std::string>{};
            }
            return state->addresses;
        };
    }

private:
    struct State {
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> silent{false};
        std::vector<std::string> addresses;  // set before the lookups start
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
        : Backend(std::forward<Args>(args)...), resolve_(resolver.resolve()) {}

protected:
    std::shared_ptr<HostLookup> startLookup(const std::string& host) override {
        return HostLookup::start(host, resolve_);
    }

private:
    HostLookup::Resolve resolve_;
};

}  // namespace ostrel::historian::test
