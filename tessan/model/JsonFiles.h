#pragma once

#include <QJsonObject>
#include <QString>
#include <QVariantList>

// Writing the designer's JSON exports to the user's disk, and the one sentence
// every "create" command uses to refuse a name that is taken.
namespace ostrel::tessan {

struct JsonFileWrite {
    bool ok = false;
    QString error;
};

// The path unchanged when it ends with ".json" (any case), else with ".json" appended.
QString withJsonSuffix(const QString &path);
// Indented JSON ending in one "\n", written to a temporary file that replaces the
// target only when complete: a failed or short write leaves the target as it was.
JsonFileWrite writeJsonFile(const QString &path, const QJsonObject &document);
// The refusal a write gets when it could not be done at all, for any reason.
JsonFileWrite failedJsonFileWrite(const QString &path, const QString &reason);

// Some map of the list holds, under the key, exactly the text trimmed (the stored value is not trimmed).
bool listHasNamedEntry(const QVariantList &list, const QString &key, const QString &text);
// "A %1 \"%2\" already exists. Nothing was created. …" with a noun such as "view named".
QString alreadyExistsMessage(const QString &noun, const QString &name);

} // namespace ostrel::tessan
