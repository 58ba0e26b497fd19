#pragma once

#include "model/ReportDefinition.h"

#include <QDialog>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>

class QDialogButtonBox;
class QFormLayout;
class QMessageBox;
class QProgressDialog;
class QPushButton;

namespace ostrel::tessan {

class ReportRenderClient;

// The editors of report parameters the render dialogs ask for, by parameter type.
QWidget *createParameterEditor(const ReportParameter &parameter, QWidget *parent);
QString parameterLabelText(const ReportParameter &parameter);
bool parameterEditorFilled(const ReportParameter &parameter, const QWidget *editor);
QJsonValue parameterEditorValue(const ReportParameter &parameter, const QWidget *editor);
QString reportFileExtension(const QString &format);
QString reportFileFilter(const QString &format);
QString defaultReportFileName(const QString &reportName, const QString &format);
// The name proposed for a run's download, "<report>_<run id>": a plain file name whatever the two hold.
QString runDownloadFileName(const QString &reportName, const QString &runId);

// Asks the parameter values for a preview without waiting; `chosen` runs with them on Render, and
// at once when there are none to ask.
void askReportParameters(QWidget *parent, const QList<ReportParameter> &parameters,
                         std::function<void(const QJsonObject &)> chosen);

// Renders the report on the gateway in its output format and saves the bytes to a
// file the engineer chooses. Render is disabled while a request is out.
class RenderReportDialog : public QDialog
{
    Q_OBJECT
public:
    RenderReportDialog(const QString &projectName, const QString &reportName, const QList<ReportParameter> &parameters,
                       ReportRenderClient *client, const QString &format, QWidget *parent = nullptr);
    ~RenderReportDialog() override;

    bool requiredParametersFilled() const;
    QString format() const { return m_format; }
    bool rendering() const { return m_rendering; }

public slots:
    void accept() override;

private slots:
    void onRenderFinished(quint64 render, const QByteArray &reportBytes);
    void onRenderFailed(quint64 render, int httpStatus, const QString &message);

private:
    void closeBusy();
    // Writes the rendered bytes off the GUI thread; OK closes the dialog once they are saved.
    void writeReport(const QString &file, const QByteArray &reportBytes);
    void stopWaiting();
    void updateRenderButton();

    QString m_project;
    QString m_report;
    QString m_format;
    QList<ReportParameter> m_parameters;
    QPointer<ReportRenderClient> m_client;
    QPointer<QProgressDialog> m_busy;
    // The box telling why the last render or its file failed, while it is up.
    QPointer<QMessageBox> m_failureBox;
    QList<QWidget *> m_editors;
    QDialogButtonBox *m_buttons = nullptr;
    QPushButton *m_render = nullptr;
    bool m_rendering = false;
    quint64 m_renderNumber = 0;
    bool m_writing = false;
};

} // namespace ostrel::tessan
