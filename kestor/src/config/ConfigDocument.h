#pragma once
// The one way the gateway reads and writes its configuration: the project
// file and the "projects/" tree beside it, seen as one JSON document.
//
// Every writer of the project file goes through saveConfigDocument, which
// holds the process-wide config write lock (core::configWriteMutex) for the
// whole save. A caller that reads, changes and writes the document back holds
// that lock from before its load until after its save; editConfigDocument
// does all three in one call and is the way to change the project file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "config/StagedFiles.h"

namespace ostrel::config {

// Each save has a number of its own, the same in every observer told of it.
// Told after every successful save: the project file written, whether the
// "projects/" tree was rewritten, and the save's number.
using ConfigWriteObserver = std::function<void(const std::filesystem::path& path, bool treeChanged, std::uint64_t save)>;

// Told before a save writes its first byte: the save's number, the project
// file, the text it will hold and, when the "projects/" tree is rewritten, every
// file of the new tree (paths below "projects/"); null when the tree stays as it
// is. What it records lets a start after a crash tell the gateway's own writes
// from outside edits.
using ConfigSaveIntentObserver =
    std::function<void(std::uint64_t save, const std::filesystem::path& path, std::string_view projectFileText,
                       const std::vector<TreeFile>* tree)>;

// Told, still under the config write lock, when a save whose intent was told
// fails: what it may have written is not a save of the gateway's.
using ConfigSaveFailedObserver = std::function<void(std::uint64_t save, const std::filesystem::path& path)>;

// The joined document. Never overlaps a save of this process: waits for one
// in progress (at most 60 s, then fails) and reads what it left. Throws
// std::runtime_error with one sentence ("Cannot open config file: <path>",
// "cannot read the gateway config: ...", "the project tree is not consistent:
// ..." and the like).
nlohmann::json loadConfigDocument(const std::filesystem::path& path);

// The save's refusal of projects the file tree cannot hold, or whose members
// reads or the start could not take: a fault of the document, with nothing written.
class UnstorableProjects : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes the tree (staged, only when it changed) and then the project file,
// owner-only from before its first byte. Waits for the loads under way (at
// most 60 s, then fails with nothing written). Throws UnstorableProjects or
// std::runtime_error on failure; the observer is told only after a success.
void saveConfigDocument(const std::filesystem::path& path, const nlohmann::json& document);

// Loads the document, hands it to edit and saves what edit left, all under
// the config write lock. An exception from edit or the load leaves the file
// untouched and is passed on; so are save failures (std::runtime_error).
void editConfigDocument(const std::filesystem::path& path, const std::function<void(nlohmann::json&)>& edit);

// What tells one state of the configuration from another without reading it:
// the write generation, the project file's size and time and the time of the
// "projects/" folder beside it. Equal stamps: the document need not be read again.
struct ConfigStamp {
    std::uint64_t generation = 0;
    std::int64_t fileSize = -1;
    std::filesystem::file_time_type fileTime{};
    std::filesystem::file_time_type dirTime{};
    bool dirPresent = false;
    bool operator==(const ConfigStamp&) const = default;
};
ConfigStamp readConfigStamp(const std::filesystem::path& path);

// Replaces the observer; an empty function clears it.
void setConfigWriteObserver(ConfigWriteObserver observer);
void setConfigSaveIntentObserver(ConfigSaveIntentObserver observer);
void setConfigSaveFailedObserver(ConfigSaveFailedObserver observer);

// True at the gateway's stop: a load or save waiting for the files gives up at once
// (it throws) instead of holding the stop for up to a minute. False lets them wait again.
void setConfigFileWaitsStopped(bool stopped);

// Grows by one with every finished save (failed ones too) and every migration
// write-back; compare two readings to learn whether the config was saved.
std::uint64_t configWriteGeneration();
void advanceConfigWriteGeneration();

// Strict JSON of the project file; throws "Cannot open config file: <path>"
// or the parser's error.
nlohmann::json readConfigRootFile(const std::filesystem::path& path);
// 2-space JSON, keys in byte order, no final line break; "schemaVersion" is
// made the integer 5 unless it already holds an integer.
void writeConfigRootFile(const std::filesystem::path& path, const nlohmann::json& root);
std::string configRootFileText(const nlohmann::json& root);
// The one writer of the project file's bytes: a fresh temporary file that is
// mode 0600 before anything is written, renamed over the file. The project
// file may hold credentials at any time, so it is never written readable by
// others and never restricted after the fact.
void writeProjectFileText(const std::filesystem::path& path, std::string_view text);

}  // namespace ostrel::config
