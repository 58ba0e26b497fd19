#pragma once
// The front end's streamed-route hand-off. A request to a registered
// streamed route reaches the web server on a connection of its own, carrying
// an offer header that only the front end sets. A handler that wants to
// answer with a long-running stream claims the offer and gets a StreamSink:
// it replies at once with the stream's status and headers (no body), and the
// front end then sends the client that head and, as a chunked body, every
// byte written to the sink, from any thread, without holding a web server
// thread. The connection closes when the sink is closed or the client leaves.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

// The other way round, for large uploads: a request to a registered upload
// route with a Content-Length reaches the web server without its body (with
// Content-Length 0), carrying an upload offer. Its handler checks the caller
// and the source's length first, and answers a refusal without ever taking
// the body. Or it claims the offer, replies at once with an empty 202 (whose
// headers, not its status, go into the final answer), and reads the body from
// the UploadSource on a thread of its own, in pieces, while the front end
// reads from the client only as fast as the handler takes the bytes (a client
// that sent "Expect: 100-continue" gets its 100 once the offer is claimed);
// that thread then gives the answer with `answer`. The connection closes
// after the answer.
inline constexpr const char* kUploadOfferHeader = "X-Ostrel-Upload-Offer";
// Bytes of a body the front end holds for its handler before it stops reading.
inline constexpr std::size_t kUploadSourceMaxPending = 1024 * 1024;

class UploadSource {
public:
    enum class Read { Data, End, Failed };

    explicit UploadSource(std::uint64_t length);
    ~UploadSource();
    UploadSource(const UploadSource&) = delete;
    UploadSource& operator=(const UploadSource&) = delete;

    std::uint64_t length() const { return length_; }
    // Waits until the next bytes of the body have come (replacing `chunk`
    // with them: Data), the whole body has been taken (End), or it cannot
    // come any more: the client left, the connection closed, `abandon` was
    // called or `deadline` passed (Failed).
    Read read(std::string& chunk, std::chrono::steady_clock::time_point deadline);
    // Ends every wait at once; later reads fail. Any thread.
    void abandon();
    // The claimed upload's answer: status, content type and body. Once; any thread.
    void answer(int status, std::string contentType, std::string body);

    struct FrontSide;
    FrontSide& front() { return *front_; }

private:
    const std::uint64_t length_;
    std::unique_ptr<FrontSide> front_;
};

// Routes the front end hands off: a method and a path (no query). In the
// path, "{}" stands for one non-empty segment and a final "{*}" for the
// non-empty rest, slashes included; everything else must match exactly.
void registerStreamedRoute(const std::string& method, const std::string& path);
bool isStreamedRoute(std::string_view method, std::string_view path);
void registerUploadRoute(const std::string& method, const std::string& path);
bool isUploadRoute(std::string_view method, std::string_view path);
// Whether the first bytes of a request may still be the request line of a
// streamed or upload route (the front end holds such a request's head until
// it knows).
bool mayBeStreamedRoute(std::string_view requestStart);

// The handler's side: the sink behind an offer token, once; null when the
// token is unknown or already claimed.
std::shared_ptr<StreamSink> claimStreamOffer(std::string_view token);
std::shared_ptr<UploadSource> claimUploadOffer(std::string_view token);
// The announced length of an upload offered and not yet claimed, for the
// checks that come before the claim.
std::optional<std::uint64_t> uploadOfferLength(std::string_view token);

// The front end's side.
std::string createStreamOffer(const std::shared_ptr<StreamSink>& sink);
void withdrawStreamOffer(const std::string& token);
std::string createUploadOffer(const std::shared_ptr<UploadSource>& source);
void withdrawUploadOffer(const std::string& token);

}  // namespace ostrel::tls
