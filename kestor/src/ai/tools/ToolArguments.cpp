/*
 * Checks tool arguments against a JSON schema, reads the paging arguments and cuts result lists
 * into pages. checkNode walks schema and value together and returns the first failure as text,
 * with nullopt meaning valid. For paging, parseToolPageArgs turns the cursor into an offset,
 * makeToolPage cuts by item count and by bytes, and toolPageToJson writes the page with the cursor
 * for the next call. Sizes are measured by running the JSON serializer into a counter, so they
 * follow the same escaping as the text compactToolJson produces.
 */
#include "ai/tools/ToolArguments.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>

namespace ostrel::ai {

using nlohmann::json;

namespace {

// Reads a bound as a signed 64-bit number, or nullopt when it is absent or not a number. Values
// outside the range are clamped, and a fraction is cut towards zero, so 2.5 becomes 2.
std::optional<std::int64_t> schemaInteger(const json& schema, const char* key) {
    auto it = schema.find(key);
    if (it == schema.end() || !it->is_number()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(u);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    const double d = it->get<double>();
    // Converting a double outside the int64 range is undefined, so values near the limits are
    // clamped before the cast. 9.2e18 lies just below the largest int64, about 9.223e18.
    if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

std::optional<double> schemaNumber(const json& schema, const char* key) {
    auto it = schema.find(key);
    if (it == schema.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// Members of the root are named without a prefix, so a failure reads "paths[3]: is too long" and
// not "arguments.paths[3]: is too long".
std::string childPath(const std::string& path, bool root, const std::string& key) {
    return root ? key : path + "." + key;
}

std::optional<std::string> fail(const std::string& path, const std::string& message) { return path + ": " + message; }

// Recurses into properties and items, so its depth is bounded by the nesting of the schema, not of
// the value. A schema that is not an object accepts everything, and one without a known type still
// has its enum applied.
std::optional<std::string> checkNode(const json& schema, const json& value, const std::string& path, bool root) {
    if (!schema.is_object()) return std::nullopt;
    std::string type;
    if (auto it = schema.find("type"); it != schema.end() && it->is_string()) type = it->get<std::string>();

    if (type == "string") {
        if (!value.is_string()) return fail(path, "must be a string");
        // The length is in bytes, so a character outside ASCII counts more than once.
        const auto length = static_cast<std::int64_t>(value.get_ref<const std::string&>().size());
        if (auto min = schemaInteger(schema, "minLength"); min && length < *min) return fail(path, "is too short");
        if (auto max = schemaInteger(schema, "maxLength"); max && length > *max) return fail(path, "is too long");
    } else if (type == "integer") {
        // A number written as 5.0 is stored as floating point and is refused here, although its
        // value is whole.
        if (!value.is_number_integer()) return fail(path, "must be an integer");
        // An unsigned value above the int64 maximum would turn negative in the conversion:
        // 18446744073709551615 would become -1 and slip under a maximum. It is flagged first and
        // then counts as above any maximum.
        const bool huge = value.is_number_unsigned() &&
                          value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        const std::int64_t v = huge ? std::numeric_limits<std::int64_t>::max() : value.get<std::int64_t>();
        if (auto min = schemaInteger(schema, "minimum"); min && !huge && v < *min)
            return fail(path, "is below the minimum");
        if (auto max = schemaInteger(schema, "maximum"); max && (huge || v > *max))
            return fail(path, "is above the maximum");
    } else if (type == "number") {
        if (!value.is_number()) return fail(path, "must be a number");
        const double v = value.get<double>();
        if (auto min = schemaNumber(schema, "minimum"); min && v < *min) return fail(path, "is below the minimum");
        if (auto max = schemaNumber(schema, "maximum"); max && v > *max) return fail(path, "is above the maximum");
    } else if (type == "boolean") {
        if (!value.is_boolean()) return fail(path, "must be a boolean");
    } else if (type == "array") {
        if (!value.is_array()) return fail(path, "must be an array");
        const auto size = static_cast<std::int64_t>(value.size());
        if (auto min = schemaInteger(schema, "minItems"); min && size < *min) return fail(path, "has too few items");
        if (auto max = schemaInteger(schema, "maxItems"); max && size > *max) return fail(path, "has too many items");
        if (auto items = schema.find("items"); items != schema.end()) {
            for (std::size_t i = 0; i < value.size(); ++i)
                if (auto failure = checkNode(*items, value[i], path + "[" + std::to_string(i) + "]", false))
                    return failure;
        }
    } else if (type == "object") {
        if (!value.is_object()) return fail(path, "must be an object");
        // Gives the reference below something that outlives the expression when the schema has no
        // properties object.
        static const json kNoProperties = json::object();
        auto propsIt = schema.find("properties");
        const json& properties = propsIt != schema.end() && propsIt->is_object() ? *propsIt : kNoProperties;
        // Missing members are reported before unknown or invalid ones, since this loop runs first.
        if (auto required = schema.find("required"); required != schema.end() && required->is_array()) {
            for (const auto& name : *required)
                if (name.is_string() && !value.contains(name.get<std::string>()))
                    return fail(path, "'" + name.get<std::string>() + "' is required");
        }
        auto extra = schema.find("additionalProperties");
        // Only an explicit false makes unknown members an error. In any other case they are
        // accepted and their values are not checked.
        const bool strict = extra != schema.end() && extra->is_boolean() && !extra->get<bool>();
        for (const auto& [key, member] : value.items()) {
            if (auto known = properties.find(key); known != properties.end()) {
                if (auto failure = checkNode(*known, member, childPath(path, root, key), false)) return failure;
            } else if (strict) {
                return fail(path, "unknown argument '" + key + "'");
            }
        }
    }
    // Runs after the type checks and for every type. The comparison is by JSON value, so the
    // number 1 equals 1.0, but "1" does not equal 1.
    if (auto allowed = schema.find("enum"); allowed != schema.end() && allowed->is_array()) {
        bool found = false;
        for (const auto& option : *allowed)
            if (option == value) {
                found = true;
                break;
            }
        if (!found) return fail(path, "is not one of the allowed values");
    }
    return std::nullopt;
}

}  // namespace

// The path given here names the root in failures about the value itself, as in "arguments: 'query'
// is required".
std::optional<std::string> checkArgumentSchema(const json& schema, const json& value, const std::string& path) {
    return checkNode(schema, value, path, true);
}

std::optional<std::string> validateToolArguments(const json& schema, const json& arguments) {
    return checkArgumentSchema(schema, arguments, "arguments");
}

// Treats the two arguments differently: a limit out of range is pulled into range, while a
// malformed cursor is refused with nullopt. The error text is written only when the caller passes
// a pointer for it.
std::optional<ToolPageArgs> parseToolPageArgs(const json& arguments, std::int64_t defaultLimit, std::int64_t maxLimit,
                                              std::string* error) {
    std::int64_t limit = defaultLimit;
    if (arguments.is_object()) {
        if (auto it = arguments.find("limit"); it != arguments.end() && it->is_number()) {
            if (it->is_number_unsigned() &&
                it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                limit = std::numeric_limits<std::int64_t>::max();
            else if (it->is_number_integer())
                limit = it->get<std::int64_t>();
            else
                limit = static_cast<std::int64_t>(std::clamp(it->get<double>(), -9.2e18, 9.2e18));
        }
    }
    if (limit < 1) limit = 1;
    // Keeps the limit at 1 or more even when maxLimit is below 1, because cutPage makes no
    // progress with a limit of 0.
    if (limit > maxLimit) limit = maxLimit < 1 ? 1 : maxLimit;
    ToolPageArgs args;
    args.limit = static_cast<std::uint64_t>(limit);
    if (arguments.is_object()) {
        if (auto it = arguments.find("cursor"); it != arguments.end()) {
            const auto refuse = [&]() -> std::optional<ToolPageArgs> {
                if (error) *error = "'cursor' is not a cursor this server issued";
                return std::nullopt;
            };
            if (!it->is_string()) return refuse();
            const std::string& text = it->get_ref<const std::string&>();
            // A cursor is 'o' and 1 to 20 digits, enough for the largest 64-bit offset,
            // 18446744073709551615.
            if (text.size() < 2 || text.size() > 21 || text[0] != 'o') return refuse();
            for (std::size_t i = 1; i < text.size(); ++i)
                if (text[i] < '0' || text[i] > '9') return refuse();
            std::uint64_t offset = 0;
            const auto [end, ec] = std::from_chars(text.data() + 1, text.data() + text.size(), offset);
            // Twenty digits can still overflow: "o99999999999999999999" passes the digit check and
            // is refused here.
            if (ec != std::errc() || end != text.data() + text.size()) return refuse();
            args.offset = offset;
        }
    }
    return args;
}

namespace {

// Counts what the serializer would write; sizing a page or an answer needs no text.
class JsonByteCounter final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    std::size_t count = 0;
    void write_character(char) override { ++count; }
    void write_characters(const char*, std::size_t length) override { count += length; }
};

// Sizes values one after another with one serializer: building a serializer
// costs more than sizing a small page item.
class JsonSizer {
public:
    // The counter is never reset, so the size of one value is the difference between the counts
    // after and before it.
    std::size_t operator()(const json& value) {
        const std::size_t before = counter_->count;
        serializer_.dump(value, false, false, 0);
        return counter_->count - before;
    }

private:
    std::shared_ptr<JsonByteCounter> counter_ = std::make_shared<JsonByteCounter>();
    // Must stay below counter_: members are initialised in declaration order and this one uses it.
    // The replace handler substitutes invalid UTF-8 instead of throwing.
    nlohmann::detail::serializer<json> serializer_{counter_, ' ', json::error_handler_t::replace};
};

// A half-open range: first is included and end is not, so end is also the offset of the next page.
struct PageCut {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    bool truncatedByBytes = false;
};

// Items are sized only as far as the page reaches, so a long list costs no more than its page.
// With a budget of 1000 and items of 299 bytes, used goes 556, 856, 1156, so two items fit and
// truncatedByBytes is set.
PageCut cutPage(const std::vector<json>& items, std::uint64_t offset, std::uint64_t limit, std::uint64_t byteBudget) {
    PageCut cut;
    // An offset past the end gives an empty page instead of an error; the list may have shrunk
    // since the cursor was issued.
    cut.first = std::min<std::uint64_t>(offset, items.size());
    std::uint64_t index = cut.first;
    std::uint64_t used = 256;
    JsonSizer size;
    while (index < items.size()) {
        // Tested before the size, so a page that is full by count is not reported as cut by bytes.
        if (index - cut.first >= limit) break;
        // The extra byte per item leaves room for the comma between items.
        used += size(items[index]) + 1;
        // The first item is always taken: an empty page would hand back the same cursor for ever.
        if (used > byteBudget && index > cut.first) {
            cut.truncatedByBytes = true;
            break;
        }
        ++index;
    }
    cut.end = index;
    return cut;
}

// The iterator type decides whether the items are copied or moved; the rest is the same for both
// overloads.
template <class It>
ToolPage pageFrom(const PageCut& cut, std::size_t total, It begin) {
    ToolPage page;
    page.total = total;
    page.truncatedByBytes = cut.truncatedByBytes;
    // get_ref throws unless page.items already holds a JSON array, so ToolPage has to start with
    // one.
    auto& list = page.items.get_ref<json::array_t&>();
    list.assign(begin + static_cast<std::ptrdiff_t>(cut.first), begin + static_cast<std::ptrdiff_t>(cut.end));
    // No cursor is set once the last item is on the page, and that is how a client knows to stop.
    if (cut.end < total) page.nextCursor = toolCursor(cut.end);
    return page;
}

}  // namespace

ToolPage makeToolPage(const std::vector<json>& items, std::uint64_t offset, std::uint64_t limit, std::uint64_t byteBudget) {
    return pageFrom(cutPage(items, offset, limit, byteBudget), items.size(), items.begin());
}

// The items are sized before any is moved, because a move iterator moves nothing until pageFrom
// reads through it. Afterwards the items of this page are moved-from in the caller's vector.
ToolPage makeToolPage(std::vector<json>&& items, std::uint64_t offset, std::uint64_t limit, std::uint64_t byteBudget) {
    return pageFrom(cutPage(items, offset, limit, byteBudget), items.size(), std::make_move_iterator(items.begin()));
}

// Takes the page by value so that the items can be moved into the result. The total counts the
// whole list, not this page.
json toolPageToJson(ToolPage page, const std::string& itemsKey) {
    json out = json::object();
    out[itemsKey] = std::move(page.items);
    out["total"] = page.total;
    out["truncatedByBytes"] = page.truncatedByBytes;
    if (page.nextCursor) out["nextCursor"] = *page.nextCursor;
    return out;
}

// Writes the form parseToolPageArgs reads, so 40 becomes "o40" and comes back as offset 40. Change
// both together.
std::string toolCursor(std::uint64_t offset) { return "o" + std::to_string(offset); }

std::string compactToolJson(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Uses the same settings as compactToolJson: no indentation, no ASCII escaping, invalid UTF-8
// replaced. If they differ, the count no longer equals the length of that text.
std::size_t compactToolJsonSize(const json& value) {
    auto counter = std::make_shared<JsonByteCounter>();
    nlohmann::detail::serializer<json> serializer(counter, ' ', json::error_handler_t::replace);
    serializer.dump(value, false, false, 0);
    return counter->count;
}

}  // namespace ostrel::ai
