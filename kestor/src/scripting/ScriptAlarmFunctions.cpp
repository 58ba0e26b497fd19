/*
 * Answers a script's query for alarm status with a list of dicts. It checks the caller and the
 * arguments, copies the alarm list out of the alarm manager, filters and sorts that copy in C++,
 * and then builds one dict per remaining alarm with the tag's present value. The GIL is released
 * around the manager calls and held again wherever Python objects are made. The alarm manager is
 * required, while a missing tag manager just leaves the values as None.
 */
#include <nanobind/stl/string.h>

#include <algorithm>
#include <stdexcept>

#include "alarms/AlarmManager.h"
#include "platform/AsciiText.h"
#include "core/TagManager.h"
#include "scripting/ScriptApiState.h"
#include "scripting/ScriptConversions.h"
#include "scripting/ScriptModuleSupport.h"
#include "tagapi/TagAccessPolicy.h"

namespace ostrel::scripting {

namespace {

// Ranks outside 0 to 4 read as "low", while `priority_rank` in the result still carries the raw
// number. The order must match the `names` array in `queryStatus`, which maps the same words back
// to ranks.
const char* priorityText(core::AlarmPriority priority) {
    switch (static_cast<int>(priority)) {
    case 0: return "diagnostic";
    case 1: return "low";
    case 2: return "medium";
    case 3: return "high";
    case 4: return "critical";
    default: return "low";
    }
}

// A prefix that starts with a bracket is compared with the full path, any other with the path
// after its provider. For "[default]Area1/Pump" both "[default]Area1" and "Area1" match. This is a
// plain text prefix, so "Area1" also matches "Area10/Fan".
bool pathMatches(const std::string& prefix, const std::string& tagPath) {
    if (prefix.empty()) return true;
    if (prefix.starts_with("[")) return tagPath.starts_with(prefix);
    std::string_view bare = tagPath;
    if (bare.starts_with("[")) {
        const auto close = bare.find(']');
        // A path with an opening bracket but no closing one is compared whole.
        if (close != std::string_view::npos) bare = bare.substr(close + 1);
    }
    return bare.starts_with(prefix);
}

nb::list queryStatus(const std::string& pathPrefix, const std::string& state, const std::string& minPriority) {
    requireScriptCapability(api::Capability::RuntimeAccess, "alarm.query_status", "RuntimeAccess");
    const ScriptCaller caller = currentScriptCaller();
    // Used further down to hide tags that are not publicly readable.
    const bool anonymous = caller.kind != 0 && caller.anonymous;
    core::AlarmManager* alarms = scriptApiState().alarmManager.load();
    if (!alarms) throw std::runtime_error("ostrel.alarm.query_status: alarming is not available");
    const std::string stateLower = platform::lowerAscii(state);
    // Compared in lower case, so "Active" is accepted; the error quotes the text as the script
    // gave it. `std::invalid_argument` reaches Python as ValueError.
    if (stateLower != "all" && stateLower != "active" && stateLower != "cleared" && stateLower != "unacknowledged" &&
        stateLower != "acknowledged")
        throw std::invalid_argument(
            "ostrel.alarm.query_status: state must be all, active, cleared, unacknowledged or acknowledged, not '" +
            state + "'");
    // Stays unset when no minimum is given, which turns the priority filter off.
    std::optional<int> minRank;
    if (!minPriority.empty()) {
        const std::string lower = platform::lowerAscii(minPriority);
        static const char* const names[] = {"diagnostic", "low", "medium", "high", "critical"};
        // The index is the rank: "high" sets 3, so alarms of rank 3 and 4 are kept.
        for (int i = 0; i < 5; ++i)
            if (lower == names[i]) minRank = i;
        if (!minRank)
            throw std::invalid_argument(
                "ostrel.alarm.query_status: min_priority must be diagnostic, low, medium, high or critical, not '" +
                minPriority + "'");
    }
    std::vector<core::AlarmRecord> records;
    {
        // Lets other Python threads run while the list is fetched; nothing in this block touches a
        // Python object.
        nb::gil_scoped_release release;
        records = alarms->getActiveAlarms(false);
    }
    // Returning true drops the record, so an alarm must pass all the filters. "active" and
    // "cleared" look at `active`, the other two at the acknowledgement state, so one alarm can
    // match both "cleared" and "unacknowledged". An alarm in state Normal matches neither
    // acknowledgement filter.
    std::erase_if(records, [&](const core::AlarmRecord& r) {
        if (!pathMatches(pathPrefix, r.tagPath)) return true;
        if (stateLower == "active" && !r.active) return true;
        if (stateLower == "cleared" && r.active) return true;
        if (stateLower == "unacknowledged" && r.state != core::AlarmState::Unacknowledged) return true;
        if (stateLower == "acknowledged" && r.state != core::AlarmState::Acknowledged) return true;
        if (minRank && static_cast<int>(r.priority) < *minRank) return true;
        return false;
    });
    // Higher rank first, then the later `activeTime`; alarms equal in both keep the order the
    // manager gave them.
    std::stable_sort(records.begin(), records.end(), [](const core::AlarmRecord& a, const core::AlarmRecord& b) {
        if (a.priority != b.priority) return a.priority > b.priority;
        return a.activeTime > b.activeTime;
    });
    core::TagManager* tags = scriptApiState().tagManager.load();
    nb::list out;
    for (const auto& r : records) {
        // Skipped before the tag is read, so an anonymous caller gets neither the alarm nor its
        // value.
        if (anonymous && !api::isTagPublicRead(r.tagPath)) continue;
        nb::dict d;
        d["id"] = r.id;
        d["tag_path"] = r.tagPath;
        d["limit"] = r.limitKey;
        d["priority"] = priorityText(r.priority);
        d["priority_rank"] = static_cast<int>(r.priority);
        d["state"] = r.state == core::AlarmState::Normal         ? "normal"
                     : r.state == core::AlarmState::Acknowledged ? "acknowledged"
                                                                 : "unacknowledged";
        d["active"] = r.active;
        d["message"] = r.message;
        // Stored times count units of 100 ns, and 10,000 of them make a millisecond:
        // 17,000,000,000,000,000 becomes 1,700,000,000,000.
        d["active_time"] = r.activeTime / 10'000;
        // Zero means not acknowledged and is given as None instead of a date in 1970.
        d["ack_time"] = r.ackTime == 0 ? nb::none() : nb::int_(r.ackTime / 10'000);
        d["acked_by"] = r.ackedBy;
        // Remains None when there is no tag manager or the read returns no sample.
        nb::object value = nb::none();
        if (tags) {
            std::optional<core::TagSample> sample;
            {
                // The GIL is dropped for the read alone and is back before the sample is
                // converted.
                nb::gil_scoped_release release;
                sample = tags->readTag(r.tagPath);
            }
            if (sample) {
                PyObject* converted = tagValueToPython(sample->value);
                // Null means a Python error is already set; throwing passes it on and ends the
                // whole query.
                if (!converted) throw nb::python_error();
                // The conversion returns a new reference, so it is stolen; borrowing would leak
                // one object per alarm.
                value = nb::steal(converted);
            }
        }
        d["value"] = value;
        out.append(d);
    }
    return out;
}

}  // namespace

void defineAlarmFunctions(nb::module_& m) {
    nb::module_ alarm = m.def_submodule("alarm", "Alarm status queries");
    // With the defaults nothing is filtered out by path, state or priority.
    alarm.def("query_status", &queryStatus, nb::arg("path_prefix") = "", nb::arg("state") = "all",
              nb::arg("min_priority") = "",
              "Alarms in the gateway's live alarm list, highest priority first then newest. path_prefix matches the "
              "tag path, with or without its [PROVIDER]; state is all | active | cleared | unacknowledged | "
              "acknowledged; min_priority keeps that priority and above. Each alarm is a dict: id, tag_path, limit, "
              "priority, priority_rank, state, active, message, active_time and ack_time (Unix ms), acked_by, value "
              "(the tag's current value).");
}

}  // namespace ostrel::scripting
