// Filing and deciding change proposals against a real tag engine, audit log
// and proposal store: limits, approval through the shared write path,
// refusals, rejection, expiry, the old value proposed again, and a decision
// that cannot be stored after the change was made.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "ai/AiSettingsStore.h"
#include "ai/proposals/ProposalService.h"
#include "ai/proposals/ProposalStore.h"
#include "ai/proposals/ProposalValues.h"
#include "core/TagManagerFixture.h"
#include "security/AuditLogger.h"
#include "tagapi/TagAccessPolicy.h"

namespace ostrel::ai {
namespace {

using nlohmann::json;

struct ProposalRoleTable : api::ITokenVerifier {
    std::map<std::string, std::set<Capability>> roles{
        {"Approver", {Capability::AiApprove, Capability::TagWrite, Capability::DesignerAccess}},
        {"Operator", {Capability::TagWrite}}};
    std::optional<api::TokenClaims> verifyToken(const std::string&) const override { return std::nullopt; }
    bool hasCapability(const api::TokenClaims& claims, Capability c) const override {
        const auto it = roles.find(claims.role);
        return it != roles.end() && it->second.contains(c);
    }
};

struct ProposalServiceTest : TagManagerFixture {
    ProposalRoleTable roles;
    std::string dbPath = dir / "ostrel_ai.db";
    ProposalStore store{dbPath};
    AiSettingsStore settings{dir / "ostrel_ai.json"};
    security::AuditLogger audit{dir / "audit.db"};
    std::chrono::system_clock::time_point now = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1};
    std::unique_ptr<ProposalService> service;
    Actor approver{"alice", "Approver", "10.0.0.5"};

    ProposalServiceTest() {
        api::reloadTagAccessPolicy(json{{"defaultTagAccess", "open"}});
        setTagWrites(true);
        ToolGates gates;
        gates.hasCapability = [this](const Principal& p, Capability c) {
            api::TokenClaims claims;
            claims.username = p.name;
            claims.role = p.role;
            return roles.hasCapability(claims, c);
        };
        service = std::make_unique<ProposalService>(store, settings, gates, &audit, [this] { return now; });
        ProposalServices wiring;
        wiring.tagEngine = manager.get();
        wiring.accounts = &roles;
        service->wire(wiring);
    }

    void setTagWrites(bool on) {
        auto s = settings.snapshot();
        s.proposeTagWrites = on;
        std::string error;
        ASSERT_TRUE(settings.save(s, &error)) << error;
    }
    static Principal proposer(const std::string& name) {
        Principal p;
        p.kind = PrincipalKind::Agent;
        p.name = name;
        p.role = "Operator";
        return p;
    }
    std::int64_t file(const std::string& path, const json& value, const std::string& who = "night-shift") {
        const auto out = service->checkTagWrite(proposer(who), path, value, "because");
        EXPECT_TRUE(out.ok) << out.code << " " << out.message;
        return out.ok ? out.proposal->id : 0;
    }
    std::vector<std::string> auditActions() {
        std::vector<std::string> rows;
        for (const auto& e : audit.query("", "", "", 100)) rows.insert(rows.begin(), e.action + " " + e.result);
        return rows;
    }
};

TEST_F(ProposalServiceTest, ApprovedWriteGoesThroughTheWritePathOnce) {
    addTag("Pump/Speed", 10.0);
    const auto id = file("[default]Pump/Speed", 42.5);
    ASSERT_GT(id, 0);
    const auto filed = store.get(id);
    EXPECT_EQ(filed->proposer, "agent:night-shift");
    EXPECT_EQ(filed->created, "2026-03-01T00:00:00Z");
    EXPECT_EQ(filed->expires, "2026-03-01T00:15:00Z");
    EXPECT_EQ(std::get<double>(manager->readTag("[DEFAULT]Pump/Speed")->value), 10.0);

    auto view = service->describe(id, approver);
    EXPECT_EQ(view.body["can"], (json{{"approve", true}, {"reject", true}, {"restore", false}, {"proposeOldValue", false}}));
    EXPECT_EQ(view.body["current"]["value"], 10.0);
    view = service->describe(id, Actor{"bob", "Operator", ""});
    EXPECT_EQ(view.body["can"]["approve"], false);

    auto d = service->approve(id, {"bob", "Operator", ""}, {});
    EXPECT_EQ(d.status, 403);
    EXPECT_EQ(d.body["message"], "Approving an Ondira proposal needs the AiApprove capability.");

    d = service->approve(id, approver, {.dryRun = true});
    ASSERT_EQ(d.status, 200) << d.body.dump();
    EXPECT_EQ(d.body["wouldWrite"], "42.5");
    EXPECT_EQ(d.body["current"]["value"], 10.0);
    EXPECT_EQ(std::get<double>(manager->readTag("[DEFAULT]Pump/Speed")->value), 10.0);

    d = service->approve(id, approver, {});
    ASSERT_EQ(d.status, 200) << d.body.dump();
    EXPECT_EQ(d.body["applied"], true);
    EXPECT_EQ(d.body["result"]["oldValueJson"], 10.0);
    EXPECT_EQ(d.body["result"]["dataType"], "double");
    EXPECT_EQ(d.body["proposal"]["approver"], "alice");
    EXPECT_EQ(std::get<double>(manager->readTag("[DEFAULT]Pump/Speed")->value), 42.5);

    d = service->approve(id, approver, {});
    EXPECT_EQ(d.status, 409);
    EXPECT_EQ(d.body["message"], "This proposal is already approved.");
    EXPECT_EQ(service->describe(id, approver).body["can"]["proposeOldValue"], true);
    const auto actions = auditActions();
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "AI_PROPOSAL_APPROVED success"), 1);
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "AI_PROPOSAL_CREATED success"), 1);
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "AI_PROPOSAL_DENIED denied"), 1);
}

TEST_F(ProposalServiceTest, WhoAskedForAChangeDoesNotApproveIt) {
    addTag("Pump/Speed", 10.0);
    auto s = settings.snapshot();
    s.requireSeparateApprover = true;
    std::string error;
    ASSERT_TRUE(settings.save(s, &error)) << error;
    // Filed by alice herself, by her agent, and by her MCP key.
    Principal user;
    user.name = "alice";
    user.role = "Approver";
    Principal agent = proposer("night-shift");
    agent.grantor = "alice";
    Principal key;
    key.kind = PrincipalKind::McpKey;
    key.name = "alice-bot";
    key.role = "Operator";
    key.grantor = "alice";
    const Actor bob{"bob", "Approver", ""};
    for (const Principal& filer : {user, agent, key}) {
        const auto filed = service->checkTagWrite(filer, "[default]Pump/Speed", 12.0, "because");
        ASSERT_TRUE(filed.ok) << filed.message;
        const auto id = filed.proposal->id;
        EXPECT_EQ(service->describe(id, approver).body["can"]["approve"], false) << filer.label();
        EXPECT_EQ(service->describe(id, approver).body["can"]["reject"], true);
        const auto refused = service->approve(id, approver, {});
        EXPECT_EQ(refused.status, 403) << filer.label();
        EXPECT_EQ(refused.body["message"],
                  "This gateway requires another person to approve a change than the one who asked for it.");
        EXPECT_EQ(service->approve(id, bob, {}).status, 200) << filer.label();
    }
    // Off, the person who asked may approve.
    s.requireSeparateApprover = false;
    ASSERT_TRUE(settings.save(s, &error)) << error;
    const auto filed = service->checkTagWrite(agent, "[default]Pump/Speed", 13.0, "because");
    ASSERT_TRUE(filed.ok);
    EXPECT_EQ(service->approve(filed.proposal->id, approver, {}).status, 200);
}

TEST_F(ProposalServiceTest, SignedApprovalsNeedTheSignatureService) {
    addTag("Heater", 20.0);
    const auto id = file("[default]Heater", 21.0);
    auto s = settings.snapshot();
    s.requireESignatureToApprove = true;
    std::string error;
    ASSERT_TRUE(settings.save(s, &error)) << error;
    auto d = service->approve(id, approver, {.dryRun = true});
    EXPECT_EQ(d.status, 200);
    EXPECT_EQ(d.body["requiresSignature"], true);
    d = service->approve(id, approver, {});
    EXPECT_EQ(d.status, 503);
    EXPECT_EQ(d.body["error"], "ESIGNATURE_UNAVAILABLE");
    EXPECT_EQ(std::get<double>(manager->readTag("[DEFAULT]Heater")->value), 20.0);
    EXPECT_EQ(store.get(id)->state, ProposalState::Pending);
}

TEST_F(ProposalServiceTest, FilingRefusalsAndPendingCaps) {
    addTag("Level", 1.0);
    struct Case {
        std::string path;
        json value;
        std::string code;
    };
    const std::vector<Case> cases = {
        {"[System]Gateway/Uptime", 1, "READ_ONLY"},
        {"[default]Level", json::array({1}), "BAD_ARGUMENT"},
        {"[default]Level", nullptr, "BAD_ARGUMENT"},
        {"[default]Level", std::string(4097, 'x'), "BAD_ARGUMENT"},
        {"[default]Nowhere", 1, "NOT_FOUND"},
        {"[default]Level", "not a number", "INVALID_VALUE"},
    };
    for (const auto& c : cases) {
        const auto out = service->checkTagWrite(proposer("x"), c.path, c.value, "");
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.code, c.code) << c.path << " " << c.value.dump() << ": " << out.message;
    }
    EXPECT_EQ(store.count(""), 0);

    for (int i = 0; i < 25; ++i) file("[default]Level", i, "loop");
    auto out = service->checkTagWrite(proposer("loop"), "[default]Level", 3, "");
    EXPECT_EQ(out.code, "TOO_MANY_PENDING");
    for (int i = 0; i < 174; ++i) file("[default]Level", i, "agent" + std::to_string(i / 20));
    EXPECT_EQ(store.count("pending"), 199);
    EXPECT_TRUE(service->checkTagWrite(proposer("late"), "[default]Level", 3, "").ok);
    out = service->checkTagWrite(proposer("later"), "[default]Level", 3, "");
    EXPECT_EQ(out.code, "TOO_MANY_PENDING");

    setTagWrites(false);
    EXPECT_EQ(service->checkTagWrite(proposer("y"), "[default]Level", 3, "").code, "TAG_PROPOSALS_OFF");
}

// A string read through the assistant has its secrets and long runs redacted: a proposal that
// would write the marker over the tag's text is refused, one keeping the tag's own marker is not,
// nor a person's restore of an old value that held the marker as its own text.
TEST_F(ProposalServiceTest, AStringThatWouldWriteTheRedactionMarkerIsNotFiled) {
    addTag("Recipe", std::string("mix=" + std::string(300, 'A')));
    auto out = service->checkTagWrite(proposer("x"), "[default]Recipe", "mix=[REDACTED];v2", "");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.code, "INVALID_VALUE") << out.message;
    EXPECT_EQ(store.count(""), 0);
    addTag("Label", std::string("[REDACTED] by policy"));
    out = service->checkTagWrite(proposer("x"), "[default]Label", "[REDACTED] by policy, v2", "");
    EXPECT_TRUE(out.ok) << out.code << " " << out.message;
    const auto plain = file("[default]Label", "by policy");
    ASSERT_EQ(service->approve(plain, approver, {}).status, 200);
    const auto back = service->proposeOldValue(plain, approver);
    ASSERT_EQ(back.status, 201) << back.body.dump();
    EXPECT_EQ(back.body["proposal"]["newValue"], "[REDACTED] by policy");
}

TEST_F(ProposalServiceTest, RejectExpiryAndTheOldValueProposedAgain) {
    addTag("Count", static_cast<std::int32_t>(7));
    const auto first = file("[default]Count", 9);
    auto d = service->reject(first, approver, "line1\nline2");
    ASSERT_EQ(d.status, 200) << d.body.dump();
    EXPECT_EQ(d.body["proposal"]["reason"], "line1 line2");
    EXPECT_EQ(service->reject(first, approver, "").body["message"], "This proposal is already rejected.");

    const auto late = file("[default]Count", 9);
    now += std::chrono::minutes(15);
    EXPECT_EQ(service->approve(late, approver, {.dryRun = true}).status, 200);  // equal to expires: still in time
    now += std::chrono::seconds(1);
    d = service->reject(late, approver, "");
    EXPECT_EQ(d.body["message"], "This proposal is already expired.");
    EXPECT_EQ(store.get(late)->approver, "");

    const auto write = file("[default]Count", 9);
    ASSERT_EQ(service->approve(write, approver, {}).status, 200);
    // An old row without the exact value: the integer is rebuilt from its text.
    store.mergeResult(write, {{"oldValueJson", nullptr}});
    d = service->proposeOldValue(write, approver);
    ASSERT_EQ(d.status, 201) << d.body.dump();
    EXPECT_EQ(d.body["proposal"]["newValue"], 7);
    EXPECT_EQ(d.body["proposal"]["surface"], "rest:propose-old-value");
    EXPECT_EQ(d.body["proposal"]["proposer"], "alice");
}

TEST_F(ProposalServiceTest, AChangeMadeButNotRecordedIsNeverMadeTwice) {
    addTag("Valve", 0.0);
    const auto id = file("[default]Valve", 1.0);
    // A store that cannot mark the apply as begun: nothing is written.
    {
        SQLite::Database db(dbPath, SQLite::OPEN_READWRITE);
        db.exec("CREATE TRIGGER refuse_decisions BEFORE UPDATE OF state ON proposals BEGIN SELECT RAISE(ABORT, "
                "'disk says no'); END");
    }
    auto d = service->approve(id, approver, {});
    EXPECT_EQ(d.status, 409) << d.body.dump();
    EXPECT_EQ(std::get<double>(manager->readTag("[DEFAULT]Valve")->value), 0.0);
    // One that takes the mark but not the outcome: written once, then never again, and the row stays
    // applying until a start settles it.
    {
        SQLite::Database db(dbPath, SQLite::OPEN_READWRITE);
        db.exec("DROP TRIGGER refuse_decisions");
        db.exec("CREATE TRIGGER refuse_outcomes BEFORE UPDATE OF state ON proposals WHEN NEW.state = 'approved' "
                "BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
    }
    d = service->approve(id, approver, {});
    ASSERT_EQ(d.status, 200) << d.body.dump();
    EXPECT_EQ(d.body["applied"], true);
    EXPECT_EQ(d.body["decisionRecorded"], false);
    const json written = d.body["result"];
    EXPECT_EQ(std::get<double>(manager->readTag("[DEFAULT]Valve")->value), 1.0);
    manager->writeTag("[DEFAULT]Valve", good(0.0));
    d = service->approve(id, approver, {});
    EXPECT_EQ(d.status, 409);
    EXPECT_EQ(d.body["error"], "ALREADY_APPLIED");
    EXPECT_EQ(std::get<double>(manager->readTag("[DEFAULT]Valve")->value), 0.0);
    EXPECT_EQ(store.get(id)->state, ProposalState::Applying);
    SQLite::Database(dbPath, SQLite::OPEN_READWRITE).exec("DROP TRIGGER refuse_outcomes");
    EXPECT_EQ(service->reconcileInterruptedApplies(), 1);
    const auto settled = store.get(id);
    EXPECT_EQ(settled->state, ProposalState::Approved);
    EXPECT_EQ(settled->result["newValue"], written["newValue"]);
    EXPECT_EQ(settled->result["settledAtStart"], true);
}

TEST(ProposalPathsTest, PathRulesAndNewFileChecks) {
    EXPECT_EQ(checkProposalPath("projects/Plant/screens/Overview.json"), std::nullopt);
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"projects/Plant\\a.json", "The path must use '/' separators and no drive letters."},
        {"projects/Plant//a.json", "The path has an empty, '.' or '..' segment."},
        {"projects/./a.json", "The path has an empty, '.' or '..' segment."},
        {"projects/Plant/", "The path has an empty, '.' or '..' segment."},
        {"project/Plant/a.json", "Only files under projects/ can be proposed."},
        {"projects/" + std::string(504, 'a'), "The path must be 1-512 characters."},
    };
    for (const auto& [path, message] : bad) EXPECT_EQ(checkProposalPath(path), message) << path;

    test::TempDir root;
    std::filesystem::create_directories(root / "projects/Plant/screens");
    std::ofstream(root / "projects/Plant/project.json") << "{}";
    std::ofstream(root / "projects/Plant/screens/Main.json") << "{}";
    std::filesystem::create_directories(root / "elsewhere/screens");
    std::ofstream(root / "elsewhere/project.json") << "{}";
    std::filesystem::create_directory_symlink(root / "elsewhere", root / "projects/Linked");
    struct Case {
        std::string path;
        std::string code;
    };
    const std::vector<Case> cases = {
        {"projects/Plant/screens/New.json", ""},
        {"projects/Plant/screens/.hidden.json", "BAD_ARGUMENT"},
        {"projects/Plant/styles/New.json", "BAD_ARGUMENT"},
        {"projects/Plant/projectScripts/helper.json", "BAD_ARGUMENT"},
        {"projects/Plant/New.json", "BAD_ARGUMENT"},
        {"projects/Ghost/screens/New.json", "NOT_FOUND"},
        {"projects/Linked/screens/New.json", "NOT_FOUND"},
        {"projects/Plant/screens/Main.json", "ALREADY_EXISTS"},
        {"projects/Plant/screens/MAIN.json", "ALREADY_EXISTS"},
    };
    for (const auto& c : cases) {
        const auto refused = checkNewFilePath(c.path, root.path());
        EXPECT_EQ(refused ? refused->first : "", c.code) << c.path << ": " << (refused ? refused->second : "");
    }
    // A link anywhere on the way, not only at the end, keeps a file out of reach.
    std::ofstream(root / "elsewhere/screens/Secret.json") << "{}";
    EXPECT_FALSE(readProjectFile(root.path(), "projects/Linked/screens/Secret.json").exists);
    EXPECT_TRUE(pathHasLink(root.path(), "projects/Linked/screens/Secret.json"));
    EXPECT_EQ(readProjectFile(root.path(), "projects/Plant/screens/Main.json").bytes, "{}");
    EXPECT_EQ(checkNewFilePath("projects/Plant/projectScripts/helper.json", root.path())->second,
              "A new file in projectScripts/ must end in .py.");
    EXPECT_EQ(auditText("a\nb\x7f" "c", 200), "a b c");
    EXPECT_EQ(clipUtf8("\xC3\xA9\xC3\xA9", 3), "\xC3\xA9");
}

}  // namespace
}  // namespace ostrel::ai
