#include "server/auth/OidcHttpClient.h"

#include <future>
#include <mutex>

#include <drogon/HttpClient.h>
#include <spdlog/spdlog.h>
#include <trantor/net/EventLoopThread.h>

#include "platform/LogText.h"

namespace ostrel::api {

namespace {

constexpr double kRequestTimeoutSeconds = 10.0;

// One loop for every request of the process, started at first use and kept
// until exit (never destroyed, so no request outlives it).
trantor::EventLoop* requestLoop() {
    static trantor::EventLoopThread* thread = [] {
        auto* t = new trantor::EventLoopThread("OidcServiceHttpClient");
        t->run();
        return t;
    }();
    return thread->getLoop();
}

}  // namespace

std::optional<SplitUrl> splitUrl(std::string_view url) {
    std::size_t prefix = 0;
    if (url.starts_with("https://")) prefix = 8;
    else if (url.starts_with("http://")) prefix = 7;
    else return std::nullopt;
    const auto slash = url.find('/', prefix);
    if (slash == std::string_view::npos) return SplitUrl{std::string(url), "/"};
    return SplitUrl{std::string(url.substr(0, slash)), std::string(url.substr(slash))};
}

OidcHttpAnswer sendViaDedicatedLoop(const std::string& url, OidcHttpMethod method, const std::string& body,
                                    const std::string& caFile) {
    const auto parts = splitUrl(url);
    if (!parts) {
        spdlog::error("[OidcService] makeDrogonHooks: unparseable URL '{}'", platform::sanitizedForLog(url));
        return {};
    }
    auto client = drogon::HttpClient::newHttpClient(parts->server, requestLoop(), false, true);
    if (!caFile.empty()) client->addSSLConfigs({{"-CAfile", caFile}});
    auto req = drogon::HttpRequest::newHttpRequest();
    req->setPathEncode(false);
    req->setPath(parts->path);
    if (method == OidcHttpMethod::Post) {
        req->setMethod(drogon::Post);
        req->setContentTypeCode(drogon::CT_APPLICATION_X_FORM);
        req->setBody(body);
    } else {
        req->setMethod(drogon::Get);
    }
    auto done = std::make_shared<std::promise<OidcHttpAnswer>>();
    auto future = done->get_future();
    client->sendRequest(
        req,
        [done](drogon::ReqResult result, const drogon::HttpResponsePtr& resp) {
            OidcHttpAnswer answer;
            if (result == drogon::ReqResult::Ok && resp) {
                answer.sent = true;
                answer.status = static_cast<int>(resp->getStatusCode());
                answer.body = std::string(resp->getBody());
            }
            done->set_value(std::move(answer));
        },
        kRequestTimeoutSeconds);
    return future.get();
}

std::optional<std::string> httpGetHook(const std::string& url, const std::string& caFile) {
    const auto answer = sendViaDedicatedLoop(url, OidcHttpMethod::Get, {}, caFile);
    if (!answer.sent) {
        spdlog::error("[OidcService] GET failed for '{}'", platform::sanitizedForLog(url));
        return std::nullopt;
    }
    if (answer.status != 200) {
        spdlog::error("[OidcService] GET '{}' returned HTTP {}", platform::sanitizedForLog(url), answer.status);
        return std::nullopt;
    }
    return answer.body;
}

std::optional<std::string> httpPostHook(const std::string& url, const std::string& body, const std::string& caFile) {
    const auto answer = sendViaDedicatedLoop(url, OidcHttpMethod::Post, body, caFile);
    if (!answer.sent) {
        spdlog::error("[OidcService] POST failed for '{}'", platform::sanitizedForLog(url));
        return std::nullopt;
    }
    if (answer.status != 200) {
        spdlog::error("[OidcService] POST '{}' returned HTTP {}", platform::sanitizedForLog(url), answer.status);
        return std::nullopt;
    }
    return answer.body;
}

}  // namespace ostrel::api
