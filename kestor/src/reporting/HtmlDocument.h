#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "reporting/IRenderTarget.h"

namespace ostrel::reporting {

// One self-contained HTML file: each page a positioned block of fixed size in points, text
// and boxes positioned elements, lines and polygons inline SVG, images data URIs.
class HtmlDocument final : public IRenderTarget {
public:
    explicit HtmlDocument(std::string title);

    void beginPage(const PageSize& size) override;
    void endPage() override;
    void drawText(const TextBox& box) override;
    void drawImage(const ImageBox& box) override;
    void drawRect(const RectBox& box) override;
    void drawLine(const LineSegment& line) override;
    void drawEllipse(const EllipseBox& box) override;
    void drawPolygon(const PolygonPath& path) override;

    std::string finalize();
    std::uint64_t pageCount() const { return pageCount_; }

private:
    void appendBox(double x, double y, double width, double height, const ReportColor& fill,
                   const ReportColor& stroke, double strokeWidth, double cornerRadius, bool ellipse);
    void appendSvgOpening();

    std::string title_;
    std::string body_;
    double pageWidth_ = 0;
    double pageHeight_ = 0;
    bool pageOpen_ = false;
    std::uint64_t pageCount_ = 0;
};

// Two decimals, trailing zeros and point dropped, "-0" as "0".
std::string htmlNumber(double value);
std::string htmlEscape(std::string_view text);

}  // namespace ostrel::reporting
