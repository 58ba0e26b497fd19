#pragma once
// The front end's streamed-route hand-off. A request to a registered
// streamed route reaches the web server on a connection of its own, carrying
// an offer header that only the front end sets. A handler that wants to
// answer with a long-running stream claims the offer and gets a StreamSink:
// it replies at once with the stream's status and headers (no body), and the
// front end then sends the client that head and, as a chunked body, every
// byte written to the sink, from any thread, without holding a web server
// thread. The connection closes when the sink is closed or the client leaves.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

struct event;

namespace ostrel::tls {

inline constexpr const char* kStreamOfferHeader = "X-Ostrel-Stream-Offer";

class StreamSink {
public:
    StreamSink();
    ~StreamSink();
    StreamSink(const StreamSink&) = delete;
    StreamSink& operator=(const StreamSink&) = delete;

    // Queues bytes for the client; false once the client is gone, the sink is
    // closed, or the client has fallen too far behind. Any thread.
    bool send(std::string_view bytes);
    // Ends the stream; the connection closes once the queued bytes are out.
    void close();
    bool open() const;
    // Called once, on the front end's thread, when the client leaves first.
    void setOnClientGone(std::function<void()> callback);

    // The front end's side.
    struct FrontSide;
    FrontSide& front() { return *front_; }

private:
    std::unique_ptr<FrontSide> front_;
};

// Most bytes a sink holds for a client that does not read.
inline constexpr std::size_t kStreamSinkMaxPending = 4 * 1024 * 1024;

// Routes the front end hands off: a method and a path (no query). In the
// path, "{}" stands for one non-empty segment and a final "{*}" for the
// non-empty rest, slashes included; everything else must match exactly.
void registerStreamedRoute(const std::string& method, const std::string& path);
bool isStreamedRoute(std::string_view method, std::string_view path);
// Whether the first bytes of a request may still be the request line of a
// streamed route (the front end holds such a request's head until it knows).
bool mayBeStreamedRoute(std::string_view requestStart);

// The handler's side: the sink behind an offer token, once; null when the
// token is unknown or already claimed.
std::shared_ptr<StreamSink> claimStreamOffer(std::string_view token);

// The front end's side.
std::string createStreamOffer(const std::shared_ptr<StreamSink>& sink);
void withdrawStreamOffer(const std::string& token);

}  // namespace ostrel::tls
