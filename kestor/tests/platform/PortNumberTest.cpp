/*
 * Runs portNumberOf over a table of JSON values and expects a port only for integers from 1 to
 * 65535, signed or unsigned, and nullopt for the rest. 80.0 is refused although its value is
 * whole, because the library stores it as a float.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/PortNumber.h"

using nlohmann::json;
using ostrel::platform::portNumberOf;

TEST(PortNumber, OnlyAWholeNumberFromOneTo65535IsAPort) {
    struct Case {
        json value;
        std::optional<std::uint16_t> port;
    };
    const Case cases[] = {
        {1, 1},
        {65535, 65535},
        {json(std::uint64_t{443}), 443},
        {0, std::nullopt},
        {65536, std::nullopt},
        {-1, std::nullopt},
        // Read as signed, or cut to 16 bits, these would pass as -1 and as 1.
        {json(std::uint64_t{18446744073709551615u}), std::nullopt},
        {json(std::uint64_t{4294967297u}), std::nullopt},
        {80.0, std::nullopt},
        {"80", std::nullopt},
        {true, std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(portNumberOf(c.value), c.port) << c.value.dump();
}
