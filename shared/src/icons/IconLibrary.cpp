/*
 * Loads a JSON list of icon names, categories and tags from a Qt resource and answers text and
 * category searches over it. The shared instance runs load() once, on first use, with the family
 * name TessanIcons gives for the icon font. Loading doesn't throw or stop on bad data: it logs a
 * warning and returns a library whose available flag is false. Searches then read the sorted
 * entries and hand back copies.
 */
#include "ostrel/icons/IconLibrary.h"

#include "ostrel/icons/TessanIcons.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>

namespace ostrel::tessan {

namespace {

// A value that is missing or not an array gives an empty list, and an element that is not a string
// becomes an empty string, so the length still matches the array.
QStringList stringsOf(const QJsonValue &value)
{
    QStringList out;
    const QJsonArray array = value.toArray();
    out.reserve(array.size());
    for (const QJsonValue &v : array)
        out.append(v.toString());
    return out;
}

} // namespace

IconLibrary IconLibrary::load(const QString &path, const QString &fontFamily)
{
    IconLibrary lib;
    lib.fontFamily = fontFamily;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("[IconLibrary] Failed to open material-symbols.json from qrc");
    } else {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isArray()) {
            const QString text = error.error != QJsonParseError::NoError ? error.errorString()
                                                                         : QStringLiteral("top level is not an array");
            qWarning("[IconLibrary] Failed to parse material-symbols.json: %s", text.toLocal8Bit().constData());
        } else {
            const QJsonArray array = doc.array();
            lib.entries.reserve(array.size());
            for (const QJsonValue &v : array) {
                if (!v.isObject())
                    continue;
                const QJsonObject o = v.toObject();
                lib.entries.append({o.value(QLatin1String("name")).toString(), stringsOf(o.value(QLatin1String("categories"))),
                                    stringsOf(o.value(QLatin1String("tags")))});
            }
            // Stable, so entries sharing a name keep their order from the file. QString's <
            // compares code units, which puts "Zoom" before "add".
            std::stable_sort(lib.entries.begin(), lib.entries.end(),
                             [](const Entry &a, const Entry &b) { return a.name < b.name; });
        }
    }
    QSet<QString> cats;
    for (const Entry &e : std::as_const(lib.entries))
        for (const QString &c : e.categories)
            cats.insert(c);
    lib.categories = QStringList(cats.cbegin(), cats.cend());
    std::sort(lib.categories.begin(), lib.categories.end());
    // Both halves are needed: names without a font can't be drawn, and a font without entries
    // leaves nothing to search.
    lib.available = !lib.fontFamily.isEmpty() && !lib.entries.isEmpty();
    if (!lib.available)
        qWarning("[IconLibrary] Icon library unavailable (fontFamily empty=%d, entries=%d)", lib.fontFamily.isEmpty() ? 1 : 0,
                 int(lib.entries.size()));
    return lib;
}

const IconLibrary &IconLibrary::instance()
{
    // A failed load is kept as well; later calls return the same unavailable library without
    // trying again.
    static const IconLibrary lib = load(QStringLiteral(":/icons/material/material-symbols.json"), TessanIcons::family());
    return lib;
}

QList<IconLibrary::Entry> IconLibrary::search(const QString &query, const QString &category) const
{
    const QString q = query.trimmed();
    if (q.isEmpty() && category.isEmpty())
        return entries;
    QList<Entry> out;
    for (const Entry &e : entries) {
        if (!category.isEmpty() && !e.categories.contains(category))
            continue;
        // The query may match part of the name or of one tag in either case, while the category
        // above must match exactly. "HOM" finds an entry named "home", but category "Action" does
        // not match "action".
        if (!q.isEmpty() && !e.name.contains(q, Qt::CaseInsensitive)
            && std::none_of(e.tags.cbegin(), e.tags.cend(),
                            [&q](const QString &t) { return t.contains(q, Qt::CaseInsensitive); }))
            continue;
        out.append(e);
    }
    return out;
}

} // namespace ostrel::tessan
