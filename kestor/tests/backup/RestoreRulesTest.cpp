// The document rules of a restore: section shapes, redacted values given back
// from the gateway's own document, authoring material kept, and the choice of
// secrets to write.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backup/RestoreRules.h"
#include "backup/RestoreSupport.h"
#include "configapi/MemorySecretStore.h"

using namespace ostrel::backup;
using nlohmann::json;

namespace {

const std::string kRulesMark = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

// The double braces make an object with one key; with single braces the JSON library would build
// an array of two strings, which is no reference.
json rulesRef(const std::string& name) { return {{"secret", name}}; }

}  // namespace

TEST(RestoreRules, SectionShapes) {
    // A null optional means the shapes are accepted; otherwise one message is returned. The third
    // row has two faults, in kestor and in smtp, and gets the kestor message alone.
    const struct {
        json document;
        std::optional<std::string> expected;
    } cases[] = {
        {json::array(), "the backup must be a JSON object"},
        {{{"smtp", "x"}}, "smtp must be an object"},
        {{{"kestor", 1}, {"smtp", 2}}, "kestor must be an object"},
        {{{"cameras", json::object()}}, "cameras must be an array"},
        {{{"passwordPolicy", {{"minLength", 0}}}}, "passwordPolicy: minLength must be between 1 and 128"},
        {{{"kestor", {{"httpsOnly", "yes"}}}}, "kestor.httpsOnly must be true or false"},
        {{{"kestor", json::object()}, {"cameras", json::array()}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(validateBackupSections(c.document), c.expected) << c.document;
}

TEST(RestoreRules, RedactedValuesComeBackFromTheGatewayOrAreListed) {
    std::vector<std::string> reentry;
    json restored = {{"smtp", {{"password", kRulesMark}, {"host", "mx"}}}};
    // The gateway's value replaces the mask whatever its form: here a reference comes back, not a
    // text.
    carryOverRedactedValues(restored, {{"smtp", {{"password", rulesRef("smtp-password")}}}}, "", "", "", reentry);
    EXPECT_EQ(restored["smtp"]["password"], rulesRef("smtp-password"));
    EXPECT_TRUE(reentry.empty());

    restored = {{"smtp", {{"password", kRulesMark}}}};
    carryOverRedactedValues(restored, json::object(), "", "", "", reentry);
    // With no value to take back, the field is removed, since a mask left in place would be used
    // as the password. The dotted path tells the operator what to enter again.
    EXPECT_FALSE(restored["smtp"].contains("password"));
    EXPECT_EQ(reentry, std::vector<std::string>{"smtp.password"});

    // Elements match by identity and endpoint; one listing per element.
    reentry.clear();
    const json current = {{"connections", {{{"name", "main"}, {"host", "h1"}, {"password", "p1"}}}}};
    restored = {{"connections", {{{"name", "main"}, {"host", "h1"}, {"password", kRulesMark}}}}};
    carryOverRedactedValues(restored, current, "", "", "", reentry);
    EXPECT_EQ(restored["connections"][0]["password"], "p1");
    // The same name but another host: "p1" belongs to h1 and must not follow the connection to h2.
    // Password and token are both masked, yet the element is listed once, by its name.
    restored = {{"connections", {{{"name", "main"}, {"host", "h2"}, {"password", kRulesMark}, {"token", kRulesMark}}}}};
    carryOverRedactedValues(restored, current, "", "", "", reentry);
    EXPECT_FALSE(restored["connections"][0].contains("password"));
    EXPECT_EQ(reentry, std::vector<std::string>{"connections[main]"});
    reentry.clear();
    // The gateway's document holds the mask too, so there is no real value to take over. The
    // element has no name either, and the brackets in its listing stay empty.
    restored = {{"deviceConnections", {{{"security", {{"password", kRulesMark}}}}}}};
    const json same = restored;
    carryOverRedactedValues(restored, same, "", "", "", reentry);
    EXPECT_EQ(reentry, std::vector<std::string>{"deviceConnections[]"});
}

// A masked relay address takes back the stored address it stands for; kept as it came, the mask
// would become the relay's TURN password.
TEST(RestoreRules, MaskedRelayAddressesComeBackFromTheGatewayOrAreListed) {
    // Builds the address as a backup shows it: user and host readable, the mask in place of the
    // password.
    const auto masked = [](const std::string& user, const std::string& host) {
        return "turn:" + user + ":" + kRulesMark + "@" + host;
    };
    const json current = {{"cameraRelay", {{"iceServers", {"turn:a:pw-a@h1", "turn:b:pw-b@h2"}}}}};
    // Both addresses look the same once masked, so nothing in a backup tells which password
    // belongs to which entry.
    const json twoPasswords = {{"cameraRelay", {{"iceServers", {"turn:a:pw-1@h1", "turn:a:pw-2@h1"}}}}};
    // Matching goes by the masked address, not by position. Where several stored passwords share
    // one address, the number of masked entries decides: two masks for pw-1 and pw-2 take both, in
    // stored order, while one or three masks take none, as any choice would be a guess. Entries
    // that find no password leave the list and are reported once per address, with a count when
    // there are several. Addresses that are not masked stay, in their order.
    const struct {
        const char* what;
        json current;
        json servers;
        json expected;
        std::vector<std::string> reentry;
    } cases[] = {
        {"stored, in another order", current, {masked("b", "h2"), "stun:s", masked("a", "h1")},
         {"turn:b:pw-b@h2", "stun:s", "turn:a:pw-a@h1"}, {}},
        {"another host or user", current, {masked("a", "h9"), masked("z", "h1"), "turn:c:typed@h3"},
         {"turn:c:typed@h3"},
         {"cameraRelay.iceServers[" + masked("a", "h9") + "]", "cameraRelay.iceServers[" + masked("z", "h1") + "]"}},
        {"a gateway without a relay section", json::object(), {masked("a", "h1"), masked("a", "h1")}, json::array(),
         {"cameraRelay.iceServers[" + masked("a", "h1") + "] (2 entries)"}},
        {"two passwords for one address", twoPasswords, {masked("a", "h1"), "stun:s", masked("a", "h1")},
         {"turn:a:pw-1@h1", "stun:s", "turn:a:pw-2@h1"}, {}},
        {"one of two passwords, not told apart", twoPasswords, {masked("a", "h1")}, json::array(),
         {"cameraRelay.iceServers[" + masked("a", "h1") + "]"}},
        {"three for two passwords, each listed by its address and count", twoPasswords,
         {masked("a", "h1"), masked("b", "h2"), masked("a", "h1"), "stun:s", masked("a", "h1")}, {"stun:s"},
         {"cameraRelay.iceServers[" + masked("a", "h1") + "] (3 entries)",
          "cameraRelay.iceServers[" + masked("b", "h2") + "]"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> reentry;
        // "maxSessions" stands beside the list to show that the rest of the section is left alone.
        json restored = {{"cameraRelay", {{"iceServers", c.servers}, {"maxSessions", 4}}}};
        carryOverMaskedIceServers(restored, c.current, reentry);
        EXPECT_EQ(restored["cameraRelay"]["iceServers"], c.expected) << c.what;
        EXPECT_EQ(restored["cameraRelay"]["maxSessions"], 4) << c.what;
        EXPECT_EQ(reentry, c.reentry) << c.what;
    }
    std::vector<std::string> reentry;
    // A text where a list is expected is left as it is and must not make the function fail.
    json odd = {{"cameraRelay", {{"iceServers", "turn:a:x@h1"}}}};
    carryOverMaskedIceServers(odd, current, reentry);
    EXPECT_EQ(odd["cameraRelay"]["iceServers"], "turn:a:x@h1");
}

TEST(RestoreRules, AuthoringMaterialStaysForCallersWithoutTheRight) {
    const json proposes = {{"name", "p"}, {"class", "propose"}, {"x", 1}};
    // The backup's "r" carries x = 2 and the gateway's has no x, so the result shows which side a
    // tool came from.
    const json reads = {{"name", "r"}, {"class", "read"}, {"x", 2}};
    const json current = {{"namedQueries", {{"q", 1}}},
                          {"projects", {{{"name", "P"}, {"agents", json::array({"a"})}, {"scripts", "s1"},
                                         {"mcpTools", {proposes, {{"name", "r"}, {"class", "read"}}}}}}}};
    json restored = {{"namedQueries", {{"q", 2}}}, {"transforms", json::object()},
                     {"projects", {{{"name", "P"}, {"agents", json::array()}, {"scripts", "s2"}, {"mcpTools", {reads}}},
                                   {{"name", "New"}, {"agents", json::array({"b"})},
                                    {"mcpTools", {{{"name", "n"}, {"class", "propose"}}}}}}}};
    // A copy, because the call rewrites its first argument and the second half of the test needs
    // the backup unchanged.
    json designerOnly = restored;
    // With the first flag alone, scripts and named queries come from the backup, while agents and
    // propose-class tools are put back from the gateway. The result is true because something had
    // to be kept.
    EXPECT_TRUE(keepAuthoringMaterial(designerOnly, current, true, false));
    EXPECT_EQ(designerOnly["projects"][0]["agents"], json::array({"a"}));
    EXPECT_EQ(designerOnly["projects"][0]["scripts"], "s2");
    // The gateway has no project "New", so there are no agents to keep, and those of the backup
    // are removed.
    EXPECT_FALSE(designerOnly["projects"][1].contains("agents"));
    // Propose-class tools are the AI administrator's, like the agents.
    EXPECT_EQ(designerOnly["projects"][0]["mcpTools"], (json{reads, proposes}));
    // Its one tool was propose-class and has no counterpart on the gateway, so an empty list
    // remains.
    EXPECT_EQ(designerOnly["projects"][1]["mcpTools"], json::array());
    EXPECT_EQ(designerOnly["namedQueries"], (json{{"q", 2}}));

    // The flags the other way round: now scripts and named queries are the gateway's.
    EXPECT_TRUE(keepAuthoringMaterial(restored, current, false, true));
    EXPECT_EQ(restored["namedQueries"], (json{{"q", 1}}));
    // The gateway has no "transforms", so keeping its state means removing the backup's.
    EXPECT_FALSE(restored.contains("transforms"));
    EXPECT_EQ(restored["projects"][0]["scripts"], "s1");
    // With both rights nothing is held back, and the result is false.
    EXPECT_FALSE(keepAuthoringMaterial(restored, current, true, true));
    json same = {{"k", 1}};
    // Keeping a member that is already equal does not count as a change.
    EXPECT_FALSE(keepMember(same, &same, "k"));
}

// A restored project that differs from the gateway's is newer than both its revisions; one the
// restore leaves as it is keeps the gateway's, so the copies designers hold still save.
TEST(RestoreRules, RestoredProjectsAreNewerThanEveryRevisionHeld) {
    // Both have the same fixed-width UTC form, so comparing them as text orders them by time; the
    // check against the floor relies on that. The far future date means that a new revision taken
    // from the clock alone would be too low.
    const std::string past = "2020-01-01T00:00:00.000Z", future = "2099-01-01T00:00:00.000Z";
    // "updatedAt" does not count as a difference: the first row differs in nothing else, so it
    // takes the gateway's date and is not reported. In the others the floor is the later of the
    // two revisions. A project deleted on the gateway must still exceed its own date from the
    // backup, as a designer may hold that copy.
    const struct {
        const char* name;
        json current;  // the gateway's project of that name, null when it has none
        json restored;
        std::string floor;  // what a new revision must exceed; empty: none is given
    } cases[] = {
        {"unchanged", {{"name", "P"}, {"screens", json::array()}, {"updatedAt", future}},
         {{"name", "P"}, {"screens", json::array()}, {"updatedAt", past}}, ""},
        {"older backup", {{"name", "P"}, {"screens", json::array({1})}, {"updatedAt", future}},
         {{"name", "P"}, {"screens", json::array()}, {"updatedAt", past}}, future},
        {"newer backup", {{"name", "P"}, {"screens", json::array({1})}, {"updatedAt", past}},
         {{"name", "P"}, {"screens", json::array()}, {"updatedAt", future}}, future},
        {"deleted since", nullptr, {{"name", "P"}, {"screens", json::array()}, {"updatedAt", future}}, future},
        {"no revision anywhere", {{"name", "P"}, {"screens", json::array({1})}},
         {{"name", "P"}, {"screens", json::array()}}, past},
    };
    for (const auto& c : cases) {
        // A null entry stands for a gateway whose project list is empty.
        const json current = {{"projects", c.current.is_null() ? json::array() : json::array({c.current})}};
        json restored = {{"projects", json::array({c.restored})}};
        const auto revised = stampRestoredProjects(restored, current);
        const std::string now = restored["projects"][0].value("updatedAt", "");
        if (c.floor.empty()) {
            EXPECT_TRUE(revised.empty()) << c.name;
            EXPECT_EQ(now, c.current.value("updatedAt", "")) << c.name;
            continue;
        }
        ASSERT_EQ(revised.size(), 1u) << c.name;
        // The reported revision must be the one written into the document.
        EXPECT_EQ(revised[0], (std::pair<std::string, std::string>{"P", now})) << c.name;
        EXPECT_GT(now, c.floor) << c.name;
    }
    json none = {{"providers", json::array()}};
    // A backup without projects gets no list, even though the gateway has a project.
    EXPECT_TRUE(stampRestoredProjects(none, json{{"projects", json::array({{{"name", "P"}}})}}).empty());
    EXPECT_FALSE(none.contains("projects"));
}

TEST(RestoreRules, SecretsAreWrittenWhereNewOrLostFromTheStore) {
    ostrel::test::MemorySecretStore store;
    // An entry with an empty value stands for one whose content was lost.
    store.values = {{"smtp-password", "held"}, {"lost", ""}};
    const json restored = {{"smtp", {{"password", rulesRef("smtp-password")}}},
                           {"sms", {{"authToken", rulesRef("lost")}}},
                           {"cameras", {{{"password", rulesRef("cam")}}}}};
    const json current = {{"smtp", {{"password", rulesRef("smtp-password")}}}, {"sms", {{"authToken", rulesRef("lost")}}}};
    std::vector<std::string> kept;
    // Four fates: "smtp-password" is referenced on both sides and held, so it is not overwritten;
    // "lost" is empty in the store and is written; "cam" is new to the gateway and is written;
    // "stray" is named nowhere in the restored document and is left out. Those not written are
    // reported in "kept".
    const auto chosen = selectSecretsToRestore(
        {{"smtp-password", "a"}, {"lost", "b"}, {"cam", "c"}, {"stray", "d"}}, restored, current, &store, kept);
    // The entry the store still holds stays; the empty one (a lost store) is written back.
    EXPECT_EQ(chosen, (std::map<std::string, std::string>{{"cam", "c"}, {"lost", "b"}}));
    EXPECT_EQ(kept, (std::vector<std::string>{"smtp-password", "stray"}));
    kept.clear();
    // The store still holds "smtp-password", but the gateway's document has a clear text there and
    // no reference to it. The held value is then not in use, and the backup's is written.
    const json plainCurrent = {{"smtp", {{"password", "clear"}}}};
    EXPECT_EQ(selectSecretsToRestore({{"smtp-password", "a"}}, restored, plainCurrent, &store, kept).size(), 1u);
}

TEST(RestoreSupport, RestartViewsReentryAndGuardedSteps) {
    // The view leaves out retentionDays and flushIntervalMs. When nothing else remains it is null,
    // the same as for a document without a historian section, so comparing two views shows no
    // difference.
    EXPECT_EQ(historianRestartView({{"historian", {{"retentionDays", 30}}}}), json());
    EXPECT_EQ(historianRestartView({{"historian", {{"flushIntervalMs", 5}, {"x", 1}}}}), (json{{"x", 1}}));
    EXPECT_EQ(historianRestartView(json::object()), json());
    ostrel::test::MemorySecretStore store;
    store.values = {{"full", "v"}, {"empty", ""}};
    // A text, null and an object with a further key beside "secret" are not references, so the
    // store has no say about them.
    EXPECT_FALSE(secretNeedsReentry("plain", &store));
    EXPECT_FALSE(secretNeedsReentry(json(), &store));
    EXPECT_FALSE(secretNeedsReentry({{"secret", "x"}, {"other", 1}}, &store));
    EXPECT_FALSE(secretNeedsReentry(rulesRef("full"), &store));
    // An empty value counts the same as a missing entry: either way the secret must be entered
    // again.
    EXPECT_TRUE(secretNeedsReentry(rulesRef("empty"), &store));
    EXPECT_TRUE(secretNeedsReentry(rulesRef("missing"), &store));
    std::vector<std::string> failed;
    // With the flag false, a step that reports false is not recorded as failed.
    applyLiveAfterRestore(failed, "smtp", false, [] { return false; });
    applyLiveAfterRestore(failed, "projects", true, [] { return false; });
    // An exception counts as a failure like a false result and does not get out, so the next step
    // still runs.
    applyLiveAfterRestore(failed, "tagPolicy", true, []() -> bool { throw std::runtime_error("boom"); });
    applyLiveAfterRestore(failed, "passwordPolicy", true, [] { return true; });
    EXPECT_EQ(failed, (std::vector<std::string>{"projects", "tagPolicy"}));
    std::string body = "secret body", passphrase = "pass";
    {
        // The inner scope ends the wiper's life before the checks, as its destructor does the
        // clearing. It acts on the caller's own strings: their lengths, 11 and 4, stay, and each
        // byte becomes zero.
        RestoreSecretWiper wiper(body, passphrase);
    }
    EXPECT_EQ(body, std::string(11, '\0'));
    EXPECT_EQ(passphrase, std::string(4, '\0'));
}
