/*
 * Checks a proposed project name against the syntax rules and then against the names in use,
 * reporting the first rule it breaks as a code and a message. A default ProjectNameCheck means
 * accepted, so success is returned as an empty one. The specific tests run before the general byte
 * test, so that their clearer messages are the ones shown.
 */
#include "project/ProjectNames.h"

#include "core/TagPath.h"

namespace ostrel::project {

namespace {

ProjectNameCheck invalid(std::string message) {
    return {false, "INVALID_PROJECT_NAME", std::move(message)};
}

bool allowedByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
           c == '_' || c == '.';
}

}  // namespace

ProjectNameCheck checkProjectNameRules(std::string_view name) {
    if (name.empty()) return invalid("A project name is required.");
    std::size_t codePoints = 0;
    for (unsigned char c : name)
        if ((c & 0xC0) != 0x80) ++codePoints;
    if (codePoints > 64) return invalid("A project name can be at most 64 characters.");
    if (name.front() == ' ' || name.back() == ' ') return invalid("A project name cannot start or end with a space.");
    if (name.front() == '.') return invalid("A project name cannot start with a period.");
    if (name.find_first_of("/\\") != std::string_view::npos) return invalid("A project name cannot contain / or \\.");
    for (unsigned char c : name)
        if (!allowedByte(c))
            return invalid(
                "A project name can use only the letters A-Z (ASCII, no accents), digits, spaces, hyphens, "
                "underscores and periods.");
    return {};
}

ProjectNameCheck checkNewProjectName(std::string_view name, const std::vector<std::string>& existing) {
    auto check = checkProjectNameRules(name);
    if (!check.ok) return check;
    // With "Plant" in use, "plant" is refused, and the message quotes the existing spelling.
    for (const auto& other : existing)
        if (core::equalsIgnoringCaseAscii(name, other))
            return {false, "PROJECT_NAME_TAKEN",
                    "A project named '" + other +
                        "' already exists (project names are compared ignoring upper and lower case)."};
    return {};
}

}  // namespace ostrel::project
