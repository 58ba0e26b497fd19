#pragma once
// One HTTP exchange of the outbound sender over libcurl, and URL parsing.
// Every address is checked against the policy when its socket would open.

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "outbound/OutboundPolicy.h"

namespace ostrel::api {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ParsedUrl {
    std::string url;
    std::string scheme;
    std::string host;
    std::string port;
    IpAddress address;
    bool isAddressLiteral = false;
};

struct PreparedRequest {
    std::string url;
    std::string method;
    HeaderList headers;
    std::string body;
    bool sendsBody = false;
};

struct TransferResult {
    int curlCode = 0;
    int status = 0;
    std::string redirectTarget;
    std::uint64_t bodyLimit = 0;
    std::string body;
    bool bodyTooLarge = false;
    HeaderList headers;
    std::uint64_t headerBytes = 0;
    bool headersTooLarge = false;
    const OutboundPolicy* policy = nullptr;
    bool allowedByHost = false;
    int refusedConnections = 0;
    std::string lastRefusal;
};

std::expected<ParsedUrl, std::string> parseOutboundUrl(const std::string& text);

// The check of one socket libcurl is about to open: `address` is a sockaddr
// of `length` bytes, `connection` false for any socket but a connection's.
// The refusal, or nothing when the policy lets it open.
std::optional<std::string> refusedSocketAddress(const OutboundPolicy& policy, bool allowedByHost, bool connection,
                                                int family, const void* address, std::size_t length);

// What ends a transfer early: the sender's own stop and, when given, its caller's.
struct StopFlags {
    const std::atomic<bool>* sender = nullptr;
    const std::atomic<bool>* caller = nullptr;
    bool raised() const { return (sender && sender->load()) || (caller && caller->load()); }
};

TransferResult performTransfer(const PreparedRequest& request, const OutboundPolicy& policy, bool allowedByHost,
                               long remainingMs, bool verifyTls, const StopFlags& stop);

// libcurl's text for a result code.
std::string curlResultText(int code);

// Once per process, before the first transfer.
void initCurlOnce();

// A PEM file of extra trust anchors for the server certificate check; empty: the system's.
void setOutboundTrustFile(std::string path);

}  // namespace ostrel::api
