/*
 * Looks up a provider in the settings, pairs it with its stored key and passes chats to the client
 * for its API dialect. Callers resolve first and hand the result to chat. The secret store may be
 * absent: reads then find nothing and storing a key reports false.
 */
#include "ai/ProviderDirectory.h"

#include "security/ISecretStore.h"

namespace ostrel::ai {

// The config is filled in before the key checks, so a failed result can still carry one; callers
// must go by ok and error.
ResolvedProvider ProviderDirectory::resolve(const AiSettings& settings, const std::string& id) const {
    ResolvedProvider r;
    const std::string wanted = id.empty() ? settings.defaultProviderId : id;
    const auto found = settings.findProvider(wanted);
    if (!found) {
        r.error = id.empty() ? "No Ondira provider is configured. An administrator adds one in Vestrin > Ondira AI."
                             : "No provider named '" + id + "'.";
        return r;
    }
    if (!found->enabled) {
        r.error = "Provider '" + found->name + "' is disabled.";
        return r;
    }
    r.config = *found;
    // A stored provider that would send its key in clear text is not called.
    if (auto problem = cleartextKeyProblem(r.config)) {
        r.error = *problem;
        return r;
    }
    if (!r.config.expectsKey) {
        r.ok = true;
        return r;
    }
    if (auto* store = secrets_.load())
        if (auto key = store->get(providerKeySecretName(r.config.id))) r.apiKey = *key;
    // An empty stored key counts as none, as it does in hasKey.
    if (!r.apiKey.empty()) r.ok = true;
    else r.error = "Provider '" + r.config.name + "' has no API key stored.";
    return r;
}

bool ProviderDirectory::hasKey(const std::string& id) const {
    const auto key = readKey(id);
    return key && !key->empty();
}

std::optional<std::string> ProviderDirectory::readKey(const std::string& id) const {
    // Loaded once into a local, so the null test and the use see the same pointer.
    auto* store = secrets_.load();
    if (!store) return std::nullopt;
    return store->get(providerKeySecretName(id));
}

bool ProviderDirectory::storeKey(const std::string& id, const std::string& key) const {
    auto* store = secrets_.load();
    if (!store) return false;
    store->put(providerKeySecretName(id), key);
    return true;
}

void ProviderDirectory::eraseKey(const std::string& id) const {
    if (auto* store = secrets_.load()) store->remove(providerKeySecretName(id));
}

// Does not look at provider.ok, so a failed resolution must be stopped by the caller.
ChatResult ProviderDirectory::chat(const ResolvedProvider& provider, const ChatRequest& request,
                                   const CancelCheck& cancelled, const DeltaSink& onDelta) const {
    if (provider.config.apiStyle == "anthropic")
        return anthropic_.chat(provider.config, provider.apiKey, request, cancelled, onDelta);
    return openAi_.chat(provider.config, provider.apiKey, request, cancelled, onDelta);
}

}  // namespace ostrel::ai
