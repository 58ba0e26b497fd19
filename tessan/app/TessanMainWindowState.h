#pragma once
// What the window's commands keep between calls: the page-properties hold of the
// inspector, the problems run and the notification profiles it checks against.
// Only the window's own source files include this.
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

namespace ostrel::tessan {

class ProblemsValidation;

struct CommandState {
    // The inspector shows a view's own properties; the canvas's echo of the
    // deselection asked for at that moment must not clear them.
    bool pagePropsShown = false;
    QString previousSelectedComponentId;
    bool hadMultiSelection = false;
    bool deselectEchoSeen = false;

    ProblemsValidation *problems = nullptr;
    // Known only once the gateway's notification settings have loaded.
    std::optional<QStringList> notificationProfileIds;
    qint64 profilesAskedAt = 0;
    // The project's "alarmPipelines" as last shown in the pipeline editor or written from it.
    QJsonValue pipelinesInDocument;
    bool pipelinesFed = false;
    // The gateway the notification editor was pointed at.
    QString notificationsBaseUrl;
};

} // namespace ostrel::tessan
