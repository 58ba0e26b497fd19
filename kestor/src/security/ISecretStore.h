#pragma once
// The gateway's store of named secrets (passwords, API keys, tokens) that the
// project file only refers to by name.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::security {

// Answers a secret name with its value, or nothing when it is not stored.
using SecretResolver = std::function<std::optional<std::string>(std::string_view)>;

class ISecretStore {
public:
    virtual ~ISecretStore() = default;

    // The value stored under exactly that name, or nothing. Never fails.
    virtual std::optional<std::string> get(std::string_view name) const = 0;
    // Stores (replacing) and rewrites the store's file before returning.
    // Throws std::runtime_error when the file cannot be written; the store
    // then holds what it held before the call.
    virtual void put(std::string_view name, std::string_view value) = 0;
    // Stores (replacing) every pair as one change: when it throws, the store
    // holds what it held before the call. This one puts them in turn and puts
    // back what it replaced on a failure; a store with a file writes them at once.
    virtual void putAll(const std::vector<std::pair<std::string, std::string>>& entries) {
        std::vector<std::pair<std::string, std::optional<std::string>>> replaced;
        try {
            for (const auto& [name, value] : entries) {
                auto before = get(name);
                put(name, value);
                replaced.emplace_back(name, std::move(before));
            }
        } catch (...) {
            for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
                try {
                    if (it->second) put(it->first, *it->second);
                    else remove(it->first);
                } catch (...) {
                }
            }
            throw;
        }
    }
    // Erases and rewrites; an unknown name changes nothing. Throws like put.
    virtual void remove(std::string_view name) = 0;
    // Every stored name, in ascending byte order.
    virtual std::vector<std::string> listNames() const = 0;

    // A resolver that calls get on this store. It keeps a plain pointer: the
    // store must outlive every copy.
    SecretResolver resolver() const {
        return [this](std::string_view name) { return get(name); };
    }
};

}  // namespace ostrel::security
