/*
 * Holds the bodies of the transform language's built-in functions and the table through which they
 * are found by name. Each body receives a result slot, the evaluated arguments and the evaluation
 * context, and answers by writing to the slot or by raising a language error. The bodies index
 * their arguments without checking how many there are, so a caller must first enforce the minimum
 * and maximum counts in the table. Conversion goes through shared helpers such as toNumber and
 * toText, and text positions are counted in code points, not bytes. The table and its lower-cased
 * name index are built once, on first use, and then only read.
 */
#include "expressions/TransformFormat.h"
#include "platform/AsciiText.h"
#include "expressions/TransformLanguage.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <unordered_map>

namespace ostrel::core {

namespace {

using Args = std::vector<TransformValue>;
using Kind = TransformValue::Kind;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Widest padding, in code points. A larger width is cut down to this without an error, whereas
// repeat raises one at its own limit.
constexpr double kMaxPad = 1000000.0;
constexpr double kMaxRepeatBytes = 1000000.0;

// Finds a needle in a text in time linear in both: a plain find may take their product, which
// for a long needle of repeated letters in a long text is far past any budget.
template <class S>
class Finder {
public:
    // The searcher is built only for needles above kShortNeedle, so its presence also tells in()
    // which search to use.
    explicit Finder(const S& needle) : needle_(needle) {
        if (needle_.size() > kShortNeedle) searcher_.emplace(needle_.begin(), needle_.end());
    }
    std::size_t in(const S& hay, std::size_t from = 0) const {
        if (!searcher_) return hay.find(needle_, from);
        // Without this check the start iterator would lie beyond the end of hay. The plain find
        // above makes the same test itself.
        if (from > hay.size()) return S::npos;
        const auto hit = std::search(hay.begin() + static_cast<std::ptrdiff_t>(from), hay.end(), *searcher_);
        // std::search reports a miss as the end iterator; turning it into npos gives both search
        // paths the same answer.
        return hit == hay.end() ? S::npos : static_cast<std::size_t>(hit - hay.begin());
    }

private:
    // With at most 16 elements in the needle, a plain find costs at most about 16 comparisons per
    // position, so building search tables is not worthwhile.
    static constexpr std::size_t kShortNeedle = 16;
    // Held by reference, and the searcher keeps iterators into the same string, so the needle must
    // outlive the finder and stay unchanged.
    const S& needle_;
    std::optional<std::boyer_moore_searcher<typename S::const_iterator>> searcher_;
};

// Null test shared by the numeric functions. They return at once when it is true and leave r
// untouched, so the result is then whatever the caller put in the slot beforehand.
bool anyNull(const Args& args) {
    for (const auto& a : args)
        if (a.isNull()) return true;
    return false;
}

void setNumber(TransformValue& r, double d) { r = TransformValue::makeNumber(d); }
void setBool(TransformValue& r, bool b) { r = TransformValue::makeBool(b); }
void setText(TransformValue& r, std::string s) { r = TransformValue::makeText(std::move(s)); }

// The function is a template argument, so each wrapped function becomes a separate instantiation
// with the signature the table needs, and no state has to be carried.
template <double (*F)(double)>
void unaryMath(TransformValue& r, const Args& a, const EvalContext&) {
    if (anyNull(a)) return;
    setNumber(r, F(toNumber(a[0])));
}

double absOf(double x) { return std::fabs(x); }
double ceilOf(double x) { return std::ceil(x); }
double floorOf(double x) { return std::floor(x); }
double sqrtOf(double x) { return std::sqrt(x); }
double expOf(double x) { return std::exp(x); }
double logOf(double x) { return std::log(x); }
double sinOf(double x) { return std::sin(x); }
double cosOf(double x) { return std::cos(x); }
double tanOf(double x) { return std::tan(x); }
double asinOf(double x) { return std::asin(x); }
double acosOf(double x) { return std::acos(x); }
double atanOf(double x) { return std::atan(x); }
double truncOf(double x) { return std::trunc(x); }
// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
double roundOf(double x) { return std::round(x); }
double identity(double x) { return x; }
double signOf(double x) {
    // NaN fails both comparisons below and would come out as 0, so it is returned first.
    if (std::isnan(x)) return x;
    return x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0;
}

void roundDec(TransformValue& r, const Args& a, const EvalContext&) {
    if (anyNull(a)) return;
    // The fraction is dropped before the range check, so 2.9 counts as 2 decimals. The check must
    // come before the cast to int, because casting NaN or an out-of-range double is undefined.
    const double d = std::trunc(toNumber(a[1]));
    if (std::isnan(d) || d < 0 || d > 100) raiseLangError("E_ARGS", "roundDec decimals must be 0 to 100");
    setNumber(r, roundToDecimals(toNumber(a[0]), static_cast<int>(d)));
}

void powFn(TransformValue& r, const Args& a, const EvalContext&) {
    if (anyNull(a)) return;
    const double x = toNumber(a[0]);
    setNumber(r, std::pow(x, toNumber(a[1])));
}

// Minimum when Smaller is true, otherwise maximum. A comparison with NaN is false, so a NaN would
// be kept or skipped depending on its position; sawNaN makes the result NaN wherever it stands.
// For example min(3, NaN, 1) reaches 1 in the loop but returns NaN.
template <bool Smaller>
void extreme(TransformValue& r, const Args& a, const EvalContext&) {
    if (anyNull(a)) return;
    double result = toNumber(a[0]);
    bool sawNaN = std::isnan(result);
    for (std::size_t i = 1; i < a.size(); ++i) {
        const double x = toNumber(a[i]);
        if (std::isnan(x)) sawNaN = true;
        if (Smaller ? x < result : x > result) result = x;
    }
    setNumber(r, sawNaN ? kNaN : result);
}

void clampFn(TransformValue& r, const Args& a, const EvalContext&) {
    if (anyNull(a)) return;
    const double x = toNumber(a[0]);
    const double lo = toNumber(a[1]);
    const double hi = toNumber(a[2]);
    // The lower bound is applied first and the upper one last, so the upper bound wins when they
    // cross: clamp(5, 10, 3) gives m = 10 and then 3. A NaN x passes through both comparisons,
    // while a NaN bound has no effect.
    const double m = lo > x ? lo : x;
    setNumber(r, hi < m ? hi : m);
}

void isNullFn(TransformValue& r, const Args& a, const EvalContext&) { setBool(r, a[0].isNull()); }
// Only null and zero-length text count as empty; 0, false and a text of spaces do not.
void isEmptyFn(TransformValue& r, const Args& a, const EvalContext&) {
    setBool(r, a[0].isNull() || (a[0].isText() && a[0].text.empty()));
}
// A text counts as NaN when it cannot be read as a number, so isNaN("abc") is true. Null and
// booleans give false.
void isNaNFn(TransformValue& r, const Args& a, const EvalContext&) {
    const TransformValue& v = a[0];
    if (v.isNumber()) return setBool(r, std::isnan(v.number));
    if (v.isText()) {
        double d = 0;
        return setBool(r, !parseNumberText(v.text, d) || std::isnan(d));
    }
    setBool(r, false);
}
void toBoolFn(TransformValue& r, const Args& a, const EvalContext&) { setBool(r, isTruthyValue(a[0])); }
void toStringFn(TransformValue& r, const Args& a, const EvalContext&) { setText(r, toText(a[0])); }
// There is no null test here, so a null argument adds whatever toText makes of it and does not
// turn the whole result null.
void concatFn(TransformValue& r, const Args& a, const EvalContext&) {
    std::string out;
    for (const auto& v : a) out += toText(v);
    setText(r, std::move(out));
}

// UTF-8 to code points; a malformed byte decodes to U+FFFD. Continuation bytes are
// taken as they come.
std::u32string utf8ToCodePoints(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        // Low six bits of the byte k places after the lead byte. Each branch first checks that its
        // last byte lies within the text.
        auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
        if (b0 < 0x80) {
            out.push_back(b0);
            i += 1;
        } else if ((b0 & 0xE0) == 0xC0 && i + 1 < n) {
            // For the bytes C3 A9 this is 3 << 6, or C0, combined with 29, which gives E9.
            out.push_back((static_cast<char32_t>(b0 & 0x1F) << 6) | b(1));
            i += 2;
        } else if ((b0 & 0xF0) == 0xE0 && i + 2 < n) {
            out.push_back((static_cast<char32_t>(b0 & 0x0F) << 12) | (b(1) << 6) | b(2));
            i += 3;
        } else if ((b0 & 0xF8) == 0xF0 && i + 3 < n) {
            out.push_back((static_cast<char32_t>(b0 & 0x07) << 18) | (b(1) << 12) | (b(2) << 6) | b(3));
            i += 4;
        } else {
            // Also reached by a stray continuation byte and by a lead byte whose sequence runs
            // past the end. One byte is consumed, so the loop still advances and decoding resumes
            // at the next byte.
            out.push_back(0xFFFD);
            i += 1;
        }
    }
    return out;
}

// Inverse of utf8ToCodePoints for well-formed text. The thresholds choose one to four bytes: 20AC
// is above 7FF and becomes E2 82 AC. The reserve is a lower bound, exact when all the code points
// are ASCII.
std::string codePointsToUtf8(std::u32string_view cps) {
    std::string out;
    out.reserve(cps.size());
    for (char32_t c : cps) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c <= 0xFFFF) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

void lenFn(TransformValue& r, const Args& a, const EvalContext&) {
    setNumber(r, static_cast<double>(utf8ToCodePoints(toText(a[0])).size()));
}

// Start and length are clamped as doubles, because casting NaN, infinity or a huge value to size_t
// would be undefined. Start is limited to the text before the length is added, so substring("abc",
// -2, 2) gives "ab".
void substringFn(TransformValue& r, const Args& a, const EvalContext&) {
    const std::u32string cps = utf8ToCodePoints(toText(a[0]));
    const double n = static_cast<double>(cps.size());
    double start = std::trunc(toNumber(a[1]));
    if (std::isnan(start) || start < 0) start = 0;
    if (start > n) start = n;
    // The optional third argument is a length, not an end position: substring("abcdef", 2, 3) sets
    // end to 5 and returns "cde". Without it the rest of the text is taken.
    double end = n;
    if (a.size() > 2) {
        const double len = std::trunc(toNumber(a[2]));
        if (std::isnan(len) || len < 0) return setText(r, {});
        end = std::min(start + len, n);
    }
    const auto from = static_cast<std::size_t>(start);
    const auto to = static_cast<std::size_t>(end);
    setText(r, codePointsToUtf8(std::u32string_view(cps).substr(from, to - from)));
}

// Changes ASCII letters only. Bytes of multi-byte UTF-8 characters fall outside both ranges, so
// they stay intact.
template <bool Upper>
void changeCase(TransformValue& r, const Args& a, const EvalContext&) {
    std::string s = toText(a[0]);
    for (char& c : s) {
        if (Upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!Upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    setText(r, std::move(s));
}

template <bool Left, bool Right>
void trimFn(TransformValue& r, const Args& a, const EvalContext&) {
    std::string s = toText(a[0]);
    std::string_view v = s;
    if (Left)
        while (!v.empty() && platform::isAsciiSpace(v.front())) v.remove_prefix(1);
    if (Right)
        while (!v.empty() && platform::isAsciiSpace(v.back())) v.remove_suffix(1);
    setText(r, std::string(v));
}

void replaceFn(TransformValue& r, const Args& a, const EvalContext& ctx) {
    const std::string s = toText(a[0]);
    const std::string search = toText(a[1]);
    const std::string replacement = toText(a[2]);
    // An empty search text matches at every position without moving pos forward, so the loop below
    // would not end.
    if (search.empty()) return setText(r, s);
    const Finder<std::string> finder(search);
    // Only a replacement longer than the search text can make the result larger than s, so only
    // then is the extra counting pass needed.
    if (ctx.budget && replacement.size() > search.size()) {
        // The result may be far longer than the text; its size is known before it is built.
        std::size_t hits = 0;
        for (std::size_t at = finder.in(s); at != std::string::npos; at = finder.in(s, at + search.size())) ++hits;
        const std::size_t growth = replacement.size() - search.size();
        // The limit is divided by hits so that the test itself cannot overflow. When the true size
        // would not fit, kNone is requested in place of a wrapped, small sum.
        if (hits != 0 && growth > (EvalLimits::kNone - s.size()) / hits) ctx.needText(EvalLimits::kNone);
        // Replacing "a" by "bbb" in "aaa" has 3 hits and a growth of 2, so 3 + 3 * 2 = 9 bytes are
        // requested.
        ctx.needText(s.size() + hits * growth);
    }
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t hit = finder.in(s, pos);
        if (hit == std::string::npos) break;
        out.append(s, pos, hit - pos);
        out += replacement;
        // The search resumes behind the hit in the source text, so inserted text is not searched
        // again: "aaa" with "aa" replaced by "a" gives "aa".
        pos = hit + search.size();
    }
    out.append(s, pos);
    setText(r, std::move(out));
}

void startsWithFn(TransformValue& r, const Args& a, const EvalContext&) {
    setBool(r, toText(a[0]).starts_with(toText(a[1])));
}
void endsWithFn(TransformValue& r, const Args& a, const EvalContext&) {
    setBool(r, toText(a[0]).ends_with(toText(a[1])));
}
void containsFn(TransformValue& r, const Args& a, const EvalContext&) {
    const std::string needle = toText(a[1]);
    setBool(r, Finder<std::string>(needle).in(toText(a[0])) != std::string::npos);
}
// Searches code points so that the position can be passed to substring. In "éa" the "a" is at 1,
// although its byte offset is 2. An empty search text is found at 0.
void indexOfFn(TransformValue& r, const Args& a, const EvalContext&) {
    const std::u32string s = utf8ToCodePoints(toText(a[0]));
    const std::u32string t = utf8ToCodePoints(toText(a[1]));
    if (t.empty()) return setNumber(r, 0);
    if (t.size() > s.size()) return setNumber(r, -1);
    const auto hit = Finder<std::u32string>(t).in(s);
    setNumber(r, hit == std::u32string::npos ? -1.0 : static_cast<double>(hit));
}

template <bool Left>
void padFn(TransformValue& r, const Args& a, const EvalContext& ctx) {
    const std::string text = toText(a[0]);
    const std::u32string s = utf8ToCodePoints(text);
    double width = toNumber(a[1]);
    // An infinite width is caught by the cap, and NaN or a negative width becomes 0, so the later
    // cast to size_t is in range.
    if (width > kMaxPad) width = kMaxPad;
    else if (std::isnan(width) || width < 0) width = 0;
    else width = std::trunc(width);
    std::u32string fill;
    if (a.size() > 2) fill = utf8ToCodePoints(toText(a[2]));
    // Applies to a missing and to an empty fill, and keeps the modulo below from dividing by zero.
    if (fill.empty()) fill = U" ";
    const auto w = static_cast<std::size_t>(width);
    // Text already wide enough is returned at its full length, not cut. Past this line w exceeds
    // s.size(), so the subtractions cannot wrap.
    if (s.size() >= w) return setText(r, codePointsToUtf8(s));
    ctx.needText(text.size() + (w - s.size()));
    std::u32string pad;
    pad.reserve(w - s.size());
    // The fill repeats from its first code point on either side: padLeft("7", 4, "ab") builds
    // "aba" and returns "aba7".
    for (std::size_t i = 0; i < w - s.size(); ++i) pad.push_back(fill[i % fill.size()]);
    setText(r, codePointsToUtf8(Left ? pad + s : s + pad));
}

void repeatFn(TransformValue& r, const Args& a, const EvalContext& ctx) {
    const std::string s = toText(a[0]);
    const double c = std::trunc(toNumber(a[1]));
    if (std::isnan(c) || c <= 0 || s.empty()) return setText(r, {});
    // The product is taken in double, so a huge count cannot overflow before it is refused. As s
    // is not empty here, a count that passes is at most one million and fits size_t.
    if (static_cast<double>(s.size()) * c > kMaxRepeatBytes) raiseLangError("E_ARGS", "repeat result is too long");
    std::string out;
    const auto count = static_cast<std::size_t>(c);
    ctx.needText(s.size() * count);
    out.reserve(s.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += s;
    setText(r, std::move(out));
}

// ECMAScript ToInt32.
std::int32_t toInt32(const TransformValue& v) {
    double d = toNumber(v);
    if (!std::isfinite(d)) return 0;
    // fmod keeps the sign, so negative remainders are moved up by 2^32 before the unsigned cast.
    // Both -1 and 4294967295 become 4294967295 there and end as -1.
    d = std::fmod(std::trunc(d), 4294967296.0);
    if (d < 0) d += 4294967296.0;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(d));
}

// Op selects and (0), or (1) or exclusive or (2). The result is a signed 32-bit value, so
// bitOr(2147483648, 0) gives -2147483648.
template <int Op>
void bitBinary(TransformValue& r, const Args& a, const EvalContext&) {
    if (anyNull(a)) return;
    const std::int32_t x = toInt32(a[0]);
    const std::int32_t y = toInt32(a[1]);
    setNumber(r, Op == 0 ? (x & y) : Op == 1 ? (x | y) : (x ^ y));
}

void bitNotFn(TransformValue& r, const Args& a, const EvalContext&) {
    if (anyNull(a)) return;
    setNumber(r, ~toInt32(a[0]));
}

// A positive count shifts left, a negative one shifts right with the sign kept: bitShift(-8, -1)
// gives -4.
void bitShiftFn(TransformValue& r, const Args& a, const EvalContext&) {
    if (anyNull(a)) return;
    const std::int32_t v = toInt32(a[0]);
    double n = std::trunc(toNumber(a[1]));
    if (std::isnan(n)) n = 0;
    if (n > 0) {
        // C++ leaves shifts by 32 or more undefined for these types, so their results are given
        // directly: 0 here, and 0 or -1 by sign for the right shift.
        if (n >= 32) return setNumber(r, 0);
        // Shifted as unsigned so that bits may move into the sign position: 1 shifted by 31 gives
        // -2147483648.
        return setNumber(r, static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << static_cast<int>(n)));
    }
    if (n < 0) {
        if (-n >= 32) return setNumber(r, v < 0 ? -1 : 0);
        return setNumber(r, v >> static_cast<int>(-n));
    }
    setNumber(r, v);
}

void nowFn(TransformValue& r, const Args&, const EvalContext&) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    setNumber(r, static_cast<double>(ms.count()));
}

// Field indexes the values array, so its order must agree with the numbers used in the table, from
// 0 for year to 5 for second. A time that cannot be split into fields gives NaN, whereas
// dateFormat raises an error.
template <int Field>
void calendarField(TransformValue& r, const Args& a, const EvalContext& ctx) {
    if (anyNull(a)) return;
    const auto f = toCalendarFields(toNumber(a[0]), ctx.timeZone);
    if (!f) return setNumber(r, kNaN);
    const double values[] = {static_cast<double>(f->year), static_cast<double>(f->month),
                             static_cast<double>(f->day),  static_cast<double>(f->hour),
                             static_cast<double>(f->minute), static_cast<double>(f->second)};
    setNumber(r, values[Field]);
}

void dateFormatFn(TransformValue& r, const Args& a, const EvalContext& ctx) {
    if (a[0].isNull()) return;
    const std::string pattern = toText(a[1]);
    const double t = toNumber(a[0]);
    auto text = formatDateTime(t, pattern, ctx.timeZone);
    if (!text) raiseLangError("E_TYPE", "dateFormat needs an epoch-millisecond timestamp");
    setText(r, std::move(*text));
}

void dateDiffFn(TransformValue& r, const Args& a, const EvalContext&) {
    if (a[0].isNull() || a[1].isNull()) return;
    const std::string unit = toText(a[2]);
    const double from = toNumber(a[0]);
    const double to = toNumber(a[1]);
    // The unit is matched trimmed and in lower case, while the error message quotes it as the
    // caller wrote it.
    std::string key(trimAscii(unit));
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    double size = 0;
    if (key == "ms" || key == "millisecond" || key == "milliseconds") size = 1;
    else if (key == "s" || key == "second" || key == "seconds") size = 1000;
    else if (key == "minute" || key == "minutes") size = 60000;
    else if (key == "hour" || key == "hours") size = 3600000;
    else if (key == "day" || key == "days") size = 86400000;
    else
        raiseLangError("E_ARGS",
                       "dateDiff unit must be ms, seconds, minutes, hours or days, got \"" + unit + "\"");
    // Signed and fractional: 5400000 ms apart in hours gives 1.5, and a second date before the
    // first gives a negative number. The size is nonzero here, because an unknown unit has raised.
    setNumber(r, (to - from) / size);
}

std::vector<BuiltinFunction> makeTable() {
    return {
        {"abs", 1, 1, unaryMath<absOf>},
        {"ceil", 1, 1, unaryMath<ceilOf>},
        {"floor", 1, 1, unaryMath<floorOf>},
        {"sqrt", 1, 1, unaryMath<sqrtOf>},
        {"exp", 1, 1, unaryMath<expOf>},
        {"log", 1, 1, unaryMath<logOf>},
        {"sin", 1, 1, unaryMath<sinOf>},
        {"cos", 1, 1, unaryMath<cosOf>},
        {"tan", 1, 1, unaryMath<tanOf>},
        {"asin", 1, 1, unaryMath<asinOf>},
        {"acos", 1, 1, unaryMath<acosOf>},
        {"atan", 1, 1, unaryMath<atanOf>},
        {"sign", 1, 1, unaryMath<signOf>},
        {"trunc", 1, 1, unaryMath<truncOf>},
        {"round", 1, 1, unaryMath<roundOf>},
        {"roundDec", 2, 2, roundDec},
        {"pow", 2, 2, powFn},
        {"min", 1, -1, extreme<true>},
        {"max", 1, -1, extreme<false>},
        {"clamp", 3, 3, clampFn},
        {"clampVal", 3, 3, clampFn},
        {"if", 3, 3, nullptr},
        {"iif", 3, 3, nullptr},
        {"coalesce", 1, -1, nullptr},
        {"isNull", 1, 1, isNullFn},
        {"isEmpty", 1, 1, isEmptyFn},
        {"isNaN", 1, 1, isNaNFn},
        {"toInt", 1, 1, unaryMath<truncOf>},
        {"toDouble", 1, 1, unaryMath<identity>},
        {"number", 1, 1, unaryMath<identity>},
        {"toBool", 1, 1, toBoolFn},
        {"toString", 1, 1, toStringFn},
        {"concat", 1, -1, concatFn},
        {"len", 1, 1, lenFn},
        {"length", 1, 1, lenFn},
        {"substring", 2, 3, substringFn},
        {"uppercase", 1, 1, changeCase<true>},
        {"lowercase", 1, 1, changeCase<false>},
        {"trim", 1, 1, trimFn<true, true>},
        {"ltrim", 1, 1, trimFn<true, false>},
        {"rtrim", 1, 1, trimFn<false, true>},
        {"replace", 3, 3, replaceFn},
        {"startsWith", 2, 2, startsWithFn},
        {"endsWith", 2, 2, endsWithFn},
        {"contains", 2, 2, containsFn},
        {"indexOf", 2, 2, indexOfFn},
        {"padLeft", 2, 3, padFn<true>},
        {"padRight", 2, 3, padFn<false>},
        {"repeat", 2, 2, repeatFn},
        {"bitAnd", 2, 2, bitBinary<0>},
        {"bitOr", 2, 2, bitBinary<1>},
        {"bitXor", 2, 2, bitBinary<2>},
        {"bitNot", 1, 1, bitNotFn},
        {"bitShift", 2, 2, bitShiftFn},
        {"now", 0, 0, nowFn},
        {"toDate", 1, 1, unaryMath<identity>},
        {"year", 1, 1, calendarField<0>},
        {"month", 1, 1, calendarField<1>},
        {"day", 1, 1, calendarField<2>},
        {"hour", 1, 1, calendarField<3>},
        {"minute", 1, 1, calendarField<4>},
        {"second", 1, 1, calendarField<5>},
        {"dateFormat", 2, 2, dateFormatFn},
        {"dateDiff", 3, 3, dateDiffFn},
    };
}

}  // namespace

const std::vector<BuiltinFunction>& builtinFunctionTable() {
    // Initialized once, even with several threads, and not changed afterwards, so pointers to its
    // rows stay valid for findBuiltin.
    static const std::vector<BuiltinFunction> table = makeTable();
    return table;
}

// Lookup ignores ASCII case, since both the index keys and the requested name are lower-cased. An
// unknown name gives nullptr.
const BuiltinFunction* findBuiltin(std::string_view name) {
    static const std::unordered_map<std::string, const BuiltinFunction*> index = [] {
        std::unordered_map<std::string, const BuiltinFunction*> m;
        for (const auto& entry : builtinFunctionTable()) m.emplace(asciiLower(entry.name), &entry);
        return m;
    }();
    auto it = index.find(asciiLower(name));
    return it == index.end() ? nullptr : it->second;
}

}  // namespace ostrel::core
