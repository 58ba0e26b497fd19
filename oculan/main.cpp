// The kiosk's entry point. Until its shell lands it shows the UI kit gallery.
#include "ostrel/gallery/KitGallery.h"
#include "ostrel/style/OstrelStyle.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Ostrel"));
    QApplication::setApplicationName(QStringLiteral("OstrelOculan"));
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption themeOption(QStringLiteral("theme"), QStringLiteral("daylight or night (default)."),
                                   QStringLiteral("theme"), QStringLiteral("night"));
    parser.addOption(themeOption);
    parser.process(app);
    // Operator stations choose their own theme; they do not follow the designer's.
    const bool daylight = parser.value(themeOption).compare(QLatin1String("daylight"), Qt::CaseInsensitive) == 0;
    ostrel::tessan::OstrelStyle::install(app, daylight ? ostrel::tessan::OstrelTheme::Daylight
                                                       : ostrel::tessan::OstrelTheme::Night);
    ostrel::tessan::KitGallery gallery(QStringLiteral("Ostrel Oculan — UI kit"));
    gallery.show();
    return app.exec();
}
