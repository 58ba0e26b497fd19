/*
 * Finds the tag paths a project's screens use and turns the broken ones into problems for the
 * project checks. The walk goes from the page model's screens down each component tree, recording
 * for every kept path the screen, the component id and a location inside that component. Matching
 * against the unknown paths is a separate step, so the collected list can be checked without
 * walking the screens again. A further check reports screens that have nothing to walk.
 */
#include "model/TagReferences.h"

#include "model/PageModelEntries.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QStringBuilder>

#include <utility>

namespace ostrel::tessan {

namespace {

// A placeholder path is resolved at run time and cannot be checked here.
bool checkablePath(const QString &path)
{
    // One brace anywhere excludes the path: "{line}/Speed" is skipped and "Line1/Speed" is kept.
    return !path.isEmpty() && !path.contains(QLatin1Char('{'));
}

} // namespace

void addTagReference(const QString &path, const QString &screenName, const QString &componentId,
                     const QString &location, QList<TagReference> &refs)
{
    if (checkablePath(path))
        refs << TagReference{path, screenName, componentId, location};
}

namespace {

// The text a converted variant gives, so that the checks read a number or a
// flag stored where text belongs as the rest of the designer does.
QString textOf(const QJsonValue &value)
{
    // A stored 12 gives "12" and true gives "true"; null, a missing member or an object gives an
    // empty text, which checkablePath then drops.
    return value.isString() ? value.toString() : value.toVariant().toString();
}

} // namespace

void collectWriteTagActionReferences(const QJsonArray &actions, const QString &prefix, const QString &screenName,
                                     const QString &componentId, QList<TagReference> &refs)
{
    // The index counts actions of other types too, so it matches the position in the stored array.
    // With prefix "events.click", a writeTag action in second place gives
    // "events.click[1].tagPath".
    for (qsizetype i = 0; i < actions.size(); ++i) {
        const QJsonObject action = actions.at(i).toObject();
        if (textOf(action.value(QLatin1String("type"))) != QLatin1String("writeTag"))
            continue;
        // The location is made only for a path that is kept: one per reference of a large project.
        QString path = textOf(action.value(QLatin1String("tagPath")));
        if (checkablePath(path))
            refs << TagReference{std::move(path), screenName, componentId,
                                 prefix % QLatin1Char('[') % QString::number(i) % QLatin1String("].tagPath")};
    }
}

void collectTagReferences(const QJsonObject &component, const QString &screenName, QList<TagReference> &refs)
{
    // A component without an id is still searched; its references then carry an empty componentId.
    const QString id = textOf(component.value(QLatin1String("id")));
    const QJsonObject bindings = component.value(QLatin1String("bindings")).toObject();
    // Only bindings of type "tag" hold a tag path in "path"; other types may use that member for
    // something else, so they are passed over.
    for (auto it = bindings.begin(); it != bindings.end(); ++it) {
        const QJsonObject binding = it->toObject();
        if (textOf(binding.value(QLatin1String("type"))) != QLatin1String("tag"))
            continue;
        QString path = textOf(binding.value(QLatin1String("path")));
        if (checkablePath(path))
            refs << TagReference{std::move(path), screenName, id,
                                 QLatin1String("bindings.") % it.key() % QLatin1String(".path")};
    }
    // Each event member is expected to be an array of actions; any other value converts to an
    // empty array and is ignored.
    const QJsonObject events = component.value(QLatin1String("events")).toObject();
    for (auto it = events.begin(); it != events.end(); ++it) {
        const QJsonArray actions = it->toArray();
        if (!actions.isEmpty())
            collectWriteTagActionReferences(actions, QLatin1String("events.") % it.key(), screenName, id, refs);
    }
    // Handlers nest their actions one level deeper, so the location carries two indexes, such as
    // "messageHandlers[0].actions[2].tagPath".
    const QJsonArray handlers = component.value(QLatin1String("messageHandlers")).toArray();
    for (qsizetype i = 0; i < handlers.size(); ++i)
        collectWriteTagActionReferences(handlers.at(i).toObject().value(QLatin1String("actions")).toArray(),
                                        QLatin1String("messageHandlers[") % QString::number(i) % QLatin1String("].actions"),
                                        screenName, id, refs);
    // Pens are read from any component that has them, whatever its type. A missing or mistyped
    // "props" or "pens" converts to an empty value and ends the loop at once.
    const QJsonArray pens =
        component.value(QLatin1String("props")).toObject().value(QLatin1String("pens")).toArray();
    for (qsizetype i = 0; i < pens.size(); ++i) {
        QString path = textOf(pens.at(i).toObject().value(QLatin1String("tagPath")));
        if (checkablePath(path))
            refs << TagReference{std::move(path), screenName, id,
                                 QLatin1String("props.pens[") % QString::number(i) % QLatin1String("].tagPath")};
    }
    // Children come after the component's own references and are recorded under their own ids, at
    // any depth.
    for (const QJsonValue &child : component.value(QLatin1String("children")).toArray())
        collectTagReferences(child.toObject(), screenName, refs);
}

QList<TagReference> collectProjectTagReferences(const QVariantMap &pageModel)
{
    QList<TagReference> refs;
    for (const QVariant &value : pageModel.value(QStringLiteral("screens")).toList()) {
        const QJsonObject screen = pageModelObject(value);
        const QString name = textOf(screen.value(QLatin1String("name")));
        const QJsonObject root = screen.value(QLatin1String("root")).toObject();
        // A non-empty root wins, and "widgets" is read only without one, so a screen holding both
        // has its widgets ignored here.
        if (!root.isEmpty()) {
            collectTagReferences(root, name, refs);
        } else {
            for (const QJsonValue &widget : screen.value(QLatin1String("widgets")).toArray())
                collectTagReferences(widget.toObject(), name, refs);
        }
    }
    return refs;
}

QList<projectindex::Problem> findBrokenTagPaths(const QList<TagReference> &refs, const QStringList &unknownPaths)
{
    // Paths are compared exactly, case included. The set keeps the lookup cheap when many
    // references meet many unknown paths.
    const QSet<QString> unknown(unknownPaths.begin(), unknownPaths.end());
    QList<projectindex::Problem> out;
    // A problem is made per reference, not per path: a tag used in three places gives three
    // entries, in the order of `refs`.
    for (const TagReference &ref : refs) {
        if (unknown.contains(ref.path))
            out << projectindex::Problem{QStringLiteral("error"), QStringLiteral("brokenTagPath"),
                                         QStringLiteral("Tag not found: %1").arg(ref.path), ref.screenName,
                                         ref.componentId, ref.location};
    }
    return out;
}

QList<projectindex::Problem> screenContainerProblems(const QVariantMap &pageModel)
{
    QList<projectindex::Problem> out;
    for (const QVariant &value : pageModel.value(QStringLiteral("screens")).toList()) {
        const QJsonObject screen = pageModelObject(value);
        // The mere presence of "widgets" is enough, so a legacy screen with an empty array is not
        // reported. An empty root object counts as no root, the same test the collecting walk
        // uses.
        if (!screen.value(QLatin1String("root")).toObject().isEmpty() || screen.contains(QLatin1String("widgets")))
            continue;
        out << projectindex::Problem{
            QStringLiteral("error"), QStringLiteral("noRecognisedContainer"),
            QStringLiteral("Screen has no 'root' container and no legacy 'widgets' array — nothing on it can be "
                           "rendered, edited, or validated."),
            textOf(screen.value(QLatin1String("name"))), QString(), QString()};
    }
    return out;
}

} // namespace ostrel::tessan
