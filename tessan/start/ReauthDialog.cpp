/*
 * Gets a new pair of tokens by password, with a second step if the gateway asks for one, or by a
 * browser sign-in. Both ways end in a check for a designer role: a session that passes is stored
 * in m_token and m_refreshToken and the dialog accepts, while another is signed out again.
 * Failures go to the error line and leave the dialog open for another try. signingIn() covers both
 * ways through m_passwordSignInRunning and m_ssoFlow.
 */
#include "start/ReauthDialog.h"

#include "session/MfaChallenge.h"
#include "session/OidcLoginFlow.h"
#include "session/PasswordSignIn.h"
#include "session/TokenClaims.h"
#include "start/MfaChallengeDialog.h"

#include "ostrel/trust/KestorTlsTrust.h"
#include "ostrel/widgets/UiFactories.h"

#include <QFormLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace ostrel::tessan {

ReauthDialog::ReauthDialog(const QString &baseUrl, const QString &username, const QString &reason,
                           const QString &currentToken, QWidget *parent)
    : QDialog(parent)
    , m_baseUrl(baseUrl)
    , m_ssoAccount(isSsoToken(currentToken))
{
    setWindowTitle(QStringLiteral("Sign in again"));
    setModal(true);
    setMinimumWidth(360);
    m_network = new QNetworkAccessManager(this);
    // Attached before the manager is used, as the password, second-step and sign-out requests all
    // go through it.
    KestorTlsTrust::attach(m_network);
    QVBoxLayout *layout = ui::dialogLayout(this);
    auto *reasonLabel = new QLabel(
        reason.isEmpty() ? QStringLiteral("Your Kestor session has expired. Sign in to continue.") : reason, this);
    reasonLabel->setWordWrap(true);
    layout->addWidget(reasonLabel);
    // Only when the token passed in came from SSO is this button made; otherwise m_ssoButton stays
    // null, which the code below tests.
    if (m_ssoAccount) {
        m_ssoButton = ui::primaryButton(QStringLiteral("Sign in with SSO"), this);
        m_ssoButton->setObjectName(QStringLiteral("reauthSsoButton"));
        layout->addWidget(m_ssoButton);
        auto *orLine = ui::hint(QStringLiteral("— or sign in with a local account —"), this);
        orLine->setAlignment(Qt::AlignCenter);
        layout->addWidget(orLine);
        connect(m_ssoButton, &QPushButton::clicked, this, &ReauthDialog::startSso);
    }
    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_usernameEdit = new QLineEdit(username, this);
    m_usernameEdit->setObjectName(QStringLiteral("reauthUsername"));
    form->addRow(QStringLiteral("Username:"), m_usernameEdit);
    m_passwordEdit = new QLineEdit(this);
    m_passwordEdit->setObjectName(QStringLiteral("reauthPassword"));
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Password:"), m_passwordEdit);
    layout->addLayout(form);
    m_errorLabel = ui::hint(QString(), this);
    m_errorLabel->setObjectName(QStringLiteral("reauthError"));
    ui::setState(m_errorLabel, "error");
    m_errorLabel->hide();
    layout->addWidget(m_errorLabel);
    QPushButton *cancel = ui::secondaryButton(QStringLiteral("Cancel"), this);
    // With SSO on offer that button is the primary one, so this one steps back to secondary.
    m_signInButton = m_ssoAccount ? ui::secondaryButton(QStringLiteral("Sign in"), this)
                                  : ui::primaryButton(QStringLiteral("Sign in"), this);
    m_signInButton->setObjectName(QStringLiteral("reauthSignIn"));
    ui::dialogButtonRow(layout, {cancel, m_signInButton});
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_signInButton, &QPushButton::clicked, this, &ReauthDialog::signIn);
    if (m_ssoButton) {
        // Enter signs in with a password typed; with none it starts the browser sign-in.
        connect(m_passwordEdit, &QLineEdit::textChanged, this,
                [this](const QString &text) { (text.isEmpty() ? m_ssoButton : m_signInButton)->setDefault(true); });
    }
    (username.isEmpty() ? m_usernameEdit : m_passwordEdit)->setFocus();
}

// Stops a browser sign-in still awaited while the members that its handlers use are intact.
ReauthDialog::~ReauthDialog()
{
    releaseSso();
}

// Also the account name after a browser sign-in, which writes the name it got into this field.
QString ReauthDialog::username() const
{
    return m_usernameEdit->text().trimmed();
}

// The password flag stays set through the second step, and m_ssoFlow is non-null from startSso()
// until releaseSso().
bool ReauthDialog::signingIn() const
{
    return m_passwordSignInRunning || m_ssoFlow;
}

void ReauthDialog::showError(const QString &text)
{
    m_errorLabel->setText(text);
    m_errorLabel->show();
}

// Ends a password attempt, whether it was not sent, was answered or has finished its second step.
// The flag and the button change together, so signingIn() agrees with what the user sees.
void ReauthDialog::reenable()
{
    m_passwordSignInRunning = false;
    m_signInButton->setEnabled(true);
    m_signInButton->setText(QStringLiteral("Sign in"));
}

// Only the username is required here; an empty password is passed on. The flag and the disabled
// button are set before the request starts, so a second click cannot start another beside it.
void ReauthDialog::signIn()
{
    const QString user = m_usernameEdit->text().trimmed();
    if (user.isEmpty())
        return showError(QStringLiteral("Username is required."));
    m_passwordSignInRunning = true;
    m_signInButton->setEnabled(false);
    m_signInButton->setText(QStringLiteral("Signing in…"));
    m_errorLabel->hide();
    const bool sent = startPasswordSignIn(this, m_network, m_baseUrl, user, m_passwordEdit->text(), kGuardMs,
                                          [this](const SignInOutcome &outcome) { onSignInOutcome(outcome); });
    // Nothing was sent, so the button must be given back here; it would otherwise stay at "Signing
    // in…".
    if (!sent) {
        reenable();
        return showError(QStringLiteral("Sign-in canceled — the password was not sent over an unencrypted connection."));
    }
}

// A challenge is looked at first because it is neither a failure nor a finished sign-in; then an
// error, and only then the tokens.
void ReauthDialog::onSignInOutcome(const SignInOutcome &outcome)
{
    if (outcome.challenge) {
        // "Sign in" stays disabled until the second step is over.
        openMfaChallenge(this, m_baseUrl, m_network, *outcome.challenge,
                         [this](const std::optional<QJsonObject> &verified, const QString &failure) {
                             // Comes before the reply is judged, since takeTokenReply() may refuse
                             // it and the user must then be able to try again.
                             reenable();
                             if (verified)
                                 takeTokenReply(*verified);
                             else
                                 showError(failure);
                         });
        return;
    }
    reenable();
    if (!outcome.error.isEmpty())
        return showError(outcome.error);
    takeTokenReply(outcome.tokenReply);
}

// Shared by the plain password answer and the verified second step. A token that is missing or not
// a string reads as empty and is reported.
void ReauthDialog::takeTokenReply(const QJsonObject &reply)
{
    const QString token = reply.value(QStringLiteral("token")).toString();
    if (token.isEmpty())
        return showError(QStringLiteral("No token in server response."));
    if (!isDesignerRole(jwtRole(token))) {
        // The gateway has already opened this session, so a refused role ends it rather than
        // leaving it unused. A missing refresh token is passed as an empty string.
        signOutSession(m_network, m_baseUrl, token, reply.value(QStringLiteral("refreshToken")).toString());
        return showError(designerRoleRequiredMessage());
    }
    // Stored only after the role check, so token() does not hand out a refused session.
    m_token = token;
    m_refreshToken = reply.value(QStringLiteral("refreshToken")).toString();
    accept();
}

void ReauthDialog::startSso()
{
    // One flow at a time: a further click while the browser is awaited does nothing.
    if (m_ssoFlow)
        return;
    m_errorLabel->hide();
    m_ssoFlow = new OidcLoginFlow(this);
    connect(m_ssoFlow, &OidcLoginFlow::failed, this, [this](const QString &message) {
        releaseSso();
        showError(message);
    });
    connect(m_ssoFlow, &OidcLoginFlow::succeeded, this,
            [this](const QString &token, const QString &refreshToken, const QString &username, const QString &role) {
                // Runs inside the flow's own signal. releaseSso() defers the deletion, so the
                // sender and the strings passed by reference outlast this handler.
                releaseSso();
                if (!isDesignerRole(role)) {
                    signOutSession(m_network, m_baseUrl, token, refreshToken);
                    return showError(designerRoleRequiredMessage());
                }
                m_token = token;
                m_refreshToken = refreshToken;
                if (!username.isEmpty())
                    m_usernameEdit->setText(username);
                accept();
            });
    // A range of 0 to 0 shows a busy bar without a percentage, as the length of the wait is
    // unknown.
    m_ssoProgress = new QProgressDialog(QStringLiteral("Waiting for browser sign-in…"), QStringLiteral("Cancel"), 0, 0, this);
    m_ssoProgress->setWindowTitle(QStringLiteral("Sign in with SSO"));
    m_ssoProgress->setWindowModality(Qt::WindowModal);
    // Qt would otherwise hold the window back for a few seconds.
    m_ssoProgress->setMinimumDuration(0);
    // Cancel and Escape (which rejects without `canceled`) both stop it; a fresh one can follow.
    const auto stopWaiting = [this] {
        if (m_ssoFlow)
            m_ssoFlow->cancel();
        // Put off to the event loop, so the progress dialog is not taken down from within its own
        // signal. If both signals fire, the later release finds null pointers and does nothing.
        QTimer::singleShot(0, this, [this] { releaseSso(); });
    };
    connect(m_ssoProgress, &QProgressDialog::canceled, this, stopWaiting);
    connect(m_ssoProgress, &QProgressDialog::rejected, this, stopWaiting);
    m_ssoProgress->show();
    // Started last, so that the handlers and the progress window are in place however soon the
    // flow reports.
    m_ssoFlow->start(m_baseUrl);
}

// May be called at any time and more than once. The pointers are cleared at once because
// deleteLater() leaves the objects alive for now, and a non-null m_ssoFlow would make startSso()
// ignore the next click.
void ReauthDialog::releaseSso()
{
    if (m_ssoFlow) {
        m_ssoFlow->cancel();
        m_ssoFlow->deleteLater();
    }
    m_ssoFlow = nullptr;
    if (m_ssoProgress) {
        m_ssoProgress->hide();
        m_ssoProgress->deleteLater();
    }
    m_ssoProgress = nullptr;
}

} // namespace ostrel::tessan
