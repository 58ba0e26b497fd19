/*
 * Collects the fields of one gateway connection and hands them out as a KestorConnection after
 * Save. Given an existing connection, it shows one form and checks the fields on Save without a
 * request. Otherwise it works in two stages: onVerify checks certificate trust for HTTPS, or the
 * health route for typed HTTP, and both paths meet in askStatus; onVerifyFinished then swaps the
 * host section for the name section and enables Save. The request in progress is held in
 * m_pending, and a reply that no longer matches it is freed and otherwise ignored.
 */
#include "start/KestorConnectionEditDialog.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/net/GatewayAddress.h"
#include "ostrel/net/TextCut.h"
#include "ostrel/trust/CertificateProbe.h"
#include "ostrel/trust/GatewayTrustCheck.h"
#include "ostrel/trust/KestorTlsTrust.h"
#include "ostrel/widgets/UiFactories.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QSpinBox>
#include <QSslCertificate>
#include <QUuid>
#include <QVBoxLayout>

#include <utility>

namespace ostrel::tessan {

namespace {
// 65536 bytes, used twice for each reply: as the cap while it arrives and as the limit when it is
// read.
constexpr qint64 kMaxStatusReply = 64 * 1024;
QFormLayout *makeForm()
{
    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setSpacing(8);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    return form;
}

// Kept in one place because endChecking must restore exactly the text that onVerify replaced with
// "Checking…".
QString verifyLabel()
{
    return QStringLiteral("Verify connection →");
}

// The gateway's own name, as a suggestion for a one-line field that the card shows on one line:
// its first line, cut to a length the user can still read at a glance.
QString suggestedName(const QString &name)
{
    // Trimming first keeps leading blanks from using up the 200; trimming again drops a space the
    // cut may leave at the end. "Plant A \nBuilding 3" becomes "Plant A". When nothing is left,
    // onVerifyFinished uses the host instead.
    constexpr qsizetype kMaxSuggestedName = 200;
    const QString line = name.first(firstLineEnd(name)).trimmed();
    return line.first(characterCutAt(line, kMaxSuggestedName)).trimmed();
}
} // namespace

// The mode decides which widgets exist. m_url is created only when editing; m_host, m_port,
// m_verify, m_trust and the two sections only when adding. Code that runs in both modes must test
// m_existing or the pointer before it uses one of them.
KestorConnectionEditDialog::KestorConnectionEditDialog(const std::optional<KestorConnection> &existing, QWidget *parent)
    : QDialog(parent)
    , m_existing(existing)
{
    const bool edit = existing.has_value();
    setWindowTitle(edit ? QStringLiteral("Edit connection") : QStringLiteral("Add connection"));
    setModal(true);
    setMinimumWidth(400);
    m_network = new QNetworkAccessManager(this);
    KestorTlsTrust::attach(m_network);
    QVBoxLayout *layout = ui::dialogLayout(this);

    // Created before the branch because both modes use the name and project fields, each placing
    // them in its own form.
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("kestorConnectionEdit_name"));
    m_project = new QLineEdit(this);
    m_project->setObjectName(QStringLiteral("kestorConnectionEdit_project"));
    m_project->setPlaceholderText(QStringLiteral("Optional — loads default project if blank"));

    if (edit) {
        auto *form = makeForm();
        m_name->setText(existing->name);
        form->addRow(QStringLiteral("Name:"), m_name);
        form->addRow(QString(), ui::hint(QStringLiteral("Local display name — does not change the server"), this));
        m_url = new QLineEdit(existing->url, this);
        m_url->setObjectName(QStringLiteral("kestorConnectionEdit_url"));
        form->addRow(QStringLiteral("Kestor URL:"), m_url);
        m_project->setText(existing->project);
        form->addRow(QStringLiteral("Project:"), m_project);
        layout->addLayout(form);
    } else {
        // The host fields and Verify share one container, so a successful check can take them all
        // away with a single hide().
        m_hostSection = new QWidget(this);
        auto *hostLayout = new QVBoxLayout(m_hostSection);
        hostLayout->setContentsMargins(0, 0, 0, 0);
        auto *form = makeForm();
        m_host = new QLineEdit(m_hostSection);
        m_host->setObjectName(QStringLiteral("kestorConnectionEdit_host"));
        m_host->setPlaceholderText(QStringLiteral("192.168.1.100"));
        form->addRow(QStringLiteral("Host:"), m_host);
        m_port = new QSpinBox(m_hostSection);
        m_port->setObjectName(QStringLiteral("kestorConnectionEdit_port"));
        // The range also makes the later cast of the port to quint16 lossless, and the spin box
        // clamps a port taken from the host text into it.
        m_port->setRange(1, 65535);
        m_port->setValue(8443);
        form->addRow(QStringLiteral("Port:"), m_port);
        hostLayout->addLayout(form);
        auto *verifyRow = new QHBoxLayout;
        verifyRow->addStretch();
        m_verify = ui::primaryButton(verifyLabel(), m_hostSection);
        m_verify->setObjectName(QStringLiteral("kestorConnectionEdit_verify"));
        m_verify->setDefault(true);
        verifyRow->addWidget(m_verify);
        hostLayout->addLayout(verifyRow);
        layout->addWidget(m_hostSection);

        m_verifiedSection = new QWidget(this);
        auto *verifiedLayout = new QVBoxLayout(m_verifiedSection);
        verifiedLayout->setContentsMargins(0, 0, 0, 0);
        m_connectedLine = ui::hint(QString(), m_verifiedSection);
        ui::setState(m_connectedLine, "success");
        verifiedLayout->addWidget(m_connectedLine);
        auto *nameForm = makeForm();
        nameForm->addRow(QStringLiteral("Name:"), m_name);
        nameForm->addRow(QStringLiteral("Project:"), m_project);
        verifiedLayout->addLayout(nameForm);
        // Stays hidden until a gateway has answered; onVerifyFinished shows it in place of the
        // host section.
        m_verifiedSection->hide();
        layout->addWidget(m_verifiedSection);
        connect(m_verify, &QPushButton::clicked, this, &KestorConnectionEditDialog::onVerify);
        m_trust = new GatewayTrustCheck(this);
        // The outcome travels as an int because the header only forward-declares
        // GatewayTrustCheck, so its nested enum cannot be named in the slot's declaration.
        // onTrustChecked casts it back.
        connect(m_trust, &GatewayTrustCheck::finished, this,
                [this](GatewayTrustCheck::Outcome outcome, const QString &message) {
                    onTrustChecked(int(outcome), message);
                });
    }

    m_error = ui::hint(QString(), this);
    ui::setState(m_error, "error");
    m_error->setObjectName(QStringLiteral("kestorConnectionEdit_error"));
    m_error->hide();
    layout->addWidget(m_error);
    QPushButton *cancel = ui::secondaryButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("kestorConnectionEdit_cancel"));
    m_save = ui::primaryButton(QStringLiteral("Save"), this);
    m_save->setObjectName(QStringLiteral("kestorConnectionEdit_save"));
    ui::dialogButtonRow(layout, {cancel, m_save});
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &KestorConnectionEditDialog::onSave);
    if (edit) {
        m_save->setDefault(true);
    } else {
        // While adding, Save stays disabled until onVerifyFinished, so connection() is not taken
        // from an empty m_baseUrl. Until then Enter belongs to Verify.
        m_save->setEnabled(false);
        m_save->setDefault(false);
        m_verify->setDefault(true);
    }
}

KestorConnectionEditDialog::~KestorConnectionEditDialog()
{
    // Disconnect comes before abort: abort() emits finished at once, and the handler would start
    // working on the widgets of a dialog that is being destroyed. The reply itself belongs to
    // m_network and goes with it.
    if (m_pending) {
        m_pending->disconnect(this);
        m_pending->abort();
    }
}

void KestorConnectionEditDialog::showError(const QString &text, QWidget *field)
{
    m_error->setText(text);
    m_error->show();
    // The hidden error label takes no room, so the dialog has to grow when it appears.
    adjustSize();
    // Never on Cancel (where a disabled Verify left it), so Enter does not throw the input away.
    QWidget *fix = field ? field : (m_host && !m_verified ? static_cast<QWidget *>(m_host) : m_name);
    // With no field named, the focus goes to the host while a new gateway is still unverified, and
    // to the name after that. When editing, m_host is null, so the name is the fallback there too.
    fix->setFocus(Qt::OtherFocusReason);
    if (auto *line = qobject_cast<QLineEdit *>(fix))
        line->selectAll();
}

bool KestorConnectionEditDialog::isVerifying() const
{
    // Covers both stages: the trust check first, then whichever HTTP request is in m_pending.
    // m_trust is null when editing.
    return (m_trust && m_trust->isRunning()) || m_pending;
}

// Compares trimmed text, so a blank added at the end of a field is not a change. When adding, a
// host that was typed but not yet verified does not count as unsaved.
bool KestorConnectionEditDialog::hasUnsavedInput() const
{
    if (m_existing)
        return m_name->text().trimmed() != m_existing->name || m_url->text().trimmed() != m_existing->url
            || m_project->text().trimmed() != m_existing->project;
    return m_verified;
}

// Cancel, Escape and the window's close button all arrive here, since QDialog turns a close into
// reject().
void KestorConnectionEditDialog::reject()
{
    // Cancel stops a running check at once; a verified gateway is not dropped without asking.
    if (m_trust)
        m_trust->cancel();
    if (m_pending) {
        // m_pending is cleared and the reply disconnected before abort(), which emits finished
        // synchronously. Otherwise the handler would report the user's own cancel as a connection
        // error. With the handler cut off, freeing the reply and restoring the button must happen
        // here.
        QNetworkReply *reply = std::exchange(m_pending, nullptr);
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        endChecking();
    }
    // The stop above comes first, so even when the user chooses to keep editing, the check is no
    // longer running.
    if (result() != QDialog::Accepted && hasUnsavedInput()) {
        askDiscard();
        return;
    }
    QDialog::reject();
}

void KestorConnectionEditDialog::askDiscard()
{
    // Asked without waiting, and once however often Escape comes.
    if (m_discardQuestion && m_discardQuestion->isVisible()) {
        m_discardQuestion->raise();
        m_discardQuestion->activateWindow();
        return;
    }
    // The box deletes itself on close. m_discardQuestion is a QPointer and turns null then, so a
    // later Escape opens a new box instead of touching a deleted one.
    auto *box = new QMessageBox(QMessageBox::Question, m_existing ? tr("Discard your changes?") : tr("Discard this gateway?"),
                                m_existing ? tr("Your changes to this connection are not saved.")
                                           : tr("The gateway at %1 was verified but is not saved yet.").arg(m_baseUrl),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("discardConnectionBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The text includes the address the user typed, which must not be read as rich text.
    box->setTextFormat(Qt::PlainText);
    QPushButton *discard = box->addButton(tr("Discard"), QMessageBox::DestructiveRole);
    QPushButton *keep = box->addButton(tr("Keep editing"), QMessageBox::RejectRole);
    box->setDefaultButton(keep);
    // Enter and Escape both keep the input; discarding takes a deliberate choice of the other
    // button.
    box->setEscapeButton(keep);
    m_discardQuestion = box;
    connect(box, &QMessageBox::finished, this, [this, box, discard](int) {
        // The dialog may have been closed unasked meanwhile.
        if (!isVisible())
            return;
        if (box->clickedButton() != discard) {
            m_name->setFocus(Qt::OtherFocusReason);
            return;
        }
        // Calls the base class on purpose: this class's reject() would find the same unsaved input
        // and ask again.
        QDialog::reject();
    });
    // open() returns at once, so reject() has already ended with the dialog still visible; the
    // handler above finishes the job.
    box->open();
}

// Needs m_verify, which exists only when adding. The callers keep to that, because a check can
// only be started by onVerify.
void KestorConnectionEditDialog::endChecking()
{
    m_verify->setEnabled(true);
    m_verify->setText(verifyLabel());
}

void KestorConnectionEditDialog::onVerify()
{
    // Verify is disabled during a check, but this also stops any other call from starting a second
    // one over m_pending.
    if (isVerifying())
        return;
    const QString text = m_host->text().trimmed();
    if (text.isEmpty())
        return showError(QStringLiteral("Host is required."));
    const GatewayAddress address = parseGatewayAddress(text);
    if (address.host.isEmpty())
        return showError(
            QStringLiteral("That is not a usable Kestor address. Enter a host, \"host:port\", or a full URL."));
    // A port in the text wins over the spin box and is shown there: "gw:9000" with 8443 in the box
    // checks port 9000.
    if (address.port)
        m_port->setValue(*address.port);
    const int port = m_port->value();
    m_verify->setEnabled(false);
    m_verify->setText(QStringLiteral("Checking…"));
    m_error->hide();
    m_suggestedHost = address.host;
    // Host and port are remembered because the fields stay editable during the check; error
    // messages must name the address that was actually tried.
    m_typedHost = address.host;
    m_typedPort = port;
    const QString typedScheme = address.scheme.value_or(QString()).toLower();
    if (typedScheme == QLatin1String("http")) {
        // Plain HTTP only when the user typed it; the health route tells a gateway apart.
        m_baseUrl = QStringLiteral("http://%1:%2").arg(address.host).arg(port);
        QNetworkRequest request(QUrl(m_baseUrl + QStringLiteral("/health/ready")));
        // The transfer timeout counts only time without progress, so a slow trickle could keep a
        // reply alive. abortAfter sets the limit for the whole reply: 5 seconds of silence or 10
        // seconds in total.
        request.setTransferTimeout(kStatusTimeoutMs);
        m_pending = m_network->get(request);
        kestornet::capReply(m_pending, kMaxStatusReply);
        kestornet::abortAfter(m_pending, kReplyDeadlineMs);
        QNetworkReply *reply = m_pending;
        connect(reply, &QNetworkReply::finished, this, [this, reply] { onHttpHealthFinished(reply); });
        return;
    }
    // Never HTTP behind the user's back: an address without a scheme means HTTPS.
    m_baseUrl = QStringLiteral("https://%1:%2").arg(address.host).arg(port);
    // The answer arrives through the finished signal in onTrustChecked; Verify keeps showing
    // "Checking…" until then.
    m_trust->start(QUrl(m_baseUrl), kProbeMs, true);
}

void KestorConnectionEditDialog::onTrustChecked(int outcome, const QString &message)
{
    switch (GatewayTrustCheck::Outcome(outcome)) {
    // These outcomes go on to the status request with Verify still disabled. The others end the
    // check, and their message goes to the user as it is.
    case GatewayTrustCheck::Outcome::Trusted:
    case GatewayTrustCheck::Outcome::PlainHttp:
    case GatewayTrustCheck::Outcome::Unchecked:
        return askStatus();
    case GatewayTrustCheck::Outcome::Declined:
    case GatewayTrustCheck::Outcome::Unreachable:
    case GatewayTrustCheck::Outcome::NotAGateway:
        endChecking();
        return showError(message);
    }
}

void KestorConnectionEditDialog::onHttpHealthFinished(QNetworkReply *reply)
{
    // Scheduled before any return, so a stale reply is freed as well.
    reply->deleteLater();
    if (reply != m_pending)
        return;
    m_pending = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString host = m_typedHost;
    const quint16 port = quint16(m_typedPort);
    // Tested before the status: a reply cut off at the deadline may already have delivered its
    // status code and would otherwise pass for a complete answer.
    if (kestornet::replyPastDeadline(reply)) {
        endChecking();
        return showError(describeProbeFailure(CertificateProbe::Failure::NoAnswer, host, port, kReplyDeadlineMs));
    }
    // A missing status attribute converts to 0, meaning no HTTP response came at all. The cause is
    // then taken from the network error.
    if (status == 0) {
        endChecking();
        switch (reply->error()) {
        case QNetworkReply::HostNotFoundError:
            return showError(describeProbeFailure(CertificateProbe::Failure::HostNotFound, host, port, kStatusTimeoutMs));
        case QNetworkReply::ConnectionRefusedError:
            return showError(describeProbeFailure(CertificateProbe::Failure::Refused, host, port, kStatusTimeoutMs));
        // Qt reports an expired transfer timeout as a canceled operation, so both codes mean that
        // no answer came in time.
        case QNetworkReply::OperationCanceledError:
        case QNetworkReply::TimeoutError:
            return showError(describeProbeFailure(CertificateProbe::Failure::NoAnswer, host, port, kStatusTimeoutMs));
        default:
            return showError(QStringLiteral("Could not reach Kestor at %1.\n%2").arg(m_baseUrl, kestornet::replyErrorText(reply)));
        }
    }
    // Something answered over HTTP; status and body together decide whether it is a gateway. A web
    // server on the same port ends here.
    if (!isGatewayHealthReply(status, reply->read(kMaxStatusReply))) {
        endChecking();
        return showError(tr("%1:%2 answers HTTP, but it is not an Ostrel gateway (HTTP %3 from the gateway health "
                            "check). Check the address and the port.")
                             .arg(host)
                             .arg(port)
                             .arg(status));
    }
    askStatus();
}

// Both the HTTPS and the HTTP path end up here with m_baseUrl set. It fills m_pending again, so
// isVerifying() stays true until the last reply is in.
void KestorConnectionEditDialog::askStatus()
{
    QNetworkRequest request(QUrl(m_baseUrl + QStringLiteral("/api/status")));
    request.setTransferTimeout(kStatusTimeoutMs);
    m_pending = m_network->get(request);
    kestornet::capReply(m_pending, kMaxStatusReply);
    kestornet::abortAfter(m_pending, kReplyDeadlineMs);
    QNetworkReply *reply = m_pending;
    const QString host = m_suggestedHost;
    connect(reply, &QNetworkReply::finished, this, [this, reply, host] { onVerifyFinished(reply, host); });
}

void KestorConnectionEditDialog::onVerifyFinished(QNetworkReply *reply, const QString &suggestedHost)
{
    reply->deleteLater();
    if (reply != m_pending)
        return;
    m_pending = nullptr;
    endChecking();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Fails only when no HTTP status came. An error status such as 401 still proves that something
    // answers, so the check succeeds and the name falls back to the host.
    if (!status.isValid() && reply->error() != QNetworkReply::NoError)
        return showError(QStringLiteral("Could not reach Kestor at %1.\n%2").arg(m_baseUrl, kestornet::replyErrorText(reply)));
    // A reply cut off (too large, past its deadline) is closed: it has no name to read.
    const QJsonDocument doc = QJsonDocument::fromJson(reply->isOpen() ? reply->read(kMaxStatusReply) : QByteArray());
    // A body that is not a JSON object, or a "name" that is missing or not a string, leaves the
    // name empty.
    QString name = doc.isObject() ? suggestedName(doc.object().value(QStringLiteral("name")).toString()) : QString();
    if (name.isEmpty())
        name = suggestedHost;
    // Hiding the host fields fixes the address: connection() returns the m_baseUrl that was
    // checked.
    m_hostSection->hide();
    QString line = QStringLiteral("✓  Connected — %1").arg(m_baseUrl);
    if (KestorTlsTrust::isPlainHttpToRemote(QUrl(m_baseUrl)))
        line += QStringLiteral("\nPlain HTTP: passwords sent to this gateway are not encrypted.");
    m_connectedLine->setText(line);
    m_name->setText(name);
    m_verifiedSection->show();
    // Both flags are cleared so that the hidden Verify button cannot become the default again and
    // take Enter away from Save.
    m_verify->setDefault(false);
    m_verify->setAutoDefault(false);
    m_save->setEnabled(true);
    m_save->setDefault(true);
    m_error->hide();
    // From here on showError falls back to the name field, and closing the dialog asks before the
    // gateway is dropped.
    m_verified = true;
    adjustSize();
    // The user names the gateway next; Enter then saves it.
    m_name->setFocus(Qt::OtherFocusReason);
    m_name->selectAll();
}

void KestorConnectionEditDialog::onSave()
{
    if (m_name->text().trimmed().isEmpty())
        return showError(QStringLiteral("Name is required."), m_name);
    if (m_existing) {
        const QString url = m_url->text().trimmed();
        if (url.isEmpty())
            return showError(QStringLiteral("Kestor URL is required."), m_url);
        // Checked here because connection() normalises the same text again and has no way to
        // report a failure.
        const QUrl normalised = normaliseGatewayUrl(url);
        if (!normalised.isValid() || normalised.isEmpty() || parseGatewayAddress(url).host.isEmpty())
            return showError(QStringLiteral(
                                 "That is not a usable Kestor address. Enter a host, \"host:port\", or a full https:// URL."),
                             m_url);
    }
    accept();
}

// Meant to be read after Save. When adding, each call creates a new id, so two calls describe two
// different connections; call it once and keep the result.
KestorConnection KestorConnectionEditDialog::connection() const
{
    KestorConnection c;
    c.id = m_existing ? m_existing->id : QUuid::createUuid().toString(QUuid::WithoutBraces);
    c.name = m_name->text().trimmed();
    c.url = m_existing ? normaliseGatewayUrl(m_url->text().trimmed()).toString() : m_baseUrl;
    // A blank project is kept as an empty string, which stands for the default project.
    c.project = m_project->text().trimmed();
    return c;
}

} // namespace ostrel::tessan
