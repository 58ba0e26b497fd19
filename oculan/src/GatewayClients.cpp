/*
 * Sends the kiosk's HTTP requests to a gateway and turns the answers into signals, with free
 * functions that judge the JSON apart from the network code. Each request carries a transfer
 * timeout, a size cap and a deadline for the whole exchange. The probe and the page check allow
 * one request at a time and ignore a call made meanwhile, while the list and project clients drop
 * the older request in favour of the newer. Those two read the reply on the GUI thread, parse the
 * bytes on a pool thread and use m_fetches to discard a result that a later fetch has overtaken.
 */
#include "GatewayClients.h"

#include "BridgeChecks.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/trust/KestorTlsTrust.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace ostrel::oculan {

using shell::GatewayHealth;
namespace Trust = tessan::KestorTlsTrust;
using tessan::kestornet::abortAfter;
using tessan::kestornet::capReply;
using tessan::kestornet::encodeSegment;
using tessan::kestornet::shownReplyText;

namespace {

// Each client builds its manager here, so the trust rule is attached before the first request goes
// out. The parent owns the manager, which therefore lives as long as its client.
QNetworkAccessManager *trustedManager(QObject *parent)
{
    auto *manager = new QNetworkAccessManager(parent);
    Trust::attach(manager);
    return manager;
}

// An address can be a valid QUrl and still name no host, as a bare path does, so both are asked
// before a request is made.
bool usableGateway(const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty();
}

} // namespace

QUrl gatewayRequestUrl(const QUrl &gateway, const QString &path, bool keepQuery)
{
    QUrl url = gateway;
    // The path must arrive percent-encoded: strict mode makes the URL invalid on a malformed path
    // instead of repairing it, which fetchLogo() relies on when it checks isValid().
    url.setPath(path, QUrl::StrictMode);
    if (!keepQuery)
        url.setQuery(QString());
    // A null string removes the fragment together with its "#"; an empty but non-null one would
    // leave the "#" behind. The same holds for the query and its "?".
    url.setFragment(QString());
    return url;
}

// The name becomes one segment of the asset URL, so it has to start with a letter or digit and
// holds no slash: "logo.svg" passes, "../logo.svg" fails at its first character. The extension
// limits it to picture types, in upper or lower case.
bool isAcceptableLogoName(const QString &name)
{
    static const QRegularExpression rule(
        QStringLiteral("^[A-Za-z0-9][A-Za-z0-9 _.()-]{0,127}\\.(?:svg|png|jpe?g|gif|webp)$"),
        QRegularExpression::CaseInsensitiveOption);
    return rule.match(name).hasMatch();
}

// Tells an answer that is no list from a list with nothing in it: broken JSON or an object gives
// nullopt, "[]" gives an empty list. One bad entry is skipped without losing the others.
std::optional<QList<ProjectSummary>> parseProjectList(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isArray())
        return std::nullopt;
    QList<ProjectSummary> projects;
    for (const QJsonValue &element : document.array()) {
        if (!element.isObject())
            continue;
        const QJsonObject object = element.toObject();
        ProjectSummary summary;
        summary.name = object.value(QStringLiteral("name")).toString();
        // A cut name would no longer name the project it came from, in the view or in a URL.
        if (summary.name.isEmpty() || summary.name.size() > kMaxProjectNameChars)
            continue;
        // Only the description is cut, as it is display text. Here and for the name the limit
        // counts UTF-16 units, so a character outside the basic plane counts as two.
        summary.description = object.value(QStringLiteral("description")).toString().left(kMaxProjectDescriptionChars);
        const QJsonValue count = object.value(QStringLiteral("screenCount"));
        // toInt() falls back to 0 for a number that is not whole or does not fit an int, so 12
        // stays 12 while 2.5 and "12" both become 0.
        summary.screenCount = count.isDouble() ? count.toInt() : 0;
        const QJsonValue auth = object.value(QStringLiteral("requireAuth"));
        // Only a JSON true counts; the string "true" or the number 1 leaves the project marked as
        // needing no sign-in.
        summary.requireAuth = auth.isBool() && auth.toBool();
        projects.append(summary);
    }
    return projects;
}

namespace {

// Takes each brand value on its own, so a bad logo name does not cost the project its theme. A
// missing or non-object kit returns the defaults, as does a body that is not JSON.
ProjectBrand brandOfDocument(const QJsonDocument &document)
{
    ProjectBrand brand;
    if (!document.isObject())
        return brand;
    const QJsonValue kit = document.object().value(QStringLiteral("brandKit"));
    if (!kit.isObject())
        return brand;
    // Set as soon as the kit is an object, even an empty one, so a project with a kit but no
    // usable values can be told from one without a kit.
    brand.hasBrandKit = true;
    const QJsonObject object = kit.toObject();
    const QJsonValue theme = object.value(QStringLiteral("chromeTheme"));
    if (theme.isString()) {
        // Theme names are matched without regard to case or outer blanks: " Night " selects Night.
        // An unknown name leaves chromeTheme empty instead of choosing a theme.
        const QString name = theme.toString().trimmed().toLower();
        if (name == QLatin1String("night"))
            brand.chromeTheme = tessan::OstrelTheme::Night;
        else if (name == QLatin1String("daylight"))
            brand.chromeTheme = tessan::OstrelTheme::Daylight;
    }
    const QJsonValue logo = object.value(QStringLiteral("logo"));
    if (logo.isString()) {
        const QString name = logo.toString().trimmed();
        if (isAcceptableLogoName(name))
            brand.logo = name;
    }
    return brand;
}

// A missing section or key is normal and leaves the defaults with no problem. A value of the wrong
// type sets problem and keeps the offending content in bad, so that the caller can recognise it
// when the document is read again.
OculanProjectSettings settingsOfDocument(const QJsonDocument &document)
{
    OculanProjectSettings settings;
    QByteArray bad;
    if (!document.isObject()) {
        settings.problem = QStringLiteral("the project document is not a JSON object");
        // Text that did not parse yields a null document, which serializes to nothing, so
        // differently broken bodies share one digest. A top-level array keeps its content and is
        // told apart from another array.
        bad = document.toJson(QJsonDocument::Compact);
    } else {
        const QJsonObject root = document.object();
        if (root.contains(QStringLiteral("oculan"))) {
            const QJsonValue section = root.value(QStringLiteral("oculan"));
            if (section.isNull()) {
                settings.problem = QStringLiteral("\"oculan\" is null, not an object");
            } else if (!section.isObject()) {
                settings.problem = QStringLiteral("\"oculan\" is not an object");
                // QJsonDocument holds only an object or an array at its top, so a lone value such
                // as 5 is wrapped as [5] before it can be serialized.
                bad = QJsonDocument(QJsonArray{section}).toJson(QJsonDocument::Compact);
            } else {
                const QJsonObject object = section.toObject();
                if (object.contains(QStringLiteral("showExitArrow"))) {
                    const QJsonValue v = object.value(QStringLiteral("showExitArrow"));
                    if (v.isBool()) {
                        settings.showExitArrow = v.toBool();
                    } else {
                        settings.problem = QStringLiteral("\"oculan.showExitArrow\" is not true or false");
                        bad = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
                    }
                }
            }
        }
    }
    if (!settings.problem.isEmpty()) {
        // The message and the content are hashed together: "showExitArrow": 1 and "showExitArrow":
        // "no" share a message but get different digests. The digest also keeps a large bad value
        // from being held in memory.
        QCryptographicHash digest(QCryptographicHash::Sha256);
        digest.addData(settings.problem.toUtf8());
        digest.addData(bad);
        settings.problemContent = digest.result();
        // Whatever the problem was, the operator keeps the arrow; a setting hides it only with a
        // well-formed false.
        settings.showExitArrow = true;
    }
    return settings;
}

} // namespace

ProjectBrand parseProjectBrand(const QByteArray &body)
{
    return brandOfDocument(QJsonDocument::fromJson(body));
}

OculanProjectSettings parseOculanProjectSettings(const QByteArray &body)
{
    return settingsOfDocument(QJsonDocument::fromJson(body));
}

// Brand and settings come from the same bytes, and the body is parsed once for both. Parsing can
// take long on a big document, so handleDocument() runs this on documentReader().
ProjectDocumentLook parseProjectDocument(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    return {brandOfDocument(document), settingsOfDocument(document)};
}

GatewayProbeClient::GatewayProbeClient(QObject *parent)
    : QObject(parent)
    , m_manager(trustedManager(this))
{
}

// Each accepted probe ends in one result(). An unusable address is answered with Offline before
// this call returns, so a caller must be ready for the signal at once; a call during a running
// probe gives no signal of its own.
void GatewayProbeClient::probeReady(const QUrl &gateway)
{
    if (m_busy)
        return;
    if (!usableGateway(gateway)) {
        emit result(GatewayHealth::Offline);
        return;
    }
    m_busy = true;
    QNetworkRequest request(gatewayRequestUrl(gateway, QStringLiteral("/health/ready"), true));
    request.setTransferTimeout(3000);
    QNetworkReply *reply = m_manager->get(request);
    capReply(reply, kMaxProbeBytes);
    abortAfter(reply, m_deadlineMs);
    const QUrl pinUrl = gateway;
    // A TLS answer proves a live gateway only when the pin rule lets the request through;
    // any other certificate could be anyone's, so it counts as not reached. A pinned one the rule
    // refuses (expired, say) is neither: trusting it again would change nothing.
    connect(reply, &QNetworkReply::sslErrors, reply, [reply, pinUrl](const QList<QSslError> &errors) {
        // The handshake has not been accepted at this point, so the verdict is stored as
        // properties on the reply, which the finished handler reads and which vanish with it.
        const QSslCertificate presented = reply->sslConfiguration().peerCertificate();
        const QSslCertificate certificate = Trust::judgedCertificate(errors, presented);
        if (Trust::shouldIgnoreSslErrors(pinUrl, errors, presented))
            reply->setProperty("tlsHandshakeSeen", true);
        else if (!certificate.isNull() && !Trust::isPinned(pinUrl, certificate))
            reply->setProperty("untrustedCertificate", QVariant::fromValue(certificate));
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        // Cleared before the signals, so a slot connected to result() can start the next probe
        // directly.
        m_busy = false;
        // Without an HTTP answer the attribute is invalid and toInt() gives 0. The untrusted
        // certificate is reported only in that case, and before result(), so a listener knows the
        // cause when the health arrives.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QVariant untrusted = reply->property("untrustedCertificate");
        if (status == 0 && untrusted.isValid())
            emit untrustedCertificate(untrusted.value<QSslCertificate>());
        emit result(shell::gatewayHealthFromStatus(status, reply->property("tlsHandshakeSeen").toBool()));
    });
}

ProjectListClient::ProjectListClient(QObject *parent)
    : QObject(parent)
    , m_manager(trustedManager(this))
{
}

void ProjectListClient::fetch(const QUrl &gateway)
{
    // Raising the count makes a list still being parsed stale. Its handler then returns before
    // touching m_parsing, which is why the flag is lowered here.
    ++m_fetches;
    m_parsing = false;
    if (m_pending) {
        QNetworkReply *old = m_pending;
        m_pending = nullptr;
        // abort() emits finished at once, from inside this call. Disconnecting first keeps the
        // dropped reply from reaching handle(), and deleteLater() must then be called here, as
        // handle() no longer does it.
        old->disconnect(this);
        old->abort();
        old->deleteLater();
    }
    if (!usableGateway(gateway)) {
        emit failed(tr("Enter a gateway address first."));
        return;
    }
    QNetworkRequest request(gatewayRequestUrl(gateway, QStringLiteral("/api/projects"), true));
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(8000);
    m_requestUrl = request.url();
    QNetworkReply *reply = m_manager->get(request);
    m_pending = reply;
    capReply(reply, kMaxProjectListBytes);
    abortAfter(reply, m_deadlineMs);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { handle(reply); });
}

// Runs on the GUI thread for a reply that ended, well or not. A reply that is no longer m_pending
// is only released; a current one leads to failed() or to a parse that ends in one of the two
// signals.
void ProjectListClient::handle(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply != m_pending)
        return;
    m_pending = nullptr;
    // Copied now, since a later fetch() overwrites m_requestUrl while this list is still being
    // parsed.
    const QString host = m_requestUrl.host();
    // The order of the questions matters: a 503 is explained as a gateway starting up, and a reply
    // over the size cap is named as such before the general cancel case would call it a timeout.
    if (reply->error() != QNetworkReply::NoError) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 503)
            emit failed(tr("The gateway is still starting up. Try again in a moment."));
        else if (tessan::kestornet::replyTooLarge(reply))
            emit failed(tr("%1 sent a project list too large to show.").arg(host));
        else if (reply->error() == QNetworkReply::OperationCanceledError)
            emit failed(tr("Timed out reaching %1.").arg(host));
        else if (reply->error() == QNetworkReply::SslHandshakeFailedError)
            emit failed(tr("Could not establish a secure connection to %1. Use Verify to review the gateway's certificate.")
                            .arg(host));
        else
            emit failed(tr("Could not reach %1 — %2").arg(host, shownReplyText(reply->errorString())));
        return;
    }
    // Up to 16 MiB of JSON, a million entries or more: read on the pool, so the dialog stays live.
    using Parsed = std::optional<QList<ProjectSummary>>;
    using Reading = QFutureWatcher<Parsed>;
    m_parsing = true;
    auto *reading = new Reading(this);
    // Connected before setFuture(), so that even a parse that finishes at once is noticed. The
    // count is captured by value and compared with the current one when the result comes back.
    connect(reading, &Reading::finished, this, [this, reading, fetch = m_fetches, host] {
        reading->deleteLater();
        if (fetch != m_fetches)
            return;
        m_parsing = false;
        const Parsed projects = reading->result();
        if (!projects)
            emit failed(tr("%1 answered, but not like a Ostrel gateway.").arg(host));
        else
            emit succeeded(*projects);
    });
    // The capture reads the body here on the GUI thread, where the reply lives; the worker gets
    // only the bytes and touches neither the reply nor this client.
    reading->setFuture(QtConcurrent::run([body = reply->read(kMaxProjectListBytes)]() -> Parsed {
        try {
            return parseProjectList(body);
        } catch (...) {
            // Out of memory for the list: nothing of it is shown.
            return std::nullopt;
        }
    }));
}

ProjectBrandClient::ProjectBrandClient(QObject *parent)
    : QObject(parent)
    , m_manager(trustedManager(this))
{
}

QThreadPool *ProjectBrandClient::documentReader()
{
    // Never destroyed: a pool waits for its work without a bound when it goes.
    static QThreadPool *pool = [] {
        auto *one = new QThreadPool;
        // With a single thread the parses run in the order they were queued, so a document
        // overtaken by a new fetch() still has to finish before the new one is read.
        one->setMaxThreadCount(1);
        return one;
    }();
    return pool;
}

// Both slots are emptied before abort(), and the disconnect keeps the finished signal that abort()
// emits from reaching handleDocument() or handleLogo().
void ProjectBrandClient::dropPending()
{
    for (QPointer<QNetworkReply> *slot : {&m_document, &m_logo}) {
        if (QNetworkReply *old = *slot) {
            *slot = nullptr;
            old->disconnect(this);
            old->abort();
            old->deleteLater();
        }
    }
}

void ProjectBrandClient::fetch(const QUrl &gateway, const QString &project, bool fetchLogo)
{
    ++m_fetches;
    m_parsing = false;
    dropPending();
    if (!usableGateway(gateway) || project.isEmpty()) {
        emit failed();
        return;
    }
    // Kept for fetchLogo(), which runs only after the document is parsed and must ask the same
    // gateway and project for the picture.
    m_gateway = gateway;
    m_project = project;
    m_fetchLogo = fetchLogo;
    QNetworkRequest request(
        gatewayRequestUrl(gateway, QStringLiteral("/api/projects/") + encodeSegment(project), false));
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(8000);
    QNetworkReply *reply = m_manager->get(request);
    m_document = reply;
    capReply(reply, kMaxDocumentBytes);
    abortAfter(reply, m_deadlineMs);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { handleDocument(reply); });
}

void ProjectBrandClient::handleDocument(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply != m_document)
        return;
    m_document = nullptr;
    if (reply->error() != QNetworkReply::NoError) {
        emit failed();
        return;
    }
    // Up to 8 MiB, read again every minute: parsed once, off the GUI thread, so the HMI does not stall.
    using Parsed = std::optional<ProjectDocumentLook>;
    using Reading = QFutureWatcher<Parsed>;
    m_parsing = true;
    auto *reading = new Reading(this);
    connect(reading, &Reading::finished, this, [this, reading, fetch = m_fetches] {
        reading->deleteLater();
        if (fetch != m_fetches)
            return;
        m_parsing = false;
        const Parsed look = reading->result();
        if (!look) {
            emit failed();
            return;
        }
        const OculanProjectSettings &settings = look->settings;
        if (settings.problem.isEmpty()) {
            // A good document forgets the last warning, so the same bad content is logged again if
            // it returns later.
            m_warnedProblem.clear();
        } else if (settings.problemContent != m_warnedProblem) {
            m_warnedProblem = settings.problemContent;
            qWarning().noquote() << QStringLiteral(
                                        "[Oculan] Ignoring the project's exit arrow setting (%1); showing the exit arrow.")
                                        .arg(settings.problem);
        }
        // Brand and settings go out before the logo is asked for, so the picture arrives after the
        // brand that names it.
        emit brandResolved(look->brand);
        emit oculanSettingsResolved(settings);
        fetchLogo(look->brand.logo);
    });
    reading->setFuture(QtConcurrent::run(documentReader(), [body = reply->read(kMaxDocumentBytes)]() -> Parsed {
        try {
            return parseProjectDocument(body);
        } catch (...) {
            // Out of memory for the document: it counts as not read.
            return std::nullopt;
        }
    }));
}

// An optional last step: with no logo wanted, no name or an invalid URL it ends quietly, since the
// document itself has already been delivered.
void ProjectBrandClient::fetchLogo(const QString &logoName)
{
    if (!m_fetchLogo || logoName.isEmpty())
        return;
    const QUrl url = gatewayRequestUrl(m_gateway, QStringLiteral("/api/projects/") + encodeSegment(m_project) +
                                                      QStringLiteral("/assets/") + encodeSegment(logoName),
                                       false);
    if (!url.isValid())
        return;
    QNetworkRequest request(url);
    request.setTransferTimeout(8000);
    QNetworkReply *logo = m_manager->get(request);
    m_logo = logo;
    capReply(logo, kMaxLogoBytes);
    abortAfter(logo, m_deadlineMs);
    connect(logo, &QNetworkReply::finished, this, [this, logo] { handleLogo(logo); });
}

// A logo that fails or is too large is dropped without failed(), which speaks only for the
// document.
void ProjectBrandClient::handleLogo(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply != m_logo)
        return;
    m_logo = nullptr;
    if (reply->error() != QNetworkReply::NoError)
        return;
    // Reading one byte past the limit tells a full-size logo from a larger one: 1048576 bytes are
    // delivered, 1048577 are not.
    const QByteArray bytes = reply->read(kMaxLogoBytes + 1);
    if (!bytes.isEmpty() && bytes.size() <= kMaxLogoBytes)
        emit logoLoaded(bytes);
}

bool isHmiRefusal(int status)
{
    return status == 503;
}

// The match on the start of the type also accepts "text/plain; charset=utf-8". Any other type, or
// a blank text, falls back to the status, such as "HTTP 503".
QString hmiRefusalReason(int status, const QByteArray &body, const QString &contentType)
{
    // Only plain text is quoted: a page's markup says nothing an operator can read.
    if (contentType.startsWith(QLatin1String("text/plain"), Qt::CaseInsensitive)) {
        const QString text = oneLineText(QString::fromUtf8(body.left(HmiPageClient::kMaxReasonBytes)), 160);
        if (!text.trimmed().isEmpty())
            return text.trimmed();
    }
    return QStringLiteral("HTTP %1").arg(status);
}

HmiPageClient::HmiPageClient(QObject *parent)
    : QObject(parent)
    , m_manager(trustedManager(this))
{
}

// m_reply doubles as the busy mark: a call during a check, or with an invalid URL, returns without
// a result() signal.
void HmiPageClient::check(const QUrl &pageUrl)
{
    if (m_reply || !pageUrl.isValid())
        return;
    QNetworkRequest request(pageUrl);
    request.setTransferTimeout(5000);
    m_reply = m_manager->get(request);
    capReply(m_reply, kMaxReasonBytes);
    abortAfter(m_reply, m_deadlineMs);
    QNetworkReply *reply = m_reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        // Cleared before result() is emitted, so a slot may call check() again straight away.
        m_reply = nullptr;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString();
        // An answer ended by its deadline is closed: what it said is gone, only its status is left.
        const QByteArray body = reply->isOpen() ? reply->read(kMaxReasonBytes) : QByteArray();
        emit result(status, isHmiRefusal(status) ? hmiRefusalReason(status, body, type) : QString());
    });
}

} // namespace ostrel::oculan
