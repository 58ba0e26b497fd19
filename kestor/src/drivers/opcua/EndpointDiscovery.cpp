/*
 * Asks an OPC UA server for its endpoint descriptions without blocking for the whole time-out.
 * discoverEndpoints starts an asynchronous connect, waits in short slices until the secure channel
 * is open, then sends one request. Its reply reaches onEndpoints through the Answer passed as user
 * data, and setting done there ends the loop.
 */
#include "drivers/opcua/EndpointDiscovery.h"

#include <algorithm>
#include <chrono>

#include <open62541/client.h>

#include "opcua/UaClient.h"

namespace ostrel::drivers {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kSliceMs = 50;

struct Answer {
    bool done = false;
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    EndpointList endpoints;
};

void onEndpoints(UA_Client*, void* userdata, UA_UInt32, void* response) {
    auto& answer = *static_cast<Answer*>(userdata);
    // Set before the response is looked at, so that the failure exits below end the waiting loop
    // too.
    answer.done = true;
    auto* r = static_cast<UA_GetEndpointsResponse*>(response);
    if (!r) {
        answer.status = UA_STATUSCODE_BADUNEXPECTEDERROR;
        return;
    }
    answer.status = r->responseHeader.serviceResult;
    if (answer.status != UA_STATUSCODE_GOOD) return;
    answer.endpoints.reserve(r->endpointsSize);
    for (size_t i = 0; i < r->endpointsSize; ++i)
        answer.endpoints.push_back(EndpointList::value_type::adopt(r->endpoints[i]));
}

}  // namespace

std::optional<EndpointList> discoverEndpoints(opcua::UaClientConfig& config, const std::string& url,
                                              std::int32_t timeoutMs, const std::function<bool()>& stopped) {
    const std::string what = "get endpoints from " + url;
    // A zero or negative time-out counts as 1 ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 1));
    // Made before the probe, so it outlives it: the client's destruction may still answer the
    // request in flight.
    Answer answer;
    opcua::UaClient probe(config);
    UA_Client* client = probe.raw();
    opcua::throwIfBad(UA_Client_connectSecureChannelAsync(client, url.c_str()), what);
    bool asked = false;
    while (!answer.done) {
        // An empty `stopped` means no stop is ever requested. A stop is looked at before the
        // deadline, so it wins when both have come.
        if (stopped && stopped()) return std::nullopt;
        // Rounded up, so 0.4 ms left still counts as 1 and only a deadline really reached gives 0
        // or less.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) opcua::throwIfBad(UA_STATUSCODE_BADTIMEOUT, what);
        UA_SecureChannelState channel;
        UA_SessionState session;
        UA_StatusCode connectStatus = UA_STATUSCODE_GOOD;
        UA_Client_getState(client, &channel, &session, &connectStatus);
        opcua::throwIfBad(connectStatus, what);
        if (!asked && channel == UA_SECURECHANNELSTATE_OPEN) {
            UA_GetEndpointsRequest request;
            UA_GetEndpointsRequest_init(&request);
            request.requestHeader.timeoutHint = static_cast<UA_UInt32>(std::max(timeoutMs, 1));
            // UA_STRING only wraps the pointer, so the request borrows url's characters and must
            // not be cleared.
            request.endpointUrl = UA_STRING(const_cast<char*>(url.c_str()));
            opcua::throwIfBad(__UA_Client_AsyncService(client, &request, &UA_TYPES[UA_TYPES_GETENDPOINTSREQUEST],
                                                       onEndpoints, &UA_TYPES[UA_TYPES_GETENDPOINTSRESPONSE], &answer,
                                                       nullptr),
                              what);
            asked = true;
            continue;
        }
        // With 300 ms left this waits at most 50, with 20 left at most 20.
        opcua::throwIfBad(UA_Client_run_iterate(client, static_cast<UA_UInt32>(std::min(left, kSliceMs))), what);
    }
    opcua::throwIfBad(answer.status, what);
    // A member of a local is not moved implicitly; without std::move the list would be copied.
    return std::move(answer.endpoints);
}

}  // namespace ostrel::drivers
