#pragma once
// The proposals dock's decisions: an approval or a restore applies a change to a project file on
// the gateway, which gives the project a new revision. It goes through the bridge, which takes
// that revision as this designer's own when the change was to the agents and MCP tools alone.
#include "proposals/ProposalApi.h"

#include <QPointer>

namespace ostrel::tessan {

class TessanBridge;

class ProposalDecisionWrites final : public proposals::ProposalApi
{
public:
    // Neither is owned; both must outlive this.
    ProposalDecisionWrites(proposals::ProposalApi *api, TessanBridge *bridge);

    void list(const QString &state, std::function<void(bool, proposals::ListResult, QString)> done) override;
    void get(qint64 id, std::function<void(bool, proposals::Detail, QString)> done) override;
    void approve(qint64 id, bool dryRun, const QString &password, std::function<void(proposals::Reply)> done) override;
    void reject(qint64 id, const QString &reason, std::function<void(proposals::Reply)> done) override;
    void restore(qint64 id, bool dryRun, std::function<void(proposals::Reply)> done) override;
    void proposeOldValue(qint64 id, std::function<void(proposals::Reply)> done) override;

private:
    // Sends a decision that may change the project as a write of the bridge's.
    void throughBridge(std::function<void(std::function<void(proposals::Reply)>)> send,
                       std::function<void(proposals::Reply)> done);

    proposals::ProposalApi *m_api;
    QPointer<TessanBridge> m_bridge;
};

} // namespace ostrel::tessan
