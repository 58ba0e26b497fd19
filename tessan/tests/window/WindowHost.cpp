// The designer's main window alone, for tests and the start-up benchmark that need it
// in a process of its own: no start screen, the gateway and token come from
// OSTREL_KESTOR_BASE_URL and OSTREL_KESTOR_TOKEN, the project from the first argument.
// OSTREL_TEST_RECOVERY_MS sets the crash-recovery timers. SIGTERM ends it as it ends the designer.
// OSTREL_TEST_TICK_NOTIFICATIONS ticks the notification switch once the gateway's section is in.
// The display going away ends it as it ends the designer; OSTREL_TEST_HOLD_RECOVERY_WRITE holds the
// recovery snapshot writes until then, so that the end finds one on its way.
#include "app/StartUp.h"
#include "app/TessanMainWindow.h"
#include "model/OffThread.h"
#include "notifications/NotificationEditorWidget.h"

#include "ostrel/shell/EndSignals.h"
#include "ostrel/style/OstrelStyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QObject>
#include <QSemaphore>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Prints "[WindowHost] First frame" once the window's first paint has been flushed.
class FirstFrameReporter : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_reported && event->type() == QEvent::Paint) {
            m_reported = true;
            QTimer::singleShot(0, this, [] {
                std::fprintf(stderr, "[WindowHost] First frame\n");
                std::fflush(stderr);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_reported = false;
};

// Never destroyed: the exit handler that opens it runs after the statics may have gone.
QSemaphore *const heldWrites = new QSemaphore;

void letHeldWritesGo()
{
    heldWrites->release(1000);
}

// Held writes are asked for only where the display going ends the host, which Qt does with 1.
void endRightAfterTheDesigner()
{
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Ostrel"));
    QApplication::setApplicationName(QStringLiteral("Ostrel Tessan"));
    ostrel::shell::endOnTerminationSignals(QStringLiteral("[WindowHost]"));
    if (qEnvironmentVariableIsSet("OSTREL_TEST_HOLD_RECOVERY_WRITE")) {
        // Registered before the designer's, so it runs after it: only the designer's handler
        // stands between the display going and the process going, as when the system ends it.
        std::atexit(endRightAfterTheDesigner);
        ostrel::tessan::keepTheDesignerEndOnAbruptExit();
        ostrel::tessan::setOffThreadFaultForTests([](const char *what) {
            if (std::strcmp(what, "writing the recovery snapshot") != 0)
                return;
            std::fprintf(stderr, "[WindowHost] Recovery snapshot write held\n");
            std::fflush(stderr);
            heldWrites->acquire();
        });
        // Registered after the designer's, so it runs before it: the write goes on as the end begins.
        std::atexit(letHeldWritesGo);
    } else {
        ostrel::tessan::keepTheDesignerEndOnAbruptExit();
    }
    ostrel::tessan::OstrelStyle::apply(app);
    const QString project = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("Plant");
    ostrel::tessan::TessanMainWindow window(QString(), ostrel::tessan::KestorConnection{}, project, QString());
    bool ok = false;
    const int recoveryMs = qEnvironmentVariableIntValue("OSTREL_TEST_RECOVERY_MS", &ok);
    if (ok && recoveryMs > 0)
        window.setRecoveryDelays(recoveryMs, recoveryMs);
    if (qEnvironmentVariableIsSet("OSTREL_TEST_TICK_NOTIFICATIONS")) {
        auto *notifications = window.findChild<ostrel::tessan::NotificationEditorWidget *>();
        QObject::connect(
            notifications, &ostrel::tessan::NotificationEditorWidget::sectionLoaded, notifications,
            [notifications] {
                // After the load has settled, as the user's click would come.
                QTimer::singleShot(0, notifications, [notifications] {
                    auto *box = notifications->findChild<QCheckBox *>(QStringLiteral("notifyEditor_enabled"));
                    box->click();
                    std::fprintf(stderr, "[WindowHost] Notifications switched %s\n", box->isChecked() ? "on" : "off");
                    std::fflush(stderr);
                });
            },
            Qt::SingleShotConnection);
    }
    // As the designer does behind its splash: the window shows once its canvas is ready (or,
    // with a silent page, once loading is complete); its first painted frame is reported.
    FirstFrameReporter reporter;
    window.installEventFilter(&reporter);
    const auto show = [&window] {
        if (!window.isVisible())
            window.show();
    };
    QObject::connect(&window, &ostrel::tessan::TessanMainWindow::designerReady, &window, show);
    QObject::connect(&window, &ostrel::tessan::TessanMainWindow::loadingComplete, &window, show);
    return QApplication::exec();
}
