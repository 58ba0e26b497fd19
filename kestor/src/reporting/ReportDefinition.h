#pragma once
// A report definition as the designer stores it (projects[].reporting.reports[]), read
// leniently: a missing member or one of the wrong JSON type takes its default.

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel::reporting {

class ReportLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ReportParameter {
    std::string name;
    std::string type = "string";
    std::string defaultValue;
    std::string description;
};

struct ReportDataSourceDef {
    std::string id;
    std::string name;
    std::string type = "tag";
    std::string definition;
    std::string connectionName = "historian";
};

struct ReportSchedule {
    bool enabled = false;
    std::string cronExpression = "0 8 * * 1";
    std::string timezone = "UTC";
    std::map<std::string, std::string> parameters;
};

struct ReportDistribution {
    std::vector<std::string> emailRecipients;
    std::string filePath;
    std::string ftpUrl;
    std::string ftpCredentialRef;
};

struct ReportShape {
    std::string id;
    std::string type = "label";
    double x = 0;
    double y = 0;
    double width = 100;
    double height = 20;
    std::string binding;
    nlohmann::json properties = nlohmann::json::object();
    nlohmann::json bindings = nlohmann::json::object();
};

struct ReportBand {
    std::string id;
    std::string type = "detail";
    double height = 72;
    bool visible = true;
    std::vector<ReportShape> shapes;
    std::string repeatDataSource;
    bool repeatOnEveryPage = false;
    std::string groupBy;
    bool repeatOnContinuation = true;
};

struct ReportLayout {
    double marginTop = 36;
    double marginBottom = 36;
    double marginLeft = 36;
    double marginRight = 36;
    std::vector<ReportBand> bands;
};

struct ReportData {
    std::string id;
    std::string name;
    std::string description;
    std::string format = "pdf";
    std::string pageSize = "letter";
    std::string orientation = "portrait";
    std::vector<ReportParameter> parameters;
    std::vector<ReportDataSourceDef> dataSources;
    std::vector<ReportSchedule> schedules;
    ReportDistribution distribution;
    ReportLayout layout;
};

// Throws ReportLoadError "Report JSON must be an object" for any other JSON value.
ReportData parseReportDefinition(const nlohmann::json& definition);

// Each takes any JSON value; a non-object gives the record's defaults. None throws.
ReportParameter parseReportParameter(const nlohmann::json& value);
ReportDataSourceDef parseReportDataSource(const nlohmann::json& value);
ReportSchedule parseReportSchedule(const nlohmann::json& value);
ReportDistribution parseReportDistribution(const nlohmann::json& value);
ReportLayout parseReportLayout(const nlohmann::json& value);
ReportBand parseReportBand(const nlohmann::json& value);
ReportShape parseReportShape(const nlohmann::json& value);

// Page header 72, detail 432, page footer 72, margins 36: the layout of a definition
// without a `layout` member.
ReportLayout defaultReportBands();

}  // namespace ostrel::reporting
