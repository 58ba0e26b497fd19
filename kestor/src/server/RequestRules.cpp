/*
 * Decides, from plain strings and paths, what may happen to a request before it is routed: whether
 * its path is acceptable, whether it must move to HTTPS, and which folder index answers it. It
 * also builds the Content-Security-Policy text that replies carry. The functions return decisions
 * and leave sending to the caller. Shared state is small: two atomics for the HTTPS switch and
 * port, and a policy cache that each thread keeps for itself.
 */
#include "server/RequestRules.h"

#include <arpa/inet.h>

#include <atomic>
#include <format>
#include <set>

namespace ostrel::api {

namespace {

std::atomic<bool> g_httpsOnly{false};
// 0 stands for no bound HTTPS listener and makes decideHttpsOnly let requests through.
std::atomic<std::uint16_t> g_boundHttpsPort{0};

bool rawPathFails(std::string_view path) {
    for (unsigned char c : path) {
        if (c == '\\' || c < 0x20 || c == 0x7F) return true;
    }
    std::size_t start = 0;
    // "<=" also looks at the empty segment after a trailing slash; start is then size + 1 and the
    // loop ends. Only a whole ".." segment fails: "/a/../b" does, "/a/..b" does not.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

void appendEscaped(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

bool isAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Callers put the host into a header, so spaces, quotes, semicolons and slashes must not get
// through. `extra` lists further characters that one caller accepts.
bool plainHostText(std::string_view host, std::string_view extra) {
    if (host.empty() || host.size() > 255) return false;
    for (unsigned char c : host) {
        if (!isAlnum(c) && c != '-' && c != '.' && c != ':' && extra.find(static_cast<char>(c)) == std::string_view::npos)
            return false;
    }
    return true;
}

}  // namespace

bool isRejectedRequestPath(std::string_view rawPath) {
    if (rawPathFails(rawPath)) return true;
    // Encoded dots and backslashes would become traversal once something
    // downstream decodes the path.
    if (rawPath.find('%') == std::string_view::npos) return false;
    return rawPathFails(percentDecode(rawPath));
}

void setHttpsOnly(bool on) { g_httpsOnly.store(on); }
bool httpsOnly() { return g_httpsOnly.load(); }
void setBoundHttpsPort(std::uint16_t port) { g_boundHttpsPort.store(port); }
std::uint16_t boundHttpsPort() { return g_boundHttpsPort.load(); }

std::string encodeRedirectPath(std::string_view path) {
    std::string out;
    // Takes a decoded path: '%' itself becomes "%25". The byte is unsigned so that 0xC3 indexes
    // the digits 12 and 3, giving "%C3".
    for (unsigned char c : path) {
        if (isAlnum(c) || c == '-' || c == '.' || c == '/' || c == '_' || c == '~') out += static_cast<char>(c);
        else appendEscaped(out, c);
    }
    return out;
}

std::string encodeRedirectQuery(std::string_view query) {
    std::string out;
    for (unsigned char c : query) {
        // '%' is kept, so a query that is already encoded is not encoded twice; '#' would start a
        // fragment and is escaped.
        if (c >= 0x21 && c <= 0x7E && c != '#') out += static_cast<char>(c);
        else appendEscaped(out, c);
    }
    return out;
}

bool isLoopbackAddressText(std::string_view address) {
    std::string text(address);
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
        if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
    }
    return false;
}

HttpsOnlyDecision decideHttpsOnly(bool httpsOnlyOn, bool overTls, bool peerIsLoopback, std::uint16_t httpsPort,
                                  std::string_view host, std::string_view path, std::string_view query) {
    using Kind = HttpsOnlyDecision::Kind;
    // The default decision is None: the request goes on. With no HTTPS port there is nowhere to
    // send it.
    if (!httpsOnlyOn || overTls || peerIsLoopback || httpsPort == 0) return {};
    if (path == "/health" || path.starts_with("/health/")) return {};
    const std::string refusal = std::format("This gateway accepts HTTPS only. Use https on port {}.", httpsPort);
    // These callers get the refusal text, not a redirect. "/apiary" does not match and is treated
    // as a page.
    if (path == "/api" || path.starts_with("/api/") || path == "/ws" || path.starts_with("/ws/"))
        return {Kind::Refuse, {}, refusal};
    if (!plainHostText(host, "[]_")) return {Kind::Refuse, {}, refusal};
    std::string_view hostPart;
    // The port the client used is dropped: "[fe80::1]:8080" keeps "[fe80::1]" and "plant:8080"
    // keeps "plant". front() is valid because plainHostText refuses an empty host.
    if (host.front() == '[') {
        const auto close = host.find(']');
        hostPart = close == std::string_view::npos ? host : host.substr(0, close + 1);
    } else {
        hostPart = host.substr(0, host.find(':'));
    }
    std::string location = std::format("https://{}:{}{}", hostPart, httpsPort, encodeRedirectPath(path));
    if (!query.empty()) location += "?" + encodeRedirectQuery(query);
    return {Kind::Redirect, std::move(location), {}};
}

bool isInsideWebRoot(const std::filesystem::path& root, const std::filesystem::path& candidate) {
    if (root.empty()) return false;
    std::error_code ec;
    // Symbolic links are resolved first, so a link under the root that points elsewhere counts as
    // outside. The candidate need not exist.
    const auto r = std::filesystem::weakly_canonical(root, ec);
    if (ec) return false;
    const auto c = std::filesystem::weakly_canonical(candidate, ec);
    if (ec || c.empty()) return false;
    auto ci = c.begin();
    // Compared by path component, so "/srv/web2" is not inside "/srv/web" as a plain prefix test
    // would say. The root itself counts as inside.
    for (auto ri = r.begin(); ri != r.end(); ++ri, ++ci) {
        if (ri->empty() && std::next(ri) == r.end()) break;  // trailing separator of the root
        if (ci == c.end() || *ri != *ci) return false;
    }
    return true;
}

DirectoryIndex resolveDirectoryIndex(const std::filesystem::path& webRoot, std::string_view requestPath) {
    namespace fs = std::filesystem;
    if (requestPath.size() < 2 || requestPath.front() != '/') return {};
    // Repeated leading slashes name the same folder; kept, they would turn
    // the redirect into a scheme-relative "//host/..." address.
    const auto first = requestPath.find_first_not_of('/');
    if (first == std::string_view::npos) return {};
    std::string rel(requestPath.substr(first));
    bool trailingSlash = false;
    if (!rel.empty() && rel.back() == '/') {
        rel.pop_back();
        trailingSlash = true;
    }
    if (rel.empty()) return {};
    for (const auto& part : fs::path(rel)) {
        if (part == "..") return {};
    }
    std::error_code ec;
    const fs::path folder = webRoot / rel;
    const auto folderStatus = fs::symlink_status(folder, ec);
    if (ec || !fs::is_directory(folderStatus)) return {};
    const fs::path index = folder / "index.html";
    // symlink_status does not follow the last link, so an index.html that is a link is not served
    // this way.
    const auto indexStatus = fs::symlink_status(index, ec);
    if (ec || !fs::is_regular_file(indexStatus)) return {};
    if (!isInsideWebRoot(webRoot, index)) return {};
    // With an index page in docs, "/docs/" gives the file and "/docs" a redirect to "/docs/", so
    // the page's relative links resolve inside the folder.
    if (trailingSlash) return {DirectoryIndex::Kind::File, fs::weakly_canonical(index, ec).string()};
    return {DirectoryIndex::Kind::Redirect, "/" + rel + "/"};
}

std::string buildContentSecurityPolicy(std::string_view host, const std::vector<std::string>& tileOrigins,
                                       bool googleMaps) {
    // A host that is not plain, a bracketed IPv6 address among them, is left out of the policy.
    const std::string ws = plainHostText(host, "") ? std::format(" ws://{0} wss://{0}", host) : std::string();
    std::string tiles;
    std::set<std::string> seen;
    for (const auto& origin : tileOrigins) {
        // Skips repeats and keeps the first occurrence's place in the order.
        if (origin.empty() || !seen.insert(origin).second) continue;
        tiles += " " + origin;
    }
    std::string g1, g2, g3, g4, g5;
    if (googleMaps) {
        g1 = " https://maps.googleapis.com https://maps.gstatic.com";
        g2 = " 'unsafe-inline' https://fonts.googleapis.com";
        g3 = " https://fonts.gstatic.com";
        g4 = " https://*.googleapis.com https://*.gstatic.com https://*.googleusercontent.com";
        g5 = " https://maps.googleapis.com";
    }
    return "default-src 'none'; script-src 'self'" + g1 + "; style-src 'self'" + g2 +
           "; style-src-attr 'unsafe-inline'; font-src 'self' data:" + g3 + "; img-src 'self' data: blob:" + tiles +
           g4 +
           "; media-src 'self'; object-src 'self' blob:; frame-src 'self' blob:; worker-src 'self' blob:; "
           "child-src 'self' blob:; connect-src 'self'" +
           ws + g5 + "; manifest-src 'self'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'";
}

const std::string& contentSecurityPolicyFor(std::string_view host, const std::vector<std::string>& tileOrigins,
                                            bool googleMaps) {
    struct Entry {
        std::string host;
        std::vector<std::string> tileOrigins;
        bool googleMaps = false;
        std::string text;
    };
    // A few hosts per thread (names and addresses of one gateway); longer hosts than a name can be are built each time.
    constexpr std::size_t kEntries = 8;
    constexpr std::size_t kLongestKeptHost = 255;
    // One cache per thread, so no lock is needed.
    thread_local std::vector<Entry> entries;
    thread_local std::size_t replaced = 0;
    thread_local std::string unkept;
    for (const Entry& e : entries)
        if (e.googleMaps == googleMaps && e.host == host && e.tileOrigins == tileOrigins) return e.text;
    std::string text = buildContentSecurityPolicy(host, tileOrigins, googleMaps);
    // An overlong host uses a buffer of its own and pushes no kept entry out.
    if (host.size() > kLongestKeptHost) return unkept = std::move(text);
    Entry fresh{std::string(host), tileOrigins, googleMaps, std::move(text)};
    if (entries.size() < kEntries) return entries.emplace_back(std::move(fresh)).text;
    // Once eight are kept, the oldest slot is overwritten in turn: the ninth distinct input takes
    // slot 0, the tenth slot 1. This is why a returned reference ends with the next call.
    Entry& slot = entries[replaced++ % kEntries];
    slot = std::move(fresh);
    return slot.text;
}

}  // namespace ostrel::api
