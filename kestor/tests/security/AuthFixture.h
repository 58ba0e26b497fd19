/*
 * Builds AuthManager instances over two files in one temporary folder, driven by clocks that are
 * moved by hand. The clocks and the write switch sit behind shared pointers that seams() copies
 * into its lambdas, so a test can change them after the manager exists. Calling make() again gives
 * a second manager on the same paths and clocks, which is how tests act out a restart.
 */
#pragma once
// A small account store in a temporary folder, with a clock the test moves
// and a switch that makes every file write fail.

#include <atomic>
#include <memory>
#include <string>

#include "security/AuthManager.h"
#include "support/Process.h"

namespace ostrel::test {

inline constexpr const char* kSecret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

struct AuthFixture {
    TempDir dir;
    std::shared_ptr<std::atomic<std::int64_t>> wall = std::make_shared<std::atomic<std::int64_t>>(
        std::int64_t{1'796'000'000} * security::kTicksPerSecond);  // late 2026
    std::shared_ptr<std::atomic<std::int64_t>> mono = std::make_shared<std::atomic<std::int64_t>>(1'000'000'000'000);
    std::shared_ptr<std::atomic<bool>> failWrites = std::make_shared<std::atomic<bool>>(false);

    std::string usersPath() const { return dir / "ostrel_users.json"; }
    std::string refreshPath() const { return dir / "ostrel_refresh_tokens.json"; }

    security::AuthSeams seams() const {
        security::AuthSeams s;
        s.clocks.wallTicks = [w = wall] { return w->load(); };
        s.clocks.monotonicNs = [m = mono] { return m->load(); };
        // Sleeping moves the wall clock by the requested time and returns at once; the monotonic
        // clock stays put.
        s.clocks.sleep = [w = wall](std::chrono::milliseconds d) { *w += d.count() * security::kTicksPerMs; };
        s.writeHooks.rename = [f = failWrites](const std::filesystem::path& from, const std::filesystem::path& to) {
            // The switch is read at each rename, so flipping it affects a manager that is already
            // running.
            if (f->load()) return std::make_error_code(std::errc::io_error);
            return platform::replacingRename(from, to);
        };
        s.writeHooks.sleep = [](std::chrono::milliseconds) {};
        return s;
    }

    std::unique_ptr<security::AuthManager> make(std::chrono::seconds lifetime = std::chrono::seconds(1800),
                                                std::chrono::seconds chain = std::chrono::hours(12)) const {
        return std::make_unique<security::AuthManager>(kSecret, lifetime, usersPath(), chain, refreshPath(), seams());
    }

    void advanceWall(std::chrono::milliseconds d) const { *wall += d.count() * security::kTicksPerMs; }
    // This clock counts nanoseconds: 1 ms adds 1,000,000, so 10 s adds 10,000,000,000.
    void advanceMono(std::chrono::milliseconds d) const { *mono += d.count() * 1'000'000; }
};

inline security::TokenClaims caller(const std::string& role, const std::string& name = "root") {
    security::TokenClaims c;
    c.username = name;
    c.role = role;
    return c;
}

}  // namespace ostrel::test
