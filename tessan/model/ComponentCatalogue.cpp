/*
 * Reads the palette's component types from the built-in JSON catalogue once and answers from that
 * copy. componentTypeId looks into componentTypeIds, which is made from componentCatalogue, so the
 * first call to any of the three sets off the reading. If the resource cannot be opened, both
 * tables stay empty for the rest of the run.
 */
#include "model/ComponentCatalogue.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace ostrel::tessan {

namespace {

// One past the last enumerator. A type added after BreakpointContainer must take its place here,
// or its entry is skipped.
constexpr int kTypeValues = ComponentItem::BreakpointContainer + 1;

// The palette's groups and types come from the one catalogue the gateway and the canvas page read too.
QList<CatalogueEntry> readCatalogue()
{
    QFile file(QString::fromLatin1(kComponentCatalogResource));
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical().noquote() << QStringLiteral("[ComponentCatalogue] The built-in component catalogue is missing.");
        return {};
    }
    const QJsonObject catalogue = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonObject types = catalogue.value(QStringLiteral("types")).toObject();
    QList<CatalogueEntry> out;
    QSet<int> seen;
    for (const QJsonValue &group : catalogue.value(QStringLiteral("palette")).toArray()) {
        const QString groupName = group.toObject().value(QStringLiteral("group")).toString();
        for (const QJsonValue &id : group.toObject().value(QStringLiteral("types")).toArray()) {
            const QJsonObject entry = types.value(id.toString()).toObject();
            // An id missing from "types" and a value that is not a whole number both give -1 and
            // are skipped below.
            const int value = entry.value(QStringLiteral("value")).toInt(-1);
            // The range test keeps the cast below within the enumerators, and seen allows one
            // entry per value: the first in palette order wins.
            if (value < 0 || value >= kTypeValues || seen.contains(value)) {
                qCritical().noquote() << QStringLiteral("[ComponentCatalogue] Skipping the catalogue entry")
                                      << id.toString().left(64) << QStringLiteral("with an unusable value.");
                continue;
            }
            seen.insert(value);
            out << CatalogueEntry{groupName, entry.value(QStringLiteral("label")).toString(), id.toString(),
                                  static_cast<ComponentItem::ComponentType>(value)};
        }
    }
    return out;
}

} // namespace

const QList<CatalogueEntry> &componentCatalogue()
{
    static const QList<CatalogueEntry> entries = readCatalogue();
    return entries;
}

const QHash<int, QString> &componentTypeIds()
{
    static const QHash<int, QString> ids = [] {
        QHash<int, QString> out;
        for (const CatalogueEntry &entry : componentCatalogue())
            out.insert(entry.type, entry.typeId);
        return out;
    }();
    return ids;
}

QString componentTypeId(int type)
{
    // With an empty catalogue every type gives "label".
    return componentTypeIds().value(type, QStringLiteral("label"));
}

} // namespace ostrel::tessan
