#pragma once

#include <memory>
#include <string>

namespace drogon {
class HttpRequest;
}

namespace ostrel::api {

// Whether the request came in over HTTPS, directly or through the TLS relay.
bool requestIsOverTls(const std::shared_ptr<drogon::HttpRequest>& req);
// The client's IP address as text, also for requests the TLS relay passed on;
// kUnverifiedRelayAddress for a connection on the relay's port that the relay
// did not make.
std::string clientAddress(const std::shared_ptr<drogon::HttpRequest>& req);
// A connection on the relay's loopback port that the TLS front end did not make.
bool requestIsUnverifiedRelay(const std::shared_ptr<drogon::HttpRequest>& req);
// Remembers the client address with the request while the relay is surely
// still there, so later look-ups in the handler give the same answer.
void pinClientAddress(const std::shared_ptr<drogon::HttpRequest>& req);

}  // namespace ostrel::api
