#include "video/CameraService.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <format>
#include <thread>

#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>
#include <spdlog/spdlog.h>

#include "outbound/OutboundTransfer.h"
#include "platform/AtomicFile.h"
#include "platform/LogText.h"
#include "security/ISecretStore.h"
#include "video/RtspUrl.h"

namespace ostrel::video {

using nlohmann::json;

namespace {

constexpr std::int64_t kAddressCacheNs = 20'000'000'000;
constexpr std::int64_t kTicketTtlNs = 900'000'000'000;
constexpr std::size_t kMaxTickets = 512;
// A quarter of each gateway-wide limit is the most one user may hold.
constexpr std::size_t kMaxTicketsPerUser = kMaxTickets / 4;
constexpr std::size_t kMaxOfferBytes = 65536;
// Address tests of a listing run at most this many at once.
constexpr std::size_t kMaxParallelTests = 64;

CameraError cameraError(CameraErrorCode code, std::string message) { return CameraError{code, std::move(message)}; }

std::int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int httpStatusFor(const CameraError& error) {
    switch (error.code) {
        case CameraErrorCode::NotFound: return 404;
        case CameraErrorCode::NotConfigured: return 409;
        case CameraErrorCode::NotSupported: return 501;
        case CameraErrorCode::UpstreamFailed: return 502;
        case CameraErrorCode::BadRequest: return 400;
        case CameraErrorCode::Busy: return 503;
        case CameraErrorCode::Unauthorized: return 401;
        case CameraErrorCode::QuotaReached: return 507;
    }
    return 500;
}

HostPort hostAndPort(const std::string& url) {
    HostPort hp;
    const auto sep = url.find("://");
    if (url.size() < 3 || sep == std::string::npos) return hp;
    std::string scheme = url.substr(0, sep);
    for (char& c : scheme)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    int port = scheme == "rtsp" ? 554 : scheme == "rtsps" ? 322 : scheme == "https" ? 443 : 80;
    const auto rest = url.substr(sep + 3);
    std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    std::string portText;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string::npos) return hp;
        hp.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':') portText = authority.substr(close + 2);
    } else if (const auto colon = authority.rfind(':'); colon != std::string::npos) {
        hp.host = authority.substr(0, colon);
        portText = authority.substr(colon + 1);
    } else {
        hp.host = authority;
    }
    if (!portText.empty()) {
        std::size_t i = 0;
        while (i < portText.size() && (portText[i] == ' ' || portText[i] == '\t')) ++i;
        bool negative = false;
        if (i < portText.size() && (portText[i] == '+' || portText[i] == '-')) negative = portText[i++] == '-';
        long long value = 0;
        std::size_t digits = 0;
        while (i < portText.size() && portText[i] >= '0' && portText[i] <= '9') {
            value = value * 10 + (portText[i++] - '0');
            ++digits;
            if (value > 2147483648LL) return hp;
        }
        if (digits == 0) return hp;
        if (negative) value = -value;
        if (value > 2147483647LL) return hp;
        port = static_cast<int>(value);
    }
    hp.port = port;
    hp.ok = !hp.host.empty() && port >= 1 && port <= 65535;
    return hp;
}

std::string testCameraAddress(const std::string& host, int port) {
    api::initCurlOnce();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return "The gateway could not test the camera address.";
    const std::string url = host.find(':') != std::string::npos
                                ? "http://[" + host + "]:" + std::to_string(port) + "/"
                                : "http://" + host + ":" + std::to_string(port) + "/";
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, 1500L);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    abortCameraTransferOnStop(curl.get());
    switch (curl_easy_perform(curl.get())) {
        case CURLE_OK: return {};
        case CURLE_COULDNT_RESOLVE_HOST: return "The camera's address does not resolve to a host.";
        case CURLE_COULDNT_CONNECT: return "The camera refused the connection.";
        case CURLE_OPERATION_TIMEDOUT: return "The camera did not answer (timed out).";
        default: return "The camera could not be reached.";
    }
}

std::string randomHex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (bytes > 0 && RAND_bytes(raw.data(), static_cast<int>(bytes)) != 1)
        throw std::runtime_error("random generator failed");
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (unsigned char b : raw) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

CameraService::Collaborators CameraService::defaultCollaborators() {
    Collaborators c;
    c.fetch = [](const std::string& url, const CameraCredentials& creds) {
        return fetchCameraHttp(url, creds, 10, kMaxFrameBytes);
    };
    c.frameGrab = [](const std::string& url, const CameraCredentials& creds) {
        return fetchMjpegFrame(url, creds, 10);
    };
    c.soap = curlSoapTransport(8);
    c.addressTester = &testCameraAddress;
    c.clock = &steadyNowNs;
    return c;
}

CameraService::CameraService() : CameraService(defaultCollaborators()) {}

CameraService::CameraService(Collaborators collaborators)
    : relay_(std::make_shared<NullCameraRelay>()),
      collab_(std::move(collaborators)),
      webrtcUserShare_(std::max<std::size_t>(1, RelayOptions{}.maxSessions / 4)) {
    const auto defaults = defaultCollaborators();
    if (!collab_.fetch) collab_.fetch = defaults.fetch;
    if (!collab_.frameGrab) collab_.frameGrab = defaults.frameGrab;
    if (!collab_.soap) collab_.soap = defaults.soap;
    if (!collab_.addressTester) collab_.addressTester = defaults.addressTester;
    if (!collab_.clock) collab_.clock = defaults.clock;
    if (!collab_.multicast) collab_.multicast = udpMulticastProbe([this] { return stopping(); });
}

std::vector<CameraConfig> CameraService::cameras() const {
    std::lock_guard lock(lock_);
    return cameras_;
}

void CameraService::replaceCameras(std::vector<CameraConfig> cameras) {
    std::lock_guard lock(lock_);
    cameras_.swap(cameras);
}

void CameraService::setRelay(std::shared_ptr<ICameraRelay> relay) {
    if (!relay) relay = std::make_shared<NullCameraRelay>();
    std::shared_ptr<ICameraRelay> old;
    std::lock_guard lock(lock_);
    old = std::exchange(relay_, std::move(relay));
}

void CameraService::setSecretStore(security::ISecretStore* store) {
    std::lock_guard lock(lock_);
    secretStore_ = store;
}

void CameraService::setSnapshotQuota(SnapshotQuota quota) {
    std::lock_guard lock(snapshotLock_);
    snapshotQuota_ = quota;
}

void CameraService::setSnapshotDirectory(const std::filesystem::path& folder) {
    std::lock_guard lock(snapshotLock_);
    snapshots_ = folder.empty() ? nullptr : std::make_unique<SnapshotIndex>(folder);
}

void CameraService::stop() {
    {
        std::lock_guard lock(lock_);
        stopping_ = true;
    }
    stopCameraTransfers();
}

bool CameraService::stopping() const {
    std::lock_guard lock(lock_);
    return stopping_;
}

std::optional<CameraConfig> CameraService::find(const std::string& id) const {
    std::lock_guard lock(lock_);
    for (const auto& c : cameras_)
        if (c.id == id) return c;
    return std::nullopt;
}

CameraCredentials CameraService::credentials(const CameraConfig& camera) const {
    security::ISecretStore* store = nullptr;
    {
        std::lock_guard lock(lock_);
        store = secretStore_;
    }
    CameraCredentials creds{camera.username, {}};
    if (store && !camera.password.empty()) creds.password = store->get(camera.password).value_or("");
    return creds;
}

CameraCredentials CameraService::credentialsFor(const CameraConfig& camera, const std::string& target) const {
    if (camera.url.empty() || sameUrlHost(target, camera.url)) return credentials(camera);
    if (!camera.username.empty())
        spdlog::warn("[CameraService] the login of camera '{}' is not sent to {}: not the host of its stream address",
                     platform::sanitizedForLog(camera.id), platform::sanitizedForLog(urlHostPart(target)));
    return {};
}

std::shared_ptr<ICameraRelay> CameraService::relayCopy() const {
    std::lock_guard lock(lock_);
    return relay_;
}

bool CameraService::addressTestDue(const CameraConfig& camera) const {
    if (camera.kind == CameraKind::File || !hostAndPort(camera.url).ok) return false;
    std::lock_guard lock(lock_);
    const auto it = addressChecks_.find(camera.id);
    return it == addressChecks_.end() || it->second.url != camera.url ||
           collab_.clock() - it->second.checkedAt >= kAddressCacheNs;
}

std::string CameraService::checkAddress(const CameraConfig& camera) {
    if (camera.kind == CameraKind::File) return {};
    const auto hp = hostAndPort(camera.url);
    if (!hp.ok) return {};
    AddressTester tester;
    Clock clock;
    {
        std::lock_guard lock(lock_);
        tester = collab_.addressTester;
        clock = collab_.clock;
        auto it = addressChecks_.find(camera.id);
        if (it != addressChecks_.end() && it->second.url == camera.url &&
            clock() - it->second.checkedAt < kAddressCacheNs)
            return it->second.message;
    }
    std::string message = tester(hp.host, hp.port);
    std::lock_guard lock(lock_);
    addressChecks_[camera.id] = AddressCheck{camera.url, message, clock()};
    return message;
}

void CameraService::recordContact(const std::string& id, bool success) {
    std::lock_guard lock(lock_);
    lastContacts_[id] = success;
}

CameraState CameraService::cameraState(const CameraConfig& camera) {
    if (camera.url.empty()) return CameraState::Unconfigured;
    std::shared_ptr<ICameraRelay> relay;
    bool lastOk = true;
    {
        std::lock_guard lock(lock_);
        relay = relay_;
        if (auto it = lastContacts_.find(camera.id); it != lastContacts_.end()) lastOk = it->second;
    }
    if (playbackModeForKind(camera.kind) == PlaybackMode::Webrtc && !relay->describe().available)
        return CameraState::RelayUnavailable;
    if (!lastOk) return CameraState::Offline;
    return checkAddress(camera).empty() ? CameraState::Online : CameraState::Offline;
}

std::string CameraService::offlineReason(const CameraConfig& camera) {
    if (camera.url.empty()) return {};
    if (auto message = checkAddress(camera); !message.empty()) return message;
    std::lock_guard lock(lock_);
    if (auto it = lastContacts_.find(camera.id); it != lastContacts_.end() && !it->second)
        return "The camera stopped answering when the gateway last tried to stream it.";
    return {};
}

json CameraService::publicList() {
    const auto list = cameras();
    // Every address due for a test is tested at once, so the listing costs
    // about one test; answers still fresh start no thread.
    std::vector<std::size_t> due;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (addressTestDue(list[i])) due.push_back(i);
    std::atomic<std::size_t> next{0};
    const auto worker = [&] {
        for (std::size_t i = next++; i < due.size(); i = next++) {
            try {
                (void)checkAddress(list[due[i]]);
            } catch (...) {
                // The state below tests again and reports what it finds.
            }
        }
    };
    {
        std::vector<std::jthread> workers;
        const std::size_t count = std::min(due.size(), kMaxParallelTests);
        for (std::size_t i = 0; i < count; ++i) workers.emplace_back(worker);
    }
    json entries = json::array();
    for (const auto& camera : list) {
        const auto state = cameraState(camera);
        json entry = cameraPublicJson(camera, state);
        if (state == CameraState::Offline) entry["reason"] = offlineReason(camera);
        entries.push_back(std::move(entry));
    }
    return json{{"cameras", std::move(entries)}};
}

std::expected<MediaSession, CameraError> CameraService::openMedia(const std::string& id, const std::string& user) {
    const auto camera = find(id);
    if (!camera) return std::unexpected(cameraError(CameraErrorCode::NotFound, "no such camera"));
    if (camera->url.empty())
        return std::unexpected(cameraError(CameraErrorCode::NotConfigured, "camera has no stream URL"));
    const auto mode = playbackModeForKind(camera->kind);
    MediaSession session;
    session.mode = playbackModeName(mode);
    if (mode == PlaybackMode::Webrtc) {
        if (!relayInfo().available)
            return std::unexpected(cameraError(CameraErrorCode::NotSupported, "relay not installed"));
        return session;
    }
    const std::string ticket = randomHex(16);
    std::lock_guard lock(lock_);
    const auto now = collab_.clock();
    std::erase_if(tickets_, [now](const auto& entry) { return entry.second.expiresAt <= now; });
    if (tickets_.size() >= kMaxTickets)
        return std::unexpected(cameraError(CameraErrorCode::UpstreamFailed, "too many open camera sessions"));
    if (std::ranges::count_if(tickets_, [&](const auto& entry) { return entry.second.user == user; }) >=
        static_cast<std::ptrdiff_t>(kMaxTicketsPerUser))
        return std::unexpected(
            cameraError(CameraErrorCode::UpstreamFailed, "too many open camera sessions for this user"));
    tickets_[ticket] = MediaTicket{id, now + kTicketTtlNs, user};
    session.ticket = ticket;
    session.ttlSeconds = 900;
    session.mediaUrl = "/api/cameras/" + id + "/media/" + ticket;
    return session;
}

bool CameraService::checkMediaTicket(const std::string& id, const std::string& ticket) {
    return mediaTicketHolder(id, ticket).has_value();
}

std::optional<std::string> CameraService::mediaTicketHolder(const std::string& id, const std::string& ticket) {
    std::lock_guard lock(lock_);
    auto it = tickets_.find(ticket);
    if (it == tickets_.end()) return std::nullopt;
    if (it->second.expiresAt <= collab_.clock()) {
        tickets_.erase(it);
        return std::nullopt;
    }
    if (it->second.cameraId != id) return std::nullopt;
    return it->second.user;
}

void CameraService::setWebrtcUserShare(std::size_t sessions) {
    std::lock_guard lock(lock_);
    webrtcUserShare_ = std::max<std::size_t>(1, sessions);
}

std::expected<RelaySession, CameraError> CameraService::openWebrtc(const std::string& id, const std::string& offer,
                                                                   const std::string& user) {
    const auto camera = find(id);
    if (!camera) return std::unexpected(cameraError(CameraErrorCode::NotFound, "no such camera"));
    if (playbackModeForKind(camera->kind) != PlaybackMode::Webrtc)
        return std::unexpected(cameraError(CameraErrorCode::BadRequest, "this camera is not played over WebRTC"));
    if (camera->url.empty())
        return std::unexpected(cameraError(CameraErrorCode::NotConfigured, "camera has no stream URL"));
    if (offer.empty() || offer.size() > kMaxOfferBytes)
        return std::unexpected(cameraError(CameraErrorCode::BadRequest, "sdp is required (max 64 KB)"));
    const auto relay = relayCopy();
    forgetEndedWebrtc(*relay);
    {
        // The place is held while the relay answers, so one user's offers at once cannot overrun the share.
        std::lock_guard lock(lock_);
        const auto booked = std::ranges::count_if(webrtcSessions_, [&](const auto& e) { return e.second.user == user; });
        if (static_cast<std::size_t>(booked) + webrtcOpening_[user] >= webrtcUserShare_)
            return std::unexpected(cameraError(CameraErrorCode::Busy, "relay is at its limit for this user"));
        ++webrtcOpening_[user];
    }
    auto opened = relay->openSession(*camera, credentials(*camera), offer);
    {
        std::lock_guard lock(lock_);
        if (auto it = webrtcOpening_.find(user); it != webrtcOpening_.end() && --it->second == 0) webrtcOpening_.erase(it);
        if (opened) webrtcSessions_[opened->sessionId] = BookedSession{id, user};
    }
    if (opened) {
        recordContact(id, true);
        return std::move(*opened);
    }
    const std::string& m = opened.error();
    const bool notInstalled = m == "relay not installed";
    const bool codec = m.find("codec not supported") != std::string::npos;
    const bool busy = m.find("limit") != std::string::npos || m.find("too many") != std::string::npos;
    // The browser's offer is at fault, not the camera.
    const bool badOffer = m == "offer has no video" || m == "browser cannot play H.264";
    if (!notInstalled && !codec && !busy && !badOffer) recordContact(id, false);
    const auto code = notInstalled || codec ? CameraErrorCode::NotSupported
                      : busy                ? CameraErrorCode::Busy
                      : badOffer            ? CameraErrorCode::BadRequest
                                            : CameraErrorCode::UpstreamFailed;
    return std::unexpected(cameraError(code, m));
}

void CameraService::forgetEndedWebrtc(const ICameraRelay& relay) {
    std::vector<std::string> booked;
    {
        std::lock_guard lock(lock_);
        booked.reserve(webrtcSessions_.size());
        for (const auto& [sessionId, session] : webrtcSessions_) booked.push_back(sessionId);
    }
    // Sessions the relay ended by itself (never connected, connection lost) are not kept booked.
    std::vector<std::string> ended;
    for (const auto& sessionId : booked)
        if (relay.sessionState(sessionId) == "closed") ended.push_back(sessionId);
    if (ended.empty()) return;
    std::lock_guard lock(lock_);
    for (const auto& sessionId : ended) webrtcSessions_.erase(sessionId);
}

void CameraService::closeWebrtc(const std::string& sessionId, const std::string& user) {
    std::shared_ptr<ICameraRelay> relay;
    {
        std::lock_guard lock(lock_);
        const auto it = webrtcSessions_.find(sessionId);
        if (it == webrtcSessions_.end() || it->second.user != user) return;
        webrtcSessions_.erase(it);
        relay = relay_;
    }
    relay->closeSession(sessionId);
}

std::string CameraService::webrtcState(const std::string& sessionId, const std::string& user) const {
    std::shared_ptr<ICameraRelay> relay;
    {
        std::lock_guard lock(lock_);
        const auto it = webrtcSessions_.find(sessionId);
        if (it == webrtcSessions_.end() || it->second.user != user) return "closed";
        relay = relay_;
    }
    return relay->sessionState(sessionId);
}

std::expected<std::vector<PtzPreset>, CameraError> CameraService::ptzPresets(const std::string& id) {
    const auto camera = find(id);
    if (!camera) return std::unexpected(cameraError(CameraErrorCode::NotFound, "no such camera"));
    if (!camera->ptz) return std::unexpected(cameraError(CameraErrorCode::NotSupported, "camera does not support PTZ"));
    if (camera->onvifUrl.empty())
        return std::unexpected(cameraError(CameraErrorCode::NotConfigured, "camera has no ONVIF service URL"));
    SoapTransport transport;
    {
        std::lock_guard lock(lock_);
        transport = collab_.soap;
    }
    auto presets = fetchPtzPresets(transport, *camera, credentialsFor(*camera, camera->onvifUrl));
    if (!presets) return std::unexpected(cameraError(CameraErrorCode::UpstreamFailed, presets.error()));
    return std::move(*presets);
}

std::expected<void, CameraError> CameraService::ptz(const std::string& id, const PtzCommand& command) {
    const auto camera = find(id);
    if (!camera) return std::unexpected(cameraError(CameraErrorCode::NotFound, "no such camera"));
    if (!camera->ptz) return std::unexpected(cameraError(CameraErrorCode::NotSupported, "camera does not support PTZ"));
    if (camera->onvifUrl.empty())
        return std::unexpected(cameraError(CameraErrorCode::NotConfigured, "camera has no ONVIF service URL"));
    SoapTransport transport;
    {
        std::lock_guard lock(lock_);
        transport = collab_.soap;
    }
    auto sent = sendPtzCommand(transport, *camera, credentialsFor(*camera, camera->onvifUrl), command);
    recordContact(id, sent.has_value());
    if (!sent) return std::unexpected(cameraError(CameraErrorCode::UpstreamFailed, sent.error()));
    return {};
}

bool isProbeAddress(const std::string& address) {
    if (!address.starts_with("http://") && !address.starts_with("https://")) return false;
    if (address.size() > 512) return false;
    const auto rest = std::string_view(address).substr(address.find("://") + 3);
    const auto authority = rest.substr(0, rest.find_first_of("/?#"));
    return !authority.empty() && authority.find('@') == std::string_view::npos;
}

std::expected<OnvifSetupResult, OnvifError> CameraService::probeOnvif(const std::string& address,
                                                                      const CameraCredentials& creds) {
    if (!isProbeAddress(address)) return std::unexpected(OnvifError{OnvifErrorKind::Unreachable, "That is not a camera address."});
    SoapTransport transport;
    {
        std::lock_guard lock(lock_);
        transport = collab_.soap;
    }
    return OnvifSetupClient(transport).probe(address, creds);
}

std::vector<DiscoveredCamera> CameraService::discover(int windowMs) {
    MulticastProbe probe;
    {
        std::lock_guard lock(lock_);
        if (stopping_) return {};
        probe = collab_.multicast;
    }
    return discoverCameras(probe, windowMs);
}

RelayDescription CameraService::relayInfo() const { return relayCopy()->describe(); }

json CameraService::relayStatus() const {
    const auto d = relayInfo();
    return {{"available", d.available}, {"name", d.name}, {"detail", d.detail}};
}

std::expected<std::string, CameraError> CameraService::fetchSnapshotImage(const CameraConfig& camera) {
    const auto creds = credentialsFor(camera, camera.snapshotUrl.empty() ? camera.url : camera.snapshotUrl);
    Fetch fetch;
    FrameGrab grab;
    {
        std::lock_guard lock(lock_);
        fetch = collab_.fetch;
        grab = collab_.frameGrab;
    }
    if (!camera.snapshotUrl.empty()) {
        auto r = fetch(camera.snapshotUrl, creds);
        if (!r) return std::unexpected(cameraError(CameraErrorCode::UpstreamFailed, r.error()));
        if (r->status < 200 || r->status > 299)
            return std::unexpected(
                cameraError(CameraErrorCode::UpstreamFailed, "camera answered HTTP " + std::to_string(r->status)));
        if (!findJpegFrame(r->body))
            return std::unexpected(cameraError(CameraErrorCode::UpstreamFailed, "camera did not return a JPEG"));
        return std::move(r->body);
    }
    if (camera.kind == CameraKind::Mjpeg) {
        auto frame = grab(camera.url, creds);
        if (!frame) return std::unexpected(cameraError(CameraErrorCode::UpstreamFailed, frame.error()));
        return std::move(*frame);
    }
    return std::unexpected(cameraError(CameraErrorCode::NotSupported, "This camera doesn't provide snapshots"));
}

// ---- snapshots ----

std::expected<SnapshotRecord, CameraError> CameraService::takeSnapshot(const std::string& id, const std::string& user,
                                                                      const std::string& alarmId,
                                                                      const std::string& note) {
    const auto camera = find(id);
    if (!camera) return std::unexpected(cameraError(CameraErrorCode::NotFound, "no such camera"));
    if (camera->url.empty() && camera->snapshotUrl.empty())
        return std::unexpected(cameraError(CameraErrorCode::NotConfigured, "camera has no stream URL"));
    if (alarmId.size() > 128 || note.size() > 512)
        return std::unexpected(cameraError(CameraErrorCode::BadRequest, "alarmId or note too long"));
    std::filesystem::path folder;
    // Whether one more image of `imageBytes` passes the camera's quota (0 while its size is unknown).
    const auto quotaReached = [&](std::uint64_t imageBytes) {
        const auto used = snapshots_->usage(id);
        return used.count >= snapshotQuota_.count || used.bytes + imageBytes > snapshotQuota_.bytes;
    };
    {
        std::lock_guard lock(snapshotLock_);
        if (!snapshots_)
            return std::unexpected(cameraError(CameraErrorCode::NotConfigured, "snapshot storage is not configured"));
        folder = snapshots_->folder();
        // Checked before the camera is asked, and again once the image's size is known.
        if (quotaReached(0))
            return std::unexpected(cameraError(CameraErrorCode::QuotaReached, "snapshot quota reached for this camera"));
    }
    auto image = fetchSnapshotImage(*camera);
    recordContact(id, image.has_value());
    if (!image) return std::unexpected(image.error());

    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    SnapshotRecord record;
    record.cameraId = id;
    record.takenAt = std::format("{:%Y-%m-%dT%H:%M:%SZ}", now);
    record.user = user;
    record.alarmId = alarmId;
    record.note = note;

    // The image is a file of its own name: written without the lock, so listings and images go on meanwhile.
    try {
        std::filesystem::create_directories(folder);
    } catch (const std::exception& e) {
        spdlog::error("[CameraService] snapshot store failed: {}", platform::sanitizedForLog(e.what()));
        return std::unexpected(cameraError(CameraErrorCode::UpstreamFailed, "could not store the snapshot"));
    }
    int fd = -1;
    // Two snapshots in one second may draw the same suffix: never overwrite.
    for (int attempt = 0; attempt < 32 && fd < 0; ++attempt) {
        record.snapshotId = std::format("{}-{:%Y%m%dT%H%M%SZ}-{}", id, now, randomHex(2));
        record.file = record.snapshotId + ".jpg";
        fd = ::open((folder / record.file).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return std::unexpected(cameraError(CameraErrorCode::UpstreamFailed, "could not write the snapshot"));
    std::size_t written = 0;
    while (written < image->size()) {
        const ssize_t n = ::write(fd, image->data() + written, image->size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    // On disk before the index names it: a snapshot answered as taken survives a power loss.
    const bool synced = written == image->size() && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    const auto dropImage = [&] {
        std::error_code ignored;
        std::filesystem::remove(folder / record.file, ignored);
    };
    if (!synced || !closed) {
        dropImage();
        return std::unexpected(cameraError(CameraErrorCode::UpstreamFailed, "could not write the snapshot"));
    }
    platform::syncDirectory(folder);

    std::lock_guard lock(snapshotLock_);
    try {
        if (!snapshots_ || snapshots_->folder() != folder) {
            dropImage();
            return std::unexpected(cameraError(CameraErrorCode::NotConfigured, "snapshot storage is not configured"));
        }
        if (quotaReached(image->size())) {
            dropImage();
            return std::unexpected(cameraError(CameraErrorCode::QuotaReached, "snapshot quota reached for this camera"));
        }
        snapshots_->append(record, image->size());
        return record;
    } catch (const std::exception& e) {
        dropImage();
        spdlog::error("[CameraService] snapshot store failed: {}", platform::sanitizedForLog(e.what()));
        return std::unexpected(cameraError(CameraErrorCode::UpstreamFailed, "could not store the snapshot"));
    }
}

std::vector<SnapshotRecord> CameraService::listSnapshots(const std::string& alarmId, const std::string& cameraId) {
    std::lock_guard lock(snapshotLock_);
    if (!snapshots_) return {};
    const auto& records = snapshots_->records();
    std::vector<SnapshotRecord> out;
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        if ((alarmId.empty() || it->alarmId == alarmId) && (cameraId.empty() || it->cameraId == cameraId))
            out.push_back(*it);
    return out;
}

std::optional<std::filesystem::path> CameraService::snapshotPath(const std::string& name) {
    if (name.empty() || name.find_first_of("/\\") != std::string::npos || name.find("..") != std::string::npos)
        return std::nullopt;
    std::lock_guard lock(snapshotLock_);
    if (!snapshots_ || !snapshots_->findFile(name)) return std::nullopt;
    return snapshots_->folder() / name;
}

}  // namespace ostrel::video
