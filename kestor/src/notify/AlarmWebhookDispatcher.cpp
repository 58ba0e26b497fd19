/*
 * Builds HTTP requests from webhook node properties and an alarm, and sends them from a bounded
 * queue on worker threads. enqueue does the building on the caller's thread, so a bad node is
 * refused at once and the placeholders take the alarm's values of that moment. Workers take jobs
 * from the front of the queue and log the failures, which the caller no longer hears about. The
 * queue, the stop flag and the thread list are guarded by one mutex; the abort flag is atomic
 * because a running send reads it without that lock.
 */
#include "notify/AlarmWebhookDispatcher.h"

#include <cctype>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "notify/AlarmMessage.h"
#include "outbound/SecretPlaceholder.h"
#include "platform/LogText.h"

namespace ostrel::api {

using core::notify::AlarmContext;
using core::notify::PlaceholderMode;
using nlohmann::json;

namespace {

std::string trimC(std::string_view text) {
    // The casts to unsigned char are needed because isspace is undefined for negative values,
    // which bytes of UTF-8 text can be where char is signed.
    std::size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return std::string(text.substr(b, e - b));
}

// Swaps each well-formed secret reference for the placeholder made from its name; no secret is
// looked up here. A reference with an invalid name is copied through as written, and one without a
// closing brace ends the loop and stays in the tail.
std::string replaceSecretReferences(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const auto open = text.find("{secret.", pos);
        if (open == std::string_view::npos) break;
        const auto close = text.find('}', open);
        if (close == std::string_view::npos) break;
        out.append(text.substr(pos, open - pos));
        // The 8 is the length of "{secret.". In "Bearer {secret.KEY}" open is 7 and close is 18,
        // so the name starts at 15 and has 18 - 7 - 8 = 3 characters.
        const std::string_view name = text.substr(open + 8, close - open - 8);
        if (isValidSecretName(name)) out += makeSecretPlaceholder(name);
        else out.append(text.substr(open, close - open + 1));
        pos = close + 1;
    }
    out.append(text.substr(pos));
    return out;
}

// Secret references are replaced first, in the configured text only. In the other order, alarm
// text that happened to contain such a reference would be turned into a secret placeholder too.
std::string expand(std::string_view text, const AlarmContext& context, PlaceholderMode mode) {
    return core::notify::expandAlarmPlaceholders(replaceSecretReferences(text), context, mode);
}

// A member that is absent or null takes its default; otherwise it must be text.
bool optionalText(const json& props, const char* key, std::string& out, bool& wrongType) {
    const auto it = props.find(key);
    if (it == props.end() || it->is_null()) return false;
    if (!it->is_string()) {
        // Raised but not cleared here, so a caller can pass one flag through several calls and
        // test it after each.
        wrongType = true;
        return false;
    }
    out = it->get<std::string>();
    return true;
}

}  // namespace

// Checks and normalises the properties one by one and stops at the first bad one, returning its
// reason as the error text. Nothing is sent or queued here.
std::expected<OutboundRequest, std::string> buildWebhookRequest(const json& props, const AlarmContext& context,
                                                                const std::string& pipelineId,
                                                                const std::string& nodeId) {
    if (!props.is_object()) return std::unexpected("the node has no properties");
    bool wrong = false;
    std::string method;
    optionalText(props, "method", method, wrong);
    if (wrong) return std::unexpected("method must be text");
    // Trimmed and upper-cased before the comparison, so " post " is accepted as POST; a blank
    // method counts as absent.
    method = trimC(method);
    for (auto& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (method.empty()) method = "POST";
    if (method != "GET" && method != "POST" && method != "PUT" && method != "PATCH" && method != "DELETE")
        return std::unexpected("method '" + method + "' is not GET, POST, PUT, PATCH or DELETE");
    std::string url;
    optionalText(props, "url", url, wrong);
    url = trimC(url);
    if (wrong || url.empty()) return std::unexpected("the node has no URL");
    std::string bodyType;
    optionalText(props, "bodyType", bodyType, wrong);
    if (wrong) return std::unexpected("bodyType must be text");
    bodyType = trimC(bodyType);
    if (bodyType.empty()) bodyType = "json";
    if (bodyType != "json" && bodyType != "text") return std::unexpected("bodyType must be json or text");
    std::string body;
    optionalText(props, "body", body, wrong);
    if (wrong) return std::unexpected("body must be text");

    OutboundRequest request;
    request.method = method;
    request.url = expand(url, context, PlaceholderMode::Url);

    // Both accepted forms, an object or text with one header per line, end up as raw name and
    // value pairs, so the trimming and expansion below exist once.
    std::vector<std::pair<std::string, std::string>> pairs;
    if (const auto it = props.find("headers"); it != props.end() && !it->is_null()) {
        if (it->is_object()) {
            for (const auto& [name, value] : it->items()) {
                if (!value.is_string()) return std::unexpected("header '" + name + "' must have a text value");
                pairs.emplace_back(name, value.get<std::string>());
            }
        } else if (it->is_string()) {
            const std::string& text = it->get_ref<const std::string&>();
            std::size_t start = 0;
            // The last line sets start to size + 1, which ends the loop. For "A: 1\nB: 2", nine
            // characters long, start goes 0, 5, 10. A trailing newline yields one more empty line,
            // which is skipped.
            while (start <= text.size()) {
                const auto nl = text.find('\n', start);
                const std::string line = trimC(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
                start = nl == std::string::npos ? text.size() + 1 : nl + 1;
                if (line.empty()) continue;
                // Only the first colon separates, so "X-Time: 10:30" keeps "10:30" whole in its
                // value.
                const auto colon = line.find(':');
                if (colon == std::string::npos || colon == 0)
                    return std::unexpected("header line '" + line.substr(0, 40) + "' is not 'Name: value'");
                pairs.emplace_back(line.substr(0, colon), line.substr(colon + 1));
            }
        } else {
            return std::unexpected("headers must be an object of name to value");
        }
    }
    bool ownContentType = false;
    for (auto& [rawName, rawValue] : pairs) {
        // Names are trimmed but not expanded; placeholders work in header values only.
        std::string name = trimC(rawName);
        if (name.empty()) continue;
        std::string value = expand(trimC(rawValue), context, PlaceholderMode::Plain);
        // Must follow the expansion, because an alarm's text may itself contain line breaks, and a
        // line break inside a value would start a new header line.
        for (auto& c : value)
            if (c == '\r' || c == '\n') c = ' ';
        std::string lower = name;
        // Header names are case-insensitive in HTTP, so the comparison uses a lower-case copy
        // while the name goes out as written.
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "content-type") ownContentType = true;
        request.headers.emplace_back(std::move(name), std::move(value));
    }
    // Trimming only decides whether the body counts as blank; a body with content is expanded with
    // its outer whitespace intact. A blank one is replaced by the alarm as JSON for POST, PUT and
    // PATCH and stays empty for GET and DELETE.
    if (!trimC(body).empty()) {
        request.body = expand(body, context, bodyType == "json" ? PlaceholderMode::Json : PlaceholderMode::Plain);
    } else if (method == "POST" || method == "PUT" || method == "PATCH") {
        // With the replace handler, invalid UTF-8 in the alarm's texts becomes replacement
        // characters; the default handler would throw.
        request.body = core::notify::alarmContextToJson(context).dump(-1, ' ', false, json::error_handler_t::replace);
    }
    if (!request.body.empty() && !ownContentType)
        request.headers.emplace_back("Content-Type",
                                     bodyType == "json" ? "application/json" : "text/plain; charset=utf-8");
    request.bodyKind = bodyType == "json" ? 1 : 0;
    request.caller = "pipeline '" + pipelineId + "' node '" + nodeId + "' (alarm '" + context.alarmId + "')";
    request.auditUser = "alarm-pipeline";
    request.auditRole = "Gateway";
    return request;
}

// Zero workers or zero capacity is raised to one. The threads start in the body, when the members
// they use are already constructed. Only the sender's address is kept, so the sender must outlive
// this object.
AlarmWebhookDispatcher::AlarmWebhookDispatcher(OutboundHttp& sender, std::size_t workers, std::size_t capacity)
    : sender_(&sender), capacity_(capacity == 0 ? 1 : capacity) {
    for (std::size_t i = 0; i < (workers == 0 ? 1 : workers); ++i) workers_.emplace_back([this] { workerLoop(); });
}

// The workers use this object's members, so they have to be joined before those are destroyed.
AlarmWebhookDispatcher::~AlarmWebhookDispatcher() { shutdown(); }

// True means queued, not delivered. False means the webhook will not be sent, with the reason
// logged here.
bool AlarmWebhookDispatcher::enqueue(const json& props, const AlarmContext& context, const std::string& pipelineId,
                                     const std::string& nodeId) {
    const std::string alarm = sanitizedForLog(context.alarmId);
    // Built before taking the lock, so parsing and expansion do not hold up the workers.
    auto request = buildWebhookRequest(props, context, pipelineId, nodeId);
    if (!request) {
        spdlog::error("[AlarmNotification] Alarm '{}' webhook node '{}' in pipeline '{}' cannot run: {}.", alarm,
                      sanitizedForLog(nodeId), sanitizedForLog(pipelineId), sanitizedForLog(request.error()));
        return false;
    }
    std::unique_lock lock(mutex_);
    if (stopping_) {
        spdlog::warn("[AlarmNotification] Alarm '{}' webhook skipped: the gateway is stopping.", alarm);
        return false;
    }
    // A full queue refuses the newcomer instead of blocking the caller or pushing out a waiting
    // job.
    if (queue_.size() >= capacity_) {
        spdlog::error("[AlarmNotification] Alarm '{}' webhook DROPPED: {} webhooks are already waiting.", alarm,
                      queue_.size());
        return false;
    }
    queue_.push_back({std::move(*request), context.alarmId});
    // Released before the notify so that the woken worker does not run straight into a held mutex.
    lock.unlock();
    ready_.notify_one();
    return true;
}

// May be called repeatedly: the first call takes the threads out of workers_, and a later one
// finds it empty and returns.
void AlarmWebhookDispatcher::shutdown() {
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && workers_.empty()) return;
        // Set under the mutex, so a worker cannot miss the change between testing its wait
        // condition and falling asleep.
        stopping_ = true;
        abort_.store(true);
        if (!queue_.empty()) {
            spdlog::warn("[AlarmNotification] {} queued webhook(s) not sent: the gateway is stopping.", queue_.size());
            // Workers leave only when the queue is empty, so clearing it makes them stop instead
            // of sending the backlog first.
            queue_.clear();
        }
        workers.swap(workers_);
    }
    ready_.notify_all();
    // Joined without the lock, because each worker needs the mutex once more to see the stop and
    // return.
    for (auto& t : workers)
        if (t.joinable()) t.join();
}

void AlarmWebhookDispatcher::workerLoop() {
    while (true) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // Waking with an empty queue can only mean stopping, since the wait ends for no other
            // reason.
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            // Sent outside the lock, so a slow server occupies this worker alone. A job gets one
            // call to send; after a failure it is logged and not queued again.
            const OutboundResponse response = sender_->send(job.request, &abort_);
            const std::string alarm = sanitizedForLog(job.alarmId);
            // `ok` alone is not success: an answer of 404 comes with ok set and is logged by its
            // status, while a 302 passes without a log line.
            if (response.ok && response.status < 400) continue;
            if (response.ok)
                spdlog::error("[AlarmNotification] Alarm '{}' webhook to {} was answered HTTP {}.", alarm,
                              sanitizedForLog(response.host), response.status);
            else
                spdlog::error("[AlarmNotification] Alarm '{}' webhook FAILED ({}): {}", alarm, response.errorCode,
                              sanitizedForLog(response.errorMessage));
        } catch (const std::exception& e) {
            // An exception that left the thread function would terminate the process; caught here,
            // it costs one job and the loop goes on.
            spdlog::error("[AlarmNotification] Alarm '{}' webhook FAILED (internal): {}", sanitizedForLog(job.alarmId),
                          sanitizedForLog(e.what()));
        } catch (...) {
            spdlog::error("[AlarmNotification] Alarm '{}' webhook FAILED (internal).", sanitizedForLog(job.alarmId));
        }
    }
}

}  // namespace ostrel::api
