#pragma once
// Where a UTF-8 text may be cut without parting a letter from its combining marks, an emoji from
// its modifier or the parts joined to it, a flag's two halves or a Hangul syllable's jamo: the
// extended grapheme cluster boundaries of Unicode (UAX #29).

#include <cstddef>
#include <string_view>

namespace ostrel::platform {

// The byte offset of the first cluster boundary after `pos`, which must be one (0 is); the
// text's size at its end. A byte that does not start a well-formed UTF-8 sequence is a
// character of its own, and one that is no letter, mark or symbol.
std::size_t nextGraphemeBoundary(std::string_view text, std::size_t pos);

}  // namespace ostrel::platform
