/*
 * Turns a requested tag write or project file change into a ChangeProposal and hands it to create,
 * without touching the tag or the file. Each request passes a chain of checks, and the first that
 * fails returns a code and a message with nothing filed. Later checks lean on earlier ones: the
 * tag must exist before its range is read, and the path must be accepted before the file is
 * opened. For an edit, the hash of the current text is kept in baseHash, which other methods use
 * to see whether the file has moved on; for a new file it stays empty.
 */
#include <filesystem>

#include "ai/AiSettingsStore.h"
#include "ai/SecretRedaction.h"
#include "ai/UnifiedDiff.h"
#include "ai/proposals/ProposalService.h"
#include "ai/proposals/ProposalValues.h"
#include "core/TagManager.h"
#include "core/TagPath.h"
#include "platform/BoundedJson.h"
#include "platform/Utf8.h"
#include "source_control/ProjectRepository.h"
#include "tagapi/TagWritePipeline.h"
#include "tagapi/WriteValues.h"

namespace ostrel::ai {

using nlohmann::json;

namespace {

// The model reads files and tag values with secrets and long runs (embedded images, keys) redacted;
// a value that brings more markers than the one it replaces would write the marker over what it stood for.
std::optional<FilingOutcome> redactedContentRefusal(std::string_view content, std::string_view current) {
    // Equal counts pass, so a text that already holds two markers can be edited around them. With
    // two in the current text, a third in the new one is refused.
    if (redactionMarkerCount(content) <= redactionMarkerCount(current)) return std::nullopt;
    return FilingOutcome::refused(
        "INVALID_CONTENT",
        "The new value holds \"" + std::string(kRedactedMarker) +
            "\" where Ondira was not shown the real text (a secret, or a long run such as embedded image data). "
            "Filing it would write the marker over that text, so nothing was filed. This change has to be made by "
            "hand.");
}

}  // namespace

// The entry for values written by the model: the final true turns on the marker check, which
// proposeOldValue leaves off.
FilingOutcome ProposalService::checkTagWrite(const Principal& caller, const std::string& path, const json& value,
                                             const std::string& rationale) {
    return fileTagWrite(caller, path, value, rationale, true);
}

FilingOutcome ProposalService::fileTagWrite(const Principal& caller, const std::string& path, const json& value,
                                            const std::string& rationale, bool modelText) {
    if (!settings_.snapshot().proposeTagWrites)
        return FilingOutcome::refused("TAG_PROPOSALS_OFF", "Tag-write proposals are switched off on this gateway.");
    const auto services = servicesSnapshot();
    if (!services.tagEngine) return FilingOutcome::refused("UNAVAILABLE", "The tag engine is not available.");
    // From here on only the normalised path is used, for the lookups, the limits and the stored
    // target, so spellings that normalise alike name the same tag.
    const std::string normalised = core::normalizeTagPath(path);
    if (normalised.empty() || normalised.size() > 512)
        return FilingOutcome::refused("BAD_ARGUMENT", "The tag path must be 1-512 characters.");
    if (core::isSystemTagPath(normalised)) return FilingOutcome::refused("READ_ONLY", "[SYSTEM] tags are read-only.");
    // Null, arrays and objects have no tag value and end here.
    const auto converted = tagValueFromJson(value);
    if (!converted)
        return FilingOutcome::refused("BAD_ARGUMENT", "The value must be a boolean, a number or a string.");
    // The limit counts bytes, not characters, so text outside ASCII reaches it sooner.
    if (const auto* text = std::get_if<std::string>(&*converted); text && text->size() > 4096)
        return FilingOutcome::refused("BAD_ARGUMENT", "A string value is limited to 4096 bytes.");
    auto& tags = *services.tagEngine;
    const auto sample = tags.readTag(normalised);
    if (!sample || !tags.hasTag(normalised))
        return FilingOutcome::refused("NOT_FOUND", "No tag '" + normalised + "'.");
    // Needs the sample read above as well as the tag's own EngLow and EngHigh limits, which is why
    // the tag's existence is settled first.
    const auto check = api::checkWriteRange(converted, *sample, normalised,
                                            api::readEngineeringLimit(tags, normalised, "EngLow"),
                                            api::readEngineeringLimit(tags, normalised, "EngHigh"));
    if (!check.ok) return FilingOutcome::refused("INVALID_VALUE", check.message);
    // The pointer is null when the value is not a string or did not come from the model, and both
    // cases skip the check.
    if (const auto* text = modelText ? std::get_if<std::string>(&*converted) : nullptr) {
        // A tag that does not hold a string now counts as empty text, so a single marker in the
        // new value is enough to refuse it.
        const auto* now = std::get_if<std::string>(&sample->value);
        // Only the message is kept; the code is changed to INVALID_VALUE, the one the range check
        // also uses for tag writes.
        if (auto refused = redactedContentRefusal(*text, now ? std::string_view(*now) : std::string_view()))
            return FilingOutcome::refused("INVALID_VALUE", refused->message);
    }
    ChangeProposal p;
    p.kind = ProposalKind::TagWrite;
    p.target = normalised;
    // Stores the converted value, not the caller's JSON, so the proposal holds what the checks
    // above were run on.
    p.newValue = tagValueToJson(*converted);
    // An overlong rationale is cut to at most 4000 bytes, whereas an overlong value or path is
    // refused.
    p.rationale = clipUtf8(rationale, 4000);
    return create(std::move(p), caller);
}

// Both modes share the path, size, encoding and JSON checks, then split: a new file must not exist
// yet, an edit must find a readable file that differs. The content is stored as given; the parsed
// JSON serves only to validate it.
FilingOutcome ProposalService::checkResourceChange(const Principal& caller, const std::string& path,
                                                   const std::string& content, const std::string& rationale,
                                                   bool createFile) {
    const auto services = servicesSnapshot();
    if (!services.repository || services.configPath.empty())
        return FilingOutcome::refused("UNAVAILABLE",
                                      "Source control is not available, so project files cannot be changed.");
    if (auto bad = checkProposalPath(path)) return FilingOutcome::refused("BAD_ARGUMENT", *bad);
    const std::string configName = std::filesystem::path(services.configPath).filename().string();
    if (!source_control::ProjectRepository::isManagedPath(path, configName))
        return FilingOutcome::refused("BAD_ARGUMENT", "'" + path + "' is not a tracked project file.");
    // Exactly 1048576 bytes still passes; one more is refused.
    if (content.size() > 1048576) return FilingOutcome::refused("BAD_ARGUMENT", "The new content is over 1 MB.");
    if (!platform::isValidUtf8(content))
        return FilingOutcome::refused("BAD_ARGUMENT", "The new content is not valid UTF-8 text.");
    if (path.ends_with(".json")) {
        // Depth is measured on the raw text, before the parser builds a tree from it.
        if (platform::nestsDeeperThan(content, platform::kMaxStoredJsonDepth))
            return FilingOutcome::refused("INVALID_CONTENT", "The new content is not valid JSON: it nests more than " +
                                                                 std::to_string(platform::kMaxStoredJsonDepth) +
                                                                 " levels deep.");
        json parsed;
        try {
            // The last two arguments make the parser throw on bad input and treat comments as
            // errors, so a JSON file with // lines is refused with the parser's own message.
            parsed = json::parse(content, nullptr, true, false);
        } catch (const json::exception& e) {
            return FilingOutcome::refused("INVALID_CONTENT", std::string("The new content is not valid JSON: ") + e.what());
        }
        // An edit may keep another top-level type, such as an array; only new files must hold an
        // object.
        if (createFile && !parsed.is_object())
            return FilingOutcome::refused("INVALID_CONTENT", "A new project resource file must hold a JSON object.");
    }
    const std::string root = projectRootOf(services.configPath);
    ChangeProposal p;
    p.kind = ProposalKind::ResourceChange;
    p.target = path;
    p.newValue = content;
    p.rationale = clipUtf8(rationale, 4000);
    if (createFile) {
        // Matters mostly for scripts, since blank text in a .json file has already failed to
        // parse.
        if (content.find_first_not_of(" \t\r\n") == std::string::npos)
            return FilingOutcome::refused("INVALID_CONTENT", "A new file cannot be empty.");
        // There is no current text to compare with, so any marker at all is refused.
        if (auto refused = redactedContentRefusal(content, {})) return *refused;
        // On refusal, first is the code and second the message.
        if (auto refused = checkNewFilePath(path, root)) return FilingOutcome::refused(refused->first, refused->second);
        p.diff = unifiedDiff("", content, path);
    } else {
        // The tests go from missing, to unreadable, to not text, because the comparison, the
        // marker count and the diff all need the real current bytes.
        const auto current = readProjectFile(root, path);
        if (!current.exists)
            return FilingOutcome::refused(
                "NOT_FOUND", "No existing file '" + path +
                                 "'. Only changes to existing files can be proposed (to add a new screen, script or "
                                 "named query, use op \"create\").");
        if (!current.read) return FilingOutcome::refused("UNAVAILABLE", "The current file could not be read.");
        if (!platform::isValidUtf8(current.bytes))
            return FilingOutcome::refused("INVALID_CONTENT", "The current file is not UTF-8 text.");
        if (current.bytes == content)
            return FilingOutcome::refused("NO_CHANGE", "The proposed content is identical to the current file.");
        if (auto refused = redactedContentRefusal(content, current.bytes)) return *refused;
        p.diff = unifiedDiff(current.bytes, content, path);
        // Hashed from the same bytes the diff was made from, so both describe one version of the
        // file. describe compares this hash with the file's later text, and recovery uses it to
        // tell whether a cut-short apply reached the file.
        p.baseHash = hashText(current.bytes);
    }
    return create(std::move(p), caller);
}

}  // namespace ostrel::ai
