#pragma once

#include "model/AlarmPipeline.h"
#include "model/GraphChecks.h"

#include <QList>
#include <QStringList>

#include <optional>

namespace ostrel::tessan {

struct PipelineIssue {
    QString nodeId;
    QString message;
    bool operator==(const PipelineIssue &) const = default;
};

QList<PipelineIssue> validateAlarmPipeline(const AlarmPipeline &pipeline, const AlarmPipelineConfig &config);
// Without a profile list the profile of a Notification node is not compared with anything.
QList<NodeProblem> alarmPipelineProblems(const AlarmPipeline &pipeline, const AlarmPipelineConfig &config,
                                         const std::optional<QStringList> &profileIds = std::nullopt);

} // namespace ostrel::tessan
