#pragma once
// What the bridge tests share: the log lines a test caused, the host events a
// bridge sent, and the gateway project of Plant and its child.
#include "bridge/TessanBridge.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QStringList>
#include <QVariantMap>

namespace ostrel::tessan::test {

// Collects the messages logged while it lives (and passes them on).
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    QStringList lines;
    int count(const QString &fragment) const;
};

// The host events one bridge sent, in order.
class HostEvents : public QObject
{
public:
    explicit HostEvents(TessanBridge *bridge);
    QList<QPair<QString, QVariantMap>> events;
    QStringList types() const;
    QVariantMap last(const QString &type) const;
    int count(const QString &type) const;
};

// Plant with two screens, pages, style classes and members of its own; Child
// inheriting from it with one screen of its own and one that overrides Plant's;
// a memory tag [default]Line/Count = 3.
QJsonObject plantProjects();

} // namespace ostrel::tessan::test
