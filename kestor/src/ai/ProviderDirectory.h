#pragma once

#include <atomic>
#include <string>

#include "ai/AiSettings.h"
#include "ai/AnthropicProvider.h"
#include "ai/OpenAiProvider.h"

namespace ostrel::security {
class ISecretStore;
}

namespace ostrel::ai {

struct ResolvedProvider {
    ProviderConfig config;
    std::string apiKey;
    bool ok = false;
    std::string error;
};

// Turns a provider id into something callable and keeps the providers' API
// keys in the secret store, never in the settings file.
class ProviderDirectory {
public:
    ResolvedProvider resolve(const AiSettings& settings, const std::string& id) const;
    bool hasKey(const std::string& id) const;
    bool storeKey(const std::string& id, const std::string& key) const;
    void eraseKey(const std::string& id) const;
    // The stored key, if any (read by an update that may have to put it back).
    std::optional<std::string> readKey(const std::string& id) const;
    ChatResult chat(const ResolvedProvider& provider, const ChatRequest& request, const CancelCheck& cancelled,
                    const DeltaSink& onDelta) const;

    void setSecretStore(security::ISecretStore* store) { secrets_.store(store); }
    security::ISecretStore* secretStore() const { return secrets_.load(); }

private:
    OpenAiProvider openAi_;
    AnthropicProvider anthropic_;
    std::atomic<security::ISecretStore*> secrets_{nullptr};
};

}  // namespace ostrel::ai
