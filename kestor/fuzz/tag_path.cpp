// Tag paths from clients and project files: "[PROVIDER]path", scopes,
// alarm folders, lookups through the tag manager and their file names.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "config/PathRules.h"
#include "core/AlarmFolder.h"
#include "core/EventBus.h"
#include "core/InternalProvider.h"
#include "core/TagManager.h"
#include "core/TagPath.h"
#include "core/TagScope.h"
#include "FuzzSupport.h"

using namespace ostrel;

namespace {

// Runs one text through the path, scope, folder, lookup and file-name functions, and aborts when a
// stated property breaks, such as a parsed path not building back to the same text. Calls whose
// result is dropped are there to show that they return without crashing or throwing. The tag
// manager is built on first use, never deleted and shared by all inputs; the lookups run against
// its two registered tags.
core::TagManager& tagManager() {
    static core::TagManager* const manager = [] {
        const auto store = fuzz::scratchDir("tag_path") / "memory.db";
        auto bus = std::make_unique<core::EventBus>();
        auto provider = std::make_unique<core::InternalProvider>("DEFAULT", store.string());
        auto* tags = new core::TagManager(std::move(provider), std::move(bus));
        const core::TagSample sample{core::TagValue(1.5), core::TagQuality::Good, 0};
        // Line10 starts with the letters of Line1 but is a sibling folder, so a plain text prefix
        // match would wrongly put Line10/Speed under Line1.
        tags->registerTagInProvider("DEFAULT", "Line1/Tank/Level", sample, false, "");
        tags->registerTagInProvider("DEFAULT", "Line10/Speed", sample, false, "");
        return tags;
    }();
    return *manager;
}

// Aborts by itself rather than through assert, so the checks also hold in builds that define
// NDEBUG.
void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 2048) return -1;
    // Input: the path, then after a line break a second path to compare it with.
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto cut = input.find('\n');
    const std::string text(input.substr(0, cut));
    // Only the first line break splits: "a/b\nc\nd" gives "a/b" and "c\nd". Without a break, the
    // whole input is the first path and the second is empty.
    const std::string other(cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1));

    if (const auto parsed = core::parseTagPath(text)) {
        // The round trip is exact, so parsing may not trim, fold case or otherwise alter a path it
        // accepts. Changes of that kind belong to normalizing, which in turn must settle after one
        // pass.
        check(core::buildTagPath(parsed->provider, parsed->path) == text, "parse and build disagree");
        const auto normal = core::normalizeTagPath(text);
        check(core::normalizeTagPath(normal) == normal, "normalising twice changes the path");
    }
    core::isSystemTagPath(text);
    core::isValidProviderName(text);
    core::tagNameOf(text);
    check(core::equalsIgnoringCaseAscii(text, core::toUpperAscii(text)), "upper case differs beyond case");

    if (const auto scope = core::parseTagScope(text)) {
        core::tagScopeKey(*scope);
        core::isInTagScope(other, *scope);
    }
    for (const auto& scope : core::tagScopesOf(text)) core::parseTagScope(scope);
    core::isPathWithin(text, other);
    if (const auto folder = core::parseAlarmFolder(text)) core::alarmFolderKey(*folder);

    // A path that is not "[PROVIDER]..." is refused with invalid_argument.
    auto& tags = tagManager();
    // Only invalid_argument counts as a refusal; another exception type escapes and ends the run.
    // When parsePath throws, readTag is skipped.
    try {
        tags.parsePath(text);
        tags.readTag(text);
    } catch (const std::invalid_argument&) {
    }
    // These two stand outside the try, so they have to take a malformed path without throwing.
    tags.hasTag(text);
    tags.writeBlockReason(text);

    // Names become file names in the project tree; the stored form reads back.
    if (const auto stored = config::encodeFileName(text, true, ".json")) {
        // Reads back with the same flag and extension that encoded the name. The result must equal
        // the original text byte for byte, so two different names cannot share one stored form.
        const auto back = config::validateStoredPath(*stored, true, ".json");
        check(back.has_value() && *back == text, "a stored file name does not read back");
        check(config::resolveInsideRoot(fuzz::scratchDir("tag_path"), *stored).has_value(),
              "a stored file name leaves the root");
    }
    config::splitNameSegments(text);
    config::foldNameCase(text);
    config::isReservedDeviceName(text);
    return 0;
}
