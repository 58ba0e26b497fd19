/*
 * Finds loops of views that embed each other, both those a change would make and those a project
 * already has. Each query first reduces the page model to a map from view name to the names it
 * shows. Questions about a planned change search that map breadth first, from the newly shown
 * views back to the changed one. Questions about existing loops first sort the views into groups
 * that can reach each other, then run the same search inside one group. A loop is a list that
 * begins and ends with the same view, and an empty list means there is none; the message functions
 * turn it into text.
 */
#include "model/EmbedLoops.h"

#include "model/PageModelEntries.h"
#include "ostrel/net/GatewayReplies.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QQueue>
#include <QSet>

#include <functional>

namespace ostrel::tessan {

namespace {

// Every view an embedded view in these trees names, in tree order; walked without recursion,
// as a tree read from a file may be deep.
QStringList embeddedViewsIn(const QJsonArray &trees)
{
    QStringList names;
    QList<QJsonObject> pending;
    // Pushed in reverse because the list is used as a stack: the last one in is the first one out,
    // which gives tree order here and for the children below.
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
// With `from` given, as it would be once own view `from` is renamed `to`, less the own views'
// embeds of `from` the rename rewrites (never an inherited view's): those are loops the project
// had already, so a loop left through `to` enters it by an embed that named `to` before.
QHash<QString, QStringList> embedsByView(const QVariantMap &model, const QString &from = {}, const QString &to = {})
{
    QHash<QString, QStringList> embeds;
    // The order of the two lists decides: the first entry of a name stays, so own views have to
    // come before inherited ones.
    for (const char *list : {"screens", "inheritedScreens"}) {
        const bool own = qstrcmp(list, "screens") == 0;
        for (const QVariant &entry : model.value(QString::fromLatin1(list)).toList()) {
            const QJsonObject screen = pageModelObject(entry);
            QString name = screen.value(QStringLiteral("name")).toString();
            QStringList shown = embeddedViewsIn(QJsonArray{screen.value(QStringLiteral("root"))});
            if (own && !from.isEmpty()) {
                if (name == from)
                    name = to;
                // One removal is enough, as embeddedViewsIn() lists a name once. An inherited view
                // keeps its embed of the old name, and that name may now lead to an inherited view
                // the renamed one had hidden.
                shown.removeOne(from);
            }
            if (name.isEmpty() || embeds.contains(name))
                continue;
            embeds.insert(name, shown);
        }
    }
    return embeds;
}

// Breadth first, so the loop named is a shortest one; `keep` (when given) says which views the walk may pass.
QStringList loopThrough(const QHash<QString, QStringList> &embeds, const QString &into, const QStringList &starts,
                        const std::function<bool(const QString &)> &keep = {})
{
    // Maps a view to the one it was reached from, and doubles as the set of views seen. Starts map
    // to an empty string, which ends the walk back, so an empty name must not enter the queue.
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
            // Walks back from the target and inserts each step at position 1, which turns the path
            // the right way round. With into A, start B and B showing A, the list grows from A to
            // A, A and then A, B, A. A start equal to the target gives A, A.
            QStringList loop{into};
            for (QString at = view; !at.isEmpty(); at = cameFrom.value(at))
                loop.insert(1, at);
            return loop;
        }
        // A name the map does not hold shows nothing, so the walk just ends there.
        for (const QString &next : embeds.value(view)) {
            if (cameFrom.contains(next) || (keep && !keep(next)))
                continue;
            cameFrom.insert(next, view);
            queue.enqueue(next);
        }
    }
    return {};
}

} // namespace

// The embed need not be in the model yet: the search starts at the view to be embedded and asks
// whether its existing embeds lead back to the one that would hold it.
QStringList embedLoop(const QVariantMap &model, const QString &into, const QString &embedded)
{
    if (into.isEmpty() || embedded.isEmpty())
        return {};
    return loopThrough(embedsByView(model), into, {embedded});
}

QStringList embedLoopOfRename(const QVariantMap &model, const QString &from, const QString &to)
{
    if (from.isEmpty() || to.isEmpty() || from == to)
        return {};
    // Example: A shows C, and C already names B. Renaming A to B gives B showing C and C showing
    // B, so the search from C finds B, C, B.
    const QHash<QString, QStringList> after = embedsByView(model, from, to);
    return loopThrough(after, to, after.value(to));
}

QStringList embedLoopOf(const QVariantMap &model, const QVariantList &components, const QString &into)
{
    if (into.isEmpty())
        return {};
    // The components need not be in the model yet either. Views embedded deeper inside them count
    // too, and all are starts of one search, so the loop found is the shortest among them.
    const QStringList shown = embeddedViewsIn(QJsonArray::fromVariantList(components));
    if (shown.isEmpty())
        return {};
    return loopThrough(embedsByView(model), into, shown);
}

namespace {

QStringList shownLoop(const QStringList &loop)
{
    QStringList shown;
    for (const QString &name : loop)
        shown << kestornet::shownTypedValue(name);
    return shown;
}

// Which views lie on a loop, as the group of views that show each other (Tarjan's strongly
// connected components, walked with a stack of its own: a chain of views may be long).
// A view on no loop is in no group.
QHash<QString, int> loopGroups(const QHash<QString, QStringList> &embeds)
{
    // index is the order in which a view was first met; low is the smallest index known to be
    // reachable from it among views still on the stack. onStack mirrors stack for quick look-ups.
    QHash<QString, int> index, low, group;
    QSet<QString> onStack;
    QStringList stack;
    int counter = 0, groups = 0;
    // Stands in for one recursive call: the view, and which of its embeds to look at next when
    // control returns to it.
    struct Frame {
        QString view;
        qsizetype next = 0;
    };
    for (auto start = embeds.constBegin(); start != embeds.constEnd(); ++start) {
        if (index.contains(start.key()))
            continue;
        QList<Frame> frames{{start.key(), 0}};
        index.insert(start.key(), counter);
        low.insert(start.key(), counter++);
        stack << start.key();
        onStack.insert(start.key());
        while (!frames.isEmpty()) {
            Frame &frame = frames.last();
            const QStringList &shown = embeds.value(frame.view);
            if (frame.next < shown.size()) {
                // The position moves on before a frame is appended, since appending may move the
                // list's storage and leave the frame reference dangling. The continue below then
                // fetches the reference anew.
                const QString next = shown.at(frame.next++);
                // A view that is not in the project shows nothing, so no loop can pass through it.
                if (!embeds.contains(next))
                    continue;
                if (!index.contains(next)) {
                    index.insert(next, counter);
                    low.insert(next, counter++);
                    stack << next;
                    onStack.insert(next);
                    frames.append(Frame{next, 0});
                } else if (onStack.contains(next)) {
                    low[frame.view] = qMin(low.value(frame.view), index.value(next));
                }
                continue;
            }
            // Copied before the frame is removed, as the reference ends with it.
            const QString view = frame.view;
            frames.removeLast();
            // What a finished view can reach, the view that led to it can reach too.
            if (!frames.isEmpty())
                low[frames.last().view] = qMin(low.value(frames.last().view), low.value(view));
            // A lower value means the view leads back to an earlier one, so it stays on the stack
            // until that one closes the group.
            if (low.value(view) != index.value(view))
                continue;
            QStringList members;
            QString member;
            do {
                member = stack.takeLast();
                onStack.remove(member);
                members << member;
            } while (member != view);
            // Example: A and B show each other and C shows A. B and A come off the stack together
            // and form a group; C comes off alone, does not show itself and gets none.
            if (members.size() > 1 || embeds.value(view).contains(view)) {
                for (const QString &m : std::as_const(members))
                    group.insert(m, groups);
                ++groups;
            }
        }
    }
    return group;
}

// A shortest loop through the view, within its group; empty when it is on none.
QStringList loopThroughView(const QHash<QString, QStringList> &embeds, const QHash<QString, int> &groups,
                            const QString &view)
{
    const auto own = groups.constFind(view);
    if (own == groups.constEnd())
        return {};
    const int group = *own;
    // Groups are numbered from 0, so the default -1 for a view on no loop never matches.
    const auto inGroup = [&groups, group](const QString &next) { return groups.value(next, -1) == group; };
    // Any loop through the view lies wholly inside its group, so leaving out the other views loses
    // no loop and spares the search side branches that cannot return.
    QStringList starts;
    for (const QString &next : embeds.value(view))
        if (inGroup(next))
            starts << next;
    return loopThrough(embeds, view, starts, inGroup);
}

} // namespace

QString embedLoopMessage(const QStringList &loop)
{
    if (loop.isEmpty())
        return {};
    // The loop's first name is also its last, so A, B, A reads: "A" would show itself (A → B → A).
    const QStringList shown = shownLoop(loop);
    return QStringLiteral("\"%1\" would show itself (%2): a view cannot be embedded in itself.")
        .arg(shown.first(), shown.join(QStringLiteral(" → ")));
}

QStringList embedLoopThrough(const QVariantMap &model, const QStringList &views)
{
    if (views.isEmpty())
        return {};
    const QHash<QString, QStringList> embeds = embedsByView(model);
    const QHash<QString, int> groups = loopGroups(embeds);
    // The order of the given list decides which loop is reported: the first of these views that
    // lies on one.
    for (const QString &view : views)
        if (groups.contains(view))
            return loopThroughView(embeds, groups, view);
    return {};
}

QSet<QString> viewsOnLoops(const QVariantMap &model)
{
    const QHash<QString, int> groups = loopGroups(embedsByView(model));
    // Inherited views on a loop are included, since the map holds them too.
    return QSet<QString>(groups.keyBegin(), groups.keyEnd());
}

QList<QStringList> embedLoopsIn(const QVariantMap &model)
{
    const QHash<QString, QStringList> embeds = embedsByView(model);
    const QHash<QString, int> groups = loopGroups(embeds);
    QList<QStringList> loops;
    // Views that show each other are named once, by a loop through the first of them.
    QSet<int> named;
    // Goes through the project's own views in their stored order, which keeps the result's order
    // independent of the hash's. A loop made of inherited views alone is not listed.
    for (const QVariant &entry : model.value(QStringLiteral("screens")).toList()) {
        const QString view = pageModelObject(entry).value(QStringLiteral("name")).toString();
        const auto group = groups.constFind(view);
        // Group numbers are good only within this one result: they follow the hash's order, so
        // they serve to tell groups apart and nothing more.
        if (group == groups.constEnd() || named.contains(*group))
            continue;
        named.insert(*group);
        loops << loopThroughView(embeds, groups, view);
    }
    return loops;
}

QString embedShowing(const QVariantMap &model, const QString &view, const QString &shown)
{
    for (const QVariant &entry : model.value(QStringLiteral("screens")).toList()) {
        const QJsonObject screen = pageModelObject(entry);
        if (screen.value(QStringLiteral("name")).toString() != view)
            continue;
        // The same stack walk as in embeddedViewsIn(), so the first matching embed in tree order
        // gives the id.
        QList<QJsonObject> pending{screen.value(QStringLiteral("root")).toObject()};
        while (!pending.isEmpty()) {
            const QJsonObject component = pending.takeLast();
            if (component.value(QStringLiteral("type")).toString() == QLatin1String("embedded-view")
                && component.value(QStringLiteral("props")).toObject().value(QStringLiteral("viewName")).toString() == shown)
                return component.value(QStringLiteral("id")).toString();
            const QJsonArray children = component.value(QStringLiteral("children")).toArray();
            for (qsizetype i = children.size() - 1; i >= 0; --i)
                if (children.at(i).isObject())
                    pending << children.at(i).toObject();
        }
        // Only the first view of that name is searched, the same one whose embeds embedsByView()
        // keeps.
        return {};
    }
    return {};
}

QString embedLoopFoundMessage(const QStringList &loop)
{
    if (loop.isEmpty())
        return {};
    const QStringList shown = shownLoop(loop);
    return QStringLiteral("\"%1\" shows itself (%2): the loop is drawn without end. Remove one of its embedded views.")
        .arg(shown.first(), shown.join(QStringLiteral(" → ")));
}

} // namespace ostrel::tessan
