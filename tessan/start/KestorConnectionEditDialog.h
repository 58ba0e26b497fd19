#pragma once
// Adds a gateway connection (after verifying that a gateway answers there and
// its certificate is trusted) or edits a saved one.
#include "session/KestorConnectionStore.h"

#include <QDialog>

#include <optional>

class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;
class QSpinBox;
class QWidget;

namespace ostrel::tessan {

class KestorConnectionEditDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kProbeMs = 4000;
    static constexpr int kStatusTimeoutMs = 5000;

    explicit KestorConnectionEditDialog(const std::optional<KestorConnection> &existing = std::nullopt,
                                        QWidget *parent = nullptr);
    ~KestorConnectionEditDialog() override;

    KestorConnection connection() const;
    QString baseUrl() const { return m_baseUrl; }

private:
    void onVerify();
    void onVerifyFinished(QNetworkReply *reply, const QString &suggestedHost);
    void onSave();
    void showError(const QString &text);

    std::optional<KestorConnection> m_existing;
    QString m_baseUrl;
    QNetworkAccessManager *m_network = nullptr;
    QLineEdit *m_host = nullptr;
    QSpinBox *m_port = nullptr;
    QPushButton *m_verify = nullptr;
    QWidget *m_hostSection = nullptr;
    QWidget *m_verifiedSection = nullptr;
    QLabel *m_connectedLine = nullptr;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_url = nullptr;
    QLineEdit *m_project = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_save = nullptr;
};

} // namespace ostrel::tessan
