/*
 * Converts tag values between JSON and the core type, describes a tag's current state, hashes text
 * and reads project files without following links. The two file functions share openUnderRoot,
 * which opens a relative path one component at a time and reports whether a link stopped it.
 * readProjectFile then checks and reads through the descriptor it got back, while pathHasLink
 * keeps just the link flag.
 */
#include "ai/proposals/ProposalValues.h"

#include <cerrno>
#include <cmath>
#include <limits>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/TagManager.h"
#include "platform/BoundedFileRead.h"
#include "security/CryptoUtils.h"
#include "security/ESignatureService.h"

namespace ostrel::ai {

using nlohmann::json;

std::optional<core::TagValue> tagValueFromJson(const json& value) {
    if (value.is_boolean()) return core::TagValue(value.get<bool>());
    if (value.is_string()) return core::TagValue(value.get<std::string>());
    // Has to come before the is_number_integer test, which is true for unsigned numbers as well.
    // The range check keeps the cast below from turning a value above the int64 maximum into a
    // negative one.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        const auto i = static_cast<std::int64_t>(u);
        // 70000 becomes an int32, while 3000000000 exceeds 2147483647 and stays an int64.
        if (i <= std::numeric_limits<std::int32_t>::max()) return core::TagValue(static_cast<std::int32_t>(i));
        return core::TagValue(i);
    }
    if (value.is_number_integer()) {
        const auto i = value.get<std::int64_t>();
        if (i >= std::numeric_limits<std::int32_t>::min() && i <= std::numeric_limits<std::int32_t>::max())
            return core::TagValue(static_cast<std::int32_t>(i));
        return core::TagValue(i);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        return core::TagValue(d);
    }
    // Null, arrays and objects end up here.
    return std::nullopt;
}

json tagValueToJson(const core::TagValue& value) {
    return std::visit(
        [](const auto& v) -> json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
                // JSON has no NaN or infinity, so null stands in for them; a finite float is
                // widened to double.
                if (!std::isfinite(v)) return nullptr;
                return static_cast<double>(v);
            } else {
                return v;
            }
        },
        static_cast<const core::TagValueVariant&>(value));
}

std::string qualityName(core::TagQuality quality) {
    switch (quality) {
    case core::TagQuality::Good: return "Good";
    case core::TagQuality::Bad: return "Bad";
    case core::TagQuality::Uncertain: return "Uncertain";
    case core::TagQuality::Stale: return "Stale";
    }
    return "Unknown";
}

json tagStateJson(core::TagManager& tags, const std::string& path) {
    const auto sample = tags.readTag(path);
    // Both checks must hold: a sample was read and the manager knows the tag.
    if (!sample || !tags.hasTag(path)) return {{"exists", false}};
    return {{"exists", true},
            {"value", tagValueToJson(sample->value)},
            {"display", security::tagValueText(sample->value)},
            {"quality", qualityName(sample->quality)},
            {"dataType", core::tagValueTypeName(sample->value)}};
}

std::string hashText(std::string_view text) { return security::CryptoUtils::sha256Hex(text); }

namespace {

// Empty components are dropped, so "/projects//Plant/" gives "projects" and "Plant". A leading
// slash therefore does not make the path absolute; it is still opened from the root.
std::vector<std::string> proposalPathParts(const std::string& relative) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= relative.size()) {
        const auto slash = relative.find('/', start);
        const auto end = slash == std::string::npos ? relative.size() : slash;
        if (end > start) parts.push_back(relative.substr(start, end - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

// Walks the components with O_NOFOLLOW; the descriptor of the last one, or -1.
// `sawLink` tells a link apart from a missing component.
int openUnderRoot(const std::string& root, const std::string& relative, bool& sawLink) {
    sawLink = false;
    const auto parts = proposalPathParts(relative);
    if (parts.empty()) return -1;
    // The root is opened without O_NOFOLLOW, so it may itself be a link; only the components below
    // it are held to the rule. An empty root means the working directory.
    int dir = ::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        // O_NONBLOCK keeps the open from hanging on a FIFO, which readProjectFile then turns away
        // as not regular.
        const int flags = (last ? O_RDONLY : O_RDONLY | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
        const int next = ::openat(dir, parts[i].c_str(), flags);
        if (next < 0) {
            // Saved at once, because the calls that follow may overwrite errno.
            const int err = errno;
            // A refused link can show up as ELOOP, or as ENOTDIR when O_DIRECTORY is set too.
            // ENOTDIR is also what a plain file in the middle of the path gives, so fstatat has to
            // confirm that it is a link.
            if (err == ELOOP || err == ENOTDIR) {
                struct stat st {};
                if (::fstatat(dir, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                    sawLink = true;
            }
            ::close(dir);
            return -1;
        }
        ::close(dir);
        // The next component is resolved against this open directory, so renaming a parent
        // meanwhile does not redirect the walk. One descriptor is held at a time, and the caller
        // owns the last.
        dir = next;
    }
    return dir;
}

}  // namespace

ProjectFileRead readProjectFile(const std::string& root, const std::string& relative) {
    ProjectFileRead out;
    bool link = false;
    const int fd = openUnderRoot(root, relative, link);
    if (fd < 0) return out;
    struct stat st {};
    // Tests the open descriptor and not the path, so the file checked is the file read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return out;
    }
    out.exists = true;
    // Project files are capped far below the reader's cap; a larger one is not text we would show.
    auto bytes = platform::readUpToCap(fd);
    ::close(fd);
    // When the reader returns nothing, exists stays true and read stays false; an empty file that
    // was read has read true and empty bytes.
    if (bytes) {
        out.read = true;
        out.bytes = std::move(*bytes);
    }
    return out;
}

// False does not mean that the path exists: a missing component also gives false.
bool pathHasLink(const std::string& root, const std::string& relative) {
    bool link = false;
    const int fd = openUnderRoot(root, relative, link);
    if (fd >= 0) ::close(fd);
    return link;
}

}  // namespace ostrel::ai
