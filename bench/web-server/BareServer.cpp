// Answers GET /health/ready and /api/status with a fixed JSON body and
// nothing else: what drogon does without the gateway's pre-filter, headers
// and status document.
#include <cstdlib>

#include <drogon/drogon.h>

int main(int argc, char** argv) {
    const int port = argc > 1 ? std::atoi(argv[1]) : 18090;
    auto fixed = [](const drogon::HttpRequestPtr&, std::function<void(const drogon::HttpResponsePtr&)>&& cb) {
        Json::Value body;
        body["status"] = "ready";
        cb(drogon::HttpResponse::newHttpJsonResponse(body));
    };
    drogon::app()
        .setThreadNum(4)
        .setLogLevel(trantor::Logger::kWarn)
        .registerHandler("/health/ready", fixed, {drogon::Get})
        .registerHandler("/api/status", fixed, {drogon::Get})
        .addListener("127.0.0.1", static_cast<uint16_t>(port))
        .run();
}
