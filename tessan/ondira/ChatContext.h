#pragma once

#include <QJsonObject>
#include <QString>

namespace ostrel::tessan {

// The longest leading part whose UTF-8 form fits `budget` bytes; a surrogate pair is never split.
QString truncateUtf8(const QString &text, qsizetype budget, bool *shortened = nullptr);

// The context object of a chat question: "surface", and the workspace, resource and
// selection when given, the whole at most 16 KiB of compact JSON.
QJsonObject ondiraChatContext(const QString &workspace, const QString &resource, const QString &selection);

} // namespace ostrel::tessan
