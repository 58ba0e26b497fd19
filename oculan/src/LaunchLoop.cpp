#include "LaunchLoop.h"

#include "BridgeChecks.h"
#include "HubDialog.h"
#include "KioskShell.h"
#include "KioskWindow.h"
#include "ostrel/net/GatewayAddress.h"
#include "ostrel/shell/EndSignals.h"
#include "ostrel/shell/SettingsGuard.h"
#include "ostrel/trust/PinStore.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QEventLoop>
#include <QScopeGuard>
#include <QTimer>

#include <cstdlib>
#include <memory>

namespace ostrel::oculan {

namespace {

constexpr int kSavesAtEndMs = 15000;

// Notes Qt's Quit reaching the application: the session's end, or the program told to end.
class QuitWatch : public QObject
{
public:
    QuitWatch() { QCoreApplication::instance()->installEventFilter(this); }
    bool seen() const { return m_seen; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Quit && watched == QCoreApplication::instance())
            m_seen = true;
        return false;
    }

private:
    bool m_seen = false;
};

} // namespace

void keepTheEndOnAbruptExit()
{
    shell::keepTheEndOnAbruptExit(QStringLiteral("[Oculan]"), [] {
        // One deadline for both: the end is bounded as a whole.
        const QDeadlineTimer end(kSavesAtEndMs);
        OculanViewStore::finishSaves(int(end.remainingTime()));
        // A certificate trusted just before, still being written.
        tessan::KestorTlsTrust::finishPinWrites(int(end.remainingTime()));
    });
}

AfterShell decideAfterShell(bool exitMark, bool hubReturnMark, OculanViewMode chosenMode, bool programEnding)
{
    if (exitMark || programEnding)
        return AfterShell::Exit;
    if (hubReturnMark || chosenMode == OculanViewMode::Windowed)
        return AfterShell::ShowHub;
    return AfterShell::Exit;
}

int runUnattended(const OculanView &view)
{
    const QUrl url = tessan::normaliseGatewayUrl(view.url);
    if (!url.isValid()) {
        // Whatever the environment holds goes into the log on one short line.
        qCritical().noquote() << "[Oculan] OSTREL_OCULAN_URL is not a usable address:"
                              << oneLineText(addressWithoutUserInfo(view.url.trimmed()), 240);
        return 2;
    }
    qInfo().noquote() << "[Oculan] Unattended launch from environment.";
    auto shell = std::make_unique<KioskShell>(view, false, nullptr);
    KioskShell *s = shell.get();
    QObject::connect(s, &KioskShell::exitRequested, s, [s] { s->close(); });
    QObject::connect(s, &KioskShell::closed, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    showKioskShell(s);
    const int code = QApplication::exec();
    // However the loop ended, the shell and its page go before the engine shuts down with the
    // application: a page still alive then, or still loading, crashes the program's end.
    shell.reset();
    releaseClosedPages();
    // The look the project asked for, still being written for the next start.
    OculanViewStore::finishSaves(kSavesAtEndMs);
    return code;
}

int runHubLaunchLoop()
{
    // Changes to the views made just before the Hub closed are still being written: the program
    // ends once they are, or once a stuck disk has had long enough.
    const auto finish = qScopeGuard([] {
        releaseClosedPages();
        OculanViewStore::finishSaves(kSavesAtEndMs);
    });
    // The Quit closes the shell; a Hub made after it would only close again at once.
    const QuitWatch quit;
    bool first = true;
    for (;;) {
        auto hub = std::make_unique<OculanHubDialog>(nullptr);
        if (first) {
            OculanHubDialog *h = hub.get();
            QTimer::singleShot(0, h, [h] { h->armAutoLaunch(); });
        }
        first = false;
        if (hub->exec() != QDialog::Accepted)
            return 0;
        const OculanView chosen = hub->chosenView();
        auto shell = std::make_unique<KioskShell>(chosen, true, nullptr);
        bool hubReturn = false;
        bool exitMark = false;
        QEventLoop loop;
        KioskShell *s = shell.get();
        QObject::connect(s, &KioskShell::hubReturnRequested, s, [&hubReturn, s] {
            hubReturn = true;
            s->close();
        });
        QObject::connect(s, &KioskShell::closed, &loop, &QEventLoop::quit);
        QObject::connect(s, &KioskShell::exitRequested, s, [&exitMark, s] {
            exitMark = true;
            s->close();
        });
        showKioskShell(s);
        loop.exec();
        shell.reset();
        switch (decideAfterShell(exitMark, hubReturn, chosen.mode, quit.seen())) {
        case AfterShell::Exit:
            if (exitMark)
                qInfo().noquote() << "[Oculan] Exiting at a screen's request.";
            return 0;
        case AfterShell::ShowHub:
            break;
        }
    }
}

} // namespace ostrel::oculan
