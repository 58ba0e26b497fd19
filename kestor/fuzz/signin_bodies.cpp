// Request bodies of the sign-in routes (password sign-in, refresh, sign-out
// and the two-step routes) through their real handlers and account manager.
// The first byte picks the route, the rest is the body.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>

#include "FuzzSupport.h"
#include "security/AuthManager.h"
#include "server/auth/AuthController.h"

using namespace ostrel;
using Handler = void (api::AuthController::*)(const drogon::HttpRequestPtr&, api::AuthController::Callback&&);

namespace {

// Posts one body to one sign-in handler per input and traps unless that handler's callback runs
// exactly once within 60 seconds. The account manager, its one Admin user and the controller are
// built on the first call and kept for the whole process, so account state can carry over from one
// input to the next. Status and body of the answer are not looked at.
constexpr const char* kSecret = "fuzz-secret-0123456789abcdef0123456789abcdef0123456789abcdef";

struct Accounts {
    // Owned here, while the controller gets only the raw pointer, so this object has to outlive
    // every handler call.
    std::unique_ptr<security::AuthManager> auth;
    std::string bearer;

    Accounts() {
        security::AuthSeams seams;
        // Replaces the manager's sleep with a no-op, so waits that go through this seam take no
        // time.
        seams.clocks.sleep = [](std::chrono::milliseconds) {};
        auth = std::make_unique<security::AuthManager>(kSecret, std::chrono::minutes(30), "", std::chrono::hours(12),
                                                       "", seams);
        auth->addFirstUser("operator", "correct horse battery", "Admin");
        // If no token is minted, the header is just "Bearer " and the signed-in routes run with
        // that.
        bearer = "Bearer " + auth->mintAccessToken("operator", "Admin", "local").value_or("");
        api::AuthController::setServices(auth.get(), nullptr);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Accounts accounts;
    static api::AuthController controller;
    if (size == 0 || size > 20 * 1024) return -1;

    struct Route {
        Handler handler;
        const char* path;
        bool signedIn;
    };
    // The order is part of the input format: the index is the first byte modulo 8, so 13 picks
    // entry 5, the enroll confirmation. Inserting or moving an entry changes what stored inputs
    // reach.
    static const Route routes[] = {
        {&api::AuthController::login, "/api/auth/login", false},
        {&api::AuthController::refresh, "/api/auth/refresh", false},
        {&api::AuthController::logout, "/api/auth/logout", false},
        {&api::AuthController::mfaVerify, "/api/auth/mfa/verify", false},
        {&api::AuthController::mfaEnroll, "/api/auth/mfa/enroll", true},
        {&api::AuthController::mfaEnrollConfirm, "/api/auth/mfa/enroll/confirm", true},
        {&api::AuthController::mfaDisable, "/api/auth/mfa/disable", true},
        {&api::AuthController::mfaRecoveryCodes, "/api/auth/mfa/recovery-codes", true},
    };
    const Route& route = routes[data[0] % std::size(routes)];

    auto req = drogon::HttpRequest::newHttpRequest();
    req->setMethod(drogon::Post);
    req->setPath(route.path);
    req->setContentTypeCode(drogon::CT_APPLICATION_JSON);
    req->setBody(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    if (route.signedIn) req->addHeader("authorization", accounts.bearer);

    // Password sign-in answers from a worker thread: wait for it.
    struct Answers {
        std::mutex mutex;
        std::condition_variable done;
        int count = 0;
    };
    // Shared with the callback, which may run after this function has returned; a second answer
    // that late still finds a live counter and traps.
    auto answers = std::make_shared<Answers>();
    (controller.*route.handler)(req, [answers](const drogon::HttpResponsePtr&) {
        std::lock_guard lock(answers->mutex);
        if (++answers->count > 1) __builtin_trap();  // every request is answered exactly once
        answers->done.notify_all();
    });
    // Taken only after the handler call, because a handler that answers on this thread locks the
    // same mutex in the callback. The predicate then sees a count of 1 and the wait ends at once.
    std::unique_lock lock(answers->mutex);
    if (!answers->done.wait_for(lock, std::chrono::seconds(60), [&] { return answers->count > 0; })) __builtin_trap();
    return 0;
}
