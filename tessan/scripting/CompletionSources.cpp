/*
 * Keeps the completion lists and the tag-path lookup in one process-wide object, and reads the API
 * reply into entries. Setters replace a whole list and announce nothing, so a reader sees new
 * values only when it asks again.
 */
#include "scripting/CompletionSources.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>

namespace ostrel::tessan::completion {

Sources &Sources::instance()
{
    static Sources sources;
    return sources;
}

void Sources::setApiEntries(QList<ApiEntry> entries)
{
    m_apiEntries = std::move(entries);
}

void Sources::setProjectScriptNames(QStringList names)
{
    m_projectScriptNames = std::move(names);
}

// The owner is held weakly: once it is destroyed or null, requestTagPaths stops calling the
// provider, which may have captured it.
void Sources::setTagPathProvider(QObject *owner, TagPathProvider provider)
{
    m_providerOwner = owner;
    m_tagPathProvider = std::move(provider);
}

void Sources::requestTagPaths(const QString &prefix, TagPathDelivery deliver)
{
    if (m_tagPathProvider && m_providerOwner)
        m_tagPathProvider(prefix, std::move(deliver));
}

} // namespace ostrel::tessan::completion

namespace ostrel::tessan {

// Only a name is required: {"name":"a"} gives an entry whose kind, signature and doc are empty.
// Duplicate names are kept.
QList<completion::ApiEntry> parseScriptingApi(const QJsonDocument &document)
{
    QList<completion::ApiEntry> result;
    if (!document.isObject())
        return result;
    const QJsonValue entries = document.object().value(QStringLiteral("entries"));
    if (!entries.isArray())
        return result;
    for (const QJsonValue &v : entries.toArray()) {
        if (!v.isObject())
            continue;
        const QJsonObject o = v.toObject();
        const QString name = o.value(QStringLiteral("name")).toString();
        if (name.isEmpty())
            continue;
        result.append({name, o.value(QStringLiteral("kind")).toString(), o.value(QStringLiteral("signature")).toString(),
                       o.value(QStringLiteral("doc")).toString()});
    }
    return result;
}

} // namespace ostrel::tessan
