#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::api {

class WsOutbox;

// A close to send after the frames before it.
struct WsClose {
    int code = 1000;
    std::string reason;
};

// One WebSocket connection as the server sees it; the web framework's
// connection sits behind it. Every member may be called from any thread.
//
// The server sends nothing through these members directly: every frame and
// close goes through the connection's outbox (WsDeliveryPool), which keeps
// each connection's waiting bytes within a budget; only the pool calls
// sendTexts.
class IWsConnection {
public:
    virtual ~IWsConnection() = default;
    virtual void sendText(const std::string& text) = 0;
    virtual void close(int code, const std::string& reason) = 0;
    virtual bool connected() const = 0;
    // Ends the connection at once, dropping whatever is still unsent.
    virtual void abort() { close(1008, "too slow"); }
    // Sends the frames in order (then the close, when one is given) and calls
    // taken once the framework is ready for more; until then the server keeps
    // this connection's later frames waiting (and tag updates coalescing) on
    // its side.
    virtual void sendTexts(std::vector<std::string> texts, std::optional<WsClose> closeAfter,
                           std::function<void()> taken) {
        for (const auto& text : texts) sendText(text);
        if (closeAfter) close(closeAfter->code, closeAfter->reason);
        taken();
    }

    // Set once by the server when it admits the connection, before the
    // connection is shared with other threads.
    void setOutbox(std::shared_ptr<WsOutbox> box) { outbox_ = std::move(box); }
    const std::shared_ptr<WsOutbox>& outbox() const { return outbox_; }

private:
    std::shared_ptr<WsOutbox> outbox_;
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
