/*
 * Checks the bar and space widths that encodeCode128 returns, first against written-out patterns
 * and sums, then by having zbarimg read them back. For the second check the widths become one row
 * of pixels, which grayPng repeats into an image built from checksummed chunks. That check needs
 * the zbarimg program and is skipped without it.
 */
#include <unistd.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "barcode/Code128.h"
#include "support/Process.h"

namespace ostrel::barcode {
namespace {

// Joins symbols of six widths each. The stop pattern has seven, 2 3 3 1 1 1 2, so its closing bar
// is appended as the last value.
std::vector<std::int32_t> flat(std::initializer_list<std::array<std::int32_t, 6>> symbols, std::int32_t last = 2) {
    std::vector<std::int32_t> out;
    for (const auto& s : symbols) out.insert(out.end(), s.begin(), s.end());
    out.push_back(last);
    return out;
}

TEST(Code128, EncodesCodeSetBWithItsCheckCharacter) {
    // The fifth row is the check character: 104 for the start, then 1 x 65, 2 x 66 and 3 x 67 make
    // 502, and 502 mod 103 is 90, drawn as 2 1 4 1 2 1.
    EXPECT_EQ(encodeCode128("abc"), flat({{2, 1, 1, 2, 1, 4},
                                          {1, 2, 1, 1, 2, 4},
                                          {1, 2, 1, 4, 2, 1},
                                          {1, 4, 1, 1, 2, 2},
                                          {2, 1, 4, 1, 2, 1},
                                          {2, 3, 3, 1, 1, 1}}));
    // Empty text is still a valid symbol: the start alone gives 104 mod 103 = 1, drawn as 2 2 2 1
    // 2 2.
    EXPECT_EQ(encodeCode128(""), flat({{2, 1, 1, 2, 1, 4}, {2, 2, 2, 1, 2, 2}, {2, 3, 3, 1, 1, 1}}));
    // "A": values 104, 33, then the check 34 (1 3 1 1 2 3).
    const auto a = encodeCode128("A");
    ASSERT_EQ(a.size(), 25u);
    EXPECT_EQ(std::vector<std::int32_t>(a.begin() + 12, a.begin() + 18), (std::vector<std::int32_t>{1, 3, 1, 1, 2, 3}));
    // Control characters, DEL and bytes past ASCII have no place in code set B. The refusal is an
    // empty vector, which empty text never gives.
    for (const std::string refused : std::vector<std::string>{"a\tb", "line\n", "\x7f", "caf\xC3\xA9"})
        EXPECT_TRUE(encodeCode128(refused).empty()) << refused;

    // A long text keeps the standard's check value: 10,000 tildes give 8 (1 3 2 2 1 2).
    const auto tildes = encodeCode128(std::string(10000, '~'));
    // The weighted sum here is 104 + 94 x 50,005,000 = 4,700,470,104, which is past 32 bits. A sum
    // that wrapped would give another check character.
    ASSERT_EQ(tildes.size(), 6u * 10003 + 1);
    // The last seven widths are the stop pattern, so the six before them are the check.
    EXPECT_EQ(std::vector<std::int32_t>(tildes.end() - 13, tildes.end() - 7),
              (std::vector<std::int32_t>{1, 3, 2, 2, 1, 2}));
    for (const std::string text : std::vector<std::string>{"", "abc", "Hello, World ~ 42"}) {
        const auto w = encodeCode128(text);
        // Start, check and stop add three symbols to the text, and the closing bar adds one width.
        EXPECT_EQ(w.size(), 6 * (text.size() + 3) + 1);
        // A symbol is 11 modules wide and the stop 13, so n characters take 11 x (n + 2) + 13 =
        // 11n + 35.
        EXPECT_EQ(std::accumulate(w.begin(), w.end(), 0), static_cast<int>(11 * text.size() + 35));
    }
}

// A grey-scale PNG without compression (stored deflate blocks), so the test needs no
// image library.
std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is applied only when that bit was set.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Most significant byte first, as PNG fields and the zlib checksum need it.
void putU32(std::string& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
}

// The length counts the data alone, while the checksum covers the type and the data.
void chunk(std::string& png, const char* type, const std::string& data) {
    putU32(png, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type) + data;
    png += typed;
    putU32(png, crc32(typed));
}

std::string grayPng(const std::vector<std::uint8_t>& row, std::uint32_t height) {
    std::string raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        // Each PNG row starts with a filter byte, and 0 means the pixels follow unchanged.
        raw += '\0';
        raw.append(row.begin(), row.end());
    }
    std::string z = "\x78\x01";
    // The Adler-32 sums run over the uncompressed bytes, filter bytes included, and close the zlib
    // stream.
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    // A stored block holds at most 65535 bytes, its length being 16 bits wide. The test for
    // position 0 writes one block even for no data. Only the last block carries the final flag,
    // and the length is followed by its complement, both low byte first.
    for (std::size_t pos = 0; pos < raw.size() || pos == 0; pos += 65535) {
        const auto len = std::min<std::size_t>(65535, raw.size() - pos);
        z += static_cast<char>(pos + len >= raw.size() ? 1 : 0);
        z += static_cast<char>(len & 0xFF);
        z += static_cast<char>(len >> 8);
        z += static_cast<char>(~len & 0xFF);
        z += static_cast<char>((~len >> 8) & 0xFF);
        z.append(raw, pos, len);
    }
    putU32(z, (b << 16) | a);
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    putU32(ihdr, static_cast<std::uint32_t>(row.size()));
    putU32(ihdr, height);
    // Eight bits per sample, grey-scale, then the default compression and filter and no
    // interlacing. The explicit length keeps the zero bytes, at which a plain C string would end.
    ihdr += std::string("\x08\x00\x00\x00\x00", 5);
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", "");
    return png;
}

TEST(Code128, AnIndependentReaderDecodesTheBars) {
    if (::access("/usr/bin/zbarimg", X_OK) != 0) GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
    std::string everyCharacter;
    for (char c = 0x20; c <= 0x7E; ++c) everyCharacter += c;
    // The 95 printable characters are split into two texts of 48 that share the one at index 47,
    // so together they leave none out.
    const std::vector<std::string> texts = {"abc", "A", "Ostrel-2026", "PUMP 7 / LINE 2", "~{|}` ' \"x\"",
                                            everyCharacter.substr(0, 48), everyCharacter.substr(47)};
    test::TempDir dir;
    for (const auto& text : texts) {
        const auto widths = encodeCode128(text);
        ASSERT_FALSE(widths.empty()) << text;
        constexpr int kModule = 3, kQuiet = 12;
        // White margins of 12 modules, 36 pixels, on both sides let the reader find the edges.
        // Widths alternate from a bar at index 0, so even indexes are black.
        std::vector<std::uint8_t> row(kModule * kQuiet, 255);
        for (std::size_t i = 0; i < widths.size(); ++i)
            row.insert(row.end(), static_cast<std::size_t>(widths[i] * kModule), (i % 2 == 0) ? 0 : 255);
        row.insert(row.end(), kModule * kQuiet, 255);
        const auto path = dir / "code.png";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before zbarimg opens it.
        std::ofstream(path, std::ios::binary) << grayPng(row, 80);
        // The order of the options matters: first every symbology is turned off, then Code 128
        // alone is turned on, so a match cannot come from another kind of code.
        const auto r = test::runProcess({"/usr/bin/zbarimg", "--quiet", "--raw", "-Sdisable", "-Scode128.enable",
                                         path});
        EXPECT_EQ(r.out, text + "\n") << r.err;
    }
}

}  // namespace
}  // namespace ostrel::barcode
