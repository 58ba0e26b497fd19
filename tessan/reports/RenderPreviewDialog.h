#pragma once

#include <QByteArray>
#include <QDialog>
#include <QJsonObject>
#include <QPointer>
#include <QString>

#include <memory>

namespace ostrel::tessan {

class ReportRenderClient;

// Renders the report as PDF on the gateway and shows it with zoom (10 % to 800 %)
// and a page counter. Sends one request, at construction; closed before its answer, cancels it.
class RenderPreviewDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr double kMinZoom = 0.1;
    static constexpr double kMaxZoom = 8.0;

    RenderPreviewDialog(const QString &projectName, const QString &reportName, const QJsonObject &parameters,
                        ReportRenderClient *client, QWidget *parent = nullptr);
    ~RenderPreviewDialog() override;

    // 0 while rendering, 1 showing the PDF, 2 showing the error.
    int currentPage() const;
    int pageCount() const;
    QString pageLabelText() const;
    QString zoomLabelText() const;
    QString errorText() const;

    void done(int result) override;

public slots:
    void zoomIn();
    void zoomOut();
    void fitToWidth();

private slots:
    void onRenderFinished(quint64 render, const QByteArray &pdfBytes);
    void onRenderFailed(quint64 render, int httpStatus, const QString &message);

private:
    void showFailure(int httpStatus, const QString &message);
    void dropRender();

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace ostrel::tessan
