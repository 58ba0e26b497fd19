/*
 * Parses textual S7 addresses such as "DB10.DBW20:WORD" or "M3.5" into an S7Address, and gives the
 * byte size of each data type. S7Address::parse upper-cases the text, splits off the part after
 * the colon and picks a Parser method by the leading letters. Those methods fill a local S7Address
 * and return it only once every check has passed. A rejection is logged with its reason and comes
 * back as nullopt.
 */
#include "drivers/s7/S7Address.h"

#include <format>
#include <string>

#include <spdlog/spdlog.h>

#include "platform/LogText.h"

namespace ostrel::drivers {
namespace {

// An optional minus sign and at least one digit; the value must fit 32 bits and not be
// negative (so "-0" reads as 0).
std::optional<std::int32_t> readNumber(std::string_view s) {
    // The sign is only remembered here, so "-5" is refused after its digits are read, and "-"
    // alone fails as empty.
    bool negative = false;
    if (!s.empty() && s.front() == '-') {
        negative = true;
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the text is:
        // it never exceeds 2147483647 * 10 + 9 before this returns.
        if (value > 2147483647) return std::nullopt;
    }
    if (negative && value != 0) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// Holds just the address text for log messages; the text to parse is passed to each method,
// already upper-cased and without its suffix.
class Parser {
public:
    // Sanitized once here, since the address is outside text that goes into log lines. It is the
    // caller's spelling, not the upper-cased one.
    explicit Parser(std::string_view original) : original_(api::sanitizedForLog(original)) {}

    // Always returns nullopt, so a caller can log and leave in one statement. The helpers
    // returning bool drop the result and return false; their callers then return nullopt without
    // logging again.
    std::optional<S7Address> reject(std::string_view why) const {
        spdlog::error("[S7Address] Rejected '{}' — {}", original_, why);
        return std::nullopt;
    }

    // Byte offsets beyond the 24-bit bit address would wrap onto other bytes.
    bool offsetFits(std::int32_t offset) const { return offset <= kS7MaxByteOffset; }
    std::optional<S7Address> rejectOffsetRange() const {
        return reject("byte offset out of range (0-" + std::to_string(kS7MaxByteOffset) + ")");
    }

    // "<byte>.<bit>" into the address; false after logging.
    bool readByteAndBit(std::string_view text, S7Address& out) const {
        const auto dot = text.find('.');
        auto byte = readNumber(text.substr(0, dot));
        auto bit = readNumber(text.substr(dot + 1));
        if (!byte || !bit || *bit > 7) {
            reject("invalid byte/bit offset (bit must be 0-7)");
            return false;
        }
        if (!offsetFits(*byte)) {
            rejectOffsetRange();
            return false;
        }
        out.byteOffset = *byte;
        out.bit = *bit;
        out.type = S7DataType::Bit;
        return true;
    }

    // DBW and MW: no suffix is INT, WORD or UINT the unsigned word.
    bool wordSuffix(const std::optional<std::string>& suffix, std::string_view form, S7Address& out) const {
        // "DBW20:" is not the same as "DBW20": its suffix is present but empty, and is rejected
        // below as unknown.
        if (!suffix) {
            out.type = S7DataType::Int;
            return true;
        }
        if (*suffix == "WORD" || *suffix == "UINT") {
            out.type = S7DataType::Word;
            return true;
        }
        reject(std::format("unknown type suffix ':{}' (only WORD/UINT is supported on {})",
                           api::sanitizedForLog(*suffix), form));
        return false;
    }

    // MD and DBD: no suffix is REAL, DINT the signed double word.
    bool doubleSuffix(const std::optional<std::string>& suffix, std::string_view form, S7Address& out) const {
        if (!suffix) {
            out.type = S7DataType::Real;
            return true;
        }
        if (*suffix == "DINT") {
            out.type = S7DataType::DInt;
            return true;
        }
        reject(std::format("unknown type suffix ':{}' (only DINT is supported on {})", api::sanitizedForLog(*suffix),
                           form));
        return false;
    }

    std::optional<S7Address> dataBlock(std::string_view body, const std::optional<std::string>& suffix) const {
        // The search starts after "DB", so in "DB1.DBX0.3" it finds the dot at index 3, not the
        // one before the bit. The size test turns away a bare "DB".
        const auto dot = body.size() < 3 ? std::string_view::npos : body.find('.', 2);
        if (dot == std::string_view::npos) return reject("expected DB<n>.DB[X|B|W|D]<offset>");
        S7Address out;
        out.area = S7Area::DB;
        auto number = readNumber(body.substr(2, dot - 2));
        if (!number) return reject("invalid DB number");
        // The request carries 16 bits of DB number: DB65537 would silently be DB1.
        if (*number > kS7MaxDbNumber) return reject("DB number out of range (0-" + std::to_string(kS7MaxDbNumber) + ")");
        out.dbNumber = *number;
        // For "DB10.DBW20" the dot is at 4: the number is "10", rest is "DBW20", form "DBW" and
        // offsetText "20".
        const auto rest = body.substr(dot + 1);
        const auto form = rest.substr(0, 3);
        // Past this check rest has at least three characters, so substr(3) below cannot throw.
        // "DB1.DBW" leaves an empty offset, which readNumber refuses.
        if (rest.size() <= 2 || (form != "DBX" && form != "DBB" && form != "DBW" && form != "DBD"))
            return reject("expected DBX/DBB/DBW/DBD after the DB number");
        const auto offsetText = rest.substr(3);
        // Handled before the plain offset is read, because "0.3" is not a number to readNumber.
        if (form == "DBX") {
            if (suffix) return reject("DBX does not accept a :type suffix");
            if (offsetText.find('.') == std::string_view::npos) return reject("DBX requires <byte>.<bit>");
            if (!readByteAndBit(offsetText, out)) return std::nullopt;
            return out;
        }
        auto offset = readNumber(offsetText);
        if (!offset) return reject("invalid byte offset");
        if (!offsetFits(*offset)) return rejectOffsetRange();
        out.byteOffset = *offset;
        if (form == "DBB") {
            if (suffix) return reject("DBB does not accept a :type suffix");
            out.type = S7DataType::Byte;
            return out;
        }
        if (form == "DBW") {
            if (!wordSuffix(suffix, "DBW", out)) return std::nullopt;
            return out;
        }
        if (!doubleSuffix(suffix, "DBD", out)) return std::nullopt;
        return out;
    }

    std::optional<S7Address> marker(std::string_view body, const std::optional<std::string>& suffix) const {
        S7Address out;
        out.area = S7Area::M;
        // The two-letter forms are tried first; whatever remains is taken as a bit address, so
        // "MX1" ends in the message that expects M<byte>.<bit>.
        if (body.starts_with("MD")) {
            auto offset = readNumber(body.substr(2));
            if (!offset) return reject("invalid MD offset");
            if (!offsetFits(*offset)) return rejectOffsetRange();
            out.byteOffset = *offset;
            if (!doubleSuffix(suffix, "MD", out)) return std::nullopt;
            return out;
        }
        if (body.starts_with("MW")) {
            if (!wordSuffix(suffix, "MW", out)) return std::nullopt;
            auto offset = readNumber(body.substr(2));
            if (!offset) return reject("invalid MW offset");
            if (!offsetFits(*offset)) return rejectOffsetRange();
            out.byteOffset = *offset;
            return out;
        }
        if (body.starts_with("MB")) {
            if (suffix) return reject("MB does not accept a :type suffix");
            auto offset = readNumber(body.substr(2));
            if (!offset) return reject("invalid MB offset");
            if (!offsetFits(*offset)) return rejectOffsetRange();
            out.byteOffset = *offset;
            out.type = S7DataType::Byte;
            return out;
        }
        if (suffix) return reject("M<byte>.<bit> does not accept a :type suffix");
        const auto rest = body.substr(1);
        // readByteAndBit relies on this check for its dot.
        if (rest.find('.') == std::string_view::npos) return reject("expected M<byte>.<bit> (or MB/MW/MD)");
        if (!readByteAndBit(rest, out)) return std::nullopt;
        return out;
    }

    std::optional<S7Address> inputOutput(std::string_view body, const std::optional<std::string>& suffix) const {
        if (suffix) return reject("I/O addresses do not accept a :type suffix");
        const char letter = body.front();
        const auto rest = body.substr(1);
        if (rest.find('.') == std::string_view::npos) return reject(std::format("expected {}<byte>.<bit>", letter));
        S7Address out;
        out.area = letter == 'I' ? S7Area::I : S7Area::Q;
        if (!readByteAndBit(rest, out)) return std::nullopt;
        return out;
    }

private:
    std::string original_;
};

}  // namespace

int byteSize(S7DataType type) {
    switch (type) {
        case S7DataType::Bit:
        case S7DataType::Byte: return 1;
        case S7DataType::Int:
        case S7DataType::Word: return 2;
        case S7DataType::Real:
        case S7DataType::DInt: return 4;
    }
    // Reached only by a value outside the enumerators, for which the size is 0.
    return 0;
}

std::optional<S7Address> S7Address::parse(std::string_view text) {
    if (text.empty()) {
        spdlog::error("[S7Address] Rejected empty address");
        return std::nullopt;
    }
    // Only ASCII letters are changed, independent of the locale, so "db1.dbd4:dint" is read like
    // "DB1.DBD4:DINT". The copy also owns the characters body points into.
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    std::string_view body = upper;
    std::optional<std::string> suffix;
    // Splits at the first colon: "MD4:DINT" becomes body "MD4" and suffix "DINT". Without a colon
    // the suffix stays unset, which selects the default type where one is allowed.
    if (const auto colon = body.find(':'); colon != std::string_view::npos) {
        suffix = std::string(body.substr(colon + 1));
        body = body.substr(0, colon);
    }
    const Parser parser(text);
    // Blanks are not trimmed, so an address with a leading space matches none of these prefixes
    // and is rejected.
    if (body.starts_with("DB")) return parser.dataBlock(body, suffix);
    if (body.starts_with("M")) return parser.marker(body, suffix);
    if (body.starts_with("I") || body.starts_with("Q")) return parser.inputOutput(body, suffix);
    return parser.reject("unknown area prefix (expected DB/M/I/Q)");
}

}  // namespace ostrel::drivers
