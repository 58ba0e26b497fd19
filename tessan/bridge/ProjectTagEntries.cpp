/*
 * Finds a provider by name in a project's JSON and renames or erases entries in its tag list. Both
 * edits first split a "[provider]local" path, then hand a callback to editProviderTags, which
 * locates the provider and copies its tags out of the JSON. The callback returns how many entries
 * it changed, and a count above zero is what gets the copies written back into the caller's array.
 */
#include "bridge/ProjectTagEntries.h"

#include <QJsonObject>

namespace ostrel::tessan {

namespace {

const QString kEntryName = QStringLiteral("name");
const QString kEntryPath = QStringLiteral("path");
const QString kEntryTags = QStringLiteral("tags");

QString tagEntryPath(const QJsonValue &tag)
{
    return tag.toObject().value(kEntryPath).toString();
}

// Runs `edit` over the provider's tag list and stores it back when it changed something.
template <typename Edit>
int editProviderTags(QJsonArray &providers, const QString &provider, Edit edit)
{
    const int index = providerEntryIndex(providers, provider);
    if (index < 0)
        return 0;
    QJsonObject entry = providers.at(index).toObject();
    if (!entry.value(kEntryTags).isArray())
        return 0;
    // toObject and toArray give copies, so a change reaches the caller in two steps: the tags into
    // the entry, then the entry into providers.
    QJsonArray tags = entry.value(kEntryTags).toArray();
    const int changed = edit(tags);
    if (changed > 0) {
        entry.insert(kEntryTags, tags);
        providers.replace(index, entry);
    }
    return changed;
}

} // namespace

bool splitProviderPath(const QString &fullPath, QString &provider, QString &local)
{
    const qsizetype close = fullPath.indexOf(QLatin1Char(']'));
    // close < 2 turns down a missing "]" and an empty provider, the last test an empty local part.
    // For "[default]Pump" close is 8, giving "default" and "Pump"; on false both outputs keep
    // their values.
    if (!fullPath.startsWith(QLatin1Char('[')) || close < 2 || close + 1 >= fullPath.size())
        return false;
    provider = fullPath.mid(1, close - 1);
    local = fullPath.mid(close + 1);
    return true;
}

int providerEntryIndex(const QJsonArray &providers, const QString &provider)
{
    for (qsizetype i = 0; i < providers.size(); ++i) {
        if (!providers.at(i).isObject())
            continue;
        const QJsonValue name = providers.at(i).toObject().value(kEntryName);
        // A name that is present but not a string, null included, disqualifies the entry instead
        // of making it "DEFAULT".
        if (!name.isUndefined() && !name.isString())
            continue;
        const QString registered = name.isString() ? name.toString() : QStringLiteral("DEFAULT");
        if (registered.compare(provider, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

int renameTagEntries(QJsonArray &providers, const QString &oldPath, const QString &newPath, bool folder)
{
    QString oldProvider, oldLocal, newProvider, newLocal;
    if (!splitProviderPath(oldPath, oldProvider, oldLocal) || !splitProviderPath(newPath, newProvider, newLocal)
        || oldProvider.compare(newProvider, Qt::CaseInsensitive) != 0)
        return 0;
    return editProviderTags(providers, oldProvider, [&](QJsonArray &tags) {
        const QString below = oldLocal + QLatin1Char('/');
        int moved = 0;
        for (qsizetype i = 0; i < tags.size(); ++i) {
            const QString path = tagEntryPath(tags.at(i));
            const bool moves = folder ? path.startsWith(below) : path == oldLocal;
            if (!moves)
                continue;
            QJsonObject tag = tags.at(i).toObject();
            // Folder "Area" to "Zone": "Area/Pump" keeps "/Pump" from mid(4) and becomes
            // "Zone/Pump". The slash in `below` keeps "Area2/Pump" out.
            tag.insert(kEntryPath, folder ? newLocal + path.mid(oldLocal.size()) : newLocal);
            tags.replace(i, tag);
            ++moved;
            if (!folder)
                break;
        }
        return moved;
    });
}

int eraseTagEntries(QJsonArray &providers, const QString &path)
{
    QString provider, local;
    if (!splitProviderPath(path, provider, local))
        return 0;
    return editProviderTags(providers, provider, [&](QJsonArray &tags) {
        const QString below = local + QLatin1Char('/');
        int erased = 0;
        // Backwards, so a removal shifts only entries already visited.
        for (qsizetype i = tags.size() - 1; i >= 0; --i) {
            const QString at = tagEntryPath(tags.at(i));
            if (at == local || at.startsWith(below)) {
                tags.removeAt(i);
                ++erased;
            }
        }
        return erased;
    });
}

} // namespace ostrel::tessan
