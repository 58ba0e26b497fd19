// Answers GET and POST /api/tags/[P]path from an in-memory map with the same
// JSON the gateway sends, and nothing else: no sign-in, policy, audit or tag engine.
#include <cstdlib>
#include <map>
#include <mutex>

#include <drogon/drogon.h>

// Starts an HTTP listener on the loopback address, at the port given as the first argument or
// 18091, and answers from a map that begins with one tag. The handler runs on four threads, so one
// mutex guards the map from the lookup until the reply is handed over. A path the map does not
// hold gets a 404 before the method is looked at, so no request adds a tag.
int main(int argc, char** argv) {
    const int port = argc > 1 ? std::atoi(argv[1]) : 18091;
    // Static, so the handler, which captures nothing, can reach both.
    static std::mutex lock;
    static std::map<std::string, double> values{{"[DEFAULT]x", 1.0}};
    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;
    drogon::app()
        .setThreadNum(4)
        .setLogLevel(trantor::Logger::kWarn)
        .registerHandlerViaRegex(
            "/api/tags/(\\[.+)",
            [](const drogon::HttpRequestPtr& req, Callback&& cb, const std::string& path) {
                Json::Value body;
                std::lock_guard l(lock);
                auto it = values.find(path);
                if (it == values.end()) {
                    body["error"] = "Tag not found: " + path;
                    auto resp = drogon::HttpResponse::newHttpJsonResponse(body);
                    resp->setStatusCode(drogon::k404NotFound);
                    return cb(resp);
                }
                if (req->method() == drogon::Post) {
                    auto json = req->getJsonObject();
                    if (json && (*json)["value"].isNumeric()) it->second = (*json)["value"].asDouble();
                    body["written"] = true;
                    body["pending"] = false;
                    body["dataType"] = "double";
                } else {
                    body["quality"] = "Good";
                    body["timestamp"] = Json::Int64(0);
                    body["members"] = Json::Value(Json::objectValue);
                }
                body["path"] = path;
                // Read after a write has been stored, so a POST answers with the new number.
                body["value"] = it->second;
                cb(drogon::HttpResponse::newHttpJsonResponse(body));
            },
            {drogon::Get, drogon::Post})
        .addListener("127.0.0.1", static_cast<uint16_t>(port))
        .run();
}
