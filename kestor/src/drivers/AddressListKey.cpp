#include "drivers/AddressListKey.h"

#include <cstring>

namespace ostrel::drivers {
namespace {

template <class Word>
Word wordAt(const char* p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Two loads from each end, overlapping in the middle: no loop, and a branch that follows the
// length, which a poll's addresses mostly share.
template <class Word>
bool sameEnds(const char* a, const char* b, std::size_t n) {
    return wordAt<Word>(a) == wordAt<Word>(b) && wordAt<Word>(a + n - sizeof(Word)) == wordAt<Word>(b + n - sizeof(Word));
}

bool sameText(const char* a, const char* b, std::size_t n) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    if (n >= 8) return sameEnds<std::uint64_t>(a, b, n);
    if (n >= 4) return sameEnds<std::uint32_t>(a, b, n);
    if (n >= 2) return sameEnds<std::uint16_t>(a, b, n);
    return n == 0 || *a == *b;
}

}  // namespace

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
    const char* kept = texts_.data();
    std::size_t at = 0;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const std::string& a = addresses[i];
        const std::size_t n = a.size();
        if (ends_[i] - at != n || !sameText(kept + at, a.data(), n)) return false;
        at = ends_[i];
    }
    return true;
}

}  // namespace ostrel::drivers
