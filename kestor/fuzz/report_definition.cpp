// A report definition as a project file holds it: the checks it passes when a project is
// saved (names, schedule expressions, transfer sign-ins and their servers), then read as a
// render reads it: the lenient reader of parameters, data sources, schedules and bands, and
// every binding of every shape through the binding engine (templates, expressions,
// functions, aggregates, row, parameter and data-source references) and colours.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "platform/BoundedJson.h"
#include "reporting/BindingEngine.h"
#include "reporting/CronExpression.h"
#include "reporting/ReportColor.h"
#include "reporting/ReportDataContext.h"
#include "reporting/ReportDefinition.h"
#include "reporting/ReportSaveRules.h"

using namespace ostrel::reporting;
using nlohmann::json;
using ostrel::fuzz::require;

namespace {

// 2024-05-01T12:00:00Z in 100-ns ticks.
constexpr std::int64_t kNow = 17145648000000000;

// Rows of the shape a history query gives: a time, a name, a number and a text that may be empty.
ReportRows sampleRows() {
    ReportRows rows;
    const char* names[] = {"Pump1", "Pump1", "Pump2", "Valve"};
    for (int i = 0; i < 4; ++i)
        rows.push_back({{"t_stamp", "2024-05-01T0" + std::to_string(i) + ":00:00Z"},
                        {"name", names[i]},
                        {"value", 12.5 * i - 3},
                        {"quality", i == 3 ? "" : "Good"}});
    return rows;
}

void resolveShape(BindingEngine& engine, const ReportShape& shape) {
    engine.resolveText(shape.binding);
    for (const auto& [key, value] : shape.bindings.items()) {
        if (!value.is_string()) continue;
        const auto& text = value.get_ref<const std::string&>();
        engine.resolveText(text);
        engine.resolveNumber(text, 0);
        engine.resolveColor(text, std::nullopt);
    }
    for (const auto& [key, value] : shape.properties.items())
        if (value.is_string()) parseColor(value.get_ref<const std::string&>(), std::nullopt);
}

}  // namespace

// Input: the definition's JSON text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024) return -1;
    const json document = ostrel::platform::parseBoundedJson(
        std::string_view(reinterpret_cast<const char*>(data), size), ostrel::platform::kMaxStoredJsonDepth);
    if (document.is_discarded()) return 0;
    // The sign-in "plant" is stored bound to one server.
    const ostrel::security::SecretResolver secrets = [](std::string_view name) -> std::optional<std::string> {
        if (name == "report-ftp-server:plant") return R"({"server":"ftps://files.plant.example:990"})";
        if (name == "report-ftp:plant") return "reports:secret";
        return std::nullopt;
    };
    checkReportsForSave({{"reporting", {{"reports", json::array({document})}}}}, secrets);
    ReportData definition;
    try {
        definition = parseReportDefinition(document);
    } catch (const ReportLoadError&) {
        require(!document.is_object(), "an object refused as a definition");
        return 0;
    }

    for (const auto& schedule : definition.schedules) {
        try {
            CronExpression::parse(schedule.cronExpression);
        } catch (const CronParseError&) {
        }
    }

    ReportDataContext context;
    for (const auto& parameter : definition.parameters)
        context.setParam(parameter.name, resolveDynamicParam(parameter.defaultValue, kNow));
    static const ReportRows rows = sampleRows();
    for (const auto& source : definition.dataSources) {
        if (source.type == "tag") context.setTagValue(source.definition, 42.5);
        else context.setRows(source.name, rows);
    }
    context.setPageCount(3);

    BindingEngine engine(definition, context);
    const auto& bands = definition.layout.bands;
    for (std::size_t n = 0; n < bands.size() && n < 64; ++n) {
        const ReportBand& band = bands[n];
        const ReportRows* bandRows = band.repeatDataSource.empty() ? nullptr : context.findRows(band.repeatDataSource);
        if (!bandRows) {
            for (const auto& shape : band.shapes) resolveShape(engine, shape);
            continue;
        }
        context.pushRowScope(band.repeatDataSource, 0, bandRows->size());
        for (std::size_t i = 0; i < bandRows->size(); ++i) {
            context.setCurrentRow(&(*bandRows)[i], i);
            for (const auto& shape : band.shapes) resolveShape(engine, shape);
        }
        context.setCurrentRow(nullptr, 0);
        context.popRowScope();
    }
    return 0;
}
