#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::api {

// One WebSocket connection as the server sees it; the web framework's
// connection sits behind it. Every member may be called from any thread.
class IWsConnection {
public:
    virtual ~IWsConnection() = default;
    virtual void sendText(const std::string& text) = 0;
    virtual void close(int code, const std::string& reason) = 0;
    virtual bool connected() const = 0;
    // Sends the frames in order and calls taken once the framework holds them
    // all; until then the server keeps this connection's later tag updates
    // waiting (and coalescing) on its side.
    virtual void sendTexts(std::vector<std::string> texts, std::function<void()> taken) {
        for (const auto& text : texts) sendText(text);
        taken();
    }
};

using WsConnectionPtr = std::shared_ptr<IWsConnection>;

// What the upgrade request tells the handshake. Query parameters that are
// missing are empty.
struct WsHandshake {
    std::string origin;
    std::string host;
    std::string forwardedHost;
    std::string protocol;
    std::string token;
    std::string sessionId;
    std::string client;
    std::string project;
    std::string peerIp;
    bool secure = false;
};

inline constexpr int kCloseNormal = 1000;
inline constexpr int kCloseGoingAway = 1001;
inline constexpr int kClosePolicy = 1008;

}  // namespace ostrel::api
