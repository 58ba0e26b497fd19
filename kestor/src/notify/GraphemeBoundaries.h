#pragma once
// Where a UTF-8 text may be cut without parting a letter from its marks, an emoji from its
// modifier or joined parts, or a flag's halves: its grapheme cluster boundaries, from ICU.

#include <cstddef>
#include <memory>
#include <string_view>

namespace ostrel::api {

class GraphemeBoundaries {
public:
    // `text` must outlive the object.
    explicit GraphemeBoundaries(std::string_view text);
    ~GraphemeBoundaries();
    GraphemeBoundaries(const GraphemeBoundaries&) = delete;
    GraphemeBoundaries& operator=(const GraphemeBoundaries&) = delete;

    // The byte offset of the first boundary after `pos`; the text's size at its end. Without
    // ICU's rules (they failed to load) each character is one.
    std::size_t after(std::size_t pos);

private:
    struct Iterator;
    std::string_view text_;
    std::unique_ptr<Iterator> iterator_;
};

}  // namespace ostrel::api
