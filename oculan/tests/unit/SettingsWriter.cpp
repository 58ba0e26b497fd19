/*
 * Acts as one of two processes that write the same settings store at the same moment. Each puts a
 * mark file in a shared folder, waits up to a minute for its partner's mark, then stores its keys
 * through the designer's or the kiosk's own code. The two key helpers let a reader work out which
 * keys a writer made. The exit code is 0 when the loop has run, 2 when the setup failed and 3 when
 * the partner never appeared.
 */
#include "SettingsWriter.h"

#include "AppearanceSettings.h"
#include "ostrel/shell/SettingsGuard.h"
#include "ostrel/theme/OstrelTheme.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QThread>

#include <cstdio>
#include <memory>

namespace settingswriter {

QString designerKey(const QString &writer, int i)
{
    return QStringLiteral("writers/%1-%2").arg(writer).arg(i);
}

QUrl kioskGateway(const QString &writer, int i)
{
    return QUrl(QStringLiteral("https://%1-%2.example").arg(writer).arg(i));
}

int run(const QStringList &arguments)
{
    if (arguments.size() != 6) {
        std::fprintf(stderr, "settings writer: six arguments expected\n");
        return 2;
    }
    const bool designers = arguments.at(0) == QLatin1String("designer");
    const QString left = arguments.at(1);
    const QString name = arguments.at(2);
    const QString partner = arguments.at(3);
    const int count = arguments.at(4).toInt();
    const QDir ready(arguments.at(5));
    const QString own = QCoreApplication::organizationName() + QLatin1Char('/') + QCoreApplication::applicationName() +
                        QStringLiteral(".conf");
    if (left != QLatin1String("-") &&
        !ostrel::shell::readUserFolderWithout({left}, {own, ostrel::shell::kKitSettingsFile}, QStringLiteral("[Writer]"))) {
        std::fprintf(stderr, "settings writer: the linked folder could not be made\n");
        return 2;
    }
    // The mark comes after the folder setup, so a partner never starts against a writer that is
    // still preparing.
    QFile mark(ready.filePath(name));
    if (!mark.open(QIODevice::WriteOnly))
        return 2;
    mark.close();
    // The two begin together, so their writes overlap.
    const QDeadlineTimer deadline(60000);
    while (!QFile::exists(ready.filePath(partner))) {
        if (deadline.hasExpired()) {
            std::fprintf(stderr, "settings writer: the partner was never ready\n");
            return 3;
        }
        QThread::msleep(2);
    }
    for (int i = 0; i < count; ++i) {
        if (designers) {
            // As a pin is stored: a store of its own, written when it is deleted, or every other
            // key when the event loop comes round before that.
            const std::unique_ptr<QSettings> store(ostrel::tessan::settingsStore());
            // Odd keys are written while the store is alive, from the event loop; even ones wait
            // for the pointer to delete the store at the end of the pass.
            store->setValue(designerKey(name, i), i);
            if (i % 2)
                QCoreApplication::processEvents();
        } else {
            ostrel::oculan::storeExitArrowPreference(*ostrel::oculan::kioskSettings(), kioskGateway(name, i),
                                                     QStringLiteral("P"), true);
        }
    }
    return 0;
}

} // namespace settingswriter
