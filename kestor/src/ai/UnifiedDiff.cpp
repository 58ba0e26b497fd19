/*
 * Turns two texts into lists of lines, strips the lines they share at both ends, and compares the
 * middle with a longest-common-subsequence table. The result is one sequence of keep, delete and
 * insert steps, which a second pass groups into hunks. The line views point into the caller's
 * texts, which must outlive them.
 */
#include "ai/UnifiedDiff.h"

#include <algorithm>
#include <cstdint>

namespace ostrel::ai {

namespace {

// For '+', oldIndex is the old line the insertion comes before; for '-', newIndex is the matching
// position in the new text. The hunk headers need both.
struct DiffOp {
    char kind;  // ' ', '-', '+'
    std::size_t oldIndex;
    std::size_t newIndex;
};

// Largest middle part, old lines times new lines, that gets a table of four-byte cells: 2000 by
// 2000 just fits, at about 16 MB.
constexpr std::size_t kMaxDiffTable = 4'000'000;

}  // namespace

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

std::string unifiedDiff(std::string_view oldText, std::string_view newText, const std::string& path) {
    if (oldText == newText) return {};
    const auto a = splitLines(oldText);
    const auto b = splitLines(newText);
    const std::size_t na = a.size(), nb = b.size();
    std::size_t p = 0;
    while (p < std::min(na, nb) && a[p] == b[p]) ++p;
    // Bounded by what the prefix left, so no line is counted twice: for "x" against "x", "x" the
    // prefix takes one line and the suffix none.
    std::size_t s = 0;
    while (s < std::min(na - p, nb - p) && a[na - 1 - s] == b[nb - 1 - s]) ++s;
    const std::size_t n = na - p - s, m = nb - p - s;

    std::vector<DiffOp> ops;
    ops.reserve(na + nb);
    for (std::size_t i = 0; i < p; ++i) ops.push_back({' ', i, i});
    if (n >= 1 && m >= 1 && n * m <= kMaxDiffTable) {
        const std::size_t w = m + 1;
        std::vector<std::uint32_t> L((n + 1) * w, 0);
        // L[i * w + j] is the most lines the rests from i and j can share. Filling from the end
        // means the cells it reads are ready; the extra zero row and column stop it.
        for (std::size_t i = n; i-- > 0;)
            for (std::size_t j = m; j-- > 0;)
                L[i * w + j] = a[p + i] == b[p + j] ? L[(i + 1) * w + j + 1] + 1
                                                    : std::max(L[(i + 1) * w + j], L[i * w + j + 1]);
        std::size_t i = 0, j = 0;
        while (i < n) {
            if (j == m) {
                for (; i < n; ++i) ops.push_back({'-', p + i, p + m});
                break;
            }
            if (a[p + i] == b[p + j]) {
                ops.push_back({' ', p + i, p + j});
                ++i;
                ++j;
            } else if (L[(i + 1) * w + j] >= L[i * w + j + 1]) {
                ops.push_back({'-', p + i, p + j});
                ++i;
            } else {
                ops.push_back({'+', p + i, p + j});
                ++j;
            }
        }
        for (; j < m; ++j) ops.push_back({'+', p + n, p + j});
    } else {
        for (std::size_t i = 0; i < n; ++i) ops.push_back({'-', p + i, p});
        for (std::size_t j = 0; j < m; ++j) ops.push_back({'+', p + n, p + j});
    }
    for (std::size_t k = 0; k < s; ++k) ops.push_back({' ', na - s + k, nb - s + k});

    std::string out = "--- a/" + path + "\n+++ b/" + path + "\n";
    std::size_t e = 0;
    while (e < ops.size()) {
        while (e < ops.size() && ops[e].kind == ' ') ++e;
        if (e >= ops.size()) break;
        const std::size_t c = e;
        std::size_t r = c;
        for (std::size_t k = c; k < ops.size(); ++k) {
            // Up to six unchanged lines between two changes stay in one hunk; a seventh ends it,
            // so the context of neighbouring hunks never overlaps.
            if (ops[k].kind != ' ') r = k;
            else if (k - r > 6) break;
        }
        const std::size_t first = c < 3 ? 0 : c - 3;
        const std::size_t last = std::min(r + 3, ops.size() - 1);
        std::size_t oldCount = 0, newCount = 0;
        for (std::size_t k = first; k <= last; ++k) {
            if (ops[k].kind != '+') ++oldCount;
            if (ops[k].kind != '-') ++newCount;
        }
        // Lines count from one, but an empty side names the line before it: filling an empty file
        // with two lines gives -0,0 +1,2.
        const std::size_t oldStart = ops[first].oldIndex + (oldCount ? 1 : 0);
        const std::size_t newStart = ops[first].newIndex + (newCount ? 1 : 0);
        out += "@@ -" + std::to_string(oldStart) + "," + std::to_string(oldCount) + " +" + std::to_string(newStart) +
               "," + std::to_string(newCount) + " @@\n";
        for (std::size_t k = first; k <= last; ++k) {
            out.push_back(ops[k].kind);
            out.append(ops[k].kind == '+' ? b[ops[k].newIndex] : a[ops[k].oldIndex]);
            out.push_back('\n');
        }
        e = last + 1;
    }
    return out;
}

}  // namespace ostrel::ai
