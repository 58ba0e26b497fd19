/*
 * Defines what a tag provider offers its callers: a start and stop cycle, reading and several
 * kinds of writing, properties, value conditioning and listings. The write methods differ in what
 * they store and how the resulting change is marked, so a caller picks one by where the value came
 * from.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Tag.h"
#include "core/TagValue.h"
#include "core/ValueConditioning.h"

namespace ostrel::core {

// The tags of one bracketed provider name; paths are given without the prefix.
class ITagProvider {
public:
    virtual ~ITagProvider() = default;
    virtual std::string name() const = 0;
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    virtual std::optional<TagSample> readTag(const std::string& path) = 0;
    virtual void writeTag(std::string_view path, const TagSample& sample) = 0;
    // As writeTag, for a value the tag's own device reported; its change says so.
    virtual void writeSourceTag(std::string_view path, const TagSample& sample) = 0;
    virtual void invalidateAll() = 0;
    // InternalProvider keeps the tag's value and announces the change as quality only.
    virtual void writeTagQuality(const std::string& path, TagQuality quality) = 0;
    virtual void noteTagRead(const std::string& path) = 0;
    virtual std::optional<Ticks> lastTagReadAt(const std::string& path) = 0;
    // Announces a value meant for the device; InternalProvider leaves the stored sample as it was.
    virtual void commandWriteTag(const std::string& path, const TagSample& sample) = 0;
    virtual bool setTagProperty(const std::string& path, const std::string& name, const TagValue& value) = 0;
    virtual std::optional<TagValue> getTagProperty(const std::string& path, const std::string& name) = 0;
    // Property calls take the path without the provider prefix, like the rest of the interface.
    virtual bool removeTagProperty(const std::string& path, const std::string& name) = 0;
    virtual bool setTagProperties(const std::string& path, const PropertyChanges& changes) = 0;
    virtual std::optional<ValueConditioning> conditioning(const std::string& path) = 0;
    // The reading is passed by non-const reference, so it can be adjusted in place.
    virtual ValueConditioning conditionReading(const std::string& path, TagSample& reading) = 0;
    virtual std::optional<DeviceValue> toDeviceValue(const std::string& path, const TagValue& value) = 0;
    virtual bool setHistoryConnection(const std::string& path, const std::string& connection) = 0;
    virtual PropertyList listTagProperties(const std::string& path) = 0;
    virtual std::vector<std::pair<std::string, TagSample>> listTags() = 0;
    virtual std::vector<std::string> listFolders() = 0;
};

}  // namespace ostrel::core
