// The designer's entry point. Until its shell lands it shows the UI kit gallery.
#include "ostrel/gallery/KitGallery.h"
#include "ostrel/style/OstrelStyle.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Ostrel"));
    QApplication::setApplicationName(QStringLiteral("OstrelTessan"));
    ostrel::tessan::OstrelStyle::apply(app);
    ostrel::tessan::KitGallery gallery(QStringLiteral("Ostrel Tessan — UI kit"));
    gallery.show();
    return app.exec();
}
