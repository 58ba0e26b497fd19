#pragma once
// A secret store stand-in for one request: writes and removals are only
// recorded, reads see them. The request commits the writes just before it
// saves the document (undoing them when the save fails) and the removals
// only after the save, so the store never changes for a request that ends
// without a saved document.

#include <map>
#include <optional>
#include <string>

#include "security/ISecretStore.h"

namespace ostrel::configapi {

class PendingSecrets : public security::ISecretStore {
public:
    explicit PendingSecrets(security::ISecretStore* real) : real_(real) {}

    std::optional<std::string> get(std::string_view name) const override;
    void put(std::string_view name, std::string_view value) override;
    void remove(std::string_view name) override;
    std::vector<std::string> listNames() const override;

    // Writes the recorded values to the real store; on a failure the values
    // written so far are put back and the exception passes on.
    void commitWrites();
    // Puts back what commitWrites replaced. Never throws.
    void undoWrites() noexcept;
    // Names recorded for removal (not written again afterwards).
    std::vector<std::string> removals() const;

private:
    security::ISecretStore* real_;
    // name -> new value, or nothing for a removal
    std::map<std::string, std::optional<std::string>, std::less<>> changes_;
    std::map<std::string, std::optional<std::string>> replaced_;
};

}  // namespace ostrel::configapi
