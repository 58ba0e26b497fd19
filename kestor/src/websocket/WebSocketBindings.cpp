// The binding registry of the saved project and the evaluation requests.
#include <algorithm>
#include <unordered_map>
#include <utility>

#include <json/json.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "config/ProjectInheritance.h"
#include "platform/LogText.h"
#include "scriptdefs/IScriptEngine.h"
#include "websocket/WebSocketServer.h"

namespace ostrel::api {

namespace {

// Counts one evaluation of a connection until its answer; empty when the
// connection already has as many waiting as it may.
std::shared_ptr<void> takeEvaluationSlot(const std::shared_ptr<std::atomic<std::int32_t>>& inFlight) {
    // With no counter there is nothing to limit, so a dummy non-null slot is given; null is
    // reserved for "busy".
    if (!inFlight) return std::make_shared<int>(0);
    // fetch_add returns the count before this request. With a limit of 4, a previous value of 3
    // takes the last slot, while 4 is refused and the increment is taken back. Adding first and
    // undoing later keeps two simultaneous requests from both taking the last slot.
    if (inFlight->fetch_add(1) >= kMaxEvaluationsPerConnection) {
        inFlight->fetch_sub(1);
        return nullptr;
    }
    // The slot owns no memory: its deleter lowers the counter when the last copy goes. The deleter
    // also holds the counter itself, so an answer that arrives after the client record is gone
    // still has a valid counter to lower.
    return std::shared_ptr<void>(static_cast<void*>(inFlight.get()), [inFlight](void*) { inFlight->fetch_sub(1); });
}

// A full engine is recognised only by its exact error text, so that text has to stay the shared
// constant for clients to receive E_BUSY.
std::string errorCodeOf(const std::string& error, const char* otherwise) {
    return error == scripting::kScriptEngineBusyText ? "E_BUSY" : otherwise;
}

// A missing member and one of another type both read as an empty string, so callers need only test
// for empty.
std::string textMember(const nlohmann::json& obj, const char* name) {
    auto it = obj.find(name);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The project is read with nlohmann while the transform parser takes a jsoncpp value, so the steps
// cross over as text.
Json::Value toJsoncpp(const nlohmann::json& value) {
    Json::Value out;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const std::string text = value.dump();
    std::string errors;
    reader->parse(text.data(), text.data() + text.size(), &out, &errors);
    return out;
}

// Widgets nested deeper than this are not read: the walk is recursive, and a
// stored project is outside input too.
constexpr std::size_t kMaxWidgetNesting = 128;

// Collects the new registry without any lock, so readers keep using the old one until the finished
// maps are swapped in. tooDeep counts the widgets cut off at the nesting limit, which lets only
// the first one be logged.
struct RegistryBuild {
    std::unordered_map<std::string, std::vector<core::TransformConfig>> chains;
    std::unordered_map<std::string, std::pair<std::string, std::vector<std::string>>> scripts;
    std::size_t tooDeep = 0;
};

// Registers the bindings of one widget, then walks its children with depth + 1. The top widget has
// depth 0, so depths 0 to 127 are read and a widget at depth 128 is dropped with everything below
// it.
void collectWidget(RegistryBuild& out, const std::string& project, const std::string& screen,
                   const nlohmann::json& widget, std::size_t depth = 0) {
    if (!widget.is_object()) return;
    if (depth >= kMaxWidgetNesting) {
        if (out.tooDeep++ == 0)
            spdlog::warn("[WebSocketServer] Binding registry: screen '{}' of project '{}' nests widgets deeper than {} "
                         "levels; the deeper widgets' bindings are not registered.",
                         platform::sanitizedForLog(screen), platform::sanitizedForLog(project), kMaxWidgetNesting);
        return;
    }
    const std::string id = textMember(widget, "id");
    // A widget without an id has no key to register under, so its own bindings are skipped, but
    // its children are still walked below.
    if (auto b = widget.find("bindings"); b != widget.end() && b->is_object() && !id.empty()) {
        for (const auto& [property, binding] : b->items()) {
            if (!binding.is_object()) continue;
            const std::string type = textMember(binding, "type");
            // The unit separator keeps the names apart even when they contain dots or slashes.
            // Project "P", screen "Main", widget "w1" and property "text" give P, Main and w1.text
            // joined by two separators. A client's key must match this byte for byte, and a key
            // registered twice keeps the later binding.
            const std::string key = project + '\x1f' + screen + '\x1f' + id + "." + property;
            if (type == "script") {
                const std::string source = textMember(binding, "source");
                // The tags the script reads are worked out here, once per load, and stored beside
                // the source; the permission checks in evalScriptBinding and
                // handleEvalScriptBinding rely on this list.
                if (!source.empty())
                    out.scripts[key] = {source, core::TransformEvaluator::scriptTagReads(source)};
            } else if (type == "tag" || type == "property" || type == "expression" || type == "namedQuery" ||
                       type == "tagHistory") {
                auto t = binding.find("transforms");
                if (t == binding.end() || !t->is_array() || t->empty()) continue;
                auto chain = core::TransformEvaluator::parseSteps(toJsoncpp(*t));
                // Chains that parse to no steps are not stored, and evalTransform answers such a
                // key with the value unchanged.
                if (!chain.empty()) out.chains[key] = std::move(chain);
            }
        }
    }
    if (auto c = widget.find("children"); c != widget.end() && c->is_array())
        for (const auto& child : *c) collectWidget(out, project, screen, child, depth + 1);
}

// A screen may hold a single tree under "root", a list under "widgets", or both; each top widget
// starts again at depth 0.
void collectScreens(RegistryBuild& out, const std::string& project, const nlohmann::json& screens) {
    if (!screens.is_array()) return;
    for (const auto& screen : screens) {
        if (!screen.is_object()) continue;
        const std::string name = textMember(screen, "name");
        if (auto r = screen.find("root"); r != screen.end()) collectWidget(out, project, name, *r);
        if (auto w = screen.find("widgets"); w != screen.end() && w->is_array())
            for (const auto& widget : *w) collectWidget(out, project, name, widget);
    }
}

}  // namespace

// Rebuilds the registry from the saved project in three steps: collect into local maps, swap them
// in under the lock, then have reloadBindings re-resolve the live subscriptions. Whatever the new
// document does not contain is gone after the swap, and a document that is not an object leaves
// the registry empty.
void WebSocketServer::loadBindingRegistry(const nlohmann::json& document) {
    RegistryBuild build;
    if (document.is_object()) {
        auto projects = document.find("projects");
        if (projects != document.end() && projects->is_array()) {
            for (const auto& entry : *projects) {
                const std::string name = entry.is_object() ? textMember(entry, "name") : std::string();
                // Starts as the plain entry, so a project whose inheritance cannot be resolved
                // still registers the bindings it defines itself.
                nlohmann::json resolved = entry;
                try {
                    resolved = config::resolveProjectInheritance(document, entry);
                } catch (const std::exception& e) {
                    spdlog::warn("[WebSocketServer] Binding registry: inheritance resolve failed for '{}': {}",
                                 platform::sanitizedForLog(name), platform::sanitizedForLog(e.what()));
                }
                if (resolved.is_object())
                    if (auto s = resolved.find("screens"); s != resolved.end()) collectScreens(build, name, *s);
            }
        } else if (auto s = document.find("screens"); s != document.end()) {
            // A document without a "projects" array is read as a single unnamed project, so its
            // keys begin with the separator.
            collectScreens(build, "", *s);
        }
    }
    std::unordered_map<std::string, ScriptBinding> scripts;
    for (auto& [key, value] : build.scripts) scripts[key] = ScriptBinding{std::move(value.first), std::move(value.second)};
    // Counted before the swap, since afterwards build.chains and scripts hold the previous
    // registry.
    const std::size_t chainCount = build.chains.size();
    const std::size_t scriptCount = scripts.size();
    {
        // Both maps change under one exclusive lock, so a reader sees either the old pair or the
        // new one. The old maps are freed at the end of the function, outside the lock.
        std::unique_lock lock(registryLock_);
        transformChains_.swap(build.chains);
        scriptBindings_.swap(scripts);
    }
    // Must run after registryLock_ is released: reloadBindings takes clientsLock_ and then
    // registryLock_ again through resolveBindingChain. Code that needs both locks has to keep that
    // order.
    const int relinked = reloadBindings();
    spdlog::info("[WebSocketServer] Binding registry: {} transform chain(s), {} script binding(s); {} live keyed "
                 "subscription(s) re-resolved",
                 chainCount, scriptCount, relinked);
}

// Picks the chain for a keyed subscription. The saved chain wins, except that a designer's own
// preview chain replaces it. For a key that is not saved, the subscription's preview chain is
// used, but from a client that is not a designer only if it has no script step. registered reports
// whether the key was found, even when the preview chain is returned.
WebSocketServer::Chain WebSocketServer::resolveBindingChain(const WsSubscription& sub, bool designer,
                                                            bool& registered) const {
    registered = false;
    {
        std::shared_lock lock(registryLock_);
        auto it = transformChains_.find(sub.bindingKey);
        if (it != transformChains_.end()) {
            registered = true;
            if (!designer || sub.previewTransforms.empty()) return it->second;
        }
    }
    // A client that is not a designer gets here only with an unregistered key, because a
    // registered one has already returned above. Its script steps are not run: the whole chain is
    // replaced by an empty one.
    if (designer || !core::TransformEvaluator::hasScriptStep(sub.previewTransforms)) return sub.previewTransforms;
    return {};
}

// Gives every keyed subscription its chain from the current registry and returns how many were
// handled, registered or not. It works in three passes: note the connections that need a designer
// check, ask about them unlocked, then update all records under the exclusive lock.
int WebSocketServer::reloadBindings() {
    // The designer authority of each connection with a preview chain is asked with no lock: under
    // the exclusive one a slow answer would hold every connection. A narrowing pass since then
    // clears the chains it no longer allows.
    const auto previews = [](const WsClient& record) {
        return std::any_of(record.subscriptions.begin(), record.subscriptions.end(), [](const auto& entry) {
            return !entry.second.bindingKey.empty() && !entry.second.previewTransforms.empty();
        });
    };
    std::unordered_map<const IWsConnection*, std::pair<WsConnectionPtr, RuntimeAsked>> rights;
    {
        std::shared_lock lock(clientsLock_);
        for (const auto& [key, record] : clients_)
            if (record.authenticated && previews(record)) rights.emplace(key, std::pair{record.connection, identityOf(record)});
    }
    // Each connection is held meanwhile, so no other one takes its address.
    for (auto& [key, asked] : rights) asked.second.designer = hasDesignerAuthority(true, asked.second.claims);
    std::unique_lock lock(clientsLock_);
    int count = 0;
    for (auto& [key, record] : clients_) {
        // Holds the designer answer for the whole connection, so it is worked out at most once,
        // and not at all when no keyed subscription has a preview chain.
        std::optional<bool> designer;
        for (auto& [id, sub] : record.subscriptions) {
            if (sub.bindingKey.empty()) continue;
            if (!designer && !sub.previewTransforms.empty()) {
                // One signed in since it was asked, or that took a preview chain since, is asked here.
                const auto it = rights.find(key);
                designer = it != rights.end() ? hasDesignerAuthority(record, it->second.second)
                                              : hasDesignerAuthority(record);
            }
            bool registered = false;
            sub.transforms = resolveBindingChain(sub, designer.value_or(false), registered);
            // Only a chain that came from the client itself runs under the tighter limits; a saved
            // chain or a designer's preview gets the default ones. Limits are set on every reload
            // because a key can move between these cases when the project changes.
            sub.limits = !registered && !designer.value_or(false) ? kClientChainLimits : core::EvalLimits{};
            ++count;
            if (registered) continue;
            if (designer.value_or(false) && !sub.previewTransforms.empty()) {
                spdlog::debug("[WebSocketServer] Designer preview binding '{}' is not in the saved project; its own "
                              "chain keeps running.",
                              keyForLog(sub.bindingKey));
            } else if (!record.warnedUnknownBinding) {
                record.warnedUnknownBinding = true;
                spdlog::warn(
                    "[WebSocketServer] Binding '{}' subscribed by '{}' is not in the reloaded project: its tag "
                    "value is sent without the registered transform chain until the client reloads. (logged "
                    "once per connection)",
                    keyForLog(sub.bindingKey),
                    platform::sanitizedForLog(record.authenticated ? record.user : "anonymous"));
            }
        }
    }
    return count;
}

// Runs the saved chain of a key and hands the result to done, which may be called before this
// returns or later from the evaluator. The chain is copied out so that no lock is held while it
// runs. Tag permissions are not checked here; handleEvalTransform does that first.
void WebSocketServer::evalTransform(const std::string& key, const Json::Value& value, TransformDone done,
                                    const scripting::ScriptCaller& caller) {
    Chain chain;
    {
        std::shared_lock lock(registryLock_);
        if (auto it = transformChains_.find(key); it != transformChains_.end()) chain = it->second;
    }
    // An unknown key is not an error: the value comes back as it was.
    if (chain.empty()) return done(value, std::nullopt);
    auto evaluator = evaluator_.load();
    // Only a chain with a script step, and only while an engine is set, goes to the evaluator; the
    // rest is computed on the calling thread.
    if (scripts_.load() && core::TransformEvaluator::hasScriptStep(chain)) {
        evaluator->evaluateFinal(value, chain, std::move(done), caller);
        return;
    }
    core::TransformEvaluator::TransformError error;
    Json::Value result = core::TransformEvaluator::applySteps(value, chain, &error, "");
    // An empty kind means success. On failure the result is passed along together with the error.
    if (!error.kind.empty()) return done(result, error);
    done(result, std::nullopt);
}

// Runs a saved script binding and reports its value, the tags it reads, and an error text and code
// that stay empty on success. Anonymous callers are checked here against the tag list; the rule
// for signed-in roles without RuntimeAccess is applied by handleEvalScriptBinding beforehand.
void WebSocketServer::evalScriptBinding(const std::string& key, const scripting::ScriptCaller& caller,
                                        ScriptBindingDone done) {
    ScriptBinding binding;
    {
        std::shared_lock lock(registryLock_);
        auto it = scriptBindings_.find(key);
        if (it == scriptBindings_.end()) return done(Json::Value(Json::nullValue), {}, "unknown binding", "");
        binding = it->second;
    }
    if (caller.anonymous) {
        // One tag that is not public refuses the whole script. With deps A and B and only A
        // public, the answer names B and the script does not run.
        for (const auto& dep : binding.deps)
            if (!isTagPublicRead(dep))
                return done(Json::Value(Json::nullValue), binding.deps, "Not permitted: sign in to read " + dep, "");
    }
    auto* engine = scripts_.load();
    if (!engine) return done(Json::Value(Json::nullValue), binding.deps, "Script engine unavailable", "");
    auto deps = binding.deps;
    engine->evaluateFunctionBody(
        binding.source, "null",
        [done = std::move(done), deps](const std::string& resultJson, bool ok, const std::string& error) {
            // A failure without a text gets a generic one, because the reply treats an empty error
            // as success.
            if (!ok)
                return done(Json::Value(Json::nullValue), deps, error.empty() ? "Script error" : error,
                            errorCodeOf(error, "E_SCRIPT"));
            Json::Value parsed;
            Json::CharReaderBuilder builder;
            std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
            std::string errors;
            if (!reader->parse(resultJson.data(), resultJson.data() + resultJson.size(), &parsed, &errors))
                return done(Json::Value(Json::nullValue), deps, "Script result is not valid JSON: " + errors,
                            "E_SCRIPT");
            done(parsed, deps, "", "");
        },
        caller, "script binding");
}

namespace {

// The first tag of `paths` that the connection may not read, with the refusal text.
std::optional<std::string> refusedRead(const std::vector<std::string>& paths, bool anonymous, bool noRuntimeAccess,
                                       const std::function<bool(const std::string&)>& isPublic) {
    // A signed-in client with runtime access may read everything, so the policy is not asked about
    // any tag.
    if (!anonymous && !noRuntimeAccess) return std::nullopt;
    for (const auto& p : paths) {
        if (isPublic(p)) continue;
        if (anonymous) return "Not permitted: sign in to read " + p;
        return "Not permitted: reading '" + p + "' needs the RuntimeAccess capability";
    }
    return std::nullopt;
}

}  // namespace

// Answers one transform request: copy the client's rights under the lock, ask the role unlocked,
// take an evaluation slot, check the tags the chain's scripts read, then evaluate. Every outcome
// goes through reply, so the client gets its reqId back on refusals too.
void WebSocketServer::handleEvalTransform(const WsConnectionPtr& connection, const Json::Value& message) {
    const std::string reqId = message.isMember("reqId") ? message["reqId"].asString() : std::string();
    const std::string key = message.isMember("key") ? message["key"].asString() : std::string();
    const Json::Value value = message.isMember("value") ? message["value"] : Json::Value(Json::nullValue);
    scripting::ScriptCaller caller;
    // A connection that is no longer in clients_ keeps this default and is treated as anonymous.
    bool anonymous = true;
    RuntimeAsked seen;
    std::shared_ptr<std::atomic<std::int32_t>> inFlight;
    {
        std::shared_lock lock(clientsLock_);
        auto it = clients_.find(connection.get());
        if (it != clients_.end()) {
            caller = scriptCallerOf(it->second);
            anonymous = !it->second.authenticated;
            seen = identityOf(it->second);
            inFlight = it->second.evaluationsInFlight;
        }
    }
    // Asked with no lock, which every connection's close and subscribe would wait on.
    const bool noRuntime = askRights(std::move(seen)).lacks;
    // The answer may come after the connection has closed. Weak references let both the connection
    // and the pool go meanwhile, and the reply is then dropped.
    std::weak_ptr<IWsConnection> weak = connection;
    std::weak_ptr<WsDeliveryPool> pool = delivery_;
    auto slot = takeEvaluationSlot(inFlight);
    auto reply = [weak, pool, reqId, key, slot](Json::Value result,
                                                std::optional<core::TransformEvaluator::TransformError> e) mutable {
        // Gives up this copy's hold on the slot before sending. The count falls once the handler's
        // own copies are gone as well.
        slot.reset();
        Json::Value m(Json::objectValue);
        m["type"] = "transformResult";
        m["reqId"] = reqId;
        m["key"] = key;
        m["value"] = result;
        if (e) {
            if (e->message == scripting::kScriptEngineBusyText) e->code = "E_BUSY";
            m["error"] = transformErrorJson(*e, true);
        }
        if (auto c = weak.lock()) postSend(pool, c, writeCompactJson(m));
    };
    // Over the limit the request is answered at once with the engine's busy text and is not
    // queued, so the client can tell it from a script fault and try again.
    if (!slot) {
        core::TransformEvaluator::TransformError e;
        e.kind = "script";
        e.code = "E_BUSY";
        e.message = scripting::kScriptEngineBusyText;
        return reply(Json::Value(Json::nullValue), e);
    }
    // Script steps of the chain read tags under this connection's rights, as a subscribe would.
    std::vector<std::string> reads;
    {
        std::shared_lock lock(registryLock_);
        // Only script steps name tags of their own; the other steps add nothing to the list. An
        // unknown key leaves it empty and passes the check.
        if (auto it = transformChains_.find(key); it != transformChains_.end())
            for (const auto& step : it->second)
                if (const auto* script = std::get_if<core::ScriptTransformConfig>(&step))
                    for (auto& p : core::TransformEvaluator::scriptTagReads(script->source)) reads.push_back(p);
    }
    if (auto refused = refusedRead(reads, anonymous, noRuntime, [this](const std::string& p) { return isTagPublicRead(p); })) {
        core::TransformEvaluator::TransformError e;
        e.kind = "script";
        e.code = "E_SCRIPT";
        e.message = *refused;
        return reply(Json::Value(Json::nullValue), e);
    }
    evalTransform(key, value, reply, caller);
}

// The script counterpart of handleEvalTransform, with the same order of rights, slot, tag check
// and evaluation. The reply also lists the tags the script reads, on refusals as well when the key
// is known.
void WebSocketServer::handleEvalScriptBinding(const WsConnectionPtr& connection, const Json::Value& message) {
    const std::string reqId = message.isMember("reqId") ? message["reqId"].asString() : std::string();
    const std::string key = message.isMember("key") ? message["key"].asString() : std::string();
    scripting::ScriptCaller caller;
    RuntimeAsked seen;
    std::shared_ptr<std::atomic<std::int32_t>> inFlight;
    {
        std::shared_lock lock(clientsLock_);
        auto it = clients_.find(connection.get());
        if (it != clients_.end()) {
            caller = scriptCallerOf(it->second);
            seen = identityOf(it->second);
            inFlight = it->second.evaluationsInFlight;
        }
    }
    // Asked with no lock, which every connection's close and subscribe would wait on.
    const bool noRuntime = askRights(std::move(seen)).lacks;
    std::weak_ptr<IWsConnection> weak = connection;
    std::weak_ptr<WsDeliveryPool> pool = delivery_;
    auto slot = takeEvaluationSlot(inFlight);
    auto reply = [weak, pool, reqId, key, slot](Json::Value result, std::vector<std::string> deps, std::string error,
                                                std::string code) mutable {
        slot.reset();
        Json::Value m(Json::objectValue);
        m["type"] = "scriptBindingResult";
        m["reqId"] = reqId;
        m["key"] = key;
        m["value"] = result;
        Json::Value d(Json::arrayValue);
        for (const auto& p : deps) d.append(p);
        m["deps"] = d;
        // The code is sent only beside an error, and permission refusals carry a text but no code.
        if (!error.empty()) {
            m["error"] = error;
            if (!code.empty()) m["code"] = code;
        }
        if (auto c = weak.lock()) postSend(pool, c, writeCompactJson(m));
    };
    if (!slot) return reply(Json::Value(Json::nullValue), {}, scripting::kScriptEngineBusyText, "E_BUSY");
    if (noRuntime) {
        // A signed-in role without RuntimeAccess runs a script binding only over public tags.
        std::vector<std::string> deps;
        {
            std::shared_lock lock(registryLock_);
            // An unknown key leaves deps empty and passes this check; evalScriptBinding then
            // answers "unknown binding".
            if (auto it = scriptBindings_.find(key); it != scriptBindings_.end()) deps = it->second.deps;
        }
        if (auto refused = refusedRead(deps, false, true, [this](const std::string& p) { return isTagPublicRead(p); }))
            return reply(Json::Value(Json::nullValue), deps, *refused, "");
    }
    evalScriptBinding(key, caller, reply);
}

}  // namespace ostrel::api
