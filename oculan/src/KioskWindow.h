#pragma once
// The web view that shows a view's HMI, pinned to the gateway's origin and certificate.
#include "BridgeDecisions.h"
#include "LogBudget.h"
#include "OculanBridge.h"
#include "OculanView.h"

#include <QList>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEnginePermission>
#include <QWebEngineView>

#include <functional>
#include <memory>

class QDialog;
class QFileDialog;
class QPrinter;
class QWebChannel;
class QWebEngineCertificateError;
class QWebEngineDownloadRequest;
class QWebEngineProfile;

namespace ostrel::oculan {

class KioskDownload;

class KioskPage : public QWebEnginePage
{
    Q_OBJECT
public:
    // A page can write to its console without end: the log takes this many of its lines a minute.
    static constexpr int kConsoleLinesPerMinute = 100;
    using Clock = std::function<qint64()>;

    KioskPage(QWebEngineProfile *profile, const QUrl &gatewayUrl, QObject *parent);
    ~KioskPage() override;
    QUrl gatewayUrl;
    // Monotonic milliseconds; a test drives the console's minutes with its own.
    void setClock(Clock clock) { m_clock = std::move(clock); }
    // Lines of this minute not logged so far.
    int consoleLinesLeftOut() const { return m_console.leftOut(); }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int lineNumber,
                                  const QString &sourceId) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList &oldFiles,
                            const QStringList &acceptedMimeTypes) override;

private:
    Clock m_clock;
    LogBudget m_console;
};

// Whether a navigation may leave the page where it is: only the gateway's origin (and about:).
bool isNavigationAllowed(const QUrl &url, const QUrl &gatewayUrl);
// The accept rule of a certificate error: only the certificate pinned for the gateway.
bool acceptsCertificate(const QUrl &gatewayUrl, const QList<QSslCertificate> &chain);
// The same for one error the page met, logging a refusal.
bool acceptsCertificateError(const QUrl &gatewayUrl, const QList<QSslCertificate> &chain, const QString &description,
                             const QUrl &failingUrl);
QString fileDialogFilter(const QString &fileName);
QString kioskWindowTitle(const QString &viewName);
// Each saved view keeps its own browser storage, so one view never sees another's.
QString profileStorageName(const OculanView &view);
// Runs the event loop until the pages of closed windows that were still loading are gone (or a
// deadline passes); the program calls it before it ends.
void releaseClosedPages(int timeoutMs = 10000);

class KioskWindow;
// Deletes a window its owner is done with; one whose page still loads is kept hidden, on its
// own, until the load ends or the deadline passes, and goes then with its page and profile.
void closeKioskWindow(KioskWindow *window);

class KioskWindow : public QWebEngineView, public OculanBridgeHost
{
    Q_OBJECT
public:
    KioskWindow(const OculanView &view, bool hubAvailable, QWidget *parent, bool deferLoad);
    ~KioskWindow() override;

    void loadView();
    void reloadView();
    OculanBridge *bridge() const { return m_bridge; }
    bool hasPageBridge() const { return m_channel != nullptr; }
    QUrl gatewayUrl() const { return m_gatewayUrl; }
    KioskPage *kioskPage() const { return m_page; }
    QWebEngineProfile *profile() const { return m_profile; }
    // The download whose question is up, if any.
    KioskDownload *askedDownload() const;
    const OculanView &view() const { return m_view; }
    bool isLoading() const { return m_loading; }

    QUrl pageUrl() const override;
    void printScreen(const QString &requestId) override;
    void printScreenToPdf(const QString &requestId, const QString &suggestedFileName) override;
    void setFullScreenMode(int mode) override;
    void requestExit() override;
    bool openExternalUrl(const QUrl &url) override;
    void saveFileAs(const QString &requestId, const QString &suggestedFileName, const QByteArray &content) override;

    void revokeMediaGrants(const OculanBridgeSettings &switches);
    int mediaGrantCount() const { return int(m_mediaGrants.size() + m_earlierGrants.size()); }

signals:
    void hubReturnRequested();
    void exitRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    friend void closeKioskWindow(KioskWindow *window);
    void installBridge();
    void installEngineRequestHandlers();
    void onCertificateError(const QWebEngineCertificateError &error);
    void onUrlChanged(const QUrl &url);
    void onDownloadRequested(QWebEngineDownloadRequest *download);
    void onPermissionRequested(QWebEnginePermission permission);
    void onPrintFinished(bool ok);
    QFileDialog *saveDialog(const QString &title, const QString &path, const QString &filter);
    // sayWhy: a failure names the file's error (a saved file) or only the file (a PDF).
    void writeChosenFile(const QString &requestId, const QString &path, const QByteArray &content, bool sayWhy);
    void makeScreenPdf(const QString &requestId, const QString &path);

    OculanView m_view;
    QUrl m_gatewayUrl;
    bool m_hubAvailable;
    bool m_loaded = false;
    // A load was asked for or began, and has not finished.
    bool m_loading = false;
    // Closed while loading and kept apart until the load ends: it goes with its page.
    bool m_closedWhileLoading = false;
    // The download whose question is up, if any.
    QPointer<KioskDownload> m_askedDownload;
    QString m_relayScript;
    QWebEngineProfile *m_profile = nullptr;
    KioskPage *m_page = nullptr;
    QWebChannel *m_channel = nullptr;
    OculanBridge *m_bridge = nullptr;
    bool m_bridgeRegistered = false;
    // Shared with the print dialog, which reads and writes it until its very end.
    std::shared_ptr<QPrinter> m_pendingPrinter;
    // The print or file dialog open over the window for the page, if any.
    QPointer<QDialog> m_hostDialog;
    QString m_pendingPrintRequest;
    QList<std::pair<PermissionKind, QWebEnginePermission>> m_mediaGrants;
    // Those of the document shown when the load under way began: it runs on, with them, until
    // something takes its place, and a load that stops before that leaves them its own.
    QList<std::pair<PermissionKind, QWebEnginePermission>> m_earlierGrants;
};

} // namespace ostrel::oculan
