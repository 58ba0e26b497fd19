/*
 * Passes requests on to the wrapped api, and counts writes of project members as in flight until
 * they are answered. With a bridge, such a write is handed over as a function that the bridge
 * calls to send it.
 */
#include "app/GatewayMemberWrites.h"

#include "bridge/TessanBridge.h"

#include <utility>

namespace ostrel::tessan {

GatewayMemberWrites::GatewayMemberWrites(ondira::AgentApi *api, TessanBridge *bridge)
    : m_api(api)
    , m_bridge(bridge)
    , m_writes(ondira::WritesInFlight::create())
{
}

bool GatewayMemberWrites::writesProjectMember(const QString &method, const QString &path)
{
    if (method != QLatin1String("PUT") && method != QLatin1String("DELETE"))
        return false;
    return path.startsWith(QLatin1String("/api/ai/agents/")) || path.startsWith(QLatin1String("/api/ai/tools/user/"));
}

void GatewayMemberWrites::request(const QString &method, const QString &path, const QJsonObject &body,
                                  std::function<void(ondira::AgentReply)> done)
{
    if (!m_api)
        return;
    if (!writesProjectMember(method, path)) {
        m_api->request(method, path, body, std::move(done));
        return;
    }
    // On its way until answered, also while it waits behind a project save.
    done = [write = m_writes->begin(), done = std::move(done)](ondira::AgentReply reply) {
        // begin() has already run when the lambda was built, so the write counts before it is
        // sent.
        const bool taken = reply.status >= 200 && reply.status <= 299;
        if (done)
            done(std::move(reply));
        // Ended after the caller's callback, so a write begun in that callback overlaps this one
        // and the count does not drop to none between them.
        write->end(taken);
    };
    if (!m_bridge) {
        m_api->request(method, path, body, std::move(done));
        return;
    }
    m_bridge->writeGatewayMember([api = m_api, method, path, body, done = std::move(done)](
                                     std::function<void(bool)> answered) {
        api->request(method, path, body, [done, answered](ondira::AgentReply reply) {
            // No answer is no refusal: the write may have landed.
            answered(reply.status == 0 || (reply.status >= 200 && reply.status <= 299));
            done(std::move(reply));
        });
    });
}

} // namespace ostrel::tessan
