/*
 * Turns folders of template JSON files into lists of summaries, and looks up thumbnails by id. The
 * scan puts every regular .json file through name, size, nesting, syntax and template checks; a
 * file refused by one of them becomes an issue entry and the scan moves on to the next. The list
 * functions run that scan over the folders in TemplateRoots, put the folder's prefix on issues
 * where several folders are combined, and let the folder scanned first keep an id that two of them
 * hold. Nothing is cached here, so a call sees the folders as they are at that moment.
 */
#include "templates/TemplateStore.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <unordered_set>

#include "platform/BoundedFileRead.h"
#include "platform/BoundedJson.h"

namespace ostrel::templates {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Folds only A to Z and leaves other bytes alone, so the result does not depend on the locale.
std::string lowerAscii(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Callers may pass a null list when they do not want the reasons; the file is skipped all the
// same.
void report(std::vector<TemplateIssue>* issues, std::string file, std::string message) {
    if (issues) issues->push_back({std::move(file), std::move(message)});
}

// Moves a folder's issues to the caller's list with the folder's prefix in front.
void forward(std::vector<TemplateIssue>& from, std::vector<TemplateIssue>* to, const std::string& prefix) {
    if (!to) return;
    for (auto& issue : from) {
        // Some entries already carry the prefix, such as the collisions listProjectTemplates adds,
        // and must not get it twice: "a.json" becomes "company/a.json", while "company/b.json"
        // stays as it is.
        if (!issue.file.starts_with(prefix)) issue.file = prefix + issue.file;
        to->push_back(std::move(issue));
    }
    from.clear();
}

std::string readThumbnail(const std::vector<fs::path>& folders, const std::string& id) {
    // The id becomes part of a path below, so it has to pass the id rule before any folder is
    // looked at.
    if (!isValidTemplateId(id)) return {};
    for (const auto& folder : folders) {
        // Only a regular file of a thumbnail's size, checked as opened: a pipe put in its place
        // would be read without end, a huge file would be held whole.
        auto bytes = platform::readSmallRegularFile(folder / "thumbnails" / (id + ".png"), kMaxThumbnailBytes);
        // A missing, oversized or non-PNG file does not end the search; the next folder gets its
        // turn, and the first real PNG wins.
        if (bytes && isPng(*bytes)) return std::move(*bytes);
    }
    return {};
}

}  // namespace

TemplateRoots makeTemplateRoots(const fs::path& templatesFolder, const fs::path& shipped) {
    const fs::path shippedRoot = shipped.empty() ? templatesFolder : shipped;
    const fs::path company = templatesFolder / "company";
    // The values follow the declaration order of TemplateRoots, where shippedComponents stands
    // between companyProjects and companyScreens. All six are paths, so a swapped pair would still
    // compile. With templatesFolder "/t" and no shipped folder this gives /t, /t/screens,
    // /t/company, /t/components, /t/company/screens and /t/company/components.
    return {shippedRoot, shippedRoot / "screens", company, shippedRoot / "components", company / "screens",
            company / "components"};
}

// Resets to empty arrays and objects, the same defaults a new summary has, so readers never meet
// null. Counts, placeholders and designLanguage stay.
void dropContent(TemplateSummary& t) {
    t.screens = json::array();
    t.tags = json::array();
    t.pageConfigs = json::array();
    t.sharedPageSettings = json::object();
    t.styleClasses = json::object();
}

std::vector<TemplateSummary> scanTemplateFolder(const fs::path& folder, std::vector<TemplateIssue>* issues,
                                                const std::string& source, const std::string& kind,
                                                std::string_view contentOf, bool palette) {
    std::vector<TemplateSummary> result;
    std::error_code ec;
    // A folder that does not exist gives an empty list and no issue, so an installation without
    // company templates lists normally.
    if (!fs::is_directory(folder, ec)) return result;
    // The walk does not descend, which keeps the company, screens and components subfolders out of
    // a project listing even when they lie inside the scanned folder.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeEc;
        if (!it->is_regular_file(typeEc) || it->path().extension() != ".json") continue;
        const auto file = it->path().filename().string();
        const auto id = it->path().stem().string();
        if (!isValidTemplateId(id)) {
            report(issues, file, "file stem is not a valid template id (allowed: letters, digits, . _ -)");
            continue;
        }
        // Every listing reads every file: one past the cap is not held in memory.
        const std::string tooLarge = "is larger than " + std::to_string(kMaxTemplateFileBytes) + " bytes";
        // A file of exactly the cap, 67108864 bytes, still passes. If the size cannot be told, the
        // read below decides.
        if (const auto size = it->file_size(typeEc); !typeEc && size > kMaxTemplateFileBytes) {
            report(issues, file, tooLarge);
            continue;
        }
        // The reader refuses past its own cap, which the templates' must not exceed.
        static_assert(kMaxTemplateFileBytes <= platform::kMaxProjectFileReadBytes);
        // Not blocking: a pipe put in the file's place since it was looked at does not hold the listing.
        auto read = platform::readBoundedRegularFile(it->path());
        if (!read) {
            report(issues, file, "could not be opened for reading");
            continue;
        }
        const std::string text = std::move(*read);
        // The listing copies and walks what it read; a file nested past this would exhaust the stack.
        if (platform::nestsDeeperThan(text, platform::kMaxStoredJsonDepth)) {
            report(issues, file, "is not valid JSON: it nests arrays and objects deeper than " +
                                     std::to_string(platform::kMaxStoredJsonDepth) + " levels");
            continue;
        }
        json document;
        try {
            // One value; what follows it is not read.
            nlohmann::detail::json_sax_dom_parser<json> builder(document, true);
            json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, false);
        } catch (const json::parse_error& e) {
            report(issues, file, std::string("is not valid JSON: ") + e.what());
            continue;
        }
        TemplateSummary summary;
        if (const int code = parseTemplate(id, document, summary); code != 0) {
            report(issues, file, templateParseErrorText(code));
            continue;
        }
        // Set after parseTemplate, so the folder a file lies in decides its source and kind,
        // whatever the file itself says.
        summary.source = source;
        summary.kind = kind;
        // As the read takes it: a link in its place is no thumbnail.
        summary.hasThumbnail = fs::is_regular_file(fs::symlink_status(folder / "thumbnails" / (id + ".png"), typeEc));
        // What the palette listing needs of the screens is taken before they go.
        if (palette) {
            // Keeps declared placeholders in their declared order, but only those the screens use,
            // then appends used ones that were not declared, each name once. Declared [b, x, a, a]
            // with used [a, c, b] gives [b, a, c].
            const auto used = collectPlaceholders(summary.screens);
            std::vector<std::string> merged;
            for (const auto& p : summary.placeholders)
                if (std::find(used.begin(), used.end(), p) != used.end() &&
                    std::find(merged.begin(), merged.end(), p) == merged.end())
                    merged.push_back(p);
            for (const auto& p : used)
                if (std::find(merged.begin(), merged.end(), p) == merged.end()) merged.push_back(p);
            summary.placeholders = std::move(merged);
        }
        if (summary.id != contentOf) dropContent(summary);
        result.push_back(std::move(summary));
    }
    // Directory order is unspecified, so sorting makes the listing repeatable. The comparison is
    // by byte: "Zed" comes before "alpha".
    std::sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return result;
}

std::vector<TemplateSummary> listProjectTemplates(const TemplateRoots& roots, std::vector<TemplateIssue>* issues,
                                                  std::string_view contentOf) {
    auto result = scanTemplateFolder(roots.shippedProjects, issues, "ostrel", "project", contentOf);
    std::vector<TemplateIssue> companyIssues;
    auto company = scanTemplateFolder(roots.companyProjects, &companyIssues, "company", "project", contentOf);
    std::set<std::string> shippedIds;
    // Collected before the loop appends to result, so company ids are compared with shipped ones
    // only. The final list is the sorted shipped block followed by the sorted company block, not
    // one merged order.
    for (const auto& t : result) shippedIds.insert(t.id);
    for (auto& t : company) {
        if (shippedIds.contains(t.id)) {
            companyIssues.push_back({"company/" + t.id + ".json", "id collides with a shipped template; the shipped one wins"});
            continue;
        }
        result.push_back(std::move(t));
    }
    forward(companyIssues, issues, "company/");
    return result;
}

std::vector<TemplateSummary> listScreenTemplates(const TemplateRoots& roots, std::vector<TemplateIssue>* issues,
                                                 std::string_view contentOf) {
    return scanTemplateFolder(roots.shippedScreens, issues, "ostrel", "screen", contentOf);
}

std::vector<TemplateSummary> listPaletteTemplates(const TemplateRoots& roots, std::vector<TemplateIssue>* issues,
                                                  std::string_view contentOf) {
    // Holds references into roots, which outlives the table because both live within this call.
    struct Folder {
        const fs::path& path;
        const char* source;
        const char* kind;
        const char* prefix;
    };
    // The order of the rows is the precedence: an id in an earlier row hides the same id further
    // down, so shipped rows come before company ones.
    const Folder folders[] = {{roots.shippedComponents, "ostrel", "component", "components/"},
                              {roots.shippedScreens, "ostrel", "screen", "screens/"},
                              {roots.companyComponents, "company", "component", "company/components/"},
                              {roots.companyScreens, "company", "screen", "company/screens/"}};
    std::vector<TemplateSummary> result;
    std::unordered_set<std::string> claimed;
    for (const auto& folder : folders) {
        std::vector<TemplateIssue> folderIssues;
        for (auto& t : scanTemplateFolder(folder.path, &folderIssues, folder.source, folder.kind, contentOf, true)) {
            // Uses the count, since the scan has already emptied screens for all but contentOf. It
            // also runs before the id is claimed, so a refused file does not block a later
            // template of the same id.
            if (t.screenCount != 1) {
                folderIssues.push_back({t.id + ".json", "a palette template holds exactly one screen"});
                continue;
            }
            // Ids are claimed in lower case across all four folders: after "Button" from the
            // shipped components, a company screen "button" is reported and left out.
            if (!claimed.insert(lowerAscii(t.id)).second) {
                folderIssues.push_back({t.id + ".json", "id collides with an earlier template; the earlier one wins"});
                continue;
            }
            // A template without a category gets one from its folder's kind, so entries in the
            // result always have a group to appear under.
            if (t.category.empty()) t.category = std::string(folder.kind) == "screen" ? "Screens" : "General";
            result.push_back(std::move(t));
        }
        forward(folderIssues, issues, folder.prefix);
    }
    return result;
}

std::string readProjectThumbnail(const TemplateRoots& roots, const std::string& id) {
    return readThumbnail({roots.companyProjects, roots.shippedProjects}, id);
}

std::string readPaletteThumbnail(const TemplateRoots& roots, const std::string& id) {
    return readThumbnail({roots.companyComponents, roots.companyScreens, roots.shippedComponents, roots.shippedScreens},
                         id);
}

}  // namespace ostrel::templates
