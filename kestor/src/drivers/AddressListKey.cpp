#include "drivers/AddressListKey.h"

namespace ostrel::drivers {

bool AddressListKey::assign(const std::vector<std::string>& addresses) {
    texts_.clear();
    ends_.clear();
    kept_ = false;
    std::size_t length = 0;
    for (const auto& a : addresses) length += a.size();
    if (length > UINT32_MAX) return false;
    texts_.reserve(length);
    ends_.reserve(addresses.size());
    for (const auto& a : addresses) {
        texts_ += a;
        ends_.push_back(static_cast<std::uint32_t>(texts_.size()));
    }
    kept_ = true;
    return true;
}

bool AddressListKey::matches(const std::vector<std::string>& addresses) const {
    if (!kept_ || addresses.size() != ends_.size()) return false;
    // A character at a time: the texts are a few characters long, shorter than a call to compare.
    const char* kept = texts_.data();
    std::size_t at = 0;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const std::string& a = addresses[i];
        const std::size_t n = a.size();
        if (ends_[i] - at != n) return false;
        const char* text = a.data();
        for (std::size_t k = 0; k < n; ++k)
            if (kept[at + k] != text[k]) return false;
        at = ends_[i];
    }
    return true;
}

}  // namespace ostrel::drivers
