/*
 * Walks forward from a known boundary, decoding one character at a time and stopping at the first
 * that does not join its predecessor. Some rules need just the two neighbouring classes; the flag,
 * emoji and conjunct rules also use running state built up since pos. That state starts afresh on
 * each call, which is why pos must itself be a boundary.
 */
#include "platform/GraphemeBreak.h"

#include "platform/GraphemeTable.h"

namespace ostrel::platform {

namespace {

using G = GraphemeClass;

struct Character {
    std::size_t bytes = 1;
    GraphemeClass cls = G::Other;
};

Character characterAt(std::string_view text, std::size_t pos) {
    const auto b = static_cast<unsigned char>(text[pos]);
    const std::size_t n = b >= 0xF8 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (b < 0x80) return {1, b == '\r' ? G::CR : b == '\n' ? G::LF : b < 0x20 || b == 0x7F ? G::Control : G::Other};
    // The default Character is one byte of class Other, so malformed or truncated input still
    // moves the walk forward.
    if (n == 1 || pos + n > text.size()) return {};
    // Keeps the payload bits of the lead byte. For E2 82 AC, n is 3 and the mask 0x0F, giving 0x2,
    // then 0x82, then 0x20AC.
    char32_t c = b & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) return {};
        c = (c << 6) | (next & 0x3F);
    }
    return {n, c <= 0x10FFFF ? graphemeClassOf(c) : G::Other};
}

// Linker has a class of its own for the conjunct rule, so code that means Extend must ask here
// instead of comparing with G::Extend.
bool isExtend(G c) { return c == G::Extend || c == G::Linker; }
bool isControl(G c) { return c == G::Control || c == G::CR || c == G::LF; }

}  // namespace

std::size_t nextGraphemeBoundary(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return text.size();
    Character prev = characterAt(text, pos);
    std::size_t at = pos + prev.bytes;
    // What the cluster so far holds, for the rules that look further back than one character.
    std::size_t regional = prev.cls == G::RegionalIndicator ? 1 : 0;
    int pictographic = prev.cls == G::ExtPict ? 1 : 0;  // 1: ExtPict Extend*; 2: then a ZWJ
    int conjunct = prev.cls == G::Consonant ? 1 : 0;    // 1: Consonant; 2: then a Linker
    while (at < text.size()) {
        const Character next = characterAt(text, at);
        const G p = prev.cls;
        const G n = next.cls;
        bool joined = false;
        // The order matters: CR LF must be joined before the control rule parts it, and the
        // control rule must come before the one that attaches marks to whatever precedes them.
        if (p == G::CR && n == G::LF) joined = true;
        else if (isControl(p) || isControl(n)) joined = false;
        else if (p == G::L && (n == G::L || n == G::V || n == G::LV || n == G::LVT)) joined = true;
        else if ((p == G::LV || p == G::V) && (n == G::V || n == G::T)) joined = true;
        else if ((p == G::LVT || p == G::T) && n == G::T) joined = true;
        else if (isExtend(n) || n == G::ZWJ || n == G::SpacingMark || p == G::Prepend) joined = true;
        else if (conjunct == 2 && n == G::Consonant) joined = true;
        else if (pictographic == 2 && n == G::ExtPict) joined = true;
        else if (p == G::RegionalIndicator && n == G::RegionalIndicator) joined = regional % 2 == 1;
        if (!joined) return at;

        // Flags pair from the cluster's start: the second indicator sees a count of 1 and joins,
        // the third sees 2 and begins a new cluster.
        regional = n == G::RegionalIndicator ? regional + 1 : 0;
        if (n == G::ExtPict) pictographic = 1;
        else if (pictographic == 1 && n == G::ZWJ) pictographic = 2;
        else if (!(pictographic == 1 && isExtend(n))) pictographic = 0;
        // Marks and ZWJ keep the state, so Consonant, Linker, ZWJ, Consonant stays whole; without
        // a Linker it stays at 1 and the next Consonant breaks.
        if (n == G::Consonant) conjunct = 1;
        else if (conjunct >= 1 && n == G::Linker) conjunct = 2;
        else if (!(conjunct >= 1 && (isExtend(n) || n == G::ZWJ))) conjunct = 0;
        prev = next;
        at += next.bytes;
    }
    return text.size();
}

}  // namespace ostrel::platform
