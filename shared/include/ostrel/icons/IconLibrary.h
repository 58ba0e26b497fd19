#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace ostrel::tessan {

// Index of the icon font's glyphs, read once per process.
class IconLibrary
{
public:
    struct Entry {
        QString name;
        QStringList categories;
        QStringList tags;
    };

    static const IconLibrary &instance();
    // Builds an index from a resource or file path; instance() uses the shipped one.
    static IconLibrary load(const QString &path, const QString &fontFamily);

    QList<Entry> search(const QString &query, const QString &category) const;

    bool available = false;
    QString fontFamily;
    QList<Entry> entries;
    QStringList categories;
};

} // namespace ostrel::tessan
