/*
 * Lays out a report's bands on pages and then paints them, in two passes. planLayout walks the
 * bands in order and lets a LayoutPlanner record a BandPlacement for each band instance; paintPlan
 * replays those placements and sets the current row, row scope and page number in the shared
 * ReportDataContext before each is drawn. Planning has to finish first because the page count is
 * handed to the context before anything is painted. It also loads the rows of repeating bands into
 * that context, where painting finds them again by name. Placements point at bands inside the
 * report definition, so the definition must stay alive and unchanged until painting ends.
 */
#include "reporting/BandFlow.h"

#include <algorithm>
#include <string_view>
#include <tuple>

#include <spdlog/spdlog.h>

#include "platform/AsciiText.h"
#include "platform/LogText.h"
#include "reporting/BindingEngine.h"
#include "reporting/BudgetedTarget.h"
#include "reporting/IRenderTarget.h"
#include "reporting/LayoutPlanner.h"
#include "reporting/RenderErrors.h"
#include "reporting/ReportDefinition.h"
#include "reporting/ShapeRenderers.h"
#include "reporting/TableExport.h"

namespace ostrel::reporting {

namespace {

// Rows one query source may bring into a render.
constexpr std::uint64_t kQueryRowLimit = 50000;

bool isPageHeaderCandidate(const ReportBand& b) { return b.type == "page-header"; }
bool isRepeatingHeader(const ReportBand& b) { return b.type == "header" && b.repeatOnEveryPage; }

}  // namespace

// Both names are compared without regard to case, and an empty one takes its default. "A4" with
// "Landscape" gives 842 x 595.
std::pair<double, double> pageSizePoints(std::string_view pageSize, std::string_view orientation) {
    const std::string size = platform::lowerAscii(std::string(pageSize.empty() ? "letter" : pageSize));
    const std::string orient = platform::lowerAscii(std::string(orientation.empty() ? "portrait" : orientation));
    double w = 612, h = 792;
    if (size == "a4") w = 595, h = 842;
    else if (size == "a3") w = 842, h = 1191;
    if (orient == "landscape") std::swap(w, h);
    return {w, h};
}

// Fixes the vertical range that body bands may use, measured downwards from the top of the page.
// On a 792 point page with margins of 36, a header of 40 and a footer of 20, the body runs from 76
// to 736. pagination.pageHeight must be set beforehand, and newPage must be called before anything
// is placed, because placements go into an existing page.
LayoutPlanner::LayoutPlanner(BandFlow& flow, Pagination& pagination, const ReportBand* pageHeader,
                             const ReportBand* pageFooter, double marginTop, double marginBottom)
    : flow_(flow),
      pagination_(pagination),
      pageHeader_(pageHeader),
      pageFooter_(pageFooter),
      marginTop_(marginTop),
      marginBottom_(marginBottom) {
    bodyTop_ = marginTop + (pageHeader != nullptr ? pageHeader->height : 0);
    bodyBottom_ = pagination.pageHeight - marginBottom - (pageFooter != nullptr ? pageFooter->height : 0);
    cursor_ = bodyTop_;
}

// Adds a page and puts the page header on it as its first placement. The cursor is left alone: the
// constructor sets it for the first page and breakIfPast resets it for later ones.
std::size_t LayoutPlanner::newPage() {
    // Charged before the page is added, so a charge that throws leaves the plan as it was.
    flow_.budget().chargePage();
    pagination_.pages.emplace_back();
    page_ = pagination_.pages.size() - 1;
    if (pageHeader_ != nullptr) {
        BandPlacement p;
        p.band = pageHeader_;
        p.y = marginTop_;
        p.rowIndex = -1;
        pagination_.pages[page_].push_back(std::move(p));
    }
    return page_;
}

// Appends the page footer as the last placement, so it is painted after the body bands. It must
// run once for each page: breakIfPast does so before moving on, and planLayout does so for the
// final page.
void LayoutPlanner::closePage() {
    if (pageFooter_ == nullptr) return;
    BandPlacement p;
    p.band = pageFooter_;
    // The same height as bodyBottom_, so the footer starts exactly where the body ends.
    p.y = pagination_.pageHeight - marginBottom_ - pageFooter_->height;
    p.rowIndex = -1;
    pagination_.pages[page_].push_back(std::move(p));
}

// A band taller than the whole body would not fit on a fresh page either, so breaking cannot help
// and the render is stopped. A band exactly as high as the body passes.
void LayoutPlanner::ensureFitsBody(const ReportBand& band, std::size_t bandIndex) const {
    const double bodyHeight = bodyBottom_ - bodyTop_;
    if (band.height > bodyHeight) {
        spdlog::warn("[BandFlow] band {} ('{}') height {:.1f} exceeds body height {:.1f}", bandIndex,
                     platform::sanitizedForLog(band.type), band.height, bodyHeight);
        throw BandTooLargeError(band.type, bandIndex);
    }
}

// A band that ends exactly on the lower limit stays: with the limit at 736 and the cursor at 700,
// a height of 36 fits and 37 starts a new page.
bool LayoutPlanner::breakIfPast(double height) {
    if (cursor_ + height <= bodyBottom_) return false;
    // Must come before newPage, which moves page_ on; the footer would otherwise land on the new
    // page.
    closePage();
    newPage();
    cursor_ = bodyTop_;
    return true;
}

// Returns whether the band opened a new page. The address of the band is stored, so pass the
// element of the definition and never a temporary copy.
bool LayoutPlanner::placeBand(const ReportBand& band, std::size_t bandIndex, std::int64_t rowIndex, bool dataRow,
                              bool groupScope, const std::string& scopeName, std::uint64_t rowBegin,
                              std::uint64_t rowEnd) {
    // Checked before the break so that an impossible band does not first use up a page.
    ensureFitsBody(band, bandIndex);
    const bool broke = breakIfPast(band.height);
    BandPlacement p;
    p.band = &band;
    p.y = cursor_;
    p.rowIndex = rowIndex;
    p.dataRow = dataRow;
    p.groupScope = groupScope;
    p.scopeName = scopeName;
    p.rowBegin = rowBegin;
    p.rowEnd = rowEnd;
    pagination_.pages[page_].push_back(std::move(p));
    cursor_ += band.height;
    return broke;
}

// Each slice takes up the full height of the band, and the band's other shapes are drawn again
// with every slice. sliceStart is the index of the first table row that this slice shows.
void LayoutPlanner::placeTableSlice(const ReportBand& band, std::size_t bandIndex, const std::string& tableShapeId,
                                    std::uint64_t sliceStart) {
    ensureFitsBody(band, bandIndex);
    breakIfPast(band.height);
    BandPlacement p;
    p.band = &band;
    p.y = cursor_;
    p.rowIndex = -1;
    p.tableSlice = true;
    p.tableShapeId = tableShapeId;
    p.sliceStart = sliceStart;
    pagination_.pages[page_].push_back(std::move(p));
    cursor_ += band.height;
}

BandFlow::BandFlow(const ReportData& definition, BindingEngine& engine, ReportDataContext& context,
                   std::string assetFolder, SQLite::Database* historyDb)
    : definition_(definition),
      engine_(engine),
      context_(context),
      assetFolder_(std::move(assetFolder)),
      historyDb_(historyDb) {}

void BandFlow::render(IRenderTarget& target) {
    const Pagination plan = planLayout();
    paintPlan(target, plan);
}

// Running this can execute queries through rowsForBand, and it throws when a band does not fit or
// its data source cannot be used.
Pagination BandFlow::planLayout() {
    const auto& bands = definition_.layout.bands;
    Pagination pagination;
    // Needed before the planner is built, since its constructor derives the body limits from the
    // page height.
    std::tie(pagination.pageWidth, pagination.pageHeight) =
        pageSizePoints(definition_.pageSize, definition_.orientation);

    // The first visible page-header band is used; a repeating "header" band stands in only when
    // there is none. Other bands of these kinds are left out of the body loop, so they are not
    // drawn at all.
    const ReportBand* pageHeader = nullptr;
    const ReportBand* pageFooter = nullptr;
    for (const auto& b : bands)
        if (b.visible && isPageHeaderCandidate(b)) {
            pageHeader = &b;
            break;
        }
    if (pageHeader == nullptr)
        for (const auto& b : bands)
            if (b.visible && isRepeatingHeader(b)) {
                pageHeader = &b;
                break;
            }
    for (const auto& b : bands)
        if (b.visible && b.type == "page-footer") {
            pageFooter = &b;
            break;
        }

    LayoutPlanner planner(*this, pagination, pageHeader, pageFooter, definition_.layout.marginTop,
                          definition_.layout.marginBottom);
    spdlog::info(
        "[BandFlow] planLayout: page {} {} ({:.1f} x {:.1f} pt), body=[{:.1f},{:.1f}] (h={:.1f}), pageHeader={:.1f} "
        "pageFooter={:.1f}",
        platform::sanitizedForLog(definition_.pageSize), platform::sanitizedForLog(definition_.orientation),
        pagination.pageWidth, pagination.pageHeight, planner.bodyTop(), planner.bodyBottom(),
        planner.bodyBottom() - planner.bodyTop(), pageHeader != nullptr ? pageHeader->height : 0.0,
        pageFooter != nullptr ? pageFooter->height : 0.0);
    // Opened before any band is looked at, so a report whose bands are all hidden or empty still
    // has one page.
    planner.newPage();

    // Group clusters are found in a pass of their own because a group header can come before its
    // detail band. The main loop must already know that the header belongs to a cluster, or it
    // would place it a second time as a flat band.
    std::vector<bool> consumed(bands.size(), false);
    std::vector<std::optional<GroupClusterSpan>> clusters(bands.size());
    for (std::size_t i = 0; i < bands.size(); ++i) {
        if (!bands[i].visible || bands[i].repeatDataSource.empty()) continue;
        clusters[i] = findGroupCluster(bands, i);
        if (!clusters[i]) continue;
        for (std::size_t h : clusters[i]->headers) consumed[h] = true;
        for (std::size_t f : clusters[i]->footers) consumed[f] = true;
    }

    static const std::string kNoScope;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const ReportBand& band = bands[i];
        if (!band.visible) {
            spdlog::debug("[BandFlow] skipping invisible band '{}'", platform::sanitizedForLog(band.id));
            continue;
        }
        if (&band == pageHeader || &band == pageFooter || band.type == "page-header" || band.type == "page-footer" ||
            isRepeatingHeader(band) || consumed[i])
            continue;
        if (band.type == "group-header" || band.type == "group-footer") {
            spdlog::warn("[BandFlow] band {} ('{}', type='{}') is a group role with no adjacent detail-band cluster "
                         "\u2014 emitting flat",
                         i, platform::sanitizedForLog(band.id), platform::sanitizedForLog(band.type));
            // dataRow is false, so the row index 0 selects no row and the band is painted without
            // a current one.
            planner.placeBand(band, i, 0, false, false, kNoScope, 0, 0);
            continue;
        }
        if (!band.repeatDataSource.empty()) {
            if (clusters[i]) {
                // The loop's own increment still follows, so the index returned here counts as
                // already handled.
                i = planner.emitGroupCluster(i, *clusters[i]);
                continue;
            }
            // No rows means no placements: a repeating band over an empty rowset leaves no gap on
            // the page.
            if (const ReportRows* rows = rowsForBand(band, i))
                for (std::size_t j = 0; j < rows->size(); ++j)
                    planner.placeBand(band, i, static_cast<std::int64_t>(j), true, false, kNoScope, 0, 0);
            continue;
        }
        const auto plan = planTableOverflow(band);
        if (!plan) {
            planner.placeBand(band, i, 0, false, false, kNoScope, 0, 0);
            continue;
        }
        // With 45 rows and 20 per slice the starts are 0, 20 and 40, the last slice holding 5
        // rows. planTableOverflow never returns a plan with 0 rows per slice, which would keep
        // this loop from advancing.
        for (std::uint64_t start = 0; start < plan->totalRows; start += plan->rowsPerSlice)
            planner.placeTableSlice(band, i, plan->tableShapeId, start);
    }
    planner.closePage();
    return pagination;
}

// Paints placements in the order planned. Drawing goes through the BudgetedTarget wrapper, not
// straight to the output.
void BandFlow::paintPlan(IRenderTarget& output, const Pagination& pagination) {
    BudgetedTarget target(output, context_.budget());
    context_.setPageCount(pagination.pages.size());
    spdlog::info("[BandFlow] paintPlan: emitting {} page(s)", pagination.pages.size());
    for (std::size_t p = 0; p < pagination.pages.size(); ++p) {
        context_.setPageNumber(p + 1);
        target.beginPage(PageSize{pagination.pageWidth, pagination.pageHeight});
        for (const BandPlacement& placement : pagination.pages[p]) {
            const ReportBand& band = *placement.band;
            const ReportRows* rows = nullptr;
            // The plan stores only row indexes, so the rows are looked up again by source name;
            // they must still be in the context under that name.
            if (placement.dataRow && !band.repeatDataSource.empty()) rows = context_.findRows(band.repeatDataSource);
            // The sign is tested before the cast, as -1 would turn into a huge unsigned index.
            // Placements without a usable row clear the current row, so a footer does not see the
            // values of the detail row painted before it.
            if (rows != nullptr && placement.rowIndex >= 0 &&
                static_cast<std::uint64_t>(placement.rowIndex) < rows->size())
                context_.setCurrentRow(&(*rows)[static_cast<std::size_t>(placement.rowIndex)],
                                       static_cast<std::uint64_t>(placement.rowIndex));
            else
                context_.setCurrentRow(nullptr, 0);
            if (placement.groupScope)
                context_.pushRowScope(placement.scopeName, placement.rowBegin, placement.rowEnd);
            for (const ReportShape& shape : band.shapes) {
                // Only the table that overflowed starts at the slice's row; other shapes in the
                // band, further tables included, render as usual.
                if (placement.tableSlice && shape.id == placement.tableShapeId)
                    renderTable(target, shape, placement.y, engine_, context_, placement.sliceStart, true);
                else
                    renderShape(target, shape, placement.y, engine_, context_, assetFolder_);
            }
            if (placement.groupScope) context_.popRowScope();
        }
        // Drawn after the last page's bands, so that the budget's notice text is read once the
        // painting is done, yet before endPage closes the page.
        if (p + 1 == pagination.pages.size()) drawNotices(target, pagination);
        target.endPage();
    }
    // The context holds a pointer to the last row painted; clearing it keeps later lookups from
    // using that row.
    context_.setCurrentRow(nullptr, 0);
}

void BandFlow::drawNotices(IRenderTarget& target, const Pagination& pagination) {
    const std::string text = context_.budget().noticeText();
    if (text.empty()) return;
    // In the bottom margin of the last page, clear of the bands.
    const auto& layout = definition_.layout;
    TextBox box;
    box.x = layout.marginLeft;
    box.width = std::max(pagination.pageWidth - layout.marginLeft - layout.marginRight, 1.0);
    box.height = 10;
    // A 36 point margin on a 792 point page puts the box at 758. A margin below 12 points is
    // treated as 12, giving 782, so the 10 point box ends at the page edge instead of running off
    // it.
    box.y = pagination.pageHeight - std::max(layout.marginBottom, box.height + 2) + 2;
    box.text = text;
    box.fontSize = 7;
    box.italic = true;
    box.color = ReportColor{0x99, 0x33, 0x00, 255};
    target.drawText(box);
}

// The returned pointer refers to rows held by the context. An unknown source, or one of a type
// that has no rows to iterate over, is an error even when the context holds rows under that name.
const ReportRows* BandFlow::rowsForBand(const ReportBand& band, std::size_t bandIndex) {
    if (band.repeatDataSource.empty()) return nullptr;
    const std::string& name = band.repeatDataSource;
    const ReportDataSourceDef* source = nullptr;
    for (const auto& s : definition_.dataSources)
        if (s.name == name) {
            source = &s;
            break;
        }
    if (source == nullptr)
        throw ReportRenderError("BandFlow: band '" + band.id + "' (index " + std::to_string(bandIndex) +
                                ") references unknown repeatDataSource '" + name + "'");
    if (source->type != "query" && source->type != "namedQuery")
        throw ReportRenderError("BandFlow: band '" + band.id + "' repeatDataSource '" + name + "' is type '" +
                                source->type +
                                "' \u2014 only query and namedQuery-type data sources support row iteration");
    // Looked up before the checks below, so a namedQuery whose rows were supplied beforehand
    // works, and a query already run needs no database.
    if (const ReportRows* rows = context_.findRows(name)) return rows;
    if (source->type == "namedQuery")
        throw ReportRenderError("BandFlow: band '" + band.id + "' repeatDataSource '" + name +
                                "' is a namedQuery with no pre-materialized rowset");
    if (historyDb_ == nullptr)
        throw ReportRenderError("BandFlow: band '" + band.id + "' repeatDataSource '" + name +
                                "' has no cached rowset and no QueryExecutor available");
    spdlog::info("[BandFlow] Materializing query DS '{}' for band '{}'", platform::sanitizedForLog(name),
                 platform::sanitizedForLog(band.id));
    QuerySourceRows fetched = runQuerySource(*historyDb_, *source, &context_, kQueryRowLimit);
    // Columns and rows are stored under the source name, so later bands on the same source find
    // them above and the query does not run again.
    context_.setColumns(name, std::move(fetched.columns));
    context_.setRows(name, std::move(fetched.rows));
    return context_.findRows(name);
}

// Considers only rows already in the context and runs no query itself. A table of 45 rows with
// room for 20 yields a plan; with 20 rows it fits and yields none.
std::optional<TableOverflowPlan> BandFlow::planTableOverflow(const ReportBand& band) {
    std::optional<TableOverflowPlan> first;
    std::size_t overflowing = 0;
    for (const ReportShape& shape : band.shapes) {
        if (shape.type != "table" && shape.type != "simpleTable") continue;
        const std::string source = textProperty(shape, "dataSource", "", engine_);
        if (source.empty()) continue;
        const ReportRows* rows = context_.findRows(source);
        if (rows == nullptr || rows->empty()) continue;
        const bool hasTitle = !textProperty(shape, "title", "", engine_).empty();
        const std::uint64_t perSlice = tableRowsThatFit(shape.height, hasTitle);
        // A table with no room for even one row cannot be sliced, so it is left to ordinary
        // rendering.
        if (perSlice == 0 || rows->size() <= perSlice) continue;
        ++overflowing;
        if (!first) first = TableOverflowPlan{shape.id, rows->size(), perSlice};
    }
    // A placement carries one table id and one start row, so it cannot page through two tables at
    // once. Returning no plan makes planLayout place the band a single time.
    if (overflowing >= 2) {
        spdlog::warn("[BandFlow] band '{}' has {} overflowing tables; pagination needs exactly one \u2014 falling back "
                     "to clip + \"+N more\" for this band",
                     platform::sanitizedForLog(band.id), overflowing);
        return std::nullopt;
    }
    return first;
}

}  // namespace ostrel::reporting
