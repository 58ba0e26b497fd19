/*
 * Turns the kind and state of a proposal into fixed words and builds its JSON form from them.
 * proposalStateName and parseProposalState must stay mirror images, so a new state needs a line in
 * both.
 */
#include "ai/proposals/ChangeProposal.h"

namespace ostrel::ai {

std::string proposalKindName(ProposalKind kind) {
    return kind == ProposalKind::ResourceChange ? "resourceChange" : "tagWrite";
}

std::string proposalStateName(ProposalState state) {
    switch (state) {
    case ProposalState::Approved: return "approved";
    case ProposalState::Rejected: return "rejected";
    case ProposalState::Expired: return "expired";
    case ProposalState::Failed: return "failed";
    case ProposalState::Applying: return "applying";
    // Pending shares the default branch, so a state without a case of its own would also be shown
    // as pending.
    default: return "pending";
    }
}

// Matches whole words in lower case only; "Pending" or an empty text gives nullopt, which a caller
// can tell apart from a real pending.
std::optional<ProposalState> parseProposalState(std::string_view text) {
    if (text == "pending") return ProposalState::Pending;
    if (text == "approved") return ProposalState::Approved;
    if (text == "rejected") return ProposalState::Rejected;
    if (text == "expired") return ProposalState::Expired;
    if (text == "failed") return ProposalState::Failed;
    if (text == "applying") return ProposalState::Applying;
    return std::nullopt;
}

nlohmann::json proposalToJson(const ChangeProposal& p) {
    // A result that is not an object, such as null, is sent as {}, so a reader can look up keys
    // without checking the type first.
    nlohmann::json j = {{"id", p.id},
                        {"kind", proposalKindName(p.kind)},
                        {"target", p.target},
                        {"newValue", p.newValue},
                        {"rationale", p.rationale},
                        {"proposer", p.proposer},
                        {"proposerRole", p.proposerRole},
                        {"surface", p.surface},
                        {"provider", p.provider},
                        {"model", p.model},
                        {"promptTokens", p.promptTokens},
                        {"completionTokens", p.completionTokens},
                        {"transcriptId", p.transcriptId},
                        {"created", p.created},
                        {"expires", p.expires},
                        {"state", proposalStateName(p.state)},
                        {"approver", p.approver},
                        {"approverRole", p.approverRole},
                        {"decided", p.decided},
                        {"reason", p.reason},
                        {"result", p.result.is_object() ? p.result : nlohmann::json::object()}};
    // A tag write leaves these three keys out altogether. For a file, newFile is derived and not
    // stored: an empty baseHash gives true.
    if (p.kind == ProposalKind::ResourceChange) {
        j["diff"] = p.diff;
        j["baseHash"] = p.baseHash;
        j["newFile"] = p.baseHash.empty();
    }
    return j;
}

}  // namespace ostrel::ai
