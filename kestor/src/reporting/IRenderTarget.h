#pragma once
// The page-drawing interface of the report engine. Coordinates are points (1/72 inch), the
// origin is the page's top left corner and y grows downwards.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "reporting/ReportColor.h"

namespace ostrel::reporting {

enum class FontFamily : std::int32_t { Sans = 0, Serif = 1, Mono = 2 };
enum class TextAlign : std::int32_t { Left = 0, Center = 1, Right = 2 };

struct PageSize {
    double width = 0;
    double height = 0;
};

struct TextBox {
    double x = 0, y = 0, width = 0, height = 0;
    std::string text;
    FontFamily fontFamily = FontFamily::Sans;
    double fontSize = 10;
    bool bold = false;
    bool italic = false;
    ReportColor color{0, 0, 0, 255};
    TextAlign align = TextAlign::Left;
};

struct ImageBox {
    double x = 0, y = 0, width = 0, height = 0;
    std::string filePath;
};

struct RectBox {
    double x = 0, y = 0, width = 0, height = 0;
    ReportColor fill = kTransparent;
    ReportColor stroke = kTransparent;
    double strokeWidth = 0;
    double cornerRadius = 0;
};

struct EllipseBox {
    double x = 0, y = 0, width = 0, height = 0;
    ReportColor fill = kTransparent;
    ReportColor stroke = kTransparent;
    double strokeWidth = 0;
};

struct LineSegment {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    ReportColor color{0, 0, 0, 255};
    double width = 1;
};

struct PolygonPath {
    std::vector<std::pair<double, double>> points;
    ReportColor fill = kTransparent;
    ReportColor stroke = kTransparent;
    double strokeWidth = 0;
    bool closed = true;
};

// beginPage, the page's draw calls, endPage; for every page in order. A record with nothing
// visible draws nothing.
class IRenderTarget {
public:
    virtual ~IRenderTarget() = default;
    virtual void beginPage(const PageSize& size) = 0;
    virtual void endPage() = 0;
    virtual void drawText(const TextBox& box) = 0;
    virtual void drawImage(const ImageBox& box) = 0;
    virtual void drawRect(const RectBox& box) = 0;
    virtual void drawLine(const LineSegment& line) = 0;
    virtual void drawEllipse(const EllipseBox& box) = 0;
    virtual void drawPolygon(const PolygonPath& path) = 0;
};

// Fill or stroke that shows: a visible colour and, for strokes, a width above 0.
inline bool strokeVisible(const ReportColor& c, double width) { return isVisible(c) && width > 0; }

}  // namespace ostrel::reporting
