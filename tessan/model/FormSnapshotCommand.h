#pragma once
// One edit of a form-style editor (the named queries, the notification settings).
#include "model/SnapshotCommand.h"

#include <utility>

namespace ostrel::tessan {

class FormSnapshotCommand : public SnapshotCommand
{
public:
    static constexpr int kMergeId = 26483;

    FormSnapshotCommand(const QString &text, QJsonObject before, QJsonObject after, Apply apply,
                        QString mergeKey = QString())
        : SnapshotCommand(kMergeId, text, std::move(before), std::move(after), std::move(apply), std::move(mergeKey))
    {
    }
};

} // namespace ostrel::tessan
