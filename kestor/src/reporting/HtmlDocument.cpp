/*
 * Collects a report's pages as HTML text and wraps them in one document at the end. beginPage
 * opens a block, the draw calls append elements positioned inside it to the shared body_, and
 * endPage closes the block; a draw call outside an open page adds nothing. Later elements lie over
 * earlier ones, so the order of calls is the stacking order. Text passes through htmlEscape before
 * it reaches the markup, coordinates and sizes through htmlNumber.
 */
#include "reporting/HtmlDocument.h"

#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>

#include <spdlog/spdlog.h>

#include "historian/QueryExecutor.h"
#include "platform/AsciiText.h"
#include "platform/LogText.h"
#include "reporting/BindingValues.h"

namespace ostrel::reporting {

namespace {

// CSS wants alpha from 0 to 1, so the byte is divided by 255: 128 gives 0.50196, written as 0.5.
std::string cssColor(const ReportColor& c) {
    return "rgba(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
           htmlNumber(c.a / 255.0) + ")";
}

// Goes by the ending of the file name alone, in any letter case; nullptr makes drawImage skip the
// file.
const char* imageMimeType(const std::string& path) {
    const std::string lower = platform::lowerAscii(path);
    const auto ends = [&](std::string_view s) { return lower.ends_with(s); };
    if (ends(".png")) return "image/png";
    if (ends(".jpg") || ends(".jpeg")) return "image/jpeg";
    if (ends(".gif")) return "image/gif";
    if (ends(".svg")) return "image/svg+xml";
    return nullptr;
}

}  // namespace

std::string htmlNumber(double value) {
    std::string s = fixedNumberText(value, 2);
    // Zeros are cut only behind a decimal point, or 100 would shrink to 1. 12.50 becomes 12.5, and
    // 3.00 loses its zeros and then the point.
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    // A small negative such as -0.001 is rounded to -0.00 and arrives here as -0.
    if (s == "-0") s = "0";
    return s;
}

// Each input character is looked at once, so the ampersand of an inserted entity is not escaped
// again. Both quote marks are covered, so the result also fits inside attribute values.
std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

HtmlDocument::HtmlDocument(std::string title) : title_(title.empty() ? std::string("Report") : std::move(title)) {}

// The size is kept past the opening tag because appendSvgOpening needs it for the lines and
// polygons on the page.
void HtmlDocument::beginPage(const PageSize& size) {
    pageWidth_ = size.width;
    pageHeight_ = size.height;
    pageOpen_ = true;
    ++pageCount_;
    body_ += "<div class=\"ostrel-page\" style=\"width:" + htmlNumber(size.width) + "pt;height:" +
             htmlNumber(size.height) + "pt;\">\n";
    spdlog::debug("[HtmlDocument] beginPage #{} {}x{}pt", pageCount_, size.width, size.height);
}

void HtmlDocument::endPage() {
    if (!pageOpen_) return;
    body_ += "</div>\n";
    pageOpen_ = false;
}

// Text wraps at the width of its box and is cut off at the bottom; pre-wrap keeps its line breaks
// and runs of spaces.
void HtmlDocument::drawText(const TextBox& box) {
    if (!pageOpen_ || !isVisible(box.color) || box.text.empty()) return;
    const char* family = box.fontFamily == FontFamily::Serif  ? "'Times New Roman', Times, serif"
                         : box.fontFamily == FontFamily::Mono ? "'Courier New', Courier, monospace"
                                                              : "Helvetica, Arial, sans-serif";
    const char* align = box.align == TextAlign::Center ? "center" : box.align == TextAlign::Right ? "right" : "left";
    body_ += "<div style=\"position:absolute;left:" + htmlNumber(box.x) + "pt;top:" + htmlNumber(box.y) +
             "pt;width:" + htmlNumber(box.width) + "pt;height:" + htmlNumber(box.height) + "pt;font-family:" +
             family + ";font-size:" + htmlNumber(box.fontSize) + "pt;" + (box.bold ? "font-weight:bold;" : "") +
             (box.italic ? "font-style:italic;" : "") + "color:" + cssColor(box.color) + ";text-align:" + align +
             ";overflow:hidden;white-space:pre-wrap;line-height:1.2;\">" + htmlEscape(box.text) + "</div>\n";
}

// A picture that can't be used is logged and left out, and the page goes on without it. The type
// is checked first, so an unsupported ending costs no file access.
void HtmlDocument::drawImage(const ImageBox& box) {
    if (!pageOpen_) return;
    if (box.filePath.empty()) {
        spdlog::warn("[HtmlDocument] drawImage called with empty filePath \u2014 skipping");
        return;
    }
    const char* mime = imageMimeType(box.filePath);
    if (mime == nullptr) {
        spdlog::warn("[HtmlDocument] Unsupported image format '{}' \u2014 skipping",
                     platform::sanitizedForLog(box.filePath));
        return;
    }
    std::ifstream in(box.filePath, std::ios::binary);
    if (!in) {
        spdlog::warn("[HtmlDocument] Image file not found '{}' \u2014 skipping", platform::sanitizedForLog(box.filePath));
        return;
    }
    // Base64 makes the data a third larger: a 3 MB image adds about 4 MB to body_.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    body_ += "<img style=\"position:absolute;left:" + htmlNumber(box.x) + "pt;top:" + htmlNumber(box.y) +
             "pt;width:" + htmlNumber(box.width) + "pt;height:" + htmlNumber(box.height) + "pt;\" src=\"data:" + mime +
             ";base64," + QueryExecutor::encodeBase64(bytes) + "\">\n";
}

// Shared by rectangles and ellipses; the ellipse flag replaces the corner radius with 50%, which
// rounds the box into an ellipse. With border-box the border lies inside width and height, so a
// 100pt box with a 2pt border stays 100pt wide.
void HtmlDocument::appendBox(double x, double y, double width, double height, const ReportColor& fill,
                             const ReportColor& stroke, double strokeWidth, double cornerRadius, bool ellipse) {
    const bool fillOn = isVisible(fill);
    const bool strokeOn = strokeVisible(stroke, strokeWidth);
    if (!pageOpen_ || (!fillOn && !strokeOn)) return;
    body_ += "<div style=\"position:absolute;left:" + htmlNumber(x) + "pt;top:" + htmlNumber(y) +
             "pt;width:" + htmlNumber(width) + "pt;height:" + htmlNumber(height) + "pt;";
    if (ellipse) body_ += "border-radius:50%;";
    if (fillOn) body_ += "background:" + cssColor(fill) + ";";
    if (strokeOn) body_ += "border:" + htmlNumber(strokeWidth) + "pt solid " + cssColor(stroke) + ";";
    if (!ellipse && cornerRadius >= 0.01) body_ += "border-radius:" + htmlNumber(cornerRadius) + "pt;";
    body_ += "box-sizing:border-box;\"></div>\n";
}

void HtmlDocument::drawRect(const RectBox& box) {
    appendBox(box.x, box.y, box.width, box.height, box.fill, box.stroke, box.strokeWidth, box.cornerRadius, false);
}

void HtmlDocument::drawEllipse(const EllipseBox& box) {
    appendBox(box.x, box.y, box.width, box.height, box.fill, box.stroke, box.strokeWidth, 0, true);
}

// Lays an SVG over the entire page with one viewBox unit per point, so callers write page
// coordinates unchanged. The tag stays open: the caller must add its shape and the closing tag.
void HtmlDocument::appendSvgOpening() {
    const std::string w = htmlNumber(pageWidth_), h = htmlNumber(pageHeight_);
    body_ += "<svg style=\"position:absolute;left:0;top:0;width:" + w + "pt;height:" + h +
             "pt;overflow:visible;\" viewBox=\"0 0 " + w + " " + h + "\" preserveAspectRatio=\"none\">";
}

void HtmlDocument::drawLine(const LineSegment& line) {
    if (!pageOpen_ || !strokeVisible(line.color, line.width)) return;
    appendSvgOpening();
    body_ += "<line x1=\"" + htmlNumber(line.x1) + "\" y1=\"" + htmlNumber(line.y1) + "\" x2=\"" + htmlNumber(line.x2) +
             "\" y2=\"" + htmlNumber(line.y2) + "\" stroke=\"" + cssColor(line.color) + "\" stroke-width=\"" +
             htmlNumber(line.width) + "\"/></svg>\n";
}

// An edge needs at least two points. A closed path joins the last point to the first; an open one
// becomes a polyline, which can still carry a fill.
void HtmlDocument::drawPolygon(const PolygonPath& path) {
    const bool fillOn = isVisible(path.fill);
    const bool strokeOn = strokeVisible(path.stroke, path.strokeWidth);
    if (!pageOpen_ || path.points.size() < 2 || (!fillOn && !strokeOn)) return;
    appendSvgOpening();
    std::string points;
    for (const auto& [x, y] : path.points) {
        if (!points.empty()) points += ' ';
        points += htmlNumber(x) + "," + htmlNumber(y);
    }
    body_ += std::string(path.closed ? "<polygon" : "<polyline") + " points=\"" + points + "\" fill=\"" +
             (fillOn ? cssColor(path.fill) : std::string("none")) + "\" stroke=\"" +
             (strokeOn ? cssColor(path.stroke) : std::string("none")) + "\" stroke-width=\"" +
             htmlNumber(path.strokeWidth) + "\"/></svg>\n";
}

// Closes a page left open, as its div would otherwise run on to the end of the document. body_ is
// only read, so a second call with no drawing in between gives the same text.
std::string HtmlDocument::finalize() {
    if (pageOpen_) endPage();
    std::string doc;
    doc.reserve(body_.size() + 1024);
    doc += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    doc += htmlEscape(title_);
    doc += "</title>\n<style>\n"
           "  html,body{margin:0;padding:0;}\n"
           "  body{background:#525659;padding:16pt 0;font-family:Helvetica,Arial,sans-serif;}\n"
           "  .ostrel-page{position:relative;background:#fff;margin:0 auto 16pt;box-shadow:0 1px 6px "
           "rgba(0,0,0,0.45);overflow:hidden;}\n"
           "  @media print{body{background:#fff;padding:0;}.ostrel-page{box-shadow:none;margin:0;"
           "page-break-after:always;}}\n"
           "</style>\n</head>\n<body>\n";
    doc += body_;
    doc += "</body>\n</html>\n";
    spdlog::debug("[HtmlDocument] finalize: {} bytes, {} page(s)", doc.size(), pageCount_);
    return doc;
}

}  // namespace ostrel::reporting
