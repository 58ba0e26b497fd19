/*
 * Takes device readings into tags and serves the properties that shape them. A reading's full path
 * is parsed, its provider found, and the provider conditions a copy of the sample before
 * writeTagParsed stores it marked as coming from the source. A reading that is dropped still has
 * its read noted, so a quiet tag can be told from a silent device. The two storing paths let a
 * malformed path throw to the caller, while the property and read-time methods turn failures into
 * a neutral answer such as false, an empty list or the value unchanged.
 */
#include <cmath>

#include <spdlog/spdlog.h>

#include "core/TagManager.h"
#include "core/TagPropertyCatalogue.h"
#include "platform/LogText.h"

namespace ostrel::core {
namespace {

// An absent property or a value of another type does not count as false, so a tag is disabled only
// by an explicit bool.
bool isBoolFalse(const std::optional<TagValue>& v) {
    return v && std::holds_alternative<bool>(*v) && !std::get<bool>(*v);
}

// Same alternative and both NaN, or both the same infinity.
bool sameNonFinite(const TagValue& a, const TagValue& b) {
    // These checks come first because numericValue's result is dereferenced below without a test.
    if (a.index() != b.index() || !isNonFinite(a) || !isNonFinite(b)) return false;
    double x = *numericValue(a), y = *numericValue(b);
    // NaN compares unequal even to itself, hence the isnan test; the plain comparison keeps plus
    // and minus infinity apart.
    return (std::isnan(x) && std::isnan(y)) || x == y;
}

}  // namespace

// Swallows the failure on purpose: thrown out of passesFilters, it would reach ingestReading's
// catch, which would then store a reading the filters had just dropped.
void TagManager::noteTagReadOn(ITagProvider& provider, const std::string& fullPath, const std::string& path) {
    try {
        provider.noteTagRead(path);
    } catch (const std::exception& e) {
        spdlog::debug("[TagManager] noteTagRead ignored for '{}': {}", platform::sanitizedForLog(fullPath),
                      platform::sanitizedForLog(e.what()));
    }
}

// Unlike ingestReading, applies neither the deadband nor the check for a repeated non-finite
// value: each reading for a tag that is not disabled is written. False means the tag is disabled.
bool TagManager::updateFromSource(const std::string& fullPath, const TagSample& sample) {
    if (isBoolFalse(getTagProperty(fullPath, "Enabled"))) {
        setQuality(fullPath, TagQuality::Bad);
        noteTagRead(fullPath);
        return false;
    }
    TagSample copy = sample;
    ParsedTagPath parsed;
    ITagProvider* provider = nullptr;
    // Tells a path that did not parse, which must throw to the caller, from a provider that failed
    // while conditioning, which must not cost the reading.
    bool wasParsed = false;
    try {
        parsed = parsePath(fullPath);
        wasParsed = true;
        provider = providerNamed(parsed.provider);
        if (provider) provider->conditionReading(parsed.path, copy);
    } catch (const std::exception&) {
        // Conditioning works in place and may have changed the copy before it threw, so the copy
        // is taken afresh.
        copy = sample;  // stored unconditioned
    }
    if (!wasParsed) parsed = parsePath(fullPath);  // a malformed path throws here, as a plain write would
    // A null provider is allowed here: writeTagParsed then looks the name up itself.
    writeTagParsed(fullPath, parsed.provider, parsed.path, copy, provider, true);
    return true;
}

// Returns whether the reading was stored. If filtering throws, the raw reading is written instead,
// so a conditioning failure does not lose data.
bool TagManager::ingestReading(const std::string& fullPath, const TagSample& reading) {
    TagSample copy = reading;
    ParsedTagPath parsed;
    ITagProvider* provider = nullptr;
    bool store = true;
    bool wasParsed = false;
    try {
        parsed = parsePath(fullPath);
        wasParsed = true;
        provider = providerNamed(parsed.provider);
        // With no provider found, store stays true and the write below deals with the unknown
        // name.
        if (provider) store = passesFilters(*provider, fullPath, parsed.path, copy);
    } catch (const std::exception&) {
        if (!wasParsed) parsed = parsePath(fullPath);  // a malformed path throws here, as a plain write would
        writeTagParsed(fullPath, parsed.provider, parsed.path, reading, provider, true);  // unconditioned
        return true;
    }
    // Stands outside the try, so a failed write reaches the caller and is not taken for a filter
    // failure and tried again unconditioned.
    if (store) writeTagParsed(fullPath, parsed.provider, parsed.path, copy, provider, true);
    return store;
}

// Conditions the reading in place; false when it is dropped (disabled tag,
// repeated non-finite value, inside the deadband) after noting the read.
bool TagManager::passesFilters(ITagProvider& provider, const std::string& fullPath, const std::string& path,
                               TagSample& reading) {
    if (isBoolFalse(provider.getTagProperty(path, "Enabled"))) {
        provider.writeTagQuality(path, TagQuality::Bad);
        noteTagReadOn(provider, fullPath, path);
        return false;
    }
    // Conditioning runs before the comparisons below, because the stored value they compare with
    // has itself been conditioned.
    ValueConditioning c = provider.conditionReading(path, reading);
    bool nonFinite = isNonFinite(reading.value);
    std::optional<TagSample> current;
    // The stored sample is fetched only when a check needs it. For a finite reading without a
    // deadband, current stays empty and no quality change is detected.
    if (c.deadband > 0 || nonFinite) current = provider.readTag(path);
    // A NaN arriving over a stored NaN of Bad quality is dropped here; a NaN arriving over a
    // stored 5 goes on to the checks below.
    if (nonFinite && current && current->quality == TagQuality::Bad && sameNonFinite(current->value, reading.value)) {
        noteTagReadOn(provider, fullPath, path);
        return false;
    }
    // A change of quality always counts, so a tag inside its deadband still
    // returns to Good when its device recovers.
    bool qualityChanged = current && current->quality != reading.quality;
    std::optional<TagValue> previous;
    if (c.deadband > 0 && current) previous = current->value;
    // With a deadband and 20.0 stored as Good, a reading of 20.1 with Bad quality passes without
    // asking deadbandExceeded, while 20.1 as Good passes only if deadbandExceeded agrees.
    if (!qualityChanged && !deadbandExceeded(c, previous, reading.value)) {
        noteTagReadOn(provider, fullPath, path);
        return false;
    }
    return true;
}

bool TagManager::ingestUnchangedReading(const std::string& fullPath, const TagSample& reading) {
    try {
        auto parsed = parsePath(fullPath);
        auto provider = findProvider(parsed.provider);
        if (!provider) return false;
        auto c = provider->conditioning(parsed.path);
        // An exponential filter keeps moving while its input stands still: from 0 with a weight of
        // one half, a steady 10 gives 5, 7.5, 8.75. Such a reading must run through the filter
        // again; for other modes noting the read is enough.
        if (c && c->scaleMode == ScaleMode::ExponentialFilter) return ingestReading(fullPath, reading);
        noteTagReadOn(*provider, fullPath, parsed.path);
        return false;
    } catch (const std::exception& e) {
        spdlog::debug("[TagManager] ingestUnchangedReading ignored for '{}': {}", platform::sanitizedForLog(fullPath),
                      platform::sanitizedForLog(e.what()));
        return false;
    }
}

// Does nothing for an unknown provider, and a malformed path is logged, not thrown.
void TagManager::noteTagRead(const std::string& fullPath) {
    try {
        auto parsed = parsePath(fullPath);
        if (auto provider = findProvider(parsed.provider)) provider->noteTagRead(parsed.path);
    } catch (const std::exception& e) {
        spdlog::debug("[TagManager] noteTagRead ignored for '{}': {}", platform::sanitizedForLog(fullPath),
                      platform::sanitizedForLog(e.what()));
    }
}

// Empty for a malformed path, an unknown provider or a failed lookup alike, so callers cannot tell
// these cases apart.
std::optional<Ticks> TagManager::lastTagReadAt(const std::string& fullPath) {
    try {
        auto parsed = parsePath(fullPath);
        auto provider = findProvider(parsed.provider);
        return provider ? provider->lastTagReadAt(parsed.path) : std::nullopt;
    } catch (const std::exception& e) {
        spdlog::debug("[TagManager] lastTagReadAt ignored for '{}': {}", platform::sanitizedForLog(fullPath),
                      platform::sanitizedForLog(e.what()));
        return std::nullopt;
    }
}

DeviceValue TagManager::toDeviceValue(const std::string& fullPath, const TagValue& value) {
    try {
        auto parsed = parsePath(fullPath);
        if (auto provider = findProvider(parsed.provider))
            if (auto d = provider->toDeviceValue(parsed.path, value)) return *d;
    } catch (const std::exception& e) {
        spdlog::debug("[TagManager] toDeviceValue passed '{}' through unscaled: {}",
                      platform::sanitizedForLog(fullPath), platform::sanitizedForLog(e.what()));
    }
    // Reached when the provider is unknown, offers no conversion or throws; the caller then gets
    // its own value back.
    return {value, false};
}

bool TagManager::setTagProperty(const std::string& fullPath, const std::string& name, const TagValue& value) {
    try {
        auto parsed = parsePath(fullPath);
        auto provider = findProvider(parsed.provider);
        if (!provider || !provider->setTagProperty(parsed.path, name, value)) return false;
        // The conditioning is read back after the change is stored, so the warning reflects the
        // new property together with those already set.
        if (isConditioningProperty(name)) reportConditioningProblem(fullPath, provider->conditioning(parsed.path));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TagManager::setTagProperties(const std::string& fullPath, const PropertyChanges& changes) {
    try {
        auto parsed = parsePath(fullPath);
        auto provider = findProvider(parsed.provider);
        if (!provider || !provider->setTagProperties(parsed.path, changes)) return false;
        // Checked once after the whole set, so moving a range from 0..50 to 100..200 is not judged
        // halfway at 100..50. Property names are not examined here, unlike in setTagProperty.
        reportConditioningProblem(fullPath, provider->conditioning(parsed.path));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Only logs; the configuration stays as stored.
void TagManager::reportConditioningProblem(const std::string& fullPath,
                                           const std::optional<ValueConditioning>& conditioning) {
    if (!conditioning || conditioning->error == ConditioningError::None) return;
    const auto& c = *conditioning;
    // Decides which consequence the warning names: an error on EngHigh reports the deadband as
    // off, while one outside this list reports readings as unscaled.
    bool deadbandOff = c.error == ConditioningError::BadDeadbandMode || c.error == ConditioningError::EngRangeEmpty ||
                       c.errorProperty == "EngLow" || c.errorProperty == "EngHigh";
    spdlog::warn("[TagManager] Tag '{}': {} — {} until the tag's configuration is fixed.",
                 platform::sanitizedForLog(fullPath), conditioningErrorMessage(c.error, c.errorProperty),
                 deadbandOff ? "its deadband is off" : "readings pass through unscaled");
}

PropertyList TagManager::listTagProperties(const std::string& fullPath) {
    try {
        auto parsed = parsePath(fullPath);
        auto provider = findProvider(parsed.provider);
        return provider ? provider->listTagProperties(parsed.path) : PropertyList{};
    } catch (const std::exception&) {
        return {};
    }
}

bool TagManager::hasTagProperty(const std::string& fullPath, const std::string& name) {
    // Catalogue names are refused before any lookup, even when the tag has a value for them, so
    // true means a property outside the catalogue.
    if (isCatalogueProperty(name)) return false;
    try {
        auto parsed = parsePath(fullPath);
        auto provider = findProvider(parsed.provider);
        return provider && provider->getTagProperty(parsed.path, name).has_value();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace ostrel::core
