#pragma once
// The grapheme cluster break class of each code point (UAX #29), with the two classes of the
// conjunct rule.

namespace ostrel::platform {

enum class GraphemeClass : unsigned char {
    Other,
    CR,
    LF,
    Control,
    Extend,
    ZWJ,
    RegionalIndicator,
    Prepend,
    SpacingMark,
    L,
    V,
    T,
    LV,
    LVT,
    ExtPict,
    Consonant,  // of a script whose conjuncts hold together
    Linker,     // the virama that joins them; an Extend as well
};

GraphemeClass graphemeClassOf(char32_t c);

}  // namespace ostrel::platform
