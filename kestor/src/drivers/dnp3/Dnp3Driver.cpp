/*
 * Runs the DNP3 master's link over TCP: it connects, resets the link layer and exchanges
 * application fragments. Outgoing data passes from transact() through sendFragment() and
 * sendRaw(); incoming bytes climb from receiveExact() through readLinkFrame() and readFragment()
 * back to transact(). These helpers share the socket, the receive buffer and the sequence counter
 * and take no lock here, so their callers hold mutex_, as connect() and writeTag() do. A failed
 * read or send during a transaction closes the link, because the position in the byte stream is
 * then unknown.
 */
#include "drivers/dnp3/Dnp3Driver.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <spdlog/spdlog.h>

#include "platform/LogText.h"
#include "drivers/IoDeadline.h"
#include "drivers/StreamIo.h"
#include "drivers/TcpConnect.h"

namespace ostrel::drivers {

namespace {

// Bounds the memory and time one answer can take, since the device alone decides when it sets FIN.
constexpr std::size_t kDnp3MaxResponseFragments = 16;
// The longest DNP3 frame: a 10-byte header, 250 bytes of user data and a 2-byte CRC for each of
// its 16 blocks, 10 + 250 + 32 = 292.
constexpr std::size_t kDnp3MaxLinkFrame = 292;

}  // namespace

// An empty resolver selects resolveHost; passing another one replaces the name lookup.
Dnp3Driver::Dnp3Driver(Dnp3Config config, HostResolver resolver)
    : config_(std::move(config)), resolver_(resolver ? std::move(resolver) : HostResolver(resolveHost)) {}

Dnp3Driver::~Dnp3Driver() { disconnect(); }

std::string Dnp3Driver::driverType() const { return "dnp3"; }

// Spellings of one point become equal: "ao012" gives "AO12". Text that does not parse comes back
// unchanged and without a log line.
std::string Dnp3Driver::canonicalAddress(const std::string& address) const {
    const auto parsed = Dnp3Address::parseQuietly(address);
    return parsed ? parsed->text() : address;
}

// where() is the sanitized form for log lines, endpoint() the raw one used in lastError_.
std::string Dnp3Driver::where() const { return api::sanitizedForLog(endpoint()); }
std::string Dnp3Driver::endpoint() const { return config_.host + ":" + std::to_string(config_.port); }

// Buffered bytes belong to the old connection. If they survived, the next link would read them as
// the start of its first frame.
void Dnp3Driver::closeLink() {
    DriverSession::closeLink();
    receivedFrom_ = receivedTo_ = 0;
}

// Returns the current number and advances the counter modulo 16, so 15 is followed by 0.
std::uint8_t Dnp3Driver::nextSequence() {
    const std::uint8_t seq = applicationSequence_;
    applicationSequence_ = static_cast<std::uint8_t>((seq + 1) % 16);
    return seq;
}

// Returns true at once when already connected. Otherwise the name lookup and TCP connect run
// without the lock, and the state is checked again once the lock is held.
bool Dnp3Driver::connect() {
    if (connected_.load()) return true;
    const std::string port = std::to_string(config_.port);
    // The name lookup and the TCP connect run outside the mutex, bounded in time and ended by
    // the stop flag, so a silent host holds no write or disconnect of this device.
    auto found = resolver_(config_.host, port, std::max(config_.timeoutMs, kLookupTimeoutMs), &stop_);
    if (!found) {
        if (found.error() == LookupFailure::Stopped) {
            spdlog::debug("[Dnp3Driver] Name lookup aborted (stopping)");
            return false;
        }
        std::lock_guard lock(mutex_);
        // Another thread may have connected during the lookup; its link counts, and this failure
        // is then not recorded.
        if (connected_.load()) return true;
        lastError_.set("cannot resolve host '" + endpoint() + "'");
        spdlog::error("[Dnp3Driver] DNS/address resolution failed for '{}'{}", where(), lookupFailureNote(found.error()));
        return false;
    }
    const int fd = connectTcpWithTimeout(found->get(), config_.timeoutMs, &stop_);
    found->reset();
    std::lock_guard lock(mutex_);
    // The other thread's link wins. The socket opened here belongs to no member yet, so it must be
    // closed here or it would leak.
    if (connected_.load()) {
        if (fd >= 0) ::close(fd);
        return true;
    }
    // Drops what is left of an earlier link, including its buffered bytes, before the new socket
    // takes its place.
    closeLink();
    if (fd < 0) {
        // A requested stop is no fault of the device, so lastError_ is left alone.
        if (stop_.load()) {
            spdlog::debug("[Dnp3Driver] TCP connect aborted (stopping)");
            return false;
        }
        lastError_.set("TCP connect refused or timed out at '" + endpoint() + "'");
        spdlog::error("[Dnp3Driver] TCP connect failed to '{}'", where());
        return false;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    socket_ = fd;
    applicationSequence_ = 0;
    // Each receive then ends after one slice, so a stop request is seen while bytes are awaited.
    if (!limitReceiveToSlice(fd)) {
        spdlog::error("[Dnp3Driver] TCP socket setup failed for '{}'", where());
        return failConnect("TCP socket setup failed for '" + endpoint() + "'");
    }
    // Connected only once the link reset is acknowledged: a caller that finds the flag set
    // outside the mutex may use the link at once.
    if (!resetLink()) return false;
    connected_.store(true);
    return true;
}

// Sends RESET_LINK_STATES and waits for the ACK, with one deadline for the whole wait, so ignored
// frames do not extend it. On failure the link is closed and lastError_ set. Runs with the mutex
// held by connect().
bool Dnp3Driver::resetLink() {
    const Dnp3LinkControl reset{true, true, false, false, dnp3link::kResetLinkStates};
    if (!sendRaw(buildLinkFrame(reset, config_.outstationAddress, config_.masterAddress, {}))) {
        lastError_.set("TCP send failed during link-layer reset to '" + endpoint() + "'");
        closeLink();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(config_.timeoutMs);
    for (;;) {
        const auto frame = readLinkFrame(deadline);
        if (!frame) {
            lastError_.set("no response to RESET_LINK_STATES from '" + endpoint() + "'");
            spdlog::error("[Dnp3Driver] no ACK to RESET_LINK_STATES from '{}'", where());
            closeLink();
            return false;
        }
        // A frame meant for another master is no answer to this one.
        if (frame->destination != config_.masterAddress) {
            spdlog::debug("[Dnp3Driver] ignoring a link frame addressed to {} (this master is {})", frame->destination,
                          config_.masterAddress);
            continue;
        }
        // An answer from an outstation has prm clear. Any other frame for this master ends the
        // attempt; it is not skipped.
        if (frame->prm || frame->function != dnp3link::kAck) {
            lastError_.set("outstation did not ACK the link-layer reset (prm=" + std::to_string(frame->prm ? 1 : 0) +
                           ", function=" + std::to_string(frame->function) + ")");
            spdlog::error("[Dnp3Driver] expected an ACK (prm=0, function=0) to RESET_LINK_STATES from '{}', got prm={} "
                          "function={}",
                          where(), frame->prm, frame->function);
            closeLink();
            return false;
        }
        // Only a warning: the link works, but readFragment() drops user data from any address
        // other than the configured one.
        if (frame->source != config_.outstationAddress)
            spdlog::warn("[Dnp3Driver] ACK to RESET_LINK_STATES came from link address {} (configured outstation is "
                         "{}) — continuing, but check the configured outstationAddress",
                         frame->source, config_.outstationAddress);
        lastError_.clear();
        spdlog::info("[Dnp3Driver] Connected to '{}' (master={}, outstation={}) — link reset acknowledged", where(),
                     config_.masterAddress, config_.outstationAddress);
        return true;
    }
}

// Fills the whole span or returns false, in which case part of it may already be written and those
// bytes are gone from the stream. An empty span succeeds at once, even after the deadline.
bool Dnp3Driver::receiveExact(std::span<std::uint8_t> into, Deadline deadline) {
    std::size_t have = 0;
    while (have < into.size()) {
        // Checked even while bytes keep coming, so a peer that floods cannot hold the caller.
        if (stop_.load()) {
            spdlog::debug("[Dnp3Driver] TCP recv abandoned (stopping)");
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            spdlog::error("[Dnp3Driver] TCP recv timed out");
            return false;
        }
        // Bytes left from an earlier receive go first. If 27 bytes arrived and the caller wants
        // 10, the other 17 stay buffered for the next call and need no system call.
        if (receivedFrom_ < receivedTo_) {
            const std::size_t n = std::min(into.size() - have, receivedTo_ - receivedFrom_);
            std::copy_n(received_.begin() + static_cast<std::ptrdiff_t>(receivedFrom_), n, into.begin() + have);
            receivedFrom_ += n;
            have += n;
            continue;
        }
        receivedFrom_ = receivedTo_ = 0;
        // One receive per burst: a frame's header and body, or several frames, usually come together.
        const auto got = receiveSomeInSlices(socket_, received_, deadline, &stop_);
        switch (got.result) {
        // The continue goes on with the while loop, which then copies from the refilled buffer.
        case StreamIoResult::Ok: receivedTo_ = got.size; continue;
        case StreamIoResult::Stopped: spdlog::debug("[Dnp3Driver] TCP recv abandoned (stopping)"); return false;
        case StreamIoResult::TimedOut: spdlog::error("[Dnp3Driver] TCP recv timed out"); return false;
        case StreamIoResult::Closed:
        case StreamIoResult::Failed: spdlog::error("[Dnp3Driver] TCP recv failed or timed out"); return false;
        }
    }
    return true;
}

// Reads in two steps, because only the header tells how many bytes follow. nullopt covers timeout,
// stop, a lost connection and a bad frame alike; there is no search for the next frame start, so
// callers give up the link.
std::optional<Dnp3LinkFrame> Dnp3Driver::readLinkFrame(Deadline deadline) {
    std::array<std::uint8_t, kDnp3MaxLinkFrame> buffer;  // only what was received is read
    const auto all = std::span(buffer);
    if (!receiveExact(all.first(kDnp3LinkHeaderSize), deadline)) return std::nullopt;
    const auto following = checkLinkHeader(all.first(kDnp3LinkHeaderSize));
    // The announced length comes from the peer and must fit the buffer before it is used as a read
    // size.
    if (!following || kDnp3LinkHeaderSize + *following > buffer.size()) return std::nullopt;
    if (!receiveExact(all.subspan(kDnp3LinkHeaderSize, *following), deadline)) return std::nullopt;
    auto frame = parseLinkFrame(all.first(kDnp3LinkHeaderSize + *following));
    if (!frame.ok) {
        spdlog::error("[Dnp3Driver] link-frame parse failed: {}", frame.error);
        return std::nullopt;
    }
    return frame;
}

// Collects link frames until a transport segment has FIN set, then joins the segments into one
// application fragment. Frames of another kind, from another source or for another master are
// skipped, and the shared deadline still limits how long that can go on.
std::optional<Dnp3Bytes> Dnp3Driver::readFragment(Deadline deadline) {
    std::vector<Dnp3Bytes> segments;
    std::size_t size = 0;
    for (;;) {
        auto frame = readLinkFrame(deadline);
        if (!frame) return std::nullopt;
        if (!frame->prm || frame->function != dnp3link::kUnconfirmedUserData) {
            spdlog::debug("[Dnp3Driver] ignoring non-application link frame (prm={}, function={})", frame->prm,
                          frame->function);
            continue;
        }
        if (frame->source != config_.outstationAddress) {
            spdlog::debug("[Dnp3Driver] ignoring a link frame from address {} (expected outstation {})", frame->source,
                          config_.outstationAddress);
            continue;
        }
        if (frame->destination != config_.masterAddress) {
            spdlog::debug("[Dnp3Driver] ignoring a link frame addressed to {} (this master is {})", frame->destination,
                          config_.masterAddress);
            continue;
        }
        // The transport header is the first byte of the user data, so an empty frame has none to
        // read.
        if (frame->userData.empty()) {
            spdlog::error("[Dnp3Driver] link frame carried no Transport-Layer segment");
            return std::nullopt;
        }
        // The transport header byte is not part of the fragment, hence minus one: a segment of 250
        // bytes adds 249. Checking before the segment is stored keeps memory bounded when FIN
        // never comes.
        size += frame->userData.size() - 1;
        if (size > kDnp3MaxFragmentBytes) {
            spdlog::error("[Dnp3Driver] application fragment exceeds {} bytes — refusing it", kDnp3MaxFragmentBytes);
            return std::nullopt;
        }
        // Must be read before the move below empties userData.
        const bool fin = parseTransportHeader(frame->userData[0]).fin;
        segments.push_back(std::move(frame->userData));
        if (!fin) continue;
        auto whole = reassembleSegments(segments);
        if (!whole.ok) {
            spdlog::error("[Dnp3Driver] transport-layer reassembly failed: {}", whole.error);
            return std::nullopt;
        }
        return std::move(whole.fragment);
    }
}

bool Dnp3Driver::sendRaw(std::span<const std::uint8_t> bytes) {
    // Usually the socket takes it all at once; otherwise the rest waits for room, bounded like
    // a connect, since a peer that stops reading fills the send buffer.
    const auto r = sendAll(socket_, bytes, deadlineAfterMs(config_.timeoutMs), &stop_);
    if (r == StreamIoResult::Ok) return true;
    // Timeout and stop leave no matching errno, so fixed codes stand in for them. For other
    // failures errno is read right after the send, before logging can change it.
    const int code = r == StreamIoResult::TimedOut ? ETIMEDOUT : r == StreamIoResult::Stopped ? ECANCELED : errno;
    spdlog::error("[Dnp3Driver] TCP send failed (error {})", code);
    return false;
}

// Splits the fragment into transport segments and sends each in its own link frame. It stops at
// the first failure, so part of the fragment may already be out; transact() then closes the link.
bool Dnp3Driver::sendFragment(std::span<const std::uint8_t> fragment) {
    const Dnp3LinkControl data{true, true, false, false, dnp3link::kUnconfirmedUserData};
    for (const auto& segment : segmentFragment(fragment)) {
        const auto frame = buildLinkFrame(data, config_.outstationAddress, config_.masterAddress, segment);
        if (frame.empty() || !sendRaw(frame)) return false;
    }
    return true;
}

// control is the first byte of the fragment being confirmed; only its sequence number is taken
// over.
void Dnp3Driver::confirmFragment(std::uint8_t control, bool unsolicited) {
    // The outstation repeats what is not confirmed; a lost confirm costs nothing more.
    sendFragment(buildConfirm(parseAppControl(control).seq, unsolicited));
}

// Sends one request and collects the fragments of its answer until FIN. Unsolicited responses that
// arrive meanwhile are confirmed if asked and stored in pendingEvents_ without ending the wait.
// Any failure after sending starts closes the link and returns an empty transaction, so a caller
// never sees half an answer.
Dnp3Driver::Transaction Dnp3Driver::transact(const Dnp3Bytes& request, std::uint8_t sequence, int timeoutMs) {
    if (!connected_.load() || socket_ < 0) {
        spdlog::error("[Dnp3Driver] transact() called while disconnected");
        return {};
    }
    if (!sendFragment(request)) {
        closeLink();
        return {};
    }
    // One deadline for all fragments of the answer, counted from the end of the send. A negative
    // timeout counts as 0.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    Transaction t;
    std::uint8_t last = 0;
    for (;;) {
        auto fragment = readFragment(deadline);
        if (!fragment) {
            closeLink();
            return {};
        }
        // The control byte and the function code are both read below, so two bytes are the
        // minimum.
        if (fragment->size() < 2) {
            spdlog::debug("[Dnp3Driver] discarding a malformed application fragment (too short)");
        } else {
            const auto control = parseAppControl((*fragment)[0]);
            const std::uint8_t function = (*fragment)[1];
            if (function == dnp3fn::kUnsolicitedResponse) {
                spdlog::debug("[Dnp3Driver] draining an unsolicited response (seq {})", control.seq);
                // Unsolicited fragments have their own sequence numbers, so they are confirmed
                // with the uns bit and never compared with the request's number.
                if (control.con) confirmFragment((*fragment)[0], true);
                decodeUnsolicited(*fragment, pendingEvents_);
            } else if (function == dnp3fn::kResponse) {
                bool accept = true;
                if (t.fragments.empty()) {
                    // A late answer to an earlier request has another number. It is skipped
                    // without a confirm and the wait goes on.
                    if (control.seq != sequence) {
                        spdlog::debug("[Dnp3Driver] ignoring a stale/duplicate response (sequence {}, waiting for {})",
                                      control.seq, sequence);
                        accept = false;
                    } else if (!control.fir) {
                        spdlog::debug("[Dnp3Driver] ignoring a continuation fragment received before its FIR fragment");
                        accept = false;
                    }
                } else if (control.seq != (last + 1) % 16) {
                    spdlog::error("[Dnp3Driver] application-fragment sequence out of order (expected {}, got {})",
                                  (last + 1) % 16, control.seq);
                    closeLink();
                    return {};
                }
                if (accept) {
                    // Copied before the fragment is moved away, since the confirm below still
                    // needs the control byte.
                    const std::uint8_t first = (*fragment)[0];
                    t.fragments.push_back(std::move(*fragment));
                    last = control.seq;
                    // Confirmed before FIN is looked at, so the last fragment gets its confirm
                    // too.
                    if (control.con) confirmFragment(first, false);
                    if (control.fin) {
                        t.ok = true;
                        return t;
                    }
                }
            } else {
                spdlog::debug("[Dnp3Driver] ignoring function code {} while waiting for a response to sequence {}",
                              function, sequence);
            }
        }
        // Reached only while FIN is still missing: an answer whose 16th fragment has FIN has
        // already returned, and one that would need a 17th is given up here.
        if (t.fragments.size() >= kDnp3MaxResponseFragments) {
            spdlog::error("[Dnp3Driver] response exceeded {} application fragments — aborting the transaction",
                          kDnp3MaxResponseFragments);
            closeLink();
            return {};
        }
    }
}

}  // namespace ostrel::drivers
