/*
 * Implements ISecretStore over a sorted map that tests also fill and inspect directly. The methods
 * hold the mutex while they touch the map; direct access to the map does not take it.
 */
#pragma once
// A secret store in memory; `failPut` makes every write throw like an unwritable store file.

#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "security/ISecretStore.h"

namespace ostrel::test {

class MemorySecretStore : public security::ISecretStore {
public:
    mutable std::mutex m;
    // The transparent comparator std::less<> lets get look up a string_view without building a
    // string.
    std::map<std::string, std::string, std::less<>> values;
    bool failPut = false;
    std::optional<std::string> get(std::string_view name) const override {
        std::lock_guard l(m);
        auto it = values.find(name);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    void put(std::string_view name, std::string_view value) override {
        std::lock_guard l(m);
        // Thrown before the assignment, so a failed put leaves the old value. Reading and removing
        // ignore the flag.
        if (failPut) throw std::runtime_error("store file not writable");
        values[std::string(name)] = std::string(value);
    }
    void remove(std::string_view name) override {
        std::lock_guard l(m);
        values.erase(std::string(name));
    }
    std::vector<std::string> listNames() const override {
        std::lock_guard l(m);
        std::vector<std::string> out;
        for (auto& [k, v] : values) out.push_back(k);
        return out;
    }
};

}  // namespace ostrel::test
