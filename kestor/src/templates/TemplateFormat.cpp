/*
 * Checks a template document and copies it into a TemplateSummary, and holds the rules for ids,
 * layout names, placeholders and thumbnails. parseTemplate tests the parts in a fixed order and
 * returns the first failure as a number, which templateParseErrorText turns into a message. It
 * hands the optional "template" block to parseTemplateMeta. Letters and digits are judged by ASCII
 * alone, so the results do not depend on the locale.
 */
#include "templates/TemplateFormat.h"

#include <algorithm>
#include <unordered_set>

namespace ostrel::templates {

using nlohmann::json;

namespace {

bool isAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Walks the value depth first. The set drops repeats while the vector keeps the order of first
// appearance; object keys are not searched, only their values.
void collectInto(const json& value, std::vector<std::string>& names, std::unordered_set<std::string>& seen) {
    if (value.is_string()) {
        auto name = placeholderOfString(value.get_ref<const std::string&>());
        if (!name.empty() && seen.insert(name).second) names.push_back(std::move(name));
    } else if (value.is_object()) {
        // nlohmann keeps object members in ascending name order.
        for (const auto& [key, member] : value.items()) collectInto(member, names, seen);
    } else if (value.is_array()) {
        for (const auto& e : value) collectInto(e, names, seen);
    }
}

}  // namespace

// The codes are the return values of parseTemplate, so a new one there needs a case here. Success,
// 0, gives an empty text.
std::string templateParseErrorText(int code) {
    switch (code) {
        case 0: return {};
        case 1: return "template is not a JSON object";
        case 2: return "template has no non-empty \"name\"";
        case 3: return "\"screens\" is present but not an array";
        case 4: return "a screens[] entry is not an object";
        case 5: return "a screen has no non-empty \"name\"";
        case 6:
            return "a screen has no \"root\" container — such a screen loads without error and renders an empty "
                   "canvas";
        case 7: return "two screens share a name";
        case 8: return "\"tags\" is present but not an array";
        case 9:
            return "\"template\" is present but malformed (kind must be project, screen or component; layouts and "
                   "placeholders must be arrays of valid names; category must be a short plain string)";
        default: return "unknown";
    }
}

// Fills summary as it goes, so a false return can leave it half filled; parseTemplate passes a
// local one and drops it on failure. A document without the block is valid and keeps the defaults.
bool parseTemplateMeta(const json& document, TemplateSummary& summary) {
    auto t = document.find("template");
    if (t == document.end()) return true;
    if (!t->is_object()) return false;
    if (auto k = t->find("kind"); k != t->end()) {
        if (!k->is_string()) return false;
        const auto& kind = k->get_ref<const std::string&>();
        if (kind != "project" && kind != "screen" && kind != "component") return false;
        summary.kind = kind;
    }
    if (auto c = t->find("category"); c != t->end()) {
        if (!c->is_string()) return false;
        const auto& category = c->get_ref<const std::string&>();
        // The limit counts bytes, so accented letters in UTF-8 use up more than one each.
        if (category.size() > 48) return false;
        // Read as unsigned so that UTF-8 bytes from 0x80 up pass; as signed chars they would be
        // negative and look like control characters.
        for (unsigned char ch : category)
            if (ch < 0x20) return false;
        summary.category = category;
    }
    if (auto s = t->find("source"); s != t->end()) {
        if (!s->is_string()) return false;
        // Any other text is read as "ostrel" and does not fail the template.
        summary.source = *s == "company" ? "company" : "ostrel";
    }
    if (auto l = t->find("layouts"); l != t->end()) {
        if (!l->is_array()) return false;
        for (const auto& e : *l) {
            if (!e.is_string() || !isValidLayoutName(e.get_ref<const std::string&>())) return false;
            summary.layouts.push_back(e.get<std::string>());
        }
    }
    if (auto p = t->find("placeholders"); p != t->end()) {
        if (!p->is_array()) return false;
        for (const auto& e : *p) {
            if (!e.is_string() || !isValidPlaceholderName(e.get_ref<const std::string&>())) return false;
            summary.placeholders.push_back(e.get<std::string>());
        }
    }
    return true;
}

// out is assigned only at the end, so the caller's summary is unchanged after any non-zero return.
int parseTemplate(const std::string& id, const json& document, TemplateSummary& out) {
    if (!document.is_object()) return 1;
    auto name = document.find("name");
    if (name == document.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) return 2;
    TemplateSummary s;
    s.id = id;
    s.name = name->get<std::string>();
    if (auto d = document.find("description"); d != document.end() && d->is_string()) s.description = *d;
    if (auto screens = document.find("screens"); screens != document.end()) {
        if (!screens->is_array()) return 3;
        std::unordered_set<std::string> seen;
        for (const auto& screen : *screens) {
            if (!screen.is_object()) return 4;
            auto n = screen.find("name");
            if (n == screen.end() || !n->is_string() || n->get_ref<const std::string&>().empty()) return 5;
            auto root = screen.find("root");
            if (root == screen.end() || !root->is_object()) return 6;
            // Names are compared exactly, so "Main" and "main" count as two screens.
            if (!seen.insert(n->get<std::string>()).second) return 7;
        }
        s.screens = *screens;
    }
    if (auto tags = document.find("tags"); tags != document.end()) {
        if (!tags->is_array()) return 8;
        s.tags = *tags;
    }
    // From here on a part of the wrong type is ignored and keeps its default, unlike "screens" and
    // "tags", where it fails the template.
    if (auto p = document.find("pageConfigs"); p != document.end() && p->is_array()) s.pageConfigs = *p;
    if (auto p = document.find("sharedPageSettings"); p != document.end() && p->is_object()) s.sharedPageSettings = *p;
    if (auto p = document.find("styleClasses"); p != document.end() && p->is_object()) s.styleClasses = *p;
    if (auto d = document.find("designLanguage"); d != document.end() && d->is_string() && *d == "daylight")
        s.designLanguage = "daylight";
    if (!parseTemplateMeta(document, s)) return 9;
    s.screenCount = s.screens.size();
    s.tagCount = s.tags.size();
    out = std::move(s);
    return 0;
}

// Windows reserves these device names in any letter case and with any extension, so only the part
// before the first dot is compared: "CON.json" and "com1" are reserved, "console" and "com0" are
// not.
bool isReservedTemplateStem(std::string_view id) {
    std::string stem(id.substr(0, id.find('.')));
    std::transform(stem.begin(), stem.end(), stem.begin(), lower);
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' &&
           stem[3] <= '9';
}

bool isValidTemplateId(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (unsigned char c : id)
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '.' && c != '_' && c != '-') return false;
    // Slashes are already excluded above, so without ".." an id stays a single path component.
    // Windows drops a trailing dot, which would make two ids name one file.
    if (id.find("..") != std::string_view::npos || id.front() == '.' || id.back() == '.') return false;
    return !isReservedTemplateStem(id);
}

// Each run of other characters becomes one hyphen, and none is put at either end: " Pump  Station
// #2 " gives "pump-station-2". Different names can yield the same id, so uniqueness is up to the
// caller.
std::string deriveTemplateId(std::string_view name) {
    std::string result;
    bool pending = false;
    for (unsigned char c : name) {
        if (isAsciiLetter(c) || isAsciiDigit(c)) {
            if (pending && !result.empty()) result += '-';
            result += lower(static_cast<char>(c));
            pending = false;
        } else {
            pending = true;
        }
        // One pass can add a hyphen and a character, so the length may reach 49, still within the
        // 64 that isValidTemplateId allows.
        if (result.size() >= 48) break;
    }
    // Happens when the name has no ASCII letter or digit at all.
    if (result.empty()) return "template";
    if (isReservedTemplateStem(result)) result += "-template";
    return result;
}

bool isValidLayoutName(std::string_view name) { return name == "desktop" || name == "oculan" || name == "phone"; }

bool isValidPlaceholderName(std::string_view name) {
    if (name.empty() || name.size() > 64 || !isAsciiLetter(static_cast<unsigned char>(name.front()))) return false;
    for (unsigned char c : name)
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '_') return false;
    return true;
}

// The placeholder must open the text and be followed by nothing or by a path: "{{pump}}" and
// "{{pump}}/speed" give "pump", while "a{{pump}}", "{{pump}}x" and "{{a}}/{{b}}" give an empty
// string.
std::string placeholderOfString(std::string_view text) {
    // Five characters is the shortest possible form, as in "{{a}}".
    if (text.size() < 5 || !text.starts_with("{{")) return {};
    const auto close = text.find("}}", 2);
    if (close == std::string_view::npos) return {};
    const auto name = text.substr(2, close - 2);
    if (!isValidPlaceholderName(name)) return {};
    const auto rest = text.substr(close + 2);
    if (!rest.empty() && (rest.front() != '/' || rest.find_first_of("{}") != std::string_view::npos)) return {};
    return std::string(name);
}

std::vector<std::string> collectPlaceholders(const json& value) {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    collectInto(value, names, seen);
    return names;
}

// Looks at the eight signature bytes only; the rest of the image is not decoded.
bool isPng(std::string_view bytes) {
    static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
    return bytes.size() >= 8 && bytes.substr(0, 8) == kSignature;
}

// Returns the error text, or an empty string when the bytes are accepted. No bytes at all means
// there is no thumbnail, which is allowed.
std::string validateThumbnail(std::string_view bytes) {
    if (bytes.empty()) return {};
    if (bytes.size() > kMaxThumbnailBytes) return "thumbnail is larger than 512 KB";
    if (!isPng(bytes)) return "thumbnail is not a PNG image";
    return {};
}

}  // namespace ostrel::templates
