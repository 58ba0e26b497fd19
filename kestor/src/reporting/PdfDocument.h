#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "reporting/IRenderTarget.h"

namespace ostrel::reporting {

// A PDF written in memory. Regular sans text uses the embedded font (UTF-8); other text uses
// the standard fonts in WinAnsi encoding. Every failure is a PdfRenderError.
class PdfDocument final : public IRenderTarget {
public:
    PdfDocument();
    ~PdfDocument() override;
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    void beginPage(const PageSize& size) override;
    void endPage() override;
    void drawText(const TextBox& box) override;
    void drawImage(const ImageBox& box) override;
    void drawRect(const RectBox& box) override;
    void drawLine(const LineSegment& line) override;
    void drawEllipse(const EllipseBox& box) override;
    void drawPolygon(const PolygonPath& path) override;

    // The bytes of the PDF file.
    std::string finalize();
    std::uint64_t pageCount() const;
    // The name of the embedded font; empty when the standard fonts are used.
    std::string embeddedFontName() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// UTF-8 to Windows-1252 for the standard fonts; "?" for what it cannot hold.
std::string utf8ToWinAnsi(std::string_view text);

}  // namespace ostrel::reporting
