#pragma once

#include "model/ReportDefinition.h"

#include <QDialog>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QTabWidget;
class QWidget;

namespace ostrel::tessan {

// Binds one property of a report shape: a report parameter, a data source (with a
// field, or by name alone for a shape's own "dataSource"), or an expression, with a
// live preview of the text against the report. Changes nothing itself.
class BindingPickerDialog : public QDialog
{
    Q_OBJECT
public:
    // The report is read at once and kept as a copy; it may be null.
    BindingPickerDialog(const ReportData *report, const QString &currentBinding, const QString &bindingContext,
                        QWidget *parent = nullptr);
    ~BindingPickerDialog() override;

    // After an accepted exec(): the binding string, trimmed (possibly empty).
    QString selectedBinding() const { return m_binding; }
    // Asks before a binding composed here goes.
    void reject() override;

private:
    void onParameterChosen();
    void onDataSourceChosen();
    void onExpressionChanged();
    void refreshPreview();

    std::optional<ReportData> m_report;
    QString m_binding;
    QString m_initialBinding;
    QString m_context;
    QTabWidget *m_tabs = nullptr;
    QListWidget *m_parameters = nullptr;
    QListWidget *m_sources = nullptr;
    QLineEdit *m_field = nullptr;
    QWidget *m_fieldRow = nullptr;
    QPlainTextEdit *m_expression = nullptr;
    QLineEdit *m_bindingEdit = nullptr;
    QLabel *m_preview = nullptr;
    QLabel *m_contextHint = nullptr;
    QLabel *m_swatch = nullptr;
};

} // namespace ostrel::tessan
