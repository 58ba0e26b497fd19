#include "drivers/ab/EipTagApi.h"

#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "drivers/HostLookup.h"
#include "drivers/StreamIo.h"
#include "drivers/TcpConnect.h"

namespace ostrel::drivers::ab {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
namespace ts = tagstatus;

constexpr std::uint16_t kRegisterSession = 0x65;
constexpr std::uint16_t kUnregisterSession = 0x66;
constexpr std::uint16_t kSendRRData = 0x6F;
constexpr std::size_t kEncapHeader = 24;
// Bounds on what a peer can make us hold.
constexpr std::size_t kMaxFrame = 8192;
constexpr std::size_t kMaxListingBytes = 16u << 20;
constexpr std::size_t kMaxTemplateBytes = 1u << 20;
constexpr std::size_t kMaxTagBytes = 64u << 10;
// Longest embedded request, inside the unconnected message limit; a value that does not fit
// one Write Tag goes out as Write Tag Fragmented pieces of this size at most.
constexpr std::size_t kMaxRequestBytes = 480;
constexpr int kDefaultConnectMs = 5000;
constexpr std::size_t kMaxQueuedBytes = 4u << 20;

void put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t get32(const std::uint8_t* p) { return get16(p) | static_cast<std::uint32_t>(get16(p + 2)) << 16; }

enum class Kind { Plain, Listing, Template };
enum class Op { None, Create, Read, Write };

struct Tag {
    Kind kind = Kind::Plain;
    std::string gatewayKey;
    Bytes route;        // empty: no Unconnected Send (Micro800)
    Bytes path;         // request path of the tag (Plain) or the listing's scope prefix
    std::uint16_t templateId = 0;
    int bitNumber = -1;  // a "Tag.N" handle
    Bytes data;
    Bytes typeBytes;  // what the controller reported the tag's type as, for writes
    Op op = Op::None;
    int status = ts::kOk;
    int lastGet = ts::kOk;
    std::uint64_t context = 0;  // request in flight, 0 when none
    Bytes scratch;
    std::uint32_t nextOffset = 0;
    std::uint32_t fragmentBytes = 0;  // a fragmented write's piece in flight; 0: a whole write
    std::uint32_t nextInstance = 0;
    int step = 0;
    std::uint32_t templateWords = 0;
    std::uint32_t templateSize = 0;
    std::uint16_t templateMembers = 0;
    std::uint16_t templateHandle = 0;
};

struct Session {
    std::string host;
    std::string port;
    int fd = -1;
    std::uint32_t handle = 0;
    // Received bytes from rxStart on and queued bytes from txStart on: consumed from the front
    // by moving the offset, the buffer compacted once a pass, so a large read stays linear.
    Bytes rx;
    std::size_t rxStart = 0;
    Bytes tx;
    std::size_t txStart = 0;
    std::size_t queued() const { return tx.size() - txStart; }
};

// "host", "host:port", "[v6]:port".
bool splitGateway(const std::string& gateway, std::string& host, std::string& port) {
    port = "44818";
    if (gateway.empty()) return false;
    if (gateway.front() == '[') {
        const auto close = gateway.find(']');
        if (close == std::string::npos) return false;
        host = gateway.substr(1, close - 1);
        if (close + 1 < gateway.size()) {
            if (gateway[close + 1] != ':') return false;
            port = gateway.substr(close + 2);
        }
    } else {
        const auto colon = gateway.find(':');
        host = gateway.substr(0, colon);
        if (colon != std::string::npos) {
            if (gateway.find(':', colon + 1) != std::string::npos) {
                host = gateway;  // a bare IPv6 address
                port = "44818";
            } else {
                port = gateway.substr(colon + 1);
            }
        }
    }
    if (host.empty() || port.empty() || port.size() > 5) return false;
    for (char c : port)
        if (c < '0' || c > '9') return false;
    const int p = std::stoi(port);
    return p >= 1 && p <= 65535;
}

// "1,0" or "1,0,2,192.168.1.5": port,link pairs; a dotted link is an address segment.
std::optional<Bytes> encodeRoute(const std::string& text) {
    Bytes out;
    if (text.empty()) return out;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto comma = text.find(',', start);
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (parts.size() % 2 != 0 || parts.size() > 32) return std::nullopt;
    for (std::size_t i = 0; i < parts.size(); i += 2) {
        const auto& port = parts[i];
        const auto& link = parts[i + 1];
        if (port.empty() || port.size() > 2 || link.empty() || link.size() > 15) return std::nullopt;
        for (char c : port)
            if (c < '0' || c > '9') return std::nullopt;
        const int portNumber = std::stoi(port);
        if (portNumber < 1 || portNumber > 14) return std::nullopt;
        if (link.find('.') != std::string::npos) {
            for (char c : link)
                if ((c < '0' || c > '9') && c != '.') return std::nullopt;
            out.push_back(static_cast<std::uint8_t>(0x10 | portNumber));
            out.push_back(static_cast<std::uint8_t>(link.size()));
            out.insert(out.end(), link.begin(), link.end());
            if (link.size() % 2) out.push_back(0);
        } else {
            for (char c : link)
                if (c < '0' || c > '9') return std::nullopt;
            const int linkNumber = std::stoi(link);
            if (linkNumber > 255) return std::nullopt;
            out.push_back(static_cast<std::uint8_t>(portNumber));
            out.push_back(static_cast<std::uint8_t>(linkNumber));
        }
    }
    return out;
}

void putSymbol(Bytes& b, const std::string& name) {
    b.push_back(0x91);
    b.push_back(static_cast<std::uint8_t>(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    if (name.size() % 2) b.push_back(0);
}

void putElement(Bytes& b, std::uint32_t index) {
    if (index <= 0xFF) {
        b.push_back(0x28);
        b.push_back(static_cast<std::uint8_t>(index));
    } else if (index <= 0xFFFF) {
        b.push_back(0x29);
        b.push_back(0);
        put16(b, index);
    } else {
        b.push_back(0x2A);
        b.push_back(0);
        put32(b, index);
    }
}

bool isIdentifier(const std::string& s) {
    if (s.empty() || s.size() > 40 + 9) return false;
    for (unsigned char c : s)
        if (!std::isalnum(c) && c != '_' && c != ':') return false;
    return !std::isdigit(static_cast<unsigned char>(s.front()));
}

// Program:Main.Recipe[2].Speed, Counts[1,2], Status.3 (bit 3 of Status).
bool encodeTagPath(const std::string& name, Bytes& path, int& bitNumber) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const auto dot = name.find('.', start);
        pieces.push_back(name.substr(start, dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (pieces.size() > 1) {
        const auto& last = pieces.back();
        if (!last.empty() && last.size() <= 2 && std::all_of(last.begin(), last.end(), [](char c) {
                return c >= '0' && c <= '9';
            })) {
            bitNumber = std::stoi(last);
            if (bitNumber > 63) return false;
            pieces.pop_back();
        }
    }
    for (const auto& piece : pieces) {
        const auto open = piece.find('[');
        const std::string symbol = piece.substr(0, open);
        if (!isIdentifier(symbol)) return false;
        if (symbol.find(':') != std::string::npos && &piece != &pieces.front()) return false;
        putSymbol(path, symbol);
        if (open == std::string::npos) continue;
        if (piece.back() != ']') return false;
        const std::string inside = piece.substr(open + 1, piece.size() - open - 2);
        std::size_t at = 0;
        int count = 0;
        while (true) {
            const auto comma = inside.find(',', at);
            const auto digits = inside.substr(at, comma - at);
            if (digits.empty() || digits.size() > 9 || ++count > 3) return false;
            for (char c : digits)
                if (c < '0' || c > '9') return false;
            putElement(path, static_cast<std::uint32_t>(std::stoul(digits)));
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
    }
    return path.size() <= 200;
}

int mapCipStatus(std::uint8_t general, std::uint16_t extended) {
    switch (general) {
    case 0x00: return ts::kOk;
    case 0x04:
    case 0x05: return ts::kNotFound;
    case 0x08: return ts::kUnsupported;
    case 0x0F: return ts::kNotAllowed;
    case 0x13: return ts::kTooSmall;
    case 0x15: return ts::kTooLarge;
    case 0xFF:
        if (extended == 0x2105) return ts::kOutOfBounds;
        if (extended == 0x2107) return ts::kBadParam;
        return ts::kRemoteErr;
    default: return ts::kRemoteErr;
    }
}

}  // namespace

struct EipTagApi::Impl {
    std::mutex mutex;
    std::unordered_map<std::int32_t, Tag> tags;
    std::unordered_map<std::uint64_t, std::int32_t> inFlight;
    Bytes frameCopy;  // the frame being handled, reused
    std::unordered_map<std::string, Session> sessions;
    std::int32_t nextHandle = 1;
    std::uint64_t nextContext = 1;
    Clock::time_point lastPump{};
    std::atomic<const std::atomic<bool>*> stop{nullptr};

    const std::atomic<bool>* stopFlag() const { return stop.load(); }
    bool stopped() const {
        const auto* flag = stop.load();
        return flag && flag->load();
    }

    ~Impl() {
        for (auto& [key, s] : sessions) closeSession(s, false);
    }

    Tag* find(std::int32_t h) {
        auto it = tags.find(h);
        return it == tags.end() ? nullptr : &it->second;
    }

    void closeSession(Session& s, bool failOps) {
        if (s.fd >= 0) {
            if (s.handle != 0) {
                Bytes bye;
                put16(bye, kUnregisterSession);
                put16(bye, 0);
                put32(bye, s.handle);
                bye.resize(kEncapHeader, 0);
                // A courtesy: what the socket does not take at once is dropped with it.
                sendAvailable(s.fd, bye);
            }
            ::close(s.fd);
        }
        s.fd = -1;
        s.handle = 0;
        s.rx.clear();
        s.rxStart = 0;
        s.tx.clear();
        s.txStart = 0;
        if (!failOps) return;
        for (auto it = inFlight.begin(); it != inFlight.end();) {
            Tag* t = find(it->second);
            if (t && t->gatewayKey == s.host + ":" + s.port) {
                t->context = 0;
                t->op = Op::None;
                t->status = ts::kBadConnection;
                it = inFlight.erase(it);
            } else {
                ++it;
            }
        }
    }

    bool ensureSession(Session& s, int timeoutMs) {
        if (s.fd >= 0) return true;
        const auto* halt = stopFlag();
        auto list = resolveHost(s.host, s.port, std::max(timeoutMs, 1), halt);
        if (!list) return false;
        int fd = connectTcpWithTimeout(list->get(), std::max(timeoutMs, 1), halt);
        if (fd < 0) return false;
        Bytes reg;
        put16(reg, kRegisterSession);
        put16(reg, 4);
        put32(reg, 0);
        reg.resize(kEncapHeader, 0);
        put16(reg, 1);
        put16(reg, 0);
        // One deadline for the registration and its whole answer.
        const auto deadline = deadlineAfterMs(timeoutMs);
        std::uint8_t reply[kEncapHeader + 4];
        if (sendAll(fd, reg, deadline, halt) != StreamIoResult::Ok ||
            receiveExactly(fd, reply, deadline, halt) != StreamIoResult::Ok) {
            ::close(fd);
            return false;
        }
        if (get16(reply) != kRegisterSession || get32(reply + 8) != 0 || get32(reply + 4) == 0) {
            ::close(fd);
            return false;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        s.fd = fd;
        s.handle = get32(reply + 4);
        return true;
    }

    // The embedded CIP request of the tag's next step.
    Bytes nextRequest(Tag& t) {
        Bytes req;
        auto withPath = [&req](std::uint8_t service, const Bytes& path) {
            req.push_back(service);
            req.push_back(static_cast<std::uint8_t>(path.size() / 2));
            req.insert(req.end(), path.begin(), path.end());
        };
        switch (t.kind) {
        case Kind::Plain:
            if (t.op == Op::Write) {
                // Service, path size, path, type, element count.
                const std::size_t header = 2 + t.path.size() + t.typeBytes.size() + 2;
                if (t.nextOffset == 0 && header + t.data.size() <= kMaxRequestBytes) {
                    t.fragmentBytes = 0;
                    withPath(0x4D, t.path);
                    req.insert(req.end(), t.typeBytes.begin(), t.typeBytes.end());
                    put16(req, 1);
                    req.insert(req.end(), t.data.begin(), t.data.end());
                    break;
                }
                // Whole 8-byte pieces, so no element of the value is split between two requests.
                const std::size_t room = (kMaxRequestBytes - header - 4) & ~std::size_t{7};
                t.fragmentBytes = static_cast<std::uint32_t>(std::min(room, t.data.size() - t.nextOffset));
                withPath(0x53, t.path);
                req.insert(req.end(), t.typeBytes.begin(), t.typeBytes.end());
                put16(req, 1);
                put32(req, t.nextOffset);
                const auto from = t.data.begin() + static_cast<std::ptrdiff_t>(t.nextOffset);
                req.insert(req.end(), from, from + t.fragmentBytes);
            } else {
                withPath(0x52, t.path);
                put16(req, 1);
                put32(req, t.nextOffset);
            }
            break;
        case Kind::Listing: {
            Bytes path = t.path;
            path.push_back(0x20);
            path.push_back(0x6B);
            path.push_back(0x25);
            path.push_back(0x00);
            put32(path, t.nextInstance);
            withPath(0x55, path);
            put16(req, 4);
            for (std::uint16_t attribute : {1, 2, 7, 8}) put16(req, attribute);
            break;
        }
        case Kind::Template: {
            Bytes path{0x20, 0x6C, 0x25, 0x00};
            put16(path, t.templateId);
            if (t.step == 0) {
                withPath(0x03, path);
                put16(req, 4);
                for (std::uint16_t attribute : {4, 5, 2, 1}) put16(req, attribute);
            } else {
                withPath(0x4C, path);
                const std::uint32_t total = t.templateWords * 4 - 23;
                put32(req, t.nextOffset);
                put16(req, std::min<std::uint32_t>(total - t.nextOffset, 0xFFFF));
            }
            break;
        }
        }
        return req;
    }

    // Queues the tag's next request on its session; false when the session cannot be had.
    bool send(std::int32_t h, Tag& t, int connectMs) {
        auto& s = sessions[t.gatewayKey];
        if (s.host.empty()) {
            const auto colon = t.gatewayKey.rfind(':');
            s.host = t.gatewayKey.substr(0, colon);
            s.port = t.gatewayKey.substr(colon + 1);
        }
        if (!ensureSession(s, connectMs)) {
            t.op = Op::None;
            t.status = ts::kBadGateway;
            return false;
        }
        const Bytes embedded = nextRequest(t);
        Bytes cip;
        if (t.route.empty()) {
            cip = embedded;
        } else {
            cip = {0x52, 0x02, 0x20, 0x06, 0x24, 0x01, 0x0A, 0x0E};
            put16(cip, static_cast<std::uint32_t>(embedded.size()));
            cip.insert(cip.end(), embedded.begin(), embedded.end());
            if (embedded.size() % 2) cip.push_back(0);
            cip.push_back(static_cast<std::uint8_t>(t.route.size() / 2));
            cip.push_back(0);
            cip.insert(cip.end(), t.route.begin(), t.route.end());
        }
        const std::uint64_t context = nextContext++;
        Bytes frame;
        put16(frame, kSendRRData);
        put16(frame, static_cast<std::uint32_t>(16 + cip.size()));
        put32(frame, s.handle);
        put32(frame, 0);
        put32(frame, static_cast<std::uint32_t>(context));
        put32(frame, static_cast<std::uint32_t>(context >> 32));
        put32(frame, 0);
        put32(frame, 0);   // interface handle
        put16(frame, 0);   // timeout
        put16(frame, 2);   // items
        put16(frame, 0);   // null address
        put16(frame, 0);
        put16(frame, 0xB2);
        put16(frame, static_cast<std::uint32_t>(cip.size()));
        frame.insert(frame.end(), cip.begin(), cip.end());
        if (s.queued() + frame.size() > kMaxQueuedBytes) {
            // A peer that stops reading must not make us queue without end.
            closeSession(s, true);
            t.op = Op::None;
            t.status = ts::kBadConnection;
            return false;
        }
        s.tx.insert(s.tx.end(), frame.begin(), frame.end());
        t.context = context;
        inFlight[context] = h;
        return true;
    }

    void finish(Tag& t, int status) {
        inFlight.erase(t.context);
        t.context = 0;
        t.op = Op::None;
        t.status = status;
    }

    // Takes one CIP reply for the tag and sends its next step when there is one.
    void onReply(std::int32_t h, Tag& t, const std::uint8_t* p, std::size_t n) {
        inFlight.erase(t.context);
        t.context = 0;
        if (n < 4 || (p[0] & 0x80) == 0) return finish(t, ts::kBadReply);
        const std::uint8_t general = p[2];
        const std::size_t extWords = p[3];
        if (n < 4 + 2 * extWords) return finish(t, ts::kBadReply);
        const std::uint16_t extended = extWords ? get16(p + 4) : 0;
        const std::uint8_t* d = p + 4 + 2 * extWords;
        const std::size_t len = n - 4 - 2 * extWords;
        const bool partial = general == 0x06;
        if (general != 0 && !partial) return finish(t, mapCipStatus(general, extended));
        switch (t.kind) {
        case Kind::Plain: {
            if (t.op == Op::Write) {
                if (partial) return finish(t, ts::kBadReply);
                if (t.fragmentBytes == 0) return finish(t, ts::kOk);
                t.nextOffset += t.fragmentBytes;
                if (t.nextOffset >= t.data.size()) return finish(t, ts::kOk);
                break;  // the next piece
            }
            if (len < 2) return finish(t, ts::kBadReply);
            const std::size_t typeLen = get16(d) == 0x02A0 ? 4 : 2;
            if (len < typeLen) return finish(t, ts::kBadReply);
            if (t.nextOffset == 0) t.typeBytes.assign(d, d + typeLen);
            t.scratch.insert(t.scratch.end(), d + typeLen, d + len);
            if (t.scratch.size() > kMaxTagBytes) return finish(t, ts::kTooLarge);
            if (partial) {
                if (len == typeLen) return finish(t, ts::kBadReply);
                t.nextOffset = static_cast<std::uint32_t>(t.scratch.size());
                break;
            }
            t.data.swap(t.scratch);
            t.scratch.clear();
            return finish(t, ts::kOk);
        }
        case Kind::Listing: {
            std::size_t at = 0;
            std::uint32_t last = t.nextInstance;
            bool any = false;
            while (at < len) {
                if (len - at < 6) return finish(t, ts::kBadReply);
                const std::uint32_t instance = get32(d + at);
                const std::uint16_t nameLen = get16(d + at + 4);
                if (len - at < 6u + nameLen + 16u) return finish(t, ts::kBadReply);
                const std::uint8_t* name = d + at + 6;
                const std::uint8_t* rest = name + nameLen;
                put32(t.scratch, instance);
                put16(t.scratch, get16(rest));
                put16(t.scratch, get16(rest + 2));
                put32(t.scratch, get32(rest + 4));
                put32(t.scratch, get32(rest + 8));
                put32(t.scratch, get32(rest + 12));
                put16(t.scratch, nameLen);
                t.scratch.insert(t.scratch.end(), name, name + nameLen);
                if (t.scratch.size() > kMaxListingBytes) return finish(t, ts::kTooLarge);
                last = instance;
                any = true;
                at += 6u + nameLen + 16u;
            }
            if (partial) {
                if (!any || last == 0xFFFFFFFF) return finish(t, ts::kBadReply);
                t.nextInstance = last + 1;
                break;
            }
            t.data.swap(t.scratch);
            t.scratch.clear();
            return finish(t, ts::kOk);
        }
        case Kind::Template: {
            if (t.step == 0) {
                if (partial || len < 2) return finish(t, ts::kBadReply);
                const std::uint16_t count = get16(d);
                std::size_t at = 2;
                for (int i = 0; i < count; ++i) {
                    if (len - at < 4) return finish(t, ts::kBadReply);
                    const std::uint16_t id = get16(d + at);
                    const std::uint16_t st = get16(d + at + 2);
                    at += 4;
                    if (st != 0) return finish(t, ts::kRemoteErr);
                    const std::size_t width = id == 4 || id == 5 ? 4 : 2;
                    if (len - at < width) return finish(t, ts::kBadReply);
                    const std::uint32_t v = width == 4 ? get32(d + at) : get16(d + at);
                    at += width;
                    if (id == 4) t.templateWords = v;
                    else if (id == 5) t.templateSize = v;
                    else if (id == 2) t.templateMembers = static_cast<std::uint16_t>(v);
                    else if (id == 1) t.templateHandle = static_cast<std::uint16_t>(v);
                }
                if (t.templateWords * 4ull < 24 || t.templateWords * 4ull > kMaxTemplateBytes)
                    return finish(t, ts::kBadReply);
                t.step = 1;
                t.nextOffset = 0;
                break;
            }
            t.scratch.insert(t.scratch.end(), d, d + len);
            t.nextOffset += static_cast<std::uint32_t>(len);
            if (t.scratch.size() > kMaxTemplateBytes) return finish(t, ts::kTooLarge);
            if (partial && len > 0 && t.nextOffset < t.templateWords * 4 - 23) break;
            Bytes out;
            put16(out, t.templateId);
            put32(out, t.templateWords);
            put32(out, t.templateSize);
            put16(out, t.templateMembers);
            put16(out, t.templateHandle);
            out.insert(out.end(), t.scratch.begin(), t.scratch.end());
            t.data.swap(out);
            t.scratch.clear();
            return finish(t, ts::kOk);
        }
        }
        send(h, t, kDefaultConnectMs);
    }

    void onFrame(Session& s, const std::uint8_t* f, std::size_t n) {
        if (get16(f) != kSendRRData) return;
        const std::uint64_t context = get32(f + 12) | static_cast<std::uint64_t>(get32(f + 16)) << 32;
        auto it = inFlight.find(context);
        if (it == inFlight.end()) return;  // aborted or destroyed meanwhile
        const std::int32_t h = it->second;
        Tag* t = find(h);
        if (!t) {
            inFlight.erase(it);
            return;
        }
        if (get32(f + 8) != 0) return finish(*t, ts::kRemoteErr);
        const std::uint8_t* d = f + kEncapHeader;
        std::size_t len = n - kEncapHeader;
        if (len < 8) return finish(*t, ts::kBadReply);
        const std::uint16_t items = get16(d + 6);
        std::size_t at = 8;
        for (int i = 0; i < items; ++i) {
            if (len - at < 4) break;
            const std::uint16_t type = get16(d + at);
            const std::uint16_t itemLen = get16(d + at + 2);
            at += 4;
            if (len - at < itemLen) break;
            if (type == 0xB2) return onReply(h, *t, d + at, itemLen);
            at += itemLen;
        }
        (void)s;
        finish(*t, ts::kBadReply);
    }

    // Writes what is queued and takes what arrived, waiting at most waitMs for either.
    void pump(int waitMs) {
        std::vector<pollfd> fds;
        std::vector<Session*> owners;
        for (auto& [key, s] : sessions) {
            if (s.fd < 0) continue;
            fds.push_back({s.fd, static_cast<short>(POLLIN | (s.queued() == 0 ? 0 : POLLOUT)), 0});
            owners.push_back(&s);
        }
        if (fds.empty()) return;
        if (waitSockets(fds, waitMs) == 0) return;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            Session& s = *owners[i];
            bool broken = (fds[i].revents & (POLLERR | POLLNVAL)) != 0;
            if (!broken && s.queued() > 0 && (fds[i].revents & POLLOUT)) {
                const auto sent = sendAvailable(s.fd, std::span(s.tx).subspan(s.txStart));
                if (sent.result != StreamIoResult::Ok) {
                    broken = true;
                } else if (sent.size > 0) {
                    s.txStart += sent.size;
                    if (s.txStart == s.tx.size()) {
                        s.tx.clear();
                        s.txStart = 0;
                    } else if (s.txStart > s.tx.size() / 2) {
                        s.tx.erase(s.tx.begin(), s.tx.begin() + static_cast<std::ptrdiff_t>(s.txStart));
                        s.txStart = 0;
                    }
                }
            }
            if (!broken && (fds[i].revents & (POLLIN | POLLHUP))) {
                std::uint8_t buf[16384];
                while (true) {
                    const auto got = receiveAvailable(s.fd, buf);
                    if (got.result != StreamIoResult::Ok) {
                        broken = true;
                        break;
                    }
                    if (got.size == 0) break;
                    s.rx.insert(s.rx.end(), buf, buf + got.size);
                    if (s.rx.size() - s.rxStart > 4 * kMaxFrame) break;
                }
                while (s.rx.size() - s.rxStart >= kEncapHeader) {
                    const std::size_t frame = kEncapHeader + get16(s.rx.data() + s.rxStart + 2);
                    if (frame > kMaxFrame) {
                        broken = true;
                        break;
                    }
                    if (s.rx.size() - s.rxStart < frame) break;
                    // A copy: handling the frame may close the session, which empties rx.
                    frameCopy.assign(s.rx.begin() + static_cast<std::ptrdiff_t>(s.rxStart),
                                     s.rx.begin() + static_cast<std::ptrdiff_t>(s.rxStart + frame));
                    s.rxStart += frame;
                    onFrame(s, frameCopy.data(), frameCopy.size());
                }
                if (s.rxStart >= s.rx.size()) {
                    s.rx.clear();
                    s.rxStart = 0;
                } else if (s.rxStart > 0) {
                    s.rx.erase(s.rx.begin(), s.rx.begin() + static_cast<std::ptrdiff_t>(s.rxStart));
                    s.rxStart = 0;
                }
            }
            if (broken) closeSession(s, true);
        }
    }

    int start(std::int32_t h, Tag& t, Op op, int connectMs) {
        if (inFlight.size() >= static_cast<std::size_t>(kMaxInFlight)) return ts::kNoResources;
        t.op = op;
        t.status = ts::kPending;
        t.scratch.clear();
        t.nextOffset = 0;
        t.fragmentBytes = 0;
        t.nextInstance = 0;
        t.step = 0;
        if (!send(h, t, connectMs)) return t.status;
        return ts::kPending;
    }

    // Waits for the tag's operation under the caller's lock; aborts it at the deadline.
    int wait(std::unique_lock<std::mutex>& lock, std::int32_t h, Clock::time_point deadline) {
        while (true) {
            Tag* t = find(h);
            if (!t) return ts::kNotFound;
            if (t->op == Op::None) return t->status;
            if (stopped()) {
                finish(*t, ts::kAbort);
                return ts::kAbort;
            }
            if (Clock::now() >= deadline) {
                finish(*t, ts::kTimeout);
                return ts::kTimeout;
            }
            pump(1);
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
        }
    }

    // A handle busy with another caller's operation: waited for until the deadline.
    bool waitIdle(std::unique_lock<std::mutex>& lock, std::int32_t h, Clock::time_point deadline) {
        while (true) {
            Tag* t = find(h);
            if (!t) return false;
            if (t->op == Op::None) return true;
            if (stopped() || Clock::now() >= deadline) return false;
            pump(1);
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
        }
    }

    // An asynchronous read under the caller's lock.
    int startRead(std::int32_t h) {
        Tag* t = find(h);
        if (!t) return ts::kNotFound;
        if (t->op != Op::None) return ts::kBusy;
        return start(h, *t, Op::Read, kDefaultConnectMs);
    }

    // Many pending handles are asked in one pass: one look at the socket serves them all.
    void pumpThrottled() {
        const auto now = Clock::now();
        if (now - lastPump > std::chrono::microseconds(50)) {
            pump(0);
            lastPump = now;
        }
    }

    int statusLocked(std::int32_t h) {
        const Tag* t = find(h);
        if (!t) return ts::kNotFound;
        return t->op == Op::None ? t->status : ts::kPending;
    }

    int runOp(std::int32_t h, Op op, int timeoutMs) {
        std::unique_lock lock(mutex);
        Tag* t = find(h);
        if (!t) return ts::kNotFound;
        if (op == Op::Read && timeoutMs <= 0) return startRead(h);
        const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
        if (t->op != Op::None) {
            if (timeoutMs <= 0) return ts::kBusy;
            if (!waitIdle(lock, h, deadline)) return !find(h) ? ts::kNotFound : stopped() ? ts::kAbort : ts::kTimeout;
            t = find(h);
        }
        if (op == Op::Write) {
            if (t->kind != Kind::Plain) return ts::kUnsupported;
            if (t->typeBytes.empty()) return ts::kBadConfig;
        }
        const int started = start(h, *t, op, timeoutMs > 0 ? timeoutMs : kDefaultConnectMs);
        if (started != ts::kPending) return started;
        // An asynchronous request goes out with the next `status` or wait, together with the
        // others started meanwhile.
        if (timeoutMs <= 0) return ts::kPending;
        pump(0);
        return wait(lock, h, deadline);
    }
};

EipTagApi::EipTagApi() : impl_(std::make_unique<Impl>()) {}
EipTagApi::~EipTagApi() = default;

std::int32_t EipTagApi::create(const std::string& attributes, int timeoutMs) {
    std::string gateway, path, plc, name;
    std::size_t at = 0;
    while (at <= attributes.size()) {
        const auto amp = attributes.find('&', at);
        const auto pair = attributes.substr(at, amp - at);
        const auto eq = pair.find('=');
        if (eq == std::string::npos) return tagstatus::kBadConfig;
        const auto key = pair.substr(0, eq);
        const auto value = pair.substr(eq + 1);
        if (key == "gateway") gateway = value;
        else if (key == "path") path = value;
        else if (key == "plc") plc = value;
        else if (key == "name") name = value;
        else if (key != "protocol") return tagstatus::kBadConfig;
        if (amp == std::string::npos) break;
        at = amp + 1;
    }
    Tag t;
    std::string host, port;
    if (!splitGateway(gateway, host, port) || name.empty()) return tagstatus::kBadConfig;
    t.gatewayKey = host + ":" + port;
    auto route = encodeRoute(path);
    if (!route) return tagstatus::kBadConfig;
    t.route = std::move(*route);
    if (name == "@tags") {
        t.kind = Kind::Listing;
    } else if (name.ends_with(".@tags")) {
        t.kind = Kind::Listing;
        const auto scope = name.substr(0, name.size() - 6);
        if (!scope.starts_with("Program:") || !isIdentifier(scope)) return tagstatus::kBadParam;
        putSymbol(t.path, scope);
    } else if (name.starts_with("@udt/")) {
        t.kind = Kind::Template;
        const auto id = name.substr(5);
        if (id.empty() || id.size() > 4 || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return tagstatus::kBadParam;
        const int value = std::stoi(id);
        if (value > 0xFFFF) return tagstatus::kBadParam;
        t.templateId = static_cast<std::uint16_t>(value);
    } else if (!encodeTagPath(name, t.path, t.bitNumber)) {
        return tagstatus::kBadParam;
    }
    std::unique_lock lock(impl_->mutex);
    const std::int32_t h = impl_->nextHandle++;
    if (impl_->nextHandle < 0) impl_->nextHandle = 1;
    auto& tag = impl_->tags[h] = std::move(t);
    if (tag.kind != Kind::Plain) return h;
    const int started = impl_->start(h, tag, Op::Create, timeoutMs > 0 ? timeoutMs : kDefaultConnectMs);
    if (started != tagstatus::kPending) {
        impl_->tags.erase(h);
        return started;
    }
    if (timeoutMs <= 0) return h;
    impl_->pump(0);
    const int status = impl_->wait(lock, h, Clock::now() + std::chrono::milliseconds(timeoutMs));
    if (status != tagstatus::kOk) {
        impl_->tags.erase(h);
        return status;
    }
    return h;
}

int EipTagApi::read(std::int32_t handle, int timeoutMs) { return impl_->runOp(handle, Op::Read, timeoutMs); }
int EipTagApi::write(std::int32_t handle, int timeoutMs) { return impl_->runOp(handle, Op::Write, timeoutMs); }

int EipTagApi::status(std::int32_t handle) {
    std::lock_guard lock(impl_->mutex);
    const int st = impl_->statusLocked(handle);
    if (st != tagstatus::kPending) return st;
    impl_->pumpThrottled();
    return impl_->statusLocked(handle);
}

void EipTagApi::startReads(std::span<const std::int32_t> handles, std::span<int> out) {
    std::lock_guard lock(impl_->mutex);
    for (std::size_t i = 0; i < handles.size(); ++i) out[i] = impl_->startRead(handles[i]);
}

void EipTagApi::statuses(std::span<const std::int32_t> handles, std::span<int> out) {
    std::lock_guard lock(impl_->mutex);
    bool pending = false;
    for (std::size_t i = 0; i < handles.size(); ++i) {
        out[i] = impl_->statusLocked(handles[i]);
        pending = pending || out[i] == tagstatus::kPending;
    }
    if (!pending) return;
    // One call is one pass over the caller's reads: it always looks at the socket once.
    impl_->pump(0);
    impl_->lastPump = Clock::now();
    for (std::size_t i = 0; i < handles.size(); ++i)
        if (out[i] == tagstatus::kPending) out[i] = impl_->statusLocked(handles[i]);
}

int EipTagApi::abort(std::int32_t handle) {
    std::lock_guard lock(impl_->mutex);
    Tag* t = impl_->find(handle);
    if (!t) return tagstatus::kNotFound;
    if (t->op != Op::None) impl_->finish(*t, tagstatus::kAbort);
    return tagstatus::kOk;
}

int EipTagApi::destroy(std::int32_t handle) {
    std::lock_guard lock(impl_->mutex);
    Tag* t = impl_->find(handle);
    if (!t) return tagstatus::kNotFound;
    if (t->context) impl_->inFlight.erase(t->context);
    impl_->tags.erase(handle);
    return tagstatus::kOk;
}

int EipTagApi::size(std::int32_t handle) {
    std::lock_guard lock(impl_->mutex);
    const Tag* t = impl_->find(handle);
    return t ? static_cast<int>(t->data.size()) : tagstatus::kNotFound;
}

std::string EipTagApi::decodeError(int status) const {
    switch (status) {
    case tagstatus::kOk: return "OK";
    case tagstatus::kPending: return "operation pending";
    case tagstatus::kAbort: return "operation aborted";
    case tagstatus::kBadConfig: return "bad attributes";
    case tagstatus::kBadConnection: return "connection to the controller lost";
    case tagstatus::kBadData: return "bad data";
    case tagstatus::kBadGateway: return "gateway unreachable";
    case tagstatus::kBadParam: return "bad parameter";
    case tagstatus::kBadReply: return "malformed reply";
    case tagstatus::kBusy: return "handle busy";
    case tagstatus::kNotFound: return "not found";
    case tagstatus::kNotAllowed: return "not allowed";
    case tagstatus::kOutOfBounds: return "out of bounds";
    case tagstatus::kRemoteErr: return "controller reported an error";
    case tagstatus::kTimeout: return "timed out";
    case tagstatus::kTooLarge: return "too large";
    case tagstatus::kTooSmall: return "too small";
    case tagstatus::kUnsupported: return "not supported";
    case tagstatus::kNoResources: return "too many operations in flight";
    default: return "error " + std::to_string(status);
    }
}

int EipTagApi::getBit(std::int32_t handle, int bit) {
    std::lock_guard lock(impl_->mutex);
    Tag* t = impl_->find(handle);
    if (!t) return tagstatus::kNotFound;
    if (bit < 0) return tagstatus::kOutOfBounds;
    const long long b = static_cast<long long>(bit) + std::max(t->bitNumber, 0);
    if (b / 8 >= static_cast<long long>(t->data.size())) return t->lastGet = tagstatus::kOutOfBounds;
    t->lastGet = tagstatus::kOk;
    return (t->data[static_cast<std::size_t>(b / 8)] >> (b % 8)) & 1;
}

int EipTagApi::setBit(std::int32_t handle, int bit, int value) {
    std::lock_guard lock(impl_->mutex);
    Tag* t = impl_->find(handle);
    if (!t) return tagstatus::kNotFound;
    if (t->op != Op::None) return tagstatus::kBusy;
    if (bit < 0) return tagstatus::kOutOfBounds;
    const long long b = static_cast<long long>(bit) + std::max(t->bitNumber, 0);
    if (b / 8 >= static_cast<long long>(t->data.size())) return tagstatus::kOutOfBounds;
    auto& byte = t->data[static_cast<std::size_t>(b / 8)];
    const auto mask = static_cast<std::uint8_t>(1u << (b % 8));
    byte = value ? static_cast<std::uint8_t>(byte | mask) : static_cast<std::uint8_t>(byte & ~mask);
    return tagstatus::kOk;
}

std::uint64_t EipTagApi::getUInt(std::int32_t handle, int offset, int width) {
    std::lock_guard lock(impl_->mutex);
    Tag* t = impl_->find(handle);
    if (!t) return 0;
    if (offset < 0 || width < 1 || width > 8 ||
        static_cast<std::size_t>(offset) + static_cast<std::size_t>(width) > t->data.size()) {
        t->lastGet = tagstatus::kOutOfBounds;
        return 0;
    }
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | t->data[static_cast<std::size_t>(offset + i)];
    t->lastGet = tagstatus::kOk;
    return v;
}

int EipTagApi::setUInt(std::int32_t handle, int offset, int width, std::uint64_t value) {
    std::lock_guard lock(impl_->mutex);
    Tag* t = impl_->find(handle);
    if (!t) return tagstatus::kNotFound;
    if (t->op != Op::None) return tagstatus::kBusy;
    if (offset < 0 || width < 1 || width > 8 ||
        static_cast<std::size_t>(offset) + static_cast<std::size_t>(width) > t->data.size())
        return tagstatus::kOutOfBounds;
    for (int i = 0; i < width; ++i) t->data[static_cast<std::size_t>(offset + i)] = static_cast<std::uint8_t>(value >> (8 * i));
    return tagstatus::kOk;
}

int EipTagApi::lastStatus(std::int32_t handle) {
    std::lock_guard lock(impl_->mutex);
    const Tag* t = impl_->find(handle);
    return t ? t->lastGet : tagstatus::kNotFound;
}

namespace {
constexpr int kLogixStringChars = 82;
constexpr int kLogixStringBytes = 88;

// Length and start of the string at `offset`, or a negative status.
int stringAt(const Tag& t, int offset, int& start) {
    if (offset < 0 || static_cast<std::size_t>(offset) >= t.data.size()) return tagstatus::kOutOfBounds;
    const auto size = static_cast<int>(t.data.size());
    if (t.kind == Kind::Template) {
        start = offset;
        int n = 0;
        while (offset + n < size && t.data[static_cast<std::size_t>(offset + n)] != 0) ++n;
        return n;
    }
    if (offset + 4 > size) return tagstatus::kOutOfBounds;
    const std::uint32_t count = get32(t.data.data() + offset);
    if (count > kLogixStringChars || offset + 4 + static_cast<int>(count) > size) return tagstatus::kBadData;
    start = offset + 4;
    return static_cast<int>(count);
}
}  // namespace

int EipTagApi::getStringLength(std::int32_t handle, int offset) {
    std::lock_guard lock(impl_->mutex);
    const Tag* t = impl_->find(handle);
    if (!t) return tagstatus::kNotFound;
    int start = 0;
    return stringAt(*t, offset, start);
}

int EipTagApi::getStringTotalLength(std::int32_t handle, int offset) {
    std::lock_guard lock(impl_->mutex);
    const Tag* t = impl_->find(handle);
    if (!t) return tagstatus::kNotFound;
    int start = 0;
    const int n = stringAt(*t, offset, start);
    if (n < 0) return n;
    if (t->kind != Kind::Template) return kLogixStringBytes;
    return static_cast<std::size_t>(offset + n) < t->data.size() ? n + 1 : n;
}

int EipTagApi::getString(std::int32_t handle, int offset, char* buffer, int bufferLength) {
    std::lock_guard lock(impl_->mutex);
    const Tag* t = impl_->find(handle);
    if (!t) return tagstatus::kNotFound;
    if (!buffer || bufferLength < 0) return tagstatus::kNullPtr;
    int start = 0;
    const int n = stringAt(*t, offset, start);
    if (n < 0) return n;
    if (n > bufferLength) return tagstatus::kTooSmall;
    std::memcpy(buffer, t->data.data() + start, static_cast<std::size_t>(n));
    return tagstatus::kOk;
}

int EipTagApi::setString(std::int32_t handle, int offset, const std::string& text) {
    std::lock_guard lock(impl_->mutex);
    Tag* t = impl_->find(handle);
    if (!t) return tagstatus::kNotFound;
    if (t->op != Op::None) return tagstatus::kBusy;
    if (t->kind != Kind::Plain) return tagstatus::kUnsupported;
    if (text.size() > static_cast<std::size_t>(kLogixStringChars)) return tagstatus::kTooLarge;
    if (offset < 0 || static_cast<std::size_t>(offset) + 4 + kLogixStringChars > t->data.size())
        return tagstatus::kOutOfBounds;
    auto* p = t->data.data() + offset;
    const auto n = static_cast<std::uint32_t>(text.size());
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(n >> (8 * i));
    std::memset(p + 4, 0, kLogixStringChars);
    std::memcpy(p + 4, text.data(), text.size());
    return tagstatus::kOk;
}

void EipTagApi::setStopFlag(const std::atomic<bool>* stop) { impl_->stop.store(stop); }

void EipTagApi::idle(int maxMs) {
    std::vector<pollfd> fds;
    {
        std::lock_guard lock(impl_->mutex);
        for (auto& [key, s] : impl_->sessions)
            if (s.fd >= 0) fds.push_back({s.fd, static_cast<short>(POLLIN | (s.queued() == 0 ? 0 : POLLOUT)), 0});
    }
    if (fds.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(maxMs));
        return;
    }
    // Only a wake-up: the data is taken by the next call under the lock.
    waitSockets(fds, maxMs);
}

}  // namespace ostrel::drivers::ab
