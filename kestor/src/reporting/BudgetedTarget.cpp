#include "reporting/BudgetedTarget.h"

#include <filesystem>

#include "reporting/RenderBudget.h"

namespace ostrel::reporting {

namespace {

// What an item costs in the output besides its text: its position, size and style.
constexpr std::uint64_t kItemBytes = 64;

}  // namespace

void BudgetedTarget::beginPage(const PageSize& size) {
    budget_.checkTime();
    target_.beginPage(size);
}

void BudgetedTarget::endPage() { target_.endPage(); }

void BudgetedTarget::drawText(const TextBox& box) {
    budget_.chargeDraw(kItemBytes + box.text.size());
    target_.drawText(box);
}

void BudgetedTarget::drawImage(const ImageBox& box) {
    // An HTML page carries the image itself each time it is drawn.
    std::error_code ec;
    const auto size = std::filesystem::file_size(box.filePath, ec);
    budget_.chargeDraw(kItemBytes + (ec ? 0 : size / 3 * 4));
    target_.drawImage(box);
}

void BudgetedTarget::drawRect(const RectBox& box) {
    budget_.chargeDraw(kItemBytes);
    target_.drawRect(box);
}

void BudgetedTarget::drawLine(const LineSegment& line) {
    budget_.chargeDraw(kItemBytes);
    target_.drawLine(line);
}

void BudgetedTarget::drawEllipse(const EllipseBox& box) {
    budget_.chargeDraw(kItemBytes);
    target_.drawEllipse(box);
}

void BudgetedTarget::drawPolygon(const PolygonPath& path) {
    budget_.chargeDraw(kItemBytes + 16 * path.points.size());
    target_.drawPolygon(path);
}

}  // namespace ostrel::reporting
