/*
 * Runs the second step of a sign-in: it shows the challenge, posts the typed code and keeps the
 * JSON reply that carries the token. Enrolment adds a QR code and a setup key above the code
 * field, and recovery codes in a successful reply move the dialog to a second page before it is
 * accepted. Once m_verifiedReply is filled the sign-in has succeeded, and even Escape then
 * accepts. A wrong code leaves the dialog open for another try, while an expired challenge closes
 * it. openMfaChallenge wraps all this without blocking and reports through a callback.
 */
#include "start/MfaChallengeDialog.h"

#include "tags/QrLabel.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/net/LogText.h"
#include "ostrel/net/TextCut.h"
#include "ostrel/widgets/UiFactories.h"

#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrel::tessan {

namespace {
// 1 MiB, both as the cap while the reply arrives and as the limit when it is read.
constexpr qint64 kMaxVerifyReply = 1024 * 1024;
// The challenge is the gateway's text: shown cut, so laying it out never stalls the window. A user
// name or a setup key longer than these is none an engineer types or an app takes.
constexpr qsizetype kShownUserChars = 128;
constexpr qsizetype kShownKeyChars = 256;
// More than the largest QR code holds (2953 bytes): not worth encoding to learn so.
constexpr qsizetype kMaxQrText = 4096;

} // namespace

// Returns a null pixmap when the text is too long or cannot be encoded. The label then stays
// empty, and the setup key below it is the way left to enrol.
QPixmap qrCodePixmap(const QString &text)
{
    if (text.size() > kMaxQrText)
        return {};
    const QrMatrix matrix = makeQrMatrix(text);
    if (!matrix.ok)
        return {};
    // Each module is a square of 5 pixels, with the quiet zone on both sides. A matrix of 21
    // modules takes 105 pixels plus 10 for each module of quiet zone width.
    const int side = (matrix.side + 2 * kQrQuietZoneModules) * 5;
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::white);
    QPainter p(&pixmap);
    // Without a pen the squares are exactly 5 pixels; an outline would make the dark modules spill
    // into their neighbours.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    for (int y = 0; y < matrix.side; ++y)
        for (int x = 0; x < matrix.side; ++x)
            if (matrix.module(x, y))
                p.drawRect(5 * (kQrQuietZoneModules + x), 5 * (kQrQuietZoneModules + y), 5, 5);
    return pixmap;
}

QString formatSetupKey(const QString &key)
{
    QString out;
    for (qsizetype i = 0; i < key.size(); ++i) {
        // A space goes before every fourth character except the first, so none trails:
        // "ABCDEFGHIJ" becomes "ABCD EFGH IJ".
        if (i > 0 && i % 4 == 0)
            out.append(QLatin1Char(' '));
        out.append(key.at(i));
    }
    return out;
}

// Turns a failed reply into text for the user. A body that is not a JSON object counts as an empty
// one, so every field has its default and the text is never empty.
MfaFailure describeMfaFailure(int status, const QByteArray &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    const QJsonObject o = doc.isObject() ? doc.object() : QJsonObject();
    MfaFailure f;
    f.expired = o.value(QStringLiteral("challengeExpired")).toBool(false);
    // Status 0 means that no HTTP response came, so there is no gateway message to look for.
    if (status == 0) {
        f.text = QStringLiteral("Could not reach Kestor.");
        return f;
    }
    f.text = kestornet::shownReplyText(o.value(QStringLiteral("error")).toString());
    if (f.text.isEmpty())
        f.text = QStringLiteral("Two-step sign-in failed (%1).").arg(status);
    if (status == 401 && !f.expired) {
        // The default of -1 keeps a missing count apart from a real one, and both -1 and 0 add
        // nothing. With 1 the text ends in "1 try left.", with 3 in "3 tries left."
        const int left = o.value(QStringLiteral("attemptsRemaining")).toInt(-1);
        if (left > 0)
            f.text += QStringLiteral(" %1 %2 left.").arg(left).arg(left == 1 ? QStringLiteral("try") : QStringLiteral("tries"));
    }
    return f;
}

MfaChallengeDialog::MfaChallengeDialog(const QString &baseUrl, QNetworkAccessManager *network,
                                       const MfaChallenge &challenge, QWidget *parent)
    : QDialog(parent)
    , m_baseUrl(baseUrl)
    , m_network(network)
    , m_challenge(challenge)
{
    setObjectName(QStringLiteral("mfaChallengeDialog"));
    setWindowTitle(challenge.enroll ? QStringLiteral("Set up two-step sign-in") : QStringLiteral("Two-step sign-in"));
    setModal(true);
    setMinimumWidth(380);
    QVBoxLayout *layout = ui::dialogLayout(this);
    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages);

    auto *codePage = new QWidget(m_pages);
    auto *codeLayout = new QVBoxLayout(codePage);
    codeLayout->setContentsMargins(0, 0, 0, 0);
    const QString intro =
        challenge.enroll
            ? QStringLiteral("This gateway requires two-step sign-in for %1. Scan the code with an authenticator app "
                             "(Google Authenticator, Microsoft Authenticator, 1Password), then enter the 6-digit code it "
                             "shows.")
            : QStringLiteral("Enter the 6-digit code from your authenticator app for %1, or one of your recovery codes.");
    // The user name is cut before it goes into the sentence, so the instructions after it remain
    // in full.
    auto *introLabel = new QLabel(intro.arg(cutWithEllipsis(challenge.username, kShownUserChars)), codePage);
    // The name comes from the challenge; as plain text, any markup in it is shown literally.
    introLabel->setTextFormat(Qt::PlainText);
    introLabel->setWordWrap(true);
    codeLayout->addWidget(introLabel);
    if (challenge.enroll) {
        auto *qr = new QLabel(codePage);
        qr->setObjectName(QStringLiteral("mfaQrCode"));
        qr->setAlignment(Qt::AlignCenter);
        qr->setPixmap(qrCodePixmap(challenge.otpauthUri));
        qr->setAccessibleName(QStringLiteral("QR code for your authenticator app"));
        codeLayout->addWidget(qr);
        // The key is cut before it is grouped, so the limit counts key characters and not the
        // spaces. A key of 256 characters gets 63 spaces.
        auto *key = new QLabel(
            QStringLiteral("Setup key: %1").arg(formatSetupKey(cutWithEllipsis(challenge.secret, kShownKeyChars))),
            codePage);
        key->setObjectName(QStringLiteral("mfaSetupKey"));
        key->setAlignment(Qt::AlignCenter);
        key->setTextInteractionFlags(Qt::TextSelectableByMouse);
        ui::setRole(key, "hint");
        codeLayout->addWidget(key);
    }
    m_codeEdit = new QLineEdit(codePage);
    m_codeEdit->setObjectName(QStringLiteral("mfaCodeEdit"));
    m_codeEdit->setPlaceholderText(challenge.enroll ? QStringLiteral("Code from the app") : QStringLiteral("Code"));
    // Longer than the 6 digits of an app code because recovery codes are typed here too. Pasted
    // text is cut at 16 characters.
    m_codeEdit->setMaxLength(16);
    codeLayout->addWidget(m_codeEdit);
    m_errorLabel = new QLabel(codePage);
    m_errorLabel->setObjectName(QStringLiteral("mfaErrorLabel"));
    m_errorLabel->setTextFormat(Qt::PlainText); // the gateway's reason
    ui::setRole(m_errorLabel, "hint");
    ui::setState(m_errorLabel, "error");
    m_errorLabel->setWordWrap(true);
    // Its room is kept while hidden: an error appearing moves and resizes nothing.
    QSizePolicy errorPolicy = m_errorLabel->sizePolicy();
    errorPolicy.setRetainSizeWhenHidden(true);
    m_errorLabel->setSizePolicy(errorPolicy);
    // Room for two lines, so that a wrapped message usually fits without moving the buttons.
    m_errorLabel->setMinimumHeight(2 * m_errorLabel->fontMetrics().lineSpacing());
    m_errorLabel->hide();
    codeLayout->addWidget(m_errorLabel);
    m_pages->addWidget(codePage);

    auto *codesPage = new QWidget(m_pages);
    auto *codesLayout = new QVBoxLayout(codesPage);
    codesLayout->setContentsMargins(0, 0, 0, 0);
    auto *codesIntro = new QLabel(QStringLiteral("Two-step sign-in is on. Save these recovery codes: each signs you in "
                                                 "once if you lose your phone, and they are shown only now."),
                                  codesPage);
    codesIntro->setWordWrap(true);
    codesLayout->addWidget(codesIntro);
    m_recoveryCodes = new QPlainTextEdit(codesPage);
    m_recoveryCodes->setObjectName(QStringLiteral("mfaRecoveryCodes"));
    m_recoveryCodes->setReadOnly(true);
    m_recoveryCodes->setMinimumHeight(140);
    codesLayout->addWidget(m_recoveryCodes);
    auto *copyRow = new QHBoxLayout;
    QPushButton *copy = ui::secondaryButton(QStringLiteral("Copy codes"), codesPage);
    copyRow->addWidget(copy);
    copyRow->addStretch();
    codesLayout->addLayout(copyRow);
    connect(copy, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(m_recoveryCodes->toPlainText()); });
    // Joins the stack only when it is shown: a stack is as tall as its tallest page,
    // and this one would leave an empty band under the code field.
    codesPage->hide();
    // Already a child of m_pages, so it is deleted with the dialog even when no recovery codes
    // come and it never joins the stack.
    m_codesPage = codesPage;

    m_cancelButton = ui::secondaryButton(QStringLiteral("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("mfaCancelButton"));
    m_verifyButton = ui::primaryButton(verifyText(), this);
    m_verifyButton->setObjectName(QStringLiteral("mfaVerifyButton"));
    m_verifyButton->setDefault(true);
    ui::dialogButtonRow(layout, {m_cancelButton, m_verifyButton});
    connect(m_cancelButton, &QPushButton::clicked, this, &MfaChallengeDialog::reject);
    connect(m_verifyButton, &QPushButton::clicked, this, &MfaChallengeDialog::onVerify);
    // Enter in the field can reach onVerify both through this signal and through the default
    // button; the check for a disabled button there prevents a second request.
    connect(m_codeEdit, &QLineEdit::returnPressed, this, &MfaChallengeDialog::onVerify);
    // The stack is as tall as the page it shows, not as its tallest page: no empty band
    // under the code field because the recovery codes page is taller.
    connect(m_pages, &QStackedWidget::currentChanged, this, [this] {
        m_pages->updateGeometry();
        adjustSize();
    });
    // Laid out to its content: as tall as the wrapped texts need at its width, so none is cut.
    ensurePolished();
    // The width stays between 380 and 460: a hint of 340 gives 380, one of 600 gives 460.
    // heightForWidth is -1 when the layout's height does not depend on its width, and the hint's
    // height is used then.
    const int width = std::clamp(sizeHint().width(), 380, 460);
    resize(width, heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height());
    // The first layout becomes the lower limit, so adjustSize() on a page change can make the
    // dialog larger but not smaller than this.
    setMinimumSize(size());
    m_codeEdit->setFocus();
}

MfaChallengeDialog::~MfaChallengeDialog() = default;

QString MfaChallengeDialog::verifyText() const
{
    return m_challenge.enroll ? QStringLiteral("Turn on and sign in") : QStringLiteral("Verify");
}

void MfaChallengeDialog::onVerify()
{
    // Index 1 exists only after onVerifyFinished has added the recovery codes page. The same
    // button then just confirms that the codes were saved.
    if (m_pages->currentIndex() == 1) {
        accept();
        return;
    }
    const QString code = m_codeEdit->text().trimmed();
    // The disabled button doubles as the sign that a request is running, so there is no separate
    // flag. An empty code sends nothing.
    if (code.isEmpty() || !m_network || !m_verifyButton->isEnabled())
        return;
    m_verifyButton->setEnabled(false);
    m_verifyButton->setText(QStringLiteral("Checking…"));
    m_errorLabel->hide();
    QNetworkRequest request(QUrl(m_baseUrl + QStringLiteral("/api/auth/mfa/verify")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("challenge"), m_challenge.challenge}, {QStringLiteral("code"), code}})
            .toJson(QJsonDocument::Compact);
    QNetworkReply *reply = m_network->post(request, body);
    kestornet::capReply(reply, kMaxVerifyReply);
    // Bounds the whole request. abort() makes the reply emit finished, so a stalled gateway still
    // leads to onVerifyFinished and the button comes back. As a child of the reply, the timer dies
    // with it.
    auto *guard = new QTimer(reply);
    guard->setSingleShot(true);
    connect(guard, &QTimer::timeout, reply, &QNetworkReply::abort);
    guard->start(kGuardMs);
    // With the dialog as context, the connection ends when the dialog is destroyed and the handler
    // cannot run on a deleted object.
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onVerifyFinished(reply); });
}

void MfaChallengeDialog::onVerifyFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    // Restored before the outcome is known, so every path below starts with a usable button; the
    // recovery page only changes its text again.
    m_verifyButton->setEnabled(true);
    m_verifyButton->setText(verifyText());
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->read(kMaxVerifyReply);
    if (status == 200) {
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        const QJsonObject o = doc.isObject() ? doc.object() : QJsonObject();
        // A 200 without a token is no sign-in. It is reported before m_verifiedReply is set, so
        // closing the dialog still counts as a cancel.
        if (o.value(QStringLiteral("token")).toString().isEmpty()) {
            showFailure(QStringLiteral("Malformed response from Kestor."));
            return;
        }
        // Set before the recovery page appears, because reject() relies on it to treat closing
        // that page as success.
        m_verifiedReply = o;
        QStringList codes;
        // A missing or non-array field gives an empty list, and entries that are not strings are
        // skipped.
        for (const QJsonValue &v : o.value(QStringLiteral("recoveryCodes")).toArray())
            if (v.isString())
                codes.append(v.toString());
        if (codes.isEmpty()) {
            accept();
            return;
        }
        m_recoveryCodes->setPlainText(codes.join(QLatin1Char('\n')));
        // The code page is index 0, so this one becomes index 1, the number onVerify tests.
        // Changing to it also triggers the resize connected in the constructor.
        m_pages->addWidget(m_codesPage);
        m_pages->setCurrentIndex(1);
        // The code has already been accepted, so there is nothing left to cancel.
        m_cancelButton->hide();
        m_verifyButton->setText(QStringLiteral("I saved them, continue"));
        m_verifyButton->setFocus();
        return;
    }
    const MfaFailure failure = describeMfaFailure(status, body);
    // A refused code is cleared so the next one can be typed straight away.
    m_codeEdit->clear();
    if (failure.expired) {
        // The flag and the text are set before closing, because the finished handler in
        // openMfaChallenge reads them while QDialog::reject() is still running.
        m_challengeExpired = true;
        m_failureMessage = failure.text;
        QDialog::reject();
        return;
    }
    showFailure(failure.text);
}

void MfaChallengeDialog::showFailure(const QString &text)
{
    // Passing both values in one arg() call fills the places in a single pass, so a "%2" inside
    // the user name is not replaced by the reason.
    qWarning().noquote() << QStringLiteral("[SignIn] The second step for %1 failed: %2")
                                .arg(quotedLogText(m_challenge.username, 64), logText(text));
    m_failureMessage = text;
    m_errorLabel->setText(text);
    m_errorLabel->show();
    m_codeEdit->setFocus();
}

void MfaChallengeDialog::reject()
{
    // Closing the recovery page with Escape or the window button must not lose a sign-in that the
    // gateway has already granted.
    if (!m_verifiedReply.isEmpty()) {
        accept();
        return;
    }
    QDialog::reject();
}

// Returns at once; done is called when the dialog finishes. It receives the verified reply and an
// empty message on success, or no reply and a message otherwise.
void openMfaChallenge(QWidget *parent, const QString &baseUrl, QNetworkAccessManager *network,
                      const MfaChallenge &challenge,
                      std::function<void(const std::optional<QJsonObject> &verified, const QString &failure)> done)
{
    auto *dialog = new MfaChallengeDialog(baseUrl, network, challenge, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // The parent is the context, so done is not called once the parent is gone. The dialog can
    // still be read here, because deletion on close is deferred until control returns to the event
    // loop.
    QObject::connect(dialog, &QDialog::finished, parent, [dialog, done = std::move(done)](int result) {
        // Only an expired challenge passes on its own message. If the user cancels after a wrong
        // code, the result is "Sign-in canceled.", not the last error.
        if (result == QDialog::Accepted)
            done(dialog->verifiedReply(), QString());
        else
            done(std::nullopt,
                 dialog->challengeExpired() ? dialog->failureMessage() : QStringLiteral("Sign-in canceled."));
    });
    dialog->open();
}

} // namespace ostrel::tessan
