/*
 * Registers two tools with the registry, one that proposes a tag write and one that proposes a
 * change to a project file. Each is a ToolSpec whose handler pulls its arguments out of the JSON,
 * hands them with the caller's principal to the shared ProposalService, and turns the outcome into
 * a tool error or a filed-proposal result. The file tool has an extra gate in front of the
 * service: with a validator present, a draft that does not pass never reaches the service.
 */
#include "ai/proposals/ProposalTools.h"

#include "ai/proposals/ProposalService.h"
#include "ai/tools/ToolRegistry.h"
#include "ai/validation/Validator.h"

namespace ostrel::ai {

using nlohmann::json;

namespace {

// filedResult puts this text in its answer, so the model reads it next to the new proposal id and
// not only in the tool description.
constexpr const char* kProposalNote =
    "NOTHING HAS BEEN CHANGED. This is a proposal: a person with the right permissions must review and approve it in "
    "Vestrin (Ondira > Proposals) before anything is applied. Do not tell the user the change was made.";

json rationaleSchema() {
    return {{"type", "string"},
            {"maxLength", 4000},
            {"description", "Why you propose this. Shown to the approver, labeled as unverified."}};
}

// An absent argument and one of the wrong type both give the fallback, so the service sees an
// empty string instead of an exception. The contains test must come first, because indexing a
// const json with a missing key is undefined.
std::string stringArgument(const json& args, const char* name, const std::string& fallback = {}) {
    return args.contains(name) && args[name].is_string() ? args[name].get<std::string>() : fallback;
}

// Shared by both handlers and called only after outcome.ok was tested. The state is written as a
// literal and not read from the proposal.
json filedResult(const ChangeProposal& p) {
    return {{"proposalId", p.id},
            {"state", "pending"},
            {"kind", proposalKindName(p.kind)},
            {"target", p.target},
            {"expiresAt", p.expires},
            {"note", kProposalNote}};
}

}  // namespace

void registerProposalTools(ToolRegistry& registry, ProposalService& service, std::function<bool()> tagWritesOn,
                           const Validator* validator) {
    ToolSpec tagWrite;
    tagWrite.name = "propose_tag_write";
    tagWrite.title = "Propose a tag write";
    tagWrite.description =
        "Proposes writing a value to a tag. It does NOT write: it files a proposal that a person with write permission "
        "must approve. Use read_tags first to check the tag's type, range and current value.";
    tagWrite.toolClass = ToolClass::Propose;
    tagWrite.capabilities = {Capability::RuntimeAccess};
    // In nlohmann brace lists, a list made up solely of string-keyed pairs becomes an object and
    // other lists become arrays. "required" therefore stays an array, since its elements are plain
    // strings; keep that in mind when changing these literals.
    tagWrite.inputSchema = {
        {"type", "object"},
        {"properties",
         {{"path", {{"type", "string"}, {"minLength", 1}, {"maxLength", 512}}},
          {"value", {{"description", "A boolean, number or string matching the tag's type."}}},
          {"rationale", rationaleSchema()}}},
        {"required", {"path", "value", "rationale"}},
        {"additionalProperties", false}};
    tagWrite.enabled = std::move(tagWritesOn);
    tagWrite.handler = [&service](const json& args, ToolContext& context) {
        // A missing value is passed on as JSON null, so the service still gets the call and
        // decides about it.
        const auto outcome = service.checkTagWrite(context.principal, stringArgument(args, "path"),
                                                   args.contains("value") ? args["value"] : json(),
                                                   stringArgument(args, "rationale"));
        // The proposal is dereferenced just below, so a failed outcome has to leave here first.
        if (!outcome.ok) return ToolResult::error(outcome.code, outcome.message);
        return ToolResult::success(filedResult(*outcome.proposal));
    };
    registry.add(std::move(tagWrite));

    ToolSpec resource;
    resource.name = "propose_resource_change";
    resource.title = "Propose a project file change";
    resource.description =
        "Proposes replacing the whole content of one existing project file (a screen, script, named query, ...), or, "
        "with op \"create\", adding ONE NEW file. It does NOT change anything: a person must approve it. 'path' is the "
        "tracked file path under projects/, e.g. projects/Plant/screens/Overview.json; 'content' is the complete file "
        "text. A new file may only be projects/<project>/screens/<name>.json, "
        "projects/<project>/projectScripts/<name>.py or projects/<project>/namedQueries/<name>.json, in a project "
        "that exists, and never over an existing file. The content is VALIDATED first (scripts are compiled, SQL is "
        "checked read-only, screens are checked against the component catalog): if it fails you get the errors back "
        "ONCE to fix; a second failure ends the request and nothing is filed. Read the current content first "
        "(get_screen / get_project_resource) and the catalog (get_component_catalog) before writing a screen.";
    resource.toolClass = ToolClass::Propose;
    resource.capabilities = {Capability::DesignerAccess};
    resource.maxResponseBytes = 16384;
    // "op" is not among the required members, which is why the handler supplies "edit" itself.
    resource.inputSchema = {
        {"type", "object"},
        {"properties",
         {{"path", {{"type", "string"}, {"minLength", 10}, {"maxLength", 512}}},
          {"content", {{"type", "string"}, {"minLength", 1}, {"maxLength", 1048576}}},
          {"op",
           {{"type", "string"},
            {"enum", {"edit", "create"}},
            {"description", "\"edit\" (default) replaces an existing file; \"create\" adds a new one."}}},
          {"rationale", rationaleSchema()}}},
        {"required", {"path", "content", "rationale"}},
        {"additionalProperties", false}};
    resource.handler = [&service, validator](const json& args, ToolContext& context) {
        const std::string path = stringArgument(args, "path");
        const std::string content = stringArgument(args, "content");
        // Creation needs the exact word "create"; an absent or non-string op, or other text, is
        // handled as an edit of an existing file.
        const bool create = stringArgument(args, "op", "edit") == "create";
        // Stays empty when no validator was given, which the warning step further down tests
        // before it looks inside.
        std::optional<ValidationResult> checked;
        if (validator) {
            checked = validator->validateDraftFile(path, content);
            // Returning here, ahead of the service call, is what makes the "Nothing was filed" in
            // the message true.
            if (!checked->ok)
                return ToolResult::error("VALIDATION_FAILED",
                                         "Nothing was filed: the content did not pass validation. Fix these and "
                                         "propose again (you get one retry):\n" +
                                             checked->toText(10));
        }
        const auto outcome =
            service.checkResourceChange(context.principal, path, content, stringArgument(args, "rationale"), create);
        if (!outcome.ok) return ToolResult::error(outcome.code, outcome.message);
        json data = filedResult(*outcome.proposal);
        // Taken from the filed proposal, not from the op argument: an empty base hash means the
        // proposal had no earlier content to build on.
        data["newFile"] = outcome.proposal->baseHash.empty();
        // A draft can pass and still carry warnings; they travel with the success result so that
        // the model can mention or correct them.
        if (checked && !checked->warnings.empty()) data["validationWarnings"] = checked->toJson()["warnings"];
        return ToolResult::success(std::move(data));
    };
    registry.add(std::move(resource));
}

}  // namespace ostrel::ai
