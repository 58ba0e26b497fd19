/*
 * Saves JSON objects to disk, returning a flag and a readable message instead of throwing, and
 * holds small helpers for completing a path, finding a name already in use and wording the
 * refusal.
 */
#include "model/JsonFiles.h"
#include "model/PageModelEntries.h"

#include <QJsonDocument>
#include <QSaveFile>
#include <QVariantMap>

namespace ostrel::tessan {

QString withJsonSuffix(const QString &path)
{
    if (path.endsWith(QLatin1String(".json"), Qt::CaseInsensitive))
        return path;
    return path + QStringLiteral(".json");
}

JsonFileWrite writeJsonFile(const QString &path, const QJsonObject &document)
{
    QByteArray bytes = QJsonDocument(document).toJson(QJsonDocument::Indented);
    // Keeps the closing newline from being doubled when the indented output already ends in one.
    if (!bytes.endsWith('\n'))
        bytes.append('\n');
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {false, QStringLiteral("Cannot write %1: %2").arg(path, file.errorString())};
    const qint64 written = file.write(bytes);
    if (written != bytes.size()) {
        // Fetched before the cancel, so that the message is the one the write left.
        const QString error = file.errorString();
        file.cancelWriting();
        return {false, QStringLiteral("Short write to %1: %2").arg(path, error)};
    }
    // The data reaches the disk here; a full disk shows now, before the target is replaced.
    if (!file.commit())
        return {false, QStringLiteral("Short write to %1: %2").arg(path, file.errorString())};
    return {true, {}};
}

JsonFileWrite failedJsonFileWrite(const QString &path, const QString &reason)
{
    return {false, QStringLiteral("Cannot write %1: %2").arg(path, reason)};
}

bool listHasNamedEntry(const QVariantList &list, const QString &key, const QString &text)
{
    // Case counts: " Pump " finds a stored "Pump" but not "pump".
    const QString wanted = text.trimmed();
    for (const QVariant &entry : list)
        if (pageModelMember(entry, key).toString() == wanted)
            return true;
    return false;
}

QString alreadyExistsMessage(const QString &noun, const QString &name)
{
    // One arg() call fills both places at once, so a "%2" inside the noun is not replaced in turn.
    return QStringLiteral("A %1 \"%2\" already exists. Nothing was created. Pick a different one, or open the existing "
                          "item to edit it.")
        .arg(noun, name);
}

} // namespace ostrel::tessan
