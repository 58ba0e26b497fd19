/*
 * Turns the JSON of an agent into a checked AgentDefinition and back. parseAgentDefinition walks
 * the object section by section through AgentFieldReader objects that share one error list, so a
 * bad field adds a message and reading goes on with the next one. Checks that span several fields
 * come after the lists are filled, and any error leaves the definition invalid and disabled.
 * agentDefinitionToJson writes field names the parser accepts, and agentStatusToJson adds state
 * fields on top. The name tables tie JSON words to enum values by position.
 */
#include "ai/AgentDefinition.h"

#include <algorithm>

#include "ai/ToolTypes.h"

namespace ostrel::ai {

using nlohmann::json;

namespace {

// Indexed by the numeric value of AgentTriggerKind, both when parsing (index to enum) and when
// writing (enum to index). A new kind needs its name at the same position, and the loop bound of 5
// in the parser has to grow with it.
constexpr const char* kTriggerNames[] = {"alarmRaised", "alarmCleared", "schedule", "tagCondition", "manual"};
// Same pairing with AgentOutput: "report" sits at index 2 because Report is 2.
constexpr const char* kOutputNames[] = {"alarmNote", "notificationEnrichment", "report", "proposal", "email"};

// Also true for an empty string, so missing instructions and instructions of spaces or line breaks
// get the same error.
bool onlyBlanks(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// Counts the steps from blank to non-blank, so repeated, leading and trailing blanks add nothing:
// " 0  6 * * 1" gives 5. Only space and tab separate fields; a line break counts as part of a
// field.
int countFields(const std::string& s) {
    int fields = 0;
    bool in = false;
    for (char c : s) {
        const bool blank = c == ' ' || c == '\t';
        if (!blank && !in) ++fields;
        in = !blank;
    }
    return fields;
}

// Lets readInt, which works on 64 bits, fill narrower members. The cast loses nothing as long as
// the caller's min and max fit T.
template <typename T>
void readIntInto(AgentFieldReader& r, const char* field, std::int64_t min, std::int64_t max, T& target) {
    // Starts from the current value: readInt returns true for an absent field without touching v,
    // and the default is then written back unchanged.
    std::int64_t v = target;
    if (r.readInt(field, min, max, v)) target = static_cast<T>(v);
}

}  // namespace

bool AgentDefinition::hasOutput(AgentOutput output) const {
    return std::find(outputs.begin(), outputs.end(), output) != outputs.end();
}

// Looks at the accepted tools only. A propose_ tool that the parser refused does not count.
bool AgentDefinition::hasProposeTool() const {
    return std::any_of(tools.begin(), tools.end(), [](const std::string& t) { return t.starts_with("propose_"); });
}

// The ranges are spelled out in ASCII, so the result does not depend on the locale and upper case
// fails. "runs" is reserved although its characters are fine. The empty check must stay ahead of
// the name[0] tests.
bool isValidAgentName(const std::string& name) {
    if (name.empty() || name.size() > 32 || name == "runs") return false;
    const auto ok = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; };
    if (!((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= '0' && name[0] <= '9'))) return false;
    return std::all_of(name.begin(), name.end(), ok);
}

// Exact, case-sensitive match. The empty string is not a priority, so a caller for whom it is
// optional tests for empty first.
bool isAlarmPriorityName(const std::string& name) {
    return name == "diagnostic" || name == "low" || name == "medium" || name == "high" || name == "critical";
}

// Keeps references to the object and the error list, not copies; both must outlive the reader.
// Several readers can append to the same list.
AgentFieldReader::AgentFieldReader(const json& object, std::string path, std::vector<std::string>& errors)
    : object_(object), path_(std::move(path)), errors_(errors) {}

void AgentFieldReader::addError(const std::string& field, const std::string& text) {
    errors_.push_back(path_ + "." + field + ": " + text);
}

// False for a value that is not an object, which makes the read methods treat its fields as
// absent.
bool AgentFieldReader::has(const char* field) const { return object_.is_object() && object_.contains(field); }
// Call only after has() returned true: json::at throws on a missing key.
const json& AgentFieldReader::at(const char* field) const { return object_.at(field); }

// An absent field is a success and leaves the target at its default; false means the field was
// present and wrong, with an error already added. readInt and readString follow the same contract.
bool AgentFieldReader::readBool(const char* field, bool& target) {
    if (!has(field)) return true;
    if (!at(field).is_boolean()) {
        addError(field, "must be true or false");
        return false;
    }
    target = at(field).get<bool>();
    return true;
}

bool AgentFieldReader::readInt(const char* field, std::int64_t min, std::int64_t max, std::int64_t& target) {
    if (!has(field)) return true;
    const json& v = at(field);
    // Fails for 5.0 as well, since the JSON library stores it as a floating-point number.
    if (!v.is_number_integer()) {
        addError(field, "must be a whole number");
        return false;
    }
    // The library keeps non-negative parsed integers as unsigned 64-bit values. Those are compared
    // with max as unsigned first, so 18446744073709551615 is refused there instead of turning into
    // -1 in the signed cast. This needs max to be zero or more; min may be negative.
    const bool inRange = v.is_number_unsigned() ? v.get<std::uint64_t>() <= static_cast<std::uint64_t>(max) &&
                                                      static_cast<std::int64_t>(v.get<std::uint64_t>()) >= min
                                                : v.get<std::int64_t>() >= min && v.get<std::int64_t>() <= max;
    if (!inRange) {
        addError(field, "must be between " + std::to_string(min) + " and " + std::to_string(max));
        return false;
    }
    target = v.get<std::int64_t>();
    return true;
}

bool AgentFieldReader::readString(const char* field, std::string& target, std::size_t maxBytes) {
    if (!has(field)) return true;
    if (!at(field).is_string()) {
        addError(field, "must be a string");
        return false;
    }
    // Assigned before the length test, so an over-long text stays in the target even though the
    // result is false. The limit counts bytes, not characters: a two-byte UTF-8 letter uses two.
    target = at(field).get<std::string>();
    if (target.size() > maxBytes) {
        addError(field, "is over " + std::to_string(maxBytes) + " bytes");
        return false;
    }
    return true;
}

// Adds one error per unknown key and does not stop at the first. The allowed list has to be
// extended along with each new field, or definitions that use it become invalid.
void AgentFieldReader::rejectUnknown(std::initializer_list<const char*> allowed) {
    if (!object_.is_object()) return;
    for (const auto& [key, value] : object_.items()) {
        (void)value;
        if (std::none_of(allowed.begin(), allowed.end(), [&](const char* a) { return key == a; }))
            errors_.push_back(path_ + "." + key + ": unknown field");
    }
}

AgentDefinitionParse parseAgentDefinition(const json& value, const IToolRegistry* registry) {
    AgentDefinitionParse out;
    // Both references point into the result, so everything written below is already in place when
    // it is returned.
    auto& d = out.definition;
    auto& errors = out.errors;
    // With a value that is not an object nothing else can be checked; the definition keeps its
    // defaults and the closing step marks it invalid.
    if (!value.is_object()) {
        errors.push_back("agent: must be an object");
    } else {
        AgentFieldReader top(value, "agent", errors);
        top.rejectUnknown({"name", "enabled", "trigger", "instructions", "tools", "provider", "model", "budget",
                           "maxSteps", "timeoutSec", "outputs", "roster", "author"});
        if (!value.contains("name")) {
            errors.push_back("agent.name: is required");
        } else if (!value["name"].is_string()) {
            errors.push_back("agent.name: must be a string");
        } else {
            // Stored before the check, so a definition with a bad name still carries the text that
            // was sent.
            d.name = value["name"].get<std::string>();
            if (!isValidAgentName(d.name))
                errors.push_back("agent.name: must be 1-32 characters of a-z, 0-9, '_' and '-', starting with a letter "
                                 "or digit");
        }
        top.readBool("enabled", d.enabled);
        top.readString("instructions", d.instructions, 16384);
        top.readString("provider", d.provider, 64);
        top.readString("model", d.model, 128);
        top.readString("roster", d.roster, 128);
        if (value.contains("author")) {
            if (!value["author"].is_object()) {
                errors.push_back("agent.author: must be an object");
            } else {
                AgentFieldReader author(value["author"], "agent.author", errors);
                author.rejectUnknown({"name", "role"});
                author.readString("name", d.author.name, 128);
                author.readString("role", d.author.role, 128);
            }
        }
        // Runs on the stored text whatever readString returned. Instructions given as a number
        // therefore yield two errors, the wrong type and the missing text.
        if (onlyBlanks(d.instructions)) errors.push_back("agent.instructions: are required (what should this agent do?)");

        if (!value.contains("trigger")) {
            errors.push_back("agent.trigger: is required");
        } else if (!value["trigger"].is_object()) {
            errors.push_back("agent.trigger: must be an object");
        } else {
            const json& t = value["trigger"];
            AgentFieldReader tr(t, "agent.trigger", errors);
            if (!t.contains("kind")) {
                errors.push_back("agent.trigger.kind: is required");
            } else if (!t["kind"].is_string()) {
                errors.push_back("agent.trigger.kind: must be a string");
            } else {
                const std::string kind = t["kind"].get<std::string>();
                bool found = false;
                for (int k = 0; k < 5; ++k)
                    if (kind == kTriggerNames[k]) {
                        d.trigger.kind = static_cast<AgentTriggerKind>(k);
                        found = true;
                    }
                if (!found)
                    errors.push_back(
                        "agent.trigger.kind: must be alarmRaised, alarmCleared, schedule, tagCondition or manual");
            }
            // Each kind allows only its own fields. When the kind is missing or unknown, the
            // default Manual still stands, so other trigger fields are reported as unknown too:
            // {"kind": "cron", "cron": "0 6 * * *"} gives one error for kind and one for cron.
            switch (d.trigger.kind) {
            case AgentTriggerKind::AlarmRaised:
            case AgentTriggerKind::AlarmCleared:
                tr.rejectUnknown({"kind", "tagPrefix", "minPriority"});
                tr.readString("tagPrefix", d.trigger.tagPrefix, 512);
                // Absent and empty both pass and leave minPriority empty; only a non-empty text
                // has to be one of the five names.
                if (tr.readString("minPriority", d.trigger.minPriority, 32) && !d.trigger.minPriority.empty() &&
                    !isAlarmPriorityName(d.trigger.minPriority))
                    tr.addError("minPriority", "must be diagnostic, low, medium, high or critical");
                break;
            case AgentTriggerKind::Schedule:
                tr.rejectUnknown({"kind", "cron"});
                // Only the number of fields is checked here, not their content: "0 6 * *" fails
                // with 4 fields, while "a b c d e" passes.
                if (!tr.has("cron")) tr.addError("cron", "is required");
                else if (tr.readString("cron", d.trigger.cron, 128) && countFields(d.trigger.cron) != 5)
                    tr.addError("cron", "must have five fields: minute hour day-of-month month day-of-week");
                break;
            case AgentTriggerKind::TagCondition:
                tr.rejectUnknown({"kind", "tag", "op", "value", "holdOffSec"});
                if (!tr.has("tag")) tr.addError("tag", "is required");
                else if (tr.readString("tag", d.trigger.tag, 512) && d.trigger.tag.empty())
                    tr.addError("tag", "must not be empty");
                if (!tr.has("op")) {
                    tr.addError("op", "is required");
                } else if (tr.readString("op", d.trigger.op, 8)) {
                    const auto& op = d.trigger.op;
                    if (op != "gt" && op != "ge" && op != "lt" && op != "le" && op != "eq" && op != "ne")
                        tr.addError("op", "must be gt, ge, lt, le, eq or ne");
                }
                if (!tr.has("value")) tr.addError("value", "is required");
                else if (!tr.at("value").is_number()) tr.addError("value", "must be a number");
                else d.trigger.value = tr.at("value").get<double>();
                // From one second to one day; 60 stays in force when the field is absent.
                readIntInto(tr, "holdOffSec", 1, 86400, d.trigger.holdOffSec);
                break;
            case AgentTriggerKind::Manual:
                tr.rejectUnknown({"kind"});
                break;
            }
        }

        if (value.contains("tools")) {
            const json& tools = value["tools"];
            if (!tools.is_array()) {
                errors.push_back("agent.tools: must be an array of tool names");
            } else if (tools.size() > 64) {
                // An oversized list is refused as a whole, so d.tools stays empty and a 'proposal'
                // output then fails its tool check too.
                errors.push_back("agent.tools: at most " + std::to_string(64));
            } else {
                for (std::size_t i = 0; i < tools.size(); ++i) {
                    const std::string label = "agent.tools[" + std::to_string(i) + "]";
                    if (!tools[i].is_string()) {
                        errors.push_back(label + ": must be a string");
                        continue;
                    }
                    const std::string name = tools[i].get<std::string>();
                    // Compares with the names accepted so far. A refused name that appears twice
                    // gets its refusal twice, not a duplicate error.
                    if (std::find(d.tools.begin(), d.tools.end(), name) != d.tools.end()) {
                        errors.push_back(label + ": '" + name + "' is listed twice");
                        continue;
                    }
                    // Without a registry, unknown and act-class tools pass at this point, so a
                    // caller that depends on those two checks must supply one.
                    if (registry) {
                        const auto cls = registry->classOf(name);
                        if (!cls) {
                            errors.push_back(label + ": '" + name + "' is not a known tool");
                            continue;
                        }
                        if (*cls == ToolClass::Act) {
                            errors.push_back(label + ": '" + name +
                                             "' is an act-class tool; agents never act (they read, or file a proposal)");
                            continue;
                        }
                    }
                    d.tools.push_back(name);
                }
            }
        }
        if (value.contains("budget")) {
            if (!value["budget"].is_object()) {
                errors.push_back("agent.budget: must be an object");
            } else {
                AgentFieldReader b(value["budget"], "agent.budget", errors);
                b.rejectUnknown({"tokensPerRun", "runsPerHour"});
                // Both budget fields are optional on their own; one that is absent or out of range
                // keeps the default from the struct. Zero is a legal runsPerHour, but tokensPerRun
                // starts at 100.
                readIntInto(b, "tokensPerRun", 100, 10000000, d.budget.tokensPerRun);
                readIntInto(b, "runsPerHour", 0, 100000, d.budget.runsPerHour);
            }
        }
        readIntInto(top, "maxSteps", 1, 20, d.maxSteps);
        readIntInto(top, "timeoutSec", 1, 120, d.timeoutSec);

        if (!value.contains("outputs")) {
            errors.push_back("agent.outputs: is required");
        } else if (!value["outputs"].is_array()) {
            errors.push_back("agent.outputs: must be an array");
        } else {
            const json& outs = value["outputs"];
            for (std::size_t i = 0; i < outs.size(); ++i) {
                const std::string label = "agent.outputs[" + std::to_string(i) + "]";
                if (!outs[i].is_string()) {
                    errors.push_back(label + ": must be a string");
                    continue;
                }
                const std::string name = outs[i].get<std::string>();
                // Position in kOutputNames, which is also the enum value; -1 stands for no match
                // and must be ruled out before the cast below.
                int found = -1;
                for (int k = 0; k < 5; ++k)
                    if (name == kOutputNames[k]) found = k;
                if (found < 0) {
                    errors.push_back(label + ": '" + name +
                                     "' is not an output (alarmNote, notificationEnrichment, report, proposal, email)");
                    continue;
                }
                const auto output = static_cast<AgentOutput>(found);
                if (d.hasOutput(output)) {
                    errors.push_back(label + ": '" + name + "' is listed twice");
                    continue;
                }
                d.outputs.push_back(output);
            }
            // Speaks up only when nothing else failed, so a list such as ["fax"] gives the message
            // about the unknown name and not a second one about an empty list.
            if (d.outputs.empty() && errors.empty()) errors.push_back("agent.outputs: at least one output is required");
        }
        // These two checks need the final tools, outputs and roster, so they stay below the code
        // that reads them. They use accepted entries only.
        if (d.hasOutput(AgentOutput::Proposal) && !d.hasProposeTool())
            errors.push_back("agent.outputs: 'proposal' needs at least one propose_* tool in agent.tools");
        if (d.hasOutput(AgentOutput::Email) && d.roster.empty())
            errors.push_back("agent.roster: is required when an output is 'email'");
    }
    // Clears enabled as well as valid, whatever the JSON asked for. The problem text holds the
    // first error and the number of the others: three errors end in "(and 2 more)".
    if (!errors.empty()) {
        d.valid = false;
        d.enabled = false;
        d.problem = errors.front();
        if (errors.size() > 1) d.problem += " (and " + std::to_string(errors.size() - 1) + " more)";
    }
    return out;
}

json agentDefinitionToJson(const AgentDefinition& d) {
    json trigger = {{"kind", kTriggerNames[static_cast<int>(d.trigger.kind)]}};
    // Writes just the fields of the current kind, matching the per-kind lists in the parser; a
    // leftover tag on a schedule would otherwise be rejected as unknown when read back.
    switch (d.trigger.kind) {
    case AgentTriggerKind::AlarmRaised:
    case AgentTriggerKind::AlarmCleared:
        if (!d.trigger.tagPrefix.empty()) trigger["tagPrefix"] = d.trigger.tagPrefix;
        if (!d.trigger.minPriority.empty()) trigger["minPriority"] = d.trigger.minPriority;
        break;
    case AgentTriggerKind::Schedule:
        trigger["cron"] = d.trigger.cron;
        break;
    case AgentTriggerKind::TagCondition:
        trigger["tag"] = d.trigger.tag;
        trigger["op"] = d.trigger.op;
        trigger["value"] = d.trigger.value;
        trigger["holdOffSec"] = d.trigger.holdOffSec;
        break;
    case AgentTriggerKind::Manual:
        break;
    }
    json outputs = json::array();
    for (auto o : d.outputs) outputs.push_back(kOutputNames[static_cast<int>(o)]);
    json j = {{"name", d.name},
              {"enabled", d.enabled},
              {"trigger", trigger},
              {"instructions", d.instructions},
              {"tools", d.tools},
              {"provider", d.provider},
              {"model", d.model},
              {"budget", {{"tokensPerRun", d.budget.tokensPerRun}, {"runsPerHour", d.budget.runsPerHour}}},
              {"maxSteps", d.maxSteps},
              {"timeoutSec", d.timeoutSec},
              {"outputs", outputs}};
    // Left out when empty; the parser reads an absent roster as the same empty string.
    if (!d.roster.empty()) j["roster"] = d.roster;
    if (!d.author.role.empty()) j["author"] = {{"name", d.author.name}, {"role", d.author.role}};
    return j;
}

// For showing, not for storing: the parser does not know project, valid, problem and principal and
// would reject the object. For an agent named "shift-1" the principal is "agent:shift-1".
json agentStatusToJson(const AgentDefinition& d) {
    json j = agentDefinitionToJson(d);
    j["project"] = d.project;
    j["valid"] = d.valid;
    j["problem"] = d.problem;
    j["principal"] = "agent:" + d.name;
    return j;
}

}  // namespace ostrel::ai
