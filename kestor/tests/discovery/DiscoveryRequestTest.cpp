/*
 * Pins how parseDiscoveryRequest turns a JSON body into a DiscoveryRequest or a refusal, and how
 * the address helpers beneath it read IPv4 and CIDR text. The refusal test compares whole
 * messages, so a reworded message or a changed order of checks fails it. The acceptance test
 * covers defaults, duplicates and the host ranges that a Modbus sweep would visit.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "discovery/DiscoveryRequest.h"

using namespace ostrel::drivers::discovery;
using nlohmann::json;

namespace {

std::string parseError(const json& body) {
    // An accepted body gives a text that matches no expected message, so a missing refusal shows
    // up as an ordinary mismatch instead of reading an error that is not there.
    auto r = parseDiscoveryRequest(body);
    return r ? "(accepted)" : r.error();
}

}  // namespace

TEST(DiscoveryRequest, RefusalsInOrderWithTheirTexts) {
    // Braces around one string make a JSON array, ["ab-eip"], not a plain string; the row with the
    // bare string "ab-eip" is the refused form.
    const json eip = {"ab-eip"};
    // Rows with two faults fix the order of the checks: broadcast "x" with timeoutMs 1 must report
    // the broadcast. Type is judged before range, so 1500.0 and "1500" are not integers while -1
    // is out of range. A null cidr counts as absent, but a null timeoutMs or ports is refused.
    // Ports are checked even for protocols that were not asked for, as with modbus-tcp port 0 in
    // an ab-eip request.
    const std::vector<std::pair<json, std::string>> cases = {
        {json::array(), "Body must be a JSON object."},
        {{{"protocols", json::array()}}, "protocols must be a non-empty array of: ab-eip, bacnet-ip, modbus-tcp."},
        {{{"protocols", "ab-eip"}}, "protocols must be a non-empty array of: ab-eip, bacnet-ip, modbus-tcp."},
        {{{"protocols", {"AB-EIP"}}}, "Unknown protocol. Use ab-eip, bacnet-ip or modbus-tcp."},
        {{{"protocols", {1}}}, "Unknown protocol. Use ab-eip, bacnet-ip or modbus-tcp."},
        {{{"protocols", eip}, {"cidr", "10.0.0.0/24"}}, "cidr only applies to a Modbus TCP scan."},
        {{{"protocols", {"modbus-tcp"}}}, "A Modbus TCP scan needs a cidr, for example 192.168.1.0/24 (a /24 at most)."},
        {{{"protocols", {"modbus-tcp"}}, {"cidr", nullptr}},
         "A Modbus TCP scan needs a cidr, for example 192.168.1.0/24 (a /24 at most)."},
        {{{"protocols", {"modbus-tcp"}}, {"cidr", "10.0.0.0/23"}},
         "A Modbus scan covers at most a /24 (254 addresses). Use /24 to /32, for example 192.168.1.0/24."},
        {{{"protocols", {"modbus-tcp"}}, {"cidr", "10.0.0.0/33"}}, "CIDR prefix must be a number from 0 to 32."},
        {{{"protocols", {"modbus-tcp"}}, {"cidr", "10.0.0.0/x"}}, "CIDR prefix must be a number from 0 to 32."},
        {{{"protocols", {"modbus-tcp"}}, {"cidr", "10.0.0.0/+24"}}, "CIDR prefix must be a number from 0 to 32."},
        {{{"protocols", {"modbus-tcp"}}, {"cidr", "10.0.0/24"}},
         "CIDR must start with a valid IPv4 address, like 192.168.1.0/24."},
        {{{"protocols", {"modbus-tcp"}}, {"cidr", "10.0.0.0"}}, "CIDR must look like 192.168.1.0/24."},
        {{{"protocols", {"modbus-tcp"}}, {"cidr", "0.1.2.0/24"}}, "CIDR must be a unicast address range."},
        {{{"protocols", {"modbus-tcp"}}, {"cidr", "224.0.0.0/24"}}, "CIDR must be a unicast address range."},
        {{{"protocols", {"modbus-tcp"}}, {"cidr", 5}}, "cidr must be a string like 192.168.1.0/24."},
        {{{"protocols", eip}, {"broadcast", 5}}, "broadcast must be an IPv4 address."},
        {{{"protocols", eip}, {"broadcast", "224.0.0.255"}},
         "broadcast must be a valid IPv4 broadcast address, like 192.168.1.255."},
        {{{"protocols", eip}, {"broadcast", "0.0.0.255"}},
         "broadcast must be a valid IPv4 broadcast address, like 192.168.1.255."},
        {{{"protocols", eip}, {"broadcast", "192.168.1.256"}},
         "broadcast must be a valid IPv4 broadcast address, like 192.168.1.255."},
        {{{"protocols", eip}, {"broadcast", "x"}, {"timeoutMs", 1}},
         "broadcast must be a valid IPv4 broadcast address, like 192.168.1.255."},
        {{{"protocols", eip}, {"timeoutMs", 199}}, "timeoutMs must be 200-5000."},
        {{{"protocols", eip}, {"timeoutMs", 100}}, "timeoutMs must be 200-5000."},
        {{{"protocols", eip}, {"timeoutMs", 5001}}, "timeoutMs must be 200-5000."},
        {{{"protocols", eip}, {"timeoutMs", -1}}, "timeoutMs must be 200-5000."},
        {{{"protocols", eip}, {"timeoutMs", 1500.0}}, "timeoutMs must be an integer."},
        {{{"protocols", eip}, {"timeoutMs", "1500"}}, "timeoutMs must be an integer."},
        {{{"protocols", eip}, {"timeoutMs", nullptr}}, "timeoutMs must be an integer."},
        {{{"protocols", eip}, {"ports", nullptr}}, "ports must be an object."},
        {{{"protocols", eip}, {"ports", {{"modbus-tcp", 0}}}}, "ports.modbus-tcp must be 1-65535."},
        {{{"protocols", eip}, {"ports", {{"bacnet-ip", "47808"}}}}, "ports.bacnet-ip must be an integer."},
    };
    // The body is printed on a mismatch because many rows share the same expected text.
    for (const auto& [body, text] : cases) EXPECT_EQ(parseError(body), text) << body.dump();
}

TEST(DiscoveryRequest, AcceptedRequestsAndRanges) {
    auto r = parseDiscoveryRequest({{"protocols", {"modbus-tcp", "modbus-tcp"}}, {"cidr", "10.0.0.0/24"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->protocols, std::vector<DiscoveryProtocol>{DiscoveryProtocol::ModbusTcp});
    EXPECT_EQ(formatIpv4(r->hostRange->first), "10.0.0.1");
    EXPECT_EQ(formatIpv4(r->hostRange->last), "10.0.0.254");

    // Protocols keep the order of the request, a null cidr is fine without Modbus, 5000 is still
    // within the limit, and the unknown port key "other" is ignored. The broadcast text is kept as
    // written, leading zeros included.
    r = parseDiscoveryRequest({{"protocols", {"bacnet-ip", "ab-eip"}}, {"cidr", nullptr},
                               {"broadcast", "192.168.001.255"}, {"timeoutMs", 5000},
                               {"ports", {{"ab-eip", 2222}, {"other", 1}}}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->protocols, (std::vector{DiscoveryProtocol::BacnetIp, DiscoveryProtocol::EtherNetIp}));
    EXPECT_EQ(*r->broadcast, "192.168.001.255");
    EXPECT_EQ(r->timeoutMs, 5000);
    EXPECT_EQ(r->etherNetIpPort, 2222);
    // Ports the request leaves out keep their defaults.
    EXPECT_EQ(r->bacnetPort, 47808);
    EXPECT_EQ(r->modbusPort, 502);

    const std::vector<std::tuple<std::string, std::string, std::string>> ranges = {
        {"192.168.1.77/24", "192.168.1.1", "192.168.1.254"}, {"192.168.1.5/32", "192.168.1.5", "192.168.1.5"},
        {"192.168.1.4/31", "192.168.1.4", "192.168.1.5"},    {"192.168.1.4/30", "192.168.1.5", "192.168.1.6"},
        {"127.0.0.8/29", "127.0.0.9", "127.0.0.14"},        {"10.0.0.0/-0", "", ""}};
    for (const auto& [cidr, first, last] : ranges) {
        auto range = parseCidrHostRange(cidr);
        if (first.empty()) {
            EXPECT_FALSE(range) << cidr;  // -0 reads as 0, below /24
            continue;
        }
        ASSERT_TRUE(range) << cidr;
        EXPECT_EQ(formatIpv4(range->first), first) << cidr;
        EXPECT_EQ(formatIpv4(range->last), last) << cidr;
    }
    for (const char* ok : {"0.0.0.0", "255.255.255.255", "010.1.1.1"}) EXPECT_TRUE(parseIpv4(ok)) << ok;
    for (const char* bad : {"1.2.3", "1.2.3.4.", " 1.2.3.4", "1.2.3.-4", "1.2.3.1000", "1.2.3.4.5"})
        EXPECT_FALSE(parseIpv4(bad)) << bad;
}
