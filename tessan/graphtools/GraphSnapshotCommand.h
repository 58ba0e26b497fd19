#pragma once
// One undo step of a node-graph editor: the whole graph before and after it.
#include "model/SnapshotCommand.h"

#include <utility>

namespace ostrel::tessan::graphtools {

class GraphSnapshotCommand : public SnapshotCommand
{
public:
    static constexpr int kMergeId = 26482;

    GraphSnapshotCommand(const QString &text, QJsonObject before, QJsonObject after, Apply apply,
                         QString mergeKey = QString())
        : SnapshotCommand(kMergeId, text, std::move(before), std::move(after), std::move(apply), std::move(mergeKey))
    {
    }
};

} // namespace ostrel::tessan::graphtools
