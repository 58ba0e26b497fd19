/*
 * Turns a callback-style client call into a blocking one that returns the callback's arguments as
 * a tuple.
 */
#pragma once

#include <QTest>

#include <functional>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <type_traits>

namespace ostrel::tessan::test {

// Runs the client's call and waits for its callback.
template <typename... Args>
std::tuple<std::decay_t<Args>...> await(const std::type_identity_t<std::function<void(std::function<void(Args...)>)>> &call)
{
    // Stays empty until the callback runs, so even an answer without arguments counts.
    std::optional<std::tuple<std::decay_t<Args>...>> result;
    call([&result](Args... args) { result.emplace(args...); });
    // Qt events are still processed during this wait, so queued callbacks can run.
    if (!QTest::qWaitFor([&result] { return result.has_value(); }, 20000))
        throw std::runtime_error("no answer from the client within 20 s");
    return *result;
}

} // namespace ostrel::tessan::test
