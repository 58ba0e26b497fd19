#pragma once
// What the report designer's tests share: small report definitions and ways to reach
// the editor's widgets by object name.
#include "model/ReportDefinition.h"

#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTableWidget>
#include <QWidget>

namespace reporttest {

inline ostrel::tessan::ReportData namedReport(const QString &name, const QString &id = QString())
{
    ostrel::tessan::ReportData report;
    report.id = id;
    report.name = name;
    report.layout = ostrel::tessan::defaultReportLayout();
    return report;
}

inline ostrel::tessan::ReportConfig moduleOf(const QList<ostrel::tessan::ReportData> &reports)
{
    ostrel::tessan::ReportConfig module;
    module.reports = reports;
    return module;
}

inline QJsonObject jsonObject(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

template <typename T>
T *child(const QObject *parent, const char *name)
{
    return parent->findChild<T *>(QString::fromLatin1(name));
}

// The widget in a table cell, of the type asked for.
template <typename T>
T *cell(QTableWidget *table, int row, int column)
{
    return qobject_cast<T *>(table->cellWidget(row, column));
}

inline ostrel::tessan::ReportShape shapeOf(const QString &id, const QString &type, double x, double y, double w = 100,
                                           double h = 20)
{
    ostrel::tessan::ReportShape shape;
    shape.id = id;
    shape.type = type;
    shape.x = x;
    shape.y = y;
    shape.width = w;
    shape.height = h;
    return shape;
}

} // namespace reporttest
