#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/FolderIndex.h"
#include "core/StringHash.h"
#include "core/Tag.h"

namespace ostrel::core {

// The tags of one internal provider, by path. Hands out copies, never records.
class TagStore {
public:
    bool addTag(std::unique_ptr<Tag> tag);
    bool removeTag(std::string_view path);
    bool contains(std::string_view path) const;
    bool updateValue(std::string_view path, const TagSample& sample);  // false: no such tag
    // updateValue that takes part in the tag's announcement turn (Tag::setSampleInTurn). The path
    // comes hashed: its writer probes other maps with it too.
    AnnounceTurn updateValueInTurn(const HashedKey& path, const TagSample& sample, ChangeOrigin origin);
    std::optional<PendingAnnouncement> nextInTurn(const HashedKey& path);
    bool waitBehindTurn(std::string_view path, std::function<void(bool stored)>& done);  // Tag::waitBehindTurn
    std::optional<TagSample> readSample(std::string_view path) const;
    void noteLiveRead(std::string_view path, Ticks when);
    std::optional<Ticks> lastLiveReadAt(std::string_view path) const;
    std::vector<std::string> listPaths() const;
    std::vector<std::pair<std::string, TagSample>> listSamples() const;
    // The tags directly in `folder` ("" is the root) with their samples, and the folders below
    // it that hold tags; reads only that folder's entry of the index.
    std::vector<std::pair<std::string, TagSample>> listSamplesIn(std::string_view folder,
                                                                 std::vector<std::string>& folders) const;

    std::optional<TagValue> getProperty(std::string_view path, std::string_view name) const;
    bool setProperty(std::string_view path, const std::string& name, TagValue value);
    bool setProperties(std::string_view path, const PropertyChanges& changes);
    bool removeProperty(std::string_view path, std::string_view name);
    PropertyList listProperties(std::string_view path) const;
    std::optional<ValueConditioning> conditioning(std::string_view path) const;
    std::optional<ValueConditioning> conditionReading(std::string_view path, TagSample& reading);
    std::optional<DeviceValue> toDeviceValue(std::string_view path, const TagValue& value) const;

    std::size_t size() const;

private:
    template <class Key>
    Tag* find(const Key& path) const;  // caller holds lock_

    StringMap<std::unique_ptr<Tag>> tags_;
    FolderIndex byFolder_;  // of tags_'s paths
    mutable std::shared_mutex lock_;
};

}  // namespace ostrel::core
