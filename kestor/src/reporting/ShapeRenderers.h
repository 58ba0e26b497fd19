#pragma once
// Turns one report shape of a placed band into drawing calls. Bad property values never fail
// a render: each reader falls back to its default.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "reporting/IRenderTarget.h"
#include "reporting/ReportColor.h"
#include "reporting/ReportDataContext.h"

namespace ostrel::reporting {

struct ReportShape;
class BindingEngine;

// assetsRoot: the project's asset folder; images are read only from inside it.
void renderShape(IRenderTarget& target, const ReportShape& shape, double bandTop, BindingEngine& engine,
                 ReportDataContext& context, const std::string& assetsRoot);

// Property readers: a non-empty binding under the property's name, else the stored value,
// else the default.
std::string textProperty(const ReportShape& shape, std::string_view name, std::string_view fallback,
                         BindingEngine& engine);
std::string keywordProperty(const ReportShape& shape, std::string_view name, std::string_view fallback,
                            BindingEngine& engine);
double numberProperty(const ReportShape& shape, std::string_view name, double fallback, BindingEngine& engine);
ReportColor colorProperty(const ReportShape& shape, std::string_view name, ReportColor fallback,
                          BindingEngine& engine);
int clampedIntProperty(const ReportShape& shape, std::string_view name, int fallback, int min, int max);

// The common view of a data-bound shape (charts, cross tab, label sheet, barcodes).
struct DataShapeFrame {
    double x = 0, y = 0, width = 0, height = 0;
    std::string title;
    std::string dataSource;
    std::string value;
    std::vector<std::string> fields;
    const ReportRows* rows = nullptr;
    ReportColor stroke{0x88, 0x99, 0xaa, 255};
    double strokeWidth = 1;
    ReportColor color{0x33, 0x33, 0x33, 255};
    ReportColor accent{0x4a, 0x9e, 0xff, 255};
};

DataShapeFrame buildDataShapeFrame(const ReportShape& shape, double bandTop, BindingEngine& engine,
                                   ReportDataContext& context);
// 15 when a title was drawn, else 0.
double drawFrameTitle(IRenderTarget& target, const DataShapeFrame& frame);
void drawFrameOutline(IRenderTarget& target, const DataShapeFrame& frame);
void drawMessagePlaceholder(IRenderTarget& target, const DataShapeFrame& frame, const std::string& text);
std::string noDataMessage(const DataShapeFrame& frame);
void drawImagePlaceholder(IRenderTarget& target, double x, double y, double width, double height);
void drawLabelText(IRenderTarget& target, double x, double y, double width, double height, const std::string& text,
                   double fontSize, const ReportColor& color, bool bold, TextAlign align);

std::vector<std::string> splitFieldList(std::string_view text);
std::string rowText(const nlohmann::json& row, const std::string& field);
double rowNumber(const nlohmann::json& row, const std::string& field);
// "%g" with six significant digits.
std::string numberText(double value);

ReportColor seriesColor(std::size_t index);

// Rows a table shape holds on one page (title line 15, header 15, rows 14).
std::uint64_t tableRowsThatFit(double height, bool hasTitle);
void renderTable(IRenderTarget& target, const ReportShape& shape, double bandTop, BindingEngine& engine,
                 ReportDataContext& context, std::uint64_t startRow, bool continuation);
void renderCrossTab(IRenderTarget& target, const ReportShape& shape, double bandTop, BindingEngine& engine,
                    ReportDataContext& context);
void renderLabelSheet(IRenderTarget& target, const ReportShape& shape, double bandTop, BindingEngine& engine,
                      ReportDataContext& context);
void renderBarChart(IRenderTarget& target, const ReportShape& shape, double bandTop, BindingEngine& engine,
                    ReportDataContext& context);
void renderPieChart(IRenderTarget& target, const ReportShape& shape, double bandTop, BindingEngine& engine,
                    ReportDataContext& context);
void renderRadarChart(IRenderTarget& target, const ReportShape& shape, double bandTop, BindingEngine& engine,
                      ReportDataContext& context);
void renderSeriesChart(IRenderTarget& target, const ReportShape& shape, double bandTop, BindingEngine& engine,
                       ReportDataContext& context, bool numericX);
void renderBarcode(IRenderTarget& target, const ReportShape& shape, double bandTop, BindingEngine& engine,
                   ReportDataContext& context);
void renderQrCode(IRenderTarget& target, const DataShapeFrame& frame, double codeTop, const std::string& value);

}  // namespace ostrel::reporting
