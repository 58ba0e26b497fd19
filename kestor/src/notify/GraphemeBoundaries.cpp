#include "notify/GraphemeBoundaries.h"

#include <algorithm>

#include <unicode/ubrk.h>
#include <unicode/utext.h>

namespace ostrel::api {

struct GraphemeBoundaries::Iterator {
    UText* text = nullptr;
    UBreakIterator* breaks = nullptr;
    ~Iterator() {
        if (breaks) ubrk_close(breaks);
        if (text) utext_close(text);
    }
};

GraphemeBoundaries::GraphemeBoundaries(std::string_view text) : text_(text) {
    // ICU counts offsets in int32_t; a text past that is cut between characters.
    if (text.size() > 0x7FFFFFFF) return;
    auto it = std::make_unique<Iterator>();
    UErrorCode status = U_ZERO_ERROR;
    it->text = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    it->breaks = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    if (U_SUCCESS(status)) ubrk_setUText(it->breaks, it->text, &status);
    if (U_SUCCESS(status)) iterator_ = std::move(it);
}

GraphemeBoundaries::~GraphemeBoundaries() = default;

std::size_t GraphemeBoundaries::after(std::size_t pos) {
    if (pos >= text_.size()) return text_.size();
    if (iterator_) {
        // Indexes are the UTF-8 text's byte offsets.
        const int32_t next = ubrk_following(iterator_->breaks, static_cast<int32_t>(pos));
        if (next != UBRK_DONE && static_cast<std::size_t>(next) > pos) return std::min<std::size_t>(next, text_.size());
        return text_.size();
    }
    std::size_t at = pos + 1;  // one character: its lead byte and up to three continuation bytes
    while (at < text_.size() && at - pos < 4 && (static_cast<unsigned char>(text_[at]) & 0xC0) == 0x80) ++at;
    return at;
}

}  // namespace ostrel::api
