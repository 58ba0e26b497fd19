#pragma once

#include <QJsonArray>
#include <QString>

#include <functional>

namespace ostrel::tessan {

// `current` with only the entries a step changed between `from` and `target` set as in `target`,
// entries matched by `keyOf`: what was edited since in the other entries stays.
QJsonArray mergeChangedEntries(QJsonArray current, const QJsonArray &from, const QJsonArray &target,
                               const std::function<QString(const QJsonValue &)> &keyOf);

} // namespace ostrel::tessan
