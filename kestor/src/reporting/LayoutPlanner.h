#pragma once
// The planning state of one BandFlow::planLayout, shared with group planning.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "reporting/BandFlow.h"
#include "reporting/ReportGrouping.h"

namespace ostrel::reporting {

class LayoutPlanner {
public:
    LayoutPlanner(BandFlow& flow, Pagination& pagination, const ReportBand* pageHeader, const ReportBand* pageFooter,
                  double marginTop, double marginBottom);

    std::size_t newPage();
    void closePage();
    // True when the band went to a new page.
    bool placeBand(const ReportBand& band, std::size_t bandIndex, std::int64_t rowIndex, bool dataRow,
                   bool groupScope, const std::string& scopeName, std::uint64_t rowBegin, std::uint64_t rowEnd);
    void placeTableSlice(const ReportBand& band, std::size_t bandIndex, const std::string& tableShapeId,
                         std::uint64_t sliceStart);
    // Places the group sections of repeating band n; returns the index of its last footer.
    std::size_t emitGroupCluster(std::size_t n, const GroupClusterSpan& cluster);

    double bodyTop() const { return bodyTop_; }
    double bodyBottom() const { return bodyBottom_; }

private:
    struct OpenGroup {
        std::uint64_t rowEnd;
        std::uint64_t rowBegin;
        std::size_t level;
    };
    void ensureFitsBody(const ReportBand& band, std::size_t bandIndex) const;
    bool breakIfPast(double height);
    void emitGroup(const GroupNode& node, std::size_t n, const GroupClusterSpan& cluster,
                   std::vector<OpenGroup>& open);

    BandFlow& flow_;
    Pagination& pagination_;
    const ReportBand* pageHeader_;
    const ReportBand* pageFooter_;
    double marginTop_;
    double marginBottom_;
    double bodyTop_ = 0;
    double bodyBottom_ = 0;
    double cursor_ = 0;
    std::size_t page_ = 0;
};

}  // namespace ostrel::reporting
