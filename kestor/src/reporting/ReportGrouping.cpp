/*
 * Splits a detail band's rows into nested groups and places them on pages as headers, rows and
 * footers. The bands around the detail band form a cluster, the groupBy of its headers supplies
 * the keys, and the resulting tree is walked depth first while the planner's cursor moves down the
 * page. Nodes hold half-open row ranges and rows are neither sorted nor copied, so equal keys
 * share a group only when their rows are adjacent.
 */
#include "reporting/ReportGrouping.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <spdlog/spdlog.h>

#include "platform/LogText.h"
#include "reporting/BindingValues.h"
#include "reporting/LayoutPlanner.h"
#include "reporting/RenderErrors.h"
#include "reporting/ReportDefinition.h"

namespace ostrel::reporting {

using nlohmann::json;

namespace {

// Cuts the range into runs of equal key text, then splits each run by the next key. Rows A, A, B,
// A give [0,2), [2,3) and [3,4), so A appears twice. The recursion ends when the keys run out.
void appendGroups(const ReportRows& rows, const std::vector<std::string>& keys, std::size_t level,
                  std::uint64_t begin, std::uint64_t end, std::vector<GroupNode>& out) {
    if (level >= keys.size() || begin >= end) return;
    std::uint64_t start = begin;
    while (start < end) {
        const std::string key = groupKeyText(rows[start], keys[level]);
        std::uint64_t stop = start + 1;
        while (stop < end && groupKeyText(rows[stop], keys[level]) == key) ++stop;
        GroupNode node;
        node.level = level;
        node.keyName = keys[level];
        node.keyValue = key;
        node.rowBegin = start;
        node.rowEnd = stop;
        appendGroups(rows, keys, level + 1, start, stop, node.children);
        out.push_back(std::move(node));
        start = stop;
    }
}

}  // namespace

// Returns both lists outermost first, so one level number indexes a matching header and footer.
// With bands H1, H2, detail, F2, F1 and n = 2, the headers become 0, 1 and the footers 4, 3.
std::optional<GroupClusterSpan> findGroupCluster(const std::vector<ReportBand>& bands, std::size_t n) {
    GroupClusterSpan span;
    // Walks outwards from the detail band; testing i > 0 first keeps the index from wrapping when
    // the detail band comes first.
    for (std::size_t i = n; i > 0 && bands[i - 1].type == "group-header"; --i) span.headers.push_back(i - 1);
    if (span.headers.empty()) return std::nullopt;
    std::reverse(span.headers.begin(), span.headers.end());
    for (std::size_t i = n + 1; i < bands.size() && bands[i].type == "group-footer"; ++i) span.footers.push_back(i);
    if (span.headers.size() != span.footers.size()) {
        spdlog::warn("[ReportGrouping] detail band index {} has {} group-header(s) but {} group-footer(s) \u2014 counts "
                     "must mirror; falling back to flat row emission",
                     n, span.headers.size(), span.footers.size());
        return std::nullopt;
    }
    std::reverse(span.footers.begin(), span.footers.end());
    return span;
}

// The text is what grouping compares, so a missing key, a null and an empty string fall into one
// group, as do the number 1 and the string "1".
std::string groupKeyText(const json& row, const std::string& keyName) {
    if (!row.is_object()) return {};
    const auto it = row.find(keyName);
    if (it == row.end() || it->is_null()) return {};
    const json& v = *it;
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    // Must precede the integer test, which in nlohmann::json is also true for unsigned values;
    // those above the int64 range would come out negative there.
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    if (v.is_number_float()) return fixedNumberText(v.get<double>(), 6);
    return compactJson(v);
}

std::vector<GroupNode> buildGroupTree(const ReportRows& rows, const std::vector<std::string>& keys) {
    std::vector<GroupNode> out;
    // Without keys there is one node over all rows, even when there are none. With keys, no rows
    // give an empty tree.
    if (keys.empty()) {
        GroupNode all;
        all.rowEnd = rows.size();
        out.push_back(std::move(all));
        return out;
    }
    appendGroups(rows, keys, 0, 0, rows.size(), out);
    return out;
}

// Returns the index of the cluster's last band: a detail band at 2 with two levels ends at footer
// 4.
std::size_t LayoutPlanner::emitGroupCluster(std::size_t n, const GroupClusterSpan& cluster) {
    const auto& bands = flow_.definition().layout.bands;
    // Checked before the tree is built, which also bounds how deep appendGroups and emitGroup
    // recurse.
    if (cluster.headers.size() > kMaxGroupLevels)
        throw RenderLimitError(413, "Report definition exceeds its limits: band " + std::to_string(n) + " has " +
                                        std::to_string(cluster.headers.size()) + " group levels (at most " +
                                        std::to_string(kMaxGroupLevels) + ")");
    std::vector<std::string> keys;
    for (std::size_t h : cluster.headers) keys.push_back(bands[h].groupBy);
    static const ReportRows kNoRows;
    const ReportRows* rows = flow_.rowsForBand(bands[n], n);
    if (rows == nullptr) rows = &kNoRows;
    const std::vector<GroupNode> tree = buildGroupTree(*rows, keys);
    spdlog::info("[BandFlow] group cluster at detail band {} ('{}'): {} level(s), {} row(s), {} top-level group(s)", n,
                 platform::sanitizedForLog(bands[n].id), keys.size(), rows->size(), tree.size());
    std::vector<OpenGroup> open;
    // Without rows nothing is placed, neither headers nor footers.
    if (!rows->empty())
        for (const GroupNode& node : tree) emitGroup(node, n, cluster, open);
    return n + keys.size();
}

// Places the header, then the rows or child groups, then the footer. The open list holds the chain
// of enclosing groups, outermost first, and is back to its entry state on return.
void LayoutPlanner::emitGroup(const GroupNode& node, std::size_t n, const GroupClusterSpan& cluster,
                              std::vector<OpenGroup>& open) {
    const auto& bands = flow_.definition().layout.bands;
    const std::size_t hIndex = cluster.headers[node.level];
    const std::size_t fIndex = cluster.footers[node.level];
    const ReportBand& h = bands[hIndex];
    const ReportBand& f = bands[fIndex];
    const ReportBand& d = bands[n];
    const std::string& scope = d.repeatDataSource;

    // Keep a header with what follows it.
    double need = h.height;
    // Counts just the next band, not the whole group. With a header of 20 and a child header of
    // 15, a cursor at 670 and a body bottom of 700, 670 + 35 passes the bottom and the page breaks
    // first.
    if (!node.children.empty()) need += bands[cluster.headers[node.children.front().level]].height;
    else if (node.rowEnd > node.rowBegin) need += d.height;
    // The bodyTop_ test keeps a header that is too tall from leaving an empty page behind.
    if (h.visible && cursor_ > bodyTop_ && cursor_ + need > bodyBottom_) {
        closePage();
        newPage();
        cursor_ = bodyTop_;
    }
    if (h.visible) placeBand(h, hIndex, 0, false, true, scope, node.rowBegin, node.rowEnd);
    // Added after the header is placed, so that the list names the groups whose headers may have
    // to be repeated.
    open.push_back({node.rowEnd, node.rowBegin, node.level});

    if (node.children.empty()) {
        for (std::uint64_t r = node.rowBegin; r < node.rowEnd; ++r) {
            if (!placeBand(d, n, static_cast<std::int64_t>(r), true, true, scope, node.rowBegin, node.rowEnd))
                continue;
            // The row broke the page: the open headers come back above it.
            auto& page = pagination_.pages[page_];
            // The row is already the last placement on the new page. It is lifted off and the
            // cursor set back by its height, so that the headers can take its place.
            BandPlacement row = std::move(page.back());
            page.pop_back();
            cursor_ -= d.height;
            for (const OpenGroup& g : open) {
                const std::size_t gh = cluster.headers[g.level];
                const ReportBand& header = bands[gh];
                if (!header.visible || !header.repeatOnContinuation) continue;
                ensureFitsBody(header, gh);
                breakIfPast(header.height);
                BandPlacement again;
                again.band = &header;
                again.y = cursor_;
                again.groupScope = true;
                again.scopeName = scope;
                // A repeated header carries the group's full row range, not the rows still to
                // come, so it covers the same rows as the first one.
                again.rowBegin = g.rowBegin;
                again.rowEnd = g.rowEnd;
                // Looked up through page_ again, as the fit and break calls above may have moved
                // on to another page.
                pagination_.pages[page_].push_back(std::move(again));
                cursor_ += header.height;
            }
            // For a row of height 10 first placed at 50, the cursor goes back from 60 to 50, a
            // header of 20 moves it to 70, the row lands at 70 and the cursor ends at 80.
            row.y = cursor_;
            pagination_.pages[page_].push_back(std::move(row));
            cursor_ += d.height;
        }
    } else {
        for (const GroupNode& child : node.children) emitGroup(child, n, cluster, open);
    }
    // Closed before the footer is placed; the footer gets the same row range as the header.
    open.pop_back();
    if (f.visible) placeBand(f, fIndex, 0, false, true, scope, node.rowBegin, node.rowEnd);
}

}  // namespace ostrel::reporting
