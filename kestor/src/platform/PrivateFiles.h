#pragma once
// The data directory and what the gateway writes into it are for the
// gateway's user alone: logs can hold passwords typed as user names, the
// databases hold the audit trail and the project.

#include <filesystem>

namespace ostrel::platform {

// Every file and folder this process creates from now on is mode 0600 or
// 0700 (umask 077), whichever library creates it.
void restrictNewFilesToOwner();

// Creates `dir` when missing and makes it 0700; a looser folder of ours is
// tightened with a warning. False, after a warning, when that fails.
bool makePrivateDirectory(const std::filesystem::path& dir);

// A file of ours with group or other permission bits loses them, with a
// warning naming it; true when it was changed. Missing files are left alone.
bool tightenLooseFile(const std::filesystem::path& path);

}  // namespace ostrel::platform
