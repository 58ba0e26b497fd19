#pragma once
// "Sign in again": the session expired, is about to, or could not be refreshed.
#include <QDialog>
#include <QPointer>

class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QNetworkReply;
class QProgressDialog;
class QPushButton;

namespace ostrel::tessan {

class OidcLoginFlow;
struct SignInOutcome;

class ReauthDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kGuardMs = 10000;

    ReauthDialog(const QString &baseUrl, const QString &username, const QString &reason, const QString &currentToken,
                 QWidget *parent = nullptr);
    ~ReauthDialog() override;

    QString token() const { return m_token; }
    QString refreshToken() const { return m_refreshToken; }
    QString username() const;
    // The user's sign-in is under way: its answer, its second step or the browser is awaited.
    bool signingIn() const;

private:
    void signIn();
    void onSignInOutcome(const SignInOutcome &outcome);
    void takeTokenReply(const QJsonObject &reply);
    void showError(const QString &text);
    void reenable();
    void startSso();
    void releaseSso();

    QString m_baseUrl;
    QString m_token;
    QString m_refreshToken;
    bool m_ssoAccount = false;
    bool m_passwordSignInRunning = false;
    QNetworkAccessManager *m_network = nullptr;
    QLineEdit *m_usernameEdit = nullptr;
    QLineEdit *m_passwordEdit = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_signInButton = nullptr;
    QPushButton *m_ssoButton = nullptr;
    QPointer<OidcLoginFlow> m_ssoFlow;
    QPointer<QProgressDialog> m_ssoProgress;
};

} // namespace ostrel::tessan
