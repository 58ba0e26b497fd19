#pragma once
// Relays a camera's motion-JPEG, HLS or file media to a viewer as it
// arrives: one worker per fetch, at most kMaxMediaProxies at once and
// kMaxMediaProxiesPerUser for the user of one ticket, the body streamed
// through the front end's hand-off.

#include <functional>
#include <memory>
#include <string>

#include "video/CameraMedia.h"

namespace drogon {
class HttpResponse;
}

namespace ostrel::api {

inline constexpr int kMaxMediaProxies = 16;
inline constexpr int kMaxMediaProxiesPerUser = kMaxMediaProxies / 4;

using MediaCallback = std::function<void(const std::shared_ptr<drogon::HttpResponse>&)>;

// Admits and starts one proxy and returns at once; `offer` is the front
// end's stream offer of the request. Refusals are answered through `callback`.
void startProxy(video::ProxyJob job, std::string offer, MediaCallback callback);

// Proxies running now.
int mediaProxiesInFlight();

}  // namespace ostrel::api
