#pragma once
// The kiosk's three gateway clients: readiness probe, project list, project document.
#include "ostrel/shell/GatewayCard.h"
#include "ostrel/theme/OstrelTheme.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;
class QThreadPool;

namespace ostrel::oculan {

struct ProjectSummary {
    QString name;
    QString description;
    int screenCount = 0;
    bool requireAuth = false;
};

struct ProjectBrand {
    bool hasBrandKit = false;
    std::optional<tessan::OstrelTheme> chromeTheme;
    QString logo;
};

struct OculanProjectSettings {
    bool showExitArrow = true;
    QString problem;
    // A digest of the bad content the problem names: the same content read again is told apart
    // from a new one.
    QByteArray problemContent;
};

inline constexpr qint64 kMaxLogoBytes = 1048576;
inline constexpr qint64 kMaxDocumentBytes = 8388608;
inline constexpr qint64 kMaxProjectListBytes = 16777216;
// A project's description is shown on one line of the list: a longer one is cut, as laying
// out megabytes of it on every repaint would hold the GUI thread.
inline constexpr int kMaxProjectDescriptionChars = 1024;
// The gateway allows 64 characters; a longer name in the list is not a project this kiosk can
// show, and is left out rather than cut.
inline constexpr int kMaxProjectNameChars = 256;
// The probe reads only the status; its body is bounded and so is the whole exchange.
inline constexpr qint64 kMaxProbeBytes = 65536;
inline constexpr int kProbeDeadlineMs = 6000;
// Whole-exchange limits of the other requests, beyond their transfer timeouts.
inline constexpr int kHmiCheckDeadlineMs = 10000;
inline constexpr int kBrandDeadlineMs = 30000;
inline constexpr int kProjectListDeadlineMs = 30000;

bool isAcceptableLogoName(const QString &name);
ProjectBrand parseProjectBrand(const QByteArray &body);
OculanProjectSettings parseOculanProjectSettings(const QByteArray &body);
struct ProjectDocumentLook {
    ProjectBrand brand;
    OculanProjectSettings settings;
};
// Both of the above from one parse of the document.
ProjectDocumentLook parseProjectDocument(const QByteArray &body);
// The gateway's answer to /api/projects; nothing when it is not a JSON array.
std::optional<QList<ProjectSummary>> parseProjectList(const QByteArray &body);
// The gateway URL with its path replaced; the name percent-encoded as one segment.
QUrl gatewayRequestUrl(const QUrl &gateway, const QString &path, bool keepQuery);

class GatewayProbeClient : public QObject
{
    Q_OBJECT
public:
    explicit GatewayProbeClient(QObject *parent = nullptr);
    void probeReady(const QUrl &gateway);
    bool isBusy() const { return m_busy; }
    // The whole-exchange limit of the probes sent from now on.
    void setDeadline(int ms) { m_deadlineMs = ms; }

signals:
    void result(ostrel::shell::GatewayHealth health);
    // The gateway answered TLS with a certificate that is not pinned for it.
    void untrustedCertificate(const QSslCertificate &certificate);

private:
    QNetworkAccessManager *m_manager;
    bool m_busy = false;
    int m_deadlineMs = kProbeDeadlineMs;
};

class ProjectListClient : public QObject
{
    Q_OBJECT
public:
    explicit ProjectListClient(QObject *parent = nullptr);
    void fetch(const QUrl &gateway);
    // Until the answer, read off the GUI thread, has been said.
    bool isPending() const { return m_pending != nullptr || m_parsing; }
    // The whole-exchange limit of the lists asked for from now on.
    void setDeadline(int ms) { m_deadlineMs = ms; }

signals:
    void succeeded(const QList<ostrel::oculan::ProjectSummary> &projects);
    void failed(const QString &message);

private:
    void handle(QNetworkReply *reply);
    QNetworkAccessManager *m_manager;
    QPointer<QNetworkReply> m_pending;
    // Counts the fetches: a list still being read when another was asked for is dropped.
    quint64 m_fetches = 0;
    bool m_parsing = false;
    QUrl m_requestUrl;
    int m_deadlineMs = kProjectListDeadlineMs;
};

class ProjectBrandClient : public QObject
{
    Q_OBJECT
public:
    explicit ProjectBrandClient(QObject *parent = nullptr);
    void fetch(const QUrl &gateway, const QString &project, bool fetchLogo);
    // Until the document, read off the GUI thread, and the logo asked for have been said.
    bool isPending() const { return m_document || m_logo || m_parsing; }
    // The whole-exchange limit of each document and logo read sent from now on.
    void setDeadline(int ms) { m_deadlineMs = ms; }
    // Where documents are parsed, one at a time, apart from the pool that decodes pictures.
    static QThreadPool *documentReader();

signals:
    void brandResolved(const ostrel::oculan::ProjectBrand &brand);
    void oculanSettingsResolved(const ostrel::oculan::OculanProjectSettings &settings);
    void logoLoaded(const QByteArray &bytes);
    void failed();

private:
    void handleDocument(QNetworkReply *reply);
    void fetchLogo(const QString &logoName);
    void handleLogo(QNetworkReply *reply);
    void dropPending();
    QNetworkAccessManager *m_manager;
    QPointer<QNetworkReply> m_document;
    QPointer<QNetworkReply> m_logo;
    QUrl m_gateway;
    QString m_project;
    bool m_fetchLogo = false;
    // Counts the fetches: a document still being read when another was asked for is dropped.
    quint64 m_fetches = 0;
    bool m_parsing = false;
    int m_deadlineMs = kBrandDeadlineMs;
    // The bad kiosk settings last warned about: the document is read again every minute, and the
    // same bad content is told once.
    QByteArray m_warnedProblem;
};

// Asks for a view's HMI page the way the kiosk window loads it, to learn why a
// gateway that is online refuses it (503 with a reason when no HMI is installed).
class HmiPageClient : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxReasonBytes = 4096;
    explicit HmiPageClient(QObject *parent = nullptr);
    void check(const QUrl &pageUrl);
    bool isBusy() const { return m_reply != nullptr; }
    // The whole-exchange limit of the checks sent from now on.
    void setDeadline(int ms) { m_deadlineMs = ms; }

signals:
    // status 0: no HTTP answer. reason: the gateway's own words for a refusal, one short line.
    void result(int status, const QString &reason);

private:
    QNetworkAccessManager *m_manager;
    QPointer<QNetworkReply> m_reply;
    int m_deadlineMs = kHmiCheckDeadlineMs;
};

// The gateway answered the HMI page, but cannot serve it (it has no HMI installed).
bool isHmiRefusal(int status);
// One short line of what a refusing gateway said, or "HTTP %1" when it said nothing readable.
QString hmiRefusalReason(int status, const QByteArray &body, const QString &contentType);

} // namespace ostrel::oculan

Q_DECLARE_METATYPE(ostrel::oculan::ProjectSummary)
Q_DECLARE_METATYPE(ostrel::oculan::ProjectBrand)
Q_DECLARE_METATYPE(ostrel::oculan::OculanProjectSettings)
