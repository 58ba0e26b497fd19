#pragma once
// The AI editors' requests: their writes of agents and MCP tools go through the bridge, which
// takes the project revision each gives as this designer's own.
#include "ondira/AgentClient.h"
#include "ondira/WritesInFlight.h"

#include <QPointer>

#include <memory>

namespace ostrel::tessan {

class TessanBridge;

class GatewayMemberWrites final : public ondira::AgentApi
{
public:
    // Neither is owned; both must outlive this.
    GatewayMemberWrites(ondira::AgentApi *api, TessanBridge *bridge);

    void request(const QString &method, const QString &path, const QJsonObject &body,
                 std::function<void(ondira::AgentReply)> done) override;

    // A write the gateway keeps in the project: PUT or DELETE of an agent or a user tool.
    static bool writesProjectMember(const QString &method, const QString &path);
    // Those writes still on their way, and whatever else counts itself in (a form's save,
    // from its first read to its answer).
    const std::shared_ptr<ondira::WritesInFlight> &writesInFlight() const { return m_writes; }

private:
    ondira::AgentApi *m_api;
    QPointer<TessanBridge> m_bridge;
    std::shared_ptr<ondira::WritesInFlight> m_writes;
};

} // namespace ostrel::tessan
