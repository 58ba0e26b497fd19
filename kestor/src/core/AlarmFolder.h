#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::core {

// Which alarms a folder summary covers.
struct AlarmFolder {
    bool allProviders = true;
    std::string provider;  // upper case; empty when allProviders
    std::string folder;    // without trailing "/"; empty for a root
    friend bool operator==(const AlarmFolder&, const AlarmFolder&) = default;
};

// Counts per priority, diagnostic (0) to critical (4).
struct AlarmFolderSummary {
    std::array<std::int32_t, 5> active{};
    std::array<std::int32_t, 5> activeUnacked{};
    std::array<std::int32_t, 5> clearedUnacked{};
    friend bool operator==(const AlarmFolderSummary&, const AlarmFolderSummary&) = default;
};

// The text after "[@ALARMS]": trimmed; "" is everything, "[P]f" a folder of
// one provider, "f" a folder in every provider. Nothing when malformed.
std::optional<AlarmFolder> parseAlarmFolder(std::string_view text);

// "folder" for all providers, else "[PROVIDER]folder".
std::string alarmFolderKey(const AlarmFolder& folder);

// Every folder key that contains the tag "[P]a/b/t", provider root and system
// root first, the tag's own keys last; nothing for a path without "[P]".
std::vector<std::string> alarmFolderKeysForTag(std::string_view fullPath);

// Whether the tag "[P]path" lies in the folder.
bool alarmFolderContains(const AlarmFolder& folder, std::string_view fullPath);

}  // namespace ostrel::core
