/*
 * Builds a PDF in memory through libharu, whose error callback, the drawing methods and the save
 * step all share one State. The callback only records a failure, and the check that follows a
 * libharu call turns it into a PdfRenderError, so no exception crosses C code. Boxes arrive with y
 * measured down from the top of the page, while PDF measures up from the bottom, so the drawing
 * methods flip y with the current page height. They need an open page and throw without one.
 * finalize() then serialises the document and copies its bytes out.
 */
#include "reporting/PdfDocument.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <format>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <hpdf.h>
#include <spdlog/spdlog.h>

#include "platform/AsciiText.h"
#include "platform/LogText.h"
#include "reporting/BindingValues.h"
#include "reporting/FontSearch.h"
#include "reporting/RenderErrors.h"

namespace ostrel::reporting {

namespace fs = std::filesystem;

// Lives on the heap behind state_, so the pointer handed to libharu as callback data stays valid
// for the document's whole life.
struct PdfDocument::State {
    HPDF_Doc doc = nullptr;
    HPDF_Page page = nullptr;
    // Height of the current page in points, kept as a double for flipping y.
    double pageHeight = 0;
    std::uint64_t pages = 0;
    // Opacity objects indexed by the alpha byte and made on first use. A document therefore holds
    // at most 256 for fills and 256 for strokes, however many items it draws.
    std::array<HPDF_ExtGState, 256> fillStates{};
    std::array<HPDF_ExtGState, 256> strokeStates{};
    std::string embeddedFont;
    // Null when no font was loaded, which sends regular sans text to the standard fonts too.
    HPDF_Font embedded = nullptr;
    // Base14 fonts by family * 4 + bold * 2 + italic.
    std::array<HPDF_Font, 12> standardFonts{};
    // One image object per file and document, drawn as often as asked.
    std::unordered_map<std::string, HPDF_Image> images;
    // What libharu's error callback recorded since the last check.
    HPDF_STATUS errorNo = HPDF_OK;
    // Belongs to errorNo and means something only while that is not HPDF_OK.
    HPDF_STATUS detailNo = 0;

    // The document owns its pages, fonts, images and opacity objects, so this one call releases
    // them and the raw handles above need no cleanup. doc is null when HPDF_New failed.
    ~State() {
        if (doc != nullptr) HPDF_Free(doc);
    }
};

namespace {

using State = PdfDocument::State;

// libharu calls this from C code, so it only records; every call site checks.
void recordLibharuError(HPDF_STATUS errorNo, HPDF_STATUS detailNo, void* user) {
    auto* s = static_cast<State*>(user);
    // The first error is kept, because later ones are often only its consequences.
    if (s->errorNo == HPDF_OK) {
        s->errorNo = errorNo;
        s->detailNo = detailNo;
    }
}

// Takes the codes by value because the recorded ones are cleared before the message is built. Both
// our record and libharu's own are reset, so the next call on this document does not fail on an
// error already reported.
[[noreturn]] void raiseLibharuError(State& s, HPDF_STATUS errorNo, HPDF_STATUS detailNo) {
    s.errorNo = HPDF_OK;
    s.detailNo = 0;
    HPDF_ResetError(s.doc);
    spdlog::error("[PdfDocument] libharu error: code=0x{:04X} detail={}", static_cast<unsigned>(errorNo),
                  static_cast<unsigned>(detailNo));
    throw PdfRenderError("libharu error " + std::to_string(errorNo) + " (detail " + std::to_string(detailNo) + ")");
}

// After each libharu call: an error recorded by the callback, or a failing status the
// callback did not see, ends the operation.
void check(State& s, HPDF_STATUS status = HPDF_OK) {
    // The recorded error goes first, since it carries a detail code that a plain return status
    // lacks.
    if (s.errorNo != HPDF_OK) raiseLibharuError(s, s.errorNo, s.detailNo);
    if (status != HPDF_OK) raiseLibharuError(s, status, 0);
}

// For libharu calls that return a handle instead of a status. The call has already run when its
// result arrives as the argument, so check() sees what it recorded. A null handle without a
// recorded error is raised as HPDF_INVALID_OBJECT.
template <typename Handle>
Handle checked(State& s, Handle h) {
    check(s);
    if (h == nullptr) raiseLibharuError(s, HPDF_INVALID_OBJECT, 0);
    return h;
}

// The order must match the index drawText computes, family * 4 + bold * 2 + italic. Entry 6 is 1 *
// 4 + 2 + 0, Times-Bold.
constexpr std::array<const char*, 12> kStandardFontNames = {
    "Helvetica",   "Helvetica-Oblique", "Helvetica-Bold", "Helvetica-BoldOblique",
    "Times-Roman", "Times-Italic",      "Times-Bold",     "Times-BoldItalic",
    "Courier",     "Courier-Oblique",   "Courier-Bold",   "Courier-BoldOblique",
};

// Within the range libharu takes, so a design value never ends the render.
HPDF_REAL lineWidth(double w) { return static_cast<HPDF_REAL>(std::min(w, static_cast<double>(HPDF_MAX_LINEWIDTH))); }

// Opacity is not part of an RGB colour in PDF, so it goes through a graphics state object, and the
// colour follows. Alpha 128 selects slot 128, with an opacity of 128 / 255, about 0.5. Only the
// fill opacity is set in the object, so a stroke opacity chosen for the same shape stays as it is.
void setFillColor(State& s, const ReportColor& c) {
    HPDF_ExtGState& gs = s.fillStates[c.a];
    if (gs == nullptr) {
        gs = checked(s, HPDF_CreateExtGState(s.doc));
        check(s, HPDF_ExtGState_SetAlphaFill(gs, static_cast<HPDF_REAL>(c.a / 255.0)));
    }
    check(s, HPDF_Page_SetExtGState(s.page, gs));
    check(s, HPDF_Page_SetRGBFill(s.page, static_cast<HPDF_REAL>(c.r / 255.0), static_cast<HPDF_REAL>(c.g / 255.0),
                                  static_cast<HPDF_REAL>(c.b / 255.0)));
}

// The stroke counterpart of setFillColor, with its own cache because these objects set only the
// stroke opacity.
void setStrokeColor(State& s, const ReportColor& c) {
    HPDF_ExtGState& gs = s.strokeStates[c.a];
    if (gs == nullptr) {
        gs = checked(s, HPDF_CreateExtGState(s.doc));
        check(s, HPDF_ExtGState_SetAlphaStroke(gs, static_cast<HPDF_REAL>(c.a / 255.0)));
    }
    check(s, HPDF_Page_SetExtGState(s.page, gs));
    check(s, HPDF_Page_SetRGBStroke(s.page, static_cast<HPDF_REAL>(c.r / 255.0), static_cast<HPDF_REAL>(c.g / 255.0),
                                    static_cast<HPDF_REAL>(c.b / 255.0)));
}

// Sets what shows and returns how to paint: 0 nothing, 1 fill, 2 stroke, 3 both.
int preparePaint(State& s, const ReportColor& fill, const ReportColor& stroke, double strokeWidth) {
    // Colours, opacity and line width must be set before the path is begun, as libharu refuses
    // these calls between the first path operator and the painting one. Callers therefore run this
    // first and build the path afterwards.
    const bool fillOn = isVisible(fill);
    const bool strokeOn = strokeVisible(stroke, strokeWidth);
    if (fillOn) setFillColor(s, fill);
    if (strokeOn) {
        setStrokeColor(s, stroke);
        check(s, HPDF_Page_SetLineWidth(s.page, lineWidth(strokeWidth)));
    }
    // Fill is bit 1 and stroke is bit 2, so a shape with both gives 3, which paint() tests for
    // first.
    return (fillOn ? 1 : 0) | (strokeOn ? 2 : 0);
}

// Ends the current path. A value of 0 would land in the fill branch, so callers return before
// building a path when there is nothing to paint.
void paint(State& s, int how) {
    if (how == 3) check(s, HPDF_Page_FillStroke(s.page));
    else if (how == 2) check(s, HPDF_Page_Stroke(s.page));
    else check(s, HPDF_Page_Fill(s.page));
}

// Only the path is lowered, so the suffix must be given in lower case.
bool endsWithNoCase(const std::string& path, std::string_view suffix) {
    if (path.size() < suffix.size()) return false;
    return platform::lowerAscii(path.substr(path.size() - suffix.size())) == suffix;
}

}  // namespace

std::string utf8ToWinAnsi(std::string_view text) {
    // Windows-1252's 0x80-0x9F, by code point.
    static constexpr std::array<std::pair<char32_t, unsigned char>, 27> kHigh = {{
        {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
        {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
        {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
        {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
        {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F},
    }};
    // The decoder below reads continuation bytes without a bounds check, so it relies on complete,
    // valid sequences from here on.
    const std::string valid = replaceInvalidUtf8(text);
    std::string out;
    out.reserve(valid.size());
    std::size_t i = 0;
    while (i < valid.size()) {
        const auto c = static_cast<unsigned char>(valid[i]);
        // The lead byte gives the sequence length, and its remaining bits start the code point.
        // For the euro sign, E2 82 AC, the length is 3 and the start is 0x02; adding six bits from
        // each following byte gives 0x82, then 0x20AC, which the table maps to 0x80.
        const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        i += len;
        // Windows-1252 agrees with Unicode in these two ranges, so the code point is the byte. The
        // control codes U+0080 to U+009F are left out and end as "?", as they are not in the table
        // either.
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out += static_cast<char>(cp);
            continue;
        }
        char mapped = '?';
        for (const auto& [code, byte] : kHigh)
            if (code == cp) mapped = static_cast<char>(byte);
        out += mapped;
    }
    return out;
}

PdfDocument::PdfDocument() : state_(std::make_unique<State>()) {
    State& s = *state_;
    // State is registered as the callback's user data, which is how recordLibharuError finds where
    // to record.
    s.doc = HPDF_New(recordLibharuError, &s);
    if (s.doc == nullptr) {
        state_.reset();
        throw PdfRenderError("HPDF_New returned null \u2014 libharu init failed");
    }
    // If a check throws from here on, state_ is already a complete member, so its destructor still
    // frees the document.
    check(s, HPDF_SetCompressionMode(s.doc, HPDF_COMP_ALL));
    // Must come before the font is requested below, because the "UTF-8" encoding is unknown to
    // libharu until this call.
    check(s, HPDF_UseUTFEncodings(s.doc));
    const auto font = findReportFont();
    if (!font) {
        spdlog::debug("[PdfDocument] No embedded font found (Geist-Regular.ttf) \u2014 falling back to Base14 Helvetica.");
        // embedded stays null, and drawText takes that as the sign to use Helvetica.
        return;
    }
    const std::string path = font->string();
    // HPDF_TRUE puts the font data into the PDF, so a viewer does not need the font installed.
    const char* name = HPDF_LoadTTFontFromFile(s.doc, path.c_str(), HPDF_TRUE);
    check(s);
    if (name == nullptr) {
        spdlog::warn("[PdfDocument] HPDF_LoadTTFontFromFile failed for '{}' \u2014 falling back to Base14 Helvetica.",
                     platform::sanitizedForLog(path));
        return;
    }
    s.embeddedFont = name;
    s.embedded = checked(s, HPDF_GetFont(s.doc, name, "UTF-8"));
    spdlog::debug("[PdfDocument] Embedded TTF '{}' from '{}'", platform::sanitizedForLog(name),
                  platform::sanitizedForLog(path));
}

PdfDocument::~PdfDocument() = default;

void PdfDocument::beginPage(const PageSize& size) {
    if (!state_) return;
    State& s = *state_;
    s.page = checked(s, HPDF_AddPage(s.doc));
    ++s.pages;
    check(s, HPDF_Page_SetWidth(s.page, static_cast<HPDF_REAL>(size.width)));
    check(s, HPDF_Page_SetHeight(s.page, static_cast<HPDF_REAL>(size.height)));
    // Set per page, as pages of one document may differ in size.
    s.pageHeight = size.height;
    spdlog::debug("[PdfDocument] beginPage #{} {}x{}pt", s.pages, size.width, size.height);
}

// Only forgets the handle; the page itself stays in the document. A draw call after this throws
// until beginPage runs again.
void PdfDocument::endPage() {
    if (state_) state_->page = nullptr;
}

void PdfDocument::drawText(const TextBox& box) {
    if (!state_ || state_->page == nullptr) throw PdfRenderError("drawText called outside beginPage/endPage");
    State& s = *state_;
    // Returns before any libharu call, so the page content is untouched.
    if (!isVisible(box.color) || box.text.empty()) return;
    // libharu refuses sizes outside (0, 600]; a design value must not end the render.
    if (!(box.fontSize > 0)) return;
    // Zero, negative and NaN sizes have already returned, so only the upper end is left to clamp.
    const auto size = static_cast<HPDF_REAL>(std::min(box.fontSize, static_cast<double>(HPDF_MAX_FONTSIZE)));

    HPDF_Font font = nullptr;
    std::string text;
    // Only the regular face is embedded, so bold or italic sans goes to the Helvetica variants.
    // Font and text encoding must be chosen together: UTF-8 bytes for this font, Windows-1252
    // bytes for the standard ones.
    if (box.fontFamily == FontFamily::Sans && !box.bold && !box.italic && s.embedded != nullptr) {
        font = s.embedded;
        text = replaceInvalidUtf8(box.text);
    } else {
        // A family outside the three known ones keeps index 0, plain Helvetica, and ignores bold
        // and italic rather than reading past the table.
        std::size_t index = 0;
        if (box.fontFamily == FontFamily::Sans || box.fontFamily == FontFamily::Serif ||
            box.fontFamily == FontFamily::Mono)
            index = static_cast<std::size_t>(box.fontFamily) * 4 + (box.bold ? 2 : 0) + (box.italic ? 1 : 0);
        // A reference into the cache, so the assignment below also stores the font for later text.
        HPDF_Font& cached = s.standardFonts[index];
        if (cached == nullptr) cached = checked(s, HPDF_GetFont(s.doc, kStandardFontNames[index], "WinAnsiEncoding"));
        font = cached;
        text = utf8ToWinAnsi(box.text);
    }

    // Must stay ahead of BeginText, since libharu does not accept a graphics state object inside a
    // text block.
    setFillColor(s, box.color);
    check(s, HPDF_Page_BeginText(s.page));
    check(s, HPDF_Page_SetFontAndSize(s.page, font, size));
    const HPDF_TextAlignment align = box.align == TextAlign::Center  ? HPDF_TALIGN_CENTER
                                     : box.align == TextAlign::Right ? HPDF_TALIGN_RIGHT
                                                                      : HPDF_TALIGN_LEFT;
    // On a page 842 points high, a box with y 100 and height 20 gets its top at 742 and its bottom
    // at 722.
    const double top = s.pageHeight - box.y;
    const HPDF_STATUS st =
        HPDF_Page_TextRect(s.page, static_cast<HPDF_REAL>(box.x), static_cast<HPDF_REAL>(top),
                           static_cast<HPDF_REAL>(box.x + box.width), static_cast<HPDF_REAL>(top - box.height),
                           text.c_str(), align, nullptr);
    // Text that does not fit is cut at the box; that is not an error.
    if (st == HPDF_PAGE_INSUFFICIENT_SPACE || s.errorNo == HPDF_PAGE_INSUFFICIENT_SPACE) {
        // Both records are cleared, otherwise the check after EndText would report the cut text as
        // a failure.
        s.errorNo = HPDF_OK;
        s.detailNo = 0;
        HPDF_ResetError(s.doc);
    } else {
        check(s, st);
    }
    // Leaves text mode, which path and image calls on this page require.
    check(s, HPDF_Page_EndText(s.page));
}

void PdfDocument::drawImage(const ImageBox& box) {
    if (!state_ || state_->page == nullptr) throw PdfRenderError("drawImage called outside beginPage/endPage");
    State& s = *state_;
    if (box.filePath.empty()) throw PdfRenderError("drawImage called with empty filePath");
    std::error_code ec;
    // The error_code overload does not throw, so a path that cannot be examined is also reported
    // as not found. The test runs on each draw, even when the image is already cached.
    if (!fs::exists(box.filePath, ec)) throw PdfRenderError("Image file not found: " + box.filePath);
    HPDF_Image image = nullptr;
    if (const auto it = s.images.find(box.filePath); it != s.images.end()) {
        image = it->second;
    } else {
        // The loader is chosen by file extension alone; the content is not inspected here.
        const bool png = endsWithNoCase(box.filePath, ".png");
        const bool jpeg = endsWithNoCase(box.filePath, ".jpg") || endsWithNoCase(box.filePath, ".jpeg");
        if (!png && !jpeg)
            throw PdfRenderError("Unsupported image format (need .png/.jpg/.jpeg): " + box.filePath);
        image = png ? HPDF_LoadPngImageFromFile(s.doc, box.filePath.c_str())
                    : HPDF_LoadJpegImageFromFile(s.doc, box.filePath.c_str());
        check(s);
        if (image == nullptr) throw PdfRenderError("Image load returned null: " + box.filePath);
        // Stored only after a successful load, so a file that failed is tried again on the next
        // draw.
        s.images.emplace(box.filePath, image);
    }
    // PDF places an image by its lower left corner, so the height is subtracted as well: y 100 and
    // height 50 on an 842 point page give 692.
    check(s, HPDF_Page_DrawImage(s.page, image, static_cast<HPDF_REAL>(box.x),
                                 static_cast<HPDF_REAL>(s.pageHeight - box.y - box.height),
                                 static_cast<HPDF_REAL>(box.width), static_cast<HPDF_REAL>(box.height)));
}

void PdfDocument::drawRect(const RectBox& box) {
    if (!state_ || state_->page == nullptr) throw PdfRenderError("drawRect called outside beginPage/endPage");
    State& s = *state_;
    const int how = preparePaint(s, box.fill, box.stroke, box.strokeWidth);
    if (how == 0) return;
    const double bottom = s.pageHeight - box.y - box.height;
    const double top = s.pageHeight - box.y;
    const auto f = [](double v) { return static_cast<HPDF_REAL>(v); };
    // A radius this small would not show, so the plain rectangle operator is enough.
    if (box.cornerRadius < 0.01) {
        check(s, HPDF_Page_Rectangle(s.page, f(box.x), f(bottom), f(box.width), f(box.height)));
    } else {
        // Capped at half the shorter side so that neighbouring corners cannot overlap. A 100 by 20
        // box asking for 30 gets 10.
        const double r = std::min({box.cornerRadius, box.width / 2, box.height / 2});
        // Distance from an arc's end to its Bezier control point that makes the curve follow a
        // quarter circle closely. A radius of 10 gives about 5.52.
        const double k = r * 0.5522847498;
        const double left = box.x, right = box.x + box.width;
        // The outline runs counterclockwise from the bottom edge, a straight side and then a
        // corner each time, and the last curve ends where this point starts. Each segment begins
        // where the previous one stopped, so their order matters.
        check(s, HPDF_Page_MoveTo(s.page, f(left + r), f(bottom)));
        check(s, HPDF_Page_LineTo(s.page, f(right - r), f(bottom)));
        check(s, HPDF_Page_CurveTo(s.page, f(right - r + k), f(bottom), f(right), f(bottom + r - k), f(right),
                                   f(bottom + r)));
        check(s, HPDF_Page_LineTo(s.page, f(right), f(top - r)));
        check(s, HPDF_Page_CurveTo(s.page, f(right), f(top - r + k), f(right - r + k), f(top), f(right - r), f(top)));
        check(s, HPDF_Page_LineTo(s.page, f(left + r), f(top)));
        check(s, HPDF_Page_CurveTo(s.page, f(left + r - k), f(top), f(left), f(top - r + k), f(left), f(top - r)));
        check(s, HPDF_Page_LineTo(s.page, f(left), f(bottom + r)));
        check(s, HPDF_Page_CurveTo(s.page, f(left), f(bottom + r - k), f(left + r - k), f(bottom), f(left + r),
                                   f(bottom)));
        check(s, HPDF_Page_ClosePath(s.page));
    }
    paint(s, how);
}

void PdfDocument::drawEllipse(const EllipseBox& box) {
    if (!state_ || state_->page == nullptr) throw PdfRenderError("drawEllipse called outside beginPage/endPage");
    State& s = *state_;
    const int how = preparePaint(s, box.fill, box.stroke, box.strokeWidth);
    if (how == 0) return;
    // libharu wants the centre and two radii. A box at x 10, y 20, 40 wide and 30 high on an 842
    // point page gives centre (30, 807) and radii 20 and 15.
    check(s, HPDF_Page_Ellipse(s.page, static_cast<HPDF_REAL>(box.x + box.width / 2),
                               static_cast<HPDF_REAL>(s.pageHeight - box.y - box.height / 2),
                               static_cast<HPDF_REAL>(box.width / 2), static_cast<HPDF_REAL>(box.height / 2)));
    paint(s, how);
}

void PdfDocument::drawLine(const LineSegment& line) {
    if (!state_ || state_->page == nullptr) throw PdfRenderError("drawLine called outside beginPage/endPage");
    State& s = *state_;
    // A line has no fill, so an invisible stroke leaves nothing to draw.
    if (!strokeVisible(line.color, line.width)) return;
    setStrokeColor(s, line.color);
    check(s, HPDF_Page_SetLineWidth(s.page, lineWidth(line.width)));
    check(s, HPDF_Page_MoveTo(s.page, static_cast<HPDF_REAL>(line.x1), static_cast<HPDF_REAL>(s.pageHeight - line.y1)));
    check(s, HPDF_Page_LineTo(s.page, static_cast<HPDF_REAL>(line.x2), static_cast<HPDF_REAL>(s.pageHeight - line.y2)));
    check(s, HPDF_Page_Stroke(s.page));
}

void PdfDocument::drawPolygon(const PolygonPath& path) {
    if (!state_ || state_->page == nullptr) throw PdfRenderError("drawPolygon called outside beginPage/endPage");
    State& s = *state_;
    // One point makes no segment, and an empty list would leave paint() without a path.
    if (path.points.size() < 2) return;
    const int how = preparePaint(s, path.fill, path.stroke, path.strokeWidth);
    if (how == 0) return;
    for (std::size_t i = 0; i < path.points.size(); ++i) {
        const auto x = static_cast<HPDF_REAL>(path.points[i].first);
        const auto y = static_cast<HPDF_REAL>(s.pageHeight - path.points[i].second);
        // The first point opens the path, which libharu requires before any LineTo.
        check(s, i == 0 ? HPDF_Page_MoveTo(s.page, x, y) : HPDF_Page_LineTo(s.page, x, y));
    }
    // Adds the edge from the last point back to the first. An open path is stroked without that
    // edge, though a fill still covers the area as if it were closed.
    if (path.closed) check(s, HPDF_Page_ClosePath(s.page));
    paint(s, how);
}

std::string PdfDocument::finalize() {
    if (!state_) return {};
    State& s = *state_;
    check(s, HPDF_SaveToStream(s.doc));
    // Rewinds the stream to its start so that the loop below reads from the first byte.
    check(s, HPDF_ResetStream(s.doc));
    const HPDF_UINT32 size = HPDF_GetStreamSize(s.doc);
    // The size call returns no status, so a failure shows only in what the callback recorded.
    check(s);
    std::string bytes(size, '\0');
    HPDF_UINT32 done = 0;
    while (done < size) {
        // In and out value: the space left on entry, the bytes actually read on return.
        HPDF_UINT32 chunk = size - done;
        const HPDF_STATUS st =
            HPDF_ReadFromStream(s.doc, reinterpret_cast<HPDF_BYTE*>(bytes.data()) + done, &chunk);
        // Reaching the end is not a failure. The bytes delivered with it are still counted below,
        // and the error is cleared so that later checks do not trip on it.
        if (st == HPDF_STREAM_EOF || s.errorNo == HPDF_STREAM_EOF) {
            s.errorNo = HPDF_OK;
            HPDF_ResetError(s.doc);
        } else {
            check(s, st);
        }
        // Without this, a stream that ends before its stated size would keep the loop running
        // forever.
        if (chunk == 0) break;
        done += chunk;
    }
    // Drops the zero bytes that were reserved but never filled.
    bytes.resize(done);
    spdlog::debug("[PdfDocument] finalize: {} bytes, {} page(s)", bytes.size(), s.pages);
    return bytes;
}

// Counts pages when they are begun, so an open page is included.
std::uint64_t PdfDocument::pageCount() const { return state_ ? state_->pages : 0; }

std::string PdfDocument::embeddedFontName() const { return state_ ? state_->embeddedFont : std::string(); }

}  // namespace ostrel::reporting
