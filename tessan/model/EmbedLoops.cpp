#include "model/EmbedLoops.h"

#include "model/PageModelEntries.h"
#include "ostrel/net/GatewayReplies.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QQueue>
#include <QSet>

namespace ostrel::tessan {

namespace {

// Every view an embedded view in these trees names, in tree order; walked without recursion,
// as a tree read from a file may be deep.
QStringList embeddedViewsIn(const QJsonArray &trees)
{
    QStringList names;
    QList<QJsonObject> pending;
    for (qsizetype i = trees.size() - 1; i >= 0; --i)
        if (trees.at(i).isObject())
            pending << trees.at(i).toObject();
    while (!pending.isEmpty()) {
        const QJsonObject component = pending.takeLast();
        if (component.value(QStringLiteral("type")).toString() == QLatin1String("embedded-view")) {
            const QString name = component.value(QStringLiteral("props")).toObject().value(QStringLiteral("viewName")).toString();
            if (!name.isEmpty() && !names.contains(name))
                names << name;
        }
        const QJsonArray children = component.value(QStringLiteral("children")).toArray();
        for (qsizetype i = children.size() - 1; i >= 0; --i)
            if (children.at(i).isObject())
                pending << children.at(i).toObject();
    }
    return names;
}

// What each view of the project shows; an own view hides an inherited one of its name.
QHash<QString, QStringList> embedsByView(const QVariantMap &model)
{
    QHash<QString, QStringList> embeds;
    for (const char *list : {"screens", "inheritedScreens"}) {
        for (const QVariant &entry : model.value(QString::fromLatin1(list)).toList()) {
            const QJsonObject screen = pageModelObject(entry);
            const QString name = screen.value(QStringLiteral("name")).toString();
            if (name.isEmpty() || embeds.contains(name))
                continue;
            embeds.insert(name, embeddedViewsIn(QJsonArray{screen.value(QStringLiteral("root"))}));
        }
    }
    return embeds;
}

// Breadth first, so the loop named is a shortest one.
QStringList loopThrough(const QHash<QString, QStringList> &embeds, const QString &into, const QStringList &starts)
{
    QHash<QString, QString> cameFrom;
    QQueue<QString> queue;
    for (const QString &start : starts) {
        if (start.isEmpty() || cameFrom.contains(start))
            continue;
        cameFrom.insert(start, QString());
        queue.enqueue(start);
    }
    while (!queue.isEmpty()) {
        const QString view = queue.dequeue();
        if (view == into) {
            QStringList loop{into};
            for (QString at = view; !at.isEmpty(); at = cameFrom.value(at))
                loop.insert(1, at);
            return loop;
        }
        for (const QString &next : embeds.value(view)) {
            if (cameFrom.contains(next))
                continue;
            cameFrom.insert(next, view);
            queue.enqueue(next);
        }
    }
    return {};
}

} // namespace

QStringList embedLoop(const QVariantMap &model, const QString &into, const QString &embedded)
{
    if (into.isEmpty() || embedded.isEmpty())
        return {};
    return loopThrough(embedsByView(model), into, {embedded});
}

QStringList embedLoopOf(const QVariantMap &model, const QVariantList &components, const QString &into)
{
    if (into.isEmpty())
        return {};
    const QStringList shown = embeddedViewsIn(QJsonArray::fromVariantList(components));
    if (shown.isEmpty())
        return {};
    return loopThrough(embedsByView(model), into, shown);
}

QString embedLoopMessage(const QStringList &loop)
{
    if (loop.isEmpty())
        return {};
    QStringList shown;
    for (const QString &name : loop)
        shown << kestornet::shownTypedValue(name);
    return QStringLiteral("\"%1\" would show itself (%2): a view cannot be embedded in itself.")
        .arg(shown.first(), shown.join(QStringLiteral(" → ")));
}

} // namespace ostrel::tessan
