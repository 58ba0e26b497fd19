// The designer's entry point: diagnostics before anything else, then the
// application object, then the start-up sequence.
#include "app/DiagnosticLog.h"
#include "app/StartUp.h"

#include <QApplication>

int main(int argc, char **argv)
{
    qRegisterMetaType<ostrel::tessan::DiagnosticLog::Entry>();
    ostrel::tessan::DiagnosticLog::instance();
    ostrel::tessan::installDiagnosticMessageHandler();
    QApplication app(argc, argv);
    return ostrel::tessan::runApplication(app);
}
