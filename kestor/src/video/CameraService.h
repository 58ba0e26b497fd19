#pragma once
// The gateway's one registry of cameras: who may be watched and how, media
// tickets, the book of WebRTC sessions, PTZ and ONVIF setup, and snapshots.
// It holds none of its locks while it talks to a camera, the relay or the
// secret store.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "video/CameraConfig.h"
#include "video/CameraHttp.h"
#include "video/CameraRelay.h"
#include "video/OnvifDiscovery.h"
#include "video/OnvifPtz.h"
#include "video/OnvifSetup.h"
#include "video/OnvifSoap.h"
#include "video/SnapshotIndex.h"

namespace ostrel::security {
class ISecretStore;
}

namespace ostrel::video {

enum class CameraErrorCode : int {
    NotFound = 0,
    NotConfigured = 1,
    NotSupported = 2,
    UpstreamFailed = 3,
    BadRequest = 4,
    Busy = 5,
    Unauthorized = 6,
    QuotaReached = 7
};

struct CameraError {
    CameraErrorCode code = CameraErrorCode::NotFound;
    std::string message;
};

int httpStatusFor(const CameraError& error);

// An address a probe may be sent to: http or https, a host, and no user part.
bool isProbeAddress(const std::string& address);

struct MediaSession {
    std::string mode;
    std::string ticket;
    int ttlSeconds = 0;
    std::string mediaUrl;
};

struct HostPort {
    std::string host;
    int port = 0;
    bool ok = false;
};
HostPort hostAndPort(const std::string& url);
std::string testCameraAddress(const std::string& host, int port);
std::string randomHex(std::size_t bytes);

class CameraService {
public:
    using Clock = std::function<std::int64_t()>;  // steady nanoseconds
    using Fetch = std::function<std::expected<FetchResult, std::string>(const std::string&, const CameraCredentials&)>;
    using AddressTester = std::function<std::string(const std::string& host, int port)>;
    using FrameGrab = std::function<std::expected<std::string, std::string>(const std::string&, const CameraCredentials&)>;

    struct Collaborators {
        Fetch fetch;
        FrameGrab frameGrab;
        SoapTransport soap;
        MulticastProbe multicast;
        AddressTester addressTester;
        Clock clock;
    };
    static Collaborators defaultCollaborators();

    CameraService();
    explicit CameraService(Collaborators collaborators);

    std::vector<CameraConfig> cameras() const;
    void replaceCameras(std::vector<CameraConfig> cameras);
    void setRelay(std::shared_ptr<ICameraRelay> relay);
    void setSecretStore(security::ISecretStore* store);
    void setSnapshotDirectory(const std::filesystem::path& folder);
    // What one camera's kept snapshots may take; nothing removes them, so a
    // camera at its quota takes no more.
    struct SnapshotQuota {
        std::size_t count = 10'000;
        std::uint64_t bytes = 4ull * 1024 * 1024 * 1024;
    };
    void setSnapshotQuota(SnapshotQuota quota);

    std::optional<CameraConfig> find(const std::string& id) const;
    CameraCredentials credentials(const CameraConfig& camera) const;
    // The camera's login for a request to `target`: only to the host of its
    // stream address (or any, when it has none); empty otherwise.
    CameraCredentials credentialsFor(const CameraConfig& camera, const std::string& target) const;
    nlohmann::json publicList();
    CameraState cameraState(const CameraConfig& camera);
    std::string offlineReason(const CameraConfig& camera);
    std::string checkAddress(const CameraConfig& camera);
    void recordContact(const std::string& id, bool success);

    // Tickets and WebRTC sessions are issued to a user: no one takes more than
    // a share of the places, so one viewer cannot shut every other out.
    std::expected<MediaSession, CameraError> openMedia(const std::string& id, const std::string& user);
    bool checkMediaTicket(const std::string& id, const std::string& ticket);
    // The user a valid ticket of camera `id` was issued to.
    std::optional<std::string> mediaTicketHolder(const std::string& id, const std::string& ticket);
    std::expected<RelaySession, CameraError> openWebrtc(const std::string& id, const std::string& offer,
                                                        const std::string& user);
    // Most WebRTC sessions one user may hold at once (at least 1).
    void setWebrtcUserShare(std::size_t sessions);
    // A session booked to another user is answered as one that does not exist.
    void closeWebrtc(const std::string& sessionId, const std::string& user);
    std::string webrtcState(const std::string& sessionId, const std::string& user) const;

    std::expected<std::vector<PtzPreset>, CameraError> ptzPresets(const std::string& id);
    std::expected<void, CameraError> ptz(const std::string& id, const PtzCommand& command);
    std::expected<OnvifSetupResult, OnvifError> probeOnvif(const std::string& address,
                                                           const CameraCredentials& credentials);
    std::vector<DiscoveredCamera> discover(int windowMs);

    RelayDescription relayInfo() const;
    nlohmann::json relayStatus() const;
    std::expected<std::string, CameraError> fetchSnapshotImage(const CameraConfig& camera);

    std::expected<SnapshotRecord, CameraError> takeSnapshot(const std::string& id, const std::string& user,
                                                            const std::string& alarmId, const std::string& note);
    std::vector<SnapshotRecord> listSnapshots(const std::string& alarmId, const std::string& cameraId);
    std::optional<std::filesystem::path> snapshotPath(const std::string& name);

    // Ends waits that can be cut short (a running search); later searches find nothing.
    void stop();
    bool stopping() const;

private:
    struct AddressCheck {
        std::string url;
        std::string message;
        std::int64_t checkedAt = 0;
    };
    struct MediaTicket {
        std::string cameraId;
        std::int64_t expiresAt = 0;
        std::string user;
    };
    struct BookedSession {
        std::string cameraId;
        std::string user;
    };

    std::shared_ptr<ICameraRelay> relayCopy() const;
    // Unbooks the sessions `relay` no longer holds; asks it without the lock.
    void forgetEndedWebrtc(const ICameraRelay& relay);
    // Whether the address has no answer younger than the cache's lifetime.
    bool addressTestDue(const CameraConfig& camera) const;

    mutable std::mutex lock_;
    std::vector<CameraConfig> cameras_;
    std::map<std::string, bool> lastContacts_;
    std::map<std::string, AddressCheck> addressChecks_;
    security::ISecretStore* secretStore_ = nullptr;
    std::shared_ptr<ICameraRelay> relay_;
    Collaborators collab_;
    std::map<std::string, MediaTicket> tickets_;
    std::map<std::string, BookedSession> webrtcSessions_;
    std::map<std::string, std::size_t> webrtcOpening_;  // per user: offers with the relay now
    std::size_t webrtcUserShare_;
    bool stopping_ = false;

    mutable std::mutex snapshotLock_;
    std::unique_ptr<SnapshotIndex> snapshots_;  // none while snapshot storage is not configured
    SnapshotQuota snapshotQuota_;
};

}  // namespace ostrel::video
