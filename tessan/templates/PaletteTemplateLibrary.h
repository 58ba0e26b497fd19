#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QRect>
#include <QString>
#include <QStringList>

// The templates the palette lists: the gateway's (shipped and company) and the
// project's component library, read into one record, ordered and searched.
namespace ostrel::tessan::palettetemplate {

enum class Source : qint32 { Shipped = 0, Company = 1, Project = 2 };

struct Entry {
    QString id; // empty: no entry
    QString name;
    QString description;
    QString category;
    QString kind; // "screen", "view" or "component"
    Source source = Source::Shipped;
    QStringList placeholders;
    bool hasThumbnail = false;
    QByteArray thumbnailPng;
    QJsonArray components;

    // Source and hasThumbnail are not compared.
    bool operator==(const Entry &other) const;
};

// "ostrel", "company", "project"; empty for any other value.
QString sourceKey(Source source);
// "Ostrel", "Company", "This project"; empty for any other value.
QString sourceLabel(Source source);

// One element of the gateway's template list.
Entry fromListJson(const QJsonObject &item);
// One element of the project's "componentLibrary"; an empty id when it lacks an id or a name.
Entry fromLibraryItem(const QJsonObject &item);
// The trimmed category, else "Screens" for a screen template, else "General".
QString displayCategory(const Entry &entry);
// Palette order: source, then category and name ignoring case. For a stable sort.
bool lessThan(const Entry &a, const Entry &b);
// Every word of the filter in the name, shown category, description or kind, ignoring case.
bool matchesFilter(const Entry &entry, const QString &filter);
// The components of a template document: the root's children of its one screen; empty otherwise.
QJsonArray templateComponents(const QJsonObject &document);
// {id, name, source}: what an inserted copy remembers of its template.
QJsonObject templateReference(const Entry &entry);
// Each top-level component gets props.meta.createdFromTemplate = reference.
QJsonArray stampCreatedFromTemplate(const QJsonArray &components, const QJsonObject &reference);
// The union of the components' rectangles (missing numbers read 0); null for none.
QRect componentBounds(const QJsonArray &components);
// The trimmed name followed by " (template view)".
QString linkedViewName(const QString &templateName);
// {name, root}: a coordinate root "template-root" holding the components moved to start at (0, 0).
QJsonObject screenFromComponents(const QString &name, const QJsonArray &components);
// A project library item ("snapshot") of the components; optional keys only when they have content.
QJsonObject libraryItemJson(const QString &id, const QString &name, const QString &description, const QString &category,
                            const QJsonArray &components, const QStringList &placeholders, const QByteArray &thumbnailPng);
// The document the gateway's palette-template store takes: one screen, its kind and layouts.
QJsonObject templateDocumentJson(const QString &kind, const QString &name, const QString &description,
                                 const QString &category, const QStringList &layouts, const QJsonObject &screen,
                                 const QByteArray &thumbnailPng);
// The top-most components with these ids and their group partners on the same level, in
// document order, each once; empty when none is found.
QJsonArray selectedComponents(const QJsonObject &root, const QStringList &ids);
// props.meta.groupId, or empty.
QString groupIdOf(const QJsonObject &component);

} // namespace ostrel::tessan::palettetemplate
