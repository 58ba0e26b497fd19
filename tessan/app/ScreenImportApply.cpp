#include "app/ScreenImportApply.h"

#include "bridge/ScreenBuilders.h"
#include "model/EmbedLoops.h"

#include <QCoreApplication>

namespace ostrel::tessan {

namespace {

qsizetype indexOfScreen(const QJsonArray &screens, const QString &name)
{
    for (qsizetype i = 0; i < screens.size(); ++i)
        if (screens.at(i).toObject().value(QStringLiteral("name")).toString() == name)
            return i;
    return -1;
}

QJsonObject withoutStamp(QJsonObject screen)
{
    screen.remove(QStringLiteral("lastModifiedAt"));
    return screen;
}

} // namespace

QJsonArray applyScreenImport(QJsonArray screens, const QList<PlannedScreen> &plan, const QString &stamp,
                             ScreenImportCounts &counts)
{
    for (const PlannedScreen &planned : plan) {
        const QString wanted = planned.screen.value(QStringLiteral("name")).toString().trimmed();
        switch (planned.action) {
        case ScreenImportAction::Add: {
            // Under a name the gateway can store beside the others, without the page route old exports carried.
            const QString name = uniqueStoredScreenName(screens, wanted);
            if (name.isEmpty())
                break;
            QJsonObject screen = normalizeScreen(planned.screen);
            screen.insert(QStringLiteral("name"), name);
            screen.remove(QStringLiteral("route"));
            screen.insert(QStringLiteral("lastModifiedAt"), stamp);
            screens.append(screen);
            (name == wanted ? counts.added : counts.renamed) += 1;
            counts.lastImported = name;
            counts.written << name;
            break;
        }
        case ScreenImportAction::Overwrite: {
            if (wanted.isEmpty())
                break;
            QJsonObject screen = planned.screen;
            screen.insert(QStringLiteral("name"), wanted);
            screen = normalizeScreen(screen);
            const qsizetype index = indexOfScreen(screens, wanted);
            if (index < 0 || withoutStamp(screens.at(index).toObject()) != withoutStamp(screen)) {
                screen.insert(QStringLiteral("lastModifiedAt"), stamp);
                if (index >= 0)
                    screens.replace(index, screen);
                else
                    screens.append(screen);
            }
            ++counts.overwritten;
            counts.lastImported = wanted;
            if (!counts.written.contains(wanted))
                counts.written << wanted;
            break;
        }
        case ScreenImportAction::Skip:
            ++counts.skipped;
            break;
        }
    }
    return screens;
}

QStringList screenImportEmbedLoop(const QVariantMap &model, const QJsonArray &screens, const QStringList &written)
{
    if (written.isEmpty())
        return {};
    const QSet<QString> before = viewsOnLoops(model);
    QStringList fresh;
    for (const QString &name : written)
        if (!before.contains(name))
            fresh << name;
    if (fresh.isEmpty())
        return {};
    QVariantMap after = model;
    after.insert(QStringLiteral("screens"), screens.toVariantList());
    return embedLoopThrough(after, fresh);
}

QString screenImportLoopMessage(const QStringList &loop)
{
    if (loop.isEmpty())
        return {};
    return QCoreApplication::translate("TessanMainWindow", "Refusing to import — %1\n\nNothing was imported.")
        .arg(embedLoopMessage(loop));
}

} // namespace ostrel::tessan
