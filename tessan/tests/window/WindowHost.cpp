// The designer's main window alone, for tests and the start-up benchmark that need it
// in a process of its own: no start screen, the gateway and token come from
// OSTREL_KESTOR_BASE_URL and OSTREL_KESTOR_TOKEN, the project from the first argument.
// OSTREL_TEST_RECOVERY_MS shortens the crash-recovery timers.
#include "app/TessanMainWindow.h"

#include "ostrel/style/OstrelStyle.h"

#include <QApplication>
#include <QObject>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Ostrel"));
    QApplication::setApplicationName(QStringLiteral("Ostrel Tessan"));
    ostrel::tessan::OstrelStyle::apply(app);
    const QString project = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("Plant");
    ostrel::tessan::TessanMainWindow window(QString(), ostrel::tessan::KestorConnection{}, project, QString());
    bool ok = false;
    const int recoveryMs = qEnvironmentVariableIntValue("OSTREL_TEST_RECOVERY_MS", &ok);
    if (ok && recoveryMs > 0)
        window.setRecoveryDelays(recoveryMs, recoveryMs);
    // As the designer does behind its splash: the window shows once its project has loaded.
    QObject::connect(&window, &ostrel::tessan::TessanMainWindow::loadingComplete, &window, [&window] { window.show(); });
    return QApplication::exec();
}
