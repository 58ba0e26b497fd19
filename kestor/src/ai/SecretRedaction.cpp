/*
 * Replaces credentials in text by a fixed marker and leaves everything else as it was. Runs of
 * token characters that are too long go first, then seven rules work in turn, each scanning the
 * whole output of the one before. Six of them hand a candidate finder and a matcher to one shared
 * scan loop; the URL rule has its own loop, because what it searches for sits in the middle of its
 * match. The scanners classify bytes through one table built at compile time and keep no state
 * between calls.
 */
#include "ai/SecretRedaction.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

namespace ostrel::ai {

namespace {

// Bit flags, so that one table byte can put a character in several classes: a letter gets
// 1+2+8+16+32 = 59, '=' gets 1+32 = 33 and a space gets 4+64 = 68.
enum : std::uint8_t {
    kToken = 1,       // [A-Za-z0-9+\-./=_~]
    kB64 = 2,         // [A-Za-z0-9_-]
    kSpace = 4,       // ASCII white space
    kWord = 8,        // [A-Za-z0-9_]
    kScheme = 16,     // [A-Za-z0-9+.-]
    kBearerTok = 32,  // [A-Za-z0-9._~+/=-]
    kAssignEnd = 64,  // white space & , ; " '
};

// Bytes from 0x80 up pass none of the tests and stay 0. Non-ASCII text therefore ends a token run,
// but does not end the value of an assignment, which runs on until a kAssignEnd byte.
constexpr std::array<std::uint8_t, 256> makeClasses() {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        std::uint8_t f = 0;
        if (alpha || digit || c == '+' || c == '-' || c == '.' || c == '/' || c == '=' || c == '_' || c == '~') f |= kToken;
        if (alpha || digit || c == '_' || c == '-') f |= kB64;
        if (c == ' ' || (c >= '\t' && c <= '\r')) f |= kSpace | kAssignEnd;
        if (alpha || digit || c == '_') f |= kWord;
        if (alpha || digit || c == '+' || c == '.' || c == '-') f |= kScheme;
        if (alpha || digit || c == '.' || c == '_' || c == '~' || c == '+' || c == '/' || c == '=' || c == '-')
            f |= kBearerTok;
        if (c == '&' || c == ',' || c == ';' || c == '"' || c == '\'') f |= kAssignEnd;
        t[static_cast<std::size_t>(c)] = f;
    }
    return t;
}

constexpr auto kClasses = makeClasses();

// The cast matters where char is signed: a byte of 0x80 or more would otherwise become a huge
// index outside the table.
inline bool is(char c, std::uint8_t flag) { return (kClasses[static_cast<unsigned char>(c)] & flag) != 0; }
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Case-insensitive (ASCII) match of a lower-case word at `at`.
bool matchesLower(std::string_view text, std::size_t at, std::string_view word) {
    // Needs at to be no greater than text.size(), or the unsigned subtraction wraps and the length
    // check passes.
    if (text.size() - at < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (lower(text[at + k]) != word[k]) return false;
    return true;
}

// Returns text.size() when the run reaches the end, so callers compare the result with the size
// before they read the byte there.
std::size_t skipWhile(std::string_view text, std::size_t at, std::uint8_t flag) {
    while (at < text.size() && is(text[at], flag)) ++at;
    return at;
}

// A match: replace [begin, end) by `replacement`.
struct Match {
    // applyRule hands the same object to every attempt, so a matcher that returns true must set
    // all three fields afresh. That is why the rules fill replacement with assign before they
    // append.
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string replacement;
};

// Applies a rule left to right: `tryAt(text, i, match)` answers whether a
// match starts at i; `nextCandidate(text, i)` is the first i' >= i where one
// may start (or npos). Matches do not overlap: the scan resumes after each.
template <typename Next, typename Try>
std::string applyRule(std::string_view text, Next&& nextCandidate, Try&& tryAt) {
    std::string out;
    // End of the input already dealt with. Text between copied and the next match is written only
    // once that match is found.
    std::size_t copied = 0;
    std::size_t i = 0;
    Match m;
    while (i < text.size()) {
        i = nextCandidate(text, i);
        if (i == std::string_view::npos || i >= text.size()) break;
        if (tryAt(text, i, m)) {
            if (out.empty()) out.reserve(text.size());
            // Relies on m.begin not lying before copied, since the difference is unsigned. The
            // matchers keep to this by setting begin to i, which never falls behind the last
            // match's end.
            out.append(text.substr(copied, m.begin - copied));
            out.append(m.replacement);
            copied = m.end;
            // A match must end after i, or the loop would stand still.
            i = m.end;
        } else {
            ++i;
        }
    }
    // A match always ends past position 0, so copied is still 0 only if nothing matched.
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

std::size_t findChar(std::string_view text, std::size_t from, char c) { return text.find(c, from); }

// 1: "name" : "value" where the member name holds a credential word ("dbPassword",
// "sshPrivateKey"), value replaced, quotes kept.
std::string ruleJsonMember(std::string_view text) {
    static constexpr std::string_view kNames[] = {
        "password",     "passwd",       "pwd",         "secret",       "clientsecret",  "client_secret",
        "token",        "accesstoken",  "access_token", "refreshtoken", "refresh_token", "authtoken",
        "auth_token",   "apikey",       "api_key",     "privatekey",   "private_key",   "passphrase"};
    // Bounds the work done for each quote, which keeps the rule linear even in text full of
    // quotes.
    constexpr std::size_t kMaxNameBytes = 64;
    return applyRule(
        text, [](std::string_view t, std::size_t i) { return findChar(t, i, '"'); },
        [](std::string_view t, std::size_t i, Match& m) {
            const std::size_t nameStart = i + 1;
            std::size_t close = nameStart;
            // Runs at most one byte past the cap so that the next check can tell the cases apart:
            // a name of 64 bytes is accepted, one of 65 is not.
            while (close < t.size() && t[close] != '"' && t[close] != '\\' && close - nameStart <= kMaxNameBytes)
                ++close;
            if (close >= t.size() || t[close] != '"' || close - nameStart > kMaxNameBytes) return false;
            std::size_t p = skipWhile(t, close + 1, kSpace);
            // The scan tries closing quotes as well as opening ones; the colon and the quote
            // required after the name weed out most wrong starts.
            if (p >= t.size() || t[p] != ':') return false;
            p = skipWhile(t, p + 1, kSpace);
            if (p >= t.size() || t[p] != '"') return false;
            bool known = false;
            for (std::size_t at = nameStart; at < close && !known; ++at) {
                const char c = lower(t[at]);
                // Cheap filter ahead of the name list. It must hold the first letter of every
                // entry in kNames; a new name with another first letter would never be found
                // without a change here.
                if (c != 'p' && c != 's' && c != 'c' && c != 't' && c != 'a' && c != 'r') continue;
                for (auto n : kNames)
                    if (n[0] == c && at + n.size() <= close && matchesLower(t, at, n)) {
                        known = true;
                        break;
                    }
            }
            if (!known) return false;
            const std::size_t valueStart = p + 1;
            std::size_t q = valueStart;
            for (;;) {
                if (q >= t.size()) return false;
                if (t[q] == '"') break;
                if (t[q] == '\\') {
                    if (q + 1 >= t.size() || t[q + 1] == '\n' || t[q + 1] == '\r') return false;
                    // Steps over the escaped character too, so an escaped quote inside the value
                    // does not end it and leave the rest standing.
                    q += 2;
                } else {
                    ++q;
                }
            }
            m.begin = i;
            m.end = q + 1;
            // Copies from the name's opening quote through the value's opening quote, spacing
            // included: "dbPassword" : "x1" becomes "dbPassword" : "[REDACTED]".
            m.replacement.assign(t.substr(i, valueStart - i));
            m.replacement.append(kRedactedMarker);
            m.replacement.push_back('"');
            return true;
        });
}

// 2: Bearer <token>, the scheme word kept as written.
std::string ruleBearer(std::string_view text) {
    return applyRule(
        text,
        [](std::string_view t, std::size_t i) {
            for (; i < t.size(); ++i)
                if (t[i] == 'b' || t[i] == 'B') return i;
            return std::string_view::npos;
        },
        [](std::string_view t, std::size_t i, Match& m) {
            if (!matchesLower(t, i, "bearer")) return false;
            const std::size_t ws = i + 6;
            const std::size_t tok = skipWhile(t, ws, kSpace);
            if (tok == ws) return false;
            const std::size_t end = skipWhile(t, tok, kBearerTok);
            // The marker starts with '[', which is no kBearerTok character, so text that was
            // already redacted does not match again.
            if (end == tok) return false;
            m.begin = i;
            m.end = end;
            m.replacement.assign(t.substr(i, 6));
            // White space of any length after the scheme word shrinks to one space.
            m.replacement.push_back(' ');
            m.replacement.append(kRedactedMarker);
            return true;
        });
}

// 3: JSON Web Tokens.
std::string ruleJwt(std::string_view text) {
    return applyRule(
        text, [](std::string_view t, std::size_t i) { return t.find("eyJ", i); },
        [](std::string_view t, std::size_t i, Match& m) {
            const std::size_t a = i + 3;
            const std::size_t aEnd = skipWhile(t, a, kB64);
            // A dot is not in kB64, so each part stops at its dot. The first two parts need at
            // least four characters, not counting the leading eyJ.
            if (aEnd - a < 4 || aEnd >= t.size() || t[aEnd] != '.') return false;
            const std::size_t bEnd = skipWhile(t, aEnd + 1, kB64);
            if (bEnd - (aEnd + 1) < 4 || bEnd >= t.size() || t[bEnd] != '.') return false;
            m.begin = i;
            // The third part may be empty: eyJabcd.efgh. matches with all its 13 characters, the
            // final dot included.
            m.end = skipWhile(t, bEnd + 1, kB64);
            m.replacement.assign(kRedactedMarker);
            return true;
        });
}

// 4: the gateway's own MCP key tokens.
std::string ruleMcpKey(std::string_view text) {
    return applyRule(
        text, [](std::string_view t, std::size_t i) { return t.find("qzr_", i); },
        [](std::string_view t, std::size_t i, Match& m) {
            const std::size_t end = skipWhile(t, i + 4, kB64);
            // The prefix alone is not enough: qzr_abcd1234, with eight characters after it, is
            // replaced, while qzr_abcd123 stays.
            if (end - (i + 4) < 8) return false;
            m.begin = i;
            m.end = end;
            m.replacement.assign(kRedactedMarker);
            return true;
        });
}

// 5: cloud API keys at a word boundary.
std::string ruleCloudKey(std::string_view text) {
    return applyRule(
        text,
        [](std::string_view t, std::size_t i) {
            for (; i < t.size(); ++i)
                if (t[i] == 's' || t[i] == 'A') return i;
            return std::string_view::npos;
        },
        [](std::string_view t, std::size_t i, Match& m) {
            // Without this, ordinary words would be hit: task-list-of-open-orders contains sk-
            // followed by 19 fitting characters, but the 'a' before it rules it out.
            if (i > 0 && is(t[i - 1], kWord)) return false;
            std::size_t body = 0;
            std::size_t need = 0;
            // substr shortens itself near the end of the text, so this comparison needs no length
            // check of its own.
            if (t.substr(i, 3) == "sk-") {
                body = i + 3;
                need = 16;
            } else if (t.substr(i, 4) == "AIza") {
                body = i + 4;
                need = 30;
            } else {
                return false;
            }
            const std::size_t end = skipWhile(t, body, kB64);
            if (end - body < need) return false;
            m.begin = i;
            m.end = end;
            m.replacement.assign(kRedactedMarker);
            return true;
        });
}

// 6: credential assignments (name=value, name: value), the name may sit inside a longer word.
std::string ruleAssignment(std::string_view text) {
    // The names by their first letter, so most letters are passed over at once.
    static constexpr std::string_view kP[] = {"password", "passwd", "pwd"};
    static constexpr std::string_view kS[] = {"secret"};
    static constexpr std::string_view kC[] = {"client_secret", "clientsecret"};
    static constexpr std::string_view kT[] = {"token"};
    static constexpr std::string_view kA[] = {"access_token", "accesstoken", "auth_token", "authtoken", "api_key", "apikey"};
    static constexpr std::string_view kR[] = {"refresh_token", "refreshtoken"};
    // The span points into the static arrays above, so it stays valid after the lambda returns. A
    // letter that starts no name gets an empty span.
    const auto namesFor = [](char c) -> std::span<const std::string_view> {
        switch (lower(c)) {
        case 'p': return kP;
        case 's': return kS;
        case 'c': return kC;
        case 't': return kT;
        case 'a': return kA;
        case 'r': return kR;
        default: return {};
        }
    };
    return applyRule(
        text,
        [&](std::string_view t, std::size_t i) {
            for (; i < t.size(); ++i) {
                const auto names = namesFor(t[i]);
                // Keeps t[i + 1] in range; no name is shorter than three letters, so nothing is
                // lost at the end of the text.
                if (!names.empty() && i + 2 < t.size()) {
                    // Second letters of the names: a, w (p); e (s); l (c); o (t); c, u, p (a); e (r).
                    const char second = lower(t[i + 1]);
                    for (auto n : names)
                        if (n[1] == second) return i;
                }
            }
            return std::string_view::npos;
        },
        [&](std::string_view t, std::size_t i, Match& m) {
            for (auto name : namesFor(t[i])) {
                if (!matchesLower(t, i, name)) continue;
                std::size_t p = skipWhile(t, i + name.size(), kSpace);
                // The separator must follow the name directly or after white space, so
                // token_count=5 is left alone although it begins with a listed name.
                if (p >= t.size() || (t[p] != '=' && t[p] != ':')) continue;
                p = skipWhile(t, p + 1, kSpace);
                std::size_t end = p;
                while (end < t.size() && !is(t[end], kAssignEnd)) ++end;
                if (end == p) continue;
                m.begin = i;
                m.end = end;
                // Keeps name, separator and spacing as written: pwd=a1&user=bo becomes
                // pwd=[REDACTED]&user=bo, the value ending at the '&'.
                m.replacement.assign(t.substr(i, p - i));
                m.replacement.append(kRedactedMarker);
                return true;
            }
            return false;
        });
}

// 7: user and password inside a URL.
std::string ruleUrlCredentials(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    std::size_t pos = 0;  // no match may start before this
    std::size_t search = 0;
    while (search < text.size()) {
        const std::size_t sep = text.find("://", search);
        if (sep == std::string_view::npos) break;
        // Set before the checks, so every continue below resumes just past this colon and the loop
        // always advances.
        search = sep + 1;
        // Walks back over the scheme but not into text already replaced. Neither ':' nor '/' is a
        // scheme character, so walks from different separators never cover the same bytes and the
        // cost stays linear.
        std::size_t runStart = sep;
        while (runStart > pos && is(text[runStart - 1], kScheme)) --runStart;
        // Only tests that the run holds a letter; where the scheme starts does not affect the
        // output.
        std::size_t start = runStart;
        while (start < sep && !isLetter(text[start])) ++start;
        if (start >= sep) continue;
        std::size_t p = sep + 3;
        const std::size_t userStart = p;
        while (p < text.size() && text[p] != '/' && text[p] != ':' && text[p] != '@' && !is(text[p], kSpace)) ++p;
        if (p == userStart || p >= text.size() || text[p] != ':') continue;
        const std::size_t passStart = ++p;
        while (p < text.size() && text[p] != '/' && text[p] != '@' && !is(text[p], kSpace)) ++p;
        if (p == passStart || p >= text.size() || text[p] != '@') continue;
        if (out.empty()) out.reserve(text.size());
        out.append(text.substr(copied, userStart - copied));
        out.append(kRedactedMarker);
        out.push_back('@');
        copied = p + 1;
        pos = copied;
        search = copied;
    }
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

}  // namespace

std::string redactLongRuns(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is(text[i], kToken)) {
            ++i;
            continue;
        }
        const std::size_t end = skipWhile(text, i, kToken);
        // A run of 255 stays and one of 256 goes as a whole. As '=' is a token character, a name
        // joined to a long value by it disappears too.
        if (end - i >= 256) {
            if (out.empty()) out.reserve(text.size());
            out.append(text.substr(copied, i - copied));
            out.append(kRedactedMarker);
            copied = end;
        }
        // Jumps past the run even when it was kept, so no byte is measured twice.
        i = end;
    }
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

std::string redactPatterns(std::string_view text) {
    std::string s = ruleJsonMember(text);
    // Must come before ruleAssignment. For "token: Bearer abc" it yields "token: Bearer
    // [REDACTED]"; the assignment rule run first would replace only the word Bearer and leave abc
    // with nothing to mark it.
    s = ruleBearer(s);
    s = ruleJwt(s);
    s = ruleMcpKey(s);
    s = ruleCloudKey(s);
    s = ruleAssignment(s);
    return ruleUrlCredentials(s);
}

std::string redactSecrets(std::string_view text) {
    if (text.empty()) return {};
    // With the long runs gone first, the seven rules never meet a run of 256 or more token
    // characters, since the marker's brackets separate it from its neighbours.
    return redactPatterns(redactLongRuns(text));
}

// Resumes after each marker found; text without one gives 0.
std::size_t redactionMarkerCount(std::string_view text) {
    std::size_t count = 0;
    for (auto at = text.find(kRedactedMarker); at != std::string_view::npos;
         at = text.find(kRedactedMarker, at + kRedactedMarker.size()))
        ++count;
    return count;
}

}  // namespace ostrel::ai
