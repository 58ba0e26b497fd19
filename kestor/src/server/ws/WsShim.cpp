#include "server/ws/WsShim.h"

#include <algorithm>
#include <atomic>
#include <format>
#include <random>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include <spdlog/spdlog.h>
#include <trantor/net/EventLoop.h>

#include "server/ClientConnection.h"
#include "server/ws/WsConnectionReaper.h"
#include "websocket/WebSocketServer.h"
#include "platform/LogText.h"

namespace ostrel::api {

namespace {

std::atomic<WebSocketServer*> g_wsShimServer{nullptr};

// Every client is pinged and answers while it reads. One that answers no ping
// for three intervals is not reading: it is dropped.
constexpr std::chrono::seconds kPingInterval{30};
constexpr std::chrono::seconds kSilenceLimit{3 * kPingInterval};

// Bytes handed to the framework that the client has not yet shown it read. A
// ping with a fresh nonce follows the frames; the client's pong (which it can
// send only once it has read everything before the ping) acknowledges them. Past the budget the connection's outbox gets no more until then, so
// nothing piles up in the framework's write buffer for a client that does not read.
constexpr std::uint64_t kInFlightBudget = 1024 * 1024;
constexpr std::uint64_t kProbeEvery = 64 * 1024;
// A connection held past the budget this long is not reading: it is closed (policy, 1008), and
// dropped outright when it does not take the close within the grace.
constexpr std::chrono::seconds kStallLimit{30};
constexpr std::chrono::seconds kCloseGrace{5};
constexpr std::string_view kProbePrefix = "ostrel:";

// Requests a client may send: a burst, then a steady rate (frames per second).
// The burst covers a screen that subscribes to the most tags a connection may hold at once.
constexpr double kInboundBurst = 6000;
constexpr double kInboundPerSecond = 1000;

std::int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The framework's connection behind the server's view of it. Its sends are
// queued on the connection's own event loop, so any thread may call them; the
// flow-control state below is touched on that loop only.
class DrogonWsConnection : public IWsConnection, public std::enable_shared_from_this<DrogonWsConnection> {
public:
    DrogonWsConnection(drogon::WebSocketConnectionPtr conn, trantor::EventLoop* loop)
        : conn_(std::move(conn)), loop_(loop), lastHeardMs_(steadyMs()), bucketAtMs_(steadyMs()) {}
    void sendText(const std::string& text) override { conn_->send(text); }
    // One task on the connection's loop for the whole batch; taken runs once
    // the client has acknowledged all but kInFlightBudget of what it was sent.
    void sendTexts(std::vector<std::string> texts, std::optional<WsClose> closeAfter,
                   std::function<void()> taken) override {
        if (!loop_) return IWsConnection::sendTexts(std::move(texts), std::move(closeAfter), std::move(taken));
        loop_->queueInLoop([self = shared_from_this(), texts = std::move(texts), closeAfter = std::move(closeAfter),
                            taken = std::move(taken)]() mutable {
            try {
                self->sendOnLoop(texts, closeAfter, std::move(taken));
            } catch (const std::exception& e) {
                spdlog::error("[WebSocketServer] Sending to a client failed: {}", platform::sanitizedForLog(e.what()));
            }
        });
    }
    void close(int code, const std::string& reason) override {
        conn_->shutdown(static_cast<drogon::CloseCode>(code), reason);
    }
    // Queued even on the connection's own loop: there the framework would run the
    // close handler at once, on a stack that may hold the server's locks.
    void abort() override {
        if (loop_) loop_->queueInLoop([c = conn_] { c->forceClose(); });
        else conn_->forceClose();
    }
    bool connected() const override { return conn_->connected(); }

    // On the loop: a pong. The answer to our outstanding probe (which carries a
    // nonce the client sees only by reading) acknowledges the bytes before it.
    void pong(std::string_view payload) {
        lastHeardMs_ = steadyMs();
        if (!probeOutstanding_ || payload != probe_) return;
        acked_ = probedAt_;
        probeOutstanding_ = false;
        release();
    }
    // On the loop: one inbound frame; false when the client sends faster than it may.
    bool admitInbound() {
        const auto now = steadyMs();
        tokens_ = std::min(kInboundBurst, tokens_ + static_cast<double>(now - bucketAtMs_) * kInboundPerSecond / 1000.0);
        bucketAtMs_ = now;
        if (tokens_ < 1) return false;
        tokens_ -= 1;
        return true;
    }
    // On the loop: the connection has closed; the outbox must not wait for acknowledgements.
    void closed() {
        if (auto taken = std::exchange(pendingTaken_, nullptr)) taken();
    }

private:
    void sendOnLoop(const std::vector<std::string>& texts, const std::optional<WsClose>& closeAfter,
                    std::function<void()> taken) {
        if (conn_->connected() && steadyMs() - lastHeardMs_ > kSilenceLimit.count() * 1000) {
            spdlog::warn("[WebSocketServer] Dropping the connection from {}: it answered no ping for {}s and is not "
                         "reading its updates.",
                         peer_, kSilenceLimit.count());
            conn_->forceClose();
        }
        for (const auto& text : texts) {
            if (!conn_->connected()) break;
            conn_->send(text);
            sent_ += text.size();
        }
        if (closeAfter && conn_->connected()) conn_->shutdown(static_cast<drogon::CloseCode>(closeAfter->code), closeAfter->reason);
        if (!conn_->connected()) return taken();
        if (!probeOutstanding_ && sent_ - probedAt_ >= kProbeEvery) sendProbe();
        pendingTaken_ = std::move(taken);
        release();
        if (pendingTaken_) watchStall();
    }
    void release() {
        if (pendingTaken_ && sent_ - acked_ <= kInFlightBudget) {
            ++stallGeneration_;
            std::exchange(pendingTaken_, nullptr)();
        }
        // Past the budget with no probe out (the last one was answered before the
        // frames since): ask again, or the connection would wait for nothing.
        if (pendingTaken_ && !probeOutstanding_ && conn_->connected()) sendProbe();
    }
    // Back-pressure has a deadline: a client still past the budget after kStallLimit is closed.
    void watchStall() {
        const auto generation = ++stallGeneration_;
        std::weak_ptr<DrogonWsConnection> weak = weak_from_this();
        loop_->runAfter(std::chrono::duration<double>(kStallLimit).count(), [weak, generation] {
            try {
                auto self = weak.lock();
                if (!self || self->stallGeneration_ != generation || !self->pendingTaken_ || !self->conn_->connected())
                    return;
                spdlog::warn("[WebSocketServer] Closing the connection from {}: it has read none of its updates for "
                             "{}s.",
                             self->peer_, kStallLimit.count());
                self->conn_->shutdown(static_cast<drogon::CloseCode>(kClosePolicy), "too slow");
                self->loop_->runAfter(std::chrono::duration<double>(kCloseGrace).count(), [weak] {
                    if (auto late = weak.lock(); late && late->conn_->connected()) late->conn_->forceClose();
                });
            } catch (const std::exception& e) {
                spdlog::error("[WebSocketServer] Closing a client that does not read failed: {}",
                              platform::sanitizedForLog(e.what()));
            }
        });
    }
    void sendProbe() {
        static thread_local std::mt19937_64 random{std::random_device{}()};
        probe_ = std::format("{}{}:{:016x}", kProbePrefix, sent_, random());
        conn_->send(probe_, drogon::WebSocketMessageType::Ping);
        probedAt_ = sent_;
        probeOutstanding_ = true;
    }

    drogon::WebSocketConnectionPtr conn_;
    trantor::EventLoop* loop_;
    std::int64_t lastHeardMs_;  // the last pong
    std::uint64_t sent_ = 0;
    std::uint64_t acked_ = 0;
    std::uint64_t probedAt_ = 0;
    std::string probe_;
    bool probeOutstanding_ = false;
    std::function<void()> pendingTaken_;
    std::uint64_t stallGeneration_ = 0;  // a stall watch is for the block it was started with
    double tokens_ = kInboundBurst;
    std::int64_t bucketAtMs_;
    bool warnedRate_ = false;

    std::string peer_;

public:
    bool firstRateWarning() { return !std::exchange(warnedRate_, true); }
    void setPeer(std::string peer) { peer_ = std::move(peer); }
    const std::string& peer() const { return peer_; }
};

std::shared_ptr<DrogonWsConnection> adapterOf(const drogon::WebSocketConnectionPtr& conn) {
    return conn->getContext<DrogonWsConnection>();
}

}  // namespace

void WsShim::setServer(WebSocketServer* server) {
    g_wsShimServer.store(server);
}

WebSocketServer* WsShim::server() {
    return g_wsShimServer.load();
}

void WsShim::handleNewConnection(const drogon::HttpRequestPtr& req, const drogon::WebSocketConnectionPtr& conn) {
    // The relay's loopback port serves the TLS front end alone.
    if (requestIsUnverifiedRelay(req)) return conn->forceClose();
    auto* server = g_wsShimServer.load();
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
    adapter->setPeer(h.peerIp);
    h.secure = requestIsOverTls(req);
    server->handleNewConnection(adapter, h);
}

void WsShim::handleNewMessage(const drogon::WebSocketConnectionPtr& conn, std::string&& message,
                              const drogon::WebSocketMessageType& type) {
    auto adapter = adapterOf(conn);
    if (!adapter) return;
    // Every frame counts, pings and pongs included: the framework answers pings itself.
    if (!adapter->admitInbound()) {
        if (adapter->firstRateWarning())
            spdlog::warn("[WebSocketServer] Closing the connection from {}: it sends more than {} messages a second.",
                         adapter->peer(), static_cast<int>(kInboundPerSecond));
        return conn->forceClose();
    }
    if (type == drogon::WebSocketMessageType::Pong) return adapter->pong(message);
    if (type != drogon::WebSocketMessageType::Text) return;
    auto* server = g_wsShimServer.load();
    if (!server) return;
    server->handleMessage(adapter, message);
}

void WsShim::handleConnectionClosed(const drogon::WebSocketConnectionPtr& conn) {
    WsConnectionReaper::instance().forget(conn.get());
    auto adapter = adapterOf(conn);
    if (adapter) adapter->closed();
    if (auto* server = g_wsShimServer.load(); server && adapter) server->handleConnectionClosed(adapter.get());
    // The adapter holds the connection and the connection holds the adapter.
    conn->clearContext();
}

}  // namespace ostrel::api
