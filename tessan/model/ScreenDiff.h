/*
 * Declares the records that two comparisons hand back: an ordered list of LineDiffRow for text,
 * and for screens a ScreenDiff whose ComponentChange entries carry their own FieldChange lists.
 * indexComponents and flattenFields return nothing and instead fill a string-keyed map that the
 * caller passes in.
 */
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

// Line diff of two texts and structural diff of two screens, for reviewing a
// change before it is accepted.
namespace ostrel::tessan {

enum class LineDiffKind : qint32 { Same = 0, Removed = 1, Added = 2 };

struct LineDiffRow {
    LineDiffKind kind = LineDiffKind::Same;
    QString text;
    // -1 can be no line position, so a row that leaves a side unset names no line there.
    qint32 oldLine = -1;
    qint32 newLine = -1;
    // Compares all four members, so rows with equal text but different line numbers are unequal.
    bool operator==(const LineDiffRow &) const = default;
};

struct FieldChange {
    QString path;
    QJsonValue before;
    QJsonValue after;
};

enum class ComponentChangeKind : qint32 { Added = 0, Removed = 1, Moved = 2, Changed = 3 };

struct ComponentChange {
    ComponentChangeKind kind = ComponentChangeKind::Changed;
    QString id;
    QString label;
    QString type;
    QString fromParent;
    QString intoParent;
    qint32 fromIndex = -1;
    qint32 intoIndex = -1;
    QList<FieldChange> fields;
};

struct ScreenDiff {
    QString name;
    QList<ComponentChange> changes;
};

struct IndexedComponent {
    QJsonObject component;
    QString parentId;
    qint32 index = -1;
};

// Above this many table cells the line diff walks in linear space (same rows, more time).
inline constexpr qint64 kLineDiffTableCells = 4 * 1024 * 1024;

QStringList splitLines(const QString &text);
QList<LineDiffRow> diffLineLists(const QStringList &before, const QStringList &after);
// The limit is 64-bit because cells grow with the product of both line counts: 70,000 by 70,000
// lines is 4.9 billion. The default constant is 4,194,304 cells, about 2048 by 2048 lines.
QList<LineDiffRow> diffLineLists(const QStringList &before, const QStringList &after, qint64 tableCellLimit);
QList<LineDiffRow> diffLines(const QString &before, const QString &after);
QJsonObject screenRoot(const QJsonObject &screen);
QString componentLabel(const QJsonObject &component);
void indexComponents(const QJsonObject &component, const QString &id, const QString &parentId, qint32 index,
                     QMap<QString, IndexedComponent> &out);
void flattenFields(const QJsonObject &object, const QString &prefix, const QSet<QString> &skipTopLevel,
                   QMap<QString, QJsonValue> &out);
QList<FieldChange> diffComponentFields(const QJsonObject &before, const QJsonObject &after);
ScreenDiff diffScreens(const QJsonObject &before, const QJsonObject &after);

} // namespace ostrel::tessan
