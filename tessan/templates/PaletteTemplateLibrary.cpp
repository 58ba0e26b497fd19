/*
 * Reads palette templates from the gateway's list and the project's library into Entry values,
 * orders and filters them, and builds the JSON for storing new ones. A selection passes from
 * selectedComponents to screenFromComponents, which moves it to the origin, and from there into a
 * library item or a template document; templateComponents takes the components out of such a
 * document again. The functions share no state: each reads its arguments and returns a new value.
 */
#include "templates/PaletteTemplateLibrary.h"

#include "templates/TemplatePlaceholders.h"

#include <QJsonValue>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace ostrel::tessan::palettetemplate {

namespace {

// A template's numbers come from the gateway or a library file: clamped first, so rounding and the
// offsets taken from them stay within int.
int coordinateOf(const QJsonObject &component, const char *key)
{
    // A missing or non-numeric value counts as 0, 2.5 rounds to 3 and 5e9 becomes 1000000. Two
    // clamped coordinates differ by at most 2000000, far inside int. The finite test is needed
    // because clamp passes NaN through.
    constexpr double limit = 1e6;
    const QJsonValue v = component.value(QLatin1String(key));
    const double d = v.isDouble() ? v.toDouble() : 0.0;
    return std::isfinite(d) ? qRound(std::clamp(d, -limit, limit)) : 0;
}

} // namespace

bool Entry::operator==(const Entry &other) const
{
    return id == other.id && name == other.name && description == other.description && category == other.category
           && kind == other.kind && placeholders == other.placeholders && thumbnailPng == other.thumbnailPng
           && components == other.components;
}

// These keys are stored by templateReference and belong to the data format, unlike the labels
// below. fromListJson matches the company and project keys and takes every other text as Shipped.
QString sourceKey(Source source)
{
    switch (source) {
    case Source::Shipped:
        return QStringLiteral("ostrel");
    case Source::Company:
        return QStringLiteral("company");
    case Source::Project:
        return QStringLiteral("project");
    }
    return {};
}

QString sourceLabel(Source source)
{
    switch (source) {
    case Source::Shipped:
        return QStringLiteral("Ostrel");
    case Source::Company:
        return QStringLiteral("Company");
    case Source::Project:
        return QStringLiteral("This project");
    }
    return {};
}

// List items give no components and no image bytes, just the hasThumbnail flag. The name falls
// back to the id when it is missing or not text; an empty string is kept as it is.
Entry fromListJson(const QJsonObject &item)
{
    Entry entry;
    entry.id = item.value(QStringLiteral("id")).toString();
    const QJsonValue name = item.value(QStringLiteral("name"));
    entry.name = name.isString() ? name.toString() : entry.id;
    entry.description = item.value(QStringLiteral("description")).toString();
    entry.category = item.value(QStringLiteral("category")).toString();
    const QJsonValue kind = item.value(QStringLiteral("kind"));
    entry.kind = kind.isString() ? kind.toString() : QStringLiteral("component");
    const QString source = item.value(QStringLiteral("source")).toString();
    entry.source = source == QLatin1String("company")   ? Source::Company
                   : source == QLatin1String("project") ? Source::Project
                                                        : Source::Shipped;
    entry.hasThumbnail = item.value(QStringLiteral("hasThumbnail")).toBool(false);
    for (const QJsonValue &placeholder : item.value(QStringLiteral("placeholders")).toArray())
        entry.placeholders << placeholder.toString();
    return entry;
}

Entry fromLibraryItem(const QJsonObject &item)
{
    Entry entry;
    const QString id = item.value(QStringLiteral("id")).toString();
    const QString name = item.value(QStringLiteral("name")).toString();
    // An item without id or name comes back as an entry with nothing filled in, so callers can
    // tell it by its empty id.
    if (id.isEmpty() || name.isEmpty())
        return entry;
    entry.id = id;
    entry.name = name;
    entry.source = Source::Project;
    entry.description = item.value(QStringLiteral("description")).toString();
    entry.category = item.value(QStringLiteral("category")).toString();
    // Any kind but "view" is read as "component", including the "snapshot" that libraryItemJson
    // writes.
    entry.kind = item.value(QStringLiteral("kind")).toString() == QLatin1String("view") ? QStringLiteral("view")
                                                                                        : QStringLiteral("component");
    entry.components = item.value(QStringLiteral("components")).toArray();
    // A stored list is taken as it stands, even an empty one. The components are searched only if
    // the key is absent, which is how libraryItemJson writes an item without placeholders.
    if (item.contains(QStringLiteral("placeholders"))) {
        for (const QJsonValue &placeholder : item.value(QStringLiteral("placeholders")).toArray())
            entry.placeholders << placeholder.toString();
    } else {
        entry.placeholders = placeholderNames(entry.components);
    }
    // The flag follows from the decoded bytes, so a missing or empty image leaves it false.
    entry.thumbnailPng = QByteArray::fromBase64(item.value(QStringLiteral("thumbnailPng")).toString().toLatin1());
    entry.hasThumbnail = !entry.thumbnailPng.isEmpty();
    return entry;
}

// Sorting and filtering both go through this name, so an entry without a category is placed and
// found under the one given here.
QString displayCategory(const Entry &entry)
{
    const QString category = entry.category.trimmed();
    if (!category.isEmpty())
        return category;
    return entry.kind == QLatin1String("screen") ? QStringLiteral("Screens") : QStringLiteral("General");
}

// Sorts by source, then category, then name, the last two without regard to case. Sources rank by
// their enumerator values, so reordering the enum reorders the palette. Entries equal in all three
// are equivalent, and their order is left to the sort in use.
bool lessThan(const Entry &a, const Entry &b)
{
    if (a.source != b.source)
        return qint32(a.source) < qint32(b.source);
    const int categories = QString::compare(displayCategory(a), displayCategory(b), Qt::CaseInsensitive);
    if (categories != 0)
        return categories < 0;
    return QString::compare(a.name, b.name, Qt::CaseInsensitive) < 0;
}

// Each word must occur somewhere, in any field and order; a blank filter matches every entry. The
// fields are joined by line feeds, which no word can contain after simplified(), so a match cannot
// run from the end of one field into the next.
bool matchesFilter(const Entry &entry, const QString &filter)
{
    const QStringList words = filter.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return true;
    const QString text = entry.name + QLatin1Char('\n') + displayCategory(entry) + QLatin1Char('\n') + entry.description
                         + QLatin1Char('\n') + entry.kind;
    for (const QString &word : words)
        if (!text.contains(word, Qt::CaseInsensitive))
            return false;
    return true;
}

// Takes exactly one screen. None, several or a missing key along the way all give an empty array,
// the same as a screen without children.
QJsonArray templateComponents(const QJsonObject &document)
{
    const QJsonArray screens = document.value(QStringLiteral("screens")).toArray();
    if (screens.size() != 1)
        return {};
    return screens.at(0).toObject().value(QStringLiteral("root")).toObject().value(QStringLiteral("children")).toArray();
}

QJsonObject templateReference(const Entry &entry)
{
    return {{QStringLiteral("id"), entry.id}, {QStringLiteral("name"), entry.name}, {QStringLiteral("source"), sourceKey(entry.source)}};
}

// QJsonObject hands out copies, so each level is taken out, changed and put back from the inside
// outwards; leaving out one insert would lose the stamp. Other props and meta keys stay, and an
// earlier stamp is replaced. Nested children are not stamped.
QJsonArray stampCreatedFromTemplate(const QJsonArray &components, const QJsonObject &reference)
{
    QJsonArray out;
    for (const QJsonValue &value : components) {
        QJsonObject component = value.toObject();
        QJsonObject props = component.value(QStringLiteral("props")).toObject();
        QJsonObject meta = props.value(QStringLiteral("meta")).toObject();
        meta.insert(QStringLiteral("createdFromTemplate"), reference);
        props.insert(QStringLiteral("meta"), meta);
        component.insert(QStringLiteral("props"), props);
        out.append(component);
    }
    return out;
}

// The smallest rectangle around the top-level components: (10,20) sized 30x40 and (50,10) sized
// 20x20 give (10,10) sized 60x50. An empty array gives an empty rectangle.
QRect componentBounds(const QJsonArray &components)
{
    QRect bounds;
    bool first = true;
    for (const QJsonValue &value : components) {
        const QJsonObject component = value.toObject();
        const auto number = [&component](const char *key) { return coordinateOf(component, key); };
        const QRect rect(number("x"), number("y"), number("width"), number("height"));
        bounds = first ? rect : bounds.united(rect);
        first = false;
    }
    return bounds;
}

QString linkedViewName(const QString &templateName)
{
    return templateName.trimmed() + QStringLiteral(" (template view)");
}

// Shifts the components so that their common bounds start at 0,0. The two from the componentBounds
// example move to (0,10) and (40,0), in a root of 60x50. Just x and y of the top level are
// rewritten; nested children move along with their parent.
QJsonObject screenFromComponents(const QString &name, const QJsonArray &components)
{
    const QRect bounds = componentBounds(components);
    QJsonArray moved;
    for (const QJsonValue &value : components) {
        QJsonObject component = value.toObject();
        const auto number = [&component](const char *key) { return coordinateOf(component, key); };
        component.insert(QStringLiteral("x"), number("x") - bounds.x());
        component.insert(QStringLiteral("y"), number("y") - bounds.y());
        moved.append(component);
    }
    // The size is at least 1 by 1, which covers an empty selection and components without width or
    // height.
    const QJsonObject root{{QStringLiteral("id"), QStringLiteral("template-root")},
                           {QStringLiteral("type"), QStringLiteral("coordinate")},
                           {QStringLiteral("x"), 0},
                           {QStringLiteral("y"), 0},
                           {QStringLiteral("width"), std::max(bounds.width(), 1)},
                           {QStringLiteral("height"), std::max(bounds.height(), 1)},
                           {QStringLiteral("props"), QJsonObject()},
                           {QStringLiteral("children"), moved}};
    return {{QStringLiteral("name"), name}, {QStringLiteral("root"), root}};
}

// Runs through screenFromComponents for its shift to the origin alone and drops the root made
// there. Blank optional texts, an empty placeholder list and an empty image leave their keys out,
// so readers must allow for their absence.
QJsonObject libraryItemJson(const QString &id, const QString &name, const QString &description, const QString &category,
                            const QJsonArray &components, const QStringList &placeholders, const QByteArray &thumbnailPng)
{
    QJsonObject item{{QStringLiteral("id"), id},
                     {QStringLiteral("name"), name},
                     {QStringLiteral("kind"), QStringLiteral("snapshot")},
                     {QStringLiteral("components"), screenFromComponents(name, components)
                                                        .value(QStringLiteral("root"))
                                                        .toObject()
                                                        .value(QStringLiteral("children"))}};
    if (!description.trimmed().isEmpty())
        item.insert(QStringLiteral("description"), description.trimmed());
    if (!category.trimmed().isEmpty())
        item.insert(QStringLiteral("category"), category.trimmed());
    if (!placeholders.isEmpty())
        item.insert(QStringLiteral("placeholders"), QJsonArray::fromStringList(placeholders));
    if (!thumbnailPng.isEmpty())
        item.insert(QStringLiteral("thumbnailPng"), QString::fromLatin1(thumbnailPng.toBase64()));
    return item;
}

// `screen` is an object with a name and a root, as screenFromComponents returns it, and becomes
// the single entry templateComponents looks for. Without layouts the document names "desktop".
QJsonObject templateDocumentJson(const QString &kind, const QString &name, const QString &description,
                                 const QString &category, const QStringList &layouts, const QJsonObject &screen,
                                 const QByteArray &thumbnailPng)
{
    QJsonObject meta{{QStringLiteral("kind"), kind},
                     {QStringLiteral("layouts"), QJsonArray::fromStringList(layouts.isEmpty() ? QStringList{QStringLiteral("desktop")}
                                                                                              : layouts)}};
    if (!category.trimmed().isEmpty())
        meta.insert(QStringLiteral("category"), category.trimmed());
    QJsonObject document{{QStringLiteral("name"), name},
                         {QStringLiteral("template"), meta},
                         {QStringLiteral("screens"), QJsonArray{screen}}};
    if (!description.trimmed().isEmpty())
        document.insert(QStringLiteral("description"), description.trimmed());
    if (!thumbnailPng.isEmpty())
        document.insert(QStringLiteral("thumbnailPng"), QString::fromLatin1(thumbnailPng.toBase64()));
    return document;
}

// Empty for a component in no group, as a missing key at any step falls through to empty text.
QString groupIdOf(const QJsonObject &component)
{
    return component.value(QStringLiteral("props"))
        .toObject()
        .value(QStringLiteral("meta"))
        .toObject()
        .value(QStringLiteral("groupId"))
        .toString();
}

namespace {

// Works in two passes over the siblings: the first notes the groups that hold a wanted component,
// the second takes the wanted ones and all members of those groups. With a and c in one group and
// b in none, asking for c gives a and c, in document order. Groups are gathered per level, so the
// same group id elsewhere in the tree does not count.
void selectFromLevel(const QJsonArray &children, const QSet<QString> &wanted, QSet<QString> &taken, QJsonArray &out,
                     int depth)
{
    // As deep as the JSON reader lets a document nest.
    if (depth > 1024)
        return;
    QSet<QString> groups;
    for (const QJsonValue &value : children) {
        const QJsonObject child = value.toObject();
        const QString group = groupIdOf(child);
        if (!group.isEmpty() && wanted.contains(child.value(QStringLiteral("id")).toString()))
            groups.insert(group);
    }
    for (const QJsonValue &value : children) {
        const QJsonObject child = value.toObject();
        const QString id = child.value(QStringLiteral("id")).toString();
        const QString group = groupIdOf(child);
        if (wanted.contains(id) || (!group.isEmpty() && groups.contains(group))) {
            // An id goes out once, even if it occurs again elsewhere in the tree.
            if (!taken.contains(id)) {
                out.append(child);
                taken.insert(id);
            }
            // No descent into a chosen component: its children are already inside it, and a wanted
            // child would come out twice.
            continue;
        }
        selectFromLevel(child.value(QStringLiteral("children")).toArray(), wanted, taken, out, depth + 1);
    }
}

} // namespace

// The order of `ids` has no effect on the result, unknown ids are passed over, and the root itself
// cannot be chosen because the search starts at its children.
QJsonArray selectedComponents(const QJsonObject &root, const QStringList &ids)
{
    const QSet<QString> wanted(ids.cbegin(), ids.cend());
    QSet<QString> taken;
    QJsonArray out;
    selectFromLevel(root.value(QStringLiteral("children")).toArray(), wanted, taken, out, 0);
    return out;
}

} // namespace ostrel::tessan::palettetemplate
