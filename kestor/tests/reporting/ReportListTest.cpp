/*
 * Checks how the reports of a project configuration are listed, looked up and prepared for the run
 * records, on JSON built in place. Listing and lookup take the whole document with a project name
 * and put up with malformed entries, while redaction works from a parsed definition and the
 * supplied parameters. Several results are compared as dumped text, which relies on nlohmann::json
 * writing object keys in sorted order.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "reporting/OnDemandRender.h"
#include "reporting/ReportDefinition.h"
#include "reporting/ReportList.h"

namespace ostrel::reporting {
namespace {

using nlohmann::json;

TEST(ReportList, SummarisesEntriesLenientlyAndFindsOnlyTheFirstProject) {
    const json document = {
        {"projects",
         json::array({{{"name", "Plant"},
                       {"reporting",
                        {{"reports", json::array({json::object(), 5,
                                                  {{"id", 7}, {"name", "Daily"}, {"format", "csv"},
                                                   {"parameters", json::array({{{"name", "site"}}})},
                                                   {"dataSources", json::array()}}})}}}},
                      {{"name", "Plant"}, {"reporting", {{"reports", json::array({{{"name", "Second"}}})}}}},
                      {{"name", "Empty"}},
                      {{"name", "Odd"}, {"reporting", {{"reports", "none"}}}}})}};
    // The entry 5 is dropped, while the empty object is listed with defaults, "pdf" among them.
    // The id 7 is not a string and becomes empty, and the data sources are left out.
    EXPECT_EQ(listProjectReports(document, "Plant")->dump(),
              R"([{"description":"","format":"pdf","id":"","name":"","parameters":[]},)"
              R"({"description":"","format":"csv","id":"","name":"Daily","parameters":[{"name":"site"}]}])");
    // A project without usable reports gives an empty list; an unknown project, or one spelled in
    // another case, gives no value.
    EXPECT_EQ(*listProjectReports(document, "Empty"), json::array());
    EXPECT_EQ(*listProjectReports(document, "Odd"), json::array());
    EXPECT_FALSE(listProjectReports(document, "plant"));
    EXPECT_FALSE(listProjectReports(json::array(), "Plant"));

    // "Second" belongs to the later project of the same name, which is not searched: the project
    // is found, the report is not.
    const auto found = findProjectReport(document, "Plant", "Second");
    EXPECT_TRUE(found.projectFound);
    EXPECT_FALSE(found.report);
    EXPECT_TRUE(findProjectReport(document, "Plant", "Daily").report);
    EXPECT_FALSE(findProjectReport(document, "Nowhere", "Daily").projectFound);
}

// The default of a secret or password parameter is the stored secret itself: the listing leaves
// it out and keeps everything else of the parameters as declared.
TEST(ReportList, LeavesOutTheDefaultsOfSecretParameters) {
    // The type decides, not the text: "note" keeps its default "secret" because it is a plain
    // string. An entry that is not an object passes through unchanged.
    const json parameters = json::array({{{"name", "site"}, {"defaultValue", "North"}},
                                         {{"name", "pin"}, {"type", "password"}, {"defaultValue", "1234"}},
                                         {{"name", "key"}, {"type", "secret"}, {"defaultValue", "k-77"}},
                                         {{"name", "note"}, {"type", "string"}, {"defaultValue", "secret"}},
                                         "odd"});
    const json document = {
        {"projects",
         json::array({{{"name", "Plant"},
                       {"reporting", {{"reports", json::array({{{"name", "Daily"}, {"parameters", parameters}}})}}}}})}};
    EXPECT_EQ(listProjectReports(document, "Plant")->at(0).at("parameters").dump(),
              R"([{"defaultValue":"North","name":"site"},{"name":"pin","type":"password"},)"
              R"({"name":"key","type":"secret"},{"defaultValue":"secret","name":"note","type":"string"},"odd"])");
}

TEST(ReportList, RedactsSecretParametersForTheRecords) {
    const ReportData definition = parseReportDefinition(
        {{"parameters", json::array({{{"name", "site"}}, {{"name", "pin"}, {"type", "password"}},
                                     {{"name", "key"}, {"type", "secret"}}, {{"name", "shift"}, {"type", "integer"}}})}});
    // The undeclared "extra" is dropped and "key", a secret that was not supplied, is left out.
    // "shift" keeps the text "x" though it is declared as an integer, so values are recorded as
    // supplied.
    EXPECT_EQ(redactReportParams(definition, {{"site", "S\u00fcd"}, {"pin", "1234"}, {"extra", 1}, {"shift", "x"}}),
              R"({"pin":"<redacted>","shift":"x","site":"Süd"})");
    // Ordinary parameters that were not supplied appear as null, secret ones not at all.
    EXPECT_EQ(redactReportParams(definition, json::object()), R"({"shift":null,"site":null})");
}

}  // namespace
}  // namespace ostrel::reporting
