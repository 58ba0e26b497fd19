// Code 39, Code 128 and QR symbols drawn as filled rectangles, so they scale with the box.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <qrcodegen/qrcodegen.hpp>

#include "barcode/Code128.h"
#include "reporting/RenderErrors.h"
#include "reporting/ReportDefinition.h"
#include "reporting/ShapeRenderers.h"

namespace ostrel::reporting {

namespace {

constexpr ReportColor kBarColor{0x11, 0x11, 0x11, 255};
constexpr ReportColor kQrDark{0, 0, 0, 255};
// Light modules kept around a QR symbol inside its square: readers need the quiet zone.
constexpr int kQrQuietModules = 4;
// Light modules kept on each side of a bar code inside the box, so the frame outline is not
// read as a bar.
constexpr double kLinearQuietModules = 10;
// The ECI designator of UTF-8.
constexpr long kEciUtf8 = 26;

// Bar, space, bar, ... of each Code 39 character; W wide, N narrow.
const char* code39Pattern(char c) {
    // Nine elements per character, five bars and four spaces, of which three are wide. At 2.5
    // units for a wide element and 1 for a narrow one, each character is 13.5 units across. The
    // asterisk is the start and stop mark, not data.
    static constexpr std::array<std::pair<char, const char*>, 44> kPatterns = {{
        {'0', "NNNWWNWNN"}, {'1', "WNNWNNNNW"}, {'2', "NNWWNNNNW"}, {'3', "WNWWNNNNN"}, {'4', "NNNWWNNNW"},
        {'5', "WNNWWNNNN"}, {'6', "NNWWWNNNN"}, {'7', "NNNWNNWNW"}, {'8', "WNNWNNWNN"}, {'9', "NNWWNNWNN"},
        {'A', "WNNNNWNNW"}, {'B', "NNWNNWNNW"}, {'C', "WNWNNWNNN"}, {'D', "NNNNWWNNW"}, {'E', "WNNNWWNNN"},
        {'F', "NNWNWWNNN"}, {'G', "NNNNNWWNW"}, {'H', "WNNNNWWNN"}, {'I', "NNWNNWWNN"}, {'J', "NNNNWWWNN"},
        {'K', "WNNNNNNWW"}, {'L', "NNWNNNNWW"}, {'M', "WNWNNNNWN"}, {'N', "NNNNWNNWW"}, {'O', "WNNNWNNWN"},
        {'P', "NNWNWNNWN"}, {'Q', "NNNNNNWWW"}, {'R', "WNNNNNWWN"}, {'S', "NNWNNNWWN"}, {'T', "NNNNWNWWN"},
        {'U', "WWNNNNNNW"}, {'V', "NWWNNNNNW"}, {'W', "WWWNNNNNN"}, {'X', "NWNNWNNNW"}, {'Y', "WWNNWNNNN"},
        {'Z', "NWWNWNNNN"}, {'-', "NWNNNNWNW"}, {'.', "WWNNNNWNN"}, {' ', "NWWNNNWNN"}, {'$', "NWNWNWNNN"},
        {'/', "NWNWNNNWN"}, {'+', "NWNNNWNWN"}, {'%', "NNNWNWNWN"}, {'*', "NWNNWNWNN"},
    }};
    for (const auto& [ch, pattern] : kPatterns)
        if (ch == c) return pattern;
    return nullptr;
}

void drawBar(IRenderTarget& target, double x, double y, double width, double height) {
    target.drawRect(RectBox{x, y, width, height, kBarColor, kTransparent, 0, 0});
}

// The strip starts 10 points above the bottom of the frame. renderBarcode ends the bars 11 points
// above it, so the text stays clear of them; change both together.
void drawHumanReadable(IRenderTarget& target, const DataShapeFrame& f, double available, const std::string& text) {
    TextBox box;
    box.x = f.x + 6;
    box.y = f.y + f.height - 10;
    box.width = std::max(available, 1.0);
    box.height = 9;
    box.text = text;
    box.fontSize = 7.5;
    box.color = f.color;
    box.align = TextAlign::Center;
    target.drawText(box);
}

void renderCode128(IRenderTarget& target, const DataShapeFrame& f, double barTop, double barHeight,
                   const std::string& value) {
    if (value.empty()) return drawMessagePlaceholder(target, f, "(no barcode value)");
    const std::vector<std::int32_t> widths = barcode::encodeCode128(value);
    // An empty result from the encoder is taken to mean that the value has characters it cannot
    // represent.
    if (widths.empty()) return drawMessagePlaceholder(target, f, "(unsupported Code 128 characters)");
    const double available = f.width - 12;
    const double total = std::accumulate(widths.begin(), widths.end(), 0.0);
    if (available <= 0 || total < 1) return drawFrameOutline(target, f);
    // The quiet zones count towards the width being divided. A symbol of 100 modules in a 252
    // point frame has 240 points available, so a module is 240 / 120 = 2 points and 20 points stay
    // light on each side.
    const double module = available / (total + 2 * kLinearQuietModules);
    double cursor = f.x + 6 + kLinearQuietModules * module;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        const double w = module * widths[i];
        // Widths alternate starting with a bar, so even positions are drawn and odd ones only move
        // the cursor.
        if (i % 2 == 0) drawBar(target, cursor, barTop, w, barHeight);
        cursor += w;
    }
    drawHumanReadable(target, f, available, value);
    drawFrameOutline(target, f);
}

// Lower case is folded to upper case and characters outside the set are dropped without a message:
// "ab!1" is encoded as "AB1". The text under the bars is the filtered data, so it matches what a
// scanner reads.
void renderCode39(IRenderTarget& target, const DataShapeFrame& f, double barTop, double barHeight,
                  const std::string& value) {
    std::string data;
    for (char c : value) {
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // An asterisk inside the data would be read as the stop mark and end the symbol early.
        if (upper != '*' && code39Pattern(upper) != nullptr) data += upper;
    }
    if (data.empty()) return drawMessagePlaceholder(target, f, "(no barcode value)");
    const std::string symbol = "*" + data + "*";
    // Each character adds one unit for the gap after it, and the last one has no gap, hence the
    // start at -1. For "*A*" that is 3 x 14.5 - 1 = 42.5 units; with 125 points available a narrow
    // element is 125 / 62.5 = 2 points.
    double units = -1;
    for (char c : symbol) {
        // The pattern cannot be null here, because data was filtered through the same table and
        // the asterisk is in it.
        for (const char* e = code39Pattern(c); *e != '\0'; ++e) units += *e == 'W' ? 2.5 : 1;
        units += 1;
    }
    const double available = f.width - 12;
    if (available <= 0 || units <= 0) return drawFrameOutline(target, f);
    const double narrow = available / (units + 2 * kLinearQuietModules);
    double cursor = f.x + 6 + kLinearQuietModules * narrow;
    for (char c : symbol) {
        const char* pattern = code39Pattern(c);
        for (int j = 0; j < 9; ++j) {
            const double w = narrow * (pattern[j] == 'W' ? 2.5 : 1);
            if (j % 2 == 0) drawBar(target, cursor, barTop, w, barHeight);
            cursor += w;
        }
        // The narrow light gap between characters; without it the last bar of one would touch the
        // first bar of the next.
        cursor += narrow;
    }
    drawHumanReadable(target, f, available, data);
    drawFrameOutline(target, f);
}

}  // namespace

// Draws the symbol as a centred square in the space between codeTop and the bottom of the frame.
// No readable text is printed below it.
void renderQrCode(IRenderTarget& target, const DataShapeFrame& f, double codeTop, const std::string& value) {
    if (value.empty()) return drawMessagePlaceholder(target, f, "(no barcode value)");
    // The symbol has to outlive the try block and QrCode has no default constructor, so it is
    // built in place inside the optional.
    std::optional<qrcodegen::QrCode> qr;
    try {
        using qrcodegen::QrSegment;
        std::vector<QrSegment> segments;
        // Bytes past ASCII are UTF-8; readers assume another character set unless told.
        if (std::any_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
            segments.push_back(QrSegment::makeEci(kEciUtf8));
        // makeSegments takes a C string and would stop at the first null byte. A value holding one
        // is encoded in byte mode from its full length instead.
        if (value.find('\0') == std::string::npos) {
            for (auto& s : QrSegment::makeSegments(value.c_str())) segments.push_back(std::move(s));
        } else {
            segments.push_back(QrSegment::makeBytes(std::vector<std::uint8_t>(value.begin(), value.end())));
        }
        qr.emplace(qrcodegen::QrCode::encodeSegments(segments, qrcodegen::QrCode::Ecc::MEDIUM));
    } catch (const qrcodegen::data_too_long&) {
        // The message gives the size, not the value.
        throw ReportRenderError("QR code value of " + std::to_string(value.size()) +
                                " bytes is too long for the largest QR symbol");
    }
    const int size = qr->getSize();
    if (size <= 0) return drawMessagePlaceholder(target, f, "(QR encode failed)");
    const double available = f.y + f.height - codeTop;
    const double side = std::min(available, f.width);
    if (side <= 0) return drawFrameOutline(target, f);
    const double left = f.x + (f.width - side) / 2;
    const double top = codeTop + (available - side) / 2;
    // The smallest symbol has 21 modules a side, 29 with its quiet zone; in a 58 point square each
    // module is 2 points and the first one starts 8 points in.
    const double module = side / (size + 2 * kQrQuietModules);
    const double originX = left + kQrQuietModules * module;
    const double originY = top + kQrQuietModules * module;
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c)
            if (qr->getModule(c, r))
                target.drawRect(RectBox{originX + c * module, originY + r * module, module, module, kQrDark,
                                        kTransparent, 0, 0});
    drawFrameOutline(target, f);
}

// The shape's own value has priority; when it is empty, the first field of the first row is used.
// Any symbology other than "qr" or "code128", or a property that is not a string, falls back to
// Code 39.
void renderBarcode(IRenderTarget& target, const ReportShape& shape, double bandTop, BindingEngine& engine,
                   ReportDataContext& context) {
    const DataShapeFrame f = buildDataShapeFrame(shape, bandTop, engine, context);
    const double titleHeight = drawFrameTitle(target, f);
    std::string value = f.value;
    if (value.empty() && f.rows != nullptr && !f.rows->empty() && !f.fields.empty())
        value = rowText(f.rows->front(), f.fields.front());
    std::string symbology = "code39";
    if (shape.properties.is_object()) {
        const auto it = shape.properties.find("symbology");
        if (it != shape.properties.end() && it->is_string()) symbology = it->get<std::string>();
    }
    // Handled before the bar geometry, since a QR symbol needs no strip for text and uses the
    // whole area below the title.
    if (symbology == "qr") return renderQrCode(target, f, f.y + titleHeight, value);
    const double barTop = f.y + titleHeight + 3;
    // In a frame 60 points high with a 12 point title, the bars start 15 points down and are 60 -
    // 11 - 15 = 34 points high. The minimum of 2 keeps the height positive in very low frames.
    const double barHeight = std::max(f.y + f.height - 11 - barTop, 2.0);
    if (symbology == "code128") renderCode128(target, f, barTop, barHeight, value);
    else renderCode39(target, f, barTop, barHeight, value);
}

}  // namespace ostrel::reporting
