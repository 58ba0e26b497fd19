#include "model/TagReferences.h"

#include <QSet>

namespace ostrel::tessan {

void addTagReference(const QString &path, const QString &screenName, const QString &componentId,
                     const QString &location, QList<TagReference> &refs)
{
    // A placeholder path is resolved at run time and cannot be checked here.
    if (path.isEmpty() || path.contains(QLatin1Char('{')))
        return;
    refs << TagReference{path, screenName, componentId, location};
}

void collectWriteTagActionReferences(const QVariantList &actions, const QString &prefix, const QString &screenName,
                                     const QString &componentId, QList<TagReference> &refs)
{
    for (int i = 0; i < actions.size(); ++i) {
        const QVariantMap action = actions.at(i).toMap();
        if (action.value(QStringLiteral("type")).toString() == QLatin1String("writeTag"))
            addTagReference(action.value(QStringLiteral("tagPath")).toString(), screenName, componentId,
                            QStringLiteral("%1[%2].tagPath").arg(prefix, QString::number(i)), refs);
    }
}

void collectTagReferences(const QVariantMap &component, const QString &screenName, QList<TagReference> &refs)
{
    const QString id = component.value(QStringLiteral("id")).toString();
    const QVariantMap bindings = component.value(QStringLiteral("bindings")).toMap();
    for (auto it = bindings.begin(); it != bindings.end(); ++it) {
        const QVariantMap binding = it.value().toMap();
        if (binding.value(QStringLiteral("type")).toString() == QLatin1String("tag"))
            addTagReference(binding.value(QStringLiteral("path")).toString(), screenName, id,
                            QStringLiteral("bindings.%1.path").arg(it.key()), refs);
    }
    const QVariantMap events = component.value(QStringLiteral("events")).toMap();
    for (auto it = events.begin(); it != events.end(); ++it)
        collectWriteTagActionReferences(it.value().toList(), QStringLiteral("events.%1").arg(it.key()), screenName, id,
                                        refs);
    const QVariantList handlers = component.value(QStringLiteral("messageHandlers")).toList();
    for (int i = 0; i < handlers.size(); ++i)
        collectWriteTagActionReferences(handlers.at(i).toMap().value(QStringLiteral("actions")).toList(),
                                        QStringLiteral("messageHandlers[%1].actions").arg(i), screenName, id, refs);
    const QVariantList pens =
        component.value(QStringLiteral("props")).toMap().value(QStringLiteral("pens")).toList();
    for (int i = 0; i < pens.size(); ++i)
        addTagReference(pens.at(i).toMap().value(QStringLiteral("tagPath")).toString(), screenName, id,
                        QStringLiteral("props.pens[%1].tagPath").arg(i), refs);
    for (const QVariant &child : component.value(QStringLiteral("children")).toList())
        collectTagReferences(child.toMap(), screenName, refs);
}

QList<TagReference> collectProjectTagReferences(const QVariantMap &pageModel)
{
    QList<TagReference> refs;
    for (const QVariant &value : pageModel.value(QStringLiteral("screens")).toList()) {
        const QVariantMap screen = value.toMap();
        const QString name = screen.value(QStringLiteral("name")).toString();
        const QVariantMap root = screen.value(QStringLiteral("root")).toMap();
        if (!root.isEmpty()) {
            collectTagReferences(root, name, refs);
        } else {
            for (const QVariant &widget : screen.value(QStringLiteral("widgets")).toList())
                collectTagReferences(widget.toMap(), name, refs);
        }
    }
    return refs;
}

QList<projectindex::Problem> findBrokenTagPaths(const QList<TagReference> &refs, const QStringList &unknownPaths)
{
    const QSet<QString> unknown(unknownPaths.begin(), unknownPaths.end());
    QList<projectindex::Problem> out;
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
        const QVariantMap screen = value.toMap();
        if (!screen.value(QStringLiteral("root")).toMap().isEmpty() || screen.contains(QStringLiteral("widgets")))
            continue;
        out << projectindex::Problem{
            QStringLiteral("error"), QStringLiteral("noRecognisedContainer"),
            QStringLiteral("Screen has no 'root' container and no legacy 'widgets' array — nothing on it can be "
                           "rendered, edited, or validated."),
            screen.value(QStringLiteral("name")).toString(), QString(), QString()};
    }
    return out;
}

} // namespace ostrel::tessan
