#include "start/KestorConnectionEditDialog.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/net/GatewayAddress.h"
#include "ostrel/trust/KestorTlsTrust.h"
#include "ostrel/widgets/UiFactories.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QSpinBox>
#include <QSslCertificate>
#include <QUuid>
#include <QVBoxLayout>

namespace ostrel::tessan {

namespace {
constexpr qint64 kMaxStatusReply = 64 * 1024;
QFormLayout *makeForm()
{
    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setSpacing(8);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    return form;
}

QString verifyLabel()
{
    return QStringLiteral("Verify connection →");
}
} // namespace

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
        m_verifiedSection->hide();
        layout->addWidget(m_verifiedSection);
        connect(m_verify, &QPushButton::clicked, this, &KestorConnectionEditDialog::onVerify);
    }

    m_error = ui::hint(QString(), this);
    ui::setState(m_error, "error");
    m_error->setObjectName(QStringLiteral("kestorConnectionEdit_error"));
    m_error->hide();
    layout->addWidget(m_error);
    QPushButton *cancel = ui::secondaryButton(QStringLiteral("Cancel"), this);
    m_save = ui::primaryButton(QStringLiteral("Save"), this);
    m_save->setObjectName(QStringLiteral("kestorConnectionEdit_save"));
    ui::dialogButtonRow(layout, {cancel, m_save});
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &KestorConnectionEditDialog::onSave);
    if (edit) {
        m_save->setDefault(true);
    } else {
        m_save->setEnabled(false);
        m_save->setDefault(false);
        m_verify->setDefault(true);
    }
}

KestorConnectionEditDialog::~KestorConnectionEditDialog() = default;

void KestorConnectionEditDialog::showError(const QString &text)
{
    m_error->setText(text);
    m_error->show();
    adjustSize();
}

void KestorConnectionEditDialog::onVerify()
{
    const QString text = m_host->text().trimmed();
    if (text.isEmpty())
        return showError(QStringLiteral("Host is required."));
    const GatewayAddress address = parseGatewayAddress(text);
    if (address.host.isEmpty())
        return showError(
            QStringLiteral("That is not a usable Kestor address. Enter a host, \"host:port\", or a full URL."));
    if (address.port)
        m_port->setValue(*address.port);
    const int port = m_port->value();
    m_verify->setEnabled(false);
    m_verify->setText(QStringLiteral("Checking…"));
    m_error->hide();
    // The probe below blocks; the button shows "Checking…" before it does.
    m_verify->repaint();
    QString probeHost = address.host;
    if (probeHost.startsWith(QLatin1Char('[')) && probeHost.endsWith(QLatin1Char(']')))
        probeHost = probeHost.mid(1, probeHost.size() - 2);
    const QString typedScheme = address.scheme.value_or(QString()).toLower();
    if (typedScheme == QLatin1String("http")) {
        m_baseUrl = QStringLiteral("http://%1:%2").arg(address.host).arg(port);
    } else {
        const QSslCertificate certificate =
            KestorTlsTrust::probeCertificate(probeHost, static_cast<quint16>(port), kProbeMs);
        if (certificate.isNull()) {
            if (typedScheme == QLatin1String("https")) {
                // The user asked for TLS: never fall back to plain HTTP behind their back.
                m_verify->setEnabled(true);
                m_verify->setText(verifyLabel());
                return showError(QStringLiteral("Could not reach Kestor at %1.\n%2")
                                     .arg(QStringLiteral("https://%1:%2").arg(address.host).arg(port),
                                          QStringLiteral("No TLS handshake completed within %1 s.").arg(kProbeMs / 1000)));
            }
            m_baseUrl = QStringLiteral("http://%1:%2").arg(address.host).arg(port);
        } else {
            m_baseUrl = QStringLiteral("https://%1:%2").arg(address.host).arg(port);
            if (!KestorTlsTrust::ensureTrusted(this, QUrl(m_baseUrl), certificate)) {
                m_verify->setEnabled(true);
                m_verify->setText(verifyLabel());
                return showError(QStringLiteral("Connection canceled — the server certificate was not trusted."));
            }
        }
    }
    QNetworkRequest request(QUrl(m_baseUrl + QStringLiteral("/api/status")));
    request.setTransferTimeout(kStatusTimeoutMs);
    QNetworkReply *reply = m_network->get(request);
    kestornet::capReply(reply, kMaxStatusReply);
    const QString host = address.host;
    connect(reply, &QNetworkReply::finished, this, [this, reply, host] { onVerifyFinished(reply, host); });
}

void KestorConnectionEditDialog::onVerifyFinished(QNetworkReply *reply, const QString &suggestedHost)
{
    reply->deleteLater();
    m_verify->setEnabled(true);
    m_verify->setText(verifyLabel());
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() && reply->error() != QNetworkReply::NoError)
        return showError(QStringLiteral("Could not reach Kestor at %1.\n%2").arg(m_baseUrl, reply->errorString()));
    const QJsonDocument doc = QJsonDocument::fromJson(reply->read(kMaxStatusReply));
    QString name = doc.isObject() ? doc.object().value(QStringLiteral("name")).toString().trimmed() : QString();
    if (name.isEmpty())
        name = suggestedHost;
    m_hostSection->hide();
    QString line = QStringLiteral("✓  Connected — %1").arg(m_baseUrl);
    if (KestorTlsTrust::isPlainHttpToRemote(QUrl(m_baseUrl)))
        line += QStringLiteral("\nPlain HTTP: passwords sent to this gateway are not encrypted.");
    m_connectedLine->setText(line);
    m_name->setText(name);
    m_verifiedSection->show();
    m_verify->setDefault(false);
    m_save->setEnabled(true);
    m_save->setDefault(true);
    m_error->hide();
    adjustSize();
}

void KestorConnectionEditDialog::onSave()
{
    if (m_name->text().trimmed().isEmpty())
        return showError(QStringLiteral("Name is required."));
    if (m_existing) {
        const QString url = m_url->text().trimmed();
        if (url.isEmpty())
            return showError(QStringLiteral("Kestor URL is required."));
        const QUrl normalised = normaliseGatewayUrl(url);
        if (!normalised.isValid() || normalised.isEmpty() || parseGatewayAddress(url).host.isEmpty())
            return showError(QStringLiteral(
                "That is not a usable Kestor address. Enter a host, \"host:port\", or a full https:// URL."));
    }
    accept();
}

KestorConnection KestorConnectionEditDialog::connection() const
{
    KestorConnection c;
    c.id = m_existing ? m_existing->id : QUuid::createUuid().toString(QUuid::WithoutBraces);
    c.name = m_name->text().trimmed();
    c.url = m_existing ? normaliseGatewayUrl(m_url->text().trimmed()).toString() : m_baseUrl;
    c.project = m_project->text().trimmed();
    return c;
}

} // namespace ostrel::tessan
