/*
 * Builds the web page behind the canvas and steers what it may load. setCanvasOrigin stores an
 * origin in the page, acceptNavigationRequest judges requests against it, and canvasOrigin reads
 * it back. Certificate errors and console lines are handled by the same class, which is local to
 * these functions, so callers hold a plain QWebEnginePage.
 */
#include "ui/canvas/CanvasPage.h"

#include "ui/canvas/CanvasNavigation.h"

#include "ostrel/trust/KestorTlsTrust.h"

#include <QDebug>
#include <QSslCertificate>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace ostrel::tessan {

namespace {

class LoggingWebEnginePage : public QWebEnginePage
{
public:
    explicit LoggingWebEnginePage(QWebEngineView *view)
        : QWebEnginePage(view)
    {
        // Until setCanvasOrigin is called, only about:blank and, in the main frame, data or
        // scheme-less targets pass.
        origin = navigationOriginFor(QUrl());
        // The error is taken by value because accepting and rejecting are not const; copies share
        // one decision, so the engine still sees it.
        connect(this, &QWebEnginePage::certificateError, this,
                [](QWebEngineCertificateError error) { decideCertificate(error); });
    }

    NavigationOrigin origin;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        if (acceptsNavigation(url, isMainFrame, origin))
            return true;
        qWarning().noquote() << QStringLiteral("[Tessan] Blocked navigation to untrusted URL:")
                             << logSafeText(url.toString());
        return false;
    }

    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line,
                                  const QString &source) override
    {
        const QString text = QStringLiteral("[DesignerJS] %1 : %2 %3")
                                 .arg(logSafeText(source, 256))
                                 .arg(line)
                                 .arg(logSafeText(message, 2000));
        switch (level) {
        case WarningMessageLevel:
            qWarning().noquote() << text;
            break;
        case ErrorMessageLevel:
            qCritical().noquote() << text;
            break;
        default:
            qInfo().noquote() << text;
            break;
        }
    }

private:
    static void decideCertificate(QWebEngineCertificateError &error)
    {
        const QList<QSslCertificate> chain = error.certificateChain();
        // The chain starts with the server's own certificate; an empty chain leaves a null one for
        // the pin check.
        const QSslCertificate leaf = chain.isEmpty() ? QSslCertificate() : chain.first();
        // Both conditions must hold: a pin does not carry an error that the engine marks as not
        // overridable.
        if (error.isOverridable() && KestorTlsTrust::isPinned(error.url(), leaf)) {
            error.acceptCertificate();
            return;
        }
        qWarning().noquote() << QStringLiteral("[Tessan] Rejecting TLS certificate for") << logSafeText(error.url().toString())
                             << QStringLiteral("—") << logSafeText(error.description())
                             << (error.isOverridable() ? QStringLiteral("(not pinned — trust it via the Kestor Hub)")
                                                       : QStringLiteral("(not overridable)"));
        error.rejectCertificate();
    }
};

} // namespace

QWebEnginePage *createCanvasPage(QWebEngineView *view)
{
    return new LoggingWebEnginePage(view);
}

void setCanvasOrigin(QWebEnginePage *page, const QUrl &url)
{
    // The class has no Q_OBJECT, so qobject_cast could not tell it apart. For another kind of
    // page, or null, the cast gives null and nothing is stored.
    if (auto *canvas = dynamic_cast<LoggingWebEnginePage *>(page))
        canvas->origin = navigationOriginFor(url);
}

NavigationOrigin canvasOrigin(const QWebEnginePage *page)
{
    if (const auto *canvas = dynamic_cast<const LoggingWebEnginePage *>(page))
        return canvas->origin;
    // A default origin has an empty URL and dataAllowed set.
    return {};
}

} // namespace ostrel::tessan
