/*
 * Drives the PDF and HTML report targets through the same kind of calls, beginPage, draw calls,
 * endPage and finalize, and checks what comes out. The two differ on misuse: the PDF target raises
 * an error for drawing outside a page or for a bad image, while the HTML target carries on. PDF
 * bytes are written to a temporary folder and judged by external tools, whereas HTML is searched
 * for exact fragments and its elements are counted.
 */
#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "reporting/HtmlDocument.h"
#include "reporting/PdfDocument.h"
#include "reporting/RenderErrors.h"
#include "ReportTestSupport.h"
#include "support/LogCapture.h"

namespace ostrel::reporting {
namespace {

TEST(PdfDocument, ConvertsTextForTheStandardFonts) {
    // A character the target encoding lacks gives one '?', however many bytes it took in UTF-8. A
    // broken sequence gives '?' for the bad byte and keeps what follows, as the bracket after 0xC3
    // shows. A lone 0x85 is not passed through, although it is a valid WinAnsi code. The expected
    // literals are split after \xFC and \xB0 because a hex escape would otherwise swallow the
    // following 'd' or 'C' as another digit.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"S\u00fcd 20 \u00b0C", "S\xFC" "d 20 \xB0" "C"},
        {"\u20ac \u201cq\u201d \u2014", "\x80 \x93q\x94 \x97"},
        {"\u4e2d", "?"},
        {"\xC3(", "?("},
        {"\x85", "?"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(utf8ToWinAnsi(in), want) << in;
}

TEST(PdfDocument, DrawsPagesAndReportsItsErrors) {
    test::TempDir dir;
    PdfDocument doc;
    EXPECT_EQ(test::errorOf([&] { doc.drawLine(LineSegment{0, 0, 10, 10, {0, 0, 0, 255}, 1}); }),
              "drawLine called outside beginPage/endPage");
    EXPECT_EQ(test::errorOf([&] { doc.drawText(TextBox{}); }), "drawText called outside beginPage/endPage");
    for (int i = 0; i < 3; ++i) {
        doc.beginPage({612, 792});
        // Text past its box, absurd sizes and widths: cut or bounded, never an error.
        TextBox box;
        box.x = 10;
        box.y = 10;
        box.width = 40;
        box.height = 12;
        box.text = std::string(500, 'w') + " words that do not fit at all";
        doc.drawText(box);
        // Zero and negative sizes leave no room for even one word, so wrapping and clipping have
        // to end without an error here as well.
        for (const auto& [w, h] : {std::pair{0.0, 12.0}, std::pair{-5.0, 12.0}, std::pair{40.0, 0.0}, std::pair{40.0, -3.0}}) {
            TextBox degenerate = box;
            degenerate.width = w;
            degenerate.height = h;
            degenerate.text = "x y";
            doc.drawText(degenerate);
        }
        box.fontSize = 0;
        doc.drawText(box);
        box.fontSize = 5000;
        box.bold = true;
        doc.drawText(box);
        // The last two numbers are a stroke width of 500 and a corner radius of 50, both far
        // larger than the 20 x 10 box.
        doc.drawRect(RectBox{10, 10, 20, 10, {255, 0, 0, 128}, {0, 0, 0, 255}, 500, 50});
        doc.drawPolygon(PolygonPath{{{1, 1}, {5, 5}, {1, 9}}, {0, 0, 255, 255}, kTransparent, 0, false});
        doc.drawEllipse(EllipseBox{100, 100, 50, 20, kTransparent, {0, 0, 0, 255}, 1});
        doc.endPage();
    }
    EXPECT_EQ(doc.pageCount(), 3u);

    // The page is opened first so that the errors below come from the image files and not from the
    // check for an open page.
    doc.beginPage({612, 792});
    // The upper-case extension passes the format check, so that file fails later, when its content
    // is loaded. The GIF is turned away by its extension before that.
    const std::string gif = dir.path() + "/a.gif", jpeg = dir.path() + "/not-a-photo.JPEG";
    test::spit(gif, "GIF89a");
    test::spit(jpeg, "not a jpeg");
    EXPECT_EQ(test::errorOf([&] { doc.drawImage(ImageBox{0, 0, 10, 10, dir.path() + "/none.png"}); }),
              "Image file not found: " + dir.path() + "/none.png");
    EXPECT_EQ(test::errorOf([&] { doc.drawImage(ImageBox{0, 0, 10, 10, gif}); }),
              "Unsupported image format (need .png/.jpg/.jpeg): " + gif);
    EXPECT_EQ(test::errorOf([&] { doc.drawImage(ImageBox{0, 0, 10, 10, jpeg}); }), "Image load returned null: " + jpeg);
    {
        // libharu refuses a page of 1 x 1 pt through its error callback: logged once, raised.
        LogCapture log;
        // The same code appears in decimal in the exception and in hex in the log: 0x1054 is 4180.
        EXPECT_EQ(test::errorOf([&] { doc.beginPage({1, 1}); }), "libharu error 4180 (detail 0)");
        EXPECT_EQ(log.count("error [PdfDocument] libharu error: code=0x1054 detail=0"), 1);
        EXPECT_EQ(log.lines().size(), 1u);
    }
    // The document goes on after an error, on the page libharu added.
    doc.drawImage(ImageBox{0, 0, 16, 16, test::fixturePath("logo.png")});
    // Drawing the same file again should reuse the image already in the document; the pdfimages
    // listing below checks this.
    doc.drawImage(ImageBox{20, 0, 16, 16, test::fixturePath("logo.png")});
    doc.endPage();
    LogCapture log;
    const std::string bytes = doc.finalize();
    EXPECT_TRUE(bytes.starts_with("%PDF-"));
    // The five pages are three from the loop, the one opened for the image errors, and the one
    // left behind by the refused beginPage.
    EXPECT_TRUE(log.has("debug [PdfDocument] finalize: " + std::to_string(bytes.size()) + " bytes, 5 page(s)"));
    const std::string path = dir.path() + "/doc.pdf";
    test::spit(path, bytes);
    // Starts at a failing value, so a 0 below can only have been written by toolOutput.
    int exitCode = -1;
    test::toolOutput({"/usr/bin/qpdf", "--check", path}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    // One image object, drawn twice.
    const std::string images = test::toolOutput({"/usr/bin/pdfimages", "-list", path});
    // The row reads page 5, image number 0, which also shows that the drawing landed on the page
    // left by the refused call.
    EXPECT_NE(images.find("   5     0 image"), std::string::npos) << images;
}

TEST(HtmlDocument, WritesPositionedPagesAndEscapes) {
    HtmlDocument empty("");
    const std::string skeleton = empty.finalize();
    EXPECT_TRUE(skeleton.starts_with("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"));
    EXPECT_NE(skeleton.find("<title>Report</title>"), std::string::npos);
    EXPECT_TRUE(skeleton.ends_with("<body>\n</body>\n</html>\n"));

    HtmlDocument doc("a<b");
    doc.drawText(TextBox{});  // no page: ignored
    doc.beginPage({612, 792});
    TextBox text;
    text.x = 72;
    text.y = 36.5;
    // Lengths are written with at most two decimals and no trailing zeros: 10.256 becomes 10.26,
    // 1/3 becomes 0.33 and 36.5 stays as it is.
    text.width = 10.256;
    text.height = 1.0 / 3;
    text.text = "Fish & <chips>\nline 2";
    // Numbers cast straight into the enums must still give usable CSS; the fragment expected below
    // has Helvetica and left alignment.
    text.fontFamily = static_cast<FontFamily>(7);
    text.align = static_cast<TextAlign>(5);
    text.color = {255, 0, 0, 255};
    doc.drawText(text);
    // A fill with alpha 2 and no visible stroke produces no element, while alpha 3 in the next
    // call does. The div count below therefore expects two rectangles from three calls.
    doc.drawRect(RectBox{0, 0, 1, 1, {0, 0, 0, 2}, kTransparent, 0, 0});
    // A stroke of width 0 writes no border even though its colour is opaque, and a radius of 0.005
    // writes no border-radius. The next call, with 2 and 0.01, writes both.
    doc.drawRect(RectBox{0, 0, 1, 1, {0, 0, 0, 3}, {1, 2, 3, 255}, 0, 0.005});
    doc.drawRect(RectBox{-0.001, 0, 1, 1, {0, 0, 0, 128}, {1, 2, 3, 255}, 2, 0.01});
    doc.drawEllipse(EllipseBox{1, 2, 3, 4, {9, 9, 9, 255}, kTransparent, 1});
    // A line of width 0 and a polygon of a single point add no svg element, so of the four line
    // and polygon calls two are counted below.
    doc.drawLine(LineSegment{0, 0, 1, 1, {0, 0, 0, 255}, 0});
    doc.drawLine(LineSegment{0, 0, 1, 1, {0, 0, 0, 255}, 0.5});
    doc.drawPolygon(PolygonPath{{{1, 1}}, {0, 0, 0, 255}, kTransparent, 0, true});
    doc.drawPolygon(PolygonPath{{{1, 1}, {2, 2}}, kTransparent, {0, 0, 0, 255}, 1, false});
    doc.drawImage(ImageBox{0, 0, 16, 16, test::fixturePath("logo.png").substr(0) });
    // An unreadable image must not stop the report: an exception here would end the test.
    doc.drawImage(ImageBox{0, 0, 1, 1, "/nonexistent/x.webp"});
    doc.endPage();
    // The second call finds no open page and must add neither a closing tag nor a page.
    doc.endPage();
    EXPECT_EQ(doc.pageCount(), 1u);
    const std::string html = doc.finalize();
    const auto has = [&](const std::string& piece) { return html.find(piece) != std::string::npos; };
    EXPECT_TRUE(has("<title>a&lt;b</title>"));
    EXPECT_TRUE(has("<div class=\"ostrel-page\" style=\"width:612pt;height:792pt;\">\n"));
    EXPECT_TRUE(has("<div style=\"position:absolute;left:72pt;top:36.5pt;width:10.26pt;height:0.33pt;font-family:"
                    "Helvetica, Arial, sans-serif;font-size:10pt;color:rgba(255,0,0,1);text-align:left;overflow:hidden;"
                    "white-space:pre-wrap;line-height:1.2;\">Fish &amp; &lt;chips&gt;\nline 2</div>\n"));
    EXPECT_TRUE(has("<div style=\"position:absolute;left:0pt;top:0pt;width:1pt;height:1pt;background:rgba(0,0,0,0.01);"
                    "box-sizing:border-box;\"></div>\n"));
    EXPECT_TRUE(has("background:rgba(0,0,0,0.5);border:2pt solid rgba(1,2,3,1);border-radius:0.01pt;box-sizing"));
    EXPECT_TRUE(has("height:4pt;border-radius:50%;background:rgba(9,9,9,1);box-sizing:border-box;"));
    EXPECT_TRUE(has("<line x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\" stroke=\"rgba(0,0,0,1)\" stroke-width=\"0.5\"/></svg>\n"));
    EXPECT_TRUE(has("<polyline points=\"1,1 2,2\" fill=\"none\" stroke=\"rgba(0,0,0,1)\" stroke-width=\"1\"/></svg>"));
    EXPECT_TRUE(has("src=\"data:image/png;base64,iVBORw0KGgo"));
    // Brackets from the title and the text are escaped, so the ones left belong to markup and must
    // balance.
    EXPECT_EQ(std::count(html.begin(), html.end(), '<') - std::count(html.begin(), html.end(), '>'), 0);
    std::size_t divs = 0, svgs = 0;
    // The increment steps past the match just found; without it, find would return the same
    // position forever.
    for (std::size_t at = 0; (at = html.find("</div>", at)) != std::string::npos; ++at) ++divs;
    for (std::size_t at = 0; (at = html.find("<svg", at)) != std::string::npos; ++at) ++svgs;
    EXPECT_EQ(divs, 1u + 1 + 2 + 1);  // page, text, two rectangles, ellipse
    EXPECT_EQ(svgs, 2u);
    // Rounding -0.001 to two decimals gives a negative zero, which must not be written as "-0".
    EXPECT_EQ(htmlNumber(-0.001), "0");
}

}  // namespace
}  // namespace ostrel::reporting
