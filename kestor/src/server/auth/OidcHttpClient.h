#pragma once
// Outbound requests of single sign-on, made and waited for by the calling
// thread (never a web server event loop: the controller runs them on a lane).

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::api {

struct SplitUrl {
    std::string server;  // scheme, host and optional port
    std::string path;    // from the first "/" after the authority, query included
};

// Only "http://" and "https://" (case as written) are accepted.
std::optional<SplitUrl> splitUrl(std::string_view url);

enum class OidcHttpMethod { Get, Post };

struct OidcHttpAnswer {
    bool sent = false;  // a response arrived
    int status = 0;
    std::string body;
};

// One request with a 10-second deadline for the whole exchange, an answer of
// at most 1 MiB, certificate validation on and TLS before 1.2 refused; a
// non-empty caFile names the CA certificates the provider's one is checked
// against. POST bodies are sent as a
// form. An answer cut off by a bound counts as no answer.
OidcHttpAnswer sendViaDedicatedLoop(const std::string& url, OidcHttpMethod method, const std::string& body,
                                    const std::string& caFile);

// Set at the gateway's stop: a request in flight ends within about a second, not at its
// deadline, and none starts until it is cleared.
void setSsoRequestsStopped(bool stopped);

// The body of a 200 answer; anything else is logged and gives nothing.
std::optional<std::string> httpGetHook(const std::string& url, const std::string& caFile);
std::optional<std::string> httpPostHook(const std::string& url, const std::string& body, const std::string& caFile);

}  // namespace ostrel::api
