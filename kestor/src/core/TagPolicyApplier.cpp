/*
 * Walks the tag definitions of a JSON document and turns their policy members into settings on the
 * running components. Tag groups are loaded first; then each tag is handled on its own, so an
 * exception in one does not stop the others. History routing and heartbeat intervals go to the
 * TagManager during the walk, whereas write rates, safe states and plausibility limits are
 * collected in a PolicyRun and handed over as whole sets at the end. Everything is keyed by the
 * full "[provider]path" text.
 */
#include "core/TagPolicyApplier.h"

#include <cstdint>
#include <limits>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/HistorySettings.h"
#include "core/PlausibilitySettings.h"
#include "core/TagDefinitionWalk.h"
#include "core/TagGroup.h"
#include "core/TagGroupManager.h"
#include "core/TagManager.h"
#include "core/TagPath.h"
#include "core/TagQualityMonitor.h"
#include "platform/LogText.h"

namespace ostrel::core {

using nlohmann::json;

namespace {

// What one run builds before it hands anything over.
struct PolicyRun {
    // A reference, so the TagManager must outlive the run. The history settings are written
    // through it at once, unlike the three collections below.
    TagManager& tagManager;
    // The connection names found in the document, against which each tag's history settings are
    // validated.
    std::vector<std::string> connectionNames;
    std::map<std::string, double> writeRates;
    std::map<std::string, TagSample> safeStates;
    TagQualityMonitor::QualityLimits limits;
};

std::optional<TagValueIndex> currentType(TagManager& tagManager, const std::string& fullPath) {
    try {
        // The cast works only while TagValueIndex numbers the types in the same order as the
        // alternatives of the tag value. A failed read and an absent sample both end as "type
        // unknown".
        if (auto sample = tagManager.readTag(fullPath)) return static_cast<TagValueIndex>(sample->value.index());
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

void applySafeState(PolicyRun& run, const json& tag, const std::string& fullPath) {
    auto member = tag.find("safeState");
    if (member == tag.end()) return;
    std::optional<TagValueIndex> type;
    // Only an integer's conversion depends on the tag's type, so the tag is not read for other
    // kinds of value.
    if (member->is_number_integer()) type = currentType(run.tagManager, fullPath);
    auto parsed = parseSafeStateValue(*member, type);
    if (!parsed) {
        spdlog::warn("[TagPolicyApply] '{}' has a safeState {} \u2014 no safe state applied",
                     platform::sanitizedForLog(fullPath), parsed.error());
        return;
    }
    // There are two layers here: the outer one says the value was acceptable, the inner one
    // whether there is a value at all. A null, object or array passes the first and fails the
    // second, so it adds no entry and logs no warning. The stored sample is marked Good and
    // carries the time of this run.
    if (*parsed) run.safeStates.insert_or_assign(fullPath, TagSample{**parsed, TagQuality::Good, nowTicks()});
}

void applyHistory(PolicyRun& run, const json& tag, const std::string& fullPath, const std::string& providerDefault) {
    auto enabled = tag.find("historyEnabled");
    auto connection = tag.find("historyConnection");
    // With neither member present the tag's history connection is not written at all, so this run
    // leaves its routing as it was.
    if (enabled == tag.end() && connection == tag.end()) return;
    if (hasNonBooleanHistoryEnabled(tag)) {
        spdlog::warn("[TagPolicyApply] '{}' has a non-boolean historyEnabled \u2014 left unhistorized",
                     platform::sanitizedForLog(fullPath));
        // An empty connection switches history off. It is set explicitly so that a connection
        // applied earlier does not stay in force under a configuration that could not be read.
        run.tagManager.setHistoryConnection(fullPath, "");
        return;
    }
    std::string own;
    HistorySettingsResult result;
    // An explicit null counts as absent and goes on to validation with an empty own connection.
    // Any other value that is not text sets only the error and leaves ok at its default, which the
    // check below relies on.
    if (connection != tag.end() && !connection->is_null() && !connection->is_string()) {
        result.error = "historyConnection must be text";
    } else {
        if (connection != tag.end() && connection->is_string()) own = connection->get<std::string>();
        result = validateHistorySettings(readHistoryEnabled(tag), own, providerDefault, run.connectionNames);
    }
    if (!result.ok) {
        spdlog::warn("[TagPolicyApply] '{}' has an unresolvable history configuration ({}) \u2014 left unhistorized",
                     platform::sanitizedForLog(fullPath), platform::sanitizedForLog(result.error, 500));
        run.tagManager.setHistoryConnection(fullPath, "");
        return;
    }
    run.tagManager.setHistoryConnection(fullPath, result.connection);
    if (result.connection.empty())
        spdlog::info("[TagPolicyApply] history for '{}' -> off (live)", platform::sanitizedForLog(fullPath));
    else
        spdlog::info("[TagPolicyApply] history for '{}' -> '{}' (live)", platform::sanitizedForLog(fullPath),
                     platform::sanitizedForLog(result.connection));
}

void applyTagPolicy(PolicyRun& run, const json& tag, const std::string& fullPath, const std::string& providerDefault) {
    if (auto rate = tag.find("maxWritesPerSec"); rate != tag.end()) {
        // Integers and fractions both count as numbers and are stored as double. A tag with a
        // mistyped rate gets no entry in the set.
        if (rate->is_number())
            run.writeRates.insert_or_assign(fullPath, rate->get<double>());
        else
            spdlog::warn("[TagPolicyApply] '{}' has a maxWritesPerSec that is not a number \u2014 no write limit "
                         "applied",
                         platform::sanitizedForLog(fullPath));
    }
    applySafeState(run, tag, fullPath);
    applyHistory(run, tag, fullPath, providerDefault);

    if (auto interval = tag.find("historyMaxIntervalSec"); interval != tag.end()) {
        if (auto error = checkHistoryMaxIntervalSec(*interval); !error.empty())
            spdlog::warn("[TagPolicyApply] '{}' has an invalid historyMaxIntervalSec ({}) -- heartbeat left off",
                         platform::sanitizedForLog(fullPath), error);
    }
    // Called whether or not the member is present or valid, so the interval is rewritten on each
    // run and one removed from the document does not linger.
    run.tagManager.setHistoryMaxInterval(fullPath, readHistoryMaxIntervalSec(tag));

    if (auto block = tag.find("quality"); block != tag.end()) {
        auto settings = parseQualitySettings(*block);
        if (!settings) {
            // A block that parses but sets no limits gets no entry, which keeps the monitor's set
            // to tags that have something to check.
            spdlog::error("[TagPolicyApply] '{}' has an invalid quality block ({}) \u2014 no plausibility checks "
                          "applied to it",
                          platform::sanitizedForLog(fullPath), settings.error());
        } else if (settings->hasLimits()) {
            run.limits.insert_or_assign(fullPath, std::move(*settings));
        }
    }
}

void applyTagGroups(const json& document, TagGroupManager& groupManager) {
    auto groups = parseTagGroups(document);
    // Parsing finishes before anything is loaded, so a bad group rejects the whole list and the
    // groups in force stay untouched.
    if (!groups) {
        spdlog::error("[TagPolicyApply] Invalid tagGroups[] \u2014 keeping the previously applied groups. See the "
                      "preceding [ConfigLoader] error for the specific group/reason.");
        return;
    }
    groupManager.load(*groups, collectTagGroupAssignments(document));
}

}  // namespace

std::expected<std::optional<TagValue>, std::string> parseSafeStateValue(const json& value,
                                                                        std::optional<TagValueIndex> tagType) {
    // The form of the JSON number decides the type: 3.0 is a float and becomes a double, while 3
    // is an integer and goes on to the range checks below.
    if (value.is_string()) return TagValue{value.get<std::string>()};
    if (value.is_boolean()) return TagValue{value.get<bool>()};
    if (value.is_number_float()) return TagValue{value.get<double>()};
    // This is a success holding no value, which the caller can tell apart from the error returned
    // at the end.
    if (!value.is_number_integer()) return std::optional<TagValue>{};

    constexpr auto int32Min = std::numeric_limits<std::int32_t>::min();
    constexpr auto int32Max = std::numeric_limits<std::int32_t>::max();
    // The JSON library keeps unsigned and signed integers apart. Each is read in its own type,
    // because a value above the signed 64-bit maximum would turn negative if read as signed.
    const bool isUnsigned = value.is_number_unsigned();
    const std::uint64_t u = isUnsigned ? value.get<std::uint64_t>() : 0;
    const std::int64_t i = isUnsigned ? 0 : value.get<std::int64_t>();
    // 2147483647 and -2147483648 still fit and become 32-bit integers whatever the tag's type is;
    // 2147483648 goes on to the type checks.
    if (isUnsigned ? u <= static_cast<std::uint64_t>(int32Max) : (i >= int32Min && i <= int32Max))
        return TagValue{static_cast<std::int32_t>(isUnsigned ? static_cast<std::int64_t>(u) : i)};

    // Keeping only the low 32 bits would drive the output to an arbitrary value.
    const auto type = tagType.value_or(TagValueIndex::Int32);
    // 3000000000 is accepted for an Int64 tag. Only unsigned input needs the upper bound:
    // 9223372036854775808 is one too large and ends in the error below.
    if (type == TagValueIndex::Int64 &&
        (!isUnsigned || u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
        return TagValue{isUnsigned ? static_cast<std::int64_t>(u) : i};
    // Both floating types receive a double. Integers beyond 2^53 may be rounded: 9007199254740993
    // becomes 9007199254740992.
    if (type == TagValueIndex::Float || type == TagValueIndex::Double)
        return TagValue{isUnsigned ? static_cast<double>(u) : static_cast<double>(i)};
    return std::unexpected(value.dump() + " that does not fit the tag's " + tagValueTypeName(type) + " type");
}

void applyTagPolicies(const json& document, TagManager& tagManager, TagGroupManager* groupManager,
                      TagQualityMonitor* monitor) {
    if (groupManager) applyTagGroups(document, *groupManager);

    PolicyRun run{tagManager, historianConnectionNames(document), {}, {}, {}};
    const json* lastProvider = nullptr;
    std::string providerDefault;
    forEachTagDefinition(
        document,
        [&](const TagDefinitionSite& site) {
            // Definitions are compared by address, so the default connection is read, and a
            // mistyped one reported, when the walk reaches another provider and not for each tag.
            // This needs the walk to pass references into the document rather than copies.
            if (&site.providerDefinition != lastProvider) {
                lastProvider = &site.providerDefinition;
                providerDefault.clear();
                auto def = site.providerDefinition.find("defaultHistoryConnection");
                if (def != site.providerDefinition.end() && def->is_string()) {
                    providerDefault = def->get<std::string>();
                } else if (def != site.providerDefinition.end() && !def->is_null()) {
                    spdlog::warn("[TagPolicyApply] Provider '{}' has a defaultHistoryConnection that is not text "
                                 "\u2014 ignored",
                                 site.provider);
                }
            }
            auto path = site.tag.find("path");
            // A missing, null or empty path is passed over silently; only a path of the wrong type
            // is logged.
            if (path == site.tag.end() || path->is_null()) return;
            if (!path->is_string()) {
                spdlog::warn("[TagPolicyApply] A tag of provider '{}' has a 'path' that is not text \u2014 skipped",
                             site.provider);
                return;
            }
            if (path->get_ref<const std::string&>().empty()) return;
            const std::string fullPath = buildTagPath(site.provider, path->get<std::string>());
            // What a tag had already stored before the exception stays: a write rate collected
            // before its history settings threw is still handed over below.
            try {
                applyTagPolicy(run, site.tag, fullPath, providerDefault);
            } catch (const std::exception& e) {
                spdlog::error("[TagPolicyApply] '{}' could not be applied in full ({}) \u2014 the other tags go on",
                              platform::sanitizedForLog(fullPath), platform::sanitizedForLog(e.what()));
            }
        },
        [](const std::string& reason) {
            spdlog::warn("[TagPolicyApply] A provider's 'name' is not text ({}) \u2014 its tags are skipped", reason);
        });

    // Swap in whole sets: a tag not reached keeps no stale policy and loses none it still has.
    tagManager.replaceTagWriteRates(run.writeRates);
    // Tags whose safe state was absent or refused are not in this set.
    tagManager.replaceSafeStateValues(run.safeStates);
    if (monitor) {
        // The limits are moved out, so run.limits must not be used after this call.
        monitor->applyLimits(std::move(run.limits));
        spdlog::info("[TagPolicyApply] {} tag(s) carry plausibility limits", monitor->limitCount());
    }
}

}  // namespace ostrel::core
