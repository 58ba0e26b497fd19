#pragma once

#include <QStringList>
#include <QVariant>
#include <QVariantMap>

// Key paths address one value inside a component's JSON: segments joined by ".",
// a segment met at a list is a decimal index, at a map a member name.
namespace ostrel::tessan::inspector {

// Split on "." with empty segments kept.
QStringList splitKeyPath(const QString &path);
// The value at the path; invalid when a segment finds nothing. An empty path gives the map itself.
QVariant valueAtPath(const QVariantMap &root, const QStringList &path);
// Sets the value, creating maps on the way and padding lists with empty texts up to the index.
void setValueAtPath(QVariantMap &map, const QStringList &segments, const QVariant &value);
// Removes the value and every map (or list) the removal leaves empty, upwards. A path may
// continue into a list element's map; the element itself keeps its place.
void removeValueAtPath(QVariantMap &map, const QStringList &segments);
// Whether the path goes through a list: its place may hold another entry after a reload.
bool crossesList(const QVariantMap &root, const QStringList &segments);
// Whether a map on the way holds a member whose own name is several of the segments joined
// by ".": such a path was made from that name, and writing it would reach another member.
bool crossesDottedName(const QVariantMap &root, const QStringList &segments);

} // namespace ostrel::tessan::inspector
