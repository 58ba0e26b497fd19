#pragma once
// From item names to relative file paths in the project tree and back, and
// the checks that keep such paths safe on any file system.
//
// Every name maps to exactly one stored path: bytes that no file system takes
// become "%XX" escapes (upper-case hex), device names and leading or trailing
// dots are defused, and a path is limited to 255 bytes per segment and 200
// bytes in all. Failures come back as one-line messages, never as exceptions.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::config {

// One finding of checkCaseCollisions.
struct CaseCollision {
    std::string existingPath;  // the input path that claimed the place first
    std::string path;          // the input path that collides with it
    std::string message;
};

// "'" + text + "'", nothing escaped. Every quoted name in the project file
// messages is made with it.
std::string singleQuoted(std::string_view text);

// Name to relative path: segments split at "/" (only with allowFolders),
// each encoded by encodeNameSegment, the extension added to the last one.
std::expected<std::string, std::string> encodeFileName(std::string_view name, bool allowFolders,
                                                       std::string_view extension);
std::expected<std::string, std::string> encodeNameSegment(std::string_view segment, std::string_view extension);

// The inverse of encodeFileName; accepts only the canonical encoding.
std::expected<std::string, std::string> validateStoredPath(std::string_view storedPath, bool allowFolders,
                                                           std::string_view extension);

// Paths that would be one file or folder on a case-insensitive file system.
std::vector<CaseCollision> checkCaseCollisions(const std::vector<std::string>& paths);

// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9, LPT0-9 (and superscript 1-3),
// ignoring an extension, trailing spaces and ASCII letter case.
bool isReservedDeviceName(std::string_view segment);

// root / relativePath, lexically normalised, when it stays strictly below the
// root also after following links; else a message.
std::expected<std::filesystem::path, std::string> resolveInsideRoot(const std::filesystem::path& root,
                                                                    std::string_view relativePath);

// True when the candidate lies strictly below the root once links resolve.
bool isSafeRelativePath(const std::filesystem::path& root, const std::filesystem::path& candidate);

std::vector<std::string> splitNameSegments(std::string_view text);
// Lower-cases the letters a case-insensitive file system folds (ASCII,
// Latin-1, Latin Extended-A, Greek and Cyrillic capitals).
std::string foldNameCase(std::string_view text);
bool pathStartsWith(const std::filesystem::path& prefix, const std::filesystem::path& path);

}  // namespace ostrel::config
