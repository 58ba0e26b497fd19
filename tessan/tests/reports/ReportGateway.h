/*
 * Builds the JSON project that gateway tests start their fixture with. reportsProject() takes the
 * plant's tag project, gets each report from shiftReportJson() and stores them in the first
 * project's reporting section. The reports share one layout and differ only in id and name. No
 * state is kept between calls, so a test may change the object it gets.
 */
#pragma once
// The real gateway with the plant of the tag tests (a historized memory tag among
// them) and two reports in project Plant: "Shift report" with a parameter site shown
// by a bound label, "Other", and "Shift/Daily" in a folder.
#include "clients/GatewayFixture.h"
#include "clients/TagProject.h"

#include <QJsonArray>
#include <QJsonObject>

namespace reporttest {

inline QJsonObject shiftReportJson()
{
    const QJsonObject label{{QStringLiteral("id"), QStringLiteral("site-label")},
                            {QStringLiteral("type"), QStringLiteral("label")},
                            {QStringLiteral("x"), 40},
                            {QStringLiteral("y"), 10},
                            {QStringLiteral("width"), 300},
                            {QStringLiteral("height"), 24},
                            {QStringLiteral("properties"), QJsonObject{{QStringLiteral("text"), QStringLiteral("Site {param.site}")}}}};
    // An empty shapes list is still written out, so the header and footer bands carry the key as
    // well.
    const auto band = [](const char *id, const char *type, double height, const QJsonArray &shapes) {
        return QJsonObject{{QStringLiteral("id"), QString::fromLatin1(id)},
                           {QStringLiteral("type"), QString::fromLatin1(type)},
                           {QStringLiteral("height"), height},
                           {QStringLiteral("shapes"), shapes}};
    };
    return QJsonObject{
        {QStringLiteral("id"), QStringLiteral("shift-id")},
        {QStringLiteral("name"), QStringLiteral("Shift report")},
        {QStringLiteral("format"), QStringLiteral("pdf")},
        {QStringLiteral("parameters"),
         QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("site")},
                                {QStringLiteral("type"), QStringLiteral("string")},
                                {QStringLiteral("defaultValue"), QStringLiteral("North")}}}},
        {QStringLiteral("layout"),
         QJsonObject{{QStringLiteral("bands"),
                      QJsonArray{band("band-page-header", "pageHeader", 72, {}), band("band-detail", "detail", 432, {label}),
                                 band("band-page-footer", "pageFooter", 72, {})}}}}};
}

inline QJsonObject reportsProject()
{
    // Qt's JSON getters return copies, so a change must be put back at each level: reports into
    // plant, plant into projects, projects into project. Without one of these steps the result
    // lacks the reports. Index 0 must exist, since it is replaced below.
    QJsonObject project = ostrel::tessan::test::plantTagProject();
    QJsonArray projects = project.value(QStringLiteral("projects")).toArray();
    QJsonObject plant = projects.at(0).toObject();
    QJsonObject other = shiftReportJson();
    other.insert(QStringLiteral("id"), QStringLiteral("other-id"));
    other.insert(QStringLiteral("name"), QStringLiteral("Other"));
    QJsonObject foldered = shiftReportJson();
    foldered.insert(QStringLiteral("id"), QStringLiteral("daily-id"));
    // The slash is part of the name, so a request path must encode it as %2F to keep the name in
    // one segment.
    foldered.insert(QStringLiteral("name"), QStringLiteral("Shift/Daily"));
    // The order matters to tests that choose a report by index: 0 is "Shift report", 1 is "Other".
    plant.insert(QStringLiteral("reporting"), QJsonObject{{QStringLiteral("enabled"), true},
                                                          {QStringLiteral("reports"), QJsonArray{shiftReportJson(), other, foldered}}});
    projects.replace(0, plant);
    project.insert(QStringLiteral("projects"), projects);
    return project;
}

} // namespace reporttest
