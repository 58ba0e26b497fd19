// A change of a historian connection whose save fails leaves its host and its stored
// password as they were.
#include <gtest/gtest.h>
#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

#include "config/ConfigDocument.h"
#include "config/SecretReferences.h"
#include "configapi/MemorySecretStore.h"
#include "server/RequestAuthorization.h"
#include "server/history/HistorianController.h"
#include "server/history/HistorianWiring.h"
#include "support/Process.h"

namespace ostrel::api {
namespace {

using nlohmann::json;

// Every file write fails while it lives: the file size limit is one byte.
struct FailingSaves {
    // The limits found at construction, put back by the destructor.
    rlimit before{};
    FailingSaves() {
        ::getrlimit(RLIMIT_FSIZE, &before);
        // By default a write past the size limit raises this signal and ends the process. Ignored,
        // the write fails with an error that the code under test can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. An unprivileged process could not raise the hard limit
        // again, and the destructor would fail to restore it.
        const rlimit tiny{1, before.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &tiny);
    }
    ~FailingSaves() { ::setrlimit(RLIMIT_FSIZE, &before); }
};

// "admin" may change the gateway's settings.
class AdminVerifier : public ITokenVerifier {
public:
    std::optional<TokenClaims> verifyToken(const std::string& token) const override {
        if (token == "admin") return TokenClaims{.username = "admin", .role = "Admin", .authSource = "local"};
        return std::nullopt;
    }
    bool hasCapability(const TokenClaims& claims, Capability) const override { return claims.role == "Admin"; }
};

// Calls the controller directly, without a running web server, and turns its callback into a plain
// return value.
int putConnection(const std::string& name, const json& body) {
    auto req = drogon::HttpRequest::newHttpRequest();
    req->setMethod(drogon::Put);
    req->addHeader("Authorization", "Bearer admin");
    req->setContentTypeCode(drogon::CT_APPLICATION_JSON);
    req->setBody(body.dump());
    // Shared with the callback, so a reply that comes after the wait has timed out still writes to
    // live memory.
    auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto status = std::make_shared<std::optional<int>>();
    HistorianController().putConnection(
        req,
        [state, status](const drogon::HttpResponsePtr& resp) {
            std::lock_guard l(state->first);
            *status = static_cast<int>(resp->statusCode());
            state->second.notify_all();
        },
        name);
    std::unique_lock l(state->first);
    // The predicate also covers a reply that came before the wait began. After a timeout the
    // function returns 0, which matches no expected status.
    EXPECT_TRUE(state->second.wait_for(l, std::chrono::seconds(60), [&] { return status->has_value(); }));
    return status->value_or(0);
}

TEST(HistorianConnectionSave, AFailedSaveKeepsTheOldHostWithItsOldPassword) {
    test::TempDir dir;
    const std::string path = dir / "ostrel_project.json";
    // The stream is a temporary, so the file is flushed and closed by the end of this statement.
    // It holds only a reference to the password, whose value is in the store; a change has to keep
    // the two in step.
    std::ofstream(path) << json({{"historian",
                                  {{"connections",
                                    {{{"name", "pg"}, {"backend", "postgres"}, {"host", "a.example"}, {"port", 5432},
                                      {"database", "h"}, {"username", "u"}, {"tls", "disable"},
                                      {"password", config::makeSecretReference("historian-pg-password")}}}}}}})
                               .dump();
    test::MemorySecretStore store;
    store.values["historian-pg-password"] = "pwA";
    const AdminVerifier verifier;
    setHistorianWiring({.auth = &verifier, .secretStore = &store, .configPath = path});
    // Loads the file anew at each call, so the checks see what is on disk.
    const auto host = [&] { return config::loadConfigDocument(path)["historian"]["connections"][0]["host"]; };

    const json change = {{"host", "b.example"}, {"password", "pwB"}};
    {
        // The limit covers the whole process, so its scope is held to this one call.
        FailingSaves failing;
        EXPECT_EQ(putConnection("pg", change), 500);
    }
    EXPECT_EQ(host(), "a.example");
    // If the new password stayed behind, the old host would be paired with pwB.
    EXPECT_EQ(store.get("historian-pg-password"), "pwA");

    // The same change with the limit lifted, which shows that the 500 came from the save and not
    // from the request.
    EXPECT_EQ(putConnection("pg", change), 200);
    EXPECT_EQ(host(), "b.example");
    EXPECT_EQ(store.get("historian-pg-password"), "pwB");
    // The wiring holds pointers to the local verifier and store, so it is cleared before they are
    // destroyed.
    setHistorianWiring({});
}

}  // namespace
}  // namespace ostrel::api
