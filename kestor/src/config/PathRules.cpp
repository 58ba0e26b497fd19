/*
 * Turns names typed by users into file names that can be written on different systems, and keeps
 * paths inside a given root. Encoding escapes troublesome bytes as '%' and two hex digits;
 * validation decodes a stored path, encodes it again and demands the same text, so a name has one
 * spelling on disk. Case folding finds paths that would fall together where the filesystem ignores
 * case. The root check first compares the text of the paths and then repeats the comparison with
 * links resolved. Refusals come back as error texts or as false.
 */
#include "config/PathRules.h"

#include <cstdint>
#include <map>
#include <optional>

namespace ostrel::config {

namespace fs = std::filesystem;

namespace {

// Counted in bytes of the encoded form, extension included, so an escaped byte costs three.
constexpr std::size_t kSegmentLimit = 255;
// Applies to the whole relative path, with its '/' separators and the extension.
constexpr std::size_t kPathLimit = 200;

// '%' has to be here, or a name that contains "%41" would decode to another name. '/' matters only
// when a segment is encoded directly, since encodeFileName splits on it beforehand.
bool alwaysEscaped(unsigned char b) {
    if (b <= 0x1F || b == 0x7F) return true;
    switch (b) {
        case '"': case '%': case '*': case '/': case ':': case '<': case '>':
        case '?': case '\\': case '|': case '~':
            return true;
        default:
            return false;
    }
}

// Decodes one well-formed UTF-8 sequence at `i`; its length and code point.
std::optional<std::pair<std::size_t, char32_t>> decodeUtf8(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len;
    char32_t cp;
    if (b0 < 0x80) return std::pair<std::size_t, char32_t>{1, b0};
    if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; }
    else return std::nullopt;
    // Tested before the following bytes are read, so a sequence cut off at the end of the text is
    // refused instead of read past.
    if (i + len > s.size()) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Indexed by length: the smallest code point that needs that many bytes. It rejects overlong
    // forms: C0 AF decodes to 0x2F, which is below 0x80 and would be a second spelling of '/'.
    // Surrogates and values past 0x10FFFF are refused as well.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return std::nullopt;
    return std::pair{len, cp};
}

bool isValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto d = decodeUtf8(s, i);
        if (!d) return false;
        i += d->first;
    }
    return true;
}

// Does not check `cp`; its values come from decodeUtf8 by way of the folding, so they are valid.
// U+00E9 becomes C3 A9.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Covers ASCII, the accented Latin letters up to U+017F, and basic Greek and Cyrillic; other
// characters stay as they are, so names that differ only in the case of those are not seen as
// equal. One code point maps to one, with no expansion.
char32_t foldCodePoint(char32_t c) {
    if (c >= 0x41 && c <= 0x5A) return c + 0x20;
    // U+00D7 is the multiplication sign in the middle of the capitals and has no lower case.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    if (c == 0x130) return 0x69;
    // Letters without a partner in this block. U+0138 is even, so the rule below would otherwise
    // turn it into U+0139, a different letter.
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    if (c == 0x178) return 0xFF;
    // In these two ranges the capitals are odd (U+0139 goes to U+013A); in the rest of the block
    // they are even (U+0100 goes to U+0101). The order of the two lines matters, as the second
    // range includes the first.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? c + 1 : c;
    if (c >= 0x100 && c <= 0x17F) return (c % 2 == 0) ? c + 1 : c;
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    return c;
}

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Lower-case digits are refused on purpose of form: the encoder writes capitals, so "%3a" could
// never match its own encoding.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path without a trailing empty element, so "a/b/" and "a/b" compare equal.
fs::path withoutTrailingSeparator(fs::path p) {
    // A root such as "/" also has an empty file name, but it must stay, as nothing would be left
    // to compare.
    if (!p.empty() && p.filename().empty() && p != p.root_path()) p = p.parent_path();
    return p;
}

// Looks at the text itself because on POSIX systems std::filesystem takes "C:x" or a leading
// backslash for an ordinary name.
bool looksLikeDriveOrUnc(std::string_view rel) {
    if (rel.size() >= 2 && rel[1] == ':' &&
        ((rel[0] >= 'A' && rel[0] <= 'Z') || (rel[0] >= 'a' && rel[0] <= 'z')))
        return true;
    return !rel.empty() && rel[0] == '\\';
}

}  // namespace

std::string singleQuoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Keeps empty parts, so "a//b" gives "a", "" and "b", and an empty text gives one empty part.
// encodeFileName relies on this to refuse doubled or outer slashes.
std::vector<std::string> splitNameSegments(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = text.find('/', start);
        if (slash == std::string_view::npos) {
            out.emplace_back(text.substr(start));
            return out;
        }
        out.emplace_back(text.substr(start, slash - start));
        start = slash + 1;
    }
}

// Judges only the part before the first dot, without trailing spaces, in any ASCII case: "con
// .txt" is reserved like "CON", while "CONSOLE" is not.
bool isReservedDeviceName(std::string_view segment) {
    std::string_view stem = segment.substr(0, segment.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    std::string up;
    for (char c : stem) up.push_back(upperAscii(c));
    for (const char* name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (up == name) return true;
    if (up.size() < 4) return false;
    if (up.compare(0, 3, "COM") != 0 && up.compare(0, 3, "LPT") != 0) return false;
    const std::string_view rest = std::string_view(up).substr(3);
    if (rest.size() == 1) return rest[0] >= '0' && rest[0] <= '9';
    // Windows also reserves COM and LPT followed by a superscript 1, 2 or 3; these are their
    // two-byte UTF-8 forms.
    return rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3";
}

// "a:b" becomes "a%3Ab", "v1." becomes "v1%2E" and "CON" becomes "%43ON". Spaces and dots inside
// the segment stay readable.
std::expected<std::string, std::string> encodeNameSegment(std::string_view segment, std::string_view extension) {
    if (segment.empty()) return std::unexpected("empty name segment");
    if (!isValidUtf8(segment)) return std::unexpected("name segment is not valid UTF-8");
    // Judged without the extension, which would not help: "CON.json" is still reserved.
    const bool reserved = isReservedDeviceName(segment);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        const auto b = static_cast<unsigned char>(segment[i]);
        // Escaping the first byte is enough to break a reserved name. A leading dot is escaped
        // too, so "." and ".." can never come out as path elements.
        const bool first = i == 0;
        const bool last = i + 1 == segment.size();
        const bool escape =
            alwaysEscaped(b) || (first && (b == '.' || reserved)) || (last && (b == '.' || b == ' '));
        if (escape) {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0x0F]);
        } else {
            out.push_back(static_cast<char>(b));
        }
    }
    // Added before the length test, because the limit holds for the finished file name. It is not
    // escaped, so it must already be fit for a file name.
    out += extension;
    if (out.size() > kSegmentLimit)
        return std::unexpected("name segment " + singleQuoted(segment) + " is " + std::to_string(out.size()) +
                               " bytes on disk; the limit is 255");
    return out;
}

std::expected<std::string, std::string> encodeFileName(std::string_view name, bool allowFolders,
                                                       std::string_view extension) {
    if (name.empty()) return std::unexpected("empty name");
    const auto segments = splitNameSegments(name);
    if (!allowFolders && segments.size() > 1)
        return std::unexpected("name " + singleQuoted(name) + " may not contain '/'");
    std::string out;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (segments[i].empty())
            return std::unexpected("name " + singleQuoted(name) +
                                   " has an empty folder segment (leading, trailing or doubled '/')");
        auto encoded = encodeNameSegment(segments[i], i + 1 == segments.size() ? extension : std::string_view{});
        if (!encoded) return std::unexpected("name " + singleQuoted(name) + ": " + encoded.error());
        if (i > 0) out.push_back('/');
        out += *encoded;
    }
    if (out.size() > kPathLimit)
        return std::unexpected("name " + singleQuoted(name) + " is " + std::to_string(out.size()) +
                               " bytes on disk; the limit is 200");
    return out;
}

// Returns the decoded name, without the extension. Decoding accepts more than the encoder would
// write; the comparison at the end turns those spellings away.
std::expected<std::string, std::string> validateStoredPath(std::string_view storedPath, bool allowFolders,
                                                           std::string_view extension) {
    const std::string quoted = singleQuoted(storedPath);
    // Also guarantees that the subtraction of the two sizes below cannot wrap.
    if (!storedPath.ends_with(extension))
        return std::unexpected("path " + quoted + " does not end in " + singleQuoted(extension));
    if (storedPath.find('\\') != std::string_view::npos)
        return std::unexpected("path " + quoted + " uses '\\' separators");
    const std::string_view body = storedPath.substr(0, storedPath.size() - extension.size());
    std::string name;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '%') {
            name.push_back(body[i]);
            continue;
        }
        // Both digits must lie inside the body: in "a%4" the '%' is at 1, and 1 + 2 reaches the
        // size of 3.
        if (i + 2 >= body.size())
            return std::unexpected("path " + quoted + " has a truncated escape");
        const int hi = hexValue(body[i + 1]);
        const int lo = hexValue(body[i + 2]);
        if (hi < 0 || lo < 0) return std::unexpected("path " + quoted + " has a malformed escape");
        const char decoded = static_cast<char>(hi * 16 + lo);
        // After decoding it could not be told from a folder separator, so it is named here as its
        // own error.
        if (decoded == '/') return std::unexpected("path " + quoted + " escapes a '/'");
        name.push_back(decoded);
        // Skips the two digits; the loop's own step skips the '%'.
        i += 2;
    }
    auto encoded = encodeFileName(name, allowFolders, extension);
    if (!encoded) return std::unexpected(encoded.error());
    // "%41.json" decodes to "A", whose encoding is "A.json", so it is refused. Without this test,
    // two files could stand for one name.
    if (*encoded != storedPath)
        return std::unexpected("path " + quoted + " is not in canonical form (expected " + singleQuoted(*encoded) +
                               ")");
    return name;
}

// The result is a key for comparison, not a name to write. It never fails: a byte that is not
// valid UTF-8 is copied as it is and reading resumes at the next one.
std::string foldNameCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto d = decodeUtf8(text, i);
        if (!d) {
            out.push_back(text[i]);
            ++i;
            continue;
        }
        appendUtf8(out, foldCodePoint(d->second));
        i += d->first;
    }
    return out;
}

// Every path claims each of its folders and itself under the folded spelling, and the first to
// claim keeps it. After "A/x.json", the path "a/y.json" meets the claim on "a" with another
// spelling and is reported together with "A/x.json".
std::vector<CaseCollision> checkCaseCollisions(const std::vector<std::string>& paths) {
    struct Claim {
        bool folder;
        std::string prefix;
        std::string inputPath;
    };
    std::map<std::string, Claim> claims;
    std::vector<CaseCollision> found;
    for (const auto& path : paths) {
        const auto segments = splitNameSegments(path);
        std::string prefix;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            if (i > 0) prefix.push_back('/');
            prefix += segments[i];
            // Every part but the last is a folder, so "a" and "a/b" in one list clash as a file
            // and a folder.
            const bool folder = i + 1 < segments.size();
            const std::string key = foldNameCase(prefix);
            auto it = claims.find(key);
            if (it == claims.end()) {
                claims.emplace(key, Claim{folder, prefix, path});
                continue;
            }
            const Claim& c = it->second;
            std::string message;
            if (c.folder && folder) {
                // Two files in one folder share its claim; that is the normal case.
                if (c.prefix == prefix) continue;
                message = "folder " + singleQuoted(prefix) + " and folder " + singleQuoted(c.prefix) +
                          " are one folder on a case-insensitive filesystem";
            } else if (c.folder != folder) {
                message = singleQuoted(prefix) + " would be both a file and a folder";
            } else if (c.prefix == prefix) {
                message = "the same file is listed twice";
            } else {
                message = "files " + singleQuoted(c.prefix) + " and " + singleQuoted(prefix) +
                          " are one file on a case-insensitive filesystem";
            }
            found.push_back({c.inputPath, path, std::move(message)});
            // One report per path is enough; its deeper parts are neither checked nor claimed.
            break;
        }
    }
    return found;
}

// Compares whole elements, so "/data" is a prefix of "/data/x" but not of "/data2". Equal paths
// also give true; resolveInsideRoot excludes that case itself.
bool pathStartsWith(const fs::path& prefix, const fs::path& path) {
    auto p = prefix.begin();
    auto q = path.begin();
    for (; p != prefix.end(); ++p, ++q) {
        if (q == path.end()) {
            // Only a trailing separator of the prefix may be left over.
            return p->empty() && std::next(p) == prefix.end();
        }
        if (*p != *q) return p->empty() && std::next(p) == prefix.end();
    }
    return true;
}

// The returned path is built on `root` as given, so a relative root gives a relative result; the
// absolute forms serve only the checks. The target need not exist yet.
std::expected<fs::path, std::string> resolveInsideRoot(const fs::path& root, std::string_view relativePath) {
    if (relativePath.empty()) return std::unexpected("empty relative path");
    if (root.empty()) return std::unexpected("empty root");
    const std::string quoted = singleQuoted(relativePath);
    const fs::path rel(relativePath);
    if (rel.has_root_name() || rel.has_root_directory() || looksLikeDriveOrUnc(relativePath))
        return std::unexpected("path " + quoted + " is not relative");
    // Refused wherever it stands, so even "a/../b", which would stay inside, is turned away.
    for (const auto& element : rel)
        if (element == "..") return std::unexpected("path " + quoted + " climbs out with '..'");

    // Compared in absolute form so a root of "." still starts its children.
    std::error_code ec;
    const fs::path absRoot = fs::absolute(root, ec);
    if (ec) return std::unexpected("cannot resolve root: " + ec.message());
    const fs::path normRoot = withoutTrailingSeparator(absRoot.lexically_normal());
    const fs::path normJoined = withoutTrailingSeparator((absRoot / rel).lexically_normal());
    // The root itself is no valid target: a relative path of "." normalises to the root and is
    // refused here.
    if (!pathStartsWith(normRoot, normJoined) || normRoot == normJoined)
        return std::unexpected("path " + quoted + " escapes its root");
    const fs::path joined = withoutTrailingSeparator((root / rel).lexically_normal());

    // weakly_canonical follows links in the part of the path that exists and keeps the rest as
    // text. The root is resolved too, since a root that is itself reached through a link would
    // otherwise never match its children.
    const fs::path realRoot = withoutTrailingSeparator(fs::weakly_canonical(fs::absolute(root), ec));
    if (ec) return std::unexpected("cannot resolve root: " + ec.message());
    const fs::path realPath = withoutTrailingSeparator(fs::weakly_canonical(normJoined, ec));
    if (ec) return std::unexpected("cannot resolve path " + quoted + ": " + ec.message());
    if (pathStartsWith(realRoot, realPath) && realRoot != realPath) return joined;
    return std::unexpected("path " + quoted + " resolves outside its root through a link");
}

// Unlike resolveInsideRoot, it takes a finished path, which may contain "..", and judges only
// where it ends up after links are resolved. Any filesystem error reported through `ec` counts as
// a no.
bool isSafeRelativePath(const fs::path& root, const fs::path& candidate) {
    std::error_code ec;
    const fs::path realRoot = fs::weakly_canonical(fs::absolute(root), ec);
    if (ec) return false;
    const fs::path realCandidate = fs::weakly_canonical(fs::absolute(candidate), ec);
    if (ec) return false;
    const fs::path rel = realCandidate.lexically_relative(realRoot);
    // Empty means that no relative path leads from the root to the candidate, as with different
    // drives; "." means the candidate is the root itself.
    if (rel.empty() || rel == ".") return false;
    // Looking at the first element is enough, because a relative path between two resolved paths
    // has its ".." parts in front. A file named "..x" is another element and passes.
    return *rel.begin() != "..";
}

}  // namespace ostrel::config
