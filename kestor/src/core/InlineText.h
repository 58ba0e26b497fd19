#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace ostrel::core {

// An immutable text kept inside its owner when it has at most N bytes, so reading it touches the
// owner's own cache lines only; a longer text lives on the heap. Its bytes are aligned as a
// pointer wherever the owner puts it: the leak checker follows only aligned words, and the heap
// text would otherwise be reported lost while its owner lives.
template <std::size_t N>
class InlineText {
    static_assert(N >= sizeof(char*));

public:
    explicit InlineText(std::string_view text) : InlineText(std::string_view(), text) {}
    // The text `start` followed by `rest`.
    InlineText(std::string_view start, std::string_view rest) {
        if (rest.size() > std::numeric_limits<std::uint32_t>::max() - start.size()) throw std::length_error("text too long");
        size_ = static_cast<std::uint32_t>(start.size() + rest.size());
        char* to = bytes_;
        if (size_ > N) {
            char* heap = new char[size_];
            std::memcpy(bytes_, &heap, sizeof heap);
            to = heap;
        }
        if (!start.empty()) std::memcpy(to, start.data(), start.size());
        if (!rest.empty()) std::memcpy(to + start.size(), rest.data(), rest.size());
    }
    ~InlineText() {
        if (size_ > N) delete[] heapText();
    }
    InlineText(const InlineText&) = delete;
    InlineText& operator=(const InlineText&) = delete;

    std::string_view view() const noexcept { return {size_ > N ? heapText() : bytes_, size_}; }
    // Where a text of at most kInline bytes lies, known without reading it.
    static constexpr std::size_t kInline = N;
    const char* inlineBytes() const noexcept { return bytes_; }

private:
    char* heapText() const noexcept {
        char* heap;
        std::memcpy(&heap, bytes_, sizeof heap);
        return heap;
    }

    std::uint32_t size_;
    alignas(char*) char bytes_[N];  // the text, or the heap pointer to it
};

}  // namespace ostrel::core
