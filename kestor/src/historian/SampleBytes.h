#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "historian/HistoryRecords.h"

namespace ostrel::historian {

// How many samples, from the first, fit in maxBytes: a text value counts its length, any other value
// 8 bytes, and each sample 16 more for its time and quality.
inline std::size_t samplesWithinBytes(const std::vector<HistorySample>& samples, std::uint64_t maxBytes) {
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto* text = std::get_if<std::string>(&samples[i].value);
        bytes += (text ? text->size() : 8) + 16;
        if (bytes > maxBytes) return i;
    }
    return samples.size();
}

}  // namespace ostrel::historian
