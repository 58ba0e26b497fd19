#include "app/ScreenImportApply.h"

#include "bridge/ProjectDocument.h"
#include "bridge/ReferenceRewriting.h"
#include "bridge/ScreenBuilders.h"
#include "model/EmbedLoops.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>

#include <utility>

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
                             ScreenImportCounts &counts, const QSet<QString> &inherited)
{
    // The file's own views that came in under another name, and how often the file names each.
    QList<std::pair<QString, QString>> renamedTo;
    QHash<QString, int> wantedTimes;
    // Under a name the gateway can store beside the others, without the page route old exports carried.
    const auto add = [&](const QJsonObject &from, const QString &wanted) {
        const QString name = uniqueScreenName(screens, wanted, inherited);
        if (name.isEmpty())
            return;
        QJsonObject screen = normalizeScreen(from);
        screen.insert(QStringLiteral("name"), name);
        screen.remove(QStringLiteral("route"));
        screen.insert(QStringLiteral("lastModifiedAt"), stamp);
        screens.append(screen);
        (name == wanted ? counts.added : counts.renamed) += 1;
        counts.lastImported = name;
        counts.written << name;
        ++wantedTimes[wanted];
        if (name != wanted)
            renamedTo.append({wanted, name});
    };
    for (const PlannedScreen &planned : plan) {
        const QString wanted = planned.screen.value(QStringLiteral("name")).toString().trimmed();
        switch (planned.action) {
        case ScreenImportAction::Add:
            add(planned.screen, wanted);
            break;
        case ScreenImportAction::Overwrite: {
            if (wanted.isEmpty())
                break;
            const qsizetype index = indexOfScreen(screens, wanted);
            // A name only inherited becomes an own view, which must not clash with another own one
            // in the gateway's files ("Main" beside "main"): every save would be refused.
            if (index < 0 && indexByStoredName(screens, wanted) >= 0) {
                add(planned.screen, wanted);
                break;
            }
            QJsonObject screen = planned.screen;
            screen.insert(QStringLiteral("name"), wanted);
            screen = normalizeScreen(screen);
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
            ++wantedTimes[wanted];
            break;
        }
        case ScreenImportAction::Skip:
            ++counts.skipped;
            break;
        }
    }
    if (renamedTo.isEmpty())
        return screens;
    // An embed among the file's own views follows the view it showed to its new name; the
    // project's other views are left alone. A new name was free when it was given, so it can be
    // only a later view's old name: going back from the last rename moves each embed once.
    const QSet<QString> written(counts.written.cbegin(), counts.written.cend());
    for (qsizetype i = 0; i < screens.size(); ++i) {
        QJsonObject screen = screens.at(i).toObject();
        if (!written.contains(screen.value(QStringLiteral("name")).toString()) || !screen.value(QStringLiteral("root")).isObject())
            continue;
        QJsonObject root = screen.value(QStringLiteral("root")).toObject();
        int moved = 0;
        for (auto rename = renamedTo.crbegin(); rename != renamedTo.crend(); ++rename)
            if (wantedTimes.value(rename->first) == 1)
                moved += renameEmbeddedViews(root, rename->first, rename->second);
        if (moved > 0) {
            screen.insert(QStringLiteral("root"), root);
            screen.insert(QStringLiteral("lastModifiedAt"), stamp);
            screens.replace(i, screen);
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
