#pragma once

#include <memory>
#include <string>

namespace drogon {
class HttpRequest;
}

namespace ostrel::api {

// Whether the request came in over HTTPS, directly or through the TLS relay.
bool requestIsOverTls(const std::shared_ptr<drogon::HttpRequest>& req);
// The client's IP address as text, also for requests the TLS relay passed on.
std::string clientAddress(const std::shared_ptr<drogon::HttpRequest>& req);

}  // namespace ostrel::api
