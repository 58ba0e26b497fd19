/*
 * Runs the gateway's web server from start-up to stop. start() configures the framework, opens the
 * public ports through relaying front ends, and blocks in the event loop, while another thread
 * waits in waitUntilStarted. A request passes from a front end to a loopback listener, through
 * preFilter to its route, and its reply through applySecurityHeaders. activate() later connects
 * controllers and status sources to the running services, behind a gate that answers for them
 * until it opens. stop() ends workers and accepting before it asks the loop to quit, and
 * finishStop() then ends the front ends.
 */
#include "server/RestServer.h"
#include "server/reports/ReportControllers.h"
#include "server/cameras/CameraController.h"
#include "server/maps/MapController.h"
#include "workspaces/Workspaces.h"

#include "historian/DatabaseConnectionRegistry.h"
#include "historian/Historian.h"
#include "scripting/ScriptApi.h"
#include "scripting/ScriptEngine.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <format>
#include <fstream>
#include <mutex>
#include <random>

#include <sys/resource.h>
#include <unistd.h>

#include <drogon/drogon.h>
#include <trantor/net/Channel.h>
#include <json/json.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "admin/Favicon.h"
#include "core/KestorServices.h"
#include "core/TagManager.h"
#include "drivers/DeviceConnectionManager.h"
#include "maps/MapConfig.h"
#include "server/BlockingWork.h"
#include "core/TagConfigDocument.h"
#include "historian/Historian.h"
#include "config/ConfigDocument.h"
#include "config/ProjectConfig.h"
#include "security/ISecretStore.h"
#include "platform/LogText.h"
#include "platform/LoopbackPortReservation.h"
#include "platform/PortProbe.h"
#include "server/AllowedMethods.h"
#include "server/ClientConnection.h"
#include "server/ControllerConfig.h"
#include "server/ControllerRegistry.h"
#include "server/system/GatewayStatus.h"
#include "server/JsonReply.h"
#include "server/auth/OidcHttpClient.h"
#include "server/auth/OidcController.h"
#include "server/auth/OidcService.h"
#include "server/RequestRules.h"
#include "server/StartupGate.h"
#include "tls/TlsCertificate.h"
#include "tls/TlsFrontEnd.h"
#include "server/ws/WsFrameGuard.h"
#include "server/config/ConfigController.h"
#include "websocket/ClientJson.h"
#include "server/tags/TagController.h"
#include "core/TagPolicyApplier.h"

namespace ostrel::api {

namespace {

namespace fs = std::filesystem;

// The web server's IO loops as hosts of the plain front end's loops.
class IoLoopHost : public tls::ILoopHost {
public:
    std::size_t loopCount() const override { return drogon::app().getThreadNum(); }
    void watch(std::size_t loop, int fd, std::function<void()> ready) override {
        trantor::EventLoop* l = drogon::app().getIOLoop(loop);
        // The descriptor belongs to this host from the call on, so a loop that it cannot serve
        // closes it here; otherwise it would leak.
        if (!l || loop >= kMaxLoops) {
            ::close(fd);
            return;
        }
        // A channel may be touched only on its own loop's thread. runInLoop runs at once when
        // already there and queues otherwise, so `this` must outlive the loops; listenAndRun keeps
        // its hosts in statics.
        l->runInLoop([this, l, loop, fd, ready = std::move(ready)] {
            Watch& w = watches_[loop];
            w.fd = fd;
            w.channel = std::make_unique<trantor::Channel>(l, fd);
            w.channel->setReadCallback(ready);
            w.channel->enableReading();
        });
    }
    void unwatch(std::size_t loop) override {
        trantor::EventLoop* l = drogon::app().getIOLoop(loop);
        if (!l || loop >= kMaxLoops) return;
        l->runInLoop([this, l, loop] {
            Watch& w = watches_[loop];
            // Never watched, or unwatched already: nothing to close.
            if (!w.channel) return;
            // The channel stops listening and leaves the poller before it is destroyed. The
            // descriptor is closed last, so its number cannot be reused while the poller still
            // knows it.
            w.channel->disableAll();
            w.channel->remove();
            w.channel.reset();
            ::close(w.fd);
        });
    }

private:
    // Size of the fixed array and the bound both methods check; listenAndRun asks for four loops.
    static constexpr std::size_t kMaxLoops = 64;
    struct Watch {  // touched only on its loop's thread
        int fd = -1;
        std::unique_ptr<trantor::Channel> channel;
    };
    std::array<Watch, kMaxLoops> watches_;
};

// The IO loop this code runs on, by its index; the count when none.
std::size_t currentIoLoop() {
    // Null on a thread that runs no loop. Callers get an index below the loop count, or the count
    // itself, which is no valid index.
    auto* current = trantor::EventLoop::getEventLoopOfCurrentThread();
    const std::size_t n = drogon::app().getThreadNum();
    for (std::size_t i = 0; i < n; ++i) {
        if (drogon::app().getIOLoop(i) == current) return i;
    }
    return n;
}

// The plain front end runs on the IO loops unless told to keep threads of its
// own (to compare the two).
bool plainRelayOnIoLoops() {
    const char* v = std::getenv("OSTREL_PLAIN_RELAY_THREADS");
    // Only the exact value "1" gives this front end its own threads; an unset variable or other
    // text leaves it on the IO loops.
    return !(v && std::string_view(v) == "1");
}

// The HTTPS front end keeps threads of its own unless told to run on the IO
// loops (to compare the two): there its handshakes share the loops with the
// web server's own work.
bool tlsRelayOnIoLoops() {
    const char* v = std::getenv("OSTREL_TLS_RELAY_THREADS");
    // The reverse default: only the exact value "0" moves the HTTPS front end onto the IO loops.
    return v && std::string_view(v) == "0";
}

using drogon::HttpRequestPtr;
using drogon::HttpResponse;
using drogon::HttpResponsePtr;

// 20 MiB, 20,971,520 bytes.
constexpr std::size_t kDefaultBodyLimit = 20ull * 1024 * 1024;
constexpr std::size_t kMaxWebSocketMessageBytes = 64 * 1024;

nlohmann::json loadProjectDocument(const std::string& path) {
    return config::loadConfigDocument(path);
}

void saveProjectDocument(const std::string& path, const nlohmann::json& doc) {
    config::saveConfigDocument(path, doc);
}

HttpResponsePtr textResponse(drogon::HttpStatusCode status, const std::string& contentType, std::string body) {
    auto resp = HttpResponse::newHttpResponse();
    resp->setStatusCode(status);
    resp->setContentTypeString(contentType);
    resp->setBody(std::move(body));
    return resp;
}

// Null means that the request may go on; otherwise the result is the reply to send.
HttpResponsePtr httpsOnlyResponse(const HttpRequestPtr& req, const std::string& peer) {
    const auto decision = decideHttpsOnly(httpsOnly(), requestIsOverTls(req), isLoopbackAddressText(peer),
                                          boundHttpsPort(), req->getHeader("host"), req->path(), req->query());
    switch (decision.kind) {
    case HttpsOnlyDecision::Kind::Redirect: {
        auto resp = HttpResponse::newHttpResponse();
        // 308 makes the client repeat the same method and body at the new address. It is cacheable
        // by default, so without no-store a browser could keep redirecting after the switch is
        // turned off.
        resp->setStatusCode(drogon::k308PermanentRedirect);
        resp->addHeader("Location", decision.location);
        resp->addHeader("Cache-Control", "no-store");
        return resp;
    }
    case HttpsOnlyDecision::Kind::Refuse:
        return textResponse(drogon::k403Forbidden, "application/json",
                            nlohmann::json{{"error", decision.message}}.dump());
    case HttpsOnlyDecision::Kind::None:
        break;
    }
    return nullptr;
}

struct PreFilterContext {
    fs::path webRoot;
    fs::path indexPage;
};

// Calls exactly one of `answer` and `pass` on each way through. The order matters: the relay
// check, length and path tests come first, then the HTTPS-only rule, then the startup gate, and
// only then files and pages.
void preFilter(const PreFilterContext& ctx, const HttpRequestPtr& req, drogon::AdviceCallback&& answer,
               drogon::AdviceChainCallback&& pass) {
    // The relay's loopback port serves the TLS front end alone.
    if (requestIsUnverifiedRelay(req)) {
        spdlog::warn("[RestServer] Refused a request on the HTTPS relay's loopback port from a local process that "
                     "is not the relay.");
        answer(textResponse(drogon::k403Forbidden, "text/plain", "Forbidden"));
        return;
    }
    // Must run before clientAddress(req) is read for the HTTPS-only decision below.
    pinClientAddress(req);
    const std::string& path = req->path();
    // Both forms are measured because their lengths differ: "%41" is three bytes raw and one byte
    // decoded.
    if (req->getOriginalPath().size() > kMaxRequestPathBytes || path.size() > kMaxRequestPathBytes) {
        answer(textResponse(drogon::k414RequestURITooLarge, "text/plain", "URI Too Long"));
        return;
    }
    // The path as sent and the framework's form are both tested, and the log shows the one that
    // was sent.
    if (isRejectedRequestPath(req->getOriginalPath()) || isRejectedRequestPath(path)) {
        spdlog::warn("[RestServer] Rejected path traversal in request: '{}'",
                     platform::sanitizedForLog(req->getOriginalPath()));
        answer(textResponse(drogon::k400BadRequest, "text/plain", "Bad Request"));
        return;
    }
    // Decided ahead of the gate, so a plain HTTP request is redirected or refused during start-up
    // too.
    if (auto resp = httpsOnlyResponse(req, clientAddress(req))) {
        answer(resp);
        return;
    }
    const bool open = isStartupGateOpen();
    const auto method = req->method();
    switch (classifyRequestPath(path)) {
    // Answered here whether the gate is open or not: the status code tells the two apart, 200 or
    // 503. no-store keeps a polling page from seeing an old answer.
    case GatePathClass::StartupStatus: {
        auto resp = textResponse(open ? drogon::k200OK : drogon::k503ServiceUnavailable, "application/json",
                                 startupStatusJson());
        resp->addHeader("Cache-Control", "no-store");
        answer(resp);
        return;
    }
    // Health checks reach their route even while the gate is closed.
    case GatePathClass::Health:
        pass();
        return;
    case GatePathClass::Api:
    case GatePathClass::Page:
        break;
    }
    const bool page = classifyRequestPath(path) == GatePathClass::Page;
    const bool getOrHead = method == drogon::Get || method == drogon::Head;
    if (!open) {
        // A browser opening a page sees the startup page; API calls and other methods get JSON.
        // Both are 503 with a hint to retry after two seconds.
        if (page && getOrHead) {
            auto resp = textResponse(drogon::k503ServiceUnavailable, "text/html; charset=utf-8", renderStartupPage());
            resp->addHeader("Retry-After", "2");
            // Set here because applySecurityHeaders adds the general policy only to a reply that
            // has none.
            resp->addHeader("Content-Security-Policy", startupPageCsp());
            answer(resp);
        } else {
            auto resp = textResponse(drogon::k503ServiceUnavailable, "application/json", startupGateResponse());
            resp->addHeader("Retry-After", "2");
            resp->addHeader("Cache-Control", "no-store");
            answer(resp);
        }
        return;
    }
    if (!page) routeFolderReport(req);
    // Only a GET for a page goes on to the files and the index page below. API calls and other
    // methods, HEAD included, are left to the framework.
    if (!page || method != drogon::Get) {
        pass();
        return;
    }
    if (path.size() >= 2) {
        // The leading slash is cut because joining a path with an absolute one discards the left
        // side: webRoot / "/x" would be "/x". "//x" still leaves such a path, and isInsideWebRoot
        // then turns it down.
        const fs::path candidate = ctx.webRoot / path.substr(1);
        std::error_code ec;
        if (isInsideWebRoot(ctx.webRoot, candidate) && fs::is_regular_file(candidate, ec)) {
            pass();
            return;
        }
    }
    const auto index = resolveDirectoryIndex(ctx.webRoot, path);
    if (index.kind == DirectoryIndex::Kind::Redirect) {
        auto resp = HttpResponse::newHttpResponse();
        resp->setStatusCode(drogon::k301MovedPermanently);
        // The query survives the redirect: "/docs?p=2" goes to "/docs/?p=2".
        std::string location = req->query().empty() ? index.target : index.target + "?" + req->query();
        // Never a scheme-relative address: "//host" would send the browser away.
        if (location.starts_with("//")) location.erase(0, location.find_first_not_of('/') - 1);
        resp->addHeader("Location", location);
        answer(resp);
        return;
    }
    if (index.kind == DirectoryIndex::Kind::File) {
        answer(HttpResponse::newFileResponse(index.target));
        return;
    }
    // A page path with no file behind it belongs to the web application's own routing, so a reload
    // or a bookmark of such an address gets the index page, not a 404.
    spdlog::debug("[RestServer] SPA catch-all: serving index.html for path: {}", platform::sanitizedForLog(path));
    std::error_code ec;
    if (fs::is_regular_file(ctx.indexPage, ec)) {
        answer(HttpResponse::newFileResponse(ctx.indexPage.string()));
        return;
    }
    answer(textResponse(drogon::k503ServiceUnavailable, "text/plain; charset=utf-8",
                        "Frontend build not found — run 'npm run build' in web/"));
}

HttpResponsePtr notFoundReply() {
    // The framework's page text, taken once from its shared reply object.
    static const std::string body{HttpResponse::newNotFoundResponse()->body()};
    auto resp = HttpResponse::newHttpResponse(drogon::k404NotFound, drogon::CT_TEXT_HTML);
    resp->setBody(body);
    return resp;
}

void replaceHeader(const HttpResponsePtr& resp, const std::string& name, const std::string& value) {
    resp->removeHeader(name);
    resp->addHeader(name, value);
}

// The route table is fixed once the program runs, so it is read once.
const AllowedMethods& allowedMethods() {
    static const AllowedMethods table = [] {
        // The order follows the framework's method enum, where Get is 0, Post 1 and Head 2. A
        // value past the end is skipped below.
        static constexpr const char* kNames[] = {"GET", "POST", "HEAD", "PUT", "DELETE", "OPTIONS", "PATCH"};
        std::vector<RouteMethod> routes;
        for (const auto& [pattern, method, description] : drogon::app().getHandlersInfo()) {
            const auto m = static_cast<std::size_t>(method);
            if (m < std::size(kNames)) routes.emplace_back(pattern, kNames[m]);
        }
        return AllowedMethods(routes);
    }();
    return table;
}

// Limits of the connections one client, or all of them, may hold: without
// them idle sockets could take every descriptor and stop /health answering.
constexpr std::size_t kMaxConnections = 4096;
// The front ends are told to use half of this, 256, for each loopback source address.
constexpr std::size_t kMaxConnectionsPerAddress = 512;
constexpr std::size_t kIdleConnectionSeconds = 60;
// The framework's own limit of one WebSocket frame, held for a whole message.
constexpr std::size_t kMaxInboundWebSocketMessage = 128 * 1024;

// Also raises the process's descriptor limit where it can, so call it before connections are
// accepted.
std::size_t connectionLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxConnections;
    // The service manager's soft limit (1024) would hold a few hundred
    // connections; the hard limit is the operator's.
    if (limit.rlim_cur < limit.rlim_max) {
        // The soft limit is lifted to the hard one. An unlimited hard limit gives at least 1 <<
        // 20, that is 1,048,576 descriptors.
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? std::max<rlim_t>(limit.rlim_cur, 1 << 20) : limit.rlim_max;
        // After a refused change the limit is read again, so the sum below uses what is really in
        // force.
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    // Descriptors stay free for databases, devices, logs and the TLS relay.
    const auto usable = limit.rlim_cur > 256 ? (limit.rlim_cur - 256) / 2 : 64;
    // A limit of 1024 gives (1024 - 256) / 2 = 384 connections; 65536 gives 32640, cut to 4096;
    // 256 or less gives 64.
    return std::min<std::size_t>(kMaxConnections, usable);
}

bool isSvgResponse(const std::string& path, const std::string& contentType) {
    // A prefix test, so "image/svg+xml; charset=utf-8" matches as well.
    if (contentType.starts_with("image/svg+xml")) return true;
    if (path.size() < 4) return false;
    // Falls back to the last four characters in lower case, so "/img/Logo.SVG" counts whatever its
    // content type says.
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".svg";
}

// Registered to run just before replies are sent. Headers a handler has set are respected for
// Allow and the content policy, while the SVG policy and the cache rules for assets and HTML
// replace what is there.
void applySecurityHeaders(const RestServerConfig& config, const HttpRequestPtr& req, const HttpResponsePtr& resp) {
    // HTTP requires an Allow header on a 405. It is added when the reply has none and the route
    // table yields methods for this path.
    if (resp->statusCode() == drogon::k405MethodNotAllowed && resp->getHeader("allow").empty()) {
        if (auto allow = allowedMethods().allowHeader(req->path()); !allow.empty()) resp->addHeader("Allow", allow);
    }
    resp->addHeader("X-Content-Type-Options", "nosniff");
    resp->addHeader("X-Frame-Options", "DENY");
    // 31536000 seconds are 365 days. Browsers ignore this header over plain HTTP, so it goes out
    // on TLS requests alone.
    if (requestIsOverTls(req)) resp->addHeader("Strict-Transport-Security", "max-age=31536000");
    // Copies of the loaded map settings; never waits for a settings save.
    const bool googleMaps = isGoogleMapsConfigured();
    // Map keys restricted by website are checked against the referrer, which "no-referrer" would
    // withhold; with Google maps in use, other sites are sent the origin but not the path.
    resp->addHeader("Referrer-Policy", googleMaps ? "strict-origin-when-cross-origin" : "no-referrer");
    const std::string& path = req->path();
    // An SVG can carry script: wherever one is served it is a sandboxed
    // image, never a document of the gateway's origin.
    if (path == "/favicon.ico" || isSvgResponse(path, resp->contentTypeString())) {
        replaceHeader(resp, "content-security-policy", admin::kFaviconCsp);
    }
    // Comes after the SVG case, whose stricter policy must not be overwritten, and leaves a
    // handler's own policy in place.
    if (resp->getHeader("content-security-policy").empty()) {
        resp->addHeader("Content-Security-Policy", contentSecurityPolicyFor(req->getHeader("host"), mapOnlineHosts(), googleMaps));
    }
    // Right only for file names that change with their content: browsers may keep such a file for
    // a year without asking again. HTML is revalidated each time, so a new build's asset names are
    // picked up.
    if (path.starts_with("/assets/")) {
        replaceHeader(resp, "cache-control", "public, max-age=31536000, immutable");
    } else if (resp->contentTypeString().find("text/html") != std::string::npos) {
        replaceHeader(resp, "cache-control", "no-cache, must-revalidate");
    }
    // The origin must equal the configured one exactly, and only in devMode.
    if (config.devMode && !config.devOrigin.empty() && req->getHeader("origin") == config.devOrigin) {
        resp->addHeader("Access-Control-Allow-Origin", config.devOrigin);
        resp->addHeader("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
        resp->addHeader("Access-Control-Allow-Headers", "Authorization, Content-Type");
        // Keeps a shared cache from giving this reply to a request from another origin.
        resp->addHeader("Vary", "Origin");
    }
}

// Tells "not set" from "not readable": a kestor section without the key means off, while a load
// failure, a value that is not a boolean or an absent section keeps `current`.
bool readHttpsOnly(const std::string& configPath, bool current) {
    try {
        const auto doc = loadProjectDocument(configPath);
        if (doc.is_object() && doc.contains("kestor") && doc["kestor"].is_object()) {
            const auto& kestor = doc["kestor"];
            return kestor.contains("httpsOnly") ? kestor["httpsOnly"].get<bool>() : false;
        }
    } catch (...) {
    }
    return current;
}

void routeFrameworkLogs() {
    // A failing accept loop repeats its complaint for every wake-up; a few
    // lines a second say it, the rest are only counted.
    trantor::Logger::setOutputFunction(
        [](const char* msg, std::uint64_t len) {
            // Shared by all threads that log through the framework, hence the mutex around them.
            static std::mutex mutex;
            static std::chrono::steady_clock::time_point windowStart;
            static int written = 0;
            static std::uint64_t suppressed = 0;
            constexpr int kPerSecond = 20;
            std::uint64_t carried = 0;
            {
                std::lock_guard lock(mutex);
                const auto now = std::chrono::steady_clock::now();
                if (now - windowStart >= std::chrono::seconds(1)) {
                    windowStart = now;
                    written = 0;
                    // The count of the closed window is taken over and reset. With 50 messages in
                    // one second, 20 are written and 30 counted, and the next message after that
                    // second reports the 30.
                    carried = std::exchange(suppressed, 0);
                }
                if (written >= kPerSecond) {
                    ++suppressed;
                    return;
                }
                ++written;
            }
            // Written after the lock is released, so a slow log does not hold up other threads at
            // the mutex.
            if (carried > 0) spdlog::warn("[RestServer] {} more web framework message(s) were not logged.", carried);
            std::string_view text(msg, len);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
            spdlog::warn("[RestServer] {}", platform::sanitizedForLog(text, 1000));
        },
        [] {});
    drogon::app().setLogLevel(trantor::Logger::kWarn);
}

}  // namespace

// Chooses the listeners from the settings alone and opens nothing. tlsDisable is looked at first
// and wins over devMode; what is left is the production case, with HTTPS always planned.
ListenerPlan planListeners(const RestServerConfig& c) {
    using NoCert = ListenerPlan::NoCertificate;
    ListenerPlan plan;
    // An HTTPS port of 0, or one equal to the main port, means there is no second port.
    const bool separateHttps = c.httpsPort != 0 && c.httpsPort != c.port;
    if (c.tlsDisable) {
        plan.plain = true;
        plan.plainPort = c.port;
        return plan;
    }
    if (c.devMode) {
        plan.plain = true;
        plan.plainPort = c.port;
        if (separateHttps) {
            plan.https = true;
            plan.httpsPort = c.httpsPort;
            // Without a usable certificate the plain listener still serves, so HTTPS is merely
            // left out.
            plan.noCertificate = NoCert::SkipHttps;
        }
        return plan;
    }
    plan.https = true;
    // With port 8080 and httpsPort 8443, HTTPS takes 8443 and plain HTTP 8080 unless httpDisable
    // is set. With no separate port, HTTPS takes the main port and plain HTTP is not opened.
    plan.httpsPort = separateHttps ? c.httpsPort : c.port;
    if (!c.httpDisable && separateHttps) {
        plan.plain = true;
        plan.plainPort = c.port;
        plan.noCertificate = NoCert::SkipHttps;
    } else {
        // No plain listener is planned here, so listenAndRun ends start-up when the certificate
        // cannot be had.
        plan.noCertificate = NoCert::Refuse;
    }
    return plan;
}

// An empty result means "leave the interval as it is": the section is no object, the key is
// absent, or the value is not an integer. 1000.0 is a float and counts as none.
std::optional<std::int32_t> historianFlushIntervalFrom(const nlohmann::json& section) {
    if (!section.is_object()) return std::nullopt;
    const auto it = section.find("flushIntervalMs");
    if (it == section.end()) return std::nullopt;
    std::int64_t ms = 0;
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        // Capped while still unsigned: a value above the signed 64-bit range would turn negative
        // in the cast and end up as 50.
        ms = u > 3'600'000u ? 3'600'000 : static_cast<std::int64_t>(u);
    } else if (it->is_number_integer()) {
        ms = it->get<std::int64_t>();
    } else {
        return std::nullopt;
    }
    // Clamped before narrowing, so 4294967346 does not wrap to 50.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(ms, 50, 3'600'000));
}

// Finds the file of the first SQLite connection that names one, or an empty string.
std::string historianDbPathFrom(const nlohmann::json& project) {
    try {
        if (!project.is_object()) return {};
        const auto h = project.find("historian");
        if (h == project.end() || !h->is_object()) return {};
        const auto conns = h->find("connections");
        if (conns == h->end() || !conns->is_array()) return {};
        for (const auto& c : *conns) {
            // An absent type counts as sqlite. An entry that is no object, or a type that is no
            // string, makes value() throw, which ends the search with an empty result.
            const std::string type = c.value("type", std::string("sqlite"));
            if (type != "sqlite" && !type.empty()) continue;
            const std::string db = c.value("dbPath", std::string());
            if (!db.empty()) return db;
        }
    } catch (...) {
    }
    return {};
}

// The future is taken here because a promise hands one out only once. The monitor gets the
// construction time as its starting point.
RestServer::RestServer(RestServerConfig config)
    : config_(std::move(config)),
      constructed_(std::chrono::steady_clock::now()),
      startedFuture_(started_.get_future()),
      monitor_(std::make_unique<ResourceMonitor>(constructed_)) {}

RestServer::~RestServer() {
    try {
        stopStatusWorker();
    } catch (...) {
    }
    // The controllers hold a raw pointer to the service, so they are detached while it still
    // exists.
    if (oidcService_) {
        OidcController::setServices(nullptr, nullptr, nullptr);
        ConfigController::setSsoHotReloadHook({});
    }
    // This hook captured the historian's raw pointer in activate().
    ConfigController::setHistorianSettingsHook({});
}

void RestServer::signalStarted(int value) {
    // The exchange lets one caller through; a second set_value on the promise would throw.
    if (!startedSignalled_.exchange(true)) started_.set_value(value);
}

// Reports a failed start to the waiting thread. May be called more than once and has no effect
// after the start was signalled.
void RestServer::abandonStart(const std::string& message) {
    if (startedSignalled_.load()) return;  // it listened: this is an ordinary stop
    {
        std::lock_guard lock(failureMutex_);
        // The first reason stays: failStart stores its precise message, and the general one that
        // start() adds on catching the exception is ignored.
        if (startFailure_.empty()) startFailure_ = message;
    }
    // Signalled after the message is stored, so a waiter that gets 0 finds the reason in
    // startFailure().
    signalStarted(0);
}

// The throw unwinds listenAndRun into start(), which passes it on to its caller.
void RestServer::failStart(const std::string& message) {
    abandonStart(message);
    throw std::runtime_error(message);
}

// Blocks until the outcome is known: 1 once the server listens and its front ends run, 0 when
// start-up failed.
int RestServer::waitUntilStarted() {
    return startedFuture_.get();
}

std::string RestServer::startFailure() const {
    std::lock_guard lock(failureMutex_);
    return startFailure_;
}

void RestServer::generateGatewayName() {
    // Held from load to save, so a change written by another holder of this lock is not lost in
    // between.
    std::lock_guard lock(core::configWriteMutex());
    try {
        auto doc = loadProjectDocument(config_.configPath);
        const auto ptr = nlohmann::json::json_pointer("/kestor/name");
        const std::string current = doc.contains(ptr) ? doc.at(ptr).get<std::string>() : std::string();
        // A name that is already set is never replaced.
        if (!current.empty()) return;
        static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        static std::mt19937 rng{std::random_device{}()};
        // Both ends are included: 0 to 35 are the 36 letters and digits. The generator is a static
        // and is used under the lock above.
        std::uniform_int_distribution<int> pick(0, 35);
        std::string name = "Kestor-";
        for (int i = 0; i < 8; ++i) name += kAlphabet[pick(rng)];
        if (!doc.contains("kestor")) doc["kestor"] = nlohmann::json::object();
        doc.at("kestor")["name"] = name;
        saveProjectDocument(config_.configPath, doc);
        spdlog::info("[RestServer] Generated kestor name '{}' (first run).", name);
    } catch (const std::exception& e) {
        // The name is not essential, so start-up goes on without it.
        spdlog::warn("[RestServer] Could not persist kestor name: {}", platform::sanitizedForLog(e.what()));
    }
}

// Blocks the calling thread until the web server quits.
void RestServer::start() {
    // stop() sets both flags; they are cleared so that this run's requests can wait again.
    config::setConfigFileWaitsStopped(false);
    setSsoRequestsStopped(false);
    // Whichever way start-up ends before the server listens, the bootstrap
    // waiting in waitUntilStarted hears of it.
    try {
        listenAndRun();
    } catch (const std::exception& e) {
        abandonStart(std::format("[RestServer] Start-up failed: {}", e.what()));
        throw;
    } catch (...) {
        abandonStart("[RestServer] Start-up failed.");
        throw;
    }
    // After an ordinary stop the start was signalled long ago, and this call does nothing.
    abandonStart("[RestServer] The web server stopped before it listened.");
}

// Does the set-up in an order that later steps rely on: listeners are planned, the certificate is
// checked, public ports are opened, and only then are callbacks registered and the loop entered.
// Whatever fails before app.run() leaves by failStart or another exception.
void RestServer::listenAndRun() {
    auto& app = drogon::app();
    routeFrameworkLogs();
    // The framework's own SIGTERM handler would quit the loop directly and go past the order that
    // stop() keeps.
    app.disableSigtermHandling();

    generateGatewayName();

    std::error_code ec;
    // A web folder that is not there does not end start-up: API routes still work, and preFilter
    // answers page requests with 503.
    if (fs::exists(config_.webDistPath, ec)) {
        const auto root = fs::absolute(config_.webDistPath).lexically_normal().string();
        app.setDocumentRoot(root);
        spdlog::info("[RestServer] Serving static files from: {}", root);
    } else {
        spdlog::error("[RestServer] Static files path '{}' NOT FOUND.", config_.webDistPath);
    }
    const fs::path indexPage = fs::path(config_.webDistPath) / "index.html";
    app.setHomePage("index.html");
    // Drogon serves static files of the listed extensions only, so a new kind of asset needs an
    // entry here.
    app.setFileTypes({"html", "js", "css", "xml", "xsl", "txt", "svg", "ttf", "otf", "woff2", "woff", "eot", "png",
                      "jpg", "jpeg", "gif", "bmp", "ico", "icns", "mjs", "pbf"});
    app.registerCustomExtensionMime("pbf", "application/x-protobuf");
    // The framework's file cache hands one reply object to every request of a
    // file, so the headers one request gets (HSTS, CSP of its host, CORS,
    // "connection: close") would reach the next callers: each file reply is
    // its own.
    app.setStaticFilesCacheTime(-1);
    // Likewise its not-found page is one object per thread: each request gets
    // a reply of its own with the framework's text.
    app.setDefaultHandler([](const HttpRequestPtr&, std::function<void(const HttpResponsePtr&)>&& answer) {
        answer(notFoundReply());
    });

    // One small limit before any route's caller is known; a map pack of any size comes
    // through the front end's upload hand-off instead, once its caller is checked.
    app.setClientMaxBodySize(kDefaultBodyLimit);
    // Bodies above this size, up to the limit set before, are kept in a temporary file and not in
    // memory.
    app.setClientMaxMemoryBodySize(kInMemoryBodyLimit);
    // The largest request of the live-data protocol (a subscribe with a preview chain, a transform
    // evaluation) is a few KiB; the framework's default would let a client make the gateway hold
    // and answer far more.
    app.setClientMaxWebSocketMessageSize(kMaxWebSocketMessageBytes);
    app.setThreadNum(4);
    const std::size_t maxConnections = connectionLimit();
    app.setMaxConnectionNum(maxConnections);
    // One limit per peer address for every listener: the HTTPS relay spreads its
    // connections over loopback sources that stay within it (half of it, so a
    // connection the relay has closed and this server not yet counted out fits).
    app.setMaxConnectionNumPerIP(std::min(kMaxConnectionsPerAddress, maxConnections));
    app.setIdleConnectionTimeout(kIdleConnectionSeconds);
    // Deeper nesting makes jsoncpp throw, which the exception handler below answers with 400.
    app.setJsonParserStackLimit(kMaxClientJsonDepth);
    setInboundWebSocketMessageLimit(kMaxInboundWebSocketMessage);
    // Nothing a handler lets escape ends the process or leaves an empty 500;
    // a body the framework's own JSON reader refused is the client's fault.
    app.setExceptionHandler([](const std::exception& e, const HttpRequestPtr& req,
                               std::function<void(const HttpResponsePtr&)>&& answer) {
        // jsoncpp derives both of its error kinds from Json::Exception. LogicError comes from code
        // that misuses a value, so it stays a 500 and is logged.
        if (dynamic_cast<const Json::Exception*>(&e) && !dynamic_cast<const Json::LogicError*>(&e)) {
            answer(jsonError(400, "The request body is not JSON that this gateway reads (too deeply nested)."));
            return;
        }
        spdlog::error("[RestServer] Unhandled exception for {} {}: {}", req->methodString(),
                      platform::sanitizedForLog(req->path()), platform::sanitizedForLog(e.what()));
        // The details go to the log; the client gets a fixed text.
        answer(jsonError(500, "Internal error"));
    });
    if (!config_.uploadPath.empty()) {
        app.setUploadPath(config_.uploadPath);
        spdlog::info("[RestServer] Multipart upload spool: {}", config_.uploadPath);
    }
    app.registerPreSendingAdvice(
        [this](const HttpRequestPtr& req, const HttpResponsePtr& resp) { applySecurityHeaders(config_, req, resp); });

    const ListenerPlan plan = planListeners(config_);
    bool certificateReady = false;
    if (plan.https) {
        // A configured pair is checked but never replaced by a generated one, so a mistake in it
        // shows in the log.
        if (config_.tlsPairConfigured) {
            const auto problem = tls::configuredCertificateProblem(config_.tlsCertPath, config_.tlsKeyPath);
            if (problem) spdlog::error("[RestServer] The configured TLS pair cannot be served: {}.", *problem);
            certificateReady = !problem;
        } else {
            certificateReady = tls::ensureSelfSignedCertificate(config_.tlsCertPath, config_.tlsKeyPath);
        }
        if (!certificateReady && !plan.plain) {
            failStart(
                "[RestServer] TLS certificate unavailable and kestor.tlsDisable is not set — refusing to serve plain "
                "HTTP in production. Fix the certs directory permissions, configure kestor.tlsCertPath/tlsKeyPath, or "
                "set kestor.tlsDisable=true to run behind a TLS-terminating proxy.");
        }
    }

    // The framework ends the process when a bind fails, so every port is
    // tried first and a taken one fails start-up with a clear reason.
    const bool httpsListens = plan.https && certificateReady;
    if (plan.plain) {
        // Tried here for the plain port; the HTTPS port shows its failure in tlsFrontEnd_->open()
        // below.
        if (auto why = platform::probeTcpListen(config_.bindAddress, plan.plainPort)) {
            failStart(std::format("[RestServer] Cannot listen on {}:{} — {}.", config_.bindAddress, plan.plainPort, *why));
        }
    }

    // A relay's loopback port stays held from its pick until the framework's
    // listener has bound it: a port let go in between may be taken by any program's
    // connection or listener, and the framework would end the process on the bind.
    // Nor is it ever one of the gateway's own ports, which the relays bind before
    // the framework does (on 127.0.0.1 they would be the same socket address).
    const auto reserveBackend = [this, &plan] {
        return std::make_shared<platform::LoopbackPortReservation>(
            std::initializer_list<std::uint16_t>{config_.port, config_.httpsPort, plan.plainPort, plan.httpsPort});
    };
    std::shared_ptr<platform::LoopbackPortReservation> backendHold, plainBackendHold;
    if (httpsListens) {
        // TLS is terminated by our own relay in front of a loopback listener.
        backendHold = reserveBackend();
        const std::uint16_t backendPort = backendHold->port();
        if (backendPort == 0) {
            failStart("[RestServer] No free loopback port for the HTTPS relay.");
        }
        tls::TlsFrontEndLimits limits;
        limits.idleTimeout = std::chrono::seconds(config_.httpsIdleTimeoutSeconds);
        limits.maxConnections = config_.httpsMaxConnections;
        limits.maxConnectionsPerAddress = config_.httpsMaxConnectionsPerAddress;
        limits.relayConnectionsPerSource = kMaxConnectionsPerAddress / 2;
        tlsFrontEnd_ = std::make_unique<tls::TlsFrontEnd>(config_.bindAddress, plan.httpsPort, config_.tlsCertPath,
                                                          config_.tlsKeyPath, backendPort, limits);
        // Takes the public port now, ahead of the framework's run. A front end that did not open
        // is dropped before the throw, so later checks of the pointer do not take it for a working
        // one.
        if (auto why = tlsFrontEnd_->open()) {
            tlsFrontEnd_.reset();
            failStart(std::format("[RestServer] Cannot listen on {}:{} — {}.", config_.bindAddress, plan.httpsPort, *why));
        }
        // `false` because the relay has already ended TLS, and loopback because the relay is the
        // listener's one intended client.
        app.addListener("127.0.0.1", backendPort, false);
        tls::setTlsBackendPort(backendPort);
        spdlog::info("[RestServer] HTTPS listener on {}:{} (TLS on by default).", config_.bindAddress, plan.httpsPort);
        // Set only once the port is open: decideHttpsOnly redirects clients to it, and 0 would
        // switch that rule off.
        setBoundHttpsPort(plan.httpsPort);
    } else if (plan.https) {
        spdlog::error("[RestServer] HTTPS cert unavailable on {}:{} — HTTPS listener skipped.", config_.bindAddress,
                      plan.httpsPort);
    }

    // The value now in force is the fallback when the project file cannot be read.
    setHttpsOnly(readHttpsOnly(config_.configPath, httpsOnly()));
    if (httpsOnly() && boundHttpsPort() == 0) {
        spdlog::warn("[RestServer] kestor.httpsOnly is set but no HTTPS listener is bound; plain HTTP stays served.");
    }

    if (plan.plain) {
        // Picked while the HTTPS relay's port is still held, so the two differ.
        plainBackendHold = reserveBackend();
        const std::uint16_t plainBackend = plainBackendHold->port();
        if (plainBackend == 0) failStart("[RestServer] No free loopback port for the HTTP front end.");
        tls::TlsFrontEndLimits limits;
        limits.idleTimeout = std::chrono::seconds(config_.httpsIdleTimeoutSeconds);
        limits.maxConnections = config_.httpsMaxConnections;
        limits.maxConnectionsPerAddress = config_.httpsMaxConnectionsPerAddress;
        limits.relayConnectionsPerSource = kMaxConnectionsPerAddress / 2;
        limits.relaySourceBase = 0x7F600001;  // 127.96.0.1 onwards, apart from the HTTPS front end's
        // The same relay class serves plain HTTP; the certificate and key paths are empty here.
        plainFrontEnd_ = std::make_unique<tls::TlsFrontEnd>(config_.bindAddress, plan.plainPort, std::string(),
                                                            std::string(), plainBackend, limits);
        if (auto why = plainFrontEnd_->open()) {
            plainFrontEnd_.reset();
            failStart(std::format("[RestServer] Cannot listen on {}:{} — {}.", config_.bindAddress, plan.plainPort, *why));
        }
        app.addListener("127.0.0.1", plainBackend, false);
        // Recorded so that the connection advice below can tell by local port which front end a
        // connection came through.
        tls::setPlainBackendPort(plainBackend);
        if (config_.tlsDisable) {
            spdlog::warn(
                "[RestServer] kestor.tlsDisable=true — PLAIN HTTP on {}:{} with NO transport encryption. Use only "
                "behind a TLS-terminating reverse proxy on a trusted network segment.",
                config_.bindAddress, plan.plainPort);
        } else if (config_.devMode) {
            spdlog::warn(
                "[RestServer] devMode: plain HTTP listener on {}:{} is ACTIVE for the Vite dev server. Disable devMode "
                "before production deployment.",
                config_.bindAddress, plan.plainPort);
        } else {
            spdlog::warn(
                "[RestServer] Plain HTTP on {}:{} is ACTIVE alongside HTTPS on {}. Credentials sent to the HTTP port "
                "cross the network in cleartext; set kestor.httpDisable=true to serve HTTPS only.",
                config_.bindAddress, plan.plainPort, plan.httpsPort);
        }
    } else if (plan.https) {
        spdlog::info("[RestServer] Plain HTTP is NOT open; HTTPS only.");
    }

    // Read once and captured by the callbacks below, so the connection advice and the start of the
    // front ends agree on who is hosted.
    const bool tlsHosted = tlsFrontEnd_ && tlsRelayOnIoLoops();
    const bool plainHosted = plainFrontEnd_ && plainRelayOnIoLoops();
    if (tlsHosted || plainHosted) {
        // Runs on the connection's own loop: a hosted front end learns where its sources are served.
        app.registerNewConnectionAdvice([this, tlsHosted, plainHosted](const trantor::InetAddress& peer,
                                                                       const trantor::InetAddress& local) {
            try {
                const std::uint16_t port = local.toPort();
                if (plainHosted && port == tls::plainBackendPort()) {
                    plainFrontEnd_->noteServedBy(peer.toIp(), currentIoLoop());
                } else if (tlsHosted && port == tls::tlsBackendPort()) {
                    tlsFrontEnd_->noteServedBy(peer.toIp(), currentIoLoop());
                }
            } catch (...) {
            }
            // False would make the framework drop the connection. A failed note is swallowed above
            // for the same reason: it must not cost the client its connection.
            return true;
        });
    }

    // Copied into the callback, so preFilter reads paths that do not change while the server runs.
    PreFilterContext ctx{config_.webDistPath, indexPage};
    app.registerPreRoutingAdvice(
        [ctx](const HttpRequestPtr& req, drogon::AdviceCallback&& answer, drogon::AdviceChainCallback&& pass) {
            preFilter(ctx, req, std::move(answer), std::move(pass));
        });
    spdlog::info("[RestServer] Bound to {} — startup gate CLOSED; serving the startup page until bootstrap completes.",
                 config_.bindAddress);
    app.registerBeginningAdvice([this, backendHold, plainBackendHold, tlsHosted, plainHosted] {
        // The listeners are bound by now.
        if (backendHold) backendHold->release();
        if (plainBackendHold) plainBackendHold->release();
        try {
            // Runs before either front end starts relaying, so what it does is in place for the
            // first client.
            if (relayStartHook_) relayStartHook_();
            // A host per front end (each watches one descriptor per loop); both
            // outlive their front ends, which are stopped before the process ends.
            if (tlsHosted) {
                static IoLoopHost tlsHost;
                tlsFrontEnd_->startOn(tlsHost);
            } else if (tlsFrontEnd_) {
                tlsFrontEnd_->start();
            }
            if (plainHosted) {
                static IoLoopHost host;
                plainFrontEnd_->startOn(host);
            } else if (plainFrontEnd_) {
                plainFrontEnd_->start();
            }
        } catch (const std::exception& e) {
            // An exception must not escape into the event loop, so the failure goes through
            // abandonStart and the loop is told to quit. run() then returns, and start() with it.
            abandonStart(std::format("[RestServer] The HTTPS relay could not start: {}.", e.what()));
            drogon::app().getLoop()->queueInLoop([] { drogon::app().quit(); });
            return;
        }
        // The last step: a waiter that gets 1 can count on running front ends.
        signalStarted(1);
    });
    // Blocks here until quit() is called.
    app.run();
}

// Begins the stop and returns without waiting for the loop to end. The two flags come first
// because workers joined below may be waiting on a configuration file or a sign-on request.
void RestServer::stop() {
    config::setConfigFileWaitsStopped(true);
    // A sign-on step waiting on the identity provider holds its worker's join below.
    setSsoRequestsStopped(true);
    stopStatusWorker();
    stopBlockingWork();
    ReportRenderController::stopRenders();
    CameraController::stopWorkers();
    MapController::stopWorkers();
    // New clients are turned away while open connections stay, so that replies already under way
    // can still be delivered; finishStop() ends them.
    if (tlsFrontEnd_) tlsFrontEnd_->stopAccepting();
    if (plainFrontEnd_) plainFrontEnd_->stopAccepting();
    auto* loop = drogon::app().getLoop();
    // Queued, so quit() runs on the framework's own loop whichever thread calls stop().
    loop->queueInLoop([] { drogon::app().quit(); });
}

void RestServer::finishStop() {
    // Passed to each front end in turn, as two seconds for each.
    constexpr std::chrono::milliseconds kDeliveryGrace{2000};
    if (tlsFrontEnd_) tlsFrontEnd_->stop(kDeliveryGrace);
    if (plainFrontEnd_) plainFrontEnd_->stop(kDeliveryGrace);
}

void RestServer::stopStatusWorker() {
    if (monitor_) monitor_->stop();
}

// Hands the running services to the controllers. Call it before the gate opens, so that no API
// request meets a controller that is not wired yet. Callbacks set here keep raw service pointers,
// so the services must outlive them.
void RestServer::activate(const core::KestorServices& services) {
    ControllerConfig cc;
    cc.configPath = config_.configPath;
    cc.port = config_.port;
    cc.logPath = config_.logPath;
    cc.webDistPath = config_.webDistPath;
    cc.tlsDisable = config_.tlsDisable;
    cc.devMode = config_.devMode;
    {
        // Keeps the read from meeting a save under the same lock. If loading fails, the database
        // path stays empty and activation goes on.
        std::lock_guard lock(core::configWriteMutex());
        try {
            cc.historianDbPath = historianDbPathFrom(loadProjectDocument(config_.configPath));
        } catch (...) {
        }
    }
    // The withheld workspaces are known before the first request reaches a route.
    workspaces::WorkspaceGate::load(fs::path(config_.configPath).parent_path());
    const auto names = wireControllers(services, cc);
    spdlog::info("[RestServer] Wired {} controllers from the compiled-in registry.", names.size());
    {
        // Scripts run named queries as the named-query routes do, on the same default database.
        std::string defaultDb;
        // The historian's live registry comes first, as it knows the target really in use; the
        // project file's path is the substitute.
        if (auto* h = services.historian; h && h->registry() && h->registry()->backendTypeOf("default") == "SQLite") {
            defaultDb = h->registry()->targetOf("default");
        } else if (!cc.historianDbPath.empty()) {
            const std::filesystem::path db(cc.historianDbPath), config(cc.configPath);
            // A relative path is taken from the project file's folder: "data/h.db" beside
            // "/srv/k/project.json" becomes "/srv/k/data/h.db". With no folder in the
            // configuration path it is the working directory.
            defaultDb = db.is_absolute() ? db.string()
                                         : ((config.has_parent_path() ? config.parent_path() : std::filesystem::path("."))
                                            / db).string();
        }
        scripting::ScriptApi::setNamedQueryContext(cc.configPath, defaultDb);
    }
    if (core::TagManager* tags = services.tagManager) {
        core::TagGroupManager* groups = services.tagGroupManager;
        core::TagQualityMonitor* monitor = services.tagQualityMonitor;
        // Both controllers get the same function, so a change made to tags and one made through
        // the configuration apply the policies alike. `tags` is dereferenced and was checked
        // above; `groups` and `monitor` are handed on as they are.
        auto applyPolicies = [tags, groups, monitor](const nlohmann::json& document) {
            core::applyTagPolicies(document, *tags, groups, monitor);
        };
        TagController::setTagPolicyHook(applyPolicies);
        ConfigController::setTagPolicyHook(applyPolicies);
    }

    auto project = config::ProjectConfig::load(config_.configPath);
    // Set before ssoSettings() is called, here and in the reload hook below.
    if (services.secretStore) project.setSecretResolver(services.secretStore->resolver());
    oidcService_ = std::make_unique<OidcService>(project.ssoSettings());
    auto [get, post] = OidcService::makeDrogonHooks();
    // The service gets its HTTP functions before the controller gets the service, so no sign-on
    // starts without them.
    oidcService_->setHttpHooks(std::move(get), std::move(post));
    OidcController::setServices(oidcService_.get(), services.authManager, services.auditLogger);
    ConfigController::setSsoHotReloadHook(
        [oidc = oidcService_.get(), store = services.secretStore](const nlohmann::json& section) {
            // The hook receives just the section, while fromDocument takes a whole project, so it
            // is wrapped as {"sso": ...} again.
            auto saved = config::ProjectConfig::fromDocument(nlohmann::json{{"sso", section}});
            if (store) saved.setSecretResolver(store->resolver());
            oidc->applyConfig(saved.ssoSettings());
            spdlog::info("[RestServer] OidcService config hot-reloaded.");
        });
    ConfigController::setHistorianSettingsHook([historian = services.historian](const nlohmann::json& section) {
        if (!historian) return;
        const auto ms = historianFlushIntervalFrom(section);
        // An absent or unusable value changes nothing, and an equal one is skipped, so saving
        // other historian settings logs no change.
        if (!ms || *ms == historian->flushIntervalMs()) return;
        historian->setFlushIntervalMs(*ms);
        spdlog::info("[Historian] Flush interval set to {} ms.", historian->flushIntervalMs());
    });

    // Each source is filled only when its service exists; the others stay empty functions.
    StatusSources sources;
    if (core::TagManager* tags = services.tagManager) {
        sources.tagCount = [tags] { return static_cast<std::int32_t>(tags->tagCount()); };
        sources.readTag = [tags](const std::string& path) -> std::optional<SystemTagValue> {
            const auto sample = tags->readTag(path);
            if (!sample) return std::nullopt;
            // Whichever type the tag holds, the visitor turns it into a SystemTagValue; an
            // unreadable tag gave an empty result above.
            return std::visit([](const auto& v) { return SystemTagValue(v); },
                              static_cast<const core::TagValueVariant&>(sample->value));
        };
    }
    if (auto* engine = services.scriptEngine) {
        sources.scriptEngineRunning = [engine] { return engine->isRunning(); };
        sources.scriptEngineWedged = [engine] { return engine->isWedged(); };
    }
    if (auto* devices = services.deviceConnectionManager) sources.deviceStatusList = [devices] { return devices->statusJson(); };
    // Reads the project file on each call, so a renamed gateway shows without a restart.
    sources.gatewayName = [this] {
        std::lock_guard lock(core::configWriteMutex());
        const auto doc = loadProjectDocument(config_.configPath);
        const auto ptr = nlohmann::json::json_pointer("/kestor/name");
        return doc.contains(ptr) ? doc.at(ptr).get<std::string>() : std::string();
    };
    if (auto* historian = services.historian) {
        sources.historianRunning = [historian] { return historian->isRunning(); };
        sources.historianConnections = [historian] {
            const auto status = historian->connectionStatus();
            return std::map<std::string, bool>(status.begin(), status.end());
        };
    }
    // Given before the start, so the monitor's first round already finds them.
    monitor_->setSources(std::move(sources));
    monitor_->start();
    spdlog::info("[RestServer] Controllers activated — awaiting startup-gate open.");
}

}  // namespace ostrel::api
