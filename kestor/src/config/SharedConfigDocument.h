#pragma once
// The joined configuration document kept parsed for readers, so that many
// readers of a large project do not each read and parse the files again.
//
// A kept copy is handed out only while nothing it was read from changed: the
// write generation, and the identity, size and time of the project file, of
// the "projects/" folder and of every entry below it and of the staging
// folder. Every save bumps the generation and a rename gives new identities,
// so a reader never gets a copy older than the last save that finished, nor
// one made while a save was half done.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::config {

// The document as loadConfigDocument reads it, shared and not to be changed;
// throws as loadConfigDocument does. Needs no lock: a caller that changes and
// saves the document holds the config write lock and copies it.
std::shared_ptr<const nlohmann::json> sharedConfigDocument(const std::filesystem::path& path);

// Copies kept at once (one per project file path), and the size of the files
// beyond which a document is read afresh every time instead of kept.
inline constexpr std::size_t kMaxSharedDocuments = 4;
inline constexpr std::uintmax_t kMaxSharedDocumentFileBytes = 64ull * 1024 * 1024;

}  // namespace ostrel::config
