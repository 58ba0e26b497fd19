#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/IceServerCredentials.h"
#include "config/SecretReferences.h"

using namespace ostrel::config;
using nlohmann::json;

// Clients see one mask for every password of an address: a saved view must give each entry back
// its own stored password, never the first one twice, and refuse when it cannot tell which.
TEST(IceServerCredentials, MaskedAddressesTakeBackTheirOwnPasswordOrAreRefused) {
    const std::string m = "turn:u:" + std::string(credentialMask) + "@h";
    const json twoPasswords = json::array({"turn:u:p1@h", "turn:u:p2@h"});
    const std::string unclear = "holds a masked password that stands for one of several stored for that address; "
                                "enter the password again";
    const struct {
        const char* what;
        json stored;
        json submitted;
        json expected;  // null: refused with `error`
        std::string error;
    } cases[] = {
        {"two passwords, same address", twoPasswords, {m, m}, {"turn:u:p1@h", "turn:u:p2@h"}, ""},
        {"an entry added ahead", twoPasswords, {"stun:s", m, m}, {"stun:s", "turn:u:p1@h", "turn:u:p2@h"}, ""},
        {"one of them removed", twoPasswords, {"stun:s", m}, nullptr, "cameraRelay.iceServers[1] " + unclear},
        {"one more than stored", twoPasswords, {m, m, m}, nullptr, "cameraRelay.iceServers[0] " + unclear},
        {"one password, repeated", json::array({"turn:u:p1@h"}), {m, "stun:s", m},
         {"turn:u:p1@h", "stun:s", "turn:u:p1@h"}, ""},
        {"the same password stored twice", json::array({"turn:u:p1@h", "turn:u:p1@h"}), {m},
         {"turn:u:p1@h"}, ""},
    };
    for (const auto& c : cases) {
        json section = {{"iceServers", c.submitted}};
        const std::string error = restoreMaskedIceServers(section, {{"iceServers", c.stored}});
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(section["iceServers"], c.expected.is_null() ? c.submitted : c.expected) << c.what;
    }
}
