#pragma once
// Adds a gateway connection (after verifying that a gateway answers there and
// its certificate is trusted) or edits a saved one.
#include "session/KestorConnectionStore.h"

#include <QDialog>
#include <QPointer>

#include <optional>

class QLabel;
class QLineEdit;
class QMessageBox;
class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;
class QSpinBox;
class QWidget;

namespace ostrel::tessan {

class GatewayTrustCheck;

class KestorConnectionEditDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kProbeMs = 4000;
    static constexpr int kStatusTimeoutMs = 5000;
    // However it trickles in, an answer not complete by then counts as none.
    static constexpr int kReplyDeadlineMs = 10000;

    explicit KestorConnectionEditDialog(const std::optional<KestorConnection> &existing = std::nullopt,
                                        QWidget *parent = nullptr);
    ~KestorConnectionEditDialog() override;

    KestorConnection connection() const;
    QString baseUrl() const { return m_baseUrl; }
    bool isVerifying() const;
    // Unsaved input: a verified gateway not saved yet, or edited fields.
    bool hasUnsavedInput() const;

public slots:
    void reject() override;

private:
    void onVerify();
    void onTrustChecked(int outcome, const QString &message);
    void askStatus();
    void onHttpHealthFinished(QNetworkReply *reply);
    void onVerifyFinished(QNetworkReply *reply, const QString &suggestedHost);
    void onSave();
    // Shows the error and puts the focus on the field to correct (the host, unless named).
    void showError(const QString &text, QWidget *field = nullptr);
    void endChecking();
    // "Discard this gateway?" (or "your changes") opened over the dialog; Discard closes it.
    void askDiscard();

    std::optional<KestorConnection> m_existing;
    QString m_baseUrl;
    QString m_suggestedHost;
    QString m_typedHost;
    int m_typedPort = 0;
    bool m_verified = false;
    QNetworkAccessManager *m_network = nullptr;
    GatewayTrustCheck *m_trust = nullptr;
    QNetworkReply *m_pending = nullptr;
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
    QPointer<QMessageBox> m_discardQuestion;
};

} // namespace ostrel::tessan
