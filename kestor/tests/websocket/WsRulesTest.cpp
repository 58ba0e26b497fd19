// The protocol's pure rules: version check, origins, sessions, tag metadata,
// alarm folders and the alarm summary hub.
#include <gtest/gtest.h>

#include <json/json.h>

#include "core/AlarmRecord.h"
#include "websocket/AlarmSummaryHub.h"
#include "websocket/ClientSessionRegistry.h"
#include "websocket/OriginRules.h"
#include "websocket/ProtocolVersion.h"
#include "websocket/TagMetaProperties.h"
#include "websocket/WsMessages.h"

using namespace ostrel::api;
using ostrel::core::TagValue;

// The server side is fixed at version 1, so 0 is too old, 2 is too new and the empty text counts
// as undeclared. Text must be plain decimal digits that fit a signed 32-bit integer: "001" reads
// as 1 and 2147483647 is still a number, while 2147483648, a sign, a space or a dot makes it
// malformed.
TEST(ProtocolVersion, VerdictsAndDetails) {
    struct Case {
        std::string text;
        ProtocolVerdict verdict;
        std::string detail;
    };
    // Held as a std::string because two plain literals cannot be joined with +; with this operand
    // in between, the rows below can.
    const std::string dash = " \u2014 ";
    const Case cases[] = {
        {"1", ProtocolVerdict::Compatible, "protocol 1"},
        {"001", ProtocolVerdict::Compatible, "protocol 1"},
        {"", ProtocolVerdict::Undeclared,
         "client declared no protocol version; this Kestor speaks protocol 1" + dash + "upgrade the client"},
        {"0", ProtocolVerdict::ClientTooOld, "client speaks protocol 0, this Kestor speaks 1" + dash + "upgrade the client"},
        {"2", ProtocolVerdict::ClientTooNew, "client speaks protocol 2, this Kestor speaks 1" + dash + "upgrade Kestor"},
        {"2147483647", ProtocolVerdict::ClientTooNew,
         "client speaks protocol 2147483647, this Kestor speaks 1" + dash + "upgrade Kestor"},
        {"2147483648", ProtocolVerdict::Malformed,
         "client sent an unreadable protocol version '2147483648'; this Kestor speaks protocol 1"},
        {"+1", ProtocolVerdict::Malformed, "client sent an unreadable protocol version '+1'; this Kestor speaks protocol 1"},
        {" 1", ProtocolVerdict::Malformed, "client sent an unreadable protocol version ' 1'; this Kestor speaks protocol 1"},
        {"1.0", ProtocolVerdict::Malformed, "client sent an unreadable protocol version '1.0'; this Kestor speaks protocol 1"},
        {"abcdefghijklmnopqrst", ProtocolVerdict::Malformed,
         "client sent an unreadable protocol version 'abcdefghijklmnop~'; this Kestor speaks protocol 1"},
        {"a\tb\xc3\xa9", ProtocolVerdict::Malformed,
         "client sent an unreadable protocol version 'a?b?" "?'; this Kestor speaks protocol 1"},
    };
    for (const auto& c : cases) {
        const auto r = checkProtocolVersion(c.text, 1);
        EXPECT_EQ(r.verdict, c.verdict) << c.text;
        // The flag repeats what the verdict says, so the two must agree on every row, including
        // Undeclared, which is not compatible.
        EXPECT_EQ(r.compatible, c.verdict == ProtocolVerdict::Compatible) << c.text;
        EXPECT_EQ(r.detail, c.detail) << c.text;
    }
    EXPECT_EQ(protocolVerdictName(ProtocolVerdict::ClientTooOld), "client-too-old");
    // A number outside the named verdicts still gets a printable name.
    EXPECT_EQ(protocolVerdictName(static_cast<ProtocolVerdict>(9)), "unknown");
}

TEST(OriginRules, ParseOriginCanonicalFormsAndRejections) {
    const std::pair<std::string, std::string> good[] = {
        {"  HTTPS://Example.COM:443/ ", "https://example.com"},
        {"http://host:443", "http://host:443"},
        {"https://host:80", "https://host:80"},
        {"https://host:0443", "https://host"},
        {"http://[0:0:0:0:0:0:0:1]:8080", "http://[::1]:8080"},
        {"http://[::ffff:1.2.3.4]", "http://[::ffff:102:304]"},
        {"http://[::]", "http://[::]"},
        {"http://[1:0:0:2:0:0:0:3]", "http://[1:0:0:2::3]"},
        {"http://[1:0:0:2:0:0:3:4]", "http://[1::2:0:0:3:4]"},
        {"http://[1:0:2:3:4:5:6:7]", "http://[1:0:2:3:4:5:6:7]"},
    };
    // The placeholder turns a rejected input into a readable mismatch instead of an access to an
    // empty optional.
    for (const auto& [in, out] : good) EXPECT_EQ(parseOrigin(in).value_or("<none>"), out) << in;

    // Where an entry has several faults, the order of the checks decides the reason: the wildcard
    // row also has a path, yet the wildcard is reported. One trailing slash is tolerated, two
    // count as a path. "1::2:3:4:5:6:7:8" fails because eight groups leave nothing for "::" to
    // stand for. The bücher literal is split after \xbc because the following c is a hex digit and
    // would be read into the escape.
    const std::pair<std::string, std::string> bad[] = {
        {"   ", "an empty entry"},
        {"/", "an empty entry"},
        {"ftp://x", "it must start with http:// or https://"},
        {"https://", "it has no host"},
        {"http://:8080", "it has no host"},
        {"https://*.example.com/path", "wildcards are not allowed, list each origin"},
        {"https://example.com//", "an origin has no path, query or fragment, only scheme://host[:port]"},
        {"https://u@example.com", "user info (user@) is not allowed"},
        {"http://[]", "an IPv6 host must be [address]"},
        {"http://[::1]x", "unexpected text after the IPv6 host"},
        {"http://[fe80::1%eth0]", "the IPv6 host has an invalid character"},
        {"http://[::1:::2]", "the IPv6 host is not a valid address"},
        {"http://[1:2:3:4:5:6:7:8:9]", "the IPv6 host is not a valid address"},
        {"http://[1::2:3:4:5:6:7:8]", "the IPv6 host is not a valid address"},
        {"http://[::1.2.3.04]", "the IPv6 host is not a valid address"},
        {"http://[::256.1.1.1]", "the IPv6 host is not a valid address"},
        {"http://[::1]:", "the port must be a number 1-65535"},
        {"http://h:0", "the port must be a number 1-65535"},
        {"http://h:65536", "the port must be a number 1-65535"},
        {"http://h:123456", "the port must be a number 1-65535"},
        {"http://b\xc3\xbc" "cher.de", "an international host name must be entered in its punycode form (xn--..., e.g. "
                                       "https://xn--bcher-kva.example), which is what browsers send"},
        {"http://ex_ample.com", "the host has an invalid character"},
        {"http://a..b", "the host is not a valid name"},
        {"http://.a", "the host is not a valid name"},
    };
    for (const auto& [in, why] : bad) {
        // Declared inside the loop so that a reason left by the previous row cannot satisfy this
        // one.
        std::string error;
        EXPECT_FALSE(parseOrigin(in, &error)) << in;
        EXPECT_EQ(error, why) << in;
    }
}

TEST(OriginRules, AllowedOriginsSameHostDevOriginAndPrune) {
    // A request that carries no origin is let through, even with nothing configured.
    EXPECT_TRUE(isOriginAllowed("", "h", "", "", {}));
    EXPECT_TRUE(isOriginAllowed("https://GW.local:443/", "gw.local", "", "", {}));
    EXPECT_TRUE(isOriginAllowed("http://gw.local:8080", "GW.LOCAL:8080", "", "", {}));
    EXPECT_FALSE(isOriginAllowed("http://evil.example", "gw.local", "", "", {}));
    // Entries of the configured list are canonicalised as well, so upper case and a trailing slash
    // still match.
    EXPECT_TRUE(isOriginAllowed("http://evil.example", "gw.local", "", "", {"HTTP://EVIL.example/"}));
    // The third argument may hold several hosts separated by commas. Only the first one counts,
    // which is why "other" is refused on the next line.
    EXPECT_TRUE(isOriginAllowed("https://proxy.example", "10.0.0.1", "proxy.example, other", "", {}));
    EXPECT_FALSE(isOriginAllowed("https://other", "10.0.0.1", "proxy.example, other", "", {}));
    EXPECT_FALSE(isOriginAllowed("null", "gw", "", "", {}));
    EXPECT_TRUE(isOriginAllowed("null", "gw", "", "null", {}));
    EXPECT_TRUE(isOriginAllowed("http://localhost:5173", "gw", "", "http://localhost:5173/", {}));

    std::vector<OriginWarning> log{{"https://a.example"}, {"not an origin"}, {"https://b.example"}};
    pruneAllowedOrigins(log, {"https://A.example:443", "junk"});
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].origin, "not an origin");
    EXPECT_EQ(log[1].origin, "https://b.example");
}

TEST(ClientSessions, KindsKeysAndSocketCounts) {
    EXPECT_EQ(parseClientKind("TESSAN"), ClientKind::Tessan);
    // Case is ignored but white space is not trimmed, so one trailing space makes the kind
    // unknown.
    EXPECT_EQ(parseClientKind("tessan "), ClientKind::Unknown);
    EXPECT_EQ(clientKindName(static_cast<ClientKind>(7)), "unknown");
    EXPECT_EQ(clientKindName(ClientKind::Hallix), "hallix");

    // A client's id is used as the key up to 64 characters. At 65, when empty, or with a space or
    // slash in it, the key is built from the connection number instead, as "@conn:9".
    EXPECT_EQ(connectionKey(std::string(64, 'a'), "9"), std::string(64, 'a'));
    EXPECT_EQ(connectionKey(std::string(65, 'a'), "9"), "@conn:9");
    EXPECT_EQ(connectionKey("a b", "9"), "@conn:9");
    EXPECT_EQ(connectionKey("a/b", "9"), "@conn:9");
    EXPECT_EQ(connectionKey("", "9"), "@conn:9");
    // The limit itself counts as reached: 100 - 0 >= 100 holds, 99 does not. A negative limit is
    // not reached, although 1000 is greater than -1.
    EXPECT_TRUE(ageReached(100, 0, 100));
    EXPECT_FALSE(ageReached(99, 0, 100));
    EXPECT_FALSE(ageReached(1000, 0, -1));

    ClientSessionRegistry registry;
    // The fields are session id, connection number, kind, user, address and project. The returned
    // ticket has to be kept, since release and signIn take it and not the id.
    const auto first = registry.open({"s-1", "1", ClientKind::Hallix, "ann", "10.0.0.1", "P"});
    EXPECT_EQ(first.key, "s-1");
    EXPECT_EQ(registry.open({"s-1", "2", ClientKind::Hallix, "ann", "10.0.0.2", "P"}).key, "s-1");
    // Another user presenting the same id gets a session of its own.
    EXPECT_EQ(registry.open({"s-1", "3", ClientKind::Hallix, "bob", "10.0.0.3", "P"}).key, "@conn:3");
    auto list = registry.list();
    ASSERT_EQ(list.size(), 2u);
    // No order is assumed between the sessions, so the one wanted is picked by id. The reference
    // points into this copy of the list and must not be used once the list is assigned again.
    const auto& shared = list[0].id == "s-1" ? list[0] : list[1];
    EXPECT_EQ(shared.connections, 2);
    EXPECT_EQ(shared.remoteAddress, "10.0.0.1");
    registry.release(first);
    // The index is worked out on the earlier list, so this relies on both calls returning the
    // sessions in the same order.
    EXPECT_EQ(registry.list()[list[0].id == "s-1" ? 0 : 1].connections, 1);
    // Terminating drops the session although one socket is still counted in it; a second call
    // finds nothing and says so.
    EXPECT_TRUE(registry.terminate("s-1"));
    EXPECT_FALSE(registry.terminate("s-1"));
    // An empty ticket is ignored, which leaves bob's session as the one listed.
    registry.release({"", 0});
    EXPECT_EQ(registry.list().size(), 1u);

    // A reconnect with the terminated id is a new session; the old socket that
    // closes after it leaves it listed, and it can be terminated in its turn.
    const auto again = registry.open({"s-1", "4", ClientKind::Hallix, "ann", "10.0.0.4", "P"});
    EXPECT_EQ(again.key, "s-1");
    // The key is the same again, so the generation is what tells a ticket of the old session from
    // one of the new.
    EXPECT_NE(again.generation, first.generation);
    // This ticket has the key "s-1" but the old generation. Matching on the key alone would take
    // the count from 1 to 0 and drop the live session.
    registry.release(first);
    list = registry.list();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ((list[0].id == "s-1" ? list[0] : list[1]).connections, 1);
    EXPECT_TRUE(registry.terminate("s-1"));
    registry.release(again);
    EXPECT_EQ(registry.list().size(), 1u);
}

// Clients that sign in with their first message open their sockets unnamed.
TEST(ClientSessions, SignInNamesTheSessionOrMovesTheSocket) {
    ClientSessionRegistry registry;
    const auto canvas = registry.open({"tessan-1", "1", ClientKind::Tessan, "", "10.0.0.1", "Plant"});
    // Neither socket has a user yet, so the shared id is enough to put both in one session.
    const auto browser = registry.open({"tessan-1", "2", ClientKind::Tessan, "", "10.0.0.1", ""});
    EXPECT_EQ(browser.key, "tessan-1");
    // The first sign-in names the session; the same user's next one keeps it.
    EXPECT_EQ(registry.signIn(browser, {"", "2", ClientKind::Tessan, "dev", "10.0.0.1", ""}).key, "tessan-1");
    EXPECT_EQ(registry.signIn(canvas, {"", "1", ClientKind::Tessan, "dev", "10.0.0.1", "Line 1"}).key, "tessan-1");
    auto list = registry.list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].username, "dev");
    // The project follows the canvas's sign-in, which replaces the "Plant" given when that socket
    // opened.
    EXPECT_EQ(list[0].project, "Line 1");
    // Signing in does not count a socket again: two opens and two sign-ins still make two.
    EXPECT_EQ(list[0].connections, 2);

    // A socket that guessed the id and signs in as someone else leaves the session as it was.
    const auto guess = registry.open({"tessan-1", "3", ClientKind::Tessan, "", "10.0.0.9", "Other"});
    const auto moved = registry.signIn(guess, {"", "3", ClientKind::Tessan, "eve", "10.0.0.9", "Other"});
    // The session already belongs to "dev", so "eve" is moved to one keyed by connection number 3.
    EXPECT_EQ(moved.key, "@conn:3");
    list = registry.list();
    ASSERT_EQ(list.size(), 2u);
    const auto& shared = list[0].id == "tessan-1" ? list[0] : list[1];
    const auto& own = list[0].id == "tessan-1" ? list[1] : list[0];
    EXPECT_EQ(shared.username, "dev");
    EXPECT_EQ(shared.project, "Line 1");
    // The moved socket is no longer counted here; were it still, this would be 3 and the session
    // would outlive its real sockets.
    EXPECT_EQ(shared.connections, 2);
    EXPECT_EQ(own.username, "eve");
    EXPECT_EQ(own.connections, 1);
    // After a move, the ticket returned by signIn is the one to release. The other two sockets
    // stayed where they were, so their tickets from open still work, and the last release removes
    // the session.
    registry.release(moved);
    registry.release(browser);
    registry.release(canvas);
    EXPECT_TRUE(registry.list().empty());

    // A ticket of a terminated session changes nothing when it signs in.
    const auto gone = registry.open({"s-2", "4", ClientKind::Hallix, "", "10.0.0.4", ""});
    EXPECT_TRUE(registry.terminate("s-2"));
    // The old key comes back unchanged, but no session is created for it.
    EXPECT_EQ(registry.signIn(gone, {"", "4", ClientKind::Hallix, "ann", "10.0.0.4", ""}).key, "s-2");
    EXPECT_TRUE(registry.list().empty());
}

TEST(TagMeta, OrderAnonymousFilterAndAlarmLimits) {
    const TagPropertyPairs props{{"MyNote", TagValue(std::string("n"))},
                                 {"engunit", TagValue(std::string("m"))},
                                 {"documentation", TagValue(std::string("d"))},
                                 {"value", TagValue(1.0)}};
    // Known names come back in their canonical case and in an order that does not depend on the
    // input, while a custom name keeps its spelling. "value" is left out, so four properties give
    // three.
    const auto meta = metaProperties(props, false);
    ASSERT_EQ(meta.size(), 3u);
    EXPECT_EQ(meta[0].first, "Documentation");
    EXPECT_EQ(meta[1].first, "EngUnit");
    EXPECT_EQ(meta[2].first, "MyNote");

    const TagPropertyPairs hidden{{"ReadOnly", TagValue(true)}};
    // Two kinds of empty must be kept apart: no result at all when properties exist but are held
    // back, and an empty result when the tag has none.
    EXPECT_FALSE(tagMetaProperties(hidden, false));
    EXPECT_EQ(tagMetaProperties(hidden, true)->size(), 1u);
    EXPECT_EQ(tagMetaProperties({}, false)->size(), 0u);
    // Hidden names are matched without regard to case, and a name the rule does not know, such as
    // "Custom", is visible.
    EXPECT_FALSE(isPropertyVisibleToAnonymous("requiressignature"));
    EXPECT_TRUE(isPropertyVisibleToAnonymous("EngHigh"));
    EXPECT_TRUE(isPropertyVisibleToAnonymous("Custom"));

    using ostrel::core::AlarmMode;
    using ostrel::core::AlarmPriority;
    ostrel::core::TagAlarmConfig config;
    // No mode is given, so the field's default applies, and the limit still appears in the JSON
    // below.
    config.hiHi = {.enabled = true, .setpoint = 90, .priority = AlarmPriority::Critical};
    config.lo = {.enabled = true, .setpoint = 10, .priority = AlarmPriority::Low, .mode = AlarmMode::BelowSetpoint};
    // equal comparison: left out
    config.hi = {.enabled = true, .setpoint = 80, .priority = AlarmPriority::High, .mode = AlarmMode::Equal};
    EXPECT_EQ(alarmLimitsJson(config).value_or(""),
              R"({"hiHi":{"priority":"critical","setpoint":90.0},"lo":{"priority":"low","setpoint":10.0}})");
    // No enabled alarm and no configuration give the same answer: no value, not an empty object.
    EXPECT_FALSE(alarmLimitsJson(ostrel::core::TagAlarmConfig{}));
    EXPECT_FALSE(alarmLimitsJson(std::nullopt));
}

TEST(WsMessages, ValueEncodings) {
    // A float is converted through its short decimal form. Widening 0.1f directly would give
    // 0.10000000149011612; this gives the double nearest to 0.1, which prints as shown with 17
    // digits.
    EXPECT_EQ(writeCompactJson(tagValueToJson(TagValue(0.1f))), "0.10000000000000001");
    EXPECT_EQ(tagValueToJson(TagValue(0.1f)).asDouble(), 0.1);
    // JSON has no NaN, so it is sent as null.
    EXPECT_TRUE(tagValueToJson(TagValue(std::nan(""))).isNull());
    // This is 2^53 + 1, which a double cannot hold; it survives because integers stay integers all
    // the way to the text.
    EXPECT_EQ(writeCompactJson(tagValueToJson(TagValue(std::int64_t{9007199254740993}))), "9007199254740993");
    EXPECT_EQ(qualityName(3), "Stale");
    EXPECT_EQ(qualityName(7), "Unknown");
    ostrel::core::AlarmRecord r;
    r.id = "a1";
    // Numbers outside both enums are put in on purpose: the message must fall back to "low" and
    // "unacknowledged".
    r.priority = static_cast<ostrel::core::AlarmPriority>(9);
    r.state = static_cast<ostrel::core::AlarmState>(5);
    r.activeTime = 123456789;
    r.shelvedUntil = 50000;
    // Fragments are looked for, not the whole message, so other fields and their order may change
    // freely.
    const auto text = buildAlarmEventMessage(r);
    EXPECT_NE(text.find(R"("priority":"low")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("state":"unacknowledged")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("activeTime":12345)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("shelvedUntil":0)"), std::string::npos) << text;
}

TEST(AlarmFolders, ParseKeysAndContainment) {
    using ostrel::core::parseAlarmFolder;
    // An AlarmFolder holds a flag for all providers, the provider name and the path. The extra
    // parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(parseAlarmFolder(""), (ostrel::core::AlarmFolder{true, "", ""}));
    // Outer spaces and trailing slashes go and the provider is upper-cased, while the path keeps
    // its case.
    EXPECT_EQ(parseAlarmFolder("  [default]Area1/ "), (ostrel::core::AlarmFolder{false, "DEFAULT", "Area1"}));
    EXPECT_EQ(parseAlarmFolder("Area1//"), (ostrel::core::AlarmFolder{true, "", "Area1"}));
    EXPECT_FALSE(parseAlarmFolder("[DEFAULT"));
    EXPECT_FALSE(parseAlarmFolder("[bad name]x"));
    // Unlike provider names, the [@ALARMS] prefix is matched with its exact case.
    EXPECT_FALSE(parseAlarmSummaryPath("[@alarms]"));
    EXPECT_TRUE(parseAlarmSummaryPath("[@ALARMS]"));
    // These are the keys of the folders a change to this tag can touch: each level from the root
    // down to the tag itself, once with the provider and once without, so four levels give eight
    // keys.
    EXPECT_EQ(ostrel::core::alarmFolderKeysForTag("[P]a/b/t"),
              (std::vector<std::string>{"[P]", "", "[P]a", "a", "[P]a/b", "a/b", "[P]a/b/t", "a/b/t"}));
    EXPECT_TRUE(ostrel::core::alarmFolderKeysForTag("no provider").empty());
    EXPECT_TRUE(ostrel::core::alarmFolderContains({true, "", "Area1"}, "[X]Area1/Pump"));
    // Containment goes by whole path segments; a plain prefix test would put Area10 inside Area1.
    EXPECT_FALSE(ostrel::core::alarmFolderContains({true, "", "Area1"}, "[X]Area10/Pump"));
    EXPECT_FALSE(ostrel::core::alarmFolderContains({false, "DEFAULT", ""}, "[OTHER]x"));
}

TEST(AlarmSummaryHub, FirstUpdateChangesOnlyAndPassCache) {
    int computations = 0;
    std::map<std::string, ostrel::core::AlarmFolderSummary> counts;
    // Both lambdas stand in for the gateway: one counts its calls and returns the summary stored
    // under the folder's key, all zeros if none was set, and the other is a clock fixed at 42. The
    // captured locals are declared before the hub so that they outlive it.
    AlarmSummaryHub hub(
        [&](const ostrel::core::AlarmFolder& f, bool) {
            ++computations;
            return counts[ostrel::core::alarmFolderKey(f)];
        },
        [] { return 42; });
    std::vector<std::string> sentA, sentB;
    // Only the addresses matter; they serve as the identities of two connections.
    int connA = 0, connB = 0;
    // Subscribing sends the current summary at once, even when it is all zeros. The path is echoed
    // exactly as the client wrote it, odd spaces included, while the parsed folder decides what is
    // counted.
    hub.subscribe(&connA, "x", "[@ALARMS]  [default]Area1/ ", {false, "DEFAULT", "Area1"}, false,
                  [&](const std::string& t) { sentA.push_back(t); });
    ASSERT_EQ(sentA.size(), 1u);
    EXPECT_EQ(sentA[0], R"({"id":"x","path":"[@ALARMS]  [default]Area1/ ","quality":"Good","timestamp":42,)"
                        R"("type":"tagUpdate","value":{"active":[0,0,0,0,0],"activeUnacked":[0,0,0,0,0],)"
                        R"("clearedUnacked":[0,0,0,0,0]}})");
    hub.subscribe(&connB, "y", "[@ALARMS]", {true, "", ""}, true, [&](const std::string& t) { sentB.push_back(t); });
    hub.subscribe(&connB, "z", "[@ALARMS]Area2", {true, "", "Area2"}, true, [&](const std::string& t) { sentB.push_back(t); });
    EXPECT_EQ(hub.countForConnection(&connB), 2u);

    hub.onAlarmChanged("[DEFAULT]Area1/Pump3");  // nothing changed: nothing sent
    EXPECT_EQ(sentA.size(), 1u);
    EXPECT_EQ(sentB.size(), 2u);
    counts["[DEFAULT]Area1"].active[3] = 1;
    // The empty key is the root across all providers, so one alarm in Area1 has to show up in both
    // counts.
    counts[""].active[3] = 1;
    // Subscribing and the earlier pass computed summaries too, so the count starts afresh for this
    // pass.
    computations = 0;
    hub.onAlarmChanged("[DEFAULT]Area1/Pump3");
    EXPECT_EQ(sentA.size(), 2u);
    EXPECT_EQ(sentB.size(), 3u);  // the whole-gateway one, not Area2
    // One computation for Area1 and one for the root; Area2 does not contain the tag and is not
    // computed.
    EXPECT_EQ(computations, 2);
    EXPECT_TRUE(hub.unsubscribe(&connB, "y"));
    EXPECT_FALSE(hub.unsubscribe(&connB, "y"));
    // "z" was still subscribed and goes with its connection, while the other connection keeps its
    // own subscription.
    hub.removeConnection(&connB);
    EXPECT_EQ(hub.countForConnection(&connB), 0u);
    EXPECT_TRUE(hub.hasSubscription(&connA, "x"));
}
