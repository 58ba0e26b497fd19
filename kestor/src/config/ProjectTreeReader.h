#pragma once
// Reads the project file and the "projects/" tree beside it back into one
// document, checking that the tree is exactly what the writer produces: every
// listed project and resource has its file, every file belongs to one, no
// name is listed twice. A tree that fails any check is refused whole.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::config {

// Reads and parses the project file; throws a std::exception on failure.
using ConfigRootReader = std::function<nlohmann::json(const std::filesystem::path&)>;

// Path to content, ordered by path in byte order.
using TreeFiles = std::map<std::string, std::string>;

// The joined document, or a message. While a committed staged save is still
// being moved into place it waits (onWait, then 10 ms; at most 50 times). If
// such a save is still stuck without the tree in place after that, the read
// fails: answering "no projects" would let the next save destroy them.
// `sleep` replaces the real wait in tests.
std::expected<nlohmann::json, std::string> readConfigWithProjectTree(
    const std::filesystem::path& path, const ConfigRootReader& reader, const std::function<void()>& onWait = {},
    const std::function<void(std::chrono::milliseconds)>& sleep = {});

// The gateway document with "projects" built from files whose paths begin
// "projects/", or a message.
std::expected<nlohmann::json, std::string> checkProjectTree(const nlohmann::json& document, const TreeFiles& files);

// One project (without "name") from the files of its folder, or a message.
std::expected<nlohmann::json, std::string> projectFromFiles(const TreeFiles& files);

// Strict JSON; "file '<label>' is not valid JSON: <parser message>" on failure.
std::expected<nlohmann::json, std::string> parseJsonFile(std::string_view label, std::string_view text);

// Brings a project folder's "$order" in line with the resource files present:
// names without a file are dropped, files without a name are appended.
// "project.json" is rewritten in the map only when its order changed.
std::expected<void, std::string> reconcileProjectOrder(TreeFiles& files);

}  // namespace ostrel::config
