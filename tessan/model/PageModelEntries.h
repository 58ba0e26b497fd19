#pragma once
// The page model keeps the entries of a project's arrays (screens, pages,
// scripts, …) as the JSON objects they were read as. A reader's toMap() converts
// only the entry it reads, writing the model back as JSON shares the entries
// unconverted, and the checks read them in place: building the model of a large
// project costs no deep copy.
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace ostrel::tessan {

// The array as the page model holds it: object entries as JSON, the others as variants.
QVariantList pageModelList(const QJsonArray &items);
// A project's members as the page model holds them: arrays as above, the rest as variants.
QVariantMap pageModelMembers(const QJsonObject &project);
// An entry or member of the page model as a JSON object: shared when held as JSON,
// converted otherwise; empty when it is no object.
QJsonObject pageModelObject(const QVariant &value);
// entry.toMap().value(key), without converting the rest of the entry.
QVariant pageModelMember(const QVariant &entry, const QString &key);
// What QJsonValue::fromVariant and QJsonObject::fromVariantMap give, with the
// entries held as JSON shared instead of converted.
QJsonValue pageModelJson(const QVariant &value);
QJsonObject pageModelJson(const QVariantMap &model);

} // namespace ostrel::tessan
