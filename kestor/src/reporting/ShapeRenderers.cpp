/*
 * Draws one report shape at a time onto a render target: renderShape picks the drawing path from
 * the shape's type, draws text, geometry and images here, and hands tables, charts, label sheets
 * and barcodes to their own render functions. Each visual setting is read through the property
 * functions, which prefer a binding evaluated by the BindingEngine over the stored JSON value and
 * end at the caller's fallback. The frame, row and label functions give the data-driven shapes one
 * common way to read their settings and rows and to draw titles, outlines and messages. Nothing is
 * kept between calls; the engine, context and target all come from the caller.
 */
#include "reporting/ShapeRenderers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <utility>

#include <spdlog/spdlog.h>

#include "config/PathRules.h"
#include "platform/AsciiText.h"
#include "platform/LogText.h"
#include "reporting/BindingEngine.h"
#include "reporting/BindingValues.h"
#include "reporting/ReportDefinition.h"

namespace ostrel::reporting {

using nlohmann::json;

namespace {

constexpr ReportColor kBlack{0, 0, 0, 255};

// The binding text stored for a property, when there is a non-empty one.
std::optional<std::string> propertyBinding(const ReportShape& shape, std::string_view name) {
    // The object check comes first because find and end on another JSON kind would not give a
    // usable lookup; such a shape simply counts as having no bindings.
    if (!shape.bindings.is_object()) return std::nullopt;
    const auto it = shape.bindings.find(std::string(name));
    if (it == shape.bindings.end() || !it->is_string()) return std::nullopt;
    const auto& text = it->get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    return text;
}

// Returns a pointer into the shape's own JSON, or null when the property is absent, so the result
// must not outlive the shape or a change to its properties. A stored JSON null still gives a
// non-null pointer, which is why callers test the value's kind as well.
const json* storedProperty(const ReportShape& shape, std::string_view name) {
    if (!shape.properties.is_object()) return nullptr;
    const auto it = shape.properties.find(std::string(name));
    return it == shape.properties.end() ? nullptr : &*it;
}

// A number read from the start of the text, as strtod would, but whatever the locale.
std::optional<double> leadingNumber(std::string_view text) {
    while (!text.empty() && platform::isAsciiSpace(text.front())) text.remove_prefix(1);
    // from_chars takes a minus sign but no plus sign, so a plus is removed by hand. The check
    // after it rejects "+-5", which would otherwise be read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    double d = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    // Trailing text is allowed: "12px" gives 12. Text without a leading number leaves end at the
    // start and gives nothing. The finite check is needed because from_chars accepts "inf" and
    // "nan", which would spoil every coordinate computed from them.
    if (ec != std::errc() || end == text.data() || !std::isfinite(d)) return std::nullopt;
    return d;
}

struct TextStyle {
    FontFamily family = FontFamily::Sans;
    bool bold = false;
    bool italic = false;
    TextAlign align = TextAlign::Left;
    double size = 10;
};

// Reads the font settings as keywords, so stored words are compared exactly as written: "bold"
// matches, while "Bold" or a numeric weight leaves the text at normal weight.
TextStyle textStyle(const ReportShape& shape, BindingEngine& engine) {
    TextStyle style;
    style.bold = keywordProperty(shape, "fontWeight", "normal", engine) == "bold";
    style.italic = keywordProperty(shape, "fontStyle", "normal", engine) == "italic";
    const std::string family = platform::lowerAscii(keywordProperty(shape, "fontFamily", "Sans Serif", engine));
    // "Sans Serif" contains "serif" too, so the serif branch also requires that "sans" is absent.
    // A name matching neither branch, such as "Arial", keeps the sans default.
    if (family.find("serif") != std::string::npos && family.find("sans") == std::string::npos)
        style.family = FontFamily::Serif;
    else if (family.find("mono") != std::string::npos || family.find("courier") != std::string::npos ||
             family.find("consolas") != std::string::npos)
        style.family = FontFamily::Mono;
    const std::string align = keywordProperty(shape, "alignH", "left", engine);
    style.align = align == "center" ? TextAlign::Center : align == "right" ? TextAlign::Right : TextAlign::Left;
    style.size = numberProperty(shape, "fontSize", 10, engine);
    return style;
}

// Expects top with the band's offset already added, so shape.y is not used here. The text arrives
// resolved, because a label and a text field find theirs in different ways.
void drawTextShape(IRenderTarget& target, const ReportShape& shape, double top, BindingEngine& engine,
                   std::string text) {
    const ReportColor color = colorProperty(shape, "color", kBlack, engine);
    const TextStyle style = textStyle(shape, engine);
    TextBox box;
    box.x = shape.x;
    box.y = top;
    box.width = shape.width;
    box.height = shape.height;
    box.text = std::move(text);
    box.fontFamily = style.family;
    box.fontSize = style.size;
    box.bold = style.bold;
    box.italic = style.italic;
    box.color = color;
    box.align = style.align;
    target.drawText(box);
}

void drawGeometricShape(IRenderTarget& target, const ReportShape& shape, double top, BindingEngine& engine) {
    const double x = shape.x, y = top, w = shape.width, h = shape.height;
    if (shape.type == "line") {
        LineSegment line;
        line.color = colorProperty(shape, "stroke", kBlack, engine);
        line.width = numberProperty(shape, "strokeWidth", 1, engine);
        // Just the two anti-diagonal words are tested; any other direction, misspelt ones
        // included, takes the top-left to bottom-right line below.
        const std::string direction = keywordProperty(shape, "direction", "tlbr", engine);
        // The designer writes "trbl" for the same anti-diagonal.
        if (direction == "bltr" || direction == "trbl") {
            line.x1 = x, line.y1 = y + h, line.x2 = x + w, line.y2 = y;
        } else {
            line.x1 = x, line.y1 = y, line.x2 = x + w, line.y2 = y + h;
        }
        target.drawLine(line);
        return;
    }
    // Without a fill setting the shape is only outlined, so whatever was drawn beneath it stays
    // visible.
    const ReportColor fill = colorProperty(shape, "fill", kTransparent, engine);
    const ReportColor stroke = colorProperty(shape, "stroke", kBlack, engine);
    const double s = numberProperty(shape, "strokeWidth", 1, engine);
    if (shape.type == "ellipse") {
        target.drawEllipse(EllipseBox{x, y, w, h, fill, stroke, s});
        return;
    }
    if (shape.type == "polygon" || shape.type == "star") {
        PolygonPath path;
        path.fill = fill;
        path.stroke = stroke;
        path.strokeWidth = s;
        path.closed = true;
        if (shape.type == "polygon") {
            // Five corners clockwise from the top one, as fractions of the box, with those at the
            // box edges moved inward by the stroke width. A 100 by 100 box with stroke 1 gives
            // (50, 1), (99, 38), (82, 99), (18, 99) and (1, 38), relative to its corner.
            path.points = {{x + 0.5 * w, y + s},
                           {x + w - s, y + 0.38 * h},
                           {x + w - 0.18 * w, y + h - s},
                           {x + 0.18 * w, y + h - s},
                           {x + s, y + 0.38 * h}};
        } else {
            // The shorter side sets the radius, so the star keeps its proportions in an oblong
            // box: 100 by 60 with stroke 1 gives an outer radius of 29 and an inner one of 13.05.
            const double outer = std::min(w, h) * 0.5 - s;
            for (int i = 0; i < 10; ++i) {
                // Ten points, 36 degrees apart. Starting at -90 puts the first tip straight up,
                // since y grows downward; even points are tips and odd ones the notches between
                // them.
                const double a = (36.0 * i - 90.0) * std::numbers::pi / 180.0;
                const double r = i % 2 == 0 ? outer : 0.45 * outer;
                path.points.emplace_back(x + 0.5 * w + r * std::cos(a), y + 0.5 * h + r * std::sin(a));
            }
        }
        target.drawPolygon(path);
        return;
    }
    // "rectangle", and every type nobody knows.
    target.drawRect(RectBox{x, y, w, h, fill, stroke, s, numberProperty(shape, "cornerRadius", 0, engine)});
}

void drawImageShape(IRenderTarget& target, const ReportShape& shape, double top, BindingEngine& engine,
                    const std::string& assetsRoot) {
    const std::string src = textProperty(shape, "src", "", engine);
    if (src.empty()) {
        spdlog::debug("[ShapeRenderers] image '{}' has empty src \u2014 placeholder", platform::sanitizedForLog(shape.id));
        drawImagePlaceholder(target, shape.x, top, shape.width, shape.height);
        return;
    }
    // Only files of the project's asset folder: an absolute path or ".." could reach any file
    // the gateway can read. Only a regular file: a pipe or a device there would be read without end.
    std::string resolved = src;
    // Stays false when there is no asset root or the path does not resolve inside it, so both
    // cases end at the placeholder just as a missing file does.
    bool exists = false;
    if (!assetsRoot.empty()) {
        if (const auto inside = config::resolveInsideRoot(assetsRoot, src)) {
            resolved = inside->string();
            // The error_code overload reports a file system failure as false instead of throwing,
            // which matters because this call is outside the try block below.
            std::error_code ec;
            exists = std::filesystem::is_regular_file(*inside, ec);
        }
    }
    if (!exists) {
        spdlog::warn("[ShapeRenderers] image '{}' file not found: '{}' \u2014 placeholder",
                     platform::sanitizedForLog(shape.id), platform::sanitizedForLog(resolved));
        drawImagePlaceholder(target, shape.x, top, shape.width, shape.height);
        return;
    }
    // A file that exists may still fail to load. Catching the exception here lets the shapes after
    // this one be drawn.
    try {
        target.drawImage(ImageBox{shape.x, top, shape.width, shape.height, resolved});
    } catch (const std::exception& e) {
        spdlog::warn("[ShapeRenderers] image '{}' load failed: {} \u2014 placeholder", platform::sanitizedForLog(shape.id),
                     platform::sanitizedForLog(e.what()));
        drawImagePlaceholder(target, shape.x, top, shape.width, shape.height);
    }
}

}  // namespace

// The binding, the stored string and the fallback all pass through resolveText, so expressions
// work in each of them. A binding that resolves to empty text is returned as it is, unlike in
// keywordProperty, and a stored value that is not a string gives the fallback.
std::string textProperty(const ReportShape& shape, std::string_view name, std::string_view fallback,
                         BindingEngine& engine) {
    if (const auto binding = propertyBinding(shape, name)) return engine.resolveText(*binding, 0);
    const json* stored = storedProperty(shape, name);
    if (stored != nullptr && stored->is_string()) return engine.resolveText(stored->get_ref<const std::string&>(), 0);
    return engine.resolveText(fallback, 0);
}

// For settings compared with fixed words. An empty binding result falls through to the stored
// value, and stored text is returned verbatim, without being resolved as an expression.
std::string keywordProperty(const ReportShape& shape, std::string_view name, std::string_view fallback,
                            BindingEngine& engine) {
    if (const auto binding = propertyBinding(shape, name)) {
        std::string resolved = engine.resolveText(*binding, 0);
        if (!resolved.empty()) return resolved;
    }
    const json* stored = storedProperty(shape, name);
    if (stored != nullptr && stored->is_string()) return stored->get<std::string>();
    return std::string(fallback);
}

// A binding decides alone: the fallback is handed to the engine and the stored value is not
// consulted. Stored booleans count as 1 or 0, and stored text gives its leading number, so
// "12.5pt" becomes 12.5.
double numberProperty(const ReportShape& shape, std::string_view name, double fallback, BindingEngine& engine) {
    if (const auto binding = propertyBinding(shape, name)) return engine.resolveNumber(*binding, fallback);
    const json* stored = storedProperty(shape, name);
    if (stored == nullptr) return fallback;
    if (stored->is_number()) return stored->get<double>();
    if (stored->is_boolean()) return stored->get<bool>() ? 1 : 0;
    if (stored->is_string()) return leadingNumber(stored->get_ref<const std::string&>()).value_or(fallback);
    return fallback;
}

ReportColor colorProperty(const ReportShape& shape, std::string_view name, ReportColor fallback,
                          BindingEngine& engine) {
    if (const auto binding = propertyBinding(shape, name))
        return engine.resolveColor(*binding, fallback).value_or(fallback);
    const json* stored = storedProperty(shape, name);
    // An empty stored string counts as unset, and text that parseColor cannot turn into a colour
    // ends at the fallback too.
    if (stored != nullptr && stored->is_string() && !stored->get_ref<const std::string&>().empty())
        return parseColor(stored->get_ref<const std::string&>(), fallback).value_or(fallback);
    return fallback;
}

// Reads the stored value only, so a binding on the property has no effect here. The fallback is
// clamped like any other value, and min must not exceed max, as std::clamp requires.
int clampedIntProperty(const ReportShape& shape, std::string_view name, int fallback, int min, int max) {
    const json* stored = storedProperty(shape, name);
    long long v = fallback;
    if (stored != nullptr && stored->is_number_integer()) {
        // is_number_integer is true for unsigned values as well. They are capped at max before the
        // cast, because 18446744073709551615 would otherwise turn into -1 and end up at min
        // instead of max.
        v = stored->is_number_unsigned() ? static_cast<long long>(std::min<std::uint64_t>(
                                               stored->get<std::uint64_t>(), static_cast<std::uint64_t>(max)))
                                         : stored->get<long long>();
    } else if (stored != nullptr && stored->is_number_float()) {
        const double d = std::trunc(stored->get<double>());
        // Clamped while still a double, since casting one outside the range of long long is
        // undefined. The fraction is dropped toward zero, so 7.9 counts as 7.
        v = static_cast<long long>(std::clamp(d, static_cast<double>(min), static_cast<double>(max)));
    }
    return static_cast<int>(std::clamp<long long>(v, min, max));
}

// Takes the band's top and adds shape.y itself; passing a top that already includes shape.y would
// count it twice. The colours use the frame's own defaults as fallbacks.
DataShapeFrame buildDataShapeFrame(const ReportShape& shape, double bandTop, BindingEngine& engine,
                                   ReportDataContext& context) {
    DataShapeFrame f;
    f.x = shape.x;
    f.y = bandTop + shape.y;
    f.width = shape.width;
    f.height = shape.height;
    f.title = textProperty(shape, "title", "", engine);
    f.dataSource = textProperty(shape, "dataSource", "", engine);
    f.value = textProperty(shape, "value", "", engine);
    f.fields = splitFieldList(textProperty(shape, "fields", "", engine));
    // Needs the resolved data source name, so it must follow the line that sets it. Without a name
    // no lookup is made and rows keeps its default.
    if (!f.dataSource.empty()) f.rows = context.findRows(f.dataSource);
    f.stroke = colorProperty(shape, "stroke", f.stroke, engine);
    f.strokeWidth = numberProperty(shape, "strokeWidth", 1, engine);
    f.color = colorProperty(shape, "color", f.color, engine);
    f.accent = colorProperty(shape, "accent", f.accent, engine);
    return f;
}

void drawLabelText(IRenderTarget& target, double x, double y, double width, double height, const std::string& text,
                   double fontSize, const ReportColor& color, bool bold, TextAlign align) {
    if (text.empty()) return;
    TextBox box;
    box.x = x;
    box.y = y;
    // Callers subtract margins from the frame size, so a frame 6 wide asks for a title width of
    // -2; the floor of 1 keeps the box positive.
    box.width = std::max(width, 1.0);
    box.height = std::max(height, 1.0);
    box.text = text;
    box.fontFamily = FontFamily::Sans;
    box.fontSize = fontSize;
    box.bold = bold;
    box.italic = false;
    box.color = color;
    box.align = align;
    target.drawText(box);
}

// Returns the height used at the top of the frame, for the caller to start its content below: 15
// covers the offset of 2, the text box of 11 and a gap of 2. Without a title it is 0.
double drawFrameTitle(IRenderTarget& target, const DataShapeFrame& frame) {
    if (frame.title.empty()) return 0;
    drawLabelText(target, frame.x + 4, frame.y + 2, frame.width - 8, 11, frame.title, 9, frame.color, true,
                  TextAlign::Left);
    return 15;
}

void drawFrameOutline(IRenderTarget& target, const DataShapeFrame& frame) {
    target.drawRect(RectBox{frame.x, frame.y, frame.width, frame.height, kTransparent, frame.stroke,
                            frame.strokeWidth, 0});
}

void drawMessagePlaceholder(IRenderTarget& target, const DataShapeFrame& frame, const std::string& text) {
    // Centres a box 10 high: a frame at y 100 with height 50 puts the text from 120 to 130.
    drawLabelText(target, frame.x + 4, frame.y + frame.height * 0.5 - 5, frame.width - 8, 10, text, 8,
                  ReportColor{0x77, 0x77, 0x77, 255}, false, TextAlign::Center);
    drawFrameOutline(target, frame);
}

// Tells a shape that was never given a data source from one whose source has nothing to show.
std::string noDataMessage(const DataShapeFrame& frame) {
    return frame.dataSource.empty() ? std::string("(no data source)") : "(no rows for '" + frame.dataSource + "')";
}

void drawImagePlaceholder(IRenderTarget& target, double x, double y, double width, double height) {
    target.drawRect(RectBox{x, y, width, height, kTransparent, ReportColor{0x88, 0x88, 0x88, 180}, 1, 0});
    const ReportColor diagonal{0xaa, 0xaa, 0xaa, 180};
    target.drawLine(LineSegment{x, y, x + width, y + height, diagonal, 0.75});
    target.drawLine(LineSegment{x + width, y, x, y + height, diagonal, 0.75});
}

std::vector<std::string> splitFieldList(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The bound includes text.size() so that the piece after the last comma is handled; the next
    // start is then size + 1, which ends the loop. Blank pieces are dropped, so "a, ,b," gives "a"
    // and "b", while order and duplicates are kept.
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        std::string_view piece = text.substr(start, comma - start);
        while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
        if (!piece.empty()) out.emplace_back(piece);
        start = comma + 1;
    }
    return out;
}

std::string rowText(const json& row, const std::string& field) {
    if (!row.is_object()) return {};
    const auto it = row.find(field);
    if (it == row.end() || it->is_null()) return {};
    const json& v = *it;
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    // Must precede the signed case, because is_number_integer also holds for unsigned values and
    // reading one above the int64 range as signed would change it.
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    if (v.is_number_float()) return numberText(v.get<double>());
    return compactJson(v);
}

// A missing field, null or unreadable text gives 0, so the caller cannot tell it from a real zero.
// Text is read by its leading number, as in numberProperty.
double rowNumber(const json& row, const std::string& field) {
    if (!row.is_object()) return 0;
    const auto it = row.find(field);
    if (it == row.end()) return 0;
    if (it->is_number()) return it->get<double>();
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    if (it->is_string()) return leadingNumber(it->get_ref<const std::string&>()).value_or(0);
    return 0;
}

std::string numberText(double value) { return generalNumberText(value, 6); }

ReportColor seriesColor(std::size_t index) {
    static constexpr std::array<ReportColor, 8> kPalette = {{
        {0x4a, 0x9e, 0xff, 255},
        {0xff, 0x8a, 0x3d, 255},
        {0x3f, 0xc3, 0x80, 255},
        {0xe8, 0x5d, 0x9a, 255},
        {0xb5, 0x8a, 0xff, 255},
        {0xf2, 0xc0, 0x4d, 255},
        {0x57, 0xc7, 0xd4, 255},
        {0xd1, 0x6b, 0x5a, 255},
    }};
    // The palette repeats after eight series: index 8 gets the same colour as index 0.
    return kPalette[index % kPalette.size()];
}

void renderShape(IRenderTarget& target, const ReportShape& shape, double bandTop, BindingEngine& engine,
                 ReportDataContext& context, const std::string& assetsRoot) {
    const std::string& type = shape.type;
    // For the shapes drawn in this file. The data-driven ones below receive bandTop instead, as
    // buildDataShapeFrame adds shape.y on its own.
    const double top = bandTop + shape.y;
    if (type == "label") {
        drawTextShape(target, shape, top, engine, textProperty(shape, "text", "Label", engine));
    } else if (type == "textField" || type == "textfield") {
        // The shape's single binding field goes ahead of its "text" property, including any entry
        // for "text" in the bindings object.
        drawTextShape(target, shape, top, engine,
                      shape.binding.empty() ? textProperty(shape, "text", "", engine)
                                            : engine.resolveText(shape.binding, 0));
    } else if (type == "image") {
        drawImageShape(target, shape, top, engine, assetsRoot);
    } else if (type == "rectangle" || type == "line" || type == "ellipse" || type == "star" || type == "polygon") {
        drawGeometricShape(target, shape, top, engine);
    } else if (type == "table" || type == "simpleTable") {
        renderTable(target, shape, bandTop, engine, context, 0, false);
    } else if (type == "crossTab") {
        renderCrossTab(target, shape, bandTop, engine, context);
    } else if (type == "labels") {
        renderLabelSheet(target, shape, bandTop, engine, context);
    } else if (type == "barcode") {
        renderBarcode(target, shape, bandTop, engine, context);
    } else if (type == "barChart") {
        renderBarChart(target, shape, bandTop, engine, context);
    } else if (type == "pieChart") {
        renderPieChart(target, shape, bandTop, engine, context);
    } else if (type == "radarChart") {
        renderRadarChart(target, shape, bandTop, engine, context);
    } else if (type == "timeseriesChart") {
        renderSeriesChart(target, shape, bandTop, engine, context, false);
    } else if (type == "xyChart") {
        renderSeriesChart(target, shape, bandTop, engine, context, true);
    } else {
        // An unknown type still leaves a visible mark in its place, and the type and id are
        // sanitized because they come from the report definition.
        spdlog::warn("[ShapeRenderers] unknown shape type '{}' (id='{}'), drawing as rectangle",
                     platform::sanitizedForLog(type), platform::sanitizedForLog(shape.id));
        drawGeometricShape(target, shape, top, engine);
    }
}

}  // namespace ostrel::reporting
