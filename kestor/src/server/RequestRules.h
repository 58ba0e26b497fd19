#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/TextCodecs.h"

namespace ostrel::api {

// Decisions the request pre-filter and the response-header step make, kept
// free of the web framework so they can be checked on their own.

// The longest request path served, raw. The framework matches routes with the standard
// library's regular expressions, which recurse once per character of the path: a path of a
// few ten thousand characters would overflow the stack of the thread that serves it.
inline constexpr std::size_t kMaxRequestPathBytes = 8192;

// A path with a backslash, a control byte or a ".." segment, in its raw form
// or once percent-decoded.
bool isRejectedRequestPath(std::string_view rawPath);
using platform::percentDecode;

// HTTPS-only switch and the bound HTTPS port, read on every request.
void setHttpsOnly(bool on);
bool httpsOnly();
void setBoundHttpsPort(std::uint16_t port);
std::uint16_t boundHttpsPort();

struct HttpsOnlyDecision {
    enum class Kind { None, Redirect, Refuse };
    Kind kind = Kind::None;
    std::string location;
    std::string message;
};

HttpsOnlyDecision decideHttpsOnly(bool httpsOnlyOn, bool overTls, bool peerIsLoopback, std::uint16_t httpsPort,
                                  std::string_view host, std::string_view path, std::string_view query);
std::string encodeRedirectPath(std::string_view path);
std::string encodeRedirectQuery(std::string_view query);
bool isLoopbackAddressText(std::string_view address);

bool isInsideWebRoot(const std::filesystem::path& root, const std::filesystem::path& candidate);

// What a folder under the web root with its own index page answers.
struct DirectoryIndex {
    enum class Kind { None, Redirect, File };
    Kind kind = Kind::None;
    std::string target;
};
DirectoryIndex resolveDirectoryIndex(const std::filesystem::path& webRoot, std::string_view requestPath);

// tileOrigins: scheme://host[:port] of the online map tile hosts, in order.
std::string buildContentSecurityPolicy(std::string_view host, const std::vector<std::string>& tileOrigins,
                                       bool googleMaps);
// The same text, kept per thread for the last few inputs it was built for: every reply carries it.
// The reference holds until the calling thread's next call.
const std::string& contentSecurityPolicyFor(std::string_view host, const std::vector<std::string>& tileOrigins,
                                            bool googleMaps);

}  // namespace ostrel::api
