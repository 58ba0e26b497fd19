#pragma once
// A render target that counts what is drawn on another against the run's
// budget: every item and an estimate of the bytes it adds to the output, with
// the run's clock read as it goes.

#include "reporting/IRenderTarget.h"

namespace ostrel::reporting {

class RenderBudget;

class BudgetedTarget final : public IRenderTarget {
public:
    BudgetedTarget(IRenderTarget& target, RenderBudget& budget) : target_(target), budget_(budget) {}

    void beginPage(const PageSize& size) override;
    void endPage() override;
    void drawText(const TextBox& box) override;
    void drawImage(const ImageBox& box) override;
    void drawRect(const RectBox& box) override;
    void drawLine(const LineSegment& line) override;
    void drawEllipse(const EllipseBox& box) override;
    void drawPolygon(const PolygonPath& path) override;

private:
    IRenderTarget& target_;
    RenderBudget& budget_;
};

}  // namespace ostrel::reporting
