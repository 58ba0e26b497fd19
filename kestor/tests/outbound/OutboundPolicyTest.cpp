// Destination rules, address classes and the host and address checks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "outbound/OutboundPolicy.h"

using namespace ostrel::api;

namespace {
// A text that does not parse is reported as a failure, and the test goes on with a default
// address.
IpAddress ip(const char* text) {
    auto a = parseIpAddress(text);
    EXPECT_TRUE(a) << text;
    return a.value_or(IpAddress{});
}
}  // namespace

TEST(OutboundAddress, ParsesAndWritesAddresses) {
    const std::pair<const char*, const char*> good[] = {
        {"10.0.0.1", "10.0.0.1"},       {" [::1] ", "::1"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"::ffff:10.0.0.1", "::ffff:a00:1"}, {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},
        {"::", "::"},                    {"FE80::1", "fe80::1"},
    };
    for (const auto& [in, out] : good) EXPECT_EQ(formatIpAddress(ip(in)), out) << in;
    // Refused here are, among others, an octet with a leading zero or above 255, a zone suffix, a
    // second '::', seven or nine groups, and a group of five digits.
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "01.2.3.4", "256.1.1.1", "fe80::1%eth0", ":1::2", "1::2:",
                            "1::2::3", "1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8:9", "12345::", "g::1"})
        EXPECT_FALSE(parseIpAddress(bad)) << bad;
}

TEST(OutboundAddress, ClassesAsATable) {
    const std::pair<const char*, AddressClass> cases[] = {
        {"169.254.169.254", AddressClass::CloudMetadata}, {"100.100.100.200", AddressClass::CloudMetadata},
        {"100.128.0.1", AddressClass::Public},            {"198.19.255.255", AddressClass::Private},
        {"192.0.1.1", AddressClass::Public},              {"198.51.101.1", AddressClass::Public},
        {"0.1.2.3", AddressClass::Unspecified},           {"127.9.9.9", AddressClass::Loopback},
        {"169.254.1.1", AddressClass::LinkLocal},         {"224.0.0.1", AddressClass::Multicast},
        {"255.255.255.255", AddressClass::Reserved},      {"192.0.2.7", AddressClass::Reserved},
        {"10.1.1.1", AddressClass::Private},              {"8.8.8.8", AddressClass::Public},
        {"::ffff:127.0.0.1", AddressClass::Loopback},     {"::1", AddressClass::Loopback},
        {"::", AddressClass::Unspecified},                {"::2", AddressClass::Unspecified},
        {"64:ff9b::a00:1", AddressClass::Private},        {"2002:7f00:1::", AddressClass::Loopback},
        {"2002:808:808::", AddressClass::Public},         {"fd00:ec2::254", AddressClass::CloudMetadata},
        {"fd00:ec2::253", AddressClass::Private},         {"ff02::1", AddressClass::Multicast},
        {"fe80::1", AddressClass::LinkLocal},             {"fec0::1", AddressClass::Private},
        {"100::1", AddressClass::Reserved},               {"2001:db8::1", AddressClass::Reserved},
        {"2a00:1450::1", AddressClass::Public},
    };
    for (const auto& [text, cls] : cases) EXPECT_EQ(classifyAddress(ip(text)), cls) << text;
}

TEST(OutboundRules, ParsesListElementsAsATable) {
    // Exactly one of text and error is filled: text is the normalised rule, error the full
    // message.
    struct Case {
        nlohmann::json element;
        std::string text, error;
    };
    const Case cases[] = {
        {" 10.0.0.0/8 ", "10.0.0.0/8", ""},
        {"10.0.0.0 /8", "10.0.0.0/8", ""},
        {"10.0.0.1", "10.0.0.1", ""},
        {"FE80::/10", "fe80::/10", ""},
        {"[::1]", "::1", ""},
        {"*", "*", ""},
        {"*.Mill.Site", "*.mill.site", ""},
        {"10.0.0.256", "10.0.0.256", ""},
        {"10.0.0.0/08", "10.0.0.0/8", ""},
        {"10.0.0.0/ 8", "", "allow[0]: '10.0.0.0/ 8' has a bad prefix length"},
        {"10.0.0.1/24", "", "allow[0]: '10.0.0.1/24' has host bits set; did you mean 10.0.0.0/24?"},
        {"10.0.0.0/33", "", "allow[0]: '10.0.0.0/33' has a prefix longer than the address"},
        {"10.0.0.0/", "", "allow[0]: '10.0.0.0/' has a bad prefix length"},
        {"10.0.0.0/1234", "", "allow[0]: '10.0.0.0/1234' has a bad prefix length"},
        {"example/24", "", "allow[0]: 'example/24' is not a valid CIDR"},
        {"fe80::1%eth0", "", "allow[0]: 'fe80::1%eth0' is neither a host name (plc.example.com, *.example.com) nor an address or CIDR"},
        {"a..b", "", "allow[0]: 'a..b' is neither a host name (plc.example.com, *.example.com) nor an address or CIDR"},
        {".a", "", "allow[0]: '.a' is neither a host name (plc.example.com, *.example.com) nor an address or CIDR"},
        {std::string(64, 'a'), "", "allow[0]: '" + std::string(64, 'a') + "' is neither a host name (plc.example.com, *.example.com) nor an address or CIDR"},
        {5, "", "allow[0]: must be a string"},
        {"  ", "", "allow[0]: must not be empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element.dump());
        std::string error;
        const auto rule = parseDestinationRule(c.element, "allow[0]", &error);
        EXPECT_EQ(rule.has_value(), c.error.empty());
        if (rule) EXPECT_EQ(rule->text, c.text);
        EXPECT_EQ(error, c.error);
    }
}

TEST(OutboundRules, DestinationChecks) {
    // The texts must be valid rules, because the result is dereferenced without a check.
    auto rules = [](std::initializer_list<const char*> texts) {
        std::vector<DestinationRule> out;
        for (const char* t : texts) out.push_back(*parseDestinationRule(t, "x", nullptr));
        return out;
    };
    // Without any rules public and private addresses pass, but loopback does not, even when the
    // last argument says a host pattern matched.
    OutboundPolicy empty;
    EXPECT_TRUE(checkOutboundDestination(empty, ip("8.8.8.8"), false).allowed);
    EXPECT_TRUE(checkOutboundDestination(empty, ip("10.1.1.1"), false).allowed);
    EXPECT_EQ(checkOutboundDestination(empty, ip("127.0.0.1"), true).reason,
              "127.0.0.1 is a loopback address; only an allow-list address or CIDR entry can permit it");

    OutboundPolicy p;
    p.allow = rules({"127.0.0.1", "localhost", "*.site"});
    p.deny = rules({"127.0.0.0/8", "bad.site"});
    // The deny range wins over the allow address.
    EXPECT_EQ(checkOutboundDestination(p, ip("127.0.0.1"), true).reason, "127.0.0.1 is on the deny list (127.0.0.0/8)");
    // An IPv4 range also catches the mapped form of its addresses, while the reason keeps the IPv6
    // text.
    EXPECT_EQ(checkOutboundDestination(p, ip("::ffff:127.0.0.1"), false).reason,
              "::ffff:7f00:1 is on the deny list (127.0.0.0/8)");
    EXPECT_EQ(checkOutboundHost(p, "Bad.Site").reason, "host 'Bad.Site' is on the deny list (bad.site)");
    OutboundPolicy d;
    d.deny = rules({"93.184.216.0/24"});
    for (const char* form : {"64:ff9b::93.184.216.34", "2002:5db8:d822::1", "::93.184.216.34"})
        EXPECT_FALSE(checkOutboundDestination(d, ip(form), false).allowed) << form;
    EXPECT_EQ(checkOutboundDestination(d, ip("64:ff9b::5db8:d822"), false).reason,
              "64:ff9b::5db8:d822 is on the deny list (93.184.216.0/24)");
    // The same last 32 bits under an ordinary prefix are no embedded IPv4 address, so the deny
    // range does not apply.
    EXPECT_TRUE(checkOutboundDestination(d, ip("2001:4860::5db8:d822"), false).allowed);
    EXPECT_TRUE(checkOutboundHost(p, "hmi.site").allowedByHost);
    // The pattern *.site covers names below site but not site itself.
    EXPECT_FALSE(checkOutboundHost(p, "site").allowedByHost);

    OutboundPolicy q;
    q.allow = rules({"127.0.0.1", "localhost", "*.site"});
    q.allowListOnly = true;
    q.blockPrivate = true;
    EXPECT_TRUE(checkOutboundDestination(q, ip("127.0.0.1"), false).allowed);
    EXPECT_FALSE(checkOutboundDestination(q, ip("127.0.0.2"), true).allowed);  // a host pattern never opens loopback
    // A matching host pattern does satisfy allowListOnly and lifts blockPrivate for a private
    // address.
    EXPECT_TRUE(checkOutboundDestination(q, ip("10.1.1.1"), true).allowed);
    EXPECT_EQ(checkOutboundDestination(q, ip("8.8.8.8"), false).reason,
              "8.8.8.8 is not on the allow list, and only allow-list destinations may be called");
    q.allowListOnly = false;
    EXPECT_EQ(checkOutboundDestination(q, ip("10.1.1.1"), false).reason,
              "10.1.1.1 is a private address, and private addresses are blocked");

    OutboundSecret s{"tok", rules({"api.site", "10.0.0.0/8"}), "outbound-tok"};
    const IpAddress ten = ip("10.2.3.4");
    EXPECT_TRUE(secretAllowsHost(s, "API.site", nullptr));
    // The range entry can match because the parsed address is passed along; the name above is
    // matched by its text, ignoring case, with a null address.
    EXPECT_TRUE(secretAllowsHost(s, "10.2.3.4", &ten));
    EXPECT_FALSE(secretAllowsHost(s, "other.site", nullptr));
}
