#include "tls/TlsFrontEnd.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/event.h>
#include <event2/thread.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <spdlog/spdlog.h>

#include "platform/PortProbe.h"
#include "tls/BackendPool.h"
#include "tls/ClosingRewrite.h"
#include "tls/HttpHead.h"
#include "tls/StreamHandoff.h"
#include "tls/StreamSinkFront.h"
#include "platform/LogText.h"

namespace ostrel::tls {

namespace {

using Clock = std::chrono::steady_clock;

// How long the answer to a client that has finished sending may take.
constexpr auto kDrainAfterClientEnd = std::chrono::seconds(60);
// How long the last bytes to a client may take once the web server is done.
constexpr auto kFlushBeforeClose = std::chrono::seconds(10);
// After an upload's answer, how long the rest of a body the client still sends
// is read and dropped before the connection closes (closing with unread bytes
// would reset it, and the client might lose the answer).
constexpr auto kLingerAfterUploadAnswer = std::chrono::seconds(5);
// Bytes queued towards one side before reading from the other pauses.
constexpr std::size_t kTlsFrontEndMaxQueued = 256 * 1024;
// Connections the acceptor takes per wake-up before it looks at its other events.
constexpr int kAcceptBurst = 32;
// A full descriptor table pauses accepting for this long.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// A relayed connection takes three descriptors in this process: the client's,
// the relay's towards the web server and the web server's own end.
constexpr std::size_t kDescriptorsPerConnection = 3;
constexpr std::size_t kReservedDescriptors = 256;
// Refusals are logged at most this often.
constexpr auto kRefusalLogInterval = std::chrono::seconds(10);
// Sessions of this front end only; resumption needs a context.
constexpr unsigned char kSessionContext[] = "ostrel-kestor-https";
constexpr long kSessionCacheSize = 20'000;
constexpr long kSessionLifetimeSeconds = 600;
// At most this many loopback source addresses per front end (from its limits' relaySourceBase).
constexpr std::size_t kMaxRelaySources = 4096;
// Loopback connections kept for later clients of the same address, per event
// loop: at most this many per address and in all, each for at most this long
// (far less than the web server's own keep-alive time-out, so it never closes
// one as it is taken).
constexpr std::size_t kKeptBackendsPerAddress = 16;
constexpr std::size_t kKeptBackendsPerLoop = 32;
constexpr auto kKeptBackendIdle = std::chrono::seconds(2);
// A kept connection holds two descriptors: the relay's end and the web server's.
constexpr std::size_t kDescriptorsPerKeptBackend = 2;
// Rounds a hosted loop runs at once while callbacks are still due.
constexpr int kHostedRounds = 4;
// A host's turn that finds the loop taken tries again this much later.
constexpr auto kTakenLoopRetry = std::chrono::milliseconds(2);
// At most this many host loops the backend connections are steered to.
constexpr std::size_t kMaxSteerGroups = 64;
// The web server's listeners are looked for at most this often, this many times.
constexpr auto kSteerRetry = std::chrono::milliseconds(100);
constexpr int kSteerTries = 50;
// The most one TLS record carries: a write of at most this is one record.
constexpr std::size_t kTlsRecordBytes = 16 * 1024;

// They never take more than a quarter of the front end's connection limit.
std::size_t keptBackendsPerLoop(std::size_t maxConnections, std::size_t loops) {
    return std::min(kKeptBackendsPerLoop, maxConnections / (4 * std::max<std::size_t>(loops, 1)));
}

std::string opensslError() {
    const unsigned long e = ERR_get_error();
    if (e == 0) return "unknown TLS error";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

timeval toTimeval(Clock::duration d) {
    const auto us = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::microseconds>(d).count());
    return timeval{static_cast<time_t>(us / 1'000'000), static_cast<suseconds_t>(us % 1'000'000)};
}

std::string addressText(const sockaddr_storage& peer) {
    char ip[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr, ip, sizeof ip);
    } else if (peer.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr, ip, sizeof ip);
    }
    return ip;
}

void noDelay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A TLS client's writing is taken up once bytes wait for it. Enabled from the
// start, the TLS layer would take the socket's write interest and drop it again
// at the end of the handshake and around every write that went out at once.
void writeWhenQueued(evbuffer*, const evbuffer_cb_info* info, void* arg) {
    auto* bev = static_cast<bufferevent*>(arg);
    if (info->n_added > 0 && !(bufferevent_get_enabled(bev) & EV_WRITE)) bufferevent_enable(bev, EV_WRITE);
}

// A full handshake signs with its loop's copy of the key. Sessions, tickets
// and the certificate stay those of the one context, so a client resumes on
// any loop. A resumed handshake signs nothing and keeps the shared key.
int useLoopKey(SSL* ssl, void* key) {
    if (!SSL_session_reused(ssl) && SSL_use_PrivateKey(ssl, static_cast<EVP_PKEY*>(key)) != 1) ERR_clear_error();
    return 1;
}

std::size_t descriptorBudget(std::size_t keptBackends) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    const std::size_t reserved = kReservedDescriptors + keptBackends * kDescriptorsPerKeptBackend;
    if (limit.rlim_cur <= reserved + kDescriptorsPerConnection) return 1;
    return (limit.rlim_cur - reserved) / kDescriptorsPerConnection;
}

struct Connection;

// A socket the acceptor has admitted, on its way to a worker.
struct Accepted {
    int fd;
    std::string ip;
};

struct FrontEnd {
    struct Worker {
        FrontEnd* owner = nullptr;
        std::size_t index = 0;
        event_base* base = nullptr;
        // Run by a host: other threads' hand-overs wake it through this.
        int kickFd = -1;
        event* kickEvent = nullptr;
        // Ends a turn after one round: libevent's loop goes on by itself while
        // callbacks are due, and some wait for the host's own loop to go on.
        event* turnEnd = nullptr;
        // Run by a host: makes the loop's set readable at its next deadline, so
        // the host wakes it then and not on a tick.
        int dueFd = -1;
        event* dueEvent = nullptr;
        // No deadline of the loop is earlier (on this thread only); once passed,
        // the next is looked up among what is pending.
        Clock::time_point due = Clock::time_point::max();
        Clock::time_point dueArmed = Clock::time_point::max();
        void noteDue(Clock::time_point when) { due = std::min(due, when); }
        std::mutex hostMutex;    // held by the host's turn of the loop
        bool handedBack = false;  // under hostMutex: the loop runs on its own thread now
        event* inboxEvent = nullptr;   // the acceptor has handed over sockets
        event* stopEvent = nullptr;
        event* graceEvent = nullptr;   // ends the wait for answers still on their way
        bool stopping = false;
        std::thread thread;
        std::unordered_set<Connection*> connections;  // touched only on this thread
        std::mutex inboxMutex;
        std::vector<Accepted> inbox;
        // Connections handed to this worker and not yet closed; the acceptor
        // gives the next one to the worker with the fewest.
        std::atomic<std::size_t> load{0};
        // Backend connections between clients of the same address.
        std::unique_ptr<BackendPool> kept;
        // This loop's own copy of the private key: a key shared by the loops
        // takes a lock for its signing state on every full handshake.
        EVP_PKEY* key = nullptr;
    };
    // One thread alone waits on the listening socket and hands each admitted
    // socket to a worker: workers sharing the socket would all wake for every
    // connection and contend for its lock.
    struct Acceptor {
        event_base* base = nullptr;
        event* acceptEvent = nullptr;
        event* resumeEvent = nullptr;
        event* stopEvent = nullptr;
        event* refuseEvent = nullptr;  // stops accepting, keeps the open connections
        std::thread thread;
        std::size_t nextWorker = 0;  // where the search for the least loaded starts
    };

    std::string bindAddress;
    std::uint16_t port;
    std::string certPath;
    std::string keyPath;
    bool plain = false;  // no TLS: the front end of a plain HTTP port
    std::uint16_t backendPort;
    TlsFrontEndLimits limits;
    SSL_CTX* ctx = nullptr;
    int listenFd = -1;
    std::vector<std::unique_ptr<Worker>> workers;
    Acceptor acceptor;
    std::atomic<bool> started{false};
    std::atomic<bool> stopped{false};
    std::atomic<bool> refusing{false};
    std::chrono::milliseconds stopGrace{0};
    std::atomic<std::uint64_t> nextRelayId{1};
    // Workers run on a host's loops; backend connections steered by source address.
    bool hosted = false;
    ILoopHost* host = nullptr;
    std::size_t steerGroups = 0;
    std::array<std::atomic<int>, kMaxSteerGroups> groupLoop{};  // host loop of each group; -1 not yet seen
    std::atomic<std::size_t> nextUnseenGroup{0};
    // The web server's listeners take connections by source address (they
    // listen only some time after the front end has started).
    std::atomic<bool> steered{false};
    std::mutex steerMutex;
    int steerTries = 0;
    Clock::time_point lastSteerTry{};

    std::mutex admissionMutex;
    std::unordered_map<std::string, std::size_t> perAddress;
    std::size_t total = 0;
    Clock::time_point lastRefusalLog{};
    std::size_t refusalsUnlogged = 0;

    // Open backend connections per loopback source address.
    std::mutex sourceMutex;
    std::vector<std::size_t> sourceLoad;

    bool admit(const std::string& ip);
    void release(const std::string& ip);
    std::size_t takeSource();
    // A source whose connections the web server serves on host loop `loop`, when one is known or may be.
    std::size_t takeSourceFor(std::size_t loop);
    void kick(Worker& w) noexcept;
    void releaseSource(std::size_t source);
    // Closes a backend connection, then drops its registration and source.
    void closeLink(RelayLink& link) noexcept;
    // Takes the socket and its admission: a worker starts it, or it is closed.
    void handOver(int fd, std::string ip) noexcept;
    void closeAccepted(std::vector<Accepted>& sockets);
    void freeWorkers();
};

using Worker = FrontEnd::Worker;

// One client connection and, once the client has sent something, its relay
// connection to the web server. Lives on one worker's thread only.
struct Connection {
    enum class Phase {
        Handshaking,
        Open,
        Draining,  // the client has ended: the backend's answer until it closes
        Flushing,  // the backend has closed: the last bytes to the client
        Streaming,  // a handed-off stream: the sink's bytes to the client
        Uploading,  // a claimed upload: its body to the handler, then the handler's answer
        Lingering,  // the answer is out: what the client still sends is dropped until it closes
    };
    // A request to a streamed route, from its forwarding to the web server's answer.
    enum class Handoff { None, AwaitingResponse, Relaying };

    Worker* worker;
    std::string clientIp;
    bufferevent* client = nullptr;
    bufferevent* backend = nullptr;
    event* timer = nullptr;
    Clock::time_point timerDue{};  // when `timer` is due, while it is pending
    Phase phase = Phase::Handshaking;
    bool clientGone = false;
    bool shutBackendWhenFlushed = false;
    bool lingerAfterFlush = false;
    bool clientReadPaused = false;
    bool backendReadPaused = false;
    std::size_t relaySource = 0;
    std::string relayAddress;
    std::uint16_t relayPort = 0;
    std::uint64_t relayId = 0;
    // A client's first request that closes its connection goes to the web
    // server in the keep-alive form, so the backend connection may serve a
    // later client of the same address (the same registration); its reply is
    // framed here and reaches the client in the closing form.
    enum class Reuse { None, AwaitingReply, ReplyBody, Unframed };
    Reuse reuse = Reuse::None;
    bool reuseSpoiled = false;  // something came that a kept connection must not carry over
    bool headRequest = false;
    bool requestSeen = false;  // a request has gone to the web server
    Clock::time_point lastActivity = Clock::now();
    Clock::time_point deadline{};
    // Request inspection: requests are told apart by their heads and
    // Content-Length; anything the inspector cannot follow (a chunked body,
    // an upgrade, a head it cannot read) ends inspection and is relayed as is.
    bool inspecting = true;
    bool holdingHead = true;  // at the start of a request: not yet known whether it is a streamed route
    std::string headSeen;     // the forwarded part of the current request's head
    std::uint64_t bodyRemaining = 0;
    Handoff handoff = Handoff::None;
    std::shared_ptr<StreamSink> sink;
    std::string offerToken;
    std::uint64_t responseRemaining = 0;
    bool responseLengthKnown = false;
    event* wake = nullptr;
    // An upload handed to its handler: the body goes to the source, not the web server.
    std::shared_ptr<UploadSource> upload;
    std::string uploadToken;
    bool expectContinue = false;
    bool continueSent = false;
    std::string uploadHeaders;  // header lines of the web server's 202, for the final answer

    Connection(Worker* w, std::string ip) : worker(w), clientIp(std::move(ip)) {}

    FrontEnd& owner() const { return *worker->owner; }

    void arm(Clock::time_point when) {
        const timeval tv = toTimeval(when - Clock::now());
        event_add(timer, &tv);
        timerDue = when;
        worker->noteDue(when);
    }

    // Moves up to `n` bytes of `from` towards the socket of `to`. With nothing
    // queued there, a plain socket is written at once: the loop needs no round
    // of its own for the write. Only what the socket did not take is queued.
    void send(evbuffer* from, bufferevent* to, std::size_t n) {
        evbuffer* out = bufferevent_get_output(to);
        const bool plainSocket = to == backend || owner().plain;
        if (n > 0 && evbuffer_get_length(out) == 0) {
            if (plainSocket) {
                // A failed write leaves the bytes queued: the bufferevent meets the
                // same error on its own write and reports it as before.
                const int written = evbuffer_write_atmost(from, bufferevent_getfd(to), static_cast<ev_ssize_t>(n));
                if (written > 0) n -= std::min(n, static_cast<std::size_t>(written));
            } else {
                n -= writeTlsNow(from, n);
            }
        }
        if (n > 0) evbuffer_remove_buffer(from, out, n);
        if (to == backend) backendQueued();
    }

    // Writes up to `n` bytes of `from` to the TLS client at once, a record at a
    // time, while OpenSSL has nothing of its own waiting to go out; returns
    // how many went. A record the socket did not take whole stays with
    // OpenSSL; its bytes stay first in `from`, go to the output, and the TLS
    // layer's next write of them finishes it (moving write buffers are allowed).
    // Any error leaves the rest for that write too, which reports it as before.
    std::size_t writeTlsNow(evbuffer* from, std::size_t n) {
        SSL* ssl = bufferevent_openssl_get_ssl(client);
        if (!ssl || phase == Phase::Handshaking || !SSL_is_init_finished(ssl) || SSL_want(ssl) == SSL_WRITING ||
            (SSL_get_shutdown(ssl) & SSL_SENT_SHUTDOWN) != 0)
            return 0;
        std::size_t done = 0;
        while (done < n) {
            const std::size_t m = std::min(n - done, kTlsRecordBytes);
            const unsigned char* bytes = evbuffer_pullup(from, static_cast<ev_ssize_t>(m));
            if (!bytes) break;
            ERR_clear_error();
            const int written = SSL_write(ssl, bytes, static_cast<int>(m));
            if (written <= 0) {
                ERR_clear_error();
                break;
            }
            evbuffer_drain(from, static_cast<std::size_t>(written));
            done += static_cast<std::size_t>(written);
        }
        return done;
    }

    // The backend's write interest is taken once bytes wait for it, and kept:
    // taken on an empty output it only wakes the loop for nothing.
    void backendQueued() {
        if (backend && !(bufferevent_get_enabled(backend) & EV_WRITE) &&
            evbuffer_get_length(bufferevent_get_output(backend)) > 0)
            bufferevent_enable(backend, EV_WRITE);
    }

    // Copies what one side sent to the other; reading pauses while the other
    // side has too much waiting, so a slow reader pins a bounded amount.
    void pump(bufferevent* from, bufferevent* to, bool& fromPaused) {
        evbuffer* out = bufferevent_get_output(to);
        evbuffer* in = bufferevent_get_input(from);
        send(in, to, evbuffer_get_length(in));
        if (evbuffer_get_length(out) >= kTlsFrontEndMaxQueued && !fromPaused) {
            fromPaused = true;
            bufferevent_disable(from, EV_READ);
            bufferevent_setwatermark(to, EV_WRITE, kTlsFrontEndMaxQueued / 2, 0);
        }
    }

    bool connectBackend() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return false;
        const std::size_t source = owner().hosted ? owner().takeSourceFor(worker->index) : owner().takeSource();
        // The local port is picked at connect: every source address shares the ephemeral range.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(owner().limits.relaySourceBase + static_cast<std::uint32_t>(source));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(owner().backendPort);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sockaddr_in local{};
        socklen_t len = sizeof local;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
            ::close(fd);
            owner().releaseSource(source);
            return false;
        }
        noDelay(fd);
        backend = bufferevent_socket_new(worker->base, fd, BEV_OPT_CLOSE_ON_FREE);
        if (!backend) {
            ::close(fd);
            owner().releaseSource(source);
            return false;
        }
        relaySource = source;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
        relayAddress = text;
        relayPort = ntohs(local.sin_port);
        relayId = owner().nextRelayId.fetch_add(1);
        // Registered before the first byte reaches the backend.
        registerRelay(relayAddress, relayPort, relayId, clientIp);
        bufferevent_setcb(backend, &Connection::onBackendRead, &Connection::onBackendWrite,
                          &Connection::onBackendEvent, this);
        bufferevent_enable(backend, EV_READ);
        return true;
    }

    // A kept connection of this client's address instead of a new one.
    bool adoptKept() {
        auto link = worker->kept ? worker->kept->take(clientIp) : std::nullopt;
        if (!link) return false;
        backend = link->bev;
        relaySource = link->source;
        relayAddress = std::move(link->address);
        relayPort = link->port;
        relayId = link->id;
        bufferevent_setcb(backend, &Connection::onBackendRead, &Connection::onBackendWrite,
                          &Connection::onBackendEvent, this);
        bufferevent_enable(backend, EV_READ);
        return true;
    }

    // After a reply framed to its end: the connection goes to the pool when
    // nothing is left on it either way, else it closes as usual.
    void keepOrReleaseBackend() {
        if (!backend) return;
        const bool fit = !reuseSpoiled && worker->kept && !worker->stopping && !owner().stopped.load() &&
                         !shutBackendWhenFlushed && evbuffer_get_length(bufferevent_get_output(backend)) == 0 &&
                         evbuffer_get_length(bufferevent_get_input(backend)) == 0;
        if (fit) {
            bufferevent_setcb(backend, nullptr, nullptr, nullptr, nullptr);
            if (worker->kept->put(clientIp, RelayLink{backend, relaySource, relayAddress, relayPort, relayId})) {
                worker->noteDue(Clock::now() + kKeptBackendIdle);
                backend = nullptr;
                reuse = Reuse::None;
                return;
            }
        }
        releaseBackend();
    }

    void releaseBackend() {
        reuse = Reuse::None;
        if (!backend) return;
        bufferevent_free(backend);
        backend = nullptr;
        // Only now may the entry go: the backend's side is closed.
        unregisterRelay(relayAddress, relayPort, relayId);
        owner().releaseSource(relaySource);
    }

    void dropClient() {
        if (!client) return;
        bufferevent_free(client);
        client = nullptr;
    }

    // A write that failed means the client is gone: with dirty shutdowns
    // allowed, the TLS layer reports it as an end of stream.
    static bool clientLost(short events) { return (events & (BEV_EVENT_ERROR | BEV_EVENT_WRITING)) != 0; }

    // The client has ended its side but may still read. The TLS layer stops
    // writing at any end of stream; a held-back answer would wait for a write
    // that never comes, so writing is taken up again.
    void stopReadingClient() {
        bufferevent_disable(client, EV_READ);
        if (!owner().plain && evbuffer_get_length(bufferevent_get_output(client)) > 0)
            bufferevent_enable(client, EV_WRITE);
    }

    // The client is gone while its answer comes: the rest is read and dropped.
    void clientLostWhileDraining() {
        clientGone = true;
        dropClient();
        if (backendReadPaused && backend) bufferevent_enable(backend, EV_READ);
        backendReadPaused = false;
    }

    // Frees everything; `this` is gone afterwards.
    void close() {
        detachUpload();
        detachSink();
        if (timer) event_free(timer);
        timer = nullptr;
        dropClient();
        releaseBackend();
        owner().release(clientIp);
        Worker* w = worker;
        w->load.fetch_sub(1, std::memory_order_relaxed);
        w->connections.erase(this);
        delete this;
        if (w->stopping && w->connections.empty()) event_base_loopbreak(w->base);
    }

    void closeWithNotify() {
        if (client) {
            if (SSL* ssl = bufferevent_openssl_get_ssl(client)) SSL_shutdown(ssl);
            ERR_clear_error();
        }
        close();
    }

    // The client has ended its side (or gone away): the backend is
    // half-closed and its answer relayed (or dropped) until it closes, so the
    // web server never handles a request of a relay that is already gone.
    void endClientSide(bool gone) {
        // A backend connection that is half-closed is never kept.
        reuseSpoiled = true;
        // A body cut short never arrives: its handler learns so at once.
        if (upload && bodyRemaining > 0) upload->abandon();
        if (phase == Phase::Uploading) {
            if (gone) {
                close();
                return;
            }
            // Half-closed after the whole body: the answer still goes out.
            if (bodyRemaining > 0) {
                close();
                return;
            }
            bufferevent_disable(client, EV_READ);
            return;
        }
        if (!backend) {
            close();
            return;
        }
        if (client && !gone && evbuffer_get_length(bufferevent_get_input(client)) > 0) {
            evbuffer_add_buffer(bufferevent_get_output(backend), bufferevent_get_input(client));
            backendQueued();
        }
        startDraining(gone);
        if (evbuffer_get_length(bufferevent_get_output(backend)) == 0) {
            ::shutdown(bufferevent_getfd(backend), SHUT_WR);
        } else {
            shutBackendWhenFlushed = true;
        }
        deadline = Clock::now() + kDrainAfterClientEnd;
        arm(deadline);
    }

    // The client has ended its side: the web server's answer is still read;
    // a client that is gone gets none of it.
    void startDraining(bool gone) {
        phase = Phase::Draining;
        if (gone) {
            clientLostWhileDraining();
        } else {
            clientGone = false;
            stopReadingClient();
        }
    }

    // The backend has closed: the client gets what is left, then the close.
    void backendClosed() {
        const bool clientStillSending = phase == Phase::Open;
        if (client && !clientGone && backend) {
            evbuffer_add_buffer(bufferevent_get_output(client), bufferevent_get_input(backend));
        }
        releaseBackend();
        backendDone(clientStillSending);
    }

    // The web server's part is over: the client gets what is left, then the close.
    void backendDone(bool clientStillSending) {
        if (!client) {
            close();
            return;
        }
        phase = Phase::Flushing;
        bufferevent_setwatermark(client, EV_WRITE, 0, 0);
        // Whatever the client still sends is read and dropped, so closing does
        // not reset the connection before it has read the answer.
        if (clientStillSending) bufferevent_enable(client, EV_READ);
        // Everything may be out already (written at once): no write callback comes.
        if (evbuffer_get_length(bufferevent_get_output(client)) == 0) {
            flushed();
            return;
        }
        deadline = Clock::now() + kFlushBeforeClose;
        arm(deadline);
    }

    void clientRead() {
        evbuffer* in = bufferevent_get_input(client);
        if (phase == Phase::Flushing || phase == Phase::Draining || phase == Phase::Lingering) {
            evbuffer_drain(in, evbuffer_get_length(in));
            return;
        }
        lastActivity = Clock::now();
        if (upload) {
            feedUpload();
            return;
        }
        if (phase == Phase::Streaming || handoff != Handoff::None) {
            // Only the handed-off request's body still goes to the web server.
            if (handoff == Handoff::AwaitingResponse && bodyRemaining > 0 && backend) {
                forwardBody();
            } else {
                evbuffer_drain(in, evbuffer_get_length(in));
            }
            return;
        }
        if (reuse != Reuse::None) {
            // The request was whole: no later byte of this client goes to a
            // connection that another client may use.
            if (evbuffer_get_length(in) > 0) reuseSpoiled = true;
            evbuffer_drain(in, evbuffer_get_length(in));
            return;
        }
        if (inspecting) {
            inspectRequests();
            return;
        }
        if (!ensureBackend()) return;
        pump(client, backend, clientReadPaused);
    }

    bool ensureBackend() {
        if (backend || adoptKept() || connectBackend()) return true;
        spdlog::warn("[TlsFrontEnd] Cannot reach the web server's loopback port {} for {}.", owner().backendPort,
                     clientIp);
        close();
        return false;
    }

    // Moves up to `n` bytes of the client's input to the backend, pausing
    // the client while the backend has too much waiting.
    void forward(std::size_t n) {
        evbuffer* out = bufferevent_get_output(backend);
        send(bufferevent_get_input(client), backend, n);
        if (evbuffer_get_length(out) >= kTlsFrontEndMaxQueued && !clientReadPaused) {
            clientReadPaused = true;
            bufferevent_disable(client, EV_READ);
            bufferevent_setwatermark(backend, EV_WRITE, kTlsFrontEndMaxQueued / 2, 0);
        }
    }

    void forwardBody() {
        const std::size_t available = evbuffer_get_length(bufferevent_get_input(client));
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(available, bodyRemaining));
        if (n == 0) return;
        forward(n);
        bodyRemaining -= n;
    }

    // Stops telling requests apart: from here every byte is relayed as is.
    void stopInspecting() {
        inspecting = false;
        if (evbuffer_get_length(bufferevent_get_input(client)) > 0 && ensureBackend())
            pump(client, backend, clientReadPaused);
    }

    void inspectRequests() {
        evbuffer* in = bufferevent_get_input(client);
        while (client && inspecting && handoff == Handoff::None) {
            if (bodyRemaining > 0) {
                if (evbuffer_get_length(in) == 0 || !ensureBackend()) return;
                forwardBody();
                if (bodyRemaining > 0) return;
                continue;
            }
            const std::size_t length = evbuffer_get_length(in);
            if (length == 0) return;
            if (holdingHead) {
                // A request that may be for a streamed route waits whole before it goes on.
                const std::size_t peek = std::min(length, kMaxHttpHeadBytes);
                const std::string_view bytes(reinterpret_cast<const char*>(evbuffer_pullup(in, static_cast<ev_ssize_t>(peek))), peek);
                if (mayBeStreamedRoute(bytes.substr(0, std::min<std::size_t>(bytes.size(), 256)))) {
                    HttpHead head;
                    const auto parsed = parseHttpHead(bytes, false, head);
                    if (parsed == HeadParse::Incomplete) return;
                    if (parsed == HeadParse::Invalid || head.ambiguousLength) {
                        stopInspecting();
                        return;
                    }
                    if (!head.chunked && !head.upgrade && isStreamedRoute(head.method, head.path)) {
                        startHandoff(head);
                        return;
                    }
                    if (!head.chunked && !head.upgrade && head.contentLength && *head.contentLength > 0 &&
                        isUploadRoute(head.method, head.path)) {
                        startUpload(head);
                        return;
                    }
                }
                if (!requestSeen && startReusable(bytes, length)) return;
                holdingHead = false;
                headSeen.clear();
            }
            requestSeen = true;
            // Any other request goes on as it arrives; a copy of its head tells where it ends.
            if (!ensureBackend()) return;
            const std::size_t room = kMaxHttpHeadBytes - headSeen.size();
            const std::size_t take = std::min(length, room);
            const std::size_t before = headSeen.size();
            headSeen.resize(before + take);
            evbuffer_copyout(in, headSeen.data() + before, take);
            const std::size_t end = headSeen.find("\r\n\r\n", before < 3 ? 0 : before - 3);
            if (end == std::string::npos) {
                forward(take);
                if (headSeen.size() >= kMaxHttpHeadBytes) stopInspecting();
                return;
            }
            const std::size_t headPart = end + 4 - before;
            HttpHead head;
            const auto parsed = parseHttpHead(std::string_view(headSeen).substr(0, end + 4), false, head);
            headSeen.clear();
            holdingHead = true;
            if (parsed != HeadParse::Complete || head.ambiguousLength || head.chunked || head.upgrade) {
                forward(headPart);
                stopInspecting();
                return;
            }
            // The head goes with the part of its body that is already here: one write, one wake-up of
            // the web server instead of two.
            const std::uint64_t body = head.contentLength.value_or(0);
            const auto bodyHere = static_cast<std::size_t>(std::min<std::uint64_t>(length - headPart, body));
            forward(headPart + bodyHere);
            bodyRemaining = body - bodyHere;
        }
    }

    // The first request, when it is all the client has sent and closes the
    // connection, goes on without its "Connection: close" (see Reuse). False
    // when it does not qualify; true when taken (or the connection closed).
    bool startReusable(std::string_view bytes, std::size_t length) {
        if (!worker->kept) return false;
        HttpHead head;
        if (parseHttpHead(bytes, false, head) != HeadParse::Complete || head.headBytes != length) return false;
        const auto rewritten = keepAliveFormOfClosingRequest(bytes.substr(0, head.headBytes), head);
        if (!rewritten) return false;
        const bool isHead = head.method == "HEAD";
        if (!ensureBackend()) return true;
        evbuffer_drain(bufferevent_get_input(client), length);
        requestSeen = true;
        inspecting = false;
        holdingHead = false;
        reuse = Reuse::AwaitingReply;
        headRequest = isHead;
        sendToBackend(*rewritten);
        return true;
    }

    void sendToBackend(std::string_view bytes) {
        evbuffer* out = bufferevent_get_output(backend);
        if (evbuffer_get_length(out) == 0) {
            // What the socket does not take waits in the output, whose own write meets any error.
            const ssize_t n = ::send(bufferevent_getfd(backend), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        if (!bytes.empty()) evbuffer_add(out, bytes.data(), bytes.size());
        backendQueued();
    }

    // The reply to a request sent in the keep-alive form, framed by its
    // head: given to the client in the closing form, after which the backend
    // connection is kept and the client's closed as when the web server closes it.
    void readKeptReply() {
        evbuffer* in = bufferevent_get_input(backend);
        const bool toClient = client && !clientGone;
        // The reply's head in its closing form, put back before the body so
        // that both go to the client in one write.
        std::size_t headOut = 0;
        if (reuse == Reuse::AwaitingReply) {
            const std::size_t length = evbuffer_get_length(in);
            if (length == 0) return;
            const std::size_t peek = std::min(length, kMaxHttpHeadBytes);
            const std::string_view bytes(reinterpret_cast<const char*>(evbuffer_pullup(in, static_cast<ev_ssize_t>(peek))), peek);
            HttpHead head;
            const auto parsed = parseHttpHead(bytes, true, head);
            if (parsed == HeadParse::Incomplete) return;
            if (parsed == HeadParse::Invalid || !framedByLength(head)) {
                replyUnframed();
                return;
            }
            auto closing = closingFormOfReply(bytes.substr(0, head.headBytes), head);
            if (!closing) {
                // Some shared replies of the web server say "connection: close"
                // even on a connection it keeps: such a reply goes as it is, and
                // the connection is not kept.
                reuseSpoiled = true;
                closing = std::string(bytes.substr(0, head.headBytes));
            }
            evbuffer_drain(in, head.headBytes);
            if (toClient && evbuffer_prepend(in, closing->data(), closing->size()) != 0)
                throw std::bad_alloc();
            if (toClient) headOut = closing->size();
            responseRemaining = headRequest || head.status == 204 || head.status == 304 ? 0 : *head.contentLength;
            reuse = Reuse::ReplyBody;
        }
        const auto n = static_cast<std::size_t>(
            std::min<std::uint64_t>(evbuffer_get_length(in) - headOut, responseRemaining));
        if (toClient) send(in, client, headOut + n);
        else evbuffer_drain(in, n);
        responseRemaining -= n;
        if (responseRemaining > 0) {
            if (toClient && evbuffer_get_length(bufferevent_get_output(client)) >= kTlsFrontEndMaxQueued &&
                !backendReadPaused) {
                backendReadPaused = true;
                bufferevent_disable(backend, EV_READ);
                bufferevent_setwatermark(client, EV_WRITE, kTlsFrontEndMaxQueued / 2, 0);
            }
            return;
        }
        // More than the reply: the connection is not kept, and the rest goes nowhere.
        if (evbuffer_get_length(in) > 0) reuseSpoiled = true;
        const bool clientStillSending = phase == Phase::Open;
        keepOrReleaseBackend();
        backendDone(clientStillSending);
    }

    // A reply the front end cannot frame goes on as it comes, and the
    // connection ends with the web server's side, which is made to end.
    void replyUnframed() {
        reuse = Reuse::Unframed;
        reuseSpoiled = true;
        if (evbuffer_get_length(bufferevent_get_output(backend)) == 0) ::shutdown(bufferevent_getfd(backend), SHUT_WR);
        else shutBackendWhenFlushed = true;
        evbuffer* in = bufferevent_get_input(backend);
        if (client && !clientGone) pump(backend, client, backendReadPaused);
        else evbuffer_drain(in, evbuffer_get_length(in));
    }

    // The client ended its side while the reply to its request in the
    // keep-alive form is on its way: the reply is still framed to its end.
    void clientEndedBeforeKeptReply(bool gone) {
        if (reuse == Reuse::Unframed) {
            endClientSide(gone);
            return;
        }
        startDraining(gone);
        deadline = Clock::now() + kDrainAfterClientEnd;
        arm(deadline);
    }

    // A streamed route goes to the web server on a connection of its own,
    // with the offer that lets its handler take the stream over.
    void startHandoff(const HttpHead& head) {
        auto newSink = std::make_shared<StreamSink>();
        std::string token = createStreamOffer(newSink);
        releaseBackend();
        if (token.empty() || !connectBackend()) {
            if (!token.empty()) withdrawStreamOffer(token);
            close();
            return;
        }
        wake = event_new(worker->base, -1, 0, &Connection::onWake, this);
        if (!wake) {
            withdrawStreamOffer(token);
            close();
            return;
        }
        {
            std::lock_guard lock(newSink->front().mutex);
            newSink->front().wake = wake;
            newSink->front().kickFd = worker->kickFd;
        }
        sink = std::move(newSink);
        offerToken = std::move(token);
        std::string rewritten = head.startLine + "\r\n";
        for (const auto& [name, value] : head.headers) {
            const std::string lower = platform::lowerAscii(name);
            if (lower == platform::lowerAscii(kStreamOfferHeader) || lower == platform::lowerAscii(kUploadOfferHeader))
                continue;
            rewritten += name + ": " + value + "\r\n";
        }
        rewritten += std::string(kStreamOfferHeader) + ": " + offerToken + "\r\n\r\n";
        evbuffer_drain(bufferevent_get_input(client), head.headBytes);
        evbuffer_add(bufferevent_get_output(backend), rewritten.data(), rewritten.size());
        backendQueued();
        bodyRemaining = head.contentLength.value_or(0);
        handoff = Handoff::AwaitingResponse;
        inspecting = false;
        forwardBody();
    }

    // The web server's answer to a handed-off request: the stream's head when
    // its handler took the stream over, otherwise an ordinary reply that is
    // relayed, after which the connection closes.
    void readHandoffResponse() {
        evbuffer* in = bufferevent_get_input(backend);
        while (backend && handoff == Handoff::AwaitingResponse) {
            const std::size_t length = evbuffer_get_length(in);
            if (length == 0) return;
            const std::size_t peek = std::min(length, kMaxHttpHeadBytes);
            const auto* bytes = evbuffer_pullup(in, static_cast<ev_ssize_t>(peek));
            HttpHead head;
            const auto parsed =
                parseHttpHead(std::string_view(reinterpret_cast<const char*>(bytes), peek), true, head);
            if (parsed == HeadParse::Incomplete) return;
            if (parsed == HeadParse::Invalid) {
                handoff = Handoff::Relaying;
                responseLengthKnown = false;
                break;
            }
            if (head.status < 200) {
                evbuffer_remove_buffer(in, bufferevent_get_output(client), head.headBytes);
                continue;
            }
            if (upload) {
                uploadResponse(head);
                return;
            }
            bool claimed = false;
            {
                std::lock_guard lock(sink->front().mutex);
                claimed = sink->front().claimed;
            }
            if (claimed) {
                beginStreaming(head);
                return;
            }
            withdrawStreamOffer(offerToken);
            handoff = Handoff::Relaying;
            responseLengthKnown = head.contentLength.has_value() && !head.chunked;
            responseRemaining = head.headBytes + head.contentLength.value_or(0);
        }
        relayResponse();
    }

    // An upload route's request goes to the web server on a connection of
    // its own without its body, with the offer that lets its handler take the
    // body from here.
    void startUpload(const HttpHead& head) {
        auto source = std::make_shared<UploadSource>(*head.contentLength);
        std::string token = createUploadOffer(source);
        releaseBackend();
        if (token.empty() || !connectBackend()) {
            if (!token.empty()) withdrawUploadOffer(token);
            close();
            return;
        }
        wake = event_new(worker->base, -1, 0, &Connection::onWake, this);
        if (!wake) {
            withdrawUploadOffer(token);
            close();
            return;
        }
        {
            std::lock_guard lock(source->front().mutex);
            source->front().wake = wake;
            source->front().kickFd = worker->kickFd;
        }
        upload = std::move(source);
        uploadToken = std::move(token);
        std::string rewritten = head.startLine + "\r\n";
        for (const auto& [name, value] : head.headers) {
            const std::string lower = platform::lowerAscii(name);
            if (lower == "expect") {
                expectContinue = platform::lowerAscii(value) == "100-continue";
                continue;
            }
            if (lower == "content-length" || lower == "transfer-encoding" ||
                lower == platform::lowerAscii(kStreamOfferHeader) || lower == platform::lowerAscii(kUploadOfferHeader))
                continue;
            rewritten += name + ": " + value + "\r\n";
        }
        rewritten += "Content-Length: 0\r\n" + std::string(kUploadOfferHeader) + ": " + uploadToken + "\r\n\r\n";
        evbuffer_drain(bufferevent_get_input(client), head.headBytes);
        evbuffer_add(bufferevent_get_output(backend), rewritten.data(), rewritten.size());
        backendQueued();
        bodyRemaining = *head.contentLength;
        handoff = Handoff::AwaitingResponse;
        inspecting = false;
        // The client's bytes wait in its input, which stops growing at this mark.
        bufferevent_setwatermark(client, EV_READ, 0, kUploadSourceMaxPending);
        feedUpload();
    }

    // Moves what the client sent of the body to the source, as far as it has room.
    void feedUpload() {
        if (!upload || !client) return;
        evbuffer* in = bufferevent_get_input(client);
        const std::size_t available = evbuffer_get_length(in);
        auto& front = upload->front();
        std::unique_lock lock(front.mutex);
        if (front.gone) {
            lock.unlock();
            evbuffer_drain(in, available);
            return;
        }
        const std::size_t room =
            front.pending.size() < kUploadSourceMaxPending ? kUploadSourceMaxPending - front.pending.size() : 0;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>({available, bodyRemaining, room}));
        if (n == 0) return;
        const std::size_t at = front.pending.size();
        front.pending.resize(at + n);
        evbuffer_remove(in, front.pending.data() + at, n);
        front.received += n;
        bodyRemaining -= n;
        front.changed.notify_all();
    }

    // The handler claimed the offer, took bytes, gave up or answered.
    void uploadWoken() {
        if (!upload) return;
        bool claimed = false, answered = false;
        {
            std::lock_guard lock(upload->front().mutex);
            claimed = upload->front().claimed;
            answered = upload->front().answered;
        }
        lastActivity = Clock::now();
        if (claimed && expectContinue && !continueSent && bodyRemaining > 0 && client) {
            constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            evbuffer_add(bufferevent_get_output(client), kContinue.data(), kContinue.size());
            continueSent = true;
        }
        feedUpload();
        if (answered && phase == Phase::Uploading) sendUploadAnswer();
    }

    // The web server's answer to an upload's request: its 202 when the
    // handler took the body (the real answer comes from the handler later),
    // else a refusal that goes out as it is, after which the connection closes.
    void uploadResponse(const HttpHead& head) {
        bool claimed = false;
        {
            std::lock_guard lock(upload->front().mutex);
            claimed = upload->front().claimed;
        }
        if (!claimed) {
            withdrawUploadOffer(uploadToken);
            upload->abandon();
            std::string out = head.startLine + "\r\n";
            for (const auto& [name, value] : head.headers) {
                const std::string lower = platform::lowerAscii(name);
                if (lower == "connection" || lower == "keep-alive") continue;
                out += name + ": " + value + "\r\n";
            }
            out += "Connection: close\r\n\r\n";
            evbuffer_drain(bufferevent_get_input(backend), head.headBytes);
            evbuffer_add(bufferevent_get_output(client), out.data(), out.size());
            handoff = Handoff::Relaying;
            responseLengthKnown = head.contentLength.has_value() && !head.chunked;
            responseRemaining = head.contentLength.value_or(0);
            lingerAfterFlush = bodyRemaining > 0;
            relayResponse();
            return;
        }
        for (const auto& [name, value] : head.headers) {
            const std::string lower = platform::lowerAscii(name);
            if (lower == "content-length" || lower == "content-type" || lower == "connection" ||
                lower == "keep-alive" || lower == "transfer-encoding" || lower == "date")
                continue;
            uploadHeaders += name + ": " + value + "\r\n";
        }
        // The web server's part is done; the handler answers through the source.
        releaseBackend();
        handoff = Handoff::None;
        phase = Phase::Uploading;
        uploadWoken();
    }

    void sendUploadAnswer() {
        int status = 500;
        std::string type, body;
        {
            std::lock_guard lock(upload->front().mutex);
            status = upload->front().answerStatus;
            type = std::move(upload->front().answerType);
            body = std::move(upload->front().answerBody);
        }
        const bool bodyOwed = bodyRemaining > 0;
        detachUpload();
        if (!client) {
            close();
            return;
        }
        std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n" + uploadHeaders;
        if (!type.empty()) out += "Content-Type: " + type + "\r\n";
        out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        out += body;
        evbuffer_add(bufferevent_get_output(client), out.data(), out.size());
        phase = Phase::Flushing;
        lingerAfterFlush = bodyOwed;
        bufferevent_setwatermark(client, EV_WRITE, 0, 0);
        if (bodyOwed) bufferevent_enable(client, EV_READ);
        deadline = Clock::now() + kFlushBeforeClose;
        arm(deadline);
    }

    // Unhooks the upload source from this connection; its handler's later reads fail.
    void detachUpload() {
        if (!upload) return;
        {
            std::lock_guard lock(upload->front().mutex);
            upload->front().wake = nullptr;
        }
        upload->abandon();
        if (!uploadToken.empty()) withdrawUploadOffer(uploadToken);
        upload.reset();
        if (wake) event_free(wake);
        wake = nullptr;
    }

    static const char* reasonPhrase(int status) {
        switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 409: return "Conflict";
        case 413: return "Content Too Large";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
        }
    }

    void relayResponse() {
        evbuffer* in = bufferevent_get_input(backend);
        if (!responseLengthKnown) {
            pump(backend, client, backendReadPaused);
            return;
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(evbuffer_get_length(in), responseRemaining));
        evbuffer_remove_buffer(in, bufferevent_get_output(client), n);
        responseRemaining -= n;
        if (responseRemaining == 0) backendClosed();
    }

    void beginStreaming(const HttpHead& head) {
        std::string out = head.startLine + "\r\n";
        for (const auto& [name, value] : head.headers) {
            const std::string lower = platform::lowerAscii(name);
            if (lower == "content-length" || lower == "connection" || lower == "transfer-encoding" ||
                lower == "keep-alive" || lower == platform::lowerAscii(kStreamOfferHeader))
                continue;
            out += name + ": " + value + "\r\n";
        }
        out += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        // The web server's part is done; its connection is not needed any more.
        releaseBackend();
        handoff = Handoff::None;
        phase = Phase::Streaming;
        bufferevent_setwatermark(client, EV_WRITE, 0, 0);
        evbuffer_add(bufferevent_get_output(client), out.data(), out.size());
        takeFromSink();
    }

    // Moves what workers queued into the client's output as chunks; ends the
    // stream when the worker closed it, or the connection when the client left.
    void takeFromSink() {
        if (phase != Phase::Streaming || !sink || !client) return;
        std::string bytes;
        bool closing = false, gone = false;
        {
            std::lock_guard lock(sink->front().mutex);
            bytes.swap(sink->front().pending);
            closing = sink->front().closeRequested;
            gone = sink->front().gone;
        }
        if (gone) {
            close();
            return;
        }
        evbuffer* out = bufferevent_get_output(client);
        if (!bytes.empty()) {
            char size[24];
            const int n = std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
            evbuffer_add(out, size, static_cast<std::size_t>(n));
            evbuffer_add(out, bytes.data(), bytes.size());
            evbuffer_add(out, "\r\n", 2);
            lastActivity = Clock::now();
        }
        if (evbuffer_get_length(out) > kStreamSinkMaxPending) {
            close();
            return;
        }
        if (closing) {
            evbuffer_add(out, "0\r\n\r\n", 5);
            phase = Phase::Flushing;
            detachSink();
            deadline = Clock::now() + kFlushBeforeClose;
            arm(deadline);
        }
    }

    // Unhooks the sink from this connection; a worker's later sends fail.
    void detachSink() {
        if (!sink) {
            if (wake) event_free(wake);
            wake = nullptr;
            return;
        }
        std::function<void()> gone;
        {
            std::lock_guard lock(sink->front().mutex);
            if (!sink->front().closeRequested) gone = std::move(sink->front().onClientGone);
            sink->front().gone = true;
            sink->front().wake = nullptr;
        }
        if (!offerToken.empty()) withdrawStreamOffer(offerToken);
        sink.reset();
        if (wake) event_free(wake);
        wake = nullptr;
        if (gone) {
            try {
                gone();
            } catch (...) {
            }
        }
    }

    void backendRead() {
        lastActivity = Clock::now();
        if (reuse == Reuse::AwaitingReply || reuse == Reuse::ReplyBody) {
            readKeptReply();
            return;
        }
        if (!client || clientGone) {
            evbuffer* in = bufferevent_get_input(backend);
            evbuffer_drain(in, evbuffer_get_length(in));
            return;
        }
        if (handoff == Handoff::AwaitingResponse) {
            readHandoffResponse();
            return;
        }
        if (handoff == Handoff::Relaying) {
            relayResponse();
            return;
        }
        pump(backend, client, backendReadPaused);
    }

    void clientWritten() {
        if (backendReadPaused && backend) {
            backendReadPaused = false;
            bufferevent_setwatermark(client, EV_WRITE, 0, 0);
            bufferevent_enable(backend, EV_READ);
        }
        if (phase == Phase::Flushing && evbuffer_get_length(bufferevent_get_output(client)) == 0) flushed();
    }

    // The last bytes to the client are out.
    void flushed() {
        if (lingerAfterFlush) return linger();
        closeWithNotify();
    }

    // The answer is out while the client may still be sending a body: the
    // connection's sending side closes, and what still comes is dropped until
    // the client closes too (or the time is up), so the client reads the
    // answer instead of a reset.
    void linger() {
        lingerAfterFlush = false;
        if (SSL* ssl = bufferevent_openssl_get_ssl(client)) SSL_shutdown(ssl);
        ERR_clear_error();
        ::shutdown(bufferevent_getfd(client), SHUT_WR);
        phase = Phase::Lingering;
        bufferevent_enable(client, EV_READ);
        deadline = Clock::now() + kLingerAfterUploadAnswer;
        arm(deadline);
    }

    void backendWritten() {
        if (clientReadPaused) {
            clientReadPaused = false;
            bufferevent_setwatermark(backend, EV_WRITE, 0, 0);
            if (phase == Phase::Open && client) bufferevent_enable(client, EV_READ);
        }
        if (shutBackendWhenFlushed && evbuffer_get_length(bufferevent_get_output(backend)) == 0) {
            shutBackendWhenFlushed = false;
            ::shutdown(bufferevent_getfd(backend), SHUT_WR);
        }
    }

    void clientEvent(short events) {
        if (events & BEV_EVENT_CONNECTED) {
            phase = Phase::Open;
            lastActivity = Clock::now();
            arm(lastActivity + owner().limits.idleTimeout);
            return;
        }
        if (!(events & (BEV_EVENT_EOF | BEV_EVENT_ERROR))) return;
        switch (phase) {
        case Phase::Handshaking: {
            const unsigned long e = bufferevent_get_openssl_error(client);
            char reason[256] = "connection closed";
            if (e != 0) ERR_error_string_n(e, reason, sizeof reason);
            spdlog::debug("[TlsFrontEnd] TLS handshake with {} failed: {}", clientIp, reason);
            ERR_clear_error();
            close();
            return;
        }
        case Phase::Open: {
            const bool gone = clientLost(events);
            if (reuse != Reuse::None) {
                clientEndedBeforeKeptReply(gone);
                return;
            }
            // A request sent together with the end of stream still goes out.
            if (!gone && !backend && evbuffer_get_length(bufferevent_get_input(client)) > 0 && !connectBackend()) {
                close();
                return;
            }
            endClientSide(gone);
            return;
        }
        case Phase::Draining:
            if (clientLost(events)) clientLostWhileDraining();
            return;
        case Phase::Flushing:
            if (clientLost(events)) {
                close();
                return;
            }
            // The client has ended its side but may still read what is left.
            stopReadingClient();
            return;
        case Phase::Streaming:
            // The client left: the stream's worker learns it from its next send.
            close();
            return;
        case Phase::Uploading:
            endClientSide((events & BEV_EVENT_ERROR) != 0);
            return;
        case Phase::Lingering:
            close();
            return;
        }
    }

    void backendEvent(short events) {
        if (events & (BEV_EVENT_EOF | BEV_EVENT_ERROR)) backendClosed();
    }

    void timedOut() {
        const auto now = Clock::now();
        switch (phase) {
        case Phase::Handshaking:
            spdlog::debug("[TlsFrontEnd] TLS handshake with {} timed out.", clientIp);
            close();
            return;
        case Phase::Open: {
            const auto quietUntil = lastActivity + owner().limits.idleTimeout;
            if (now < quietUntil) {
                arm(quietUntil);
                return;
            }
            endClientSide(true);
            return;
        }
        case Phase::Streaming:
            // A stream stays open until its worker ends it; the worker's own
            // deadline bounds it.
            arm(now + owner().limits.idleTimeout);
            return;
        case Phase::Uploading: {
            // A client that stops sending its body is dropped; once the body is
            // in, the handler's own work bounds the wait for its answer.
            const auto quietUntil = lastActivity + owner().limits.idleTimeout;
            if (bodyRemaining > 0 && now >= quietUntil) {
                close();
                return;
            }
            arm(bodyRemaining > 0 ? quietUntil : now + owner().limits.idleTimeout);
            return;
        }
        case Phase::Lingering:
        case Phase::Draining:
        case Phase::Flushing:
            if (now < deadline) {
                arm(deadline);
                return;
            }
            close();
            return;
        }
    }

    // Nothing may leave a callback of the event loop.
    template <typename F>
    static void guarded(void* arg, F&& f) noexcept {
        auto* c = static_cast<Connection*>(arg);
        try {
            f(*c);
        } catch (const std::exception& e) {
            spdlog::error("[TlsFrontEnd] Connection from {} ended: {}", c->clientIp,
                          platform::sanitizedForLog(e.what()));
            c->close();
        } catch (...) {
            c->close();
        }
    }

    static void onClientRead(bufferevent*, void* arg) { guarded(arg, [](Connection& c) { c.clientRead(); }); }
    static void onClientWrite(bufferevent*, void* arg) { guarded(arg, [](Connection& c) { c.clientWritten(); }); }
    static void onClientEvent(bufferevent*, short events, void* arg) {
        guarded(arg, [events](Connection& c) { c.clientEvent(events); });
    }
    static void onBackendRead(bufferevent*, void* arg) { guarded(arg, [](Connection& c) { c.backendRead(); }); }
    static void onBackendWrite(bufferevent*, void* arg) { guarded(arg, [](Connection& c) { c.backendWritten(); }); }
    static void onBackendEvent(bufferevent*, short events, void* arg) {
        guarded(arg, [events](Connection& c) { c.backendEvent(events); });
    }
    static void onTimer(evutil_socket_t, short, void* arg) { guarded(arg, [](Connection& c) { c.timedOut(); }); }
    static void onWake(evutil_socket_t, short, void* arg) {
        guarded(arg, [](Connection& c) {
            if (c.upload) c.uploadWoken();
            else c.takeFromSink();
        });
    }

    // Takes over an accepted socket; false when it could not (the socket is
    // closed and the admission released).
    static bool start(Worker* w, int fd, std::string ip) {
        auto& impl = *w->owner;
        bufferevent* bev = nullptr;
        if (impl.plain) {
            bev = bufferevent_socket_new(w->base, fd, BEV_OPT_CLOSE_ON_FREE);
        } else if (SSL* ssl = SSL_new(impl.ctx)) {
            if (w->key) SSL_set_cert_cb(ssl, &useLoopKey, w->key);
            // Made without its socket, so that the write interest every
            // bufferevent starts with is dropped before the socket is watched.
            bev = bufferevent_openssl_socket_new(w->base, -1, ssl, BUFFEREVENT_SSL_ACCEPTING, BEV_OPT_CLOSE_ON_FREE);
            if (bev) {
                bufferevent_disable(bev, EV_WRITE);
                if (bufferevent_setfd(bev, fd) != 0 || !SSL_get_wbio(ssl)) {
                    // The TLS layer may have taken the socket before it failed:
                    // it lets go of it here, and the socket is closed once, below.
                    SSL_set_bio(ssl, nullptr, nullptr);
                    bufferevent_free(bev);
                    bev = nullptr;
                }
            }
        }
        event* timer = nullptr;
        Connection* c = nullptr;
        if (bev) {
            c = new (std::nothrow) Connection(w, std::move(ip));
            if (c) timer = evtimer_new(w->base, &Connection::onTimer, c);
        }
        if (!bev || !c || !timer) {
            if (bev) bufferevent_free(bev);
            else ::close(fd);
            if (c) {
                ip = std::move(c->clientIp);
                delete c;
            }
            impl.release(ip);
            w->load.fetch_sub(1, std::memory_order_relaxed);
            return false;
        }
        c->client = bev;
        c->timer = timer;
        try {
            w->connections.insert(c);
        } catch (...) {
            c->close();  // the bufferevent owns the socket now: the caller must not close it again
            return false;
        }
        bufferevent_setcb(bev, &Connection::onClientRead, &Connection::onClientWrite, &Connection::onClientEvent, c);
        if (impl.plain) {
            bufferevent_enable(bev, EV_READ | EV_WRITE);
        } else {
            bufferevent_openssl_set_allow_dirty_shutdown(bev, 1);
            if (!evbuffer_add_cb(bufferevent_get_output(bev), &writeWhenQueued, bev)) {
                c->close();
                return false;
            }
            bufferevent_enable(bev, EV_READ);
        }
        if (impl.plain) {
            c->phase = Phase::Open;
            c->arm(Clock::now() + impl.limits.idleTimeout);
        } else {
            c->arm(Clock::now() + impl.limits.handshakeTimeout);
        }
        return true;
    }
};

void onAccept(evutil_socket_t listenFd, short, void* arg) noexcept {
    auto& impl = *static_cast<FrontEnd*>(arg);
    for (int i = 0; i < kAcceptBurst; ++i) {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Waiting connections stay in the backlog until descriptors free up.
                spdlog::warn("[TlsFrontEnd] Cannot accept HTTPS connections: {}.", std::strerror(errno));
                event_del(impl.acceptor.acceptEvent);
                const timeval tv = toTimeval(kAcceptPause);
                event_add(impl.acceptor.resumeEvent, &tv);
            }
            return;
        }
        try {
            std::string ip = addressText(peer);
            if (!impl.admit(ip)) {
                ::close(fd);
                continue;
            }
            impl.handOver(fd, std::move(ip));
        } catch (const std::exception& e) {
            spdlog::error("[TlsFrontEnd] Accepting a connection failed: {}", platform::sanitizedForLog(e.what()));
            ::close(fd);
        }
    }
}

void onResumeAccept(evutil_socket_t, short, void* arg) noexcept {
    event_add(static_cast<FrontEnd*>(arg)->acceptor.acceptEvent, nullptr);
}

void onRefuse(evutil_socket_t, short, void* arg) noexcept {
    auto& acceptor = static_cast<FrontEnd*>(arg)->acceptor;
    event_del(acceptor.acceptEvent);
    event_del(acceptor.resumeEvent);
}

void onAcceptorStop(evutil_socket_t, short, void* arg) noexcept {
    auto& acceptor = static_cast<FrontEnd*>(arg)->acceptor;
    event_del(acceptor.acceptEvent);
    event_del(acceptor.resumeEvent);
    event_base_loopbreak(acceptor.base);
}

// The sockets the acceptor handed over since the last wake-up.
void onInbox(evutil_socket_t, short, void* arg) noexcept {
    auto* w = static_cast<Worker*>(arg);
    std::vector<Accepted> taken;
    {
        std::lock_guard lock(w->inboxMutex);
        taken.swap(w->inbox);
    }
    for (auto& a : taken) {
        // Closes the socket and releases its admission itself when it cannot take it.
        Connection::start(w, a.fd, std::move(a.ip));
    }
}

void closeAllAndEnd(Worker* w) {
    if (w->kept) w->kept->clear();
    const std::vector<Connection*> open(w->connections.begin(), w->connections.end());
    for (Connection* c : open) c->close();
    event_base_loopbreak(w->base);
}

void onGraceOver(evutil_socket_t, short, void* arg) noexcept { closeAllAndEnd(static_cast<Worker*>(arg)); }

// Connections still relaying an answer (the web server has stopped, so its
// side ends soon) get the grace to deliver it; every other one closes now.
void onStop(evutil_socket_t, short, void* arg) noexcept {
    auto* w = static_cast<Worker*>(arg);
    if (w->kept) w->kept->clear();
    {
        std::vector<Accepted> waiting;
        {
            std::lock_guard lock(w->inboxMutex);
            waiting.swap(w->inbox);
        }
        w->owner->closeAccepted(waiting);
    }
    const auto grace = w->owner->stopGrace;
    if (grace <= std::chrono::milliseconds(0)) {
        closeAllAndEnd(w);
        return;
    }
    w->stopping = true;
    const std::vector<Connection*> open(w->connections.begin(), w->connections.end());
    for (Connection* c : open) {
        if (c->backend || c->phase == Connection::Phase::Flushing) continue;
        // The loop may end before libevent gets to close the socket.
        if (c->client) ::shutdown(bufferevent_getfd(c->client), SHUT_RDWR);
        c->close();
    }
    if (w->connections.empty()) {
        event_base_loopbreak(w->base);
        return;
    }
    const timeval tv = toTimeval(grace);
    evtimer_add(w->graceEvent, &tv);
}

bool FrontEnd::admit(const std::string& ip) {
    std::lock_guard lock(admissionMutex);
    const auto it = perAddress.find(ip);
    const std::size_t fromAddress = it == perAddress.end() ? 0 : it->second;
    const bool full = total >= limits.maxConnections;
    if (full || fromAddress >= limits.maxConnectionsPerAddress) {
        ++refusalsUnlogged;
        const auto now = Clock::now();
        if (now - lastRefusalLog >= kRefusalLogInterval) {
            if (full) {
                spdlog::warn("[TlsFrontEnd] Refusing {} connections: {} are open (limit {}); {} refused since the "
                             "last report.",
                             plain ? "HTTP" : "HTTPS", total, limits.maxConnections, refusalsUnlogged);
            } else {
                spdlog::warn("[TlsFrontEnd] Refusing {} connections from {}: it holds {} (limit per address {}); {} "
                             "refused since the last report.",
                             plain ? "HTTP" : "HTTPS", ip, fromAddress, limits.maxConnectionsPerAddress,
                             refusalsUnlogged);
            }
            lastRefusalLog = now;
            refusalsUnlogged = 0;
        }
        return false;
    }
    if (it == perAddress.end()) perAddress.emplace(ip, 1);
    else ++it->second;
    ++total;
    return true;
}

void FrontEnd::release(const std::string& ip) {
    std::lock_guard lock(admissionMutex);
    const auto it = perAddress.find(ip);
    if (it == perAddress.end()) return;
    if (--it->second == 0) perAddress.erase(it);
    --total;
}

std::size_t FrontEnd::takeSource() {
    std::lock_guard lock(sourceMutex);
    const auto least = std::min_element(sourceLoad.begin(), sourceLoad.end());
    ++*least;
    return static_cast<std::size_t>(least - sourceLoad.begin());
}

void FrontEnd::releaseSource(std::size_t source) {
    std::lock_guard lock(sourceMutex);
    if (source < sourceLoad.size() && sourceLoad[source] > 0) --sourceLoad[source];
}

void FrontEnd::closeLink(RelayLink& link) noexcept {
    if (link.bev) bufferevent_free(link.bev);
    link.bev = nullptr;
    try {
        unregisterRelay(link.address, link.port, link.id);
        releaseSource(link.source);
    } catch (...) {
    }
}

// To the worker with the fewest connections, the search starting after the
// last one chosen so that ties take turns.
void FrontEnd::handOver(int fd, std::string ip) noexcept {
    const std::size_t n = workers.size();
    std::size_t best = acceptor.nextWorker % n;
    std::size_t bestLoad = workers[best]->load.load(std::memory_order_relaxed);
    for (std::size_t k = 1; k < n && bestLoad > 0; ++k) {
        const std::size_t i = (acceptor.nextWorker + k) % n;
        const std::size_t l = workers[i]->load.load(std::memory_order_relaxed);
        if (l < bestLoad) {
            best = i;
            bestLoad = l;
        }
    }
    acceptor.nextWorker = best + 1;
    Worker& w = *workers[best];
    Accepted a{fd, std::move(ip)};
    bool wasEmpty = false;
    w.load.fetch_add(1, std::memory_order_relaxed);
    try {
        std::lock_guard lock(w.inboxMutex);
        wasEmpty = w.inbox.empty();
        w.inbox.push_back(std::move(a));
    } catch (...) {
        w.load.fetch_sub(1, std::memory_order_relaxed);
        ::close(a.fd);
        release(a.ip);
        return;
    }
    if (wasEmpty) {
        event_active(w.inboxEvent, EV_READ, 0);
        kick(w);
    }
}

void FrontEnd::kick(Worker& w) noexcept { kickHost(w.kickFd); }

bool steerListeners(std::uint16_t port, std::size_t groups);

std::size_t FrontEnd::takeSourceFor(std::size_t loop) {
    const std::size_t groups = steerGroups;
    if (groups == 0) return takeSource();
    if (!steered.load(std::memory_order_acquire)) {
        std::lock_guard lock(steerMutex);
        const auto now = Clock::now();
        if (!steered.load() && steerTries < kSteerTries && now - lastSteerTry >= kSteerRetry) {
            lastSteerTry = now;
            if (steerListeners(backendPort, groups)) {
                steered.store(true, std::memory_order_release);
            } else if (++steerTries == kSteerTries) {
                spdlog::warn("[TlsFrontEnd] Cannot steer the backend connections; each goes to any loop.");
            }
        }
        if (!steered.load()) return takeSource();
    }
    std::array<bool, kMaxSteerGroups> wanted{};
    bool any = false;
    for (std::size_t g = 0; g < groups; ++g) {
        if (groupLoop[g].load(std::memory_order_relaxed) == static_cast<int>(loop)) wanted[g] = any = true;
    }
    if (!any) {
        // Not yet seen: a group whose loop is still unknown, taking turns.
        for (std::size_t k = 0; k < groups && !any; ++k) {
            const std::size_t g = (nextUnseenGroup.fetch_add(1, std::memory_order_relaxed)) % groups;
            if (groupLoop[g].load(std::memory_order_relaxed) < 0) wanted[g] = any = true;
        }
    }
    if (!any) return takeSource();
    std::lock_guard lock(sourceMutex);
    std::size_t best = sourceLoad.size();
    for (std::size_t i = 0; i < sourceLoad.size(); ++i) {
        const std::size_t g = (limits.relaySourceBase + i) % groups;
        if (!wanted[g] || sourceLoad[i] >= limits.relayConnectionsPerSource) continue;
        if (best == sourceLoad.size() || sourceLoad[i] < sourceLoad[best]) best = i;
    }
    if (best == sourceLoad.size()) best = static_cast<std::size_t>(
        std::min_element(sourceLoad.begin(), sourceLoad.end()) - sourceLoad.begin());
    ++sourceLoad[best];
    return best;
}

void FrontEnd::closeAccepted(std::vector<Accepted>& sockets) {
    for (auto& a : sockets) {
        ::close(a.fd);
        release(a.ip);
    }
    sockets.clear();
}

void FrontEnd::freeWorkers() {
    if (acceptor.acceptEvent) event_free(acceptor.acceptEvent);
    if (acceptor.resumeEvent) event_free(acceptor.resumeEvent);
    if (acceptor.stopEvent) event_free(acceptor.stopEvent);
    if (acceptor.refuseEvent) event_free(acceptor.refuseEvent);
    if (acceptor.base) event_base_free(acceptor.base);
    acceptor = {};
    for (auto& w : workers) {
        closeAccepted(w->inbox);
        w->kept.reset();
        if (w->inboxEvent) event_free(w->inboxEvent);
        if (w->stopEvent) event_free(w->stopEvent);
        if (w->graceEvent) event_free(w->graceEvent);
        if (w->kickEvent) event_free(w->kickEvent);
        if (w->turnEnd) event_free(w->turnEnd);
        if (w->dueEvent) event_free(w->dueEvent);
        if (w->base) event_base_free(w->base);
        if (w->kickFd >= 0) ::close(w->kickFd);
        if (w->dueFd >= 0) ::close(w->dueFd);
        EVP_PKEY_free(w->key);
    }
    workers.clear();
}

}  // namespace

struct TlsFrontEnd::Impl : FrontEnd {};

TlsFrontEnd::TlsFrontEnd(std::string bindAddress, std::uint16_t port, std::string certPath, std::string keyPath,
                         std::uint16_t backendPort, TlsFrontEndLimits limits)
    : impl_(std::make_unique<Impl>()) {
    impl_->bindAddress = std::move(bindAddress);
    impl_->port = port;
    impl_->certPath = std::move(certPath);
    impl_->keyPath = std::move(keyPath);
    impl_->plain = impl_->certPath.empty();
    impl_->backendPort = backendPort;
    impl_->limits = limits;
}

TlsFrontEnd::~TlsFrontEnd() {
    stop();
    impl_->freeWorkers();
    if (impl_->listenFd >= 0) ::close(impl_->listenFd);
    if (impl_->ctx) SSL_CTX_free(impl_->ctx);
}

std::size_t TlsFrontEnd::threadCount() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4);
}

std::optional<std::string> TlsFrontEnd::open() {
    static std::once_flag threadsReady;
    std::call_once(threadsReady, [] {
        evthread_use_pthreads();
        // A client that closes while its answer is written costs its connection, not the process.
        ::signal(SIGPIPE, SIG_IGN);
    });
    auto& impl = *impl_;
    if (impl.plain) return bind();

    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) return opensslError();
    impl.ctx = ctx;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // Idle connections keep no read or write buffers.
    SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
    // A record the socket did not take whole is finished by the TLS layer's
    // write from the output, not from where the relay first wrote it.
    SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_use_certificate_chain_file(ctx, impl.certPath.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, impl.keyPath.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
        return "cannot load the TLS certificate: " + opensslError();
    }
    // The file's certificates are the whole chain sent. Without this a lone
    // certificate is looked up in the (empty) trust store on every full
    // handshake, only to send the same single certificate.
    SSL_CTX_set_mode(ctx, SSL_MODE_NO_AUTO_CHAIN);
    // Returning clients resume by session id or by ticket; the ticket keys
    // are random per process and never stored.
    SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER);
    SSL_CTX_sess_set_cache_size(ctx, kSessionCacheSize);
    SSL_CTX_set_timeout(ctx, kSessionLifetimeSeconds);
    return bind();
}

std::optional<std::string> TlsFrontEnd::bind() {
    auto& impl = *impl_;
    sockaddr_storage storage{};
    socklen_t len = 0;
    if (!platform::toSocketAddress(impl.bindAddress, impl.port, storage, len)) return "not an IP address";
    impl.listenFd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (impl.listenFd < 0) return std::strerror(errno);
    const int one = 1;
    ::setsockopt(impl.listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Accepted sockets inherit it (Linux), so no connection needs a call of its own.
    noDelay(impl.listenFd);
    if (::bind(impl.listenFd, reinterpret_cast<sockaddr*>(&storage), len) != 0 ||
        ::listen(impl.listenFd, SOMAXCONN) != 0) {
        return std::strerror(errno);
    }

    impl.limits.maxConnections = std::max<std::size_t>(1, impl.limits.maxConnections);
    impl.limits.maxConnectionsPerAddress = std::max<std::size_t>(1, impl.limits.maxConnectionsPerAddress);
    impl.limits.relayConnectionsPerSource = std::max<std::size_t>(1, impl.limits.relayConnectionsPerSource);
    const std::size_t keptPerLoop = keptBackendsPerLoop(impl.limits.maxConnections, threadCount());
    const std::size_t keptInAll = keptPerLoop * threadCount();
    if (const auto budget = descriptorBudget(keptInAll); impl.limits.maxConnections > budget) {
        spdlog::warn("[TlsFrontEnd] The process may open too few files for {} HTTPS connections; serving at most {}.",
                     impl.limits.maxConnections, budget);
        impl.limits.maxConnections = budget;
    }

    const std::size_t perSource = impl.limits.relayConnectionsPerSource;
    impl.sourceLoad.assign(
        std::clamp<std::size_t>((impl.limits.maxConnections + keptInAll + perSource - 1) / perSource, 1, kMaxRelaySources),
        0);

    for (std::size_t i = 0; i < threadCount(); ++i) {
        auto w = std::make_unique<Worker>();
        w->owner = &impl;
        w->index = i;
        w->base = event_base_new();
        if (w->base) {
            w->inboxEvent = event_new(w->base, -1, 0, &onInbox, w.get());
            w->stopEvent = event_new(w->base, -1, 0, &onStop, w.get());
            w->graceEvent = evtimer_new(w->base, &onGraceOver, w.get());
            if (keptPerLoop > 0) {
                w->kept = std::make_unique<BackendPool>(std::min(kKeptBackendsPerAddress, keptPerLoop), keptPerLoop,
                                                        kKeptBackendIdle,
                                                        [&impl](RelayLink& link) { impl.closeLink(link); });
            }
        }
        // Without a copy (a key that cannot be copied) the loop signs with the shared one.
        if (impl.ctx) w->key = EVP_PKEY_dup(SSL_CTX_get0_privatekey(impl.ctx));
        ERR_clear_error();
        const bool ready = w->base && w->inboxEvent && w->stopEvent && w->graceEvent;
        impl.workers.push_back(std::move(w));
        if (!ready) {
            impl.freeWorkers();
            return "cannot create the event loops";
        }
    }
    auto& a = impl.acceptor;
    a.base = event_base_new();
    if (a.base) {
        a.acceptEvent = event_new(a.base, impl.listenFd, EV_READ | EV_PERSIST, &onAccept, &impl);
        a.resumeEvent = evtimer_new(a.base, &onResumeAccept, &impl);
        a.stopEvent = event_new(a.base, -1, 0, &onAcceptorStop, &impl);
        a.refuseEvent = event_new(a.base, -1, 0, &onRefuse, &impl);
    }
    if (!a.base || !a.acceptEvent || !a.resumeEvent || !a.stopEvent || !a.refuseEvent) {
        impl.freeWorkers();
        return "cannot create the event loops";
    }
    return std::nullopt;
}

void TlsFrontEnd::start() {
    auto& impl = *impl_;
    if (impl.workers.empty() || impl.stopped.load() || impl.started.exchange(true)) return;
    const auto run = [](event_base* base) {
        try {
            event_base_loop(base, EVLOOP_NO_EXIT_ON_EMPTY);
        } catch (...) {
            spdlog::error("[TlsFrontEnd] An event loop ended unexpectedly.");
        }
    };
    for (auto& w : impl.workers) w->thread = std::thread(run, w->base);
    event_add(impl.acceptor.acceptEvent, nullptr);
    impl.acceptor.thread = std::thread(run, impl.acceptor.base);
    spdlog::info("[TlsFrontEnd] {} threads; at most {} connections, {} per address; idle time-out {} s.",
                 impl.workers.size(), impl.limits.maxConnections, impl.limits.maxConnectionsPerAddress,
                 std::chrono::duration_cast<std::chrono::seconds>(impl.limits.idleTimeout).count());
}

namespace {

void onKick(evutil_socket_t fd, short, void*) noexcept {
    std::uint64_t n = 0;
    [[maybe_unused]] const auto r = ::read(fd, &n, sizeof n);
}

void onTurnEnd(evutil_socket_t, short, void* arg) noexcept { event_base_loopbreak(static_cast<Worker*>(arg)->base); }

void onDue(evutil_socket_t fd, short, void*) noexcept {
    std::uint64_t n = 0;
    [[maybe_unused]] const auto r = ::read(fd, &n, sizeof n);
}

// libevent may time its timers by the coarse clock, which lags by up to one of
// its steps: woken that much after a deadline, the loop finds its timer due.
Clock::duration coarseClockStep() {
    static const Clock::duration step = [] {
        timespec res{};
        const Clock::duration fallback = std::chrono::milliseconds(4);
        if (::clock_getres(CLOCK_MONOTONIC_COARSE, &res) != 0) return fallback;
        const Clock::duration d = std::chrono::seconds(res.tv_sec) + std::chrono::nanoseconds(res.tv_nsec);
        return std::clamp<Clock::duration>(d, std::chrono::milliseconds(1), std::chrono::milliseconds(20));
    }();
    return step;
}

// The earliest deadline of what is pending on the loop: connection timers and
// kept backend connections' idle time.
Clock::time_point nextDeadline(const Worker& w) {
    auto next = Clock::time_point::max();
    for (const Connection* c : w.connections)
        if (c->timer && event_pending(c->timer, EV_TIMEOUT, nullptr)) next = std::min(next, c->timerDue);
    if (w.kept) {
        if (const auto kept = w.kept->nextDue()) next = std::min(next, *kept);
    }
    return next;
}

// Sets the loop's timer for `at`; time_point::max() disarms it.
void armAt(Worker& w, Clock::time_point at) noexcept {
    itimerspec when{};  // all zero disarms it
    if (at != Clock::time_point::max()) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
        when.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        when.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    }
    if (::timerfd_settime(w.dueFd, TFD_TIMER_ABSTIME, &when, nullptr) == 0) w.dueArmed = at;
}

// After a hosted turn: the loop's timer is set for its next deadline, or for
// none when nothing waits.
void armForNextDeadline(Worker& w) noexcept {
    const auto now = Clock::now();
    if (w.due <= now) w.due = nextDeadline(w);
    // One not yet taken (the coarse clock behind) is looked at again a step later.
    const auto at = w.due == Clock::time_point::max() ? w.due : std::max(w.due, now) + coarseClockStep();
    if (at != w.dueArmed) armAt(w, at);
}

// One turn of a loop that a host runs: what is ready, then what that made due.
void runHostedRounds(Worker* w) noexcept {
    for (int i = 0; i < kHostedRounds; ++i) {
        // Due at once, it is taken after this round's ready events and before what they make due.
        const timeval now{0, 0};
        evtimer_add(w->turnEnd, &now);
        if (event_base_loop(w->base, EVLOOP_NONBLOCK) < 0) return;
        if (event_base_get_num_events(w->base, EVENT_BASE_COUNT_ACTIVE) == 0) return;
    }
    w->owner->kick(*w);
}

void runHostedRound(Worker* w) noexcept {
    std::unique_lock lock(w->hostMutex, std::try_to_lock);
    if (!lock) {
        // Taken: its timer, left readable, would have the host call again at once, and once
        // read no deadline would wake the host. It is set for a retry instead (this thread
        // alone sets it), and the next turn sets it for the deadline again.
        armAt(*w, Clock::now() + kTakenLoopRetry);
        return;
    }
    if (w->handedBack) return;
    runHostedRounds(w);
    armForNextDeadline(*w);
}

// The first of this process's open descriptors that `matches`, or -1: neither
// libevent nor the web server gives out the ones the hosted relay needs.
template <class Match>
int firstOpenDescriptor(Match matches) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    int found = -1;
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long n = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0') continue;
        if (matches(static_cast<int>(n))) {
            found = static_cast<int>(n);
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// The descriptor of the epoll set that watches `fd`: the loop's own, which
// libevent does not give out.
int epollSetWatching(int fd) {
    return firstOpenDescriptor([fd](int candidate) {
        char target[64] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(candidate);
        const ssize_t len = ::readlink(link.c_str(), target, sizeof target - 1);
        if (len <= 0 || std::string_view(target, static_cast<std::size_t>(len)) != "anon_inode:[eventpoll]")
            return false;
        std::ifstream info("/proc/self/fdinfo/" + std::to_string(candidate));
        std::string word;
        while (info >> word) {
            int watched = -1;
            if (word == "tfd:" && info >> watched && watched == fd) return true;
        }
        return false;
    });
}

// Makes the loopback listeners of `port` (one per loop of the web server,
// sharing the port) take each connection by its source address: group
// `address % groups` always goes to the same listener.
bool steerListeners(std::uint16_t port, std::size_t groups) {
    const int listener = firstOpenDescriptor([port](int fd) {
        int accepting = 0;
        socklen_t len = sizeof accepting;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &len) != 0 || !accepting) return false;
        sockaddr_in local{};
        len = sizeof local;
        return ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_family == AF_INET &&
               ntohs(local.sin_port) == port && ntohl(local.sin_addr.s_addr) == INADDR_LOOPBACK;
    });
    if (listener < 0) return false;
    sock_filter code[] = {
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, static_cast<std::uint32_t>(SKF_NET_OFF + 12)},  // the IPv4 source address
        {BPF_ALU | BPF_MOD | BPF_K, 0, 0, static_cast<std::uint32_t>(groups)},
        {BPF_RET | BPF_A, 0, 0, 0},
    };
    sock_fprog prog{static_cast<unsigned short>(std::size(code)), code};
    return ::setsockopt(listener, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &prog, sizeof prog) == 0;
}

}  // namespace

void TlsFrontEnd::startOn(ILoopHost& host) {
    auto& impl = *impl_;
    if (impl.workers.empty() || host.loopCount() < impl.workers.size() || impl.stopped.load() || impl.started.load()) {
        start();
        return;
    }
    std::vector<int> sets;
    for (auto& w : impl.workers) {
        w->kickFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (w->kickFd >= 0) w->kickEvent = event_new(w->base, w->kickFd, EV_READ | EV_PERSIST, &onKick, w.get());
        w->turnEnd = evtimer_new(w->base, &onTurnEnd, w.get());
        w->dueFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (w->dueFd >= 0) w->dueEvent = event_new(w->base, w->dueFd, EV_READ | EV_PERSIST, &onDue, nullptr);
        const int set = w->kickEvent && w->turnEnd && w->dueEvent && event_add(w->kickEvent, nullptr) == 0 &&
                                event_add(w->dueEvent, nullptr) == 0
                            ? epollSetWatching(w->kickFd) : -1;
        // The host's own descriptor of the set: libevent closes its own when the loop is freed.
        const int own = set >= 0 ? ::fcntl(set, F_DUPFD_CLOEXEC, 0) : -1;
        if (own < 0) {
            for (int fd : sets) ::close(fd);
            for (auto& v : impl.workers) {
                if (v->kickEvent) event_free(v->kickEvent);
                v->kickEvent = nullptr;
                if (v->turnEnd) event_free(v->turnEnd);
                v->turnEnd = nullptr;
                if (v->dueEvent) event_free(v->dueEvent);
                v->dueEvent = nullptr;
                if (v->kickFd >= 0) ::close(v->kickFd);
                v->kickFd = -1;
                if (v->dueFd >= 0) ::close(v->dueFd);
                v->dueFd = -1;
            }
            spdlog::warn("[TlsFrontEnd] Cannot run on the web server's loops; running on threads of its own.");
            start();
            return;
        }
        sets.push_back(own);
    }
    if (impl.started.exchange(true)) {
        for (int fd : sets) ::close(fd);
        return;
    }
    impl.hosted = true;
    impl.host = &host;
    const std::size_t groups = std::min(host.loopCount(), kMaxSteerGroups);
    for (auto& g : impl.groupLoop) g.store(-1);
    {
        // Every group gets as many sources as all connections needed before.
        std::lock_guard lock(impl.sourceMutex);
        impl.sourceLoad.resize(std::min(impl.sourceLoad.size() * groups, kMaxRelaySources), 0);
    }
    impl.steerGroups = groups;
    for (std::size_t i = 0; i < impl.workers.size(); ++i) {
        Worker* w = impl.workers[i].get();
        host.watch(i, sets[i], [w] { runHostedRound(w); });
    }
    event_add(impl.acceptor.acceptEvent, nullptr);
    impl.acceptor.thread = std::thread(
        [](event_base* base) {
            try {
                event_base_loop(base, EVLOOP_NO_EXIT_ON_EMPTY);
            } catch (...) {
                spdlog::error("[TlsFrontEnd] An event loop ended unexpectedly.");
            }
        },
        impl.acceptor.base);
    spdlog::info("[TlsFrontEnd] {} loops on the host's threads; at most {} connections, {} per address.",
                 impl.workers.size(), impl.limits.maxConnections, impl.limits.maxConnectionsPerAddress);
}

void TlsFrontEnd::noteServedBy(const std::string& peerIp, std::size_t loop) {
    auto& impl = *impl_;
    const std::size_t groups = impl.steerGroups;
    if (groups == 0 || !impl.steered.load(std::memory_order_acquire)) return;
    in_addr a{};
    if (::inet_pton(AF_INET, peerIp.c_str(), &a) != 1) return;
    const std::uint32_t address = ntohl(a.s_addr);
    if (address < impl.limits.relaySourceBase || address - impl.limits.relaySourceBase >= kMaxRelaySources) return;
    impl.groupLoop[address % groups].store(static_cast<int>(loop), std::memory_order_relaxed);
}

void TlsFrontEnd::stopAccepting() {
    auto& impl = *impl_;
    if (impl.stopped.load() || impl.refusing.exchange(true)) return;
    if (impl.acceptor.thread.joinable()) event_active(impl.acceptor.refuseEvent, EV_READ, 0);
}

void TlsFrontEnd::stop(std::chrono::milliseconds grace) {
    auto& impl = *impl_;
    if (impl.stopped.exchange(true)) return;
    impl.stopGrace = grace;
    // The acceptor ends first, so no socket reaches a worker that has stopped.
    if (impl.acceptor.thread.joinable()) {
        event_active(impl.acceptor.stopEvent, EV_READ, 0);
        impl.acceptor.thread.join();
    }
    if (impl.hosted) {
        // The host's loops may have ended: each loop runs on a thread of its own to its end.
        for (auto& w : impl.workers) {
            {
                std::lock_guard lock(w->hostMutex);
                w->handedBack = true;
                if (w->turnEnd) event_del(w->turnEnd);
            }
            impl.host->unwatch(w->index);
            w->thread = std::thread(
                [](event_base* base) {
                    try {
                        event_base_loop(base, EVLOOP_NO_EXIT_ON_EMPTY);
                    } catch (...) {
                    }
                },
                w->base);
        }
    }
    for (auto& w : impl.workers) {
        if (w->thread.joinable()) event_active(w->stopEvent, EV_READ, 0);
    }
    // Each loop closes its connections without waiting on any peer, then ends.
    for (auto& w : impl.workers) {
        if (w->thread.joinable()) w->thread.join();
    }
    // New clients are refused at once instead of waiting in the backlog.
    if (impl.listenFd >= 0) {
        impl.freeWorkers();
        ::close(impl.listenFd);
        impl.listenFd = -1;
    }
}

}  // namespace ostrel::tls
