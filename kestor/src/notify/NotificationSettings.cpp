/*
 * Turns the "notification" object of a project document into a NotificationSettings value and back
 * into JSON. parseNotificationSettings passes one settings object and its problem list to the
 * contact, roster and policy readers in turn, and these lean on shared field readers that append a
 * path and a message for what they reject. Reading goes on after a bad value, so one pass can
 * report several mistakes and the returned settings may be only partly filled. Callers therefore
 * need the problem list as well as the data.
 */
#include "notify/NotificationSettings.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "core/AlarmNames.h"

namespace ostrel::core::notify {

using nlohmann::json;

namespace {

// Builds the path of an array element so that nested calls add up: roster 1, entry 0, channel 2
// becomes notification.rosters[1].entries[0].channels[2]. The index is the zero-based position in
// the JSON array, not in the settings, so it stays right after earlier elements were skipped.
std::string indexed(const std::string& path, const char* member, std::size_t i) {
    return path + "." + member + "[" + std::to_string(i) + "]";
}

// Allowed member names for each kind of object, matched exactly and with case by
// checkUnknownFields. A new field has to be added here as well as to its reader, or a document
// that uses it gets an "unknown field" problem.
const std::set<std::string> kSectionKeys{"enabled", "contacts", "rosters", "policies"};
const std::set<std::string> kContactKeys{"id", "name", "email", "phone"};
const std::set<std::string> kRosterKeys{"id", "name", "entries", "fallbackContacts"};
const std::set<std::string> kEntryKeys{"contact", "channels", "windows"};
const std::set<std::string> kWindowKeys{"days", "start", "end"};
const std::set<std::string> kPolicyKeys{"id", "name", "stages", "minPriority", "maxRepeats", "notifyOnClear"};
const std::set<std::string> kRcaKeys{"kind", "agent", "waitSec"};
const std::set<std::string> kNotifyKeys{"kind", "roster", "channels", "ackTimeoutSec"};

json channelsJson(const std::vector<NotificationChannel>& channels) {
    // Starts as an explicit array, so an empty channel list is written as [] and not as null.
    json out = json::array();
    for (auto c : channels) out.push_back(channelName(c));
    return out;
}

// A contact is dropped only if it is not an object, has no usable id or repeats an id. Other
// problems are reported and the contact is kept.
void readContacts(const json& section, std::vector<NotificationProblem>& problems, NotificationSettings& out) {
    // The contains test has to come first here and in the other readers, because operator[] on a
    // const json object requires the key to exist.
    if (!section.contains("contacts")) return;
    const json& list = section["contacts"];
    if (!list.is_array()) return addNotificationProblem(problems, "notification.contacts", "must be an array");
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string c = indexed("notification", "contacts", i);
        const json& e = list[i];
        if (!e.is_object()) {
            addNotificationProblem(problems, c, "must be an object");
            continue;
        }
        checkUnknownFields(e, kContactKeys, c, problems);
        NotificationContact contact;
        if (!readStringField(e, "id", c, problems, contact.id, true)) continue;
        readStringField(e, "name", c, problems, contact.name, false);
        readStringField(e, "email", c, problems, contact.email, false);
        readStringField(e, "phone", c, problems, contact.phone, false);
        bool duplicate = false;
        // Compares with the contacts accepted so far, so the first one with an id wins. For the
        // ids a, b, a the third contact is reported and dropped.
        for (const auto& other : out.contacts) duplicate = duplicate || other.id == contact.id;
        if (duplicate) {
            addNotificationProblem(problems, c + ".id", "duplicate contact id '" + contact.id + "'");
            continue;
        }
        // One of the two is enough. A contact with neither is reported but still added, so its id
        // counts as taken for the contacts after it.
        if (contact.email.empty() && contact.phone.empty())
            addNotificationProblem(problems, c, "contact has neither an email nor a phone number");
        out.contacts.push_back(std::move(contact));
    }
}

// The caller must test keep and not the returned value: it is true only if the entry has a
// non-empty contact id. Bad channels and windows add problems but leave the entry in place.
RosterEntry readEntry(const json& e, const std::string& path, std::vector<NotificationProblem>& problems, bool& keep) {
    RosterEntry entry;
    keep = false;
    checkUnknownFields(e, kEntryKeys, path, problems);
    if (!readStringField(e, "contact", path, problems, entry.contact, true)) return entry;
    entry.channels = readChannelList(e, path, problems);
    // readChannelList is silent about an absent list, so the demand for a channel is made here. A
    // list with only unknown names gets this problem on top of one for each name.
    if (entry.channels.empty())
        addNotificationProblem(problems, path + ".channels", "at least one channel is required");
    if (e.contains("windows")) {
        const json& windows = e["windows"];
        if (!windows.is_array()) {
            addNotificationProblem(problems, path + ".windows", "must be an array");
        } else {
            for (std::size_t k = 0; k < windows.size(); ++k) {
                const std::string w = indexed(path, "windows", k);
                if (!windows[k].is_object()) {
                    addNotificationProblem(problems, w, "must be an object");
                    continue;
                }
                // The window is added even if parts of it were rejected; bad weekdays are then
                // missing from it and a bad time holds its default.
                entry.windows.push_back(parseOnCallWindow(windows[k], w, problems));
            }
        }
    }
    keep = true;
    return entry;
}

// Contact ids in entries and fallback contacts are stored as written and not looked up in
// out.contacts here.
void readRosters(const json& section, std::vector<NotificationProblem>& problems, NotificationSettings& out) {
    if (!section.contains("rosters")) return;
    const json& list = section["rosters"];
    if (!list.is_array()) return addNotificationProblem(problems, "notification.rosters", "must be an array");
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string r = indexed("notification", "rosters", i);
        const json& e = list[i];
        if (!e.is_object()) {
            addNotificationProblem(problems, r, "must be an object");
            continue;
        }
        checkUnknownFields(e, kRosterKeys, r, problems);
        NotificationRoster roster;
        if (!readStringField(e, "id", r, problems, roster.id, true)) continue;
        readStringField(e, "name", r, problems, roster.name, false);
        // Tested before the entries and fallback contacts are read, so a repeated roster adds no
        // further problems from inside its lists.
        bool duplicate = false;
        for (const auto& other : out.rosters) duplicate = duplicate || other.id == roster.id;
        if (duplicate) {
            addNotificationProblem(problems, r + ".id", "duplicate roster id '" + roster.id + "'");
            continue;
        }
        if (e.contains("entries")) {
            const json& entries = e["entries"];
            if (!entries.is_array()) {
                addNotificationProblem(problems, r + ".entries", "must be an array");
            } else {
                for (std::size_t j = 0; j < entries.size(); ++j) {
                    const std::string p = indexed(r, "entries", j);
                    if (!entries[j].is_object()) {
                        addNotificationProblem(problems, p, "must be an object");
                        continue;
                    }
                    bool keep = false;
                    RosterEntry entry = readEntry(entries[j], p, problems, keep);
                    if (keep) roster.entries.push_back(std::move(entry));
                }
            }
        }
        if (e.contains("fallbackContacts")) {
            const json& fallbacks = e["fallbackContacts"];
            if (!fallbacks.is_array()) {
                addNotificationProblem(problems, r + ".fallbackContacts", "must be an array");
            } else {
                for (std::size_t j = 0; j < fallbacks.size(); ++j) {
                    // Only the type is tested; the order is kept, and so are repeats.
                    if (fallbacks[j].is_string()) roster.fallbackContacts.push_back(fallbacks[j].get<std::string>());
                    else addNotificationProblem(problems, indexed(r, "fallbackContacts", j), "must be a string");
                }
            }
        }
        out.rosters.push_back(std::move(roster));
    }
}

// Appends the readable stages in document order. A skipped stage leaves no gap: if stage 0 is
// rejected, stage 1 of the document becomes policy.stages[0], while its problems still carry the
// index 1.
void readStages(const json& e, const std::string& p, std::vector<NotificationProblem>& problems,
                EscalationPolicy& policy) {
    if (!e.contains("stages")) return;
    const json& stages = e["stages"];
    if (!stages.is_array()) return addNotificationProblem(problems, p + ".stages", "must be an array");
    for (std::size_t j = 0; j < stages.size(); ++j) {
        const std::string s = indexed(p, "stages", j);
        const json& st = stages[j];
        if (!st.is_object()) {
            addNotificationProblem(problems, s, "must be an object");
            continue;
        }
        // An absent kind means a notify stage, which is also the form notificationSettingsToJson
        // writes. After the test below, a kind that is present is one of the two known names.
        const bool hasKind = st.contains("kind");
        if (hasKind && !(st["kind"].is_string() && (st["kind"] == "ondiraRca" || st["kind"] == "notify"))) {
            addNotificationProblem(problems, s + ".kind", "must be \"notify\" or \"ondiraRca\"");
            continue;
        }
        EscalationStage stage;
        if (hasKind && st["kind"] == "ondiraRca") {
            checkUnknownFields(st, kRcaKeys, s, problems);
            stage.kind = EscalationStageKind::OndiraRca;
            stage.waitSec = 10;
            if (!readStringField(st, "agent", s, problems, stage.agent, true)) continue;
            // Read into a local, so a value out of range does not reach the stage: 45 is reported
            // and waitSec stays 10. Both 0 and 30 are accepted.
            std::int32_t wait = 10;
            readWholeNumberField(st, "waitSec", s, problems, wait);
            if (wait < 0 || wait > 30)
                addNotificationProblem(problems, s + ".waitSec",
                                       "must be between 0 and 30 seconds (the hard bound on how long Ondira may "
                                       "hold a notification)");
            else stage.waitSec = wait;
        } else {
            checkUnknownFields(st, kNotifyKeys, s, problems);
            stage.kind = EscalationStageKind::Notify;
            if (!readStringField(st, "roster", s, problems, stage.roster, true)) continue;
            // An absent or empty channel list adds no problem for a stage, unlike for a roster
            // entry.
            stage.channels = readChannelList(st, s, problems);
            // Has to match the default of EscalationStage::ackTimeoutSec, because this local is
            // copied into the stage even when the field is absent.
            std::int32_t timeout = 300;
            readWholeNumberField(st, "ackTimeoutSec", s, problems, timeout);
            if (timeout < 0)
                addNotificationProblem(problems, s + ".ackTimeoutSec",
                                       "must not be negative (0 means do not wait for an acknowledgment)");
            else stage.ackTimeoutSec = timeout;
        }
        policy.stages.push_back(std::move(stage));
    }
}

// A policy is kept once its id is usable and new, even if its priority or some of its stages were
// reported as bad.
void readPolicies(const json& section, std::vector<NotificationProblem>& problems, NotificationSettings& out) {
    if (!section.contains("policies")) return;
    const json& list = section["policies"];
    if (!list.is_array()) return addNotificationProblem(problems, "notification.policies", "must be an array");
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string p = indexed("notification", "policies", i);
        const json& e = list[i];
        if (!e.is_object()) {
            addNotificationProblem(problems, p, "must be an object");
            continue;
        }
        checkUnknownFields(e, kPolicyKeys, p, problems);
        EscalationPolicy policy;
        if (!readStringField(e, "id", p, problems, policy.id, true)) continue;
        readStringField(e, "name", p, problems, policy.name, false);
        bool duplicate = false;
        for (const auto& other : out.policies) duplicate = duplicate || other.id == policy.id;
        if (duplicate) {
            addNotificationProblem(problems, p + ".id", "duplicate policy id '" + policy.id + "'");
            continue;
        }
        // Starts empty, so an absent priority passes quietly and the policy keeps its default of
        // Medium. An unknown name such as "urgent" adds a problem and leaves Medium too.
        std::string priority;
        if (readStringField(e, "minPriority", p, problems, priority, false) && !priority.empty()) {
            if (auto parsed = parseAlarmPriority(priority)) policy.minPriority = *parsed;
            else
                addNotificationProblem(problems, p + ".minPriority",
                                       "unknown priority '" + priority +
                                           "' (expected diagnostic, low, medium, high or critical)");
        }
        // An absent field counts as success and leaves the default of 0, which is in range. A
        // value of the wrong type stops at the first operand, so it gets one message and not two.
        if (readWholeNumberField(e, "maxRepeats", p, problems, policy.maxRepeats) &&
            (policy.maxRepeats < 0 || policy.maxRepeats > 10))
            addNotificationProblem(problems, p + ".maxRepeats", "must be between 0 and 10");
        readBoolField(e, "notifyOnClear", p, problems, policy.notifyOnClear);
        readStages(e, p, problems, policy);
        // Counts the stages that were read, not those in the document, so a policy whose only
        // stage was rejected gets this message as well.
        if (policy.stages.empty())
            addNotificationProblem(problems, p + ".stages", "a policy needs at least one stage");
        out.policies.push_back(std::move(policy));
    }
}

}  // namespace

// Warnings alone give false, and so does an empty list. Testing for "not Warning" means that a
// severity added later would count as an error.
bool hasErrorProblems(const std::vector<NotificationProblem>& problems) {
    for (const auto& p : problems)
        if (p.severity != ProblemSeverity::Warning) return true;
    return false;
}

const char* problemSeverityName(ProblemSeverity severity) {
    return severity == ProblemSeverity::Warning ? "warning" : "error";
}

// Takes both strings by value and moves them into the list, so the temporaries that callers build
// are not copied again.
void addNotificationProblem(std::vector<NotificationProblem>& problems, std::string path, std::string message,
                            ProblemSeverity severity) {
    problems.push_back({std::move(path), std::move(message), severity});
}

std::optional<AlarmPriority> parseAlarmPriority(std::string_view text) {
    std::string lower(text);
    // Lowers ASCII letters only, which keeps the result independent of the locale.
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The position in this list is cast straight to AlarmPriority, so the names must stand in the
    // order of the enum's values. "High" is lowered to "high", found at position 3 and returned as
    // the value 3.
    static constexpr const char* names[] = {"diagnostic", "low", "medium", "high", "critical"};
    for (int i = 0; i < 5; ++i)
        if (lower == names[i]) return static_cast<AlarmPriority>(i);
    return std::nullopt;
}

// Gives minutes after midnight, from 0 for "00:00" to 1439 for "23:59", or nothing for any other
// form. "8:05" has its colon at 1 and a length of 1 + 3, so it gives 8 * 60 + 5 = 485; "8:5" fails
// the length test.
std::optional<std::int32_t> parseTimeOfDay(std::string_view text) {
    const auto colon = text.find(':');
    // Allows one or two hour digits and exactly two minute digits. The fixed positions read
    // further down rely on this to stay inside the text.
    if (colon == std::string_view::npos || colon < 1 || colon > 2 || text.size() != colon + 3) return std::nullopt;
    // Only the first colon is passed over, so a second one is refused here, as are signs and
    // spaces.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i != colon && (text[i] < '0' || text[i] > '9')) return std::nullopt;
    const int hour = colon == 1 ? text[0] - '0' : (text[0] - '0') * 10 + (text[1] - '0');
    const int minute = (text[colon + 1] - '0') * 10 + (text[colon + 2] - '0');
    if (hour > 23 || minute > 59) return std::nullopt;
    return hour * 60 + minute;
}

// The reverse of parseTimeOfDay with the hour padded: 485 becomes "08:05". A value outside 0 to
// 1439 gives "00:00", and that includes 1440.
std::string formatTimeOfDay(std::int32_t minutes) {
    if (minutes < 0 || minutes > 1439) return "00:00";
    char buf[8];
    // The range test above keeps the hour and the minute to two digits, so the text and its end
    // mark take 6 of the 8 bytes.
    std::snprintf(buf, sizeof buf, "%02d:%02d", minutes / 60, minutes % 60);
    return buf;
}

// An absent key is a success and leaves target alone, so the caller's default stands. False means
// that a problem was added and target is unchanged.
bool readBoolField(const json& object, const std::string& key, const std::string& path,
                   std::vector<NotificationProblem>& problems, bool& target) {
    if (!object.contains(key)) return true;
    const json& v = object[key];
    if (v.is_boolean()) {
        target = v.get<bool>();
        return true;
    }
    addNotificationProblem(problems, path + "." + key, "must be a boolean");
    return false;
}

// Treats an absent key as readBoolField does. 5.0 is refused although its value is whole, because
// the JSON library stores it as a floating-point number.
bool readWholeNumberField(const json& object, const std::string& key, const std::string& path,
                          std::vector<NotificationProblem>& problems, std::int32_t& target) {
    if (!object.contains(key)) return true;
    const json& v = object[key];
    if (!v.is_number_integer()) {
        addNotificationProblem(problems, path + "." + key, "must be a whole number");
        return false;
    }
    // A number outside 32 bits would wrap into something the user never wrote.
    const bool fits = v.is_number_unsigned()
                          ? v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int32_t>::max())
                          : (v.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                             v.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max());
    // The test compares in the type the library stored. Read as signed, 18446744073709551615 would
    // come out as -1 and seem to fit.
    if (!fits) {
        addNotificationProblem(problems, path + "." + key, "must be a whole number from -2147483648 to 2147483647");
        return false;
    }
    target = static_cast<std::int32_t>(v.get<std::int64_t>());
    return true;
}

// An absent optional field returns true and leaves target alone. False means a problem was added;
// an empty required string has by then already replaced the old content of target.
bool readStringField(const json& object, const std::string& key, const std::string& path,
                     std::vector<NotificationProblem>& problems, std::string& target, bool required) {
    const std::string member = path + "." + key;
    if (!object.contains(key)) {
        if (!required) return true;
        addNotificationProblem(problems, member, "missing required field");
        return false;
    }
    const json& v = object[key];
    if (!v.is_string()) {
        addNotificationProblem(problems, member, "must be a string");
        return false;
    }
    target = v.get<std::string>();
    if (required && target.empty()) {
        addNotificationProblem(problems, member, "must not be empty");
        return false;
    }
    return true;
}

// Keeps the known channels in document order, repeats included, and reports the rest. An absent
// list gives an empty result without a problem, so a caller that needs a channel has to test for
// that.
std::vector<NotificationChannel> readChannelList(const json& object, const std::string& path,
                                                 std::vector<NotificationProblem>& problems) {
    std::vector<NotificationChannel> out;
    if (!object.contains("channels")) return out;
    const json& list = object["channels"];
    if (!list.is_array()) {
        addNotificationProblem(problems, path + ".channels", "must be an array of channel names");
        return out;
    }
    for (std::size_t k = 0; k < list.size(); ++k) {
        const std::string element = indexed(path, "channels", k);
        if (!list[k].is_string()) {
            addNotificationProblem(problems, element, "must be a string");
            continue;
        }
        const auto& text = list[k].get_ref<const std::string&>();
        if (auto c = parseChannel(text)) out.push_back(*c);
        else addNotificationProblem(problems, element, "unknown channel '" + text + "' (expected email, sms or voice)");
    }
    return out;
}

// Only reports: the readers pick members by name and so pass over the extra ones. The argument
// should already be known to be an object, since items() on an array would give its indexes as
// keys.
void checkUnknownFields(const json& object, const std::set<std::string>& allowed, const std::string& path,
                        std::vector<NotificationProblem>& problems) {
    for (const auto& [key, value] : object.items())
        if (!allowed.contains(key)) addNotificationProblem(problems, path + "." + key, "unknown field");
}

// Returns a window in each case and adds problems for what could not be read. The start and end
// are not compared with each other here.
OnCallWindow parseOnCallWindow(const json& window, const std::string& path, std::vector<NotificationProblem>& problems) {
    checkUnknownFields(window, kWindowKeys, path, problems);
    OnCallWindow out;
    out.days.clear();
    if (!window.contains("days")) {
        addNotificationProblem(problems, path + ".days", "missing required field");
    } else if (!window["days"].is_array()) {
        addNotificationProblem(problems, path + ".days", "must be an array of weekday numbers (0=Sunday)");
    } else {
        const json& days = window["days"];
        for (std::size_t k = 0; k < days.size(); ++k) {
            const std::string d = indexed(path, "days", k);
            // An unsigned value is compared as unsigned before it is narrowed, as in
            // readWholeNumberField. For [1, 7, 6] the 7 is reported as days[1], and 1 and 6 are
            // kept.
            if (!days[k].is_number_integer()) addNotificationProblem(problems, d, "must be a whole number");
            else if (days[k].is_number_unsigned() ? days[k].get<std::uint64_t>() > 6
                                                  : (days[k].get<std::int64_t>() < 0 || days[k].get<std::int64_t>() > 6))
                addNotificationProblem(problems, d, "weekday must be 0 (Sunday) to 6 (Saturday)");
            else out.days.push_back(static_cast<std::int32_t>(days[k].get<std::int64_t>()));
        }
    }
    std::string text;
    if (readStringField(window, "start", path, problems, text, true)) {
        // "08:00" is stored as 480. On failure the start stays at 0, the beginning of the day.
        if (auto m = parseTimeOfDay(text)) out.start = *m;
        else addNotificationProblem(problems, path + ".start", "must be a time of day like \"08:00\"");
    }
    text.clear();
    if (readStringField(window, "end", path, problems, text, true)) {
        if (auto m = parseTimeOfDay(text)) out.end = *m;
        else addNotificationProblem(problems, path + ".end", "must be a time of day like \"17:00\"");
    }
    return out;
}

NotificationSettings parseNotificationSettings(const json& document) {
    NotificationSettings out;
    // An alias into the result: the readers get it along with out, so the problems they append are
    // returned with the settings.
    auto& problems = out.problems;
    if (!document.is_object()) {
        addNotificationProblem(problems, "", "project document must be an object");
        return out;
    }
    // A document without the section is accepted: the result holds the defaults, with enabled
    // false and no problems.
    if (!document.contains("notification")) return out;
    const json& section = document["notification"];
    if (!section.is_object()) {
        addNotificationProblem(problems, "notification", "must be an object");
        return out;
    }
    checkUnknownFields(section, kSectionKeys, "notification", problems);
    readBoolField(section, "enabled", "notification", problems, out.enabled);
    // The three readers do not look at each other's lists, so their order only decides the order
    // of the problems.
    readContacts(section, problems, out);
    readRosters(section, problems, out);
    readPolicies(section, problems, out);
    return out;
}

// Writes the defaults out in full; only empty windows and fallback contacts are left out. The
// problems are not written, and fields that the reader reported as unknown are gone after a read
// and a write.
json notificationSettingsToJson(const NotificationSettings& settings) {
    json contacts = json::array();
    for (const auto& c : settings.contacts)
        contacts.push_back({{"id", c.id}, {"name", c.name}, {"email", c.email}, {"phone", c.phone}});
    json rosters = json::array();
    for (const auto& r : settings.rosters) {
        json entries = json::array();
        for (const auto& e : r.entries) {
            // The JSON library makes an object of such a nested list because each inner pair
            // starts with a string.
            json entry = {{"contact", e.contact}, {"channels", channelsJson(e.channels)}};
            if (!e.windows.empty()) {
                json windows = json::array();
                for (const auto& w : e.windows)
                    windows.push_back(
                        {{"days", w.days}, {"start", formatTimeOfDay(w.start)}, {"end", formatTimeOfDay(w.end)}});
                entry["windows"] = windows;
            }
            entries.push_back(entry);
        }
        json roster = {{"id", r.id}, {"name", r.name}, {"entries", entries}};
        if (!r.fallbackContacts.empty()) roster["fallbackContacts"] = r.fallbackContacts;
        rosters.push_back(roster);
    }
    json policies = json::array();
    for (const auto& p : settings.policies) {
        json stages = json::array();
        for (const auto& s : p.stages) {
            // Writes only the members that belong to the stage's kind, since readStages reports
            // the others as unknown.
            if (s.kind == EscalationStageKind::OndiraRca)
                stages.push_back({{"kind", "ondiraRca"}, {"agent", s.agent}, {"waitSec", s.waitSec}});
            else
                stages.push_back(
                    {{"roster", s.roster}, {"channels", channelsJson(s.channels)}, {"ackTimeoutSec", s.ackTimeoutSec}});
        }
        policies.push_back({{"id", p.id},
                            {"name", p.name},
                            {"minPriority", alarmPriorityName(p.minPriority)},
                            {"maxRepeats", p.maxRepeats},
                            {"notifyOnClear", p.notifyOnClear},
                            {"stages", stages}});
    }
    return {{"enabled", settings.enabled}, {"contacts", contacts}, {"rosters", rosters}, {"policies", policies}};
}

}  // namespace ostrel::core::notify
