/*
 * Catches log lines and bridge events for later checks and supplies the project the bridge tests
 * start from. A LogCapture puts its own message handler in front of the current one when built and
 * restores that one when destroyed; in between, messages are stored under a mutex and then passed
 * on. HostEvents appends events as the bridge signals them, and its queries read that list.
 */
#include "bridge/BridgeTestSupport.h"

#include <QMutex>
#include <QMutexLocker>

namespace ostrel::tessan::test {

// This file's own helpers, named apart: the test files are compiled together.
namespace bridgetestsupport {

QMutex g_logMutex;
// A single pointer, so one capture collects at a time.
LogCapture *g_capture = nullptr;
QtMessageHandler g_previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&g_logMutex);
        if (g_capture)
            g_capture->lines << message;
    }
    // Called after the lock is released, so the earlier handler never runs while the mutex is
    // held.
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

} // namespace bridgetestsupport

LogCapture::LogCapture()
{
    QMutexLocker lock(&bridgetestsupport::g_logMutex);
    bridgetestsupport::g_capture = this;
    bridgetestsupport::g_previousHandler = qInstallMessageHandler(bridgetestsupport::captureMessage);
}

LogCapture::~LogCapture()
{
    QMutexLocker lock(&bridgetestsupport::g_logMutex);
    qInstallMessageHandler(bridgetestsupport::g_previousHandler);
    bridgetestsupport::g_capture = nullptr;
}

int LogCapture::count(const QString &fragment) const
{
    // Messages may be logged on other threads, so reading takes the same lock as appending.
    QMutexLocker lock(&bridgetestsupport::g_logMutex);
    int n = 0;
    // Counts lines, not occurrences: a line holding the fragment twice adds 1.
    for (const QString &line : lines)
        n += line.contains(fragment) ? 1 : 0;
    return n;
}

HostEvents::HostEvents(TessanBridge *bridge)
{
    connect(bridge, &TessanBridge::hostEvent, this,
            [this](const QString &type, const QVariantMap &payload) { events.append({type, payload}); });
}

QStringList HostEvents::types() const
{
    QStringList out;
    for (const auto &e : events)
        out << e.first;
    return out;
}

// Searches from the newest event back. An empty map means no such event, or one with an empty
// payload.
QVariantMap HostEvents::last(const QString &type) const
{
    for (auto it = events.crbegin(); it != events.crend(); ++it)
        if (it->first == type)
            return it->second;
    return {};
}

int HostEvents::count(const QString &type) const
{
    return int(types().count(type));
}

QJsonObject plantProjects()
{
    // "Overview" is named by Plant's view, by the embedded view in Main and by the left dock, so a
    // rename has three places to reach. Keys such as "custom", "extra" and "legacyKey" show
    // whether a save keeps what it does not use. A syntax error in this text would give an empty
    // project.
    return QJsonDocument::fromJson(R"({
      "providers": [{"name": "Default", "type": "internal",
                     "tags": [{"path": "Line/Count", "dataType": "int", "initialValue": 3}]}],
      "projects": [
        {"name": "Plant", "description": "North line", "plantCode": {"site": 7, "tags": ["a", "b"]},
         "styleClasses": {"big": {"fontSize": 24}},
         "screens": [
           {"name": "Main", "custom": 1, "root": {"id": "r1", "type": "coordinate", "props": {}, "children": [
             {"id": "e1", "type": "embedded-view", "props": {"viewName": "Overview"}, "children": []}]}},
           {"name": "Overview", "root": {"id": "r2", "type": "coordinate", "props": {}, "children": []}}],
         "pages": [{"route": "/", "primaryView": "Main", "pageTitle": "", "cornerPriority": "inherited",
                    "dockLeft": {"view": "Overview", "size": 220, "extra": "kept"}, "legacyKey": true}]},
        {"name": "Child", "inheritsFrom": "Plant", "childOnly": "yes",
         "screens": [
           {"name": "Local", "root": {"id": "r3", "type": "coordinate", "props": {}, "children": []}},
           {"name": "Overview", "mine": true, "root": {"id": "r4", "type": "coordinate", "props": {}, "children": []}}]}
      ]})")
        .object();
}

} // namespace ostrel::tessan::test
