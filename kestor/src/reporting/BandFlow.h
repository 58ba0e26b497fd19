#pragma once
// Plans the pages of a PDF or HTML report (bands, repeats over rows, groups, tables sliced
// over pages) and paints the plan onto a render target.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reporting/ReportDataContext.h"

namespace SQLite {
class Database;
}

namespace ostrel::reporting {

struct ReportData;
struct ReportBand;
class BindingEngine;
class IRenderTarget;

// One band instance on one page.
struct BandPlacement {
    const ReportBand* band = nullptr;
    double y = 0;
    std::int64_t rowIndex = 0;  // -1 for the page header and footer
    bool dataRow = false;
    bool groupScope = false;
    std::string scopeName;
    std::uint64_t rowBegin = 0;
    std::uint64_t rowEnd = 0;
    bool tableSlice = false;
    std::string tableShapeId;
    std::uint64_t sliceStart = 0;
};

struct Pagination {
    double pageWidth = 0;
    double pageHeight = 0;
    std::vector<std::vector<BandPlacement>> pages;
};

struct TableOverflowPlan {
    std::string tableShapeId;
    std::uint64_t totalRows = 0;
    std::uint64_t rowsPerSlice = 0;
};

// "a4" 595 x 842, "a3" 842 x 1191, anything else letter 612 x 792; "landscape" swaps.
std::pair<double, double> pageSizePoints(std::string_view pageSize, std::string_view orientation);

class BandFlow {
public:
    // Everything is borrowed for the render. historyDb runs "query" sources; may be null.
    BandFlow(const ReportData& definition, BindingEngine& engine, ReportDataContext& context, std::string assetFolder,
             SQLite::Database* historyDb);

    // Plans, then paints. The caller finalises the target.
    void render(IRenderTarget& target);
    Pagination planLayout();
    void paintPlan(IRenderTarget& target, const Pagination& pagination);

    // The rows of the band's repeatDataSource (a query source is run once and kept in the
    // context); none for a band that does not repeat. Throws ReportRenderError.
    const ReportRows* rowsForBand(const ReportBand& band, std::size_t bandIndex);
    std::optional<TableOverflowPlan> planTableOverflow(const ReportBand& band);

    const ReportData& definition() const { return definition_; }
    RenderBudget& budget() { return context_.budget(); }

private:
    void drawNotices(IRenderTarget& target, const Pagination& pagination);

    const ReportData& definition_;
    BindingEngine& engine_;
    ReportDataContext& context_;
    std::string assetFolder_;
    SQLite::Database* historyDb_;
};

}  // namespace ostrel::reporting
