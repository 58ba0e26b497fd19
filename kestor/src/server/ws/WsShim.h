#pragma once

#include <drogon/WebSocketController.h>

namespace ostrel::api {

class WebSocketServer;

// The /ws/tags endpoint: hands the framework's connection events to the one
// WebSocket server while one is published, and ignores them otherwise.
class WsShim : public drogon::WebSocketController<WsShim> {
public:
    WS_PATH_LIST_BEGIN
    WS_PATH_ADD("/ws/tags");
    WS_PATH_LIST_END

    void handleNewMessage(const drogon::WebSocketConnectionPtr& conn, std::string&& message,
                          const drogon::WebSocketMessageType& type) override;
    void handleNewConnection(const drogon::HttpRequestPtr& req, const drogon::WebSocketConnectionPtr& conn) override;
    void handleConnectionClosed(const drogon::WebSocketConnectionPtr& conn) override;

    // The process-wide server pointer; null before the API phase and after shutdown.
    static void setServer(WebSocketServer* server);
    static WebSocketServer* server();
};

}  // namespace ostrel::api
