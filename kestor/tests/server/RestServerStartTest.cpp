// The web server in this process: start-up that fails outside its own checks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <system_error>
#include <thread>

#include "server/RestServer.h"
#include "support/Http.h"
#include "support/Process.h"

using namespace ostrel::api;

TEST(RestServerStart, AFailureWhileStartingTheRelayEndsTheWaitForStartUp) {
    ostrel::test::TempDir dir;
    std::ofstream(dir / "ostrel_project.json") << R"({"schemaVersion": 5, "kestor": {"name": "T"}})";
    RestServerConfig config;
    config.webDistPath = dir / "dist";
    config.port = static_cast<std::uint16_t>(ostrel::test::freeTcpPort());
    config.bindAddress = "127.0.0.1";
    config.configPath = dir / "ostrel_project.json";
    config.tlsDisable = true;
    RestServer server(config);
    // As when the relay's thread cannot be created.
    server.setRelayStartHook([] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); });

    // `start()` gets a thread of its own so that this one can watch the wait with a time limit.
    // Exceptions are swallowed because one that left the thread function would terminate the whole
    // test program.
    std::thread running([&] {
        try {
            server.start();
        } catch (...) {
        }
    });
    // The detached thread shares ownership of the promise, so the promise lives until that thread
    // has set it, whoever finishes first.
    auto started = std::make_shared<std::promise<int>>();
    auto answer = started->get_future();
    std::thread([&server, started] { started->set_value(server.waitUntilStarted()); }).detach();
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        std::fprintf(stderr, "start-up waits forever\n");
        std::_Exit(1);  // the server thread cannot be joined
    }
    // A result of 0 stands for the failed start here, and the reason is then read from
    // `startFailure()`.
    EXPECT_EQ(answer.get(), 0);
    EXPECT_NE(server.startFailure().find("The HTTPS relay could not start"), std::string::npos) << server.startFailure();
    // The thread uses `server` by reference, so it must end before the server is destroyed.
    running.join();
}
