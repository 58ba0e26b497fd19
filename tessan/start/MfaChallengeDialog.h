#pragma once
// The second step of a password sign-in: enrolment with a QR code and setup
// key, or the code of an authenticator app; shows fresh recovery codes once.
#include "session/MfaChallenge.h"

#include <QDialog>
#include <QJsonObject>
#include <QPixmap>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QNetworkReply;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace ostrel::tessan {

QPixmap qrCodePixmap(const QString &text);
QString formatSetupKey(const QString &key);

struct MfaFailure {
    QString text;
    bool expired = false;
};
MfaFailure describeMfaFailure(int status, const QByteArray &body);

class MfaChallengeDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kGuardMs = 10000;

    MfaChallengeDialog(const QString &baseUrl, QNetworkAccessManager *network, const MfaChallenge &challenge,
                       QWidget *parent = nullptr);
    ~MfaChallengeDialog() override;

    QJsonObject verifiedReply() const { return m_verifiedReply; }
    QString failureMessage() const { return m_failureMessage; }
    bool challengeExpired() const { return m_challengeExpired; }

public slots:
    void reject() override;

private:
    void onVerify();
    void onVerifyFinished(QNetworkReply *reply);
    void showFailure(const QString &text);
    QString verifyText() const;

    QString m_baseUrl;
    QNetworkAccessManager *m_network;
    MfaChallenge m_challenge;
    QJsonObject m_verifiedReply;
    bool m_challengeExpired = false;
    QString m_failureMessage;
    QWidget *m_codesPage = nullptr;
    QStackedWidget *m_pages = nullptr;
    QLineEdit *m_codeEdit = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_verifyButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPlainTextEdit *m_recoveryCodes = nullptr;
};

// Opens the second step window-modally over parent, deleted on close. done gets the
// verified reply, or else the text to show ("Sign-in canceled." unless the challenge ran out).
void openMfaChallenge(QWidget *parent, const QString &baseUrl, QNetworkAccessManager *network,
                      const MfaChallenge &challenge,
                      std::function<void(const std::optional<QJsonObject> &verified, const QString &failure)> done);

} // namespace ostrel::tessan
