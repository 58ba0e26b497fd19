/*
 * Serves an in-memory tag database over loopback TCP. One thread accepts connections and gives
 * each its own thread, which cuts the byte stream into encapsulation frames, has them answered and
 * queues the replies until their due time. A request is unwrapped from frame to CIP message, then
 * dispatched by service: to the symbol list, to a template, or through path resolution to a byte
 * range inside a symbol's data. Test code reads and changes the same data from its own threads, so
 * both sides take one mutex, while the delay and silence switches are atomics.
 */
#pragma once
// A Logix controller on loopback for the Allen-Bradley driver's tests and bench, written from
// the public EtherNet/IP encapsulation and Logix data-access descriptions and sharing no code
// with the driver: sessions, unconnected sends with a route path, symbolic Read Tag
// (Fragmented) and Write Tag (Fragmented) with member and element segments, the Symbol object's instance
// list, Template attributes and Template reads. It can delay its replies or fall silent, and
// writes both directions' frames to a capture under port 44818 for Wireshark's dissector.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/Pcap.h"

namespace ostrel::test {

class LogixController {
public:
    using Bytes = std::vector<std::uint8_t>;

    struct Member {
        std::string name;
        std::uint16_t type = 0;
        // Meaning depends on the type: the element count of an array member (Temps has 4), the bit
        // number of a BOOL member (Running has 2), otherwise 0.
        std::uint16_t info = 0;
        std::uint32_t offset = 0;
    };
    struct Template {
        std::string name;
        // Taken as given, not derived from the members, and it decides how many bytes a read or
        // write of an instance covers.
        std::uint32_t size = 0;
        std::vector<Member> members;
    };
    // The value lives in data as little-endian bytes, with array elements back to back. The other
    // fields describe it to clients.
    struct Symbol {
        std::string name;
        std::uint16_t type = 0;
        // Reported in the symbol list only; reads and writes take their length from sizeOf().
        std::uint16_t elementSize = 0;
        // All three go into the symbol list, but index checks use dims[0] alone.
        std::uint32_t dims[3] = {0, 0, 0};
        Bytes data;
    };

    // In a type word 0x8000 marks a structure and 0x2000 an array, and the low 12 bits are the key
    // into templates_: 0x8FCE is found under 0xFCE.
    static constexpr std::uint16_t kString = 0x8FCE;
    static constexpr std::uint16_t kMotor = 0x8100;
    static constexpr std::uint16_t kMotorCfg = 0x8101;
    static constexpr std::uint16_t kRecipe = 0x8102;
    static constexpr std::uint16_t kBlock = 0x8103;  // 100-byte structure of the bench
    static constexpr std::uint16_t kBatch = 0x8104;  // 2,000-byte structure: only fragmented writes fit

    // An empty capture path records nothing. `routed` expects an Unconnected Send with the
    // route 1,0 (Logix); otherwise requests come bare (Micro800).
    explicit LogixController(const std::string& capturePath, bool routed = true, int fillerTags = 150)
        : routed_(routed), pcap_(capturePath.empty() ? nullptr : std::make_unique<PcapWriter>(capturePath)) {
        // Fills the database without the mutex, which is fine only because no other thread exists
        // yet.
        buildDatabase(fillerTags);
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The port stays 0, so the kernel picks a free one and several controllers can run side by
        // side; getsockname() below reads back the number chosen.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 8);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~LogixController() {
        // Set before the shutdown: the accept call it wakes fails, and the loop leaves only if it
        // then finds the flag set. Joining the acceptor first also means that no client thread can
        // be added during the sweep below.
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        if (acceptor_.joinable()) acceptor_.join();
        ::close(listener_);
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            for (int fd : clients_) ::shutdown(fd, SHUT_RDWR);
            // The threads are moved out and joined after the lock is released, because serve()
            // takes the mutex on its way out and joining with it held would deadlock.
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
    }

    int port() const { return port_; }
    std::string gateway() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string capturePath() const { return pcap_ ? pcap_->path() : std::string(); }

    void setLatencyMs(int ms) { latencyMs_ = ms; }
    void setSilent(bool silent) { silent_ = silent; }

    // Raw bytes of a symbol ("Name" or "Program:P.Name").
    Bytes bytes(const std::string& name) {
        // The name must exist, since the lookup result is used unchecked. The caller gets a copy
        // and can inspect it while clients go on writing.
        std::lock_guard lock(mutex_);
        return find(name)->data;
    }
    void setBytes(const std::string& name, std::size_t offset, const Bytes& value) {
        std::lock_guard lock(mutex_);
        auto& d = find(name)->data;
        // The data is not resized, so offset plus the length of value must stay within the symbol.
        std::copy(value.begin(), value.end(), d.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    std::int32_t dint(const std::string& name, std::size_t offset = 0) {
        const auto d = bytes(name);
        std::uint32_t v = 0;
        // Builds the value from the highest byte down: DC 05 00 00 becomes 0x000005DC, which is
        // 1500. The lock is already released here, as bytes() returned a copy.
        for (int i = 3; i >= 0; --i) v = v << 8 | d[offset + static_cast<std::size_t>(i)];
        return static_cast<std::int32_t>(v);
    }
    void setDint(const std::string& name, std::int32_t v, std::size_t offset = 0) { setBytes(name, offset, le(static_cast<std::uint64_t>(static_cast<std::uint32_t>(v)), 4)); }

    // The structure changes layout as after a download: every instance grows by `extra` bytes.
    void growTemplate(std::uint16_t type, std::uint32_t extra) {
        std::lock_guard lock(mutex_);
        auto& t = templates_[type & 0x0FFF];
        // The member offsets stay as they were and the added bytes are zeros at the end. Clients
        // can notice the change through the template's size attribute and the size in its name
        // string.
        t.size += extra;
        for (auto& s : symbols_)
            if (s.type == type) s.data.resize(t.size, 0);
    }

    // CIP services the controller answered, in order (the embedded service of an unconnected send).
    std::vector<int> services() {
        std::lock_guard lock(mutex_);
        return services_;
    }
    int requestsOf(int service) {
        std::lock_guard lock(mutex_);
        // Counts in the capped log that execute() fills, so requests beyond its limit are missing
        // here.
        return static_cast<int>(std::count(services_.begin(), services_.end(), service));
    }
    int maxPipelined() const { return maxPipelined_; }

    // Keeps a copy of every SendRRData frame the client sends from now on (for replays).
    void startRecording() {
        std::lock_guard lock(mutex_);
        recorded_.clear();
        recording_ = true;
    }
    std::vector<Bytes> stopRecording() {
        std::lock_guard lock(mutex_);
        recording_ = false;
        // Hands the frames over instead of copying them; startRecording() clears the list before
        // it is used again.
        return std::move(recorded_);
    }

    // Lowest byte first: le(1500, 4) gives DC 05 00 00. The width may be at most 8, as a larger
    // one would shift past the 64-bit value.
    static Bytes le(std::uint64_t v, int width) {
        Bytes b;
        for (int i = 0; i < width; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return b;
    }
    static Bytes logixString(const std::string& text) {
        Bytes b = le(text.size(), 4);
        b.insert(b.end(), text.begin(), text.end());
        // Four bytes of LEN and 82 of DATA make 86, and zeros fill up to the 88 of the template.
        // Text should have at most 82 characters to stay inside DATA.
        b.resize(88, 0);
        return b;
    }

private:
    void addSymbol(const std::string& name, std::uint16_t type, Bytes data, std::uint32_t dim0 = 0,
                   std::uint16_t elementSize = 0) {
        Symbol s;
        s.name = name;
        s.type = type;
        s.dims[0] = dim0;
        // Has to come before data is moved from below. The default suits scalars; an array must
        // pass its element size or the whole array's length would be reported.
        s.elementSize = elementSize ? elementSize : static_cast<std::uint16_t>(data.size());
        s.data = std::move(data);
        symbols_.push_back(std::move(s));
    }

    // The order of the addSymbol() calls fixes the instance numbers that clients see: MyBool is
    // instance 1, MySint 2 and so on.
    void buildDatabase(int fillerTags) {
        templates_[kString & 0xFFF] = {"STRING", 88, {{"LEN", 0xC4, 0, 0}, {"DATA", 0x20C2, 82, 4}}};
        templates_[kMotorCfg & 0xFFF] = {"MotorCfg", 8, {{"Gain", 0xCA, 0, 0}, {"Mode", 0xC4, 0, 4}}};
        // The offsets add up without gaps after Temps: four REALs at 8 to 23, Cfg's 8 bytes at 24
        // to 31, Label's 88 at 32 to 119, 120 in all.
        templates_[kMotor & 0xFFF] = {"MotorData",
                                      120,
                                      {{"Speed", 0xC4, 0, 0},
                                       {"Running", 0xC1, 2, 4},
                                       {"Temps", 0x20CA, 4, 8},
                                       {"Cfg", kMotorCfg, 0, 24},
                                       {"Label", kString, 0, 32}}};
        templates_[kRecipe & 0xFFF] = {"Recipe", 8, {{"Speed", 0xC4, 0, 0}, {"Temp", 0xCA, 0, 4}}};
        Template block{"Block", 100, {}};
        for (int i = 0; i < 25; ++i)
            block.members.push_back({"M" + std::to_string(i), 0xC4, 0, static_cast<std::uint32_t>(4 * i)});
        templates_[kBlock & 0xFFF] = block;
        // 4 bytes of Id and 499 steps of 4 bytes give 2000, several times what fits in one reply.
        templates_[kBatch & 0xFFF] = {"BatchRecord", 2000, {{"Id", 0xC4, 0, 0}, {"Steps", 0x20C4, 499, 4}}};

        float f = 1.5f;
        std::uint32_t fb;
        // Copies the bit pattern into an integer so that le() can emit it: 1.5 is 0x3FC00000 and
        // goes out as 00 00 C0 3F.
        std::memcpy(&fb, &f, 4);
        double d = 2.25;
        std::uint64_t db;
        std::memcpy(&db, &d, 8);
        addSymbol("MyBool", 0xC1, {1});
        addSymbol("MySint", 0xC2, {0xFF});
        // The cast gives the 16-bit two's complement: -1234 is 0xFB2E, stored as 2E FB.
        addSymbol("MyInt", 0xC3, le(static_cast<std::uint16_t>(-1234), 2));
        addSymbol("MyDint", 0xC4, le(42, 4));
        addSymbol("MyLint", 0xC5, le(static_cast<std::uint64_t>(-5000000000LL), 8));
        addSymbol("MyUsint", 0xC6, {200});
        addSymbol("MyUint", 0xC7, le(65535, 2));
        addSymbol("MyUdint", 0xC8, le(4294967295u, 4));
        addSymbol("MyUlint", 0xC9, le(~0ULL, 8));
        addSymbol("MyReal", 0xCA, le(fb, 4));
        addSymbol("MyLreal", 0xCB, le(db, 8));
        addSymbol("MyString", kString, logixString("hello"));
        addSymbol("EmptyString", kString, logixString(""));
        addSymbol("Status", 0xC4, le(0x8, 4));
        addSymbol("Setpoint", 0xC4, le(0, 4));
        Bytes counts;
        for (std::uint32_t i = 0; i < 1000; ++i) {
            auto v = le(i * 10, 4);
            counts.insert(counts.end(), v.begin(), v.end());
        }
        // Element i holds ten times its index, so Counts[7] reads 70. The element size is passed
        // because the data is 4000 bytes long.
        addSymbol("Counts", 0x20C4, counts, 1000, 4);
        Bytes motor(120, 0);
        auto put = [&motor](std::size_t at, const Bytes& v) { std::copy(v.begin(), v.end(), motor.begin() + at); };
        put(0, le(1500, 4));
        motor[4] = 0x04;  // Running is bit 2 of its host byte
        put(8, le(fb, 4));
        put(24, le(fb, 4));
        put(28, le(3, 4));
        put(32, logixString("pump"));
        addSymbol("Motor", kMotor, motor);
        Bytes motors;
        for (int i = 0; i < 3; ++i) motors.insert(motors.end(), motor.begin(), motor.end());
        // Three equal copies at a stride of 120 bytes, so Motors[1].Speed lies at offset 120.
        addSymbol("Motors", 0x2000 | kMotor, motors, 3, 120);
        for (int b = 0; b < 10; ++b) {
            Bytes data;
            for (std::uint32_t m = 0; m < 25; ++m) {
                // Each member's value tells where it came from: Block3.M7 holds 307 and lies at
                // offset 28.
                auto v = le(static_cast<std::uint64_t>(b * 100 + static_cast<int>(m)), 4);
                data.insert(data.end(), v.begin(), v.end());
            }
            addSymbol("Block" + std::to_string(b), kBlock, data);
        }
        addSymbol("Batch", kBatch, Bytes(2000, 0));
        // These entries have no data: they show up in the symbol list, but resolve() refuses a
        // path to them. The program's own tags are kept in programs_ under this same name.
        addSymbol("Program:MainProgram", 0x1068, {});
        addSymbol("Task:MainTask", 0x1070, {});
        addSymbol("__Map0", 0x1069, {});
        // With four-byte values and short names an entry takes about 30 bytes, so some 16 fit in a
        // reply and the default 150 fillers force a client to page through the list.
        for (int i = 0; i < fillerTags; ++i) addSymbol("Filler" + std::to_string(i), 0xC4, le(static_cast<std::uint32_t>(i), 4));
        programs_["Program:MainProgram"].push_back({"Counter", 0xC4, 4, {0, 0, 0}, le(7, 4)});
        Bytes recipe = le(55, 4);
        auto temp = le(fb, 4);
        recipe.insert(recipe.end(), temp.begin(), temp.end());
        programs_["Program:MainProgram"].push_back({"Recipe", kRecipe, 8, {0, 0, 0}, recipe});
    }

    // Call with the mutex held. The pointer leads into a vector and stays valid because no symbols
    // are added after construction. A program tag is split at the first dot, and an unmatched name
    // gives null.
    Symbol* find(const std::string& name) {
        if (name.starts_with("Program:")) {
            const auto dot = name.find('.');
            auto& list = programs_[name.substr(0, dot)];
            for (auto& s : list)
                if (s.name == name.substr(dot + 1)) return &s;
            return nullptr;
        }
        for (auto& s : symbols_)
            if (s.name == name) return &s;
        return nullptr;
    }

    std::uint32_t sizeOf(std::uint16_t type) {
        // Without the array bit the result is the size of one element: 0x20C4 gives 4, whatever
        // the array's length. Types that are not known give 0.
        type &= static_cast<std::uint16_t>(~0x2000);
        switch (type) {
        case 0xC1: case 0xC2: case 0xC6: return 1;
        case 0xC3: case 0xC7: return 2;
        case 0xC4: case 0xC8: case 0xCA: return 4;
        case 0xC5: case 0xC9: case 0xCB: return 8;
        default: break;
        }
        if (type & 0x8000) {
            auto it = templates_.find(type & 0x0FFF);
            return it == templates_.end() ? 0 : it->second.size;
        }
        return 0;
    }
    // Structures are identified on the wire by this handle instead of the type word: 0x8100
    // becomes 0x1100. Template attribute 1 reports the same number, so a client can match a value
    // to its template.
    std::uint16_t handleOf(std::uint16_t type) { return static_cast<std::uint16_t>(0x1000 + (type & 0x0FFF)); }

    // Where a symbolic request path points: data, offset, leaf type, a BOOL member's bit.
    struct Target {
        Symbol* symbol = nullptr;
        std::size_t offset = 0;
        std::uint16_t type = 0;
        // Stays -1 unless the path ends in a BOOL member. A BOOL symbol such as MyBool also keeps
        // -1 and is handled as a whole byte.
        int bit = -1;
    };

    // Walks the path segment by segment, adding up the offset and narrowing the type. For
    // Motors[1].Temps[2] the steps are 120 for the index, 8 for Temps and 2 * 4 for its index:
    // offset 136, type 0xCA. A segment that does not fit the type reached so far ends the walk
    // with no result.
    std::optional<Target> resolve(const std::uint8_t* p, std::size_t n) {
        Target t;
        std::size_t at = 0;
        std::string scope;
        bool arrayLeft = false;
        std::uint32_t arrayCount = 0;
        while (at < n) {
            const std::uint8_t seg = p[at];
            if (seg == 0x91) {
                if (at + 2 > n) return std::nullopt;
                const std::size_t len = p[at + 1];
                if (at + 2 + len > n) return std::nullopt;
                std::string name(reinterpret_cast<const char*>(p + at + 2), len);
                // Names of odd length carry a pad byte: "Speed" takes 2 + 5 + 1 = 8 bytes.
                at += 2 + len + (len % 2);
                // Until a symbol is found a name is either the program scope or the symbol itself;
                // later names are members.
                if (!t.symbol) {
                    if (name.starts_with("Program:") && scope.empty()) {
                        scope = name;
                        continue;
                    }
                    t.symbol = find(scope.empty() ? name : scope + "." + name);
                    if (!t.symbol || t.symbol->data.empty()) return std::nullopt;
                    t.type = t.symbol->type;
                    arrayLeft = (t.type & 0x2000) != 0;
                    arrayCount = t.symbol->dims[0];
                    continue;
                }
                // A member can be picked only from a single structure, so an array still waiting
                // for its index, an atomic type and a BOOL bit are all refused.
                if (arrayLeft || !(t.type & 0x8000) || t.bit >= 0) return std::nullopt;
                auto tmpl = templates_.find(t.type & 0x0FFF);
                if (tmpl == templates_.end()) return std::nullopt;
                const Member* m = nullptr;
                for (const auto& mm : tmpl->second.members)
                    if (mm.name == name) m = &mm;
                if (!m) return std::nullopt;
                t.offset += m->offset;
                t.type = m->type;
                // For a BOOL member info is the bit number. The line setting arrayCount below
                // stores it too, harmlessly, because the count is consulted only while arrayLeft
                // is set.
                if (m->type == 0xC1) t.bit = m->info;
                arrayLeft = (m->type & 0x2000) != 0;
                arrayCount = m->info;
            } else if (seg == 0x28 || seg == 0x29 || seg == 0x2A) {
                // The index is 1, 2 or 4 bytes wide. The two wider forms have a pad byte after the
                // segment byte, so their value starts at at + 2.
                std::uint32_t index = 0;
                if (seg == 0x28 && at + 2 <= n) index = p[at + 1], at += 2;
                else if (seg == 0x29 && at + 4 <= n) index = static_cast<std::uint32_t>(p[at + 2] | p[at + 3] << 8), at += 4;
                else if (seg == 0x2A && at + 6 <= n)
                    index = static_cast<std::uint32_t>(p[at + 2] | p[at + 3] << 8 | p[at + 4] << 16 | p[at + 5] << 24), at += 6;
                else return std::nullopt;
                // Each array takes one index, since arrayLeft is cleared after it, and the index
                // must lie below the count: Motors[3] is refused.
                if (!t.symbol || !arrayLeft || index >= arrayCount) return std::nullopt;
                t.type = static_cast<std::uint16_t>(t.type & ~0x2000);
                t.offset += index * sizeOf(t.type);
                arrayLeft = false;
            } else {
                return std::nullopt;
            }
        }
        if (!t.symbol) return std::nullopt;
        // A path that ends on an array without an index keeps the array bit and stands for the
        // first element, so reading Counts gives Counts[0].
        if (t.offset + sizeOf(t.type) > t.symbol->data.size()) return std::nullopt;
        return t;
    }

    // The type prefix of a read reply, and what a write must begin with: C4 00 for a DINT, A0 02
    // 00 11 for kMotor. The array bit is dropped, as elements are typed like scalars.
    Bytes typeBytes(std::uint16_t type) {
        type &= static_cast<std::uint16_t>(~0x2000);
        if (type & 0x8000) {
            Bytes b{0xA0, 0x02};
            auto h = le(handleOf(type), 2);
            b.insert(b.end(), h.begin(), h.end());
            return b;
        }
        return le(type, 2);
    }

    static Bytes reply(std::uint8_t service, std::uint8_t status, const Bytes& data = {}, std::uint16_t ext = 0) {
        // The reply repeats the service with the top bit set, so 0x4C answers as 0xCC, and the
        // fourth byte counts the 16-bit words of extended status that follow. An ext of 0 means
        // none.
        Bytes r{static_cast<std::uint8_t>(service | 0x80), 0, status, static_cast<std::uint8_t>(ext ? 1 : 0)};
        if (ext) {
            r.push_back(static_cast<std::uint8_t>(ext));
            r.push_back(static_cast<std::uint8_t>(ext >> 8));
        }
        r.insert(r.end(), data.begin(), data.end());
        return r;
    }

    // Upper limit for the data after the 4-byte reply header, type prefix included. Larger results
    // are cut here and marked with status 0x06 so that the client asks for the rest.
    static constexpr std::size_t kReplyBudget = 480;

    // Call with the mutex held. The request is a service byte, a path length in 16-bit words, the
    // path and then the service's data; the result is a complete CIP reply even when the request
    // is refused.
    Bytes execute(const std::uint8_t* req, std::size_t n) {
        if (n < 2) return reply(0, 0x04);
        const std::uint8_t service = req[0];
        const std::size_t pathBytes = req[1] * 2u;
        if (2 + pathBytes > n) return reply(service, 0x04);
        const std::uint8_t* path = req + 2;
        const std::uint8_t* data = path + pathBytes;
        const std::size_t dataLen = n - 2 - pathBytes;
        // The cap keeps a long bench run from growing the log without limit; later requests are
        // still answered. Requests too short for their path returned above and are not logged.
        if (services_.size() < 100000) services_.push_back(service);

        // Logical class segments: the Symbol or Template object.
        std::size_t at = 0;
        std::string scope;
        // A leading name may be the program whose symbols are listed. If no class segment follows,
        // this parse is dropped and resolve() reads the path again from its start.
        if (pathBytes >= 2 && path[0] == 0x91) {
            const std::size_t len = path[1];
            scope.assign(reinterpret_cast<const char*>(path + 2), len);
            at = 2 + len + (len % 2);
        }
        if (at + 2 <= pathBytes && path[at] == 0x20) {
            const std::uint8_t cls = path[at + 1];
            std::uint32_t instance = 0;
            // The instance comes as one byte after 0x24, or as two after 0x25 and a pad byte.
            // Without either it stays 0.
            if (at + 4 <= pathBytes && path[at + 2] == 0x24) instance = path[at + 3];
            else if (at + 6 <= pathBytes && path[at + 2] == 0x25) instance = static_cast<std::uint32_t>(path[at + 4] | path[at + 5] << 8);
            if (cls == 0x6B && service == 0x55) return listSymbols(service, scope, instance, data, dataLen);
            if (cls == 0x6C && scope.empty()) return templateService(service, instance, data, dataLen);
            return reply(service, 0x05);
        }
        const auto target = resolve(path, pathBytes);
        if (!target) return reply(service, 0x04);
        // A BOOL member travels as a whole byte although it occupies one bit.
        const std::size_t size = target->bit >= 0 ? 1 : sizeOf(target->type);
        auto& bytes = target->symbol->data;
        if (service == 0x4C || service == 0x52) {
            if (dataLen < 2) return reply(service, 0x13);
            const std::uint16_t elements = static_cast<std::uint16_t>(data[0] | data[1] << 8);
            std::uint32_t offset = 0;
            if (service == 0x52) {
                if (dataLen < 6) return reply(service, 0x13);
                offset = static_cast<std::uint32_t>(data[2] | data[3] << 8 | data[4] << 16 | data[5] << 24);
            }
            if (elements != 1) return reply(service, 0xFF, {}, 0x2105);
            Bytes value;
            // Sends 0 or 1, not the host byte: Motor's byte 4 is 0x04, and shifted by bit 2 it
            // gives 1.
            if (target->bit >= 0) value.push_back((bytes[target->offset] >> target->bit) & 1);
            else value.assign(bytes.begin() + static_cast<std::ptrdiff_t>(target->offset),
                              bytes.begin() + static_cast<std::ptrdiff_t>(target->offset + size));
            // An offset equal to the length is allowed and yields a successful reply with no value
            // bytes.
            if (offset > value.size()) return reply(service, 0xFF, {}, 0x2105);
            Bytes out = typeBytes(target->type);
            // The type prefix uses up part of the budget. For Batch it is 4 bytes, leaving 476 per
            // reply, so the 2000 bytes take four full pieces and a last one of 96.
            const std::size_t chunk = std::min<std::size_t>(value.size() - offset, kReplyBudget - out.size());
            out.insert(out.end(), value.begin() + offset, value.begin() + static_cast<std::ptrdiff_t>(offset + chunk));
            const bool more = offset + chunk < value.size();
            if (more && service == 0x4C) return reply(service, 0x06, out);
            return reply(service, more ? 0x06 : 0x00, out);
        }
        if (service == 0x4D) {
            const Bytes expect = typeBytes(target->type);
            // A write begins with the type prefix and a two-byte element count. A different type
            // or structure handle is refused before anything is stored.
            if (dataLen < expect.size() + 2 || !std::equal(expect.begin(), expect.end(), data))
                return reply(service, 0xFF, {}, 0x2107);
            const std::uint8_t* value = data + expect.size() + 2;
            const std::size_t valueLen = dataLen - expect.size() - 2;
            // The length must match exactly. After growTemplate(kMotor, 4) a Motor needs 124
            // bytes, and a client still sending 120 gets status 0x13.
            if (valueLen < size) return reply(service, 0x13);
            if (valueLen > size) return reply(service, 0x15);
            if (target->bit >= 0) {
                const auto mask = static_cast<std::uint8_t>(1u << target->bit);
                // Changes one bit and keeps the others of the host byte, which may belong to other
                // members.
                bytes[target->offset] = value[0] ? (bytes[target->offset] | mask) : (bytes[target->offset] & ~mask);
            } else {
                std::copy(value, value + size, bytes.begin() + static_cast<std::ptrdiff_t>(target->offset));
            }
            ++writes_;
            return reply(service, 0x00);
        }
        if (service == 0x53) {
            // Type, element count, byte offset, then this piece of the value; the pieces of
            // one write come in order.
            const Bytes expect = typeBytes(target->type);
            if (target->bit >= 0 || dataLen < expect.size() + 6 || !std::equal(expect.begin(), expect.end(), data))
                return reply(service, 0xFF, {}, 0x2107);
            const std::uint8_t* p = data + expect.size();
            if ((p[0] | p[1] << 8) != 1) return reply(service, 0xFF, {}, 0x2105);
            const std::uint32_t offset = static_cast<std::uint32_t>(p[2] | p[3] << 8 | p[4] << 16 | p[5] << 24);
            const std::size_t pieceLen = dataLen - expect.size() - 6;
            // The position is kept per symbol, not per connection or member, and starts at 0 on
            // first use. Offset 0 always begins a new write; any other piece must start where the
            // last one ended, so after 400 bytes the next offset has to be 400.
            auto& expected = fragmentEnd_[target->symbol];
            if ((offset != 0 && offset != expected) || offset + pieceLen > size || pieceLen == 0)
                return reply(service, 0xFF, {}, 0x2105);
            // Each piece is stored at once, so a test can see a half-written value between pieces.
            std::copy(p + 6, p + 6 + pieceLen, bytes.begin() + static_cast<std::ptrdiff_t>(target->offset + offset));
            expected = static_cast<std::uint32_t>(offset + pieceLen);
            if (expected == size) ++writes_;
            return reply(service, 0x00);
        }
        return reply(service, 0x08);
    }

    Bytes listSymbols(std::uint8_t service, const std::string& scope, std::uint32_t start, const std::uint8_t* data,
                      std::size_t dataLen) {
        // The request must name four attributes, a two-byte count and four two-byte ids. The ids
        // are not examined: the reply has a fixed layout of name, type, element size and
        // dimensions.
        if (dataLen < 10 || data[0] != 4) return reply(service, 0x09);
        std::vector<Symbol>* list = &symbols_;
        if (!scope.empty()) {
            auto it = programs_.find(scope);
            if (it == programs_.end()) return reply(service, 0x04);
            list = &it->second;
        }
        Bytes out;
        // Instance numbers are list positions counted from 1, and a start of 0 counts as 1. A
        // start past the end gives an empty success.
        for (std::uint32_t i = std::max<std::uint32_t>(start, 1); i <= list->size(); ++i) {
            const auto& s = (*list)[i - 1];
            Bytes entry = le(i, 4);
            auto add = [&entry](const Bytes& b) { entry.insert(entry.end(), b.begin(), b.end()); };
            add(le(s.name.size(), 2));
            entry.insert(entry.end(), s.name.begin(), s.name.end());
            add(le(s.type, 2));
            add(le(s.elementSize, 2));
            for (auto dim : s.dims) add(le(dim, 4));
            // An entry is never split. One that does not fit is left for the next request, which
            // the client starts at the last instance received plus one.
            if (out.size() + entry.size() > kReplyBudget) return reply(service, 0x06, out);
            out.insert(out.end(), entry.begin(), entry.end());
        }
        return reply(service, 0x00, out);
    }

    // Eight bytes per member come first, then the structure's name with its size, then the member
    // names in the same order, each string ending in a zero. A client pairs names with members by
    // position.
    Bytes templateBody(const Template& t) {
        Bytes body;
        for (const auto& m : t.members) {
            auto add = [&body](const Bytes& b) { body.insert(body.end(), b.begin(), b.end()); };
            add(le(m.info, 2));
            add(le(m.type, 2));
            add(le(m.offset, 4));
        }
        const std::string name = t.name + ";n" + std::to_string(t.size);
        body.insert(body.end(), name.begin(), name.end());
        body.push_back(0);
        for (const auto& m : t.members) {
            body.insert(body.end(), m.name.begin(), m.name.end());
            body.push_back(0);
        }
        return body;
    }

    Bytes templateService(std::uint8_t service, std::uint32_t id, const std::uint8_t* data, std::size_t dataLen) {
        auto it = templates_.find(id);
        if (it == templates_.end()) return reply(service, 0x05);
        const Bytes body = templateBody(it->second);
        // The size is reported in 32-bit words and includes 23 bytes that are not part of the
        // body. MotorCfg's body has 38 bytes: (38 + 26) / 4 = 16 words.
        const std::uint32_t words = static_cast<std::uint32_t>((body.size() + 23 + 3) / 4);
        if (service == 0x03) {
            if (dataLen < 2) return reply(service, 0x13);
            const std::uint16_t count = static_cast<std::uint16_t>(data[0] | data[1] << 8);
            if (dataLen < 2u + 2u * count) return reply(service, 0x13);
            Bytes out = le(count, 2);
            for (std::uint16_t i = 0; i < count; ++i) {
                const std::uint16_t attribute = static_cast<std::uint16_t>(data[2 + 2 * i] | data[3 + 2 * i] << 8);
                auto add = [&out](const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); };
                add(le(attribute, 2));
                add(le(0, 2));
                // Values differ in width by attribute, and the reply carries no lengths, so a
                // client must know the widths to step through it. One unknown attribute fails the
                // whole request.
                if (attribute == 4) add(le(words, 4));
                else if (attribute == 5) add(le(it->second.size, 4));
                else if (attribute == 2) add(le(it->second.members.size(), 2));
                else if (attribute == 1) add(le(handleOf(static_cast<std::uint16_t>(0x8000 | id)), 2));
                else return reply(service, 0x14);
            }
            return reply(service, 0x00, out);
        }
        if (service == 0x4C) {
            if (dataLen < 6) return reply(service, 0x13);
            Bytes padded = body;
            // Pads the body to the length a client derives from the word count: for MotorCfg 16 *
            // 4 - 23 = 41, so three zeros follow the 38 bytes.
            padded.resize(words * 4 - 23, 0);
            const std::uint32_t offset = static_cast<std::uint32_t>(data[0] | data[1] << 8 | data[2] << 16 | data[3] << 24);
            const std::uint16_t length = static_cast<std::uint16_t>(data[4] | data[5] << 8);
            const std::size_t end = std::min<std::size_t>(padded.size(), static_cast<std::size_t>(offset) + length);
            if (offset > end) return reply(service, 0xFF, {}, 0x2105);
            const std::size_t chunk = std::min<std::size_t>(end - offset, kReplyBudget);
            Bytes out(padded.begin() + offset, padded.begin() + static_cast<std::ptrdiff_t>(offset + chunk));
            // Status 0x06 means that the budget cut the piece short of what was asked for, not
            // that the template has more bytes beyond the requested length.
            return reply(service, offset + chunk < end ? 0x06 : 0x00, out);
        }
        return reply(service, 0x08);
    }

    // The CIP message of a SendRRData: an Unconnected Send to the Connection Manager, or bare.
    std::optional<Bytes> handleCip(const std::uint8_t* cip, std::size_t n) {
        if (!routed_) return execute(cip, n);
        static const std::uint8_t kCm[] = {0x52, 0x02, 0x20, 0x06, 0x24, 0x01};
        if (n < 10 || !std::equal(std::begin(kCm), std::end(kCm), cip)) return reply(cip[0], 0x08);
        const std::size_t size = static_cast<std::size_t>(cip[8] | cip[9] << 8);
        if (10 + size > n) return reply(0x52, 0x13);
        // The embedded message is padded to an even length before the route. With 11 bytes it ends
        // at 21, the route's word count is at 22, the route at 24, and the whole request must be
        // 26 bytes long.
        std::size_t at = 10 + size + (size % 2);
        if (at + 2 > n) return reply(0x52, 0x13);
        const std::size_t routeWords = cip[at];
        at += 2;
        if (at + routeWords * 2 != n || routeWords != 1 || cip[at] != 0x01 || cip[at + 1] != 0x00)
            return reply(0x52, 0x01, {}, 0x0311);
        // The embedded service's reply goes back without a wrapper, whereas the refusals above
        // that answer for service 0x52 concern the envelope itself.
        return execute(cip + 10, size);
    }

    void acceptLoop() {
        while (!stop_) {
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
            if (fd < 0) {
                if (stop_) return;
                continue;
            }
            // Turns off Nagle's algorithm so that small replies leave at once and the set latency
            // is not stretched by the socket.
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard lock(mutex_);
            // The descriptor and its thread are registered under one lock, so the destructor finds
            // both or neither.
            clients_.push_back(fd);
            threads_.emplace_back([this, fd, clientPort = ntohs(peer.sin_port)] { serve(fd, clientPort); });
        }
    }

    void serve(int fd, std::uint16_t clientPort) {
        std::unique_ptr<PcapTcpStream> stream;
        {
            std::lock_guard lock(mutex_);
            if (pcap_) stream = std::make_unique<PcapTcpStream>(*pcap_, clientPort, 44818);
        }
        using Clock = std::chrono::steady_clock;
        // Replies leave strictly from the front, in request order, so a reply due earlier still
        // waits behind one queued before it.
        std::deque<std::pair<Clock::time_point, Bytes>> due;
        Bytes rx;
        std::uint32_t session = 0;
        while (!stop_) {
            // With nothing queued the poll wakes every 100 ms to look at stop_; otherwise it
            // sleeps no longer than until the first reply is due.
            int waitMs = 100;
            if (!due.empty())
                waitMs = static_cast<int>(std::max<long long>(
                    0, std::chrono::duration_cast<std::chrono::milliseconds>(due.front().first - Clock::now()).count()));
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, waitMs);
            while (!due.empty() && due.front().first <= Clock::now()) {
                auto& frame = due.front().second;
                {
                    std::lock_guard lock(mutex_);
                    if (stream) stream->fromServer(frame);
                }
                // MSG_NOSIGNAL makes a connection closed by the peer an error return instead of a
                // SIGPIPE that would end the test process.
                if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) < 0) break;
                due.pop_front();
            }
            if (ready <= 0) continue;
            std::uint8_t buf[8192];
            const auto n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            rx.insert(rx.end(), buf, buf + n);
            int pipelined = 0;
            // TCP keeps no frame boundaries: one read may bring several frames or part of one. The
            // length at bytes 2 and 3 excludes the 24-byte header, and an incomplete frame stays
            // in rx for the next read.
            while (rx.size() >= 24) {
                const std::size_t frameLen = 24u + static_cast<std::size_t>(rx[2] | rx[3] << 8);
                if (rx.size() < frameLen) break;
                Bytes frame(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(frameLen));
                rx.erase(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(frameLen));
                ++pipelined;
                const std::uint16_t command = static_cast<std::uint16_t>(frame[0] | frame[1] << 8);
                std::optional<Bytes> answer;
                {
                    // Capture, recording and execution share one lock, so a test's setBytes()
                    // falls before or after a request and never in the middle of it.
                    std::lock_guard lock(mutex_);
                    if (stream) stream->fromClient(frame);
                    if (recording_ && command == 0x6F) recorded_.push_back(frame);
                    answer = handleFrame(frame, command, session);
                }
                if (answer) {
                    // Only SendRRData is delayed; session registration is due at once.
                    const auto at = Clock::now() + std::chrono::milliseconds(command == 0x6F ? latencyMs_.load() : 0);
                    due.emplace_back(at, std::move(*answer));
                }
            }
            maxPipelined_ = std::max(maxPipelined_.load(), pipelined + static_cast<int>(due.size()) - 1);
            if (rx.size() > 1 << 20) break;
        }
        ::close(fd);
        std::lock_guard lock(mutex_);
        clients_.erase(std::remove(clients_.begin(), clients_.end(), fd), clients_.end());
    }

    std::optional<Bytes> handleFrame(const Bytes& frame, std::uint16_t command, std::uint32_t& session) {
        // Starts from the request's header so that session handle and sender context come back
        // unchanged, as a client needs to match replies to requests. The length must be rewritten
        // after the body is complete.
        Bytes out(frame.begin(), frame.begin() + 24);
        auto setLength = [&out] {
            const auto len = out.size() - 24;
            out[2] = static_cast<std::uint8_t>(len);
            out[3] = static_cast<std::uint8_t>(len >> 8);
        };
        if (command == 0x65) {
            // Each connection gets the same handle, written lowest byte first as CD AB 34 12.
            session = 0x1234ABCD;
            for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(session >> (8 * i));
            out.insert(out.end(), frame.begin() + 24, frame.end());
            setLength();
            return out;
        }
        if (command == 0x66) return std::nullopt;
        // Silence is applied after the frame was captured and recorded, but before execution: a
        // silenced request changes no data and does not appear in services(). Registration is
        // still answered.
        if (command != 0x6F || silent_) return std::nullopt;
        const std::uint8_t* d = frame.data() + 24;
        const std::size_t n = frame.size() - 24;
        // Two items are expected after the interface handle and timeout: an empty address item at
        // bytes 8 to 11 and the data item, whose length is at 14 and whose CIP message starts at
        // 16.
        if (n < 16 || d[6] != 2) return std::nullopt;
        const std::size_t cipLen = static_cast<std::size_t>(d[14] | d[15] << 8);
        if (16 + cipLen > n) return std::nullopt;
        const auto answer = handleCip(d + 16, cipLen);
        if (!answer) return std::nullopt;
        Bytes body{0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0xB2, 0};
        body.push_back(static_cast<std::uint8_t>(answer->size()));
        body.push_back(static_cast<std::uint8_t>(answer->size() >> 8));
        body.insert(body.end(), answer->begin(), answer->end());
        out.insert(out.end(), body.begin(), body.end());
        setLength();
        return out;
    }

    bool routed_;
    std::unique_ptr<PcapWriter> pcap_;
    // Guards the database, the logs, the capture and the connection lists. It is not recursive and
    // the private helpers rely on their caller holding it, so they must not call public accessors
    // such as bytes().
    std::mutex mutex_;
    // Position plus one is the instance number, and fragmentEnd_ keeps pointers into this vector,
    // so adding or reordering symbols after construction would break both.
    std::vector<Symbol> symbols_;
    std::map<std::string, std::vector<Symbol>> programs_;
    std::map<std::uint32_t, Template> templates_;
    std::vector<int> services_;
    bool recording_ = false;
    std::vector<Bytes> recorded_;
    int writes_ = 0;
    std::map<const Symbol*, std::uint32_t> fragmentEnd_;  // where the next piece of a write starts
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    // Atomic because tests set it at any time while the connection threads read it without the
    // lock.
    std::atomic<int> latencyMs_{0};
    std::atomic<bool> silent_{false};
    std::atomic<int> maxPipelined_{0};
    std::thread acceptor_;
    std::vector<int> clients_;
    // Finished connections leave their thread here until the destructor joins it.
    std::vector<std::thread> threads_;
};

}  // namespace ostrel::test
