/*
 * Answers which view names are taken, asking the project's own screens first and its inherited
 * ones second.
 */
#include "model/InheritedViewNames.h"

#include "model/PageModelEntries.h"
#include "model/StoredNameFold.h"

#include <QVariantList>

namespace ostrel::tessan {

QSet<QString> inheritedViewNames(const QVariantMap &model)
{
    QSet<QString> names;
    // Entries without a name are skipped, so an empty name never counts as inherited.
    for (const QVariant &entry : model.value(QStringLiteral("inheritedScreens")).toList())
        if (const QString name = pageModelMember(entry, QStringLiteral("name")).toString(); !name.isEmpty())
            names.insert(name);
    return names;
}

QString viewNameHolder(const QVariantMap &model, const QString &name)
{
    // Own views go first, so a name held in both lists comes back in the own view's stored
    // spelling.
    if (const QString held = storedNameHolder(model.value(QStringLiteral("screens")).toList(), name); !held.isNull())
        return held;
    return inheritedViewNames(model).contains(name) ? name : QString();
}

} // namespace ostrel::tessan
