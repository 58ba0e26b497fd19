#pragma once
// The template store: shipped templates that come with the installation and company
// templates that users save, read from disk afresh on every call.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/AtomicFile.h"
#include "templates/TemplateFormat.h"

namespace ostrel::templates {

struct TemplateRoots {
    std::filesystem::path shippedProjects;
    std::filesystem::path shippedScreens;
    std::filesystem::path companyProjects;
    std::filesystem::path shippedComponents;
    std::filesystem::path companyScreens;
    std::filesystem::path companyComponents;
};

// A file a listing skipped, relative to the store, and why.
struct TemplateIssue {
    std::string file;
    std::string message;
};

// `shipped` empty: the templates folder holds the shipped templates too.
TemplateRoots makeTemplateRoots(const std::filesystem::path& templatesFolder, const std::filesystem::path& shipped);

// Listings keep the content (screens, tags, page and style settings) only of the
// template named by `contentOf`, so a folder of large templates never sits in memory
// at once; the counts, placeholders and other summary fields are always there.
// `palette` merges the declared placeholders with those the screens use.
std::vector<TemplateSummary> scanTemplateFolder(const std::filesystem::path& folder,
                                                std::vector<TemplateIssue>* issues, const std::string& source,
                                                const std::string& kind, std::string_view contentOf = {},
                                                bool palette = false);
std::vector<TemplateSummary> listProjectTemplates(const TemplateRoots& roots, std::vector<TemplateIssue>* issues,
                                                  std::string_view contentOf = {});
std::vector<TemplateSummary> listScreenTemplates(const TemplateRoots& roots, std::vector<TemplateIssue>* issues,
                                                 std::string_view contentOf = {});
std::vector<TemplateSummary> listPaletteTemplates(const TemplateRoots& roots, std::vector<TemplateIssue>* issues,
                                                  std::string_view contentOf = {});
// PNG bytes, company folders first; empty when there is none.
std::string readProjectThumbnail(const TemplateRoots& roots, const std::string& id);
std::string readPaletteThumbnail(const TemplateRoots& roots, const std::string& id);

enum class TemplateSaveStatus { Ok = 0, Invalid = 1, Conflict = 2, IoError = 3 };
struct TemplateSaveResult {
    TemplateSaveStatus status = TemplateSaveStatus::Ok;
    std::string id;
    std::string message;
    bool replaced = false;
};
enum class TemplateDeleteStatus { Deleted = 0, NotFound = 1, Shipped = 2, InvalidId = 3, IoError = 4 };

TemplateSaveResult saveProjectTemplate(const TemplateRoots& roots, const nlohmann::json& payload, bool overwrite,
                                       const std::string& thumbnail);
TemplateSaveResult savePaletteTemplate(const TemplateRoots& roots, const nlohmann::json& payload, bool overwrite,
                                       const std::string& thumbnail);
// `hooks` reach every write and rename of the save (tests make them fail).
TemplateSaveResult writeCompanyTemplate(const TemplateRoots& roots, const std::filesystem::path& target,
                                        const std::string& id, const nlohmann::json& document, bool overwrite,
                                        const std::string& thumbnail, const platform::AtomicWriteHooks& hooks = {});
bool isShippedTemplateId(const TemplateRoots& roots, const std::string& id);
// True when the path now holds exactly these bytes (temporary twin, flush, rename).
bool writeTemplateFile(const std::filesystem::path& path, std::string_view bytes,
                       const platform::AtomicWriteHooks& hooks = {});
TemplateDeleteStatus deleteProjectTemplate(const TemplateRoots& roots, const std::string& id);
TemplateDeleteStatus deletePaletteTemplate(const TemplateRoots& roots, const std::string& id);

}  // namespace ostrel::templates
