#pragma once
// Tags a change took away or made raise no tag change; their subscribers hear
// of them through this hook instead.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::core {

using TagsChangedHook = std::function<void(std::vector<std::string>)>;

// Hands `paths` to `hook` when both are there. The change is already made, so
// a hook that throws is logged under `source` and goes no further.
void announceChangedTags(const TagsChangedHook& hook, std::vector<std::string> paths, std::string_view source);

}  // namespace ostrel::core
