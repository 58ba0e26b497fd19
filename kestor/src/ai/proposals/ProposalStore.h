#pragma once
// The proposals table of the AI database. Never throws: a database failure
// is logged and answered with an empty or neutral result, so a broken
// database switches proposals off without taking the assistant down.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/proposals/ChangeProposal.h"

namespace SQLite {
class Database;
}

namespace ostrel::ai {

class ProposalStore {
public:
    static constexpr unsigned kMaxRows = 500;

    // An empty path opens a private in-memory database.
    explicit ProposalStore(const std::filesystem::path& path);
    ~ProposalStore();
    ProposalStore(const ProposalStore&) = delete;
    ProposalStore& operator=(const ProposalStore&) = delete;

    std::string openError() const;

    std::int64_t insert(const ChangeProposal& proposal);
    void recordUsage(const std::vector<std::int64_t>& ids, const std::string& provider, const std::string& model,
                     std::uint64_t promptTokens, std::uint64_t completionTokens, std::int64_t transcriptId);
    std::int64_t count(const std::string& state);
    struct PendingCounts {
        std::int64_t total = 0, proposer = 0;
    };
    // Pending proposals in all and of one proposer, without reading a row.
    PendingCounts countPending(const std::string& proposer);
    // True only when the row was still in `from` (pending unless said) and is now decided.
    bool decide(std::int64_t id, ProposalState state, const ChangeProposal& decision,
                ProposalState from = ProposalState::Pending);
    // Pending to applying, with the approver and the apply's progress in `result`; true when it moved.
    bool beginApply(std::int64_t id, const ChangeProposal& decision);
    // The progress of an apply still applying; true when stored.
    bool setApplyProgress(std::int64_t id, const nlohmann::json& result);
    // Applying back to pending (nothing was changed), with its earlier result and a reason.
    bool abandonApply(std::int64_t id, const nlohmann::json& result, const std::string& reason);
    // Every row left applying, oldest first.
    std::vector<ChangeProposal> listApplying();
    std::optional<ChangeProposal> get(std::int64_t id);
    // Newest first; the limit is clamped to 1..500, beforeId 0 means no cursor. The rows
    // come in their list form: a text value cut to 201 characters, no diff.
    std::vector<ChangeProposal> list(const std::string& state, unsigned limit, std::int64_t beforeId);
    void mergeResult(std::int64_t id, const nlohmann::json& members);
    void setReason(std::int64_t id, const std::string& reason);
    // Pending rows whose expiry sorts strictly before `nowIso`, oldest first, at most 500, in the list form.
    std::vector<ChangeProposal> listExpired(const std::string& nowIso);
    std::int64_t purgeDecidedBefore(const std::string& cutoffIso);

private:
    mutable std::mutex mutex_;
    std::unique_ptr<SQLite::Database> db_;
    std::string openError_;
};

}  // namespace ostrel::ai
