// Bar, pie, radar and series charts over a data source's rows.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "reporting/ReportDefinition.h"
#include "reporting/ShapeRenderers.h"

namespace ostrel::reporting {

using nlohmann::json;

namespace {

// One data row reduced to what the bar, pie and radar charts need. Bar and pie colours follow a
// point's index, so the list keeps rows without a positive value too.
struct ChartPoint {
    std::string label;
    double value = 0;
};

// Edges with y growing downwards, so bottom is normally the larger number. A frame smaller than
// its margins gives crossed edges, which callers test for before they draw.
struct PlotArea {
    double left, right, top, bottom;
};

// The first field labels a point and the last gives its value; fields between them are ignored,
// and a single field serves as both. With no fields the label is the row number, counted from 1,
// and the value is read from "value". A frame without rows gives an empty list, which the charts
// answer with a placeholder.
std::vector<ChartPoint> chartPoints(const DataShapeFrame& f) {
    std::vector<ChartPoint> points;
    if (f.rows == nullptr) return points;
    const std::string labelField = f.fields.empty() ? std::string() : f.fields.front();
    const std::string valueField = f.fields.empty() ? std::string("value") : f.fields.back();
    points.reserve(f.rows->size());
    for (std::size_t i = 0; i < f.rows->size(); ++i) {
        const json& row = (*f.rows)[i];
        points.push_back({labelField.empty() ? std::to_string(i + 1) : rowText(row, labelField),
                          rowNumber(row, valueField)});
    }
    return points;
}

// The left margin holds the scale text of drawAxes, the bottom one the labels under the axis. A
// 200 by 100 frame at the origin with a title height of 12 gives left 26, right 194, top 18 and
// bottom 86.
PlotArea plotArea(const DataShapeFrame& f, double titleHeight) {
    return {f.x + 26, f.x + f.width - 6, f.y + titleHeight + 6, f.y + f.height - 14};
}

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

void drawAxes(IRenderTarget& target, const DataShapeFrame& f, const PlotArea& p, double scale) {
    target.drawLine(LineSegment{p.left, p.top, p.left, p.bottom, f.stroke, f.strokeWidth});
    target.drawLine(LineSegment{p.left, p.bottom, p.right, p.bottom, f.stroke, f.strokeWidth});
    drawLabelText(target, f.x + 1, p.top - 3, 24, 9, numberText(scale), 6.5, f.color, false, TextAlign::Left);
}

}  // namespace

// Bars share one scale from zero to the largest value; a negative value gets no height but keeps
// its slot and label. The title comes first because its height decides where the plot starts.
void renderBarChart(IRenderTarget& target, const ReportShape& shape, double bandTop, BindingEngine& engine,
                    ReportDataContext& context) {
    const DataShapeFrame f = buildDataShapeFrame(shape, bandTop, engine, context);
    const double titleHeight = drawFrameTitle(target, f);
    const std::vector<ChartPoint> points = chartPoints(f);
    if (points.empty()) {
        drawMessagePlaceholder(target, f, noDataMessage(f));
        return;
    }
    const PlotArea p = plotArea(f, titleHeight);
    if (p.left < p.right && p.top < p.bottom) {
        double max = 0;
        for (const auto& pt : points) max = std::max(max, pt.value);
        // Without a positive value the division below would be by zero; 1 leaves every bar flat on
        // the axis.
        if (max <= 0) max = 1;
        drawAxes(target, f, p, max);
        // Each point gets an equal slot with its bar centred in it: four points over 168 units
        // give slots of 42, bars of about 26 and gaps of about 8 on either side.
        const double slot = (p.right - p.left) / static_cast<double>(points.size());
        const double barWidth = 0.62 * slot;
        const double gap = (slot - barWidth) / 2;
        for (std::size_t i = 0; i < points.size(); ++i) {
            // With a maximum of 10 and a plot 68 high, a value of 5 gives a height of 34.
            const double h = std::max(points[i].value, 0.0) / max * (p.bottom - p.top);
            const double left = p.left + static_cast<double>(i) * slot;
            target.drawRect(RectBox{left + gap, p.bottom - h, barWidth, h, seriesColor(i), kTransparent, 0, 0});
            drawLabelText(target, left, p.bottom + 1, slot, 10, points[i].label, 6, f.color, false,
                          TextAlign::Center);
        }
    }
    drawFrameOutline(target, f);
}

// Slices divide the circle by the sum of the positive values alone. If there are none, nothing can
// be divided and the placeholder replaces the chart.
void renderPieChart(IRenderTarget& target, const ReportShape& shape, double bandTop, BindingEngine& engine,
                    ReportDataContext& context) {
    const DataShapeFrame f = buildDataShapeFrame(shape, bandTop, engine, context);
    const double titleHeight = drawFrameTitle(target, f);
    const std::vector<ChartPoint> points = chartPoints(f);
    double sum = 0;
    for (const auto& pt : points)
        if (pt.value > 0) sum += pt.value;
    if (points.empty() || sum <= 0) {
        drawMessagePlaceholder(target, f, noDataMessage(f));
        return;
    }
    const double top = f.y + titleHeight + 4;
    const double bottom = f.y + f.height - 4;
    // At most half the frame's width, which leaves the right side to the legend.
    const double d = std::min(bottom - top, 0.5 * f.width);
    if (d > 4) {
        const double cx = f.x + 4 + d / 2, cy = (top + bottom) / 2, r = d / 2 - 1;
        // Minus 90 degrees points straight up, and since y grows downwards the slices run
        // clockwise from there.
        double start = -90;
        for (std::size_t i = 0; i < points.size(); ++i) {
            // A skipped point still uses up its index, so the remaining slices keep the colours of
            // their legend entries.
            if (!(points[i].value > 0)) continue;
            const double sweep = points[i].value / sum * 360.0;
            // The arc is drawn as chords of roughly 6 degrees, but never fewer than two: a 90
            // degree slice gets 15, a 3 degree slice gets 2.
            const int segments = std::max(2, static_cast<int>(sweep / 6));
            PolygonPath slice;
            slice.points.emplace_back(cx, cy);
            for (int j = 0; j <= segments; ++j) {
                const double a = radians(start + j * sweep / segments);
                slice.points.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
            }
            slice.fill = seriesColor(i);
            slice.stroke = ReportColor{255, 255, 255, 255};
            slice.strokeWidth = 0.75;
            slice.closed = true;
            target.drawPolygon(slice);
            start += sweep;
        }
        const double sx = f.x + 4 + d + 6;
        double ly = top;
        // Entries are 11 units apart and stop at the first that would pass the bottom, so a long
        // list is cut short. Points without a slice are listed too, with their own value.
        for (std::size_t i = 0; i < points.size() && ly + 11 <= bottom; ++i, ly += 11) {
            target.drawRect(RectBox{sx, ly + 1, 8, 8, seriesColor(i), kTransparent, 0, 0});
            drawLabelText(target, sx + 11, ly, f.x + f.width - (sx + 11) - 3, 9,
                          points[i].label + " (" + numberText(points[i].value) + ")", 7, f.color, false,
                          TextAlign::Left);
        }
    }
    drawFrameOutline(target, f);
}

void renderRadarChart(IRenderTarget& target, const ReportShape& shape, double bandTop, BindingEngine& engine,
                      ReportDataContext& context) {
    const DataShapeFrame f = buildDataShapeFrame(shape, bandTop, engine, context);
    const double titleHeight = drawFrameTitle(target, f);
    const std::vector<ChartPoint> points = chartPoints(f);
    const std::size_t n = points.size();
    if (n == 0) {
        drawMessagePlaceholder(target, f, noDataMessage(f));
        return;
    }
    // One or two points span no area, so they get a message instead of a collapsed polygon.
    if (n < 3) {
        drawMessagePlaceholder(target, f, "(radar needs >= 3 points)");
        return;
    }
    double max = 0;
    for (const auto& pt : points) max = std::max(max, pt.value);
    if (max <= 0) max = 1;
    const double top = f.y + titleHeight + 8, bottom = f.y + f.height - 8;
    const double cx = f.x + f.width / 2, cy = (top + bottom) / 2;
    // The 8 units taken off leave room for the labels, which are centred 6 units beyond the
    // spokes.
    const double R = std::min((bottom - top) / 2, f.width / 2) - 8;
    if (R > 0) {
        const ReportColor grid{0xcc, 0xd3, 0xda, 255};
        // Spokes are spread evenly from the top, clockwise: four points lie at -90, 0, 90 and 180
        // degrees.
        const auto angle = [&](std::size_t i) { return radians(static_cast<double>(i) * 360.0 / n - 90.0); };
        for (const double radius : {R / 2, R}) {
            PolygonPath ring;
            for (std::size_t i = 0; i < n; ++i)
                ring.points.emplace_back(cx + radius * std::cos(angle(i)), cy + radius * std::sin(angle(i)));
            ring.stroke = grid;
            ring.strokeWidth = 0.5;
            target.drawPolygon(ring);
        }
        for (std::size_t i = 0; i < n; ++i) {
            const double a = angle(i);
            target.drawLine(LineSegment{cx, cy, cx + R * std::cos(a), cy + R * std::sin(a), grid, 0.5});
            drawLabelText(target, cx + (R + 6) * std::cos(a) - 16, cy + (R + 6) * std::sin(a) - 4, 32, 8,
                          points[i].label, 6, f.color, false, TextAlign::Center);
        }
        PolygonPath area;
        for (std::size_t i = 0; i < n; ++i) {
            // The outer ring stands for the maximum and the inner one for half of it: with a
            // maximum of 10 and R 40, a value of 5 lies at 20. Negative values fall on the centre.
            const double r = std::max(points[i].value, 0.0) * R / max;
            area.points.emplace_back(cx + r * std::cos(angle(i)), cy + r * std::sin(angle(i)));
        }
        area.fill = f.accent;
        // Partly transparent, so that the grid drawn before it stays visible.
        area.fill.a = 70;
        area.stroke = f.accent;
        area.strokeWidth = 1.2;
        target.drawPolygon(area);
    }
    drawFrameOutline(target, f);
}

// Joins the rows in the order they come, without sorting by x. With numericX the first field
// places a point across the plot; otherwise its row index does, which spaces the points evenly.
void renderSeriesChart(IRenderTarget& target, const ReportShape& shape, double bandTop, BindingEngine& engine,
                       ReportDataContext& context, bool numericX) {
    const DataShapeFrame f = buildDataShapeFrame(shape, bandTop, engine, context);
    const double titleHeight = drawFrameTitle(target, f);
    if (f.rows == nullptr || f.rows->empty()) {
        drawMessagePlaceholder(target, f, noDataMessage(f));
        return;
    }
    const PlotArea p = plotArea(f, titleHeight);
    if (p.left >= p.right || p.bottom <= p.top) {
        drawFrameOutline(target, f);
        return;
    }
    const std::string xField = f.fields.empty() ? std::string() : f.fields.front();
    const std::string yField = f.fields.empty() ? std::string("value") : f.fields.back();
    const ReportRows& rows = *f.rows;
    std::vector<double> xs(rows.size()), ys(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        xs[i] = numericX && !xField.empty() ? rowNumber(rows[i], xField) : static_cast<double>(i);
        ys[i] = rowNumber(rows[i], yField);
    }
    // Dereferencing these results needs at least one element, which the check for empty rows above
    // ensures.
    const auto [xMinIt, xMaxIt] = std::minmax_element(xs.begin(), xs.end());
    const double xMin = *xMinIt, xMax = *xMaxIt;
    // Zero is kept as the base unless a value lies below it: values 5 and 10 are scaled over 0 to
    // 10, values -5 and 10 over -5 to 10.
    const double yMin = std::min(0.0, *std::min_element(ys.begin(), ys.end()));
    const double yMax = *std::max_element(ys.begin(), ys.end());
    double xRange = xMax - xMin, yRange = yMax - yMin;
    // A single row, or equal x values, would divide by zero; with a range of 1 such points lie on
    // the left edge. In the same way, values that are all zero lie on the bottom axis.
    if (!(xRange > 0)) xRange = 1;
    if (!(yRange > 0)) yRange = 1;
    drawAxes(target, f, p, yMax);
    PolygonPath line;
    line.stroke = f.accent;
    line.strokeWidth = 1.4;
    // An open path; closing it would draw a line from the last row back to the first.
    line.closed = false;
    for (std::size_t i = 0; i < rows.size(); ++i)
        line.points.emplace_back(p.left + (xs[i] - xMin) / xRange * (p.right - p.left),
                                 p.bottom - (ys[i] - yMin) / yRange * (p.bottom - p.top));
    target.drawPolygon(line);
    for (const auto& [px, py] : line.points)
        target.drawRect(RectBox{px - 1.3, py - 1.3, 2.6, 2.6, f.accent, kTransparent, 0, 0});
    const double half = (p.right - p.left) / 2;
    std::string leftLabel, rightLabel;
    // Numeric ends show the smallest and largest x. Otherwise the first and last rows name the
    // ends, which is where their indexes place them; without fields both labels stay empty.
    if (numericX) {
        leftLabel = numberText(xMin);
        rightLabel = numberText(xMax);
    } else if (!xField.empty()) {
        leftLabel = rowText(rows.front(), xField);
        rightLabel = rowText(rows.back(), xField);
    }
    drawLabelText(target, p.left, p.bottom + 1, half, 9, leftLabel, 6, f.color, false, TextAlign::Left);
    drawLabelText(target, p.left + half, p.bottom + 1, half, 9, rightLabel, 6, f.color, false, TextAlign::Right);
    drawFrameOutline(target, f);
}

}  // namespace ostrel::reporting
