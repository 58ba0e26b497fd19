#include "model/InheritedViewNames.h"

#include "model/PageModelEntries.h"

#include <QVariantList>

namespace ostrel::tessan {

QSet<QString> inheritedViewNames(const QVariantMap &model)
{
    QSet<QString> names;
    for (const QVariant &entry : model.value(QStringLiteral("inheritedScreens")).toList())
        if (const QString name = pageModelMember(entry, QStringLiteral("name")).toString(); !name.isEmpty())
            names.insert(name);
    return names;
}

} // namespace ostrel::tessan
