#include "server/WsShim.h"

#include <atomic>
#include <chrono>
#include <cstdint>

#include <spdlog/spdlog.h>
#include <trantor/net/EventLoop.h>

#include "server/ClientConnection.h"
#include "server/WsConnectionReaper.h"
#include "websocket/WebSocketServer.h"

namespace ostrel::api {

namespace {

std::atomic<WebSocketServer*> g_server{nullptr};

// Every client is pinged and answers while it reads. One that stays silent
// through three pings is not reading: what we hand over would pile up in the
// framework's write buffer without limit.
constexpr std::chrono::seconds kPingInterval{30};
constexpr std::chrono::seconds kSilenceLimit{3 * kPingInterval};

std::int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The framework's connection behind the server's view of it. Its sends are
// queued on the connection's own event loop, so any thread may call them.
class DrogonWsConnection : public IWsConnection {
public:
    DrogonWsConnection(drogon::WebSocketConnectionPtr conn, trantor::EventLoop* loop)
        : conn_(std::move(conn)), loop_(loop), lastHeardMs_(std::make_shared<std::atomic<std::int64_t>>(steadyMs())) {}
    void sendText(const std::string& text) override { conn_->send(text); }
    // One task on the connection's loop for the whole batch; taken runs once
    // the loop has written them (or buffered what the socket would not take).
    void sendTexts(std::vector<std::string> texts, std::function<void()> taken) override {
        if (!loop_) return IWsConnection::sendTexts(std::move(texts), std::move(taken));
        loop_->queueInLoop([conn = conn_, heard = lastHeardMs_, texts = std::move(texts), taken = std::move(taken)] {
            if (conn->connected() && steadyMs() - heard->load() > kSilenceLimit.count() * 1000) {
                spdlog::warn("[WebSocketServer] Dropping the connection from {}: it answered no ping for {}s and is "
                             "not reading its updates.",
                             conn->peerAddr().toIp(), kSilenceLimit.count());
                conn->forceClose();
            }
            for (const auto& text : texts) {
                if (!conn->connected()) break;
                conn->send(text);
            }
            taken();
        });
    }
    void close(int code, const std::string& reason) override {
        conn_->shutdown(static_cast<drogon::CloseCode>(code), reason);
    }
    bool connected() const override { return conn_->connected(); }
    void heard() { lastHeardMs_->store(steadyMs()); }

private:
    drogon::WebSocketConnectionPtr conn_;
    trantor::EventLoop* loop_;
    std::shared_ptr<std::atomic<std::int64_t>> lastHeardMs_;  // any frame from the client, pongs included
};

std::shared_ptr<DrogonWsConnection> adapterOf(const drogon::WebSocketConnectionPtr& conn) {
    return conn->getContext<DrogonWsConnection>();
}

}  // namespace

void WsShim::setServer(WebSocketServer* server) {
    g_server.store(server);
}

WebSocketServer* WsShim::server() {
    return g_server.load();
}

void WsShim::handleNewConnection(const drogon::HttpRequestPtr& req, const drogon::WebSocketConnectionPtr& conn) {
    auto* server = g_server.load();
    if (!server) return;
    // Called on the connection's own event loop.
    WsConnectionReaper::instance().track(conn);
    auto adapter = std::make_shared<DrogonWsConnection>(conn, trantor::EventLoop::getEventLoopOfCurrentThread());
    conn->setContext(adapter);
    conn->setPingMessage("", kPingInterval);
    // The query holds the access token: it is read here and never logged.
    WsHandshake h;
    h.origin = req->getHeader("origin");
    h.host = req->getHeader("host");
    h.forwardedHost = req->getHeader("x-forwarded-host");
    h.protocol = req->getParameter("protocol");
    h.token = req->getParameter("token");
    h.sessionId = req->getParameter("sessionId");
    h.client = req->getParameter("client");
    h.project = req->getParameter("project");
    h.peerIp = clientAddress(req);
    h.secure = requestIsOverTls(req);
    server->handleNewConnection(adapter, h);
}

void WsShim::handleNewMessage(const drogon::WebSocketConnectionPtr& conn, std::string&& message,
                              const drogon::WebSocketMessageType& type) {
    auto adapter = adapterOf(conn);
    if (adapter) adapter->heard();
    if (type != drogon::WebSocketMessageType::Text) return;
    auto* server = g_server.load();
    if (!server || !adapter) return;
    server->handleMessage(adapter, message);
}

void WsShim::handleConnectionClosed(const drogon::WebSocketConnectionPtr& conn) {
    WsConnectionReaper::instance().forget(conn.get());
    auto adapter = adapterOf(conn);
    if (auto* server = g_server.load(); server && adapter) server->handleConnectionClosed(adapter.get());
    // The adapter holds the connection and the connection holds the adapter.
    conn->clearContext();
}

}  // namespace ostrel::api
