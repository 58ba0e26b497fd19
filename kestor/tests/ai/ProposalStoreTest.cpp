// The proposals table: one decision per proposal, bounded listings, and rows
// that read back sensibly whatever the file holds.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "ai/proposals/ProposalStore.h"
#include "support/Process.h"

namespace ostrel::ai {
namespace {

using nlohmann::json;

ChangeProposal tagProposal(const std::string& expires = "2030-01-01T00:00:00Z") {
    ChangeProposal p;
    p.target = "[default]Pump/Speed";
    p.newValue = 42;
    p.proposer = "alice";
    p.created = "2026-01-01T00:00:00Z";
    p.expires = expires;
    return p;
}

TEST(ProposalStoreTest, DecidesOnceAndListsWithinItsBounds) {
    ProposalStore store("");
    ASSERT_EQ(store.openError(), "");
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(store.insert(tagProposal()));
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3}));

    ChangeProposal decision;
    decision.approver = "bob";
    decision.decided = "2026-01-01T00:01:00Z";
    decision.result = {{"oldValue", "1"}};
    EXPECT_TRUE(store.decide(2, ProposalState::Approved, decision));
    decision.approver = "carol";
    EXPECT_FALSE(store.decide(2, ProposalState::Rejected, decision));
    EXPECT_FALSE(store.decide(99, ProposalState::Rejected, decision));
    const auto row = store.get(2);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, ProposalState::Approved);
    EXPECT_EQ(row->approver, "bob");
    EXPECT_EQ(row->result, (json{{"oldValue", "1"}}));

    EXPECT_EQ(store.list("", 0, 0).size(), 1u);
    EXPECT_EQ(store.list("", 10000, 0).size(), 3u);
    EXPECT_EQ(store.list("pending", 10, 0).size(), 2u);
    const auto older = store.list("", 10, 3);
    ASSERT_EQ(older.size(), 2u);
    EXPECT_EQ(older[0].id, 2);
    EXPECT_EQ(store.count("pending"), 2);
    EXPECT_EQ(store.count(""), 3);
    EXPECT_EQ(store.countPending("alice").total, 2);
    EXPECT_EQ(store.countPending("alice").proposer, 2);
    EXPECT_EQ(store.countPending("bob").proposer, 0);

    // Lists never load a file's text: a long text value comes cut, with no diff; the row itself keeps both.
    ChangeProposal file = tagProposal();
    file.kind = ProposalKind::ResourceChange;
    file.target = "projects/Plant/screens/Main.json";
    file.newValue = std::string(1 << 20, 'a') + "\u00e9";
    file.diff = std::string(1 << 20, 'd');
    const auto fileId = store.insert(file);
    const auto listed = store.list("", 1, 0);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, fileId);
    EXPECT_EQ(listed[0].newValue, std::string(201, 'a'));
    EXPECT_TRUE(listed[0].diff.empty());
    EXPECT_EQ(store.get(fileId)->newValue, file.newValue);
    EXPECT_EQ(store.get(fileId)->diff, file.diff);

    store.mergeResult(2, {{"restoredBy", "dave"}});
    store.mergeResult(2, {{"oldValue", "2"}});
    store.mergeResult(77, {{"x", 1}});
    EXPECT_EQ(store.get(2)->result, (json{{"oldValue", "2"}, {"restoredBy", "dave"}}));

    store.setReason(2, "ignored once decided");
    store.setReason(1, "waiting for a person");
    EXPECT_EQ(store.get(2)->reason, "");
    EXPECT_EQ(store.get(1)->reason, "waiting for a person");
}

// What a tool or a model hands over need not be UTF-8: the proposal is filed all the same, each bad
// byte read back as the replacement character.
TEST(ProposalStoreTest, TextThatIsNotUtf8IsFiledWithItsBadBytesReplaced) {
    ProposalStore store("");
    ChangeProposal p = tagProposal();
    p.newValue = "v\xff";
    p.result = {{"note", "ok \xc3"}, {"detail", {{"raw", "\xfe\xff"}}}};
    const auto id = store.insert(p);
    ASSERT_GT(id, 0) << "the proposal was not filed";
    const auto row = store.get(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->newValue, "v\xef\xbf\xbd");
    EXPECT_EQ(row->result, (json{{"note", "ok \xef\xbf\xbd"}, {"detail", {{"raw", "\xef\xbf\xbd\xef\xbf\xbd"}}}}));
}

TEST(ProposalStoreTest, ExpiryScanIsStrictAndPurgeSparesPending) {
    ProposalStore store("");
    store.insert(tagProposal("2026-01-01T00:10:00Z"));
    store.insert(tagProposal("2026-01-01T00:09:59Z"));
    const auto due = store.listExpired("2026-01-01T00:10:00Z");
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].id, 2);

    ChangeProposal decision;
    decision.decided = "2026-01-01T00:00:00Z";
    EXPECT_TRUE(store.decide(2, ProposalState::Rejected, decision));
    EXPECT_EQ(store.purgeDecidedBefore("2026-01-02T00:00:00Z"), 1);
    EXPECT_EQ(store.count(""), 1);
}

TEST(ProposalStoreTest, StrangeRowsReadBackAsNeutralValues) {
    test::TempDir dir;
    const std::string path = dir / "nested/ostrel_ai.db";
    {
        ProposalStore store(path);
        ASSERT_EQ(store.openError(), "");
        store.insert(tagProposal());
    }
    {
        SQLite::Database db(path, SQLite::OPEN_READWRITE);
        db.exec("UPDATE proposals SET state = 'odd', kind = 'other', result = '[1,2]', new_value = 'not json'");
        // A row decided by hand while still pending is never purged.
        db.exec("INSERT INTO proposals (kind, target, new_value, proposer, created, expires, decided) VALUES "
                "('tagWrite', 't', '1', 'p', 'c', 'e', '2000-01-01T00:00:00Z')");
    }
    ProposalStore store(path);
    const auto row = store.get(1);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, ProposalState::Failed);
    EXPECT_EQ(row->kind, ProposalKind::TagWrite);
    EXPECT_EQ(row->result, json::object());
    EXPECT_TRUE(row->newValue.is_null());
    EXPECT_EQ(store.purgeDecidedBefore("2030-01-01T00:00:00Z"), 0);
    EXPECT_TRUE(store.get(2));
}

TEST(ProposalStoreTest, AStoreThatCannotOpenAnswersNeutrally) {
    test::TempDir dir;
    ProposalStore store(dir.path());  // a folder is no database
    EXPECT_NE(store.openError(), "");
    EXPECT_EQ(store.insert(tagProposal()), 0);
    EXPECT_TRUE(store.list("", 10, 0).empty());
    EXPECT_FALSE(store.decide(1, ProposalState::Rejected, tagProposal()));
    EXPECT_FALSE(store.get(1));
}

TEST(ProposalStoreTest, JsonFormShowsFileMembersOnlyForFileChanges) {
    ChangeProposal tag = tagProposal();
    const json t = proposalToJson(tag);
    EXPECT_FALSE(t.contains("diff") || t.contains("baseHash") || t.contains("newFile"));
    ChangeProposal file;
    file.kind = ProposalKind::ResourceChange;
    file.newValue = "{}";
    const json f = proposalToJson(file);
    EXPECT_EQ(f["newFile"], true);
    EXPECT_EQ(f["kind"], "resourceChange");
    EXPECT_EQ(parseProposalState("Pending"), std::nullopt);
    EXPECT_EQ(proposalStateName(static_cast<ProposalState>(42)), "pending");
}

}  // namespace
}  // namespace ostrel::ai
