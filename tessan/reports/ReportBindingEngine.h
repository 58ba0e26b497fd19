#pragma once

#include "clients/ReportTagSubscriber.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace ostrel::tessan {

struct ReportData;
struct ReportDataSource;

// Evaluates the binding texts of report shapes for the layout's design view:
// "{param.x}" and "{ds.source.field}" templates, "=expression" texts and colour
// texts. Parameters show their defaults, tag sources their live values (or the
// path in brackets), expression sources are evaluated here, other sources show
// their definition. The report is not owned; call setReport before it moves.
class ReportBindingEngine : public IReportLiveValues
{
public:
    struct DataSourceCycle {
        QStringList path; // the loop, its first name repeated at the end; empty without one
        QString message;
    };

    explicit ReportBindingEngine(const ReportData *report = nullptr);

    void setReport(const ReportData *report);
    const ReportData *report() const { return m_report; }

    QString resolveText(const QString &binding) const;
    QColor resolveColor(const QString &binding, const QColor &fallback) const;
    double resolveNumber(const QString &binding, double fallback) const;

    void setLiveValue(const QString &path, const QVariant &value) override;
    // Forgets every live value; false when there was none.
    bool clearLiveValues();
    QStringList liveTagPaths() const;
    QStringList tagSourcePaths() const override { return liveTagPaths(); }

    static QColor parseColor(const QString &text, const QColor &fallback);
    static DataSourceCycle findDataSourceCycle(const QList<ReportDataSource> &sources);
    static QString displayString(const QVariant &value);
    // The data-source names a definition reads, in order, duplicates kept.
    static QStringList referencedDataSources(const QString &definition);

private:
    friend struct BindingParser;
    QString interpolate(const QString &text, int depth) const;
    QVariant paramValue(const QString &name) const;
    QVariant dataSourceValue(const QString &name, const QString &field, int depth) const;

    const ReportData *m_report = nullptr;
    QHash<QString, QVariant> m_live;
    // Data-source reads left to the binding being resolved: a stored report may hold
    // sources that fan out into each other far beyond what a paint can afford.
    mutable int m_budget = 0;
    mutable bool m_capLogged = false;
};

} // namespace ostrel::tessan
