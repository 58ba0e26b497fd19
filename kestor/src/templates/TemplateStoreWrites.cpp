// Saving and deleting company templates. Shipped templates are never written.
#include <exception>
#include <mutex>
#include <optional>

#include "platform/AtomicFile.h"
#include "platform/BoundedJson.h"
#include "templates/TemplateStore.h"

namespace ostrel::templates {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// One lock for all saves and deletes in the process. It is held from the conflict checks to the
// last rename, so two saves cannot both find an id free. writeCompanyTemplate does not lock by
// itself: the save functions already hold the mutex, and std::mutex cannot be taken twice by one
// thread.
std::mutex& templateStoreMutex() {
    static std::mutex m;
    return m;
}

TemplateSaveResult invalid(std::string id, std::string message) {
    return {TemplateSaveStatus::Invalid, std::move(id), std::move(message), false};
}

// A non-empty string "id" wins; a missing, empty or non-string one falls back to "name". Even a
// given id goes through deriveTemplateId, and with neither member the source is empty, so callers
// check the result with isValidTemplateId.
std::string idFrom(const json& payload) {
    std::string source;
    if (auto id = payload.find("id"); id != payload.end() && id->is_string() && !id->get_ref<const std::string&>().empty())
        source = id->get<std::string>();
    else if (auto name = payload.find("name"); name != payload.end() && name->is_string())
        source = name->get<std::string>();
    return deriveTemplateId(source);
}

// Entries that are not strings or not valid layout names are dropped without an error. If none is
// left, "desktop" stands in: [5, {}] becomes ["desktop"].
json layoutsFrom(const json& payload) {
    auto layouts = json::array();
    if (auto t = payload.find("template"); t != payload.end() && t->is_object())
        if (auto l = t->find("layouts"); l != t->end() && l->is_array())
            for (const auto& e : *l)
                if (e.is_string() && isValidLayoutName(e.get_ref<const std::string&>())) layouts.push_back(e);
    if (layouts.empty()) layouts.push_back("desktop");
    return layouts;
}

// Copies only the named members, so anything else in the payload, its own "template" object
// included, stays out of the stored file. Absent members are left out, not stored as null.
json copyMembers(const json& payload, std::initializer_list<const char*> names) {
    json document = json::object();
    for (const auto* name : names)
        if (auto it = payload.find(name); it != payload.end()) document[name] = *it;
    return document;
}

// Follows links, so a link to a regular file counts and a broken one does not. A failed lookup
// counts as no.
bool regularFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Looks at the entry itself without following links: a directory or a broken link under the name
// also counts as taken.
bool entryExists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Relative to the folder of the template file, matching the path writeCompanyTemplate stores the
// image under.
std::string thumbnailRef(const std::string& id) { return "thumbnails/" + id + ".png"; }

// The file's text, or none when it would pass what listings read: a file past that cap would
// be saved but never listed.
std::optional<std::string> printedTemplate(const json& document) {
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the strict default would
    // throw in the middle of a save.
    return platform::dumpWithin(document, 2, static_cast<std::size_t>(kMaxTemplateFileBytes),
                                json::error_handler_t::replace);
}

}  // namespace

// Turns the writer's exceptions into false, so the callers can undo their earlier steps and answer
// with a status.
bool writeTemplateFile(const fs::path& path, std::string_view bytes, const platform::AtomicWriteHooks& hooks) {
    try {
        platform::writeFileAtomic(path, bytes, false, hooks);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Walks the folders instead of testing one path, so the match ignores ASCII case on any file
// system: "Button" is refused when button.json is shipped. Only file names count, so a shipped
// file that does not parse still reserves its id, and a project cannot take the id of a shipped
// screen or component. A missing folder is passed over.
bool isShippedTemplateId(const TemplateRoots& roots, const std::string& id) {
    std::string wanted = id;
    for (auto& c : wanted)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto* folder : {&roots.shippedProjects, &roots.shippedScreens, &roots.shippedComponents}) {
        std::error_code ec;
        for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().extension() != ".json") continue;
            auto stem = it->path().stem().string();
            for (auto& c : stem)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (stem == wanted) return true;
        }
    }
    return false;
}

// Runs all refusals before touching the disk, then stages the thumbnail, writes the JSON and last
// moves the thumbnail into place. Callers pass a document that was already checked and whose
// "template" member is an object.
TemplateSaveResult writeCompanyTemplate(const TemplateRoots& roots, const fs::path& target, const std::string& id,
                                        const json& document, bool overwrite, const std::string& thumbnail,
                                        const platform::AtomicWriteHooks& hooks) {
    // Checked without regard to overwrite, which only ever covers a company template in the target
    // folder.
    if (isShippedTemplateId(roots, id))
        return {TemplateSaveStatus::Conflict, id, "'" + id + "' is a Ostrel template id; choose another name", false};
    const std::string file = id + ".json";
    const std::string taken = "A company template '" + id + "' already exists";
    // An id may live in one company folder only. Saving a project "a" while a company screen "a"
    // exists is a conflict even with overwrite set, since that would add a second "a" instead of
    // replacing the first.
    for (const auto* folder : {&roots.companyProjects, &roots.companyScreens, &roots.companyComponents})
        if (*folder != target && entryExists(*folder / file)) return {TemplateSaveStatus::Conflict, id, taken, false};
    // Taken before the write; afterwards the entry would exist in either case.
    const bool replaced = entryExists(target / file);
    if (replaced && !overwrite) return {TemplateSaveStatus::Conflict, id, taken, false};

    // Printed before any folder is created, so a template that is too large leaves the disk as it
    // was.
    const auto text = printedTemplate(document);
    if (!text)
        return {TemplateSaveStatus::Invalid, id,
                "template is larger than " + std::to_string(kMaxTemplateFileBytes) + " bytes as stored", false};

    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec || !fs::is_directory(target))
        return {TemplateSaveStatus::IoError, id, "could not create the company template folder", false};
    const fs::path thumbnails = target / "thumbnails";
    const fs::path thumbnailPath = thumbnails / (id + ".png");
    // The new image waits under its own name until the JSON is written. If that write fails, the
    // staged file is removed and the earlier thumbnail has not been touched.
    const fs::path newThumbnail = thumbnails / (id + ".png.new");
    if (!thumbnail.empty()) {
        fs::create_directories(thumbnails, ec);
        if (ec || !writeTemplateFile(newThumbnail, thumbnail, hooks))
            return {TemplateSaveStatus::IoError, id, "could not write the thumbnail", false};
    }
    if (!writeTemplateFile(target / file, *text, hooks)) {
        fs::remove(newThumbnail, ec);
        return {TemplateSaveStatus::IoError, id, "could not write the template file", false};
    }
    if (!thumbnail.empty()) {
        // A true result means the rename failed. The hook, when set, replaces the platform call.
        const auto moved = hooks.rename ? hooks.rename(newThumbnail, thumbnailPath)
                                        : platform::replacingRename(newThumbnail, thumbnailPath);
        if (moved) {
            fs::remove(newThumbnail, ec);
            // The saved file must not name a thumbnail that is not there. When it cannot be written
            // without it either, the preview asked for is missing: the save says so.
            if (!regularFile(thumbnailPath)) {
                // document is const, so the reference is taken out of a copy. If this second write
                // succeeds, the save ends as Ok with no thumbnail named.
                auto without = document;
                without["template"].erase("thumbnail");
                const auto plain = printedTemplate(without);
                if (!plain || !writeTemplateFile(target / file, *plain, hooks))
                    return {TemplateSaveStatus::IoError, id, "could not write the thumbnail", false};
            }
        }
    } else {
        // Saving without an image removes the one an earlier version had. Listings look for the
        // file on disk, so a leftover would show up as this template's thumbnail.
        fs::remove(thumbnailPath, ec);
    }
    return {TemplateSaveStatus::Ok, id, "", replaced};
}

TemplateSaveResult saveProjectTemplate(const TemplateRoots& roots, const json& payload, bool overwrite,
                                       const std::string& thumbnail) {
    std::lock_guard lock(templateStoreMutex());
    // No id has been worked out yet, so the result carries an empty one.
    if (!payload.is_object()) return invalid("", "template is not a JSON object");
    const auto id = idFrom(payload);
    if (!isValidTemplateId(id)) return invalid(id, "could not derive a valid template id");
    auto document = copyMembers(payload, {"name", "description", "screens", "tags", "pageConfigs",
                                          "sharedPageSettings", "styleClasses", "designLanguage"});
    // The metadata is built here, not copied, so a payload cannot set its own kind or source; only
    // valid layout names are taken over.
    json meta = {{"id", id}, {"kind", "project"}, {"source", "company"}, {"layouts", layoutsFrom(payload)},
                 {"placeholders", json::array()}};
    if (!thumbnail.empty()) meta["thumbnail"] = thumbnailRef(id);
    document["template"] = std::move(meta);
    TemplateSummary summary;
    // The finished document goes through the same parser the listings use, so a file they would
    // refuse for its content is turned down before it is written. The summary serves only these
    // checks.
    if (const int code = parseTemplate(id, document, summary); code != 0)
        return invalid(id, templateParseErrorText(code));
    if (summary.screens.empty()) return invalid(id, "a template needs at least one screen");
    // An empty thumbnail passes, as it means none was sent. The reference is already in the
    // document by now, but a refusal here means nothing gets written.
    if (auto message = validateThumbnail(thumbnail); !message.empty()) return invalid(id, message);
    return writeCompanyTemplate(roots, roots.companyProjects, id, document, overwrite, thumbnail);
}

TemplateSaveResult savePaletteTemplate(const TemplateRoots& roots, const json& payload, bool overwrite,
                                       const std::string& thumbnail) {
    std::lock_guard lock(templateStoreMutex());
    if (!payload.is_object()) return invalid("", "template is not a JSON object");
    const auto id = idFrom(payload);
    if (!isValidTemplateId(id)) return invalid(id, "could not derive a valid template id");
    std::string kind, category;
    if (auto t = payload.find("template"); t != payload.end() && t->is_object()) {
        if (auto k = t->find("kind"); k != t->end() && k->is_string()) kind = k->get<std::string>();
        if (auto c = t->find("category"); c != t->end() && c->is_string()) category = c->get<std::string>();
    }
    // A missing or non-string kind leaves the variable empty and is refused here too, so past this
    // line there are just two values, and the folder choice at the end relies on that.
    if (kind != "component" && kind != "screen") return invalid(id, "template.kind must be \"component\" or \"screen\"");
    // Takes fewer members than a project save: tags, page settings and designLanguage are not
    // stored for palette templates.
    auto document = copyMembers(payload, {"name", "description", "screens", "styleClasses"});
    // Placeholders are collected from the screens, not taken from the payload. The contains test
    // comes first because operator[] on a non-const object would add a null "screens" member.
    json meta = {{"id", id},
                 {"kind", kind},
                 {"source", "company"},
                 {"layouts", layoutsFrom(payload)},
                 {"placeholders", document.contains("screens") ? collectPlaceholders(document["screens"])
                                                               : std::vector<std::string>{}}};
    if (!category.empty()) meta["category"] = category;
    if (!thumbnail.empty()) meta["thumbnail"] = thumbnailRef(id);
    document["template"] = std::move(meta);
    TemplateSummary summary;
    if (const int code = parseTemplate(id, document, summary); code != 0)
        return invalid(id, templateParseErrorText(code));
    // The same rule listPaletteTemplates applies; a file with two screens would be saved but then
    // skipped there.
    if (summary.screens.size() != 1) return invalid(id, "a palette template holds exactly one screen");
    if (auto message = validateThumbnail(thumbnail); !message.empty()) return invalid(id, message);
    // The folder must match the kind, because listings take the kind from the folder and not from
    // the file.
    return writeCompanyTemplate(roots, kind == "screen" ? roots.companyScreens : roots.companyComponents, id, document,
                                overwrite, thumbnail);
}

TemplateDeleteStatus deleteProjectTemplate(const TemplateRoots& roots, const std::string& id) {
    if (!isValidTemplateId(id)) return TemplateDeleteStatus::InvalidId;
    std::lock_guard lock(templateStoreMutex());
    const auto file = roots.companyProjects / (id + ".json");
    if (regularFile(file)) {
        std::error_code ec;
        // remove also returns false when the file vanished after the check, and that too is
        // reported as IoError.
        if (!fs::remove(file, ec) || ec) return TemplateDeleteStatus::IoError;
        // The JSON goes first, since it is what makes the template appear in listings. A failure
        // to remove the image is ignored and the delete still counts.
        fs::remove(roots.companyProjects / "thumbnails" / (id + ".png"), ec);
        return TemplateDeleteStatus::Deleted;
    }
    // Reached only when there is no company file, and tells an id that cannot be deleted from one
    // that is unknown.
    return entryExists(roots.shippedProjects / (id + ".json")) ? TemplateDeleteStatus::Shipped
                                                          : TemplateDeleteStatus::NotFound;
}

TemplateDeleteStatus deletePaletteTemplate(const TemplateRoots& roots, const std::string& id) {
    if (!isValidTemplateId(id)) return TemplateDeleteStatus::InvalidId;
    std::lock_guard lock(templateStoreMutex());
    // Stops at the first folder holding the id. Saves keep an id to one company folder, so
    // normally there is no second match.
    for (const auto* folder : {&roots.companyComponents, &roots.companyScreens}) {
        const auto file = *folder / (id + ".json");
        if (!regularFile(file)) continue;
        std::error_code ec;
        if (!fs::remove(file, ec) || ec) return TemplateDeleteStatus::IoError;
        fs::remove(*folder / "thumbnails" / (id + ".png"), ec);
        return TemplateDeleteStatus::Deleted;
    }
    for (const auto* folder : {&roots.shippedComponents, &roots.shippedScreens})
        if (regularFile(*folder / (id + ".json"))) return TemplateDeleteStatus::Shipped;
    return TemplateDeleteStatus::NotFound;
}

}  // namespace ostrel::templates
