#pragma once
// A printable sticker for a physical asset: a QR code of the deep link that opens
// the equipment's faceplate in the browser HMI, with its name and location.
#include <QDialog>
#include <QPixmap>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ostrel::tessan {

class QrLabelExportDialog : public QDialog
{
    Q_OBJECT
public:
    QrLabelExportDialog(const QString &projectName, const QString &gatewayAddress, QWidget *parent = nullptr);
    ~QrLabelExportDialog() override;

    QPixmap renderLabel(const QSize &size) const;

public slots:
    void updatePreview();
    void copyDeepLink();
    void copyOstrelUri();
    void exportPng();

private:
    void writePng(const QString &path);
    QLineEdit *m_project = nullptr;
    QLineEdit *m_gateway = nullptr;
    QLineEdit *m_tagPath = nullptr;
    QLabel *m_tagPathIcon = nullptr;
    QLabel *m_error = nullptr;
    QLineEdit *m_assetName = nullptr;
    QLineEdit *m_location = nullptr;
    QLabel *m_preview = nullptr;
    QLineEdit *m_link = nullptr;
    QPushButton *m_copyLink = nullptr;
    QPushButton *m_copyUri = nullptr;
    QPushButton *m_export = nullptr;
};

} // namespace ostrel::tessan
