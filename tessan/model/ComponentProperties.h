#pragma once

#include <QStringList>
#include <QVariantMap>

namespace ostrel::tessan {

// The property keys a component type's schema lists ("props"[]."key"), without
// dotted keys, each once, in schema order; empty for an unknown or empty type.
QStringList schemaPropertyKeys(const QVariantMap &componentSchemas, const QString &type);
// A component's property names: its "props" and "bindings" keys and its schema's
// keys (the fallback names only when the schema gives none), each once, sorted.
QStringList componentPropertyNames(const QVariantMap &component, const QVariantMap &componentSchemas,
                                   const QStringList &fallbackNames);

} // namespace ostrel::tessan
