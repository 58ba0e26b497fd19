#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel::historian {

// The bytes a read's rows hold, counted as a caller keeping each row by column name counts them:
// every name's length and its value's (a text its bytes, any other value 8). Of a repeated name
// only the last column counts, the one such a row keeps, unless the caller keeps every column.
class RowByteBudget {
public:
    enum class Columns { ByName, Every };
    // maxBytes 0: no bound.
    RowByteBudget(std::uint64_t maxBytes, std::vector<std::string> labels, Columns kept = Columns::ByName)
        : maxBytes_(maxBytes), labels_(std::move(labels)), counted_(labels_.size(), kept == Columns::Every) {
        if (kept == Columns::Every) return;
        std::unordered_set<std::string_view> seen;
        for (std::size_t c = labels_.size(); c-- > 0;) counted_[c] = seen.insert(labels_[c]).second;
    }

    static std::uint64_t valueBytes(const nlohmann::json& value) {
        return value.is_string() ? value.get_ref<const std::string&>().size() : 8;
    }

    // Counts one row, valueBytes(c) giving its column c's value bytes; false, counting nothing, when
    // the row would take the read past the bound: the read ends before it.
    template <class ValueBytes>
    bool take(ValueBytes&& valueBytes) {
        if (maxBytes_ == 0) return true;
        std::uint64_t row = 0;
        for (std::size_t c = 0; c < labels_.size(); ++c)
            if (counted_[c]) row += labels_[c].size() + valueBytes(c);
        if (row > maxBytes_ - bytes_) {
            reached_ = true;
            return false;
        }
        bytes_ += row;
        return true;
    }
    // A row was left out: the read ended at the bound.
    bool reached() const { return reached_; }

private:
    std::uint64_t maxBytes_;
    std::vector<std::string> labels_;
    std::vector<bool> counted_;
    std::uint64_t bytes_ = 0;
    bool reached_ = false;
};

}  // namespace ostrel::historian
