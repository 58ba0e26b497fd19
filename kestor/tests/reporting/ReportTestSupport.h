/*
 * Records drawing calls page by page, so that tests can look at a layout without reading a file
 * format, and offers helpers for fixtures and outside tools. Calling beginPage opens the page that
 * receives all later draws, and textsOf and allTexts read the result back.
 */
#pragma once
// A render target that keeps every call, and the outside tools that read report outputs.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "reporting/IRenderTarget.h"
#include "support/BuildPaths.h"
#include "support/Process.h"
#include "support/TestFiles.h"

namespace ostrel::test {

class RecordingTarget : public reporting::IRenderTarget {
public:
    // There is one list per kind of shape: the order within a kind is kept, the order between
    // kinds is not.
    struct Page {
        reporting::PageSize size;
        std::vector<reporting::TextBox> texts;
        std::vector<reporting::ImageBox> images;
        std::vector<reporting::RectBox> rects;
        std::vector<reporting::LineSegment> lines;
        std::vector<reporting::EllipseBox> ellipses;
        std::vector<reporting::PolygonPath> polygons;
        bool ended = false;
    };

    void beginPage(const reporting::PageSize& size) override {
        pages.emplace_back();
        pages.back().size = size;
    }
    // Only marks the page. A draw that comes after it, before the next beginPage, still lands on
    // this page.
    void endPage() override { page().ended = true; }
    void drawText(const reporting::TextBox& b) override { page().texts.push_back(b); }
    void drawImage(const reporting::ImageBox& b) override { page().images.push_back(b); }
    void drawRect(const reporting::RectBox& b) override { page().rects.push_back(b); }
    void drawLine(const reporting::LineSegment& l) override { page().lines.push_back(l); }
    void drawEllipse(const reporting::EllipseBox& b) override { page().ellipses.push_back(b); }
    void drawPolygon(const reporting::PolygonPath& p) override { page().polygons.push_back(p); }

    // Every text drawn on a page, in order.
    std::vector<std::string> textsOf(std::size_t index) const {
        // An index past the last page throws std::out_of_range instead of reading beyond the
        // vector.
        std::vector<std::string> out;
        for (const auto& t : pages.at(index).texts) out.push_back(t.text);
        return out;
    }
    // Texts in page order, without those drawn before the first page.
    std::vector<std::string> allTexts() const {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < pages.size(); ++i)
            for (auto& t : textsOf(i)) out.push_back(std::move(t));
        return out;
    }

    std::vector<Page> pages;
    // Draws before any page land here.
    Page loose;

private:
    // The reference holds only until the next beginPage, which may move the vector's elements.
    Page& page() { return pages.empty() ? loose : pages.back(); }
};

inline std::string fixturePath(const std::string& name) {
    return sourceDir() + "/kestor/tests/reporting/fixtures/" + name;
}

inline nlohmann::json fixtureJson(const std::string& name) { return nlohmann::json::parse(slurp(fixturePath(name))); }

// Runs a tool of the environment; its standard output, or a failure that says why.
inline std::string toolOutput(const std::vector<std::string>& args, int* exitCode = nullptr) {
    const ProcessResult r = runProcess(args);
    if (exitCode != nullptr) *exitCode = r.exitCode;
    // A failure comes back as text starting with "exit" and the code, so a check on the output
    // fails and shows the reason.
    return r.exitCode == 0 ? r.out : "exit " + std::to_string(r.exitCode) + ": " + r.err + r.out;
}

}  // namespace ostrel::test
