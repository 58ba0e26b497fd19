/*
 * Models a report configuration as value types: a configuration holds reports, a report holds its
 * parameters, data sources, schedules, delivery and layout, and a layout holds bands that hold
 * shapes. Each record carries a JsonSource next to its fields, set by the FromJson function and
 * used by the matching ToJson one, so code that replaces a record instead of editing it loses the
 * link to the stored object. Initial values are also the defaults for fields missing from the
 * JSON.
 */
#pragma once

#include "model/JsonOverlay.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// The project's "reporting" section. Records keep the object they were read
// from; a read followed by a write with no edit gives the same document.
namespace ostrel::tessan {

struct ReportParameter {
    QString name;
    QString type = QStringLiteral("string");
    QString defaultValue;
    QString description;
    JsonSource source;
};

struct ReportDataSource {
    QString id;
    QString name;
    QString type = QStringLiteral("tag");
    QString definition;
    JsonSource source;
};

struct ReportSchedule {
    bool enabled = false;
    // In the usual five-field cron form this means 08:00 every Monday.
    QString cronExpression = QStringLiteral("0 8 * * 1");
    QString timezone = QStringLiteral("UTC");
    // Values are held as text. One stored as a number or another type shows as an empty string
    // here and keeps its stored value until text is entered.
    QMap<QString, QString> parameters;
    JsonSource source;
};

struct ReportDistribution {
    QStringList emailRecipients;
    QString filePath;
    QString ftpUrl;
    QString ftpCredentialRef;
    JsonSource source;
};

struct ReportShape {
    // Unique within its band after the band is read, not across the layout, so finding a shape
    // takes the band's id as well.
    QString id;
    QString type = QStringLiteral("label");
    // Measured from the band, not from the page.
    double x = 0;
    double y = 0;
    double width = 100;
    double height = 20;
    QString binding;
    QJsonObject properties;
    QJsonObject bindings;
    JsonSource source;
};

struct ReportBand {
    QString id;
    QString type = QStringLiteral("detail");
    double height = 72.0;
    bool visible = true;
    // Stacking order, back to front: bringing a shape to the front moves it to the end of the
    // list.
    QList<ReportShape> shapes;
    QString groupBy;
    // Written to JSON only when false.
    bool repeatOnContinuation = true;
    JsonSource source;
};

struct ReportLayout {
    double marginTop = 36.0;
    double marginBottom = 36.0;
    double marginLeft = 36.0;
    double marginRight = 36.0;
    // Order matters: a group header goes in just before its detail band and the footer just after
    // it.
    QList<ReportBand> bands;
    JsonSource source;
};

struct ReportData {
    QString id;
    QString name;
    QString description;
    QString format = QStringLiteral("pdf");
    QString pageSize = QStringLiteral("letter");
    QString orientation = QStringLiteral("portrait");
    QList<ReportParameter> parameters;
    QList<ReportDataSource> dataSources;
    QList<ReportSchedule> schedules;
    ReportDistribution distribution;
    ReportLayout layout;
    JsonSource source;
};

struct ReportConfig {
    bool enabled = true;
    QList<ReportData> reports;
    JsonSource source;
};

ReportLayout defaultReportLayout();

ReportConfig reportingConfigFromJson(const QJsonObject &object);
QJsonObject reportingConfigToJson(const ReportConfig &config);
ReportData reportDefinitionFromJson(const QJsonObject &object);
QJsonObject reportDefinitionToJson(const ReportData &report);
ReportParameter reportParameterFromJson(const QJsonObject &object);
QJsonObject reportParameterToJson(const ReportParameter &parameter);
ReportDataSource reportDataSourceFromJson(const QJsonObject &object);
QJsonObject reportDataSourceToJson(const ReportDataSource &source);
ReportSchedule reportScheduleFromJson(const QJsonObject &object);
QJsonObject reportScheduleToJson(const ReportSchedule &schedule);
ReportDistribution reportDeliveryFromJson(const QJsonObject &object);
QJsonObject reportDeliveryToJson(const ReportDistribution &distribution);
ReportLayout reportLayoutFromJson(const QJsonObject &object);
QJsonObject reportLayoutToJson(const ReportLayout &layout);
// Called alone, this and reportShapeFromJson leave source.asRead unset; the reader of the
// enclosing record fills it in after repairing ids.
ReportBand reportBandFromJson(const QJsonObject &object);
QJsonObject reportBandToJson(const ReportBand &band);
ReportShape reportShapeFromJson(const QJsonObject &object);
QJsonObject reportShapeToJson(const ReportShape &shape);

} // namespace ostrel::tessan
