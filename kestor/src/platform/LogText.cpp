/*
 * Copies text byte by byte without control bytes, and on reaching the limit trims any split UTF-8
 * character before marking the cut.
 */
#include "platform/LogText.h"

namespace ostrel::api {

namespace {

// Drops a last UTF-8 character that the cut left incomplete.
void dropPartialCharacter(std::string& out) {
    std::size_t start = out.size();
    while (start > 0 && (static_cast<unsigned char>(out[start - 1]) & 0xC0) == 0x80) --start;
    if (start == 0) return;
    const auto lead = static_cast<unsigned char>(out[start - 1]);
    const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // If a cut leaves E2 82 of a three-byte character, need is 3 but 2 bytes remain, so both go.
    if (out.size() - (start - 1) < need) out.resize(start - 1);
}

}  // namespace

std::string sanitizedForLog(std::string_view text, std::size_t maxBytes) {
    std::string out;
    out.reserve(text.size() < maxBytes ? text.size() : maxBytes);
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) continue;
        // Tested just before a byte is added, so text that fits exactly gets no mark. The mark
        // comes on top of maxBytes: up to 203 bytes by default.
        if (out.size() == maxBytes) {
            dropPartialCharacter(out);
            return out + "...";
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace ostrel::api
