#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::drivers {

// A list of address texts kept compact (every text one after another, and where each ends), to
// tell whether a later call asks for the same list: a poll asks for it every cycle, and the
// comparison then touches a few kilobytes rather than one string object per address.
class AddressListKey {
public:
    AddressListKey() = default;
    // False, keeping nothing, for a list too long to keep.
    bool assign(const std::vector<std::string>& addresses);
    bool matches(const std::vector<std::string>& addresses) const;

private:
    std::string texts_;
    std::vector<std::uint32_t> ends_;
    bool kept_ = false;
};

}  // namespace ostrel::drivers
