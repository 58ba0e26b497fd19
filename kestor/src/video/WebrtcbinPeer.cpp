// GStreamer's WebRTC headers call their API unstable and say so unless told.
#define GST_USE_UNSTABLE_API
#include "video/WebrtcbinPeer.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "platform/LogText.h"

namespace ostrel::video {

namespace {

using Clock = std::chrono::steady_clock;

// webrtcbin answers each request on a thread of its own; this bounds the wait.
constexpr auto kStepTimeout = std::chrono::seconds(5);
// RTP header (12 bytes) plus a fragment of at most 1220 bytes.
constexpr unsigned kRtpMtu = 12 + 1220;
// The relay drops pictures long before this; appsrc only signals above it.
constexpr std::uint64_t kAppsrcMaxBytes = 8 * 1024 * 1024;

std::string gstInitError() {
    static std::once_flag once;
    static std::string error;
    std::call_once(once, [] {
        GError* err = nullptr;
        if (!gst_init_check(nullptr, nullptr, &err)) {
            error = std::string("GStreamer did not start: ") + (err ? err->message : "unknown error");
            g_clear_error(&err);
        }
    });
    return error;
}

WebrtcbinPeer::State toState(GstWebRTCPeerConnectionState s) {
    switch (s) {
        case GST_WEBRTC_PEER_CONNECTION_STATE_NEW: return WebrtcbinPeer::State::New;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: return WebrtcbinPeer::State::Connecting;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: return WebrtcbinPeer::State::Connected;
        case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: return WebrtcbinPeer::State::Disconnected;
        case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: return WebrtcbinPeer::State::Failed;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: return WebrtcbinPeer::State::Closed;
    }
    return WebrtcbinPeer::State::Failed;
}

// What signal handlers and promise callbacks share with the peer. They hold
// it through a closure of their own, so it outlives every call in progress.
struct PeerShared {
    std::mutex mutex;
    std::condition_variable_any changed;
    WebrtcbinPeer::StateHandler onState;
    bool gathered = false;
    std::atomic<WebrtcbinPeer::State> state{WebrtcbinPeer::State::New};
    std::string sessionId;
};

using SharedRef = std::shared_ptr<PeerShared>;

void deleteSharedRef(gpointer data, GClosure*) { delete static_cast<SharedRef*>(data); }

void onConnectionState(GstElement* webrtc, GParamSpec*, gpointer data) {
    try {
        auto& shared = *static_cast<SharedRef*>(data);
        GstWebRTCPeerConnectionState raw = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
        g_object_get(webrtc, "connection-state", &raw, nullptr);
        const auto state = toState(raw);
        shared->state.store(state);
        WebrtcbinPeer::StateHandler handler;
        {
            std::lock_guard lock(shared->mutex);
            handler = shared->onState;
        }
        if (handler) handler(state);
    } catch (...) {
        // Nothing may unwind into GStreamer.
    }
}

void onGatheringState(GstElement* webrtc, GParamSpec*, gpointer data) {
    try {
        auto& shared = *static_cast<SharedRef*>(data);
        GstWebRTCICEGatheringState raw = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
        g_object_get(webrtc, "ice-gathering-state", &raw, nullptr);
        if (raw != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
        {
            std::lock_guard lock(shared->mutex);
            shared->gathered = true;
        }
        shared->changed.notify_all();
    } catch (...) {
    }
}

// Pipeline messages are not queued for anyone: errors go to the debug log.
// A dropped message is the handler's to release: each holds its sender, so
// one left over keeps the whole pipeline, its ICE agent and sockets alive.
GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    struct Release {
        GstMessage* message;
        ~Release() { gst_message_unref(message); }
    } release{message};
    try {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError* err = nullptr;
            gst_message_parse_error(message, &err, nullptr);
            spdlog::debug("[CameraRelay] pipeline error on {}: {}", *static_cast<std::string*>(data),
                          platform::sanitizedForLog(err ? err->message : "unknown"));
            g_clear_error(&err);
        }
    } catch (...) {
    }
    return GST_BUS_DROP;
}

// One webrtcbin request answered through a promise, waited for until the
// deadline or a stop request.
struct PromiseWait {
    std::mutex mutex;
    std::condition_variable_any done;
    bool replied = false;
};

using PromiseRef = std::shared_ptr<PromiseWait>;

class Promise {
public:
    Promise() {
        auto* ref = new PromiseRef(wait_);
        promise_ = gst_promise_new_with_change_func(
            [](GstPromise*, gpointer data) {
                auto& wait = *static_cast<PromiseRef*>(data);
                {
                    std::lock_guard lock(wait->mutex);
                    wait->replied = true;
                }
                wait->done.notify_all();
            },
            ref, [](gpointer data) { delete static_cast<PromiseRef*>(data); });
    }
    ~Promise() {
        if (promise_) {
            if (!waited_) gst_promise_interrupt(promise_);
            gst_promise_unref(promise_);
        }
    }
    Promise(const Promise&) = delete;
    Promise& operator=(const Promise&) = delete;

    GstPromise* get() const { return promise_; }

    // The reply (may be null); throws on time-out, stop, or an error reply.
    const GstStructure* await(std::stop_token stop, const char* what) {
        {
            std::unique_lock lock(wait_->mutex);
            wait_->done.wait_until(lock, stop, Clock::now() + kStepTimeout, [&] { return wait_->replied; });
            if (!wait_->replied)
                throw std::runtime_error(stop.stop_requested() ? std::string("the relay is stopping")
                                                               : std::string(what) + " did not finish in time");
        }
        waited_ = true;
        if (gst_promise_wait(promise_) != GST_PROMISE_RESULT_REPLIED)
            throw std::runtime_error(std::string(what) + " was abandoned");
        const GstStructure* reply = gst_promise_get_reply(promise_);
        if (reply && gst_structure_has_field(reply, "error")) {
            GError* err = nullptr;
            gst_structure_get(reply, "error", G_TYPE_ERROR, &err, nullptr);
            std::string message = std::string(what) + " failed: " + (err ? err->message : "unknown error");
            g_clear_error(&err);
            throw std::runtime_error(message);
        }
        return reply;
    }

private:
    PromiseRef wait_ = std::make_shared<PromiseWait>();
    GstPromise* promise_ = nullptr;
    bool waited_ = false;
};

// A WebRTC ICE server URL ("stun:host:port", "turn:user:pass@host:port",
// "turns:...") in the form webrtcbin takes ("stun://host:port").
std::string iceServerUri(const std::string& text, bool& isTurn) {
    for (const char* scheme : {"stun", "turn", "turns"}) {
        const std::string prefix = std::string(scheme) + ":";
        if (!text.starts_with(prefix)) continue;
        std::string rest = text.substr(prefix.size());
        if (rest.starts_with("//")) rest.erase(0, 2);
        if (rest.empty() || rest.find_first_of(" \t\r\n") != std::string::npos) break;
        isTurn = prefix != "stun:";
        return std::string(scheme) + "://" + rest;
    }
    throw std::runtime_error("unsupported ICE server URL");
}

GstElement* makeElement(const char* factory) {
    GstElement* element = gst_element_factory_make(factory, nullptr);
    if (!element) throw std::runtime_error(std::string("GStreamer element '") + factory + "' is not installed");
    return element;
}

bool hasProperty(gpointer object, const char* name) {
    return g_object_class_find_property(G_OBJECT_GET_CLASS(object), name) != nullptr;
}

}  // namespace

struct WebrtcbinPeer::Impl {
    SharedRef shared = std::make_shared<PeerShared>();
    GstElement* pipeline = nullptr;
    GstElement* appsrc = nullptr;  // own reference
    GstElement* webrtc = nullptr;  // own reference
    gulong connectionHandler = 0;
    gulong gatheringHandler = 0;
    bool haveFirstTime = false;
    double firstSeconds = 0.0;
    std::optional<GstClockTime> lastPts;

    ~Impl() { close(); }

    void close() {
        {
            std::lock_guard lock(shared->mutex);
            shared->onState = nullptr;
        }
        shared->changed.notify_all();
        if (pipeline) gst_element_set_state(pipeline, GST_STATE_NULL);
        if (webrtc) {
            if (connectionHandler) g_signal_handler_disconnect(webrtc, connectionHandler);
            if (gatheringHandler) g_signal_handler_disconnect(webrtc, gatheringHandler);
            connectionHandler = gatheringHandler = 0;
            gst_object_unref(webrtc);
            webrtc = nullptr;
        }
        if (appsrc) {
            gst_object_unref(appsrc);
            appsrc = nullptr;
        }
        if (pipeline) {
            gst_object_unref(pipeline);
            pipeline = nullptr;
        }
    }
};

std::string WebrtcbinPeer::missingElements() {
    if (auto error = gstInitError(); !error.empty()) return error;
    for (const char* name : {"appsrc", "rtph264pay", "webrtcbin", "rtpbin", "nicesrc", "nicesink", "dtlssrtpenc",
                             "dtlssrtpdec"}) {
        if (GstElementFactory* factory = gst_element_factory_find(name)) {
            gst_object_unref(factory);
            continue;
        }
        return std::string("GStreamer element '") + name + "' is not installed";
    }
    return {};
}

WebrtcbinPeer::WebrtcbinPeer(const Setup& setup, StateHandler onState) : impl_(std::make_unique<Impl>()) {
    if (auto error = gstInitError(); !error.empty()) throw std::runtime_error(error);
    auto& d = *impl_;
    d.shared->onState = std::move(onState);
    d.shared->sessionId = setup.sessionId;
    d.pipeline = gst_pipeline_new(nullptr);
    if (!d.pipeline) throw std::runtime_error("no pipeline");
    GstElement* appsrc = makeElement("appsrc");
    gst_bin_add(GST_BIN(d.pipeline), appsrc);
    d.appsrc = GST_ELEMENT(gst_object_ref(appsrc));
    GstElement* pay = makeElement("rtph264pay");
    gst_bin_add(GST_BIN(d.pipeline), pay);
    GstElement* webrtc = makeElement("webrtcbin");
    gst_bin_add(GST_BIN(d.pipeline), webrtc);
    d.webrtc = GST_ELEMENT(gst_object_ref(webrtc));

    GstCaps* caps = gst_caps_from_string("video/x-h264,stream-format=byte-stream,alignment=au");
    g_object_set(appsrc, "caps", caps, "format", GST_FORMAT_TIME, "is-live", TRUE, "block", FALSE, "max-bytes",
                 static_cast<guint64>(kAppsrcMaxBytes), nullptr);
    gst_caps_unref(caps);
    // config-interval -1: the parameter sets go out with every key frame.
    g_object_set(pay, "pt", static_cast<guint>(setup.payloadType), "mtu", kRtpMtu, "config-interval", -1, "ssrc",
                 static_cast<guint>(setup.ssrc), nullptr);
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);

    bool haveStun = false;
    for (const auto& server : setup.iceServers) {
        bool isTurn = false;
        const std::string uri = iceServerUri(server, isTurn);
        if (isTurn) {
            gboolean added = FALSE;
            g_signal_emit_by_name(webrtc, "add-turn-server", uri.c_str(), &added);
            if (!added) throw std::runtime_error("webrtcbin refused a TURN server");
        } else if (!haveStun) {
            // webrtcbin takes a single STUN server: the first one listed.
            g_object_set(webrtc, "stun-server", uri.c_str(), nullptr);
            haveStun = true;
        }
    }
    if (setup.portMin != 0) {
        GstWebRTCICE* ice = nullptr;
        g_object_get(webrtc, "ice-agent", &ice, nullptr);
        if (ice) {
            if (hasProperty(ice, "min-rtp-port") && hasProperty(ice, "max-rtp-port"))
                g_object_set(ice, "min-rtp-port", static_cast<guint>(setup.portMin), "max-rtp-port",
                             static_cast<guint>(setup.portMax), nullptr);
            gst_object_unref(ice);
        }
    }
    if (GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtc), "rtpbin")) {
        GstStructure* sdes =
            gst_structure_new("application/x-rtp-source-sdes", "cname", G_TYPE_STRING, setup.cname.c_str(), nullptr);
        g_object_set(rtpbin, "sdes", sdes, nullptr);
        gst_structure_free(sdes);
        gst_object_unref(rtpbin);
    }

    if (!gst_element_link(appsrc, pay)) throw std::runtime_error("appsrc does not link to the payloader");
    GstPad* sinkPad = gst_element_request_pad_simple(webrtc, "sink_%u");
    if (!sinkPad) throw std::runtime_error("webrtcbin gave no sink pad");
    GstPad* srcPad = gst_element_get_static_pad(pay, "src");
    const auto linked = gst_pad_link(srcPad, sinkPad);
    gst_object_unref(srcPad);
    if (linked != GST_PAD_LINK_OK) {
        gst_object_unref(sinkPad);
        throw std::runtime_error("the payloader does not link to webrtcbin");
    }
    if (hasProperty(sinkPad, "msid")) g_object_set(sinkPad, "msid", setup.msid.c_str(), nullptr);
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(sinkPad, "transceiver", &transceiver, nullptr);
    gst_object_unref(sinkPad);
    if (!transceiver) throw std::runtime_error("webrtcbin made no transceiver");
    // The answer is made before any picture flows, so the codec comes from
    // here; the SSRC in the caps is the one the SDP announces.
    GstCaps* codec = gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "video", "encoding-name",
                                         G_TYPE_STRING, "H264", "clock-rate", G_TYPE_INT, 90000, "payload",
                                         G_TYPE_INT, static_cast<gint>(setup.payloadType), "ssrc", G_TYPE_UINT,
                                         static_cast<guint>(setup.ssrc), nullptr);
    g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "do-nack", TRUE,
                 "codec-preferences", codec, nullptr);
    gst_caps_unref(codec);
    gst_object_unref(transceiver);

    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(d.pipeline));
    gst_bus_set_sync_handler(bus, onBusMessage, new std::string(setup.sessionId),
                             [](gpointer data) { delete static_cast<std::string*>(data); });
    gst_object_unref(bus);
    d.connectionHandler = g_signal_connect_data(webrtc, "notify::connection-state", G_CALLBACK(onConnectionState),
                                                new SharedRef(d.shared), deleteSharedRef, GConnectFlags(0));
    d.gatheringHandler = g_signal_connect_data(webrtc, "notify::ice-gathering-state", G_CALLBACK(onGatheringState),
                                               new SharedRef(d.shared), deleteSharedRef, GConnectFlags(0));
    if (gst_element_set_state(d.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        throw std::runtime_error("the pipeline did not start");
}

WebrtcbinPeer::~WebrtcbinPeer() = default;

WebrtcbinPeer::Answer WebrtcbinPeer::answer(const std::string& offer, std::int64_t gatherWaitMs,
                                            std::stop_token stop) {
    auto& d = *impl_;
    if (!d.webrtc) throw std::runtime_error("the connection is closed");
    GstSDPMessage* sdp = nullptr;
    if (gst_sdp_message_new_from_text(offer.c_str(), &sdp) != GST_SDP_OK || !sdp)
        throw std::runtime_error("the offer is not SDP");
    GstWebRTCSessionDescription* remote = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
    {
        Promise promise;
        g_signal_emit_by_name(d.webrtc, "set-remote-description", remote, promise.get());
        gst_webrtc_session_description_free(remote);
        promise.await(stop, "setting the offer");
    }
    GstWebRTCSessionDescription* local = nullptr;
    {
        Promise promise;
        g_signal_emit_by_name(d.webrtc, "create-answer", nullptr, promise.get());
        const GstStructure* reply = promise.await(stop, "creating the answer");
        if (reply) gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &local, nullptr);
        if (!local) throw std::runtime_error("webrtcbin made no answer");
    }
    {
        Promise promise;
        g_signal_emit_by_name(d.webrtc, "set-local-description", local, promise.get());
        gst_webrtc_session_description_free(local);
        promise.await(stop, "setting the answer");
    }
    Answer result;
    if (gatherWaitMs >= 1) {
        std::unique_lock lock(d.shared->mutex);
        d.shared->changed.wait_until(lock, stop, Clock::now() + std::chrono::milliseconds(gatherWaitMs),
                                     [&] { return d.shared->gathered; });
        result.gatheringComplete = d.shared->gathered;
    }
    if (stop.stop_requested()) throw std::runtime_error("the relay is stopping");
    // The local description holds the candidates gathered so far.
    GstWebRTCSessionDescription* described = nullptr;
    g_object_get(d.webrtc, "local-description", &described, nullptr);
    if (!described) throw std::runtime_error("no local description");
    gchar* text = gst_sdp_message_as_text(described->sdp);
    gst_webrtc_session_description_free(described);
    if (!text) throw std::runtime_error("no local description");
    result.sdp = text;
    g_free(text);
    return result;
}

bool WebrtcbinPeer::send(const VideoPacket& packet) {
    auto& d = *impl_;
    if (!d.appsrc || packet.data.empty()) return false;
    if (!d.haveFirstTime) {
        d.haveFirstTime = true;
        d.firstSeconds = packet.seconds;
    }
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, packet.data.size(), nullptr);
    if (!buffer) return false;
    gst_buffer_fill(buffer, 0, packet.data.data(), packet.data.size());
    const double since = std::max(0.0, packet.seconds - d.firstSeconds);
    auto pts = static_cast<GstClockTime>(since * GST_SECOND);
    // Pictures of one time would share an RTP timestamp, and receivers join
    // them into one; a camera's times can stall (they never go back).
    if (d.lastPts && pts <= *d.lastPts) pts = *d.lastPts + GST_MSECOND;
    d.lastPts = pts;
    GST_BUFFER_PTS(buffer) = pts;
    if (!packet.keyFrame) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    return gst_app_src_push_buffer(GST_APP_SRC(d.appsrc), buffer) == GST_FLOW_OK;
}

std::uint64_t WebrtcbinPeer::queuedBytes() const {
    return impl_->appsrc ? gst_app_src_get_current_level_bytes(GST_APP_SRC(impl_->appsrc)) : 0;
}

WebrtcbinPeer::State WebrtcbinPeer::state() const {
    return impl_->webrtc ? impl_->shared->state.load() : State::Closed;
}

void WebrtcbinPeer::close() { impl_->close(); }

}  // namespace ostrel::video
