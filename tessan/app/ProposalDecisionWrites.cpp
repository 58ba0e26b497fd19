/*
 * Passes proposal calls on to the wrapped api, and sends an approve or restore that is not a dry
 * run as a gateway write of the bridge. For those two, throughBridge wraps the request so that its
 * reply first tells the bridge whether the project may have changed and then reaches the caller.
 * With a null api nothing is sent and done is not called.
 */
#include "app/ProposalDecisionWrites.h"

#include "bridge/TessanBridge.h"

#include <utility>

namespace ostrel::tessan {

using proposals::Detail;
using proposals::ListResult;
using proposals::Reply;

ProposalDecisionWrites::ProposalDecisionWrites(proposals::ProposalApi *api, TessanBridge *bridge)
    : m_api(api)
    , m_bridge(bridge)
{
}

void ProposalDecisionWrites::list(const QString &state, std::function<void(bool, ListResult, QString)> done)
{
    if (m_api)
        m_api->list(state, std::move(done));
}

void ProposalDecisionWrites::get(qint64 id, std::function<void(bool, Detail, QString)> done)
{
    if (m_api)
        m_api->get(id, std::move(done));
}

void ProposalDecisionWrites::approve(qint64 id, bool dryRun, const QString &password, std::function<void(Reply)> done)
{
    if (!m_api)
        return;
    // A dry run changes nothing.
    if (dryRun) {
        m_api->approve(id, dryRun, password, std::move(done));
        return;
    }
    // The request captures the api pointer and not this object, so it depends only on the api
    // still being there when the bridge runs it.
    throughBridge([api = m_api, id, password](std::function<void(Reply)> answered) {
        api->approve(id, false, password, std::move(answered));
    }, std::move(done));
}

void ProposalDecisionWrites::reject(qint64 id, const QString &reason, std::function<void(Reply)> done)
{
    if (m_api)
        m_api->reject(id, reason, std::move(done));
}

void ProposalDecisionWrites::restore(qint64 id, bool dryRun, std::function<void(Reply)> done)
{
    if (!m_api)
        return;
    // A dry run is no write, so it skips the bridge, as in approve.
    if (dryRun) {
        m_api->restore(id, dryRun, std::move(done));
        return;
    }
    throughBridge([api = m_api, id](std::function<void(Reply)> answered) { api->restore(id, false, std::move(answered)); },
                  std::move(done));
}

void ProposalDecisionWrites::proposeOldValue(qint64 id, std::function<void(Reply)> done)
{
    // Files a new proposal: nothing changes until that one is approved.
    if (m_api)
        m_api->proposeOldValue(id, std::move(done));
}

void ProposalDecisionWrites::throughBridge(std::function<void(std::function<void(Reply)>)> send,
                                           std::function<void(Reply)> done)
{
    // The QPointer turns null once the bridge is destroyed; the decision is then sent directly.
    if (!m_bridge) {
        send(std::move(done));
        return;
    }
    m_bridge->writeGatewayMember([send = std::move(send), done = std::move(done)](std::function<void(bool)> answered) {
        send([done, answered](Reply reply) {
            // No answer is no refusal: the change may have been applied, unless it never went out.
            const bool unsent = reply.httpStatus == 0 && reply.error == Reply::kPlainHttpDeclined;
            // A 204 counts as applied and a 409 does not; status 0 counts as applied unless the
            // error says the request was declined before sending. The bridge is told before done
            // runs, and the reply must be read before it is moved into done.
            answered(!unsent && (reply.httpStatus == 0 || (reply.httpStatus >= 200 && reply.httpStatus <= 299)));
            if (done)
                done(std::move(reply));
        });
    }, true);
}

} // namespace ostrel::tessan
