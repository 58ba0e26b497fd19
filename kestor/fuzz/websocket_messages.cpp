// Messages a browser sends on /ws/tags, one per line, through the real
// server against a real tag manager: admission, auth, subscriptions with
// transform chains, transform previews, browse and unsubscribe.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/EventBus.h"
#include "core/InternalProvider.h"
#include "core/TagManager.h"
#include "FuzzSupport.h"
#include "websocket/WebSocketServer.h"

using namespace ostrel;

namespace {

// Opens one connection per input on a server that lives as long as the process, hands it the input
// line by line, then writes two tags so that subscriptions made by those lines get changes to
// process. Pending work is drained before the connection is closed. The server's clock stands
// still at this value, which also stamps the samples, so token expiry is compared with a fixed
// time.
constexpr core::Ticks kNow = 17'000'000'000'000'000;

struct Connection : api::IWsConnection {
    std::mutex m;
    bool closed = false;
    // Outgoing text is dropped, so replies and tag updates are produced but their content is not
    // checked.
    void sendText(const std::string&) override {}
    void close(int, const std::string&) override {
        std::lock_guard lock(m);
        closed = true;
    }
    bool connected() const override {
        // The method is const and the mutex is not mutable, hence the cast. It is valid because
        // the connection object itself is created non-const.
        std::lock_guard lock(const_cast<std::mutex&>(m));
        return !closed;
    }
};

// Tokens are "user:role:expiry"; "admin" holds every right, "viewer" none.
struct Verifier : api::ITokenVerifier {
    std::optional<api::TokenClaims> verifyToken(const std::string& token) const override {
        // Splits at the first and the last colon, so the role may hold colons itself: "a:b:c:5"
        // gives user "a", role "b:c" and expiry 5. With no colon, or just one, the token is
        // refused.
        const auto a = token.find(':');
        const auto b = token.rfind(':');
        if (a == std::string::npos || a == b) return std::nullopt;
        api::TokenClaims claims;
        claims.username = token.substr(0, a);
        claims.role = token.substr(a + 1, b - a - 1);
        const std::string_view expiry = std::string_view(token).substr(b + 1);
        // An expiry that is empty, does not start with a number or is out of range refuses the
        // token. Reading stops at the first character that is not a digit, so "12x" counts as 12.
        if (std::from_chars(expiry.data(), expiry.data() + expiry.size(), claims.expiresAt).ec != std::errc{})
            return std::nullopt;
        claims.tokenId = token;
        return claims;
    }
    bool hasCapability(const api::TokenClaims& claims, api::Capability) const override {
        return claims.role == "admin";
    }
    bool isTokenRevoked(const api::TokenClaims&) const override { return false; }
    std::uint64_t revocationGeneration() const override { return 0; }
};

struct Gateway {
    Verifier verifier;
    std::unique_ptr<core::TagManager> tags;
    std::unique_ptr<api::WebSocketServer> server;

    Gateway() {
        auto bus = std::make_unique<core::EventBus>();
        auto provider = std::make_unique<core::InternalProvider>(
            "DEFAULT", (fuzz::scratchDir("websocket_messages") / "memory.db").string());
        // Takes the raw bus pointer before the bus is moved away on the next line. The move hands
        // over ownership but leaves the bus at the same address, so the callback stays valid while
        // the tag manager keeps it.
        provider->setChangeCallback([b = bus.get()](const core::TagChangeEvent& e) { b->publish(e); });
        tags = std::make_unique<core::TagManager>(std::move(provider), std::move(bus));
        for (const char* path : {"Tank/Level", "Tank/Name", "Open/Temp"})
            tags->registerTagInProvider("DEFAULT", path, {core::TagValue(21.5), core::TagQuality::Good, kNow},
                                        false, "");
        server = std::make_unique<api::WebSocketServer>(tags.get(), &verifier, [] { return kNow; });
        // True for exactly one of the three tags; both Tank tags get false, so inputs can meet
        // either answer.
        server->setTagReadPolicy([](const std::string& p) { return p == "[DEFAULT]Open/Temp"; });
        // Subscribed after the server exists, because the callback dereferences it on each change.
        tags->subscribeAll([this](const core::TagChangeEvent& e) { server->onTagChange(e); });
        // Saved bindings that keyed subscriptions and previews name.
        server->loadBindingRegistry(nlohmann::json::parse(R"({"projects": [{"name": "Plant", "screens": [
            {"name": "Main", "widgets": [{"id": "label1", "bindings": {
                "text": {"type": "tag", "transforms": [{"type": "expression", "expression": "value * 2"},
                                                       {"type": "format", "pattern": "0.0 'bar'"}]},
                "color": {"type": "tag", "transforms": [{"type": "map", "entries": [{"from": "42.25", "to": "red"}],
                                                         "fallback": "grey"}]}},
                "children": [{"id": "inner", "bindings": {"visible": {"type": "script",
                    "source": "return ostrel.read_tag('[DEFAULT]Tank/Level') > 1"}}}]}]}]}]})"));
    }
};

Gateway& gateway() {
    // Never deleted, so the callbacks that captured this object stay valid until the process ends.
    static auto* g = new Gateway();
    return *g;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16 * 1024) return -1;
    auto& g = gateway();
    std::string_view text(reinterpret_cast<const char*>(data), size);

    // A first line "#anonymous" connects without a token.
    api::WsHandshake handshake;
    handshake.protocol = "1";
    handshake.peerIp = "10.0.0.5";
    // 11 is the length of "#anonymous" plus its line break. Otherwise the token names the admin
    // role and expires after the fixed clock, so the verifier accepts it.
    if (text.starts_with("#anonymous\n")) text.remove_prefix(11);
    else handshake.token = "fuzz:admin:" + std::to_string(kNow + 36'000'000'000);

    auto connection = std::make_shared<Connection>();
    g.server->handleNewConnection(connection, handshake);
    while (!text.empty()) {
        // An empty line in the middle is sent as an empty message, while a break at the very end
        // adds none: "a\n\nb\n" sends "a", "" and "b".
        const auto end = text.find('\n');
        g.server->handleMessage(connection, std::string(text.substr(0, end)));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    // Subscriptions see a change through their transform chains.
    g.tags->writeTag("[DEFAULT]Tank/Level", {core::TagValue(42.25), core::TagQuality::Good, kNow});
    // The quotes in this value have to be escaped wherever it is put into JSON text. The number
    // written before it, 42.25, matches the "from" entry of the saved colour map, and the saved
    // expression doubles it to 84.5.
    g.tags->writeTag("[DEFAULT]Tank/Name", {core::TagValue(std::string("Tank \"A\"")), core::TagQuality::Good, kNow});
    // Has to come before the close, so that work queued by the messages and the two writes runs
    // while the connection is still registered.
    g.server->waitIdle();
    g.server->handleConnectionClosed(connection.get());
    return 0;
}
